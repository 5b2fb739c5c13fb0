/*
 * Drives a once-a-second tick for weakly held observers, with one repeating timer per instance.
 * add and remove only post to the main queue; there the list is changed and the timer woken or
 * paused to match, so neither needs a lock. Each fire ends in timerPassed, which calls the
 * observers still alive. The free functions at the end build a separate timer whose block is
 * handed the timer itself.
 */
#include "app/foundation/timer/global_timer.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int64_t kTickMs = 1000;
}

GlobalTimer& GlobalTimer::defaultObj()
{
    // Posted tasks and the timer's callback hold a bare pointer to the instance, so it must never
    // be destroyed.
    static GlobalTimer* instance = new GlobalTimer();  // lives for the process, as its timer does
    return *instance;
}

GlobalTimer& GlobalTimer_mqtt::defaultObj()
{
    // A static of its own, so its observers and its timer are apart from those of
    // GlobalTimer::defaultObj().
    static GlobalTimer* instance = new GlobalTimer();  // lives for the process, as its timer does
    return *instance;
}

void GlobalTimer::addObserver(const std::shared_ptr<GlobalTimerDelegate>& observer) { defaultObj().add(observer); }

void GlobalTimer::removeObserver(const std::shared_ptr<GlobalTimerDelegate>& observer)
{
    defaultObj().remove(observer);
}

void GlobalTimer::add(const std::shared_ptr<GlobalTimerDelegate>& observer)
{
    std::weak_ptr<GlobalTimerDelegate> weak = observer;
    // Tells a null argument from an observer that died in the meantime, as both lock to null
    // later. A null still reaches registerObserver, which adds nothing but brings the timer in
    // line with the list.
    bool none = observer == nullptr;
    MainQueue::Async([this, weak, none] {
        auto strong = weak.lock();
        if (!none && !strong) return;  // went away before its registration ran
        registerObserver(strong);
    });
}

void GlobalTimer::remove(const std::shared_ptr<GlobalTimerDelegate>& observer)
{
    std::weak_ptr<GlobalTimerDelegate> weak = observer;
    // No early return here: an observer already gone arrives as null, and the purge that follows
    // may still pause the timer.
    MainQueue::Async([this, weak] { unregisterObserver(weak.lock()); });
}

void GlobalTimer::purge()
{
    std::erase_if(observers_, [](const auto& member) { return member.expired(); });
}

bool GlobalTimer::holds(const std::shared_ptr<GlobalTimerDelegate>& observer) const
{
    // Two pointers have the same owner when neither orders before the other. This also works for
    // expired members, which could not be locked and compared.
    for (const auto& member : observers_)
        if (!member.owner_before(observer) && !observer.owner_before(member)) return true;
    return false;
}

size_t GlobalTimer::observerCount() const
{
    size_t live = 0;
    for (const auto& member : observers_) live += member.expired() ? 0 : 1;
    return live;
}

void GlobalTimer::registerObserver(const std::shared_ptr<GlobalTimerDelegate>& observer)
{
    // Comes first, so that dead entries alone do not wake the timer below.
    purge();
    // A repeated registration keeps its first place in the order, but still wakes the timer.
    if (observer && !holds(observer)) observers_.push_back(observer);
    if (!observers_.empty()) {
        if (!timer_) timer_ = std::make_unique<Timer>(MainQueue::Get(), kTickMs, true, [this] { timerPassed(); });
        timer_->Wake();  // the distant past: a tick at once, then every second
    } else if (timer_) {
        timer_->Pause();
    }
}

void GlobalTimer::unregisterObserver(const std::shared_ptr<GlobalTimerDelegate>& observer)
{
    if (observer) {
        std::erase_if(observers_, [&](const auto& member) {
            return !member.owner_before(observer) && !observer.owner_before(member);
        });
    }
    purge();
    // Paused and not dropped, so the next registration wakes the same timer.
    if (observers_.empty() && timer_) timer_->Pause();
}

void GlobalTimer::timerPassed()
{
    if (observers_.empty()) return;
    // Registrations made during the walk are posted, so the walk sees none.
    std::vector<std::shared_ptr<GlobalTimerDelegate>> live;
    for (const auto& member : observers_)
        if (auto strong = member.lock()) live.push_back(std::move(strong));
    // Strong references to all were taken first, so an observer that releases or unregisters
    // another cannot destroy it during the walk; that one still gets this tick.
    for (const auto& observer : live) observer->globalTimerPassed();
}

void GlobalTimer::reset()
{
    if (timer_) timer_->Invalidate();
    timer_.reset();
    observers_.clear();
}

void GlobalTimer::resetForTesting()
{
    defaultObj().reset();
    GlobalTimer_mqtt::defaultObj().reset();
}

std::shared_ptr<Timer> _scheduledTimerWithTimeInterval(double interval, std::function<void(Timer&)> block,
                                                       bool repeats)
{
    // A year at most: a larger or unreadable interval must not overflow the clock.
    constexpr double kLongestSeconds = 365.0 * 24 * 3600;
    // Zero, negative, infinite and NaN intervals all become 0; 2.5 becomes 2500 ms. The cap is
    // 31,536,000 s, whose milliseconds need 64 bits.
    double seconds = std::isfinite(interval) && interval > 0 ? std::min(interval, kLongestSeconds) : 0;
    int64_t ms = static_cast<int64_t>(std::llround(seconds * 1000.0));
    // The callback needs a timer that does not exist yet, so it gets a slot that is filled before
    // Start. The slot is weak because a timer holding itself would never end.
    auto holder = std::make_shared<std::weak_ptr<Timer>>();
    auto owned = std::make_shared<std::function<void(Timer&)>>(std::move(block));
    auto timer = std::make_shared<Timer>(MainQueue::Get(), ms, repeats, [holder, owned] {
        // The lock keeps the timer alive while its block runs, even if the block drops the last
        // outside pointer.
        if (auto self = holder->lock()) zovoExcuseBlock(*self, *owned);
    });
    *holder = timer;
    timer->Start();
    return timer;
}

void zovoExcuseBlock(Timer& timer, const std::function<void(Timer&)>& block)
{
    if (block) block(timer);
}
