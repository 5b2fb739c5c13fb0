// Starting and supervising a long-running child program of the daemon (the
// overlay process): a clean start (exactly the environment given, every
// daemon descriptor closed, its own working folder and process group, the
// signal state reset, /dev/null as its standard descriptors unless its
// output is asked for), a pidfd that names the child for signals and
// waits, and no shell anywhere. One narrow
// interface, the Linux implementation and a fake (fake_child_launcher.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zv::platform {

struct ChildSpec {
    std::vector<std::string> argv;  // argv[0] is the program's path
    std::vector<std::string> env;   // "NAME=value" each; nothing else is passed
    std::string workdir;            // the child's current folder
    // When set, the child's standard output and error (else /dev/null).
    int output_fd = -1;
};

struct Child {
    int pid = 0;
    int pidfd = -1;
};

enum class SpawnResult {
    kStarted,     // the program runs as `child`
    kForkFailed,  // no child could be made; `error` is the errno
    kExecFailed,  // the child could not start the program (gone again); `error` is the errno
};

class IChildLauncher {
public:
    virtual ~IChildLauncher() = default;
    virtual SpawnResult Spawn(const ChildSpec& spec, Child& child, int& error) = 0;
    // Sends `sig` to the child the pidfd names, never to a reused pid.
    virtual bool Signal(const Child& child, int sig) = 0;
    // Waits up to `timeout_ms` (-1: no limit) for the child to end, then
    // reaps it: true with its waitpid status. The pidfd stays open (a signal
    // through it then fails harmlessly) until Release.
    virtual bool Wait(Child& child, int timeout_ms, int& status) = 0;
    // Closes the pidfd of a child that was waited for, and forgets it.
    virtual void Release(Child& child) = 0;
};

// The machine's launcher.
IChildLauncher& SystemChildLauncher();

// Why a program file may not be started by root: false with a reason when
// it is missing, not a regular executable file, not owned by `owner`, or
// writable by its group or by others.
bool CheckTrustedProgram(const std::string& path, int64_t owner, std::string& reason);

}  // namespace zv::platform
