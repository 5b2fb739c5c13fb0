/*
 * Collects events in a queue and posts them in batches, one batch at a time. track() appends to
 * queue_ and arms a timer; sendBatch() moves the front of the queue to inFlight_ and posts it;
 * batchDone() clears that batch or arms a retry. The mutex guards all of this state, while logging
 * and the request itself happen outside it. armed_ and sending_ together ensure that at most one
 * timer or one request is pending.
 */
#include "app/messaging/analytics/ruz_analytics_reporter.h"

#include <algorithm>

#include "app/api/api_log.h"
#include "app/api/ruz_api_mgr.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/runtime.h"

namespace {

constexpr const char* kReporterTag = "[Analytics] ";

bool IsHttpsUrl(const std::string& url) { return url.rfind("https://", 0) == 0 && url.size() > 8; }

int64_t WallClockNowMs()
{
    // Without a current runtime the event time is 0.
    auto rt = Runtime::Current();
    return rt ? rt->WallClockMs() : 0;
}

}  // namespace

std::shared_ptr<RuzAnalyticsReporter> RuzAnalyticsReporter::shared()
{
    static std::shared_ptr<RuzAnalyticsReporter> reporter = create();
    return reporter;
}

std::shared_ptr<RuzAnalyticsReporter> RuzAnalyticsReporter::create()
{
    return std::shared_ptr<RuzAnalyticsReporter>(new RuzAnalyticsReporter());
}

bool RuzAnalyticsReporter::startWithConfig(const Config& config)
{
    if (!IsHttpsUrl(config.serverUrl)) {
        ApiLogError(std::string(kReporterTag) + "not started: the track address is not https (" +
                    BaseHttpRequestMgr::maskUrl(config.serverUrl) + ")");
        return false;
    }
    std::lock_guard g(mu_);
    // sendBatch() reads the address anew for each try, so a batch waiting for its retry goes to
    // the address of the latest start.
    config_ = config;
    started_ = true;
    if (!queue_.empty()) scheduleLocked(kFlushDelayMs);
    return true;
}

bool RuzAnalyticsReporter::started() const
{
    std::lock_guard g(mu_);
    return started_;
}

RuzAnalyticsReporter::Config RuzAnalyticsReporter::config() const
{
    std::lock_guard g(mu_);
    return config_;
}

void RuzAnalyticsReporter::track(const std::string& event, const Json::Value& properties)
{
    // The time is taken here rather than at sending, so waiting and retries do not shift it.
    // Properties that are not an object are replaced by an empty one.
    Event e{event, properties.isObject() ? properties : Json::Value(Json::objectValue), WallClockNowMs()};
    uint64_t droppedNow = 0;
    {
        std::lock_guard g(mu_);
        queue_.push_back(std::move(e));
        // With 500 events waiting, the new one makes 501 and the front one goes. Events already in
        // inFlight_ do not count towards this limit.
        while (queue_.size() > kMaxQueuedEvents) {
            queue_.pop_front();
            ++dropped_;
            droppedNow = dropped_;
        }
        if (started_) scheduleLocked(kFlushDelayMs);
    }
    if (droppedNow)
        ApiLogWarning(std::string(kReporterTag) + "queue full: the oldest event dropped (" + std::to_string(droppedNow) +
                      " dropped so far)");
}

size_t RuzAnalyticsReporter::queuedCount() const
{
    std::lock_guard g(mu_);
    // A batch that is being sent or waits for its retry still counts as queued.
    return queue_.size() + inFlight_.size();
}

bool RuzAnalyticsReporter::sending() const
{
    std::lock_guard g(mu_);
    return sending_;
}

uint64_t RuzAnalyticsReporter::droppedCount() const
{
    std::lock_guard g(mu_);
    return dropped_;
}

