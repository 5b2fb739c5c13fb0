/*
 * Follows process events on a thread of its own and calls back with a completed record for the
 * starts and exits it reports. start() opens a source and launches monitor(), which passes events
 * to handleEvent(): exits go on at once, forks wait in heldForks_, an exec takes the place of its
 * held fork, and handleProcessStart() completes the starts. known_ remembers the living processes
 * so that resync() can work out what lost events hid. Once the thread runs, these maps carry no
 * lock and belong to it; stop() ends its wait and joins it.
 */
#include "plugins/procwatch/proc_info.h"

#include <syslog.h>

#include <algorithm>
#include <mutex>

#include "platform/process/process_system.h"
#include "platform/procevents/proc_tree.h"
#include "plugins/procwatch/data_mgr.h"

namespace procwatch {

namespace {

using zv::platform::CurrentProcTree;
using zv::platform::ProcEvent;
using zv::platform::ProcEventKind;
using zv::platform::ProcWaitResult;

// Guards both factories. They are also called under it, so a factory must not call either setter,
// which would lock this mutex a second time on the same thread.
std::mutex g_factory_lock;
ProcEventSourceFactory g_factory;
ExecFileSourceFactory g_exec_factory;

std::unique_ptr<zv::platform::IProcEventSource> make_primary_source()
{
    std::lock_guard<std::mutex> l(g_factory_lock);
    if (g_factory) return g_factory();
    return zv::platform::MakeProcConnectorSource();
}

std::unique_ptr<zv::platform::IExecFileSource> make_exec_file_source()
{
    std::lock_guard<std::mutex> l(g_factory_lock);
    if (g_exec_factory) return g_exec_factory();
    return zv::platform::MakeExecFileSource();
}

// Renders a map of a to 1 and b to 2 as "{a = 1; b = 2; }", in key order.
std::string version_text(const std::optional<std::map<std::string, int>>& v)
{
    if (!v) return "(null)";
    std::string out = "{";
    for (const auto& [k, n] : *v) out += k + " = " + std::to_string(n) + "; ";
    return out + "}";
}

}  // namespace

// Takes effect at the next start(); a source already open stays in use.
void SetProcEventSourceFactory(ProcEventSourceFactory factory)
{
    std::lock_guard<std::mutex> l(g_factory_lock);
    g_factory = std::move(factory);
}

void SetExecFileSourceFactory(ExecFileSourceFactory factory)
{
    std::lock_guard<std::mutex> l(g_factory_lock);
    g_exec_factory = std::move(factory);
}

std::shared_ptr<ProcInfo> ProcInfo::init(bool goEasy)
{
    if (!PI_isSupportedOS()) {
        syslog(LOG_ERR, "ERROR: %s is not a supported OS", version_text(PI_getOSVersion()).c_str());
        return nullptr;
    }
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<ProcInfo>(new ProcInfo(goEasy));
}

ProcInfo::~ProcInfo() { stop(); }

// Called from the monitor's thread too, and log_ has no lock, so the log callback has to be set
// before start().
void ProcInfo::note(int level, const std::string& text)
{
    if (log_) log_(level, text);
}

// stop() keeps source_, so the name can still be read after the monitor has ended.
std::string ProcInfo::sourceName() const { return source_ ? source_->Name() : std::string(); }

std::string ProcInfo::execFileSourceName() const { return execFiles_ ? execFiles_->Name() : std::string(); }

void ProcInfo::start(Callback callback)
{
    // A thread that ended by itself after a failed source is still joinable, so a new start() does
    // nothing until stop() has joined it.
    if (thread_.joinable()) return;
    processCallback_ = std::move(callback);
    shouldStop = false;
    std::string error;
    std::unique_ptr<zv::platform::IProcEventSource> source = make_primary_source();
    // A factory may answer null; that counts as a failed open, with an empty reason in the log
    // line.
    const bool primary = source && source->Open(error);
    if (!primary) {
        std::string why = error;
        source = zv::platform::MakeProcPollerSource(CurrentProcTree());
        error.clear();
        if (!source->Open(error)) {
            syslog(LOG_ERR, "[ProcessMonitor::monitor] stop mon process");
            note(kLogWarning, "[ProcessMonitor::monitor] no process events: " + why + "; " + error);
            // No thread was launched, so a later start() tries both sources again.
            return;
        }
        // Said once the poller has its first listing, so what starts from now on is seen.
        char text[512];
        // snprintf cuts the line to 511 characters and a terminator when the reason is long.
        std::snprintf(text, sizeof text,
                      "[ProcessMonitor::monitor] no process connector (%s), polling /proc every %d ms", why.c_str(),
                      zv::platform::kProcPollIntervalMs);
        syslog(LOG_WARNING, "%s", text);
        note(kLogWarning, text);
    }
    // Seeded after the source is open, so nothing starts unseen in between.
    known_.clear();
    heldForks_.clear();
    const auto& tree = CurrentProcTree();
    if (auto pids = tree.Pids()) {
        for (int pid : *pids)
            if (auto t = tree.StartTime(pid)) known_[pid] = *t;
    }
    // The poller never sees a process short-lived enough to need the notices.
    execFiles_.reset();
    if (primary) {
        std::string why;
        execFiles_ = make_exec_file_source();
        if (execFiles_ && !execFiles_->Open(why)) {
            // From here a null execFiles_ means there are no notices, and handleEvent() tests for
            // that before each use.
            execFiles_.reset();
            syslog(LOG_WARNING,
                   "[ProcessMonitor::monitor] no exec file notices (%s): a process gone before its executable is read "
                   "is not reported",
                   why.c_str());
        }
    }
    source_ = std::move(source);
    // Launched last, so that the source, the callback and the maps are all set before the thread
    // first reads them.
    thread_ = std::thread([this] { monitor(); });
}

void ProcInfo::stop()
{
    shouldStop = true;
    if (source_) source_->Stop();
    // A thread cannot join itself, hence the test of the thread id. The flag and the source's
    // Stop() come first, since the join would otherwise wait on a monitor still blocked for
    // events.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ProcInfo::monitor()
{
    syslog(LOG_INFO, "[ProcessMonitor::monitor] start mon process");
    std::vector<ProcEvent> events;
    std::string error;
    while (!shouldStop) {
        events.clear();
        ProcWaitResult r;
        // With no fork held there is no deadline, so the wait is open-ended; otherwise it ends
        // when the earliest held fork falls due.
        if (heldForks_.empty()) {
            r = source_->Wait(events, error);
        } else {
            auto due = heldForks_.begin()->second.due;
            for (const auto& [pid, held] : heldForks_) due = std::min(due, held.due);
            // Rounded up, so that the wait does not end just short of the due time and go round
            // again on waits of zero: 1.2 ms left becomes 2 ms. A due time already past gives a
            // negative value, which becomes 0 below.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
            r = source_->WaitFor(events, error, std::max(left, std::chrono::milliseconds(0)));
        }
        if (r == ProcWaitResult::Stopped) break;
        if (r == ProcWaitResult::Failed) {
            // A lasting error: end here rather than spin on it.
            std::string text = "[ProcessMonitor::monitor] process events failed: " + error;
            syslog(LOG_ERR, "%s", text.c_str());
            note(kLogWarning, text);
            break;
        }
        // Events in the batch are handled even when the result is an overflow, so known_ is as
        // current as it can be when resync() compares against it.
        for (const ProcEvent& e : events) {
            if (shouldStop) break;
            handleEvent(e);
        }
        // Forks still held at a stop are dropped without a report; the next start() clears them.
        if (shouldStop) break;
        // An exec lost with the events would leave its fork held for good.
        reportDueForks(r == ProcWaitResult::Overflow);
        if (r == ProcWaitResult::Overflow) {
            const char* text = "[ProcessMonitor::monitor] the kernel dropped process events, resyncing from /proc";
            syslog(LOG_WARNING, "%s", text);
            note(kLogWarning, text);
            // Comes after the held forks are reported, so a child that has died since gets its
            // start before the exit found here.
            resync();
        }
    }
    syslog(LOG_INFO, "[ProcessMonitor::monitor] stop mon process");
}

// AUE_NULL is not among these, which is how handleEvent() drops events of single threads.
bool ProcInfo::shouldProcessRecord(uint16_t type)
{
    return type == AUE_EXIT || type == AUE_FORK || type == AUE_EXEC || type == AUE_EXECVE || type == AUE_POSIX_SPAWN;
}

// A fork event with pid 120 and tgid 120 is a new process; pid 121 with tgid 120 is only a new
// thread of it. An exec needs no such test, since it replaces the whole thread group whichever
// thread calls it.
uint16_t ProcInfo::recordType(const ProcEvent& e)
{
    switch (e.kind) {
    case ProcEventKind::Fork:
        return e.pid == e.tgid ? AUE_FORK : AUE_NULL;
    case ProcEventKind::Exec:
        return AUE_EXECVE;
    case ProcEventKind::Exit:
        return e.pid == e.tgid ? AUE_EXIT : AUE_NULL;
    }
    return AUE_NULL;
}

void ProcInfo::handleEvent(const ProcEvent& e)
{
    const uint16_t type = recordType(e);
    if (!shouldProcessRecord(type)) return;
    Process p;
    p.type = type;
    p.pid = e.tgid;
    if (type == AUE_EXIT) {
        p.exit = e.exit_code;
        // Forgotten here so that a later resync() does not report the same exit again.
        known_.erase(p.pid);
        if (execFiles_) execFiles_->Forget(p.pid);
        // A child that ended without an exec ran its parent's program: its start comes first.
        if (auto held = heldForks_.find(p.pid); held != heldForks_.end()) {
            Process start = std::move(held->second.record);
            heldForks_.erase(held);
            handleProcessStart(start);
        }
        handleProcessExit(p);
        return;
    }
    // The exec is the child's start: its fork is not reported as a second one.
    if (type != AUE_FORK) heldForks_.erase(p.pid);
    // The executable first: of a short-lived process it is the first thing to go.
    p.pathFromPid();
    // Gone already: the kernel's exec notice still names the file it ran.
    // Asked at every exec, so the notices are taken in as they come and the
    // kernel's queue of them never runs over.
    if (type != AUE_FORK && execFiles_) {
        auto named = execFiles_->ExecPath(p.pid);
        if (p.path.empty() && named) p.path = std::move(*named);
    }
    // One read of the status gives both the parent and the user.
    const auto status = CurrentProcTree().Status(p.pid);
    if (type == AUE_FORK) {
        p.ppid = e.parent_tgid;
    } else {
        auto ppid = status ? zv::platform::ParseStatusParentPid(*status) : std::nullopt;
        // -1 stands for an unknown parent, whether the status was gone, had no such field or held
        // a value outside the range of int.
        p.ppid = ppid && *ppid >= 0 && *ppid <= INT32_MAX ? static_cast<int>(*ppid) : -1;
        p.getArgs();
    }
    // Without a readable status or with a value out of range, uid keeps the default of Process.
    if (auto euid = status ? zv::platform::ParseStatusEffectiveUid(*status) : std::nullopt;
        euid && *euid >= 0 && *euid <= UINT32_MAX)
        p.uid = static_cast<uint32_t>(*euid);
    // A path naming a descriptor (a script run through /dev/fd) says less than the program's own name.
    if ((p.path.empty() || p.path.rfind("/dev/", 0) == 0) && !p.arguments.empty()) p.path = p.arguments.front();
    // Covers an exec whose status is already gone: if 200 forked 300 and that was the last fork
    // seen, the exec of 300 gets parent 200. Only one fork is remembered, so an older one does not
    // help.
    if (type == AUE_FORK) {
        lastForkPid_ = p.pid;
        lastForkParent_ = p.ppid;
    } else if (p.ppid == -1 && lastForkPid_ == p.pid) {
        p.ppid = lastForkParent_;
    }
    // The start time tells a reused pid from the same process in resync(). A process that has
    // already gone yields none, and nothing is stored.
    if (auto t = CurrentProcTree().StartTime(p.pid)) known_[p.pid] = *t;
    if (type == AUE_FORK) {
        // Nothing to report, now or later, for a child already gone.
        if (p.pid == -1 || p.path.empty()) return;
        // The parents as they are at the fork, not at the report.
        p.enumerateAncestors();
        // monitor() bounds its next wait by this due time, so the fork is reported even if no
        // further event arrives.
        heldForks_[p.pid] = HeldFork{std::move(p), std::chrono::steady_clock::now() + kForkExecGrace};
        if (heldForks_.size() > kMaxHeldForks) reportDueForks(false);
        return;
    }
    handleProcessStart(p);
}

void ProcInfo::reportDueForks(bool all)
{
    const auto now = std::chrono::steady_clock::now();
    // Records are gathered before any is handed on because the map runs in pid order while starts
    // should go out in time order: after pids wrap, 900 may be older than 5.
    std::vector<Process> due;
    for (auto it = heldForks_.begin(); it != heldForks_.end();) {
        if (all || it->second.due <= now) {
            due.push_back(std::move(it->second.record));
            it = heldForks_.erase(it);
        } else {
            ++it;
        }
    }
    // Over the bound: the oldest go now, whatever their grace.
    while (heldForks_.size() > kMaxHeldForks) {
        // A linear search is enough here: handleEvent() checks the bound after each insertion, so
        // at most one record is over it.
        auto oldest = heldForks_.begin();
        for (auto it = heldForks_.begin(); it != heldForks_.end(); ++it)
            if (it->second.due < oldest->second.due) oldest = it;
        due.push_back(std::move(oldest->second.record));
        heldForks_.erase(oldest);
    }
    std::sort(due.begin(), due.end(), [](const Process& a, const Process& b) { return a.timestamp < b.timestamp; });
    for (Process& p : due) handleProcessStart(p);
}

void ProcInfo::handleProcessStart(Process& p)
{
    // Without a pid or a path there is nothing to describe, so the start is dropped silently. The
    // exit of that process is still handed on, and the receiver must cope with one it never saw
    // start.
    if (p.pid == -1 || p.path.empty()) return;
    if (p.ppid == -1) p.ppid = Process::getParentID(p.pid);
    // A held fork brings the ancestors it had at fork time, and these are kept.
    if (p.ancestors.empty()) p.enumerateAncestors();
    p.binary = std::make_shared<Binary>(p.path);
    if (!goEasy) {
        p.generateSigningInfo(0);
        p.binary->getIcon();
    }
    // Tested last because the steps above may take a while, and a stop() in the meantime must
    // suppress the report.
    if (!shouldStop && processCallback_) processCallback_(p);
}

void ProcInfo::handleProcessExit(Process& p)
{
    if (!shouldStop && processCallback_) processCallback_(p);
}

// Compares known_ with a fresh listing by pid and start time. If known_ has 40 started at 1000 and
// the listing has 40 started at 1500, the pid was reused: an exit for 40 is reported, then a
// start. Exits go first so that the receiver drops the old process before it hears of the new one.
void ProcInfo::resync()
{
    const auto& tree = CurrentProcTree();
    auto pids = tree.Pids();
    // Without a listing known_ is left alone; taking it as empty would report every known process
    // as ended.
    if (!pids) return;
    std::map<int, uint64_t> now;
    for (int pid : *pids)
        if (auto t = tree.StartTime(pid)) now[pid] = *t;
    for (const auto& [pid, start] : known_) {
        auto it = now.find(pid);
        if (it != now.end() && it->second == start) continue;
        Process gone;
        // The exit code was lost with the event, so this record carries only the type and the pid.
        gone.type = AUE_EXIT;
        gone.pid = pid;
        handleProcessExit(gone);
    }
    for (const auto& [pid, start] : now) {
        auto it = known_.find(pid);
        if (it != known_.end() && it->second == start) continue;
        if (auto p = Process::init(pid)) {
            p->type = AUE_EXECVE;
            handleProcessStart(*p);
        }
    }
    known_ = std::move(now);
}

std::vector<std::unique_ptr<Process>> ProcInfo::currentProcesses()
{
    std::vector<std::unique_ptr<Process>> out;
    for (unsigned pid : PI_enumerateProcesses()) {
        // Null for a process that cannot be described, which is then left out of the result.
        if (auto p = Process::init(static_cast<int>(pid))) {
            p->generateSigningInfo(0);
            out.push_back(std::move(p));
        }
    }
    return out;
}

// Any name other than the launch notice is taken as a termination. The callback runs on the
// caller's thread, not the monitor's.
void ProcInfo::appEvent(std::string_view name, int pid)
{
    if (name == "NSWorkspaceDidLaunchApplicationNotification") {
        if (auto p = Process::init(pid)) handleProcessStart(*p);
        return;
    }
    Process p;
    p.pid = pid;
    p.type = AUE_EXIT;
    handleProcessExit(p);
}

}  // namespace procwatch
