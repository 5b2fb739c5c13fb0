/*
 * Answers questions about processes and users from /proc, logind's session files and the kernel's
 * socket tables. The class's file-based methods read text under root_ and hand it to the parsers
 * of process_system.h, while the netlink query asks the running kernel whatever the root is. Both
 * peer look-ups take the two ends of our socket and swap them, since the peer's own socket has our
 * remote end as its local one. Failures come out as kNoUid, false or an empty list.
 */
#include "platform/process/linux_process_system.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zv::platform {

namespace {

// Files under /proc and /run are small; a longer one is not what we expect.
constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;

bool read_file(const std::string& file, std::string& out, size_t max = kMaxFileBytes)
{
    // O_NOFOLLOW refuses a symbolic link only as the last path component, so proc/net/tcp still
    // opens although /proc/net is itself a link.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    out.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        // Checked after the append, so out can pass max by up to one buffer less a byte; it bounds
        // memory and is not an exact cut.
        if (out.size() >= max) break;
    }
    ::close(fd);
    return true;
}

bool all_digits(const char* s)
{
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

struct Ends {
    sockaddr_storage local{};
    sockaddr_storage peer{};
};

bool ends_of(int socket, Ends& e)
{
    socklen_t len = sizeof e.local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&e.local), &len) != 0) return false;
    // getsockname has overwritten len with the size of the address it stored, so it must be set to
    // the full buffer again.
    len = sizeof e.peer;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&e.peer), &len) != 0) return false;
    // Callers rely on this: addr_bytes treats whatever is not AF_INET as IPv6, and equal families
    // give both ends the same address length.
    return e.local.ss_family == e.peer.ss_family && (e.local.ss_family == AF_INET || e.local.ss_family == AF_INET6);
}

// Leaves p pointing into ss, so ss must outlive its use. The address bytes stay in network order
// while the port is turned to host order, which is the form ProcNetAddressText takes.
void addr_bytes(const sockaddr_storage& ss, const void*& p, size_t& n, uint16_t& port)
{
    if (ss.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        p = &a->sin_addr;
        n = 4;
        port = ntohs(a->sin_port);
    } else {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        p = &a->sin6_addr;
        n = 16;
        port = ntohs(a->sin6_port);
    }
}

}  // namespace

LinuxProcessSystem::LinuxProcessSystem(std::string root) : root_(std::move(root))
{
    // Lets path() simply join the two parts: "" becomes "/" and "/tmp/t" becomes "/tmp/t/".
    if (root_.empty() || root_.back() != '/') root_ += '/';
}

std::vector<ProcessEntry> LinuxProcessSystem::ListProcesses()
{
    std::vector<ProcessEntry> out;
    DIR* d = ::opendir(path("proc").c_str());
    if (!d) return out;
    // Bounded: the kernel's pid space is far below this.
    for (int i = 0; i < 4 * 1024 * 1024; ++i) {
        dirent* e = ::readdir(d);
        if (!e) break;
        if (!all_digits(e->d_name)) continue;
        std::string dir = path("proc/") + e->d_name;
        std::string status;
        if (!read_file(dir + "/status", status)) continue;  // gone meanwhile
        ProcessEntry p;
        p.pid = std::atoi(e->d_name);
        p.real_uid = ParseStatusRealUid(status).value_or(kNoUid);
        char link[4096];
        ssize_t n = ::readlink((dir + "/exe").c_str(), link, sizeof link - 1);
        if (n > 0) {
            std::string exe(link, static_cast<size_t>(n));
            // A replaced executable reads "... (deleted)".
            const std::string deleted = " (deleted)";
            // "/usr/bin/foo (deleted)" has 22 characters and is cut by 10 to "/usr/bin/foo", so a
            // program replaced by an update keeps the name "foo".
            if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
                exe.resize(exe.size() - deleted.size());
            size_t slash = exe.rfind('/');
            p.exe_name = slash == std::string::npos ? exe : exe.substr(slash + 1);
        } else {
            // Kernel threads have no executable, and other users' links may be unreadable; the
            // name from the status text is used then.
            p.exe_name = ParseStatusName(status);
        }
        out.push_back(std::move(p));
    }
    ::closedir(d);
    return out;
}

int64_t LinuxProcessSystem::ActiveConsoleUid()
{
    std::string dir = path("run/systemd/sessions");
    DIR* d = ::opendir(dir.c_str());
    if (!d) return kNoUid;
    std::vector<std::string> names;
    for (int i = 0; i < 65536; ++i) {
        dirent* e = ::readdir(d);
        if (!e) break;
        std::string n = e->d_name;
        // Session files; logind's ".ref" pipes and temporaries are skipped.
        if (n.empty() || n[0] == '.' || n.find('.') != std::string::npos) continue;
        names.push_back(n);
    }
    ::closedir(d);
    // readdir promises no order. Sorting makes the choice repeatable if several sessions qualify;
    // the order is that of text, so "10" comes before "2".
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        std::string text;
        if (!read_file(dir + "/" + n, text)) continue;
        auto rec = ParseSessionFile(text);
        if (rec && IsActiveConsoleSession(*rec)) return rec->uid;
    }
    return kNoUid;
}

