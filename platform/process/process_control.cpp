// Everything between fork and exec below is async-signal-safe: the argument
// and environment vectors and the user's groups are made before the fork.
#include "platform/process/process_control.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/process_runner.h"
#include "platform/process/process_system.h"

namespace zv::platform {

namespace {

constexpr size_t kMaxEnvironBytes = 256 * 1024;

bool ReadSmallFile(const std::string& path, size_t limit, std::string& out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        // Cuts to exactly limit bytes and still reports success, so a caller cannot tell a cut
        // text from a whole one.
        if (out.size() >= limit) {
            out.resize(limit);
            break;
        }
    }
    ::close(fd);
    return true;
}

}  // namespace

std::map<std::string, std::string> ParseEnviron(std::string_view text)
{
    std::map<std::string, std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view entry = text.substr(start, end - start);
        // Splits at the first "=", so "A=b=c" gives A the value "b=c". emplace leaves an existing
        // key alone, which is what makes the first of a repeated name win.
        const size_t eq = entry.find('=');
        if (eq != std::string_view::npos && eq > 0)
            out.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
        start = end + 1;
    }
    return out;
}

std::map<std::string, std::string> ReadProcessEnviron(int pid)
{
    std::string text;
    if (pid <= 0 || !ReadSmallFile("/proc/" + std::to_string(pid) + "/environ", kMaxEnvironBytes, text)) return {};
    return ParseEnviron(text);
}

// exe and deleted are written before the uid is known, so the outputs may be used only when this
// returns true.
bool ReadProcessIdentity(int pid, std::string& exe, bool& deleted, int64_t& uid)
{
    if (pid <= 0) return false;
    const std::string dir = "/proc/" + std::to_string(pid);
    char link[4096];
    const ssize_t n = ::readlink((dir + "/exe").c_str(), link, sizeof link - 1);
    if (n <= 0) return false;
    exe.assign(link, static_cast<size_t>(n));
    const std::string gone = " (deleted)";
    // The strict size comparison keeps at least one character of the path after the cut.
    deleted = exe.size() > gone.size() && exe.compare(exe.size() - gone.size(), gone.size(), gone) == 0;
    if (deleted) exe.resize(exe.size() - gone.size());
    std::string status;
    if (!ReadSmallFile(dir + "/status", 64 * 1024, status)) return false;
    const std::optional<int64_t> real = ParseStatusRealUid(status);
    if (!real) return false;
    uid = *real;
    return true;
}

bool KillProcessChecked(int pid, const std::string& exe, int64_t uid)
{
    // Pid 1 is refused along with zero and negative values. An empty exe is refused too, as it
    // names no program to check against.
    if (pid <= 1 || exe.empty()) return false;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return false;
    // Checked after the pidfd is held: from here on the pid cannot name
    // another process than the one the signal goes to.
    std::string now;
    bool deleted = false;
    int64_t now_uid = kNoUid;
    // The deleted flag is not consulted, so a process whose file was replaced on disk still
    // matches by its former path.
    bool ok = ReadProcessIdentity(pid, now, deleted, now_uid) && now == exe && now_uid == uid;
    // If the checked process exits before this, the send fails with ESRCH even when its pid has
    // been reused, because the pidfd stays bound to the first process.
    if (ok) ok = ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0;
    ::close(fd);
    return ok;
}

bool SpawnDetachedAsUser(const std::vector<std::string>& argv, const std::vector<std::string>& env, int64_t uid)
{
    // The upper bound keeps the cast to uid_t from changing the value; 2^32, for one, would
    // otherwise become 0, which is root.
    if (argv.empty() || argv[0].empty() || uid <= 0 || uid > 0x7FFFFFFF) return false;
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> pwbuf(16384);
    if (::getpwuid_r(static_cast<uid_t>(uid), &pw, pwbuf.data(), pwbuf.size(), &found) != 0 || !found) return false;
    if (pw.pw_uid == 0) return false;
    const gid_t gid = pw.pw_gid;
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    // When the array is too small, getgrouplist returns -1 and stores the needed number in count,
    // so one retry with that size is enough.
    if (::getgrouplist(pw.pw_name, gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(pw.pw_name, gid, groups.data(), &count) < 0) return false;
    }
    groups.resize(static_cast<size_t>(count));
    const std::string home = pw.pw_dir ? pw.pw_dir : "/";

    std::vector<char*> args, envp;
    // The pointers borrow from argv and env, which must stay unchanged until the fork. The child
    // then works on its own copy of that memory.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        // The middle child only makes the program an orphan of a new session.
        if (::setsid() < 0) ::_exit(1);
        const pid_t grandchild = ::fork();
        // The middle child leaves at once, so the program gets a new parent and the waitpid below
        // returns quickly.
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        // Opened without O_CLOEXEC on purpose of the next step: if this lands on 0, 1 or 2, dup2
        // onto itself changes no flags, and the descriptor must survive the exec.
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd < 0) ::_exit(127);
        for (int fd = 0; fd < 3; ++fd) ::dup2(null_fd, fd);
        ::syscall(SYS_close_range, 3u, ~0u, 0u);
        reset_signals_for_exec();
        // The order matters: setgroups and setgid need the privileges that setuid gives away. Run
        // by root, setuid changes the real, effective and saved ids together.
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 ||
            ::setuid(static_cast<uid_t>(uid)) != 0)
            ::_exit(126);
        // Privileges are gone for good, or the program does not run.
        if (::setuid(0) == 0 || ::geteuid() == 0) ::_exit(126);
        // Done after the switch, so the user's own rights decide whether the home directory can be
        // entered.
        if (::chdir(home.c_str()) != 0 && ::chdir("/") != 0) ::_exit(126);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    pid_t w;
    do {
        w = ::waitpid(child, &status, 0);
    } while (w < 0 && errno == EINTR);
    // The status covers setsid and the second fork only, since those are the steps the middle
    // child reports.
    return w == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace zv::platform
