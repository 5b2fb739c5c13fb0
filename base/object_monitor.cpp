#include "base/object_monitor.h"

std::atomic<int>& __MonitoringObjectIndex__()
{
    static std::atomic<int> index{0};
    return index;
}

MonitoringEntry* __MonitorintObjects__()
{
    static MonitoringEntry table[kMonitoringTableSize] = {};
    return table;
}
