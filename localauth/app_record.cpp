/*
 * Finds out where the running program lives, keeps that in one shared record, and offers a stop
 * flag that threads can wait on. Get fills the record under RecordLock; the flag has its own
 * mutex, so cancelling or waiting does not contend with Get.
 */
#include "localauth/app_record.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace localauth {

namespace {

std::mutex& RecordLock()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<AppRecord>& Record()
{
    static std::shared_ptr<AppRecord> r;
    return r;
}

}  // namespace

Status AppRecord::Get(const std::string& name, const std::string& version, const std::string& description,
                      std::shared_ptr<AppRecord>& out)
{
    // Held for the whole call, so two first callers cannot each build a record. A failure leaves
    // Record() null, and the next call tries again.
    std::lock_guard<std::mutex> g(RecordLock());
    if (Record()) {
        out = Record();
        return std::nullopt;
    }
    // The kernel names the running program: no search of PATH needed.
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return StdError::New("app/runtime_info_error", std::string("program path: ") + std::strerror(errno));
    const std::string path(exe, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return StdError::New("app/runtime_info_error", "no \"/\" or \"\\\" found in the path");
    std::shared_ptr<AppRecord> r(new AppRecord());
    r->runtime_.pid = ::getpid();
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) r->runtime_.working_dir = cwd;
    // "/opt/app/svc" has its last slash at 8 and splits into "/opt/app" and "svc"; for "/svc" the
    // part before the slash is empty, so "/" is set.
    r->runtime_.program_dir = slash == 0 ? "/" : path.substr(0, slash);
    r->runtime_.program_file = path.substr(slash + 1);
    r->name_ = name;
    r->version_ = version;
    r->description_ = description;
    Record() = r;
    out = std::move(r);
    return std::nullopt;
}

void AppRecord::Cancel()
{
    {
        // Set under mu_, so a waiter cannot miss the wake-up between testing the flag and going to
        // sleep.
        std::lock_guard<std::mutex> g(mu_);
        cancelled_ = true;
    }
    cv_.notify_all();
}

bool AppRecord::Cancelled() const
{
    std::lock_guard<std::mutex> g(mu_);
    return cancelled_;
}

bool AppRecord::WaitCancelled(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> g(mu_);
    // The predicate is tested before sleeping too, so an earlier Cancel returns true at once; a
    // spurious wake-up goes on waiting.
    return cv_.wait_for(g, timeout, [this] { return cancelled_; });
}

void AppRecord::Renew()
{
    std::lock_guard<std::mutex> g(mu_);
    cancelled_ = false;
}

}  // namespace localauth
