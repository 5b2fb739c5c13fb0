// Renewing a logon model's tokens: first the UID token, then, when asked, the
// maker-account token. Callers asking for the same account at once share one
// refresh (a single flight, keyed by account and scope); in the whole process
// one refresh request is on the wire at a time, the UID token's first. A
// flight reads immutable snapshots only: each renewed token makes a new model,
// published on the main queue, where every completion, after-block and
// caller's block runs. Nothing here blocks a thread: the process-wide gate is
// taken asynchronously, first come first served.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/api/base_http_request_mgr.h"
#include "app/api/models/ruz_acc_logon_model.h"
#include "app/foundation/runtime/dispatch.h"

using RuzTokenRefreshSuccess = std::function<void(RuzAccLogonModelPtr model, const std::string& summary)>;
using RuzTokenRefreshFailed = std::function<void(int64_t code, const std::string& message, const Json::Value& result)>;

struct RuzUserTokenRefreshConfiguration {
    bool includeZovoToken = false;
    // Called on the main queue with the model that carries the new token.
    std::function<void(RuzAccLogonModelPtr model)> afterUidTokenRefreshed;
    std::function<void(RuzAccLogonModelPtr model)> afterZovoTokenRefreshed;
    // Progress lines (never a whole token); called only with a non-empty line.
    std::function<void(const std::string& line)> logMessage;

    void log(const std::string& line) const
    {
        if (logMessage && !line.empty()) logMessage(line);
    }
};
using RuzUserTokenRefreshConfigurationPtr = std::shared_ptr<const RuzUserTokenRefreshConfiguration>;

struct RuzUserTokenRefreshPendingCallback {
    RuzTokenRefreshSuccess success;
    RuzTokenRefreshFailed failed;
};

class RuzUserTokenRefreshFlight {
public:
    RuzUserTokenRefreshFlight(std::string key, RuzAccLogonModelPtr model, RuzUserTokenRefreshConfigurationPtr config)
        : coalesceKey(std::move(key)), configuration(std::move(config)), model_(std::move(model))
    {
    }
    const std::string coalesceKey;
    const RuzUserTokenRefreshConfigurationPtr configuration;
    // Touched on the coalescer's queue only.
    std::vector<RuzUserTokenRefreshPendingCallback> waiters;

    // The newest snapshot: the first caller's model with every token renewed so far.
    RuzAccLogonModelPtr model() const;
    void setModel(RuzAccLogonModelPtr model);

private:
    mutable std::mutex mu_;
    RuzAccLogonModelPtr model_;
};
using RuzUserTokenRefreshFlightPtr = std::shared_ptr<RuzUserTokenRefreshFlight>;

// The process's one refresh gate: a count of one, taken by queuing work that
// runs on `queue` once the gate is this taker's; Release passes it on.
class RuzTokenRefreshGate {
public:
    static RuzTokenRefreshGate& shared();
    void Acquire(const DispatchQueue& queue, DispatchTask task);
    void Release();
    // Takers waiting behind the holder (tests, benchmarks).
    size_t Waiting();

private:
    std::mutex mu_;
    bool held_ = false;
    std::deque<std::pair<DispatchQueue, DispatchTask>> waiting_;
};

class RuzUserTokenRefreshCoalescer {
public:
    static std::shared_ptr<RuzUserTokenRefreshCoalescer> sharedCoalescer();
    static std::string coalesceKeyForLogonModel(const RuzAccLogonModelPtr& model, bool includeZovoToken);

    void registerRefreshForLogonModel(RuzAccLogonModelPtr model, RuzUserTokenRefreshConfigurationPtr configuration,
                                      RuzTokenRefreshSuccess success, RuzTokenRefreshFailed failed,
                                      std::function<void(const RuzUserTokenRefreshFlightPtr&)> leaderExecute);
    void fanOutSuccessForFlight(const RuzUserTokenRefreshFlightPtr& flight, RuzAccLogonModelPtr model,
                                const std::string& summaryForLog);
    void fanOutFailureForFlight(const RuzUserTokenRefreshFlightPtr& flight, int64_t errorCode,
                                const std::string& errorMessage, const Json::Value& result);

    const SerialQueue& serialQueue() const { return queue_; }
    // Flights under way (tests).
    size_t inFlightCount();

private:
    RuzUserTokenRefreshCoalescer();
    void finish(const RuzUserTokenRefreshFlightPtr& flight, std::function<void(const RuzUserTokenRefreshPendingCallback&)> call,
                const std::string& line);

    SerialQueue queue_;
    // On the serial queue only; the lock lets tests count from outside.
    std::mutex mu_;
    std::map<std::string, RuzUserTokenRefreshFlightPtr> inFlightMap_;
};

class RuzUserTokenRefreshHTTP {
public:
    using Success = std::function<void(std::shared_ptr<const RuzAccTokenModel> newToken)>;
    using Failure = std::function<void(const OptionalHttpError& error)>;

    // POST "https://<ser>/authorize/refreshing". Goes out only when the
    // token's "ser" names a trusted service host; otherwise nothing is sent
    // and the failure (without an error) follows on the main queue.
    static void postRefreshingForToken(const std::shared_ptr<const RuzAccTokenModel>& token, const std::string& appId,
                                       const RuzUserTokenRefreshConfigurationPtr& configuration, Success success,
                                       Failure failure);
    // The host part of "ser" when it is a plain host[:port] (an IPv6 address
    // in brackets) that equals, or lies below at a dot, a trusted service
    // domain of the provider settings; "" otherwise.
    static bool isTrustedRefreshHost(const std::string& ser, std::string* host = nullptr);
    // The request's body with each token value masked (diagnostic lines).
    static Json::Value maskedTokens(const Json::Value& value);
};

class RuzUserTokenRefreshPipeline {
public:
    using OneTokenCompletion =
        std::function<void(bool ok, std::shared_ptr<const RuzAccTokenModel> newToken, const OptionalHttpError& error)>;

    static void executeRefreshForFlight(const RuzUserTokenRefreshFlightPtr& flight);
    // Completes on the main queue.
    static void refreshOneTokenWithAppId(const std::string& appId, const std::shared_ptr<const RuzAccTokenModel>& token,
                                         const RuzUserTokenRefreshConfigurationPtr& configuration,
                                         OneTokenCompletion completion);
    // The two client identifiers of the provider settings.
    static std::string uidAppId();
    static std::string zovoAppId();
};

class RuzUserTokenRefresher {
public:
    // Either block may be empty. Without a model or a configuration: failed
    // (600002) on the main queue, the coalescer untouched.
    static void refreshTokensForLogonModel(RuzAccLogonModelPtr model, RuzUserTokenRefreshConfigurationPtr configuration,
                                           RuzTokenRefreshSuccess success, RuzTokenRefreshFailed failed);
};
