// What the daemon asks the system about processes and their users: the
// running processes (executable and real user), the user at the machine's
// console, and the user behind the other end of an accepted loopback
// connection. One narrow interface, the Linux implementation and a fake.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::platform {

// No user could be found.
constexpr int64_t kNoUid = -1;

struct ProcessEntry {
    int pid = 0;
    int64_t real_uid = kNoUid;
    // The executable's file name (its path's last part); the command name
    // when the executable cannot be read.
    std::string exe_name;
};

class IProcessSystem {
public:
    virtual ~IProcessSystem() = default;
    virtual std::vector<ProcessEntry> ListProcesses() = 0;
    // The user of the active session on seat0, kNoUid when nobody sits there.
    virtual int64_t ActiveConsoleUid() = 0;
    // The user owning the peer's socket of an accepted TCP connection on
    // this machine, kNoUid when it cannot be told (not local, gone, no rights).
    virtual int64_t PeerUidOfConnection(int socket) = 0;
};

// The process's provider: the machine's own unless a test installed another.
IProcessSystem& ProcessSystem();
// Installs `system` (not owned); null restores the machine's.
void SetProcessSystem(IProcessSystem* system);

// ---- parsers of the files behind the Linux side (pure, for tests and fuzzing) ----

// The real uid from a /proc/<pid>/status text ("Uid:" line, first field).
std::optional<int64_t> ParseStatusRealUid(std::string_view status);
// The "Name:" line of a status text.
std::string ParseStatusName(std::string_view status);
// The parent's process id ("PPid:" line; 0 for a process the kernel started).
std::optional<int64_t> ParseStatusParentPid(std::string_view status);
// The effective uid ("Uid:" line, second field).
std::optional<int64_t> ParseStatusEffectiveUid(std::string_view status);

// One logind session file (KEY=VALUE lines).
struct SessionRecord {
    int64_t uid = kNoUid;
    std::string seat;
    bool active = false;
    std::string state;
    std::string session_class;
};
std::optional<SessionRecord> ParseSessionFile(std::string_view text);
// Whether a session is the one at the console.
bool IsActiveConsoleSession(const SessionRecord& s);

// The uid of the /proc/net/tcp or tcp6 row whose local end is `local` and
// remote end `remote`, each written as the kernel writes them
// ("0100007F:3EDC"); kNoUid when no row matches.
int64_t FindUidInProcNetTcp(std::string_view table, std::string_view local, std::string_view remote);
// The kernel's text of an IPv4 or IPv6 socket address (network-order bytes
// and a host-order port), as in /proc/net/tcp.
std::string ProcNetAddressText(const void* addr_bytes, size_t addr_len, uint16_t port);

}  // namespace zv::platform
