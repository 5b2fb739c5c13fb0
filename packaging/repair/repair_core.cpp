/*
 * Puts the daemon's systemd unit back in place and gets the daemon running from it. A run first
 * accepts or refuses the installed program by walking its path, then replaces the unit file in one
 * rename, then has the service manager reload, enable and restart. The first step that fails ends
 * the run with its own answer line and leaves the earlier steps as they are. Before each of the
 * four changing steps the run asks whether its caller still waits.
 */
#include "packaging/repair/repair_core.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/servicemgr/service_job.h"

namespace zv::repair {

namespace {

bool TrustedNode(const std::string& path, bool want_dir, std::string& reason)
{
    // lstat looks at the link itself; stat would report the link's target, and the link test below
    // could never match.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        reason = path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        reason = path + ": a link";
        return false;
    }
    if (want_dir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
        reason = path + (want_dir ? ": not a folder" : ": not a regular file");
        return false;
    }
    if (st.st_uid != 0) {
        reason = path + ": owned by user " + std::to_string(st.st_uid);
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        reason = path + ": writable by its group or by others";
        return false;
    }
    if (!want_dir && !(st.st_mode & S_IXUSR)) {
        reason = path + ": not executable";
        return false;
    }
    return true;
}

// Builds a hidden sibling name: a dot, the final name, a dot and 16 hex digits, two for each of 8
// bytes. The ending is no unit suffix, so systemd does not take a leftover for a unit.
std::string TempName(const std::string& name)
{
    unsigned char bytes[8] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        const pid_t pid = ::getpid();
        std::memcpy(bytes, &pid, sizeof pid);
    }
    static const char hex[] = "0123456789abcdef";
    std::string out = "." + name + ".";
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

}  // namespace

bool OutputStillRead(int fd)
{
    // poll reports POLLERR even when it was not asked for, and a zero time-out makes this a look
    // without waiting. A full pipe that still has a reader sets neither flag and counts as read.
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) < 0) return true;
    return !(p.revents & (POLLERR | POLLHUP));
}

RepairSetup DefaultRepairSetup()
{
    RepairSetup s;
    s.unit_text = platform::RenderSystemdUnit(platform::ExpectedServiceJob());
    return s;
}

bool CheckRootProgram(const std::string& root, const std::string& path, std::string& reason)
{
    if (path.empty() || path[0] != '/' || path.find("/../") != std::string::npos || path.find("/./") != std::string::npos) {
        reason = path + ": not a plain absolute path";
        return false;
    }
    const std::string full = root + path;
    if (!TrustedNode(full, false, reason)) return false;
    // Every folder above, up to the root: whoever could write one could
    // put another program in its place.
    std::string dir = path.substr(0, path.rfind('/'));
    // For /usr/sbin/x this checks /usr/sbin, /usr and then the root itself, where dir has become
    // empty. The leading slash required above guarantees that rfind finds one each time.
    for (;;) {
        if (!TrustedNode(root + (dir.empty() ? "/" : dir), true, reason)) return false;
        if (dir.empty()) return true;
        dir.resize(dir.rfind('/'));
    }
}

bool WriteUnitAtomically(const std::string& dir, const std::string& name, const std::string& text, std::string& reason)
{
    // The folder is opened once and the later steps work relative to dfd, so they all act on the
    // same folder even if its path is renamed meanwhile.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) {
        reason = dir + ": " + std::strerror(errno);
        return false;
    }
    const std::string temp = TempName(name);
    const int fd = ::openat(dfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    if (!ok) reason = temp + ": " + std::strerror(errno);
    size_t done = 0;
    // write may take only part: if 600 of 1000 bytes go out, the next turn offers the remaining
    // 400 from offset 600.
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            reason = temp + ": " + std::strerror(errno);
            ok = false;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    // The umask can strip bits from the mode given to openat, so it is set again here. The sync
    // comes before the rename so that a crash cannot leave the final name on unwritten content.
    if (ok && (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0)) {
        reason = temp + ": " + std::strerror(errno);
        ok = false;
    }
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        reason = temp + ": " + std::strerror(errno);
        ok = false;
    }
    if (ok && ::renameat(dfd, temp.c_str(), dfd, name.c_str()) != 0) {
        reason = name + ": " + std::strerror(errno);
        ok = false;
    }
    // A valid fd means this call created the temporary file; after a failed O_EXCL open the name
    // may belong to something else and stays.
    if (!ok && fd >= 0) ::unlinkat(dfd, temp.c_str(), 0);
    if (ok) ::fsync(dfd);
    ::close(dfd);
    return ok;
}

int RunRepair(const std::vector<std::string>& args, const RepairSetup& setup, platform::IServiceManager& manager,
              std::string& line)
{
    if (args.size() != 1 || args[0] != "install") {
        line = "usage: vynvpn-repair-service install";
        return kRepairUsage;
    }
    std::string reason;
    if (!CheckRootProgram(setup.root, setup.program, reason)) {
        line = "core_path_missing";
        return kRepairProgramRefused;
    }
    // Sets the answer line itself, so each check below can return at once.
    auto gone = [&setup, &line] {
        if (!setup.caller_waits || setup.caller_waits()) return false;
        line = "caller_gone";
        return true;
    };
    if (gone()) return kRepairCallerGone;
    if (setup.unit_text.empty() || !WriteUnitAtomically(setup.unit_dir, setup.unit_name, setup.unit_text, reason)) {
        line = "plist_write_failed";
        return kRepairWriteFailed;
    }
    if (gone()) return kRepairCallerGone;
    if (!manager.DaemonReload()) {
        line = "daemon_reload_failed";
        return kRepairReloadFailed;
    }
    if (gone()) return kRepairCallerGone;
    if (!manager.Enable(setup.unit_name)) {
        line = "enable_failed";
        return kRepairStartFailed;
    }
    if (gone()) return kRepairCallerGone;
    // Restart also replaces a daemon that is already running, which a plain start would leave on
    // its old settings.
    if (!manager.Restart(setup.unit_name)) {
        line = "restart_failed";
        return kRepairStartFailed;
    }
    line = "complete";
    return kRepairDone;
}

}  // namespace zv::repair
