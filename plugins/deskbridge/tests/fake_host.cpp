/*
 * Registers itself as the bridge's host on construction and clears the host again on destruction.
 * Log lines are collected under a mutex. Delayed jobs wait in a map keyed by due time and run only
 * inside advance(), on the thread that calls it.
 */
#include "plugins/deskbridge/tests/fake_host.h"

#include <algorithm>

#include "plugins/deskbridge/bridge_host.h"

FakeHost::FakeHost()
{
    deskbridge::SetHost(this);
}

FakeHost::~FakeHost()
{
    deskbridge::SetHost(nullptr);
}

void FakeHost::log(uint64_t level, const std::string& message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::to_string(level) + " " + message);
}

void FakeHost::afterOnMain(int64_t delay_ms, std::function<void()> job)
{
    jobs_.emplace(now_ + delay_ms, std::move(job));
}

std::optional<std::string> FakeHost::providerSetting(const std::string& key)
{
    auto it = settings.find(key);
    if (it == settings.end())
        return std::nullopt;
    return it->second;
}

void FakeHost::advance(int64_t ms)
{
    const int64_t until = now_ + ms;
    while (!jobs_.empty() && jobs_.begin()->first <= until) {
        auto job = std::move(jobs_.begin()->second);
        now_ = jobs_.begin()->first;
        // Erased before it runs, so a job may schedule another. One that runs at 100 and asks for
        // 50 ms more is due at 150, and still runs in this call if until is 150 or later.
        jobs_.erase(jobs_.begin());
        job();
    }
    now_ = until;
}

std::vector<std::string> FakeHost::lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

bool FakeHost::has(const std::string& line) const
{
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
}
