// Running a short helper program to its end within a time limit: argv only
// (no shell), exactly the environment given, its own process group, its
// standard output and error read to the end, and at the limit the whole group
// killed and the child reaped, so nothing it started outlives the answer.
// One narrow interface, the Linux implementation and a fake
// (fake_bounded_runner.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zv::platform {

struct BoundedRun {
    std::vector<std::string> argv;  // argv[0] is the program's path
    std::vector<std::string> env;   // "NAME=value" each; nothing else is passed
    int limit_ms = 5000;            // 0 or less: 5 seconds
    // Output kept (the rest is read and dropped, so the child never blocks).
    size_t max_output = 64 * 1024;
};

struct BoundedResult {
    enum class Outcome {
        kExited,      // ended on its own; `status` is its exit status
        kSignalled,   // ended by a signal; `status` is the signal
        kTimedOut,    // still running at the limit: its group was killed and it was reaped
        kNotStarted,  // the program could not be started; `status` is the errno
    };
    Outcome outcome = Outcome::kNotStarted;
    int status = 0;
    std::string output;  // standard output and error as written
    bool Succeeded() const { return outcome == Outcome::kExited && status == 0; }
};

class IBoundedRunner {
public:
    virtual ~IBoundedRunner() = default;
    // Blocks the caller up to the limit and a little more for the reaping.
    virtual BoundedResult Run(const BoundedRun& run) = 0;
};

// The machine's runner.
IBoundedRunner& SystemBoundedRunner();

}  // namespace zv::platform
