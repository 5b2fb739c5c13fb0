// In-memory bounded runner for tests: each run is recorded and answered by
// the test's handler (by default: exited with status 0 and no output).
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "platform/process/bounded_runner.h"

namespace zv::platform {

class FakeBoundedRunner : public IBoundedRunner {
public:
    using Handler = std::function<BoundedResult(const BoundedRun&)>;

    BoundedResult Run(const BoundedRun& run) override
    {
        Handler h;
        {
            std::lock_guard<std::mutex> l(mu);
            runs.push_back(run);
            h = handler;
        }
        if (h) return h(run);
        BoundedResult r;
        r.outcome = BoundedResult::Outcome::kExited;
        return r;
    }
    void SetHandler(Handler h)
    {
        std::lock_guard<std::mutex> l(mu);
        handler = std::move(h);
    }
    std::vector<BoundedRun> Runs()
    {
        std::lock_guard<std::mutex> l(mu);
        return runs;
    }
    // A result of a program that ended on its own.
    static BoundedResult Exited(int status, std::string output = "")
    {
        BoundedResult r;
        r.outcome = BoundedResult::Outcome::kExited;
        r.status = status;
        r.output = std::move(output);
        return r;
    }
    static BoundedResult TimedOut()
    {
        BoundedResult r;
        r.outcome = BoundedResult::Outcome::kTimedOut;
        return r;
    }

    std::mutex mu;
    Handler handler;
    std::vector<BoundedRun> runs;
};

}  // namespace zv::platform
