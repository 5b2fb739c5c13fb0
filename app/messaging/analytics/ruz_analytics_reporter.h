// The analytics reporting package: events (a name, text properties and the
// wall-clock time they happened) wait in a bounded queue and go to the
// provider's track server in batches, POST {"events": [{"event",
// "properties", "time"}]} through the web-API pipeline with no token. A
// failed batch is sent again on a growing back-off and dropped after a few
// tries; a full queue drops its oldest event. Both losses are counted in the
// log. Events tracked before the start wait for it.
//
// track() only queues and may be called on any thread; the sending runs on
// the main queue and never waits there (the pipeline answers there).
#pragma once

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class RuzAnalyticsReporter : public std::enable_shared_from_this<RuzAnalyticsReporter> {
public:
    // A click burst fits well within it; a long offline spell keeps the newest.
    static constexpr size_t kMaxQueuedEvents = 500;
    static constexpr size_t kBatchSize = 50;
    // Events gather this long before a batch goes.
    static constexpr int64_t kFlushDelayMs = 1000;
    static constexpr int64_t kFirstRetryDelayMs = 2000;
    static constexpr int64_t kLongestRetryDelayMs = 60000;
    // Sends of one batch before it is dropped.
    static constexpr int kMaxSendAttempts = 5;

    struct Config {
        std::string serverUrl;  // https only
        bool enableJavaScriptBridge = false;
    };

    // The process-wide package.
    static std::shared_ptr<RuzAnalyticsReporter> shared();
    static std::shared_ptr<RuzAnalyticsReporter> create();

    // Starts sending to `config.serverUrl`; false (and nothing sent) for an
    // address that is not https. A second start replaces the address.
    bool startWithConfig(const Config& config);
    bool started() const;
    Config config() const;
    // Queues one event stamped with the runtime's wall clock.
    void track(const std::string& event, const Json::Value& properties);

    size_t queuedCount() const;
    // A batch is on its way to the server.
    bool sending() const;
    // Events dropped so far: pushed out of a full queue, or in a batch that
    // failed every try.
    uint64_t droppedCount() const;

private:
    RuzAnalyticsReporter() = default;
    struct Event {
        std::string name;
        Json::Value properties;
        int64_t timeMs = 0;
    };
    // Arms the next send (after `delayMs`) unless one is armed or in flight.
    void scheduleLocked(int64_t delayMs);
    void sendBatch();
    void batchDone(bool ok, int64_t code, const std::string& message);
    static Json::Value BodyFor(const std::vector<Event>& batch);

    mutable std::mutex mu_;
    Config config_;
    bool started_ = false;
    std::deque<Event> queue_;
    std::vector<Event> inFlight_;
    bool armed_ = false;
    bool sending_ = false;
    int attempts_ = 0;
    uint64_t dropped_ = 0;
};
