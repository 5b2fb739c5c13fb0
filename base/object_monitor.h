// Live-object counters, a diagnostic aid: live objects of a class are the
// constructions minus the destructions. Registered classes are listed in a
// table of 1024 entries; later ones still count but are not listed. Two text
// reports (a table and name_count/name_alive pairs) show what is alive.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class ICObjectMonitor {
public:
    virtual int64_t NewCount() = 0;
    virtual int64_t DeleteCount() = 0;
    virtual ~ICObjectMonitor() = default;
};

struct MonitoringEntry {
    ICObjectMonitor* object;
    const char* name;
};

constexpr int64_t kMonitoringTableSize = 1024;
std::atomic<int64_t>* __MonitoringObjectIndex__();
MonitoringEntry* __MonitorintObjects__();

template <class T>
class OBJECT_MONITOR {
public:
    OBJECT_MONITOR() { _new.fetch_add(1, std::memory_order_relaxed); }
    OBJECT_MONITOR(const OBJECT_MONITOR&) : OBJECT_MONITOR() {}
    OBJECT_MONITOR& operator=(const OBJECT_MONITOR&) { return *this; }
    ~OBJECT_MONITOR() { _delete.fetch_add(1, std::memory_order_relaxed); }
    // Apart on cache lines of their own: objects made on one thread and
    // destroyed on another (frames, say) would otherwise pull one line back
    // and forth between the two for every object.
    alignas(64) static inline std::atomic<int64_t> _new{0};
    alignas(64) static inline std::atomic<int64_t> _delete{0};
};

// Puts (object, name) in the next row of a table of kMonitoringTableSize rows.
void RegisterObjectMonitor(MonitoringEntry* table, std::atomic<int64_t>& count, ICObjectMonitor* object,
                           const char* name);

template <class T>
class ADD_TO_MONITORING_LIST : public ICObjectMonitor {
public:
    // `name` must outlive the registry (a literal).
    explicit ADD_TO_MONITORING_LIST(const char* name)
    {
        RegisterObjectMonitor(__MonitorintObjects__(), *__MonitoringObjectIndex__(), this, name);
    }
    int64_t NewCount() override { return OBJECT_MONITOR<T>::_new.load(); }
    int64_t DeleteCount() override { return OBJECT_MONITOR<T>::_delete.load(); }
};

// Replace `out` with the report of the process's registry.
void DumpObjectMonitor(std::string& out);
void DumpObjectCounts(std::string& out);
// The same reports of any table (rows below min(count, 1024) are read).
void DumpObjectMonitor(std::string& out, const MonitoringEntry* table, int64_t count);
void DumpObjectCounts(std::string& out, const MonitoringEntry* table, int64_t count);
