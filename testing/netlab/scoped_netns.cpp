/*
 * Moves the calling thread into a new network namespace and back, and runs programs in whichever
 * one it is in. The constructor keeps a descriptor of the old namespace for the destructor to
 * re-enter, so both must run on the same thread. Program runs resolve their name through the PATH
 * lookup first.
 */
#include "testing/netlab/scoped_netns.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/process_runner.h"

namespace zv_test {

bool RunningAsRoot() { return ::geteuid() == 0; }

ScopedNetns::ScopedNetns()
{
    // unshare and setns act on one thread, so the thread's own entry is opened, not the process's.
    original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original_ < 0) {
        error_ = std::string("open /proc/thread-self/ns/net: ") + std::strerror(errno);
        return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        error_ = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
        ::close(original_);
        original_ = -1;
        return;
    }
    ok_ = true;
    // A new namespace starts with its loopback down.
    RunProgram({"ip", "link", "set", "lo", "up"});
}

ScopedNetns::~ScopedNetns()
{
    // Still -1 after a failed constructor: the thread never moved.
    if (original_ < 0) return;
    // Back to the host's namespace; the new one dies with its last user.
    if (::setns(original_, CLONE_NEWNET) != 0) std::abort();
    ::close(original_);
}

std::string FindProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
    std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
    // PATH's own folders come first; these serve a PATH without sbin.
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (dir.empty()) continue;
        std::string full = dir + "/" + name;
        if (::access(full.c_str(), X_OK) == 0) return full;
    }
    return "";
}

int RunProgram(std::vector<std::string> argv, std::string* out)
{
    if (argv.empty()) return -1;
    argv[0] = FindProgram(argv[0]);
    if (argv[0].empty()) return -1;
    std::string buf(1 << 16, '\0');
    int status = -1;
    const int r = run_process_argv_ex(argv, &status, buf.data(), static_cast<int>(buf.size()));
    // Filled even when the run fails, but untouched by the early returns; text ends at the first
    // NUL.
    if (out) *out = buf.c_str();
    return r == PROCESSOR_OK ? status : -1;
}

std::set<std::string> LinkNames()
{
    std::set<std::string> names;
    if (struct if_nameindex* all = ::if_nameindex()) {
        for (struct if_nameindex* i = all; i->if_index != 0; ++i) names.insert(i->if_name);
        ::if_freenameindex(all);
    }
    return names;
}

}  // namespace zv_test
