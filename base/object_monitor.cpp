/*
 * Keeps the process's registry of object counters and formats it as text. Registration claims a
 * row through an atomic counter, and both reports walk the rows through one shared helper that
 * reads the counts at that moment.
 */
#include "base/object_monitor.h"

#include <cinttypes>
#include <cstdio>

std::atomic<int64_t>* __MonitoringObjectIndex__()
{
    // Function-local statics exist by the first call, so registering objects in other source files
    // can use them during static initialisation in whatever order that runs.
    static std::atomic<int64_t> index{0};
    return &index;
}

MonitoringEntry* __MonitorintObjects__()
{
    static MonitoringEntry table[kMonitoringTableSize] = {};
    return table;
}

void RegisterObjectMonitor(MonitoringEntry* table, std::atomic<int64_t>& count, ICObjectMonitor* object,
                           const char* name)
{
    // fetch_add gives each caller its own row number. The count goes on past the table size, so
    // readers must bound their loops by both.
    int64_t n = count.fetch_add(1) + 1;
    if (n <= kMonitoringTableSize) table[n - 1] = {object, name};
}

namespace {

template <class F>
void ForEachEntry(const MonitoringEntry* table, int64_t count, F&& f)
{
    for (int64_t i = 0; i < count && i < kMonitoringTableSize; ++i) {
        const MonitoringEntry& e = table[i];
        // Rows start zeroed, and one whose number is taken before it is filled has nothing to
        // report.
        if (!e.object || !e.name) continue;
        int64_t made = e.object->NewCount();
        int64_t gone = e.object->DeleteCount();
        f(i, e.name, made, gone, made - gone);
    }
}

}  // namespace

void DumpObjectMonitor(std::string& out, const MonitoringEntry* table, int64_t count)
{
    char line[512];
    std::snprintf(line, sizeof line, "%3s%10s|%8s|%8s| name\r\n", "id", "alive", "new", "delete");
    out = line;
    ForEachEntry(table, count, [&](int64_t i, const char* name, int64_t made, int64_t gone, int64_t alive) {
        // A class with live objects is marked with an exclamation mark: 5 made and 3 destroyed
        // shows 2 alive, marked.
        std::snprintf(line, sizeof line, "%3" PRId64 "%s%8" PRId64 "|%8" PRId64 "|%8" PRId64 "| %s\r\n", i,
                      alive > 0 ? " !" : "  ", alive, made, gone, name);
        out += line;
    });
}

void DumpObjectCounts(std::string& out, const MonitoringEntry* table, int64_t count)
{
    out.clear();
    ForEachEntry(table, count, [&](int64_t, const char* name, int64_t made, int64_t, int64_t alive) {
        out += name;
        out += "_count: " + std::to_string(made) + "\n";
        out += name;
        out += "_alive: " + std::to_string(alive) + "\n";
    });
}

void DumpObjectMonitor(std::string& out)
{
    DumpObjectMonitor(out, __MonitorintObjects__(), __MonitoringObjectIndex__()->load());
}

void DumpObjectCounts(std::string& out)
{
    DumpObjectCounts(out, __MonitorintObjects__(), __MonitoringObjectIndex__()->load());
}
