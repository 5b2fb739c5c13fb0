#include "app/service/seams/ruz_vpn_core_monitor_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/platform/seam.h"
#include "app/foundation/runtime/dispatch.h"

namespace {

const char kTag[] = "[RuzVpnCoreMonitorService]";

SeamSlot<RuzVpnCoreMonitorService>& Slot()
{
    static SeamSlot<RuzVpnCoreMonitorService> slot([] { return std::make_shared<RuzVpnCoreMonitorService>(); });
    return slot;
}

// At most `max` bytes of a small /proc file; empty when unreadable.
std::string ReadSmall(const std::string& path, size_t max)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return "";
    std::string out(max, '\0');
    size_t got = 0;
    while (got < max) {
        const ssize_t n = ::read(fd, out.data() + got, max - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    return out;
}

// The real user id of a /proc status text; -1 when it has none.
long long RealUid(const std::string& status)
{
    const size_t at = status.find("\nUid:");
    if (at == std::string::npos) return -1;
    const char* p = status.c_str() + at + 5;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9') return -1;
    return std::strtoll(p, nullptr, 10);
}

}  // namespace

std::shared_ptr<RuzVpnCoreMonitorService> RuzVpnCoreMonitorService::shared() { return Slot().Get(); }

std::shared_ptr<RuzVpnCoreMonitorService> RuzVpnCoreMonitorService::Install(
    std::shared_ptr<RuzVpnCoreMonitorService> service)
{
    return Slot().Install(std::move(service));
}

int64_t RuzVpnCoreMonitorService::ScanProc(const char* proc, const char* name, bool same_netns)
{
    auto netns = [](const std::string& link) {
        char buffer[64];
        const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    };
    const std::string own = same_netns ? netns(std::string(proc) + "/self/ns/net") : std::string();
    DIR* dir = ::opendir(proc);
    if (!dir) return kAbsent;
    int64_t health = kAbsent;
    // The program's name from argv[0] (the command name is cut at 15
    // characters, and the executable link of root's process is not ours to read).
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        const std::string base = std::string(proc) + "/" + e->d_name;
        const std::string cmdline = ReadSmall(base + "/cmdline", 4096);
        if (cmdline.empty()) continue;
        const std::string argv0 = cmdline.substr(0, std::strlen(cmdline.c_str()));
        const size_t slash = argv0.rfind('/');
        if ((slash == std::string::npos ? argv0 : argv0.substr(slash + 1)) != name) continue;
        if (RealUid(ReadSmall(base + "/status", 8192)) != 0) continue;
        if (same_netns && (own.empty() || netns(base + "/ns/net") != own)) continue;
        health = kAlive;
        break;
    }
    ::closedir(dir);
    return health;
}

void RuzVpnCoreMonitorService::setDelegate(std::weak_ptr<RuzVpnCoreMonitorServiceDelegate> delegate)
{
    std::lock_guard<std::mutex> l(mu_);
    delegate_ = std::move(delegate);
}

int64_t RuzVpnCoreMonitorService::checkCoreProcessNow()
{
    const int64_t health = performHealthCheck();
    auto self = shared_from_this();
    auto apply = [self, health] { self->handleCoreAvailabilityTransition(health == kAlive); };
    if (MainQueue::IsCurrent()) apply();
    else MainQueue::Sync(apply);
    return health;
}

void RuzVpnCoreMonitorService::checkCoreProcessNow(std::function<void(int64_t)> completion)
{
    std::weak_ptr<RuzVpnCoreMonitorService> weak = weak_from_this();
    GlobalQueue().Async([weak, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        const int64_t health = self->performHealthCheck();
        MainQueue::Async([self, health, completion] {
            self->handleCoreAvailabilityTransition(health == kAlive);
            if (completion) completion(health);
        });
    });
}

void RuzVpnCoreMonitorService::handleCoreAvailabilityTransition(bool alive)
{
    std::shared_ptr<RuzVpnCoreMonitorServiceDelegate> delegate;
    {
        std::lock_guard<std::mutex> l(mu_);
        delegate = delegate_.lock();
    }
    const std::string tag = kTag;
    if (!has_initialized_) {
        has_initialized_ = true;
        last_alive_.store(alive);
        if (!alive) {
            RuzLogManager::Warning(tag + " 检测到核心进程不在，通知 RPC 管理类");
            if (delegate) delegate->coreMonitorServiceCoreProcessDidBecomeUnavailable(*this);
        }
        return;
    }
    const bool was = last_alive_.exchange(alive);
    if (alive && !was) {
        RuzLogManager::Info(tag + " 核心进程已恢复存活，通知 RPC 管理类");
        if (delegate) delegate->coreMonitorServiceCoreProcessDidBecomeAvailable(*this);
    } else if (!alive && was) {
        RuzLogManager::Warning(tag + " 核心进程不在，通知 RPC 管理类");
        if (delegate) delegate->coreMonitorServiceCoreProcessDidBecomeUnavailable(*this);
    }
}