void RuzAnalyticsReporter::scheduleLocked(int64_t delayMs)
{
    // Call with mu_ held. An armed timer keeps its time, so new events do not shorten a retry
    // delay; during a request batchDone() arms the next one.
    if (armed_ || sending_) return;
    armed_ = true;
    std::weak_ptr<RuzAnalyticsReporter> weak = weak_from_this();
    MainQueue::After(delayMs, [weak] {
        if (auto self = weak.lock()) self->sendBatch();
    });
}

Json::Value RuzAnalyticsReporter::BodyFor(const std::vector<Event>& batch)
{
    Json::Value events(Json::arrayValue);
    for (const Event& e : batch) {
        Json::Value v(Json::objectValue);
        v["event"] = e.name;
        v["properties"] = e.properties;
        v["time"] = Json::Int64(e.timeMs);
        events.append(std::move(v));
    }
    Json::Value body(Json::objectValue);
    body["events"] = std::move(events);
    return body;
}

void RuzAnalyticsReporter::sendBatch()
{
    Json::Value body;
    std::string url;
    {
        std::lock_guard g(mu_);
        // Cleared before the early returns, otherwise no later call could arm a timer again.
        armed_ = false;
        if (sending_ || !started_) return;
        // A batch left in inFlight_ is a retry and goes again unchanged. Only an empty one is
        // refilled: 120 waiting events go as 50, 50 and 20.
        if (inFlight_.empty()) {
            const size_t n = std::min(kBatchSize, queue_.size());
            if (n == 0) return;
            inFlight_.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.begin() + long(n)));
            queue_.erase(queue_.begin(), queue_.begin() + long(n));
            attempts_ = 0;
        }
        sending_ = true;
        ++attempts_;
        body = BodyFor(inFlight_);
        url = config_.serverUrl;
    }
    // The request starts after the lock is released, because batchDone() takes the same
    // non-recursive mutex.
    std::weak_ptr<RuzAnalyticsReporter> weak = weak_from_this();
    // No token: the track server takes the events of any client.
    RuzApiMgr::requestWithUrl(
        url, 1, HttpHeaders{}, body, false,
        [weak](int64_t, const Json::Value&) {
            if (auto self = weak.lock()) self->batchDone(true, 0, "");
        },
        [weak](int64_t code, const std::string& message, const Json::Value&) {
            if (auto self = weak.lock()) self->batchDone(false, code, message);
        });
}

void RuzAnalyticsReporter::batchDone(bool ok, int64_t code, const std::string& message)
{
    std::string line;
    bool warn = false;
    {
        std::lock_guard g(mu_);
        // Must be cleared before the scheduleLocked() calls below, which do nothing while a
        // request is marked as running.
        sending_ = false;
        const size_t n = inFlight_.size();
        if (ok) {
            line = "sent " + std::to_string(n) + " events";
            inFlight_.clear();
            attempts_ = 0;
            // After a success the rest of the queue follows without the gathering delay.
            if (!queue_.empty()) scheduleLocked(0);
        } else if (attempts_ >= kMaxSendAttempts) {
            // The fifth failure gives up the whole batch; the next one starts with a fresh count
            // of tries.
            dropped_ += n;
            warn = true;
            line = "batch of " + std::to_string(n) + " events dropped after " + std::to_string(attempts_) +
                   " tries (code " + std::to_string(code) + ", " + message + "; " + std::to_string(dropped_) +
                   " dropped so far)";
            inFlight_.clear();
            attempts_ = 0;
            if (!queue_.empty()) scheduleLocked(kFlushDelayMs);
        } else {
            // The delay doubles with each failed try: 2000, 4000, 8000 and 16000 ms after the
            // first to the fourth.
            const int64_t delay =
                std::min(kLongestRetryDelayMs, kFirstRetryDelayMs << std::min(attempts_ - 1, 10));
            warn = true;
            line = "batch of " + std::to_string(n) + " events failed (code " + std::to_string(code) + ", " + message +
                   "): again in " + std::to_string(delay) + " ms";
            scheduleLocked(delay);
        }
    }
    if (warn)
        ApiLogWarning(kReporterTag + line);
    else
        ApiLogDebug(kReporterTag + line);
}
