// A fresh network namespace for the calling thread, for tests and benchmarks
// that need real interfaces (TUN, TAP, addresses, routes) without touching the
// host's. Threads and child processes started by that thread afterwards live
// in it too. The namespace has no name, so nothing outlives the process: on
// destruction (or a crash) the namespace and every interface in it go away.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace zv_test {

bool RunningAsRoot();

class ScopedNetns {
public:
    ScopedNetns();
    ~ScopedNetns();
    ScopedNetns(const ScopedNetns&) = delete;
    ScopedNetns& operator=(const ScopedNetns&) = delete;

    // False (with the reason in error()) when the namespace could not be made.
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

private:
    int original_ = -1;
    bool ok_ = false;
    std::string error_;
};

// The full path of a program found on PATH (or in the usual sbin folders); empty when missing.
std::string FindProgram(const std::string& name);
// Runs argv (argv[0] found with FindProgram) in the calling thread's namespace;
// the exit status, or -1 when it could not run. `out` takes stdout and stderr.
int RunProgram(std::vector<std::string> argv, std::string* out = nullptr);
// The interface names of the calling thread's namespace.
std::set<std::string> LinkNames();

}  // namespace zv_test
