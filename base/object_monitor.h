// Live-object counters, a diagnostic aid: live objects of a class are the
// constructions minus the destructions. Registered classes are listed in a
// table of 1024 entries; later ones still count but are not listed.
#pragma once

#include <atomic>
#include <cstdint>

class IMonitoringObject {
public:
    virtual ~IMonitoringObject() = default;
    virtual int64_t NewCount() = 0;
    virtual int64_t DeleteCount() = 0;
    virtual const char* Name() = 0;
};

struct MonitoringEntry {
    IMonitoringObject* object;
    const char* name;
};

constexpr int kMonitoringTableSize = 1024;
std::atomic<int>& __MonitoringObjectIndex__();
MonitoringEntry* __MonitorintObjects__();

template <class T>
class OBJECT_MONITOR {
public:
    OBJECT_MONITOR() { _new.fetch_add(1, std::memory_order_relaxed); }
    OBJECT_MONITOR(const OBJECT_MONITOR&) : OBJECT_MONITOR() {}
    OBJECT_MONITOR& operator=(const OBJECT_MONITOR&) { return *this; }
    ~OBJECT_MONITOR() { _delete.fetch_add(1, std::memory_order_relaxed); }
    static inline std::atomic<int64_t> _new{0};
    static inline std::atomic<int64_t> _delete{0};
};

template <class T>
class ADD_TO_MONITORING_LIST : public IMonitoringObject {
public:
    explicit ADD_TO_MONITORING_LIST(const char* name) : name_(name)
    {
        int idx = __MonitoringObjectIndex__().fetch_add(1) + 1;
        if (idx <= kMonitoringTableSize) __MonitorintObjects__()[idx - 1] = {this, name};
    }
    int64_t NewCount() override { return OBJECT_MONITOR<T>::_new.load(); }
    int64_t DeleteCount() override { return OBJECT_MONITOR<T>::_delete.load(); }
    const char* Name() override { return name_; }

private:
    const char* name_;
};
