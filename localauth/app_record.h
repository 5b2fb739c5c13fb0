// The service's application record: made once per process by the first
// caller, it keeps the run-time facts (process id, working folder, the
// running program's folder and file name), the first caller's name, version
// and description, and the stop signal the loopback server waits on.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "localauth/std_error.h"

namespace localauth {

class AppRecord {
public:
    struct RuntimeInfo {
        pid_t pid = 0;
        std::string working_dir;
        std::string program_dir;   // absolute
        std::string program_file;  // file name alone
    };

    // The process's record, made on the first call with these texts; later
    // calls return it unchanged. Fails with "app/runtime_info_error" when the
    // running program cannot be found.
    static Status Get(const std::string& name, const std::string& version, const std::string& description,
                      std::shared_ptr<AppRecord>& out);

    const RuntimeInfo& runtime() const { return runtime_; }
    const std::string& name() const { return name_; }
    const std::string& version() const { return version_; }
    const std::string& description() const { return description_; }

    // The stop signal: Cancel fires it for good; a cancelled record stays
    // cancelled (a new start makes its own signal with Renew).
    void Cancel();
    bool Cancelled() const;
    // True when cancelled within `timeout`.
    bool WaitCancelled(std::chrono::milliseconds timeout) const;
    void Renew();

private:
    AppRecord() = default;

    RuntimeInfo runtime_;
    std::string name_, version_, description_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool cancelled_ = false;
};

}  // namespace localauth