int64_t LinuxProcessSystem::PeerUidOfConnection(int socket)
{
    int64_t uid = PeerUidBySockDiag(socket);
    // Any failure of the netlink query, not just a missing socket, leads to the table scan.
    if (uid == kNoUid) uid = PeerUidByProcNet(socket);
    return uid;
}

int64_t LinuxProcessSystem::PeerUidBySockDiag(int socket)
{
    Ends e;
    if (!ends_of(socket, e)) return kNoUid;
    int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0) return kNoUid;
    // The kernel expects the request body right behind the netlink header, so both travel as one
    // block, and the value initialisation zeroes the fields not set below.
    struct {
        nlmsghdr h;
        inet_diag_req_v2 r;
    } req{};
    req.h.nlmsg_len = sizeof req;
    req.h.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    req.h.nlmsg_flags = NLM_F_REQUEST;
    req.h.nlmsg_seq = 1;
    req.r.sdiag_family = static_cast<uint8_t>(e.local.ss_family);
    req.r.sdiag_protocol = IPPROTO_TCP;
    req.r.idiag_states = ~0u;
    // The peer's socket: its source is our peer end, its destination our end.
    const void* p = nullptr;
    size_t n = 0;
    uint16_t peer_port = 0, local_port = 0;
    addr_bytes(e.peer, p, n, peer_port);
    std::memcpy(req.r.id.idiag_src, p, n);
    addr_bytes(e.local, p, n, local_port);
    std::memcpy(req.r.id.idiag_dst, p, n);
    req.r.id.idiag_sport = htons(peer_port);
    req.r.id.idiag_dport = htons(local_port);
    req.r.id.idiag_if = 0;
    req.r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    req.r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    int64_t uid = kNoUid;
    if (::sendto(nl, &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof req)) {
        alignas(nlmsghdr) char buf[8192];
        pollfd pfd{nl, POLLIN, 0};
        // Waits at most a second for the reply, so a silent kernel cannot hold up the caller.
        if (::poll(&pfd, 1, 1000) == 1) {
            ssize_t got = ::recv(nl, buf, sizeof buf, 0);
            unsigned int len = got > 0 ? static_cast<unsigned int>(got) : 0;
            for (auto* h = reinterpret_cast<nlmsghdr*>(buf); got > 0 && NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
                // An error message is also how the kernel says that no such socket exists; uid is
                // still kNoUid then.
                if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) break;
                if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                    continue;
                const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
                // Both sides hold the ports in network order, so they compare without conversion.
                // A reply about another port pair is passed over.
                if (m->id.idiag_sport == req.r.id.idiag_sport && m->id.idiag_dport == req.r.id.idiag_dport) {
                    uid = m->idiag_uid;
                    break;
                }
            }
        }
    }
    ::close(nl);
    return uid;
}

int64_t LinuxProcessSystem::PeerUidByProcNet(int socket)
{
    Ends e;
    if (!ends_of(socket, e)) return kNoUid;
    const void* p = nullptr;
    size_t n = 0;
    uint16_t port = 0;
    addr_bytes(e.peer, p, n, port);
    std::string local = ProcNetAddressText(p, n, port);
    addr_bytes(e.local, p, n, port);
    std::string remote = ProcNetAddressText(p, n, port);
    std::string table;
    if (!read_file(path(e.local.ss_family == AF_INET ? "proc/net/tcp" : "proc/net/tcp6"), table)) return kNoUid;
    return FindUidInProcNetTcp(table, local, remote);
}

bool RootProcessRunsProgram(const std::string& proc, const std::string& program, bool same_netns)
{
    auto netns = [](const std::string& link) {
        char buffer[64];
        const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    };
    const std::string own = same_netns ? netns(proc + "/self/ns/net") : std::string();
    // Without our own namespace to compare with, the answer is false; otherwise an unreadable
    // link, also an empty string, would match it.
    if (same_netns && own.empty()) return false;
    const bool by_path = program.find('/') != std::string::npos;
    DIR* d = ::opendir(proc.c_str());
    if (!d) return false;
    bool found = false;
    // Bounded: the kernel's pid space is far below this.
    for (int i = 0; i < 4 * 1024 * 1024 && !found; ++i) {
        dirent* e = ::readdir(d);
        if (!e) break;
        if (!all_digits(e->d_name)) continue;
        const std::string dir = proc + "/" + e->d_name;
        // argv[0]: root's executable link is not readable by the user, and
        // the command name is cut at 15 characters.
        std::string cmdline;
        if (!read_file(dir + "/cmdline", cmdline, 4096) || cmdline.empty()) continue;
        const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
        // For a bare name without a slash in argv0, rfind gives npos, and npos + 1 wraps to 0, so
        // the whole string is compared.
        if (by_path ? argv0 != program : argv0.substr(argv0.rfind('/') + 1) != program) continue;
        std::string status;
        // Read only after the name matched, which spares a second file for most processes. An
        // unreadable uid becomes kNoUid and so does not count as root.
        if (!read_file(dir + "/status", status, 8192) || ParseStatusRealUid(status).value_or(kNoUid) != 0) continue;
        if (same_netns && netns(dir + "/ns/net") != own) continue;
        found = true;
    }
    ::closedir(d);
    return found;
}

}  // namespace zv::platform
