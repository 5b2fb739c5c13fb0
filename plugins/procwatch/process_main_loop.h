// The plug-in's loop: a snapshot of the running processes reported as one
// list, then every start and exit the monitor sees as one change message,
// kept in a table of live processes by id.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "plugins/procwatch/main_loop.h"
#include "plugins/procwatch/process_item.h"

namespace procwatch {

class ProcInfo;

// One entry of a snapshot.
struct _procInfo2 {
    int pid = 0;
    std::string name;
    std::string path;
};

// The running processes of the /proc tree: the kernel's command name
// ("comm", at most 15 bytes on Linux) and the executable's path, empty when
// it cannot be read. A process that ends while it is read is left out.
// The number of entries added, or -1 when the tree cannot be listed.
int getCurrentProcesses(std::deque<_procInfo2>& out);

class ProcessMonitorWrap {
public:
    using Callback = std::function<void(processItemWrap&)>;
    ~ProcessMonitorWrap();

    void init();
    int currentProcessList(std::deque<processItemWrap>& out);
    void start(Callback callback);
    // Ends the monitor and waits for its thread, so no callback outlives the wrapper.
    void stop();

    std::shared_ptr<ProcInfo> procInfo;
    Callback callback;
};

class ProcessMainLoop : public MainLoop {
public:
    ProcessMainLoop() : MainLoop(60) {}
    ~ProcessMainLoop() override;

    void onTimeout() override {}
    void notifyCallback(const std::string&) override {}

    int init();
    void run();
    void stop();
    void refreshCurrProcess();
    void reportProcessList();
    void procCallback(processItemWrap& item);

    // The table's size (0 when there is none), for tests and figures.
    size_t tableSize();

private:
    std::unique_ptr<ProcessMonitorWrap> monitor;
    std::unique_ptr<std::map<int64_t, processItemWrap>> processes;
    std::mutex processesLock;
    // A run in progress: a second start or an init meanwhile leaves it alone.
    std::atomic<bool> running{false};
};

extern ProcessMainLoop gMainLoop;

}  // namespace procwatch
