/*
 * Keeps a table of running processes by pid and pushes JSON messages about it to gDataMgr. run()
 * takes a snapshot, sends it as a list, starts the monitor and then stays in the event loop until
 * a stop. Live events arrive on the monitor's thread in procCallback(), which updates the table
 * and sends one change each, so processesLock guards the table between the two threads.
 * ProcessMonitorWrap sits between, turning ProcInfo records into table items.
 */
#include "plugins/procwatch/process_main_loop.h"

#include <syslog.h>

#include <vector>

#include "platform/procevents/proc_tree.h"
#include "plugins/procwatch/data_mgr.h"
#include "plugins/procwatch/plugin_messages.h"
#include "plugins/procwatch/proc_info.h"

namespace procwatch {

// Appends to `out` and returns how many were added, or -1 when there is no listing at all.
int getCurrentProcesses(std::deque<_procInfo2>& out)
{
    const auto& tree = zv::platform::CurrentProcTree();
    auto pids = tree.Pids();
    if (!pids) return -1;
    int added = 0;
    for (int pid : *pids) {
        auto comm = tree.Comm(pid);
        if (!comm) continue;  // ended since the listing
        out.push_back(_procInfo2{pid, std::move(*comm), tree.Exe(pid)});
        ++added;
    }
    return added;
}

// ---- ProcessMonitorWrap ----

ProcessMonitorWrap::~ProcessMonitorWrap() { stop(); }

void ProcessMonitorWrap::init()
{
    procInfo = ProcInfo::init(false);
    if (procInfo) {
        // The text goes in as an argument to "%s", so a percent sign in it is not read as a
        // format.
        procInfo->setLogCallback(
            [](int level, const std::string& text) { gDataMgr.log(static_cast<LogLevel>(level), "%s", text.c_str()); });
    }
}

// Success is 0, not the count that getCurrentProcesses() returns. It works without procInfo, so a
// snapshot is possible even where the monitor is not.
int ProcessMonitorWrap::currentProcessList(std::deque<processItemWrap>& out)
{
    std::deque<_procInfo2> found;
    int n = getCurrentProcesses(found);
    if (n < 0) return n;
    for (auto& e : found) out.push_back(processItemWrap{std::move(e.name), std::move(e.path), e.pid, 1});
    return 0;
}

void ProcessMonitorWrap::start(Callback cb)
{
    callback = std::move(cb);
    if (!procInfo) return;
    procInfo->start([this](Process& p) {
        processItemWrap item;
        item.pid = p.pid;
        // An exit carries no binary, so the item has only its pid and action; procCallback() takes
        // the name and path from the table.
        if (p.type == AUE_EXIT) {
            item.action = 0;
        } else {
            item.action = 1;
            if (p.binary) {
                item.name = p.binary->name;
                item.imagePath = p.binary->path;
            }
        }
        if (callback) callback(item);
    });
}

void ProcessMonitorWrap::stop()
{
    // stop() waits for the monitor's thread, so `callback` is no longer in use when procInfo is
    // released.
    if (procInfo) procInfo->stop();
    procInfo.reset();
}

// ---- ProcessMainLoop ----

ProcessMainLoop::~ProcessMainLoop()
{
    // The monitor's callback uses the table and its lock, so its thread must end before these
    // members are destroyed.
    if (monitor) monitor->stop();
}

int ProcessMainLoop::init()
{
    // While run() is active this does nothing, as the monitor and the table are in use.
    if (running) return 0;
    monitor.reset();
    {
        std::lock_guard<std::mutex> l(processesLock);
        processes.reset();
    }
    MainLoop::init();
    return 0;
}

void ProcessMainLoop::run()
{
    // The exchange tests and sets in one step, so of two concurrent calls one returns at once.
    if (running.exchange(true)) return;
    monitor = std::make_unique<ProcessMonitorWrap>();
    monitor->init();
    // The table is filled and the list pushed before the monitor starts, so no change message goes
    // ahead of the list.
    refreshCurrProcess();
    reportProcessList();
    syslog(LOG_INFO, "[ProcessMainLoop::run] start mon");
    monitor->start([this](processItemWrap& item) { procCallback(item); });
    MainLoop::run();
    // Stopped before the table is dropped, so that no callback is left to look for it.
    monitor->stop();
    monitor.reset();
    syslog(LOG_INFO, "[ProcessMainLoop::run] stop mon");
    {
        std::lock_guard<std::mutex> l(processesLock);
        processes.reset();
    }
    running = false;
}

void ProcessMainLoop::stop() { requestStop(); }

void ProcessMainLoop::refreshCurrProcess()
{
    auto table = std::make_unique<std::map<int64_t, processItemWrap>>();
    std::deque<processItemWrap> found;
    if (monitor) monitor->currentProcessList(found);
    // A run's first two messages are kept even when the host falls behind.
    gDataMgr.logKept(kLogInfo, "[%s:%s]get current process List, count %d", "process", "refreshCurrProcess",
                     static_cast<int>(found.size()));
    // Filled without the lock; only the swap below needs it.
    for (auto& item : found) (*table)[item.pid] = std::move(item);
    std::lock_guard<std::mutex> l(processesLock);
    processes = std::move(table);
}

void ProcessMainLoop::reportProcessList()
{
    // Held while the message is built, since `items` points into the table.
    std::lock_guard<std::mutex> l(processesLock);
    std::vector<const processItemWrap*> items;
    if (processes) {
        items.reserve(processes->size());
        for (const auto& [pid, item] : *processes) items.push_back(&item);
    }
    gDataMgr.push(ProcessListMessage(items), true);
}

void ProcessMainLoop::procCallback(processItemWrap& item)
{
    processItemWrap copy;
    {
        std::lock_guard<std::mutex> l(processesLock);
        if (!processes) return;
        // A second start for a pid, such as another exec, overwrites its entry and is sent as a
        // start again.
        if (item.action == 1) {
            (*processes)[item.pid] = item;
            copy = item;
        } else {
            auto it = processes->find(item.pid);
            // An exit for a pid not in the table sends nothing. If 70 is there, its stored name
            // and path go out with action 0 and the entry is removed.
            if (it == processes->end()) return;
            copy = std::move(it->second);
            copy.action = 0;
            processes->erase(it);
        }
    }
    gDataMgr.push(ProcessChangeMessage(copy));
}

size_t ProcessMainLoop::tableSize()
{
    std::lock_guard<std::mutex> l(processesLock);
    return processes ? processes->size() : 0;
}

}  // namespace procwatch
