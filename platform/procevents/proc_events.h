// Process starts and exits as the kernel reports them. One narrow source
// interface with three sides: the netlink process connector (root), a poller
// of a /proc tree (anyone), and a scripted fake for tests; plus the pure
// parsers of the connector's datagrams and of the /proc files they rely on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::platform {

class ProcTree;

enum class ProcEventKind : uint8_t {
    Fork,  // a task was created: a new process when pid == tgid, a thread otherwise
    Exec,  // a thread group replaced its image
    Exit,  // a task ended: the process when pid == tgid, one of its threads otherwise
};

struct ProcEvent {
    ProcEventKind kind = ProcEventKind::Exec;
    int pid = -1;   // the task (the child of a fork)
    int tgid = -1;  // its thread group, the process id user space sees
    // Fork only: the task that forked and its thread group.
    int parent_pid = -1;
    int parent_tgid = -1;
    // Exit only: the wait status.
    uint32_t exit_code = 0;

    bool operator==(const ProcEvent&) const = default;
};

// What one wait on a source brought.
enum class ProcWaitResult : uint8_t {
    Events,    // zero or more events were appended
    Overflow,  // the kernel dropped events (its queue ran over): the caller resyncs
    Stopped,   // Stop() was called
    Failed,    // a lasting error: the source is unusable from now on
};

class IProcEventSource {
public:
    virtual ~IProcEventSource() = default;
    // Sets the source up; false with `error` said when it cannot be had here.
    virtual bool Open(std::string& error) = 0;
    // Blocks until events arrive, Stop() is called or an error lasts.
    // Appends the events to `out`; `error` is said on Failed.
    virtual ProcWaitResult Wait(std::vector<ProcEvent>& out, std::string& error) = 0;
    // As Wait, but gives Events with nothing appended once `limit` has
    // passed without any. A source that cannot bound its wait blocks as Wait.
    virtual ProcWaitResult WaitFor(std::vector<ProcEvent>& out, std::string& error, std::chrono::milliseconds limit)
    {
        (void)limit;
        return Wait(out, error);
    }
    // Ends a Wait in progress and every later one; any thread, any time.
    virtual void Stop() = 0;
    // A short name for log lines ("connector", "poller", ...).
    virtual const char* Name() const = 0;
};

// The kernel's process connector; Open fails without CAP_NET_ADMIN or
// without the connector in the kernel.
std::unique_ptr<IProcEventSource> MakeProcConnectorSource();

// How often the poller looks at the tree.
constexpr int kProcPollIntervalMs = 250;
// A poller of `tree` (which must outlive it): a new pid is an exec, a gone
// one an exit, a changed start time an exit and an exec, a changed
// executable an exec. It sees neither threads nor forks.
std::unique_ptr<IProcEventSource> MakeProcPollerSource(const ProcTree& tree, int interval_ms = kProcPollIntervalMs);

// ---- parsers (pure, for tests and fuzzing) ----

// The sender of a netlink datagram that may be trusted: the kernel (port 0).
constexpr uint32_t kKernelNetlinkPort = 0;

struct ConnectorParse {
    std::vector<ProcEvent> events;
    bool overflow = false;  // an NLMSG_OVERRUN, or the kernel's own count of lost events
    size_t ignored = 0;     // messages that were not well-formed process events
};
// One datagram read from the connector socket, from netlink port `sender`.
// Only the kernel's well-formed process messages count; anything else is
// ignored and counted.
ConnectorParse ParseConnectorDatagram(const void* data, size_t size, uint32_t sender);

// The start time (clock ticks since boot) of a /proc/<pid>/stat text:
// field 22, counted after the name's closing parenthesis.
std::optional<uint64_t> ParseStatStartTime(std::string_view stat);
// The zero-separated texts of a /proc/<pid>/cmdline (no trailing empty one).
std::vector<std::string> ParseCmdline(std::string_view cmdline);

}  // namespace zv::platform
