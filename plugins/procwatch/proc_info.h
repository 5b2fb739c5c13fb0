// The process monitor: turns the kernel's process events into completed
// Process records and hands each start and exit to a callback on a thread
// of its own. Events come from the process connector where it can be had,
// else from a poller of /proc (platform/procevents/).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/procevents/exec_files.h"
#include "platform/procevents/proc_events.h"
#include "plugins/procwatch/process_record.h"

namespace procwatch {

// Where a monitor's events come from; tests install a scripted one. Null
// restores the kernel's connector.
using ProcEventSourceFactory = std::function<std::unique_ptr<zv::platform::IProcEventSource>()>;
void SetProcEventSourceFactory(ProcEventSourceFactory factory);
// Where the names of execs whose process has already gone come from. Null
// restores the kernel's exec notices; a factory answering null runs without.
using ExecFileSourceFactory = std::function<std::unique_ptr<zv::platform::IExecFileSource>()>;
void SetExecFileSourceFactory(ExecFileSourceFactory factory);

class ProcInfo {
public:
    using Callback = std::function<void(Process&)>;
    // A line for the host (level, text): the plug-in sends it as a pluginLog.
    using LogCallback = std::function<void(int, const std::string&)>;

    // Null on a kernel older than the oldest supported (said in the system log).
    static std::shared_ptr<ProcInfo> init(bool goEasy);
    ~ProcInfo();
    ProcInfo(const ProcInfo&) = delete;
    ProcInfo& operator=(const ProcInfo&) = delete;

    void setLogCallback(LogCallback log) { log_ = std::move(log); }
    // Opens the event source (the poller when the connector cannot be had)
    // and runs `monitor` on a new thread; returns at once. A second start
    // while running does nothing.
    void start(Callback callback);
    // Ends the monitor and waits for its thread: no callback runs after it.
    // Not to be called from the callback.
    void stop();

    static bool shouldProcessRecord(uint16_t type);
    // The record type of a kernel event: fork and exec of a thread group,
    // exit of its leader; AUE_NULL for threads.
    static uint16_t recordType(const zv::platform::ProcEvent& event);

    void handleProcessStart(Process& p);
    void handleProcessExit(Process& p);
    // Hands on one kernel event as the record it makes. A new process's fork
    // is held back: its exec (with the program it then runs) is the start
    // reported, once; a fork with no exec is reported when its grace has
    // passed or at its exit, before the exit.
    void handleEvent(const zv::platform::ProcEvent& event);
    // Every running process, with its signing information.
    std::vector<std::unique_ptr<Process>> currentProcesses();
    // A desktop's launch or termination notice for `pid` (name as the workspace says it).
    void appEvent(std::string_view name, int pid);

    bool goEasy = false;
    std::atomic<bool> shouldStop{false};

    // The source in use once started ("connector", "poller", ...), empty before.
    std::string sourceName() const;
    // The exec-file source in use once started, empty without one.
    std::string execFileSourceName() const;

private:
    explicit ProcInfo(bool easy) : goEasy(easy) {}
    void monitor();
    void resync();
    void note(int level, const std::string& text);

    Callback processCallback_;
    LogCallback log_;
    std::unique_ptr<zv::platform::IProcEventSource> source_;
    // Names an exec whose process left /proc before its "exe" was read; only
    // the monitor's thread uses it once started.
    std::unique_ptr<zv::platform::IExecFileSource> execFiles_;
    std::thread thread_;
    // Thread groups known to be alive with their start time, for a resync
    // after lost events; only the monitor's thread touches it once started.
    std::map<int, uint64_t> known_;
    // The last new process's fork: its parent stands in for an exec whose parent is gone.
    int lastForkPid_ = -1;
    int lastForkParent_ = -1;
    // Forked children not reported yet, by pid: most replace their image at
    // once, and that exec is their one start. A child still without one after
    // kForkExecGrace, or ending without one, is reported as its fork. Only the
    // monitor's thread touches it.
    struct HeldFork {
        Process record;
        std::chrono::steady_clock::time_point due;
    };
    std::map<int, HeldFork> heldForks_;
    void reportDueForks(bool all);

public:
    // How long a fork waits for its exec before it is reported as a start itself.
    static constexpr std::chrono::milliseconds kForkExecGrace{250};
    // Held forks beyond this many are reported at once, the oldest first.
    static constexpr size_t kMaxHeldForks = 4096;
};

}  // namespace procwatch
