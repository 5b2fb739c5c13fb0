// The Linux side of the process layer: /proc for processes and the TCP table,
// logind's session files for the console user, the socket-diagnosis netlink
// family for the owner of a connection's other end.
#pragma once

#include <string>

#include "platform/process/process_system.h"

namespace zv::platform {

class LinuxProcessSystem : public IProcessSystem {
public:
    // `root` prefixes every file read, so tests can hand in a prepared tree.
    explicit LinuxProcessSystem(std::string root = "/");

    std::vector<ProcessEntry> ListProcesses() override;
    int64_t ActiveConsoleUid() override;
    // NETLINK_SOCK_DIAG first (an exact look-up of the peer's socket), then the
    // /proc/net TCP tables.
    int64_t PeerUidOfConnection(int socket) override;

    int64_t PeerUidBySockDiag(int socket);
    int64_t PeerUidByProcNet(int socket);

private:
    std::string path(const std::string& rel) const { return root_ + rel; }

    std::string root_;
};

// Whether a process of root's (real uid 0) runs `program`: its argv[0] is
// that path exactly, or, for a bare name, ends in it. Only the processes of
// the caller's network namespace count with `same_netns`. Reads /proc only
// (no program is started), so it answers at once.
bool RootProcessRunsProgram(const std::string& proc, const std::string& program, bool same_netns = false);

}  // namespace zv::platform
