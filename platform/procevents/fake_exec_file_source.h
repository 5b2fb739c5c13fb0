// A scripted exec-file source for tests: the paths a test sets, by pid.
#pragma once

#include <map>
#include <mutex>

#include "platform/procevents/exec_files.h"

namespace zv::platform {

// Answers executable-path lookups from a map that a test fills by pid, and counts them. One mutex
// guards the map and the counter, so a test can script and inspect them while another thread looks
// paths up. open_ok and open_error are read without that lock, so they need setting before the
// object is shared.
class FakeExecFileSource : public IExecFileSource {
public:
    bool open_ok = true;
    std::string open_error = "no exec notices in this test";

    void Set(int pid, std::string path)
    {
        std::lock_guard<std::mutex> l(mu_);
        paths_[pid] = std::move(path);
    }
    int lookups() const
    {
        std::lock_guard<std::mutex> l(mu_);
        return lookups_;
    }
    bool known(int pid) const
    {
        std::lock_guard<std::mutex> l(mu_);
        return paths_.count(pid) != 0;
    }

    bool Open(std::string& error) override
    {
        if (!open_ok) error = open_error;
        return open_ok;
    }
    std::optional<std::string> ExecPath(int pid) override
    {
        std::lock_guard<std::mutex> l(mu_);
        // Counted before the search, so a pid without a path counts too.
        ++lookups_;
        auto it = paths_.find(pid);
        if (it == paths_.end()) return std::nullopt;
        return it->second;
    }
    void Forget(int pid) override
    {
        std::lock_guard<std::mutex> l(mu_);
        paths_.erase(pid);
    }
    const char* Name() const override { return "scripted exec files"; }

private:
    mutable std::mutex mu_;
    std::map<int, std::string> paths_;
    int lookups_ = 0;
};

}  // namespace zv::platform
