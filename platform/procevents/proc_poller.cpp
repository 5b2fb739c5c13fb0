// The poller: where the connector cannot be had (an ordinary user, a kernel
// without it), processes are found by comparing listings of the /proc tree.
// A process that starts and ends between two looks is never seen; a fork
// that has not yet replaced its image shows the parent's executable until a
// later look finds the new one.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

#include "platform/procevents/proc_events.h"
#include "platform/procevents/proc_tree.h"

namespace zv::platform {

namespace {

struct PolledProcess {
    uint64_t start = 0;
    std::string exe;
};

class ProcPollerSource final : public IProcEventSource {
public:
    ProcPollerSource(const ProcTree& tree, int interval_ms) : tree_(tree), interval_(interval_ms > 0 ? interval_ms : 1) {}
    ~ProcPollerSource() override
    {
        if (wake_ >= 0) ::close(wake_);
    }

    bool Open(std::string& error) override
    {
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) {
            error = std::string("eventfd: ") + std::strerror(errno);
            return false;
        }
        if (!look(seen_)) {
            error = "cannot list " + tree_.root();
            return false;
        }
        next_ = std::chrono::steady_clock::now() + interval_;
        return true;
    }

    ProcWaitResult Wait(std::vector<ProcEvent>& out, std::string& error) override { return wait(out, error, nullptr); }

    ProcWaitResult WaitFor(std::vector<ProcEvent>& out, std::string& error, std::chrono::milliseconds limit) override
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        return wait(out, error, &until);
    }

    void Stop() override
    {
        uint64_t one = 1;
        if (wake_ >= 0) {
            ssize_t r = ::write(wake_, &one, sizeof one);
            (void)r;
        }
    }

    const char* Name() const override { return "poller"; }

private:
    // Null `until`: no limit.
    ProcWaitResult wait(std::vector<ProcEvent>& out, std::string& error,
                        const std::chrono::steady_clock::time_point* until)
    {
        if (wake_ < 0) {
            error = "not open";
            return ProcWaitResult::Failed;
        }
        int failed_looks = 0;
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            if (until && now >= *until) return ProcWaitResult::Events;
            const auto wake_at = until && *until < next_ ? *until : next_;
            int timeout = 0;
            if (wake_at > now)
                timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wake_at - now).count());
            pollfd fd{wake_, POLLIN, 0};
            int n = ::poll(&fd, 1, timeout);
            if (n < 0 && errno != EINTR) {
                error = std::string("poll: ") + std::strerror(errno);
                return ProcWaitResult::Failed;
            }
            if (n > 0) return ProcWaitResult::Stopped;
            if (std::chrono::steady_clock::now() < next_) continue;
            next_ += interval_;
            // After a stall (a suspended machine), look again one period from now, not in a burst.
            if (next_ < std::chrono::steady_clock::now()) next_ = std::chrono::steady_clock::now() + interval_;
            std::map<int, PolledProcess> now_seen;
            if (!look(now_seen)) {
                // /proc gone for good (unmounted) is lasting; a passing failure is not.
                if (++failed_looks >= 3) {
                    error = "cannot list " + tree_.root();
                    return ProcWaitResult::Failed;
                }
                continue;
            }
            failed_looks = 0;
            size_t before = out.size();
            diff(now_seen, out);
            seen_ = std::move(now_seen);
            if (out.size() > before) return ProcWaitResult::Events;
        }
    }

    bool look(std::map<int, PolledProcess>& into) const
    {
        auto pids = tree_.Pids();
        if (!pids) return false;
        for (int pid : *pids) {
            auto start = tree_.StartTime(pid);
            if (!start) continue;  // gone since the listing
            into[pid] = PolledProcess{*start, tree_.Exe(pid)};
        }
        return true;
    }

    void diff(const std::map<int, PolledProcess>& now_seen, std::vector<ProcEvent>& out) const
    {
        auto exit_of = [](int pid) {
            ProcEvent e;
            e.kind = ProcEventKind::Exit;
            e.pid = e.tgid = pid;
            return e;
        };
        auto exec_of = [](int pid) {
            ProcEvent e;
            e.kind = ProcEventKind::Exec;
            e.pid = e.tgid = pid;
            return e;
        };
        // Exits first: a pid reused within one period ends the old process before the new one starts.
        for (const auto& [pid, old] : seen_) {
            auto it = now_seen.find(pid);
            if (it == now_seen.end() || it->second.start != old.start) out.push_back(exit_of(pid));
        }
        for (const auto& [pid, cur] : now_seen) {
            auto it = seen_.find(pid);
            if (it == seen_.end() || it->second.start != cur.start) {
                out.push_back(exec_of(pid));
            } else if (it->second.exe != cur.exe && !cur.exe.empty()) {
                out.push_back(exec_of(pid));
            }
        }
    }

    const ProcTree& tree_;
    std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point next_{};
    std::map<int, PolledProcess> seen_;
    int wake_ = -1;
};

}  // namespace

std::unique_ptr<IProcEventSource> MakeProcPollerSource(const ProcTree& tree, int interval_ms)
{
    return std::make_unique<ProcPollerSource>(tree, interval_ms);
}

}  // namespace zv::platform
