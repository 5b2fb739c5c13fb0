/*
 * Renews an account's access tokens and lets concurrent requests for the same account share one
 * run. The entry point registers a caller with the coalescer, which either adds it to a running
 * flight or starts a new one. The pipeline then takes the uid token and, if asked, the zovo token
 * through a process-wide gate, one step at a time; each step may post to the service host named by
 * its token. New tokens are published as fresh copies of the flight's model, and the last step
 * reports one result to all waiters on the main queue.
 */
#include "app/login/ruz_user_token_refresher.h"

#include <cctype>

#include "app/api/api_log.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/storage/ruz_shared_storage.h"
#include "base/json_util.h"

namespace {
constexpr const char* kCoalescerTag = "[RuzUserTokenRefreshCoalescer]";
constexpr const char* kPipelineTag = "[RuzUserTokenRefreshPipeline]";
constexpr const char* kHttpTag = "[RuzUserTokenRefreshHTTP]";
// These codes tell the waiters apart three endings: a transport error, a refresh that failed
// without one, and a model without a uid token.
constexpr int64_t kNetworkFailed = 600001;
constexpr int64_t kRefreshFailed = 600002;
constexpr int64_t kNoToken = 600003;

std::string L(int line) { return " L" + std::to_string(line) + " "; }

std::string RefreshFailedText() { return LocalizedString("VYNVPN_APIFACTORY_REFRESH_TOKEN_FAILE"); }

// The transport's error object, with the engine's code under "code" as well.
Json::Value ErrorValue(const HttpError& e)
{
    Json::Value v = e.detailObject();
    v["code"] = static_cast<Json::Int64>(e.code);
    return v;
}

// True for the domain itself or a name below it. For "ab.cd", "x.ab.cd" matches, while "xyab.cd"
// fails on the missing dot and ".ab.cd" on its length. Both arguments have to be in lower case
// already.
bool EndsWithAtDot(const std::string& host, const std::string& domain)
{
    if (domain.empty()) return false;
    if (host == domain) return true;
    return host.size() > domain.size() + 1 && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

std::string Lower(std::string s)
{
    // Changes ASCII letters alone, so the result does not depend on the locale.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The host of a plain "host[:port]" authority; "" for anything else, so no
// text of the token can add a path, a query or user information to the URL.
std::string AuthorityHost(const std::string& ser)
{
    if (ser.empty() || ser.size() > 255) return "";
    std::string host, port;
    // A bracketed IPv6 literal holds colons itself, so its port is looked for after the bracket.
    // "[::1]:8443" gives the host "::1", without brackets.
    if (ser[0] == '[') {
        const size_t close = ser.find(']');
        if (close == std::string::npos) return "";
        host = ser.substr(1, close - 1);
        if (host.empty()) return "";
        for (char c : host)
            if (!(isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return "";
        if (close + 1 < ser.size()) {
            if (ser[close + 1] != ':') return "";
            port = ser.substr(close + 2);
            if (port.empty()) return "";
        }
    } else {
        const size_t colon = ser.find(':');
        // Splitting at the first colon is enough: in "ab.cd:1:2" the port becomes "1:2", which the
        // digit check below rejects.
        host = ser.substr(0, colon);
        if (colon != std::string::npos) {
            port = ser.substr(colon + 1);
            if (port.empty()) return "";
        }
        for (char c : host)
            if (!(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return "";
        if (host.empty() || host.front() == '.' || host.back() == '.') return "";
    }
    // Length and digits are checked before std::stoi, which would throw on text without digits or
    // on a number too large for int. 65535 passes, 65536 does not.
    if (port.size() > 5) return "";
    for (char c : port)
        if (c < '0' || c > '9') return "";
    if (!port.empty() && std::stoi(port) > 65535) return "";
    return Lower(host);
}
}  // namespace

// ---- flight ----

RuzAccLogonModelPtr RuzUserTokenRefreshFlight::model() const
{
    // Hands out the pointer under the lock. A step replaces the model as a whole, so a holder of
    // the earlier pointer keeps a consistent set of tokens.
    std::lock_guard g(mu_);
    return model_;
}

void RuzUserTokenRefreshFlight::setModel(RuzAccLogonModelPtr model)
{
    std::lock_guard g(mu_);
    model_ = std::move(model);
}

// ---- gate ----

RuzTokenRefreshGate& RuzTokenRefreshGate::shared()
{
    // Deliberately left undeleted by this function, so tasks that run late during process exit
    // still find the gate.
    static RuzTokenRefreshGate* gate = new RuzTokenRefreshGate();
    return *gate;
}

// Runs the task on its queue once the gate is free; further takers wait in order of arrival. The
// gate stays held after the task returns, so the taker has to call Release exactly once when its
// asynchronous work is over.
void RuzTokenRefreshGate::Acquire(const DispatchQueue& queue, DispatchTask task)
{
    {
        std::lock_guard g(mu_);
        if (held_) {
            waiting_.emplace_back(queue, std::move(task));
            return;
        }
        held_ = true;
    }
    // Dispatched outside the lock, so the gate's mutex is not held while the queue is at work.
    queue.Async(std::move(task));
}

void RuzTokenRefreshGate::Release()
{
    std::pair<DispatchQueue, DispatchTask> next;
    {
        std::lock_guard g(mu_);
        if (waiting_.empty()) {
            held_ = false;
            return;
        }
        // held_ stays true while the gate passes to the next taker. An Acquire arriving at this
        // moment therefore joins the line instead of slipping in ahead.
        next = std::move(waiting_.front());
        waiting_.pop_front();
    }
    next.first.Async(std::move(next.second));
}

size_t RuzTokenRefreshGate::Waiting()
{
    // The current holder is not counted.
    std::lock_guard g(mu_);
    return waiting_.size();
}

// ---- coalescer ----

RuzUserTokenRefreshCoalescer::RuzUserTokenRefreshCoalescer()
    : queue_("com.zovo.ruz.token_refresh.coalescer", QualityOfService::kUserInitiated)
{
}

std::shared_ptr<RuzUserTokenRefreshCoalescer> RuzUserTokenRefreshCoalescer::sharedCoalescer()
{
    static auto* shared = new std::shared_ptr<RuzUserTokenRefreshCoalescer>(new RuzUserTokenRefreshCoalescer());
    return *shared;
}

// Names the flight a call belongs to. The account name comes first; without one, the tail of the
// refresh token stands in: "abcdefghij" with zovo gives "cdefghij@includeZovo=1". Models with
// neither share "unknown". The flag is part of the key because a run without the zovo token cannot
// serve a caller who wants both.
std::string RuzUserTokenRefreshCoalescer::coalesceKeyForLogonModel(const RuzAccLogonModelPtr& model,
                                                                   bool includeZovoToken)
{
    std::string who;
    if (model && !model->accountName.empty()) {
        who = model->accountName;
    } else {
        const std::string r = model && model->token ? model->token->refresh_token : std::string();
        who = r.empty() ? "unknown" : r.size() >= 8 ? r.substr(r.size() - 8) : r;
    }
    return who + "@includeZovo=" + (includeZovoToken ? "1" : "0");
}

// Joins the running flight of the same key or opens a new one as its leader. The configuration
// must not be null, since it is read without a check. A joining call adds its callbacks only: the
// flight goes on with the leader's model and configuration.
void RuzUserTokenRefreshCoalescer::registerRefreshForLogonModel(
    RuzAccLogonModelPtr model, RuzUserTokenRefreshConfigurationPtr configuration, RuzTokenRefreshSuccess success,
    RuzTokenRefreshFailed failed, std::function<void(const RuzUserTokenRefreshFlightPtr&)> leaderExecute)
{
    RuzUserTokenRefreshPendingCallback waiter{std::move(success), std::move(failed)};
    std::weak_ptr<RuzUserTokenRefreshCoalescer> weak = sharedCoalescer();
    // The work runs on the serial queue, as does the removal in finish. A caller therefore either
    // joins before the waiters are collected or finds the key gone and starts a new flight.
    queue_.Async([weak, model = std::move(model), configuration = std::move(configuration), waiter = std::move(waiter),
                  leaderExecute = std::move(leaderExecute)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        const std::string key = coalesceKeyForLogonModel(model, configuration->includeZovoToken);
        RuzUserTokenRefreshFlightPtr flight;
        {
            // Lookup and insert share one lock; the map is also read by inFlightCount, which may
            // run on another thread.
            std::lock_guard g(self->mu_);
            auto it = self->inFlightMap_.find(key);
            if (it != self->inFlightMap_.end()) {
                it->second->waiters.push_back(std::move(waiter));
                ApiLogDebug(std::string(kCoalescerTag) + L(__LINE__) + "Single-Flight 合并等待 key=" + key +
                            " waiters=" + std::to_string(it->second->waiters.size()));
                return;
            }
            flight = std::make_shared<RuzUserTokenRefreshFlight>(key, std::move(model), std::move(configuration));
            flight->waiters.push_back(std::move(waiter));
            self->inFlightMap_[key] = flight;
        }
        ApiLogDebug(std::string(kCoalescerTag) + L(__LINE__) + "Single-Flight leader 开始 key=" + key);
        // Called after the lock is released, so the leader's work may use the coalescer without a
        // deadlock on mu_.
        if (leaderExecute) leaderExecute(flight);
    });
}

// Ends a flight: takes it off the map, then passes each waiter to call on the main queue. The task
// captures this, which relies on the shared instance staying alive for the whole process.
void RuzUserTokenRefreshCoalescer::finish(const RuzUserTokenRefreshFlightPtr& flight,
                                          std::function<void(const RuzUserTokenRefreshPendingCallback&)> call,
                                          const std::string& outcome)
{
    queue_.Async([this, flight, call = std::move(call), outcome] {
        std::vector<RuzUserTokenRefreshPendingCallback> waiters;
        {
            std::lock_guard g(mu_);
            auto it = inFlightMap_.find(flight->coalesceKey);
            // Comparing the pointer as well as the key keeps a newer flight under the same key
            // from being removed.
            if (it != inFlightMap_.end() && it->second == flight) inFlightMap_.erase(it);
            waiters = flight->waiters;
        }
        ApiLogDebug(std::string(kCoalescerTag) + L(__LINE__) + "Single-Flight 完成 key=" + flight->coalesceKey +
                    " waiters=" + std::to_string(waiters.size()) + " " + outcome);
        // The callbacks run from a copy and outside the lock, so a waiter may request another
        // refresh at once; that call starts a new flight, as this one has left the map.
        MainQueue::Async([waiters = std::move(waiters), call] {
            for (const auto& w : waiters) call(w);
        });
    });
}

void RuzUserTokenRefreshCoalescer::fanOutSuccessForFlight(const RuzUserTokenRefreshFlightPtr& flight,
                                                          RuzAccLogonModelPtr model, const std::string& summaryForLog)
{
    finish(
        flight,
        [model, summaryForLog](const RuzUserTokenRefreshPendingCallback& w) {
            if (w.success) w.success(model, summaryForLog);
        },
        "success=1");
}

void RuzUserTokenRefreshCoalescer::fanOutFailureForFlight(const RuzUserTokenRefreshFlightPtr& flight, int64_t code,
                                                          const std::string& message, const Json::Value& result)
{
    finish(
        flight,
        [code, message, result](const RuzUserTokenRefreshPendingCallback& w) {
            if (w.failed) w.failed(code, message, result);
        },
        "success=0 code=" + std::to_string(code));
}

size_t RuzUserTokenRefreshCoalescer::inFlightCount()
{
    std::lock_guard g(mu_);
    return inFlightMap_.size();
}

// ---- request ----

bool RuzUserTokenRefreshHTTP::isTrustedRefreshHost(const std::string& ser, std::string* host_out)
{
    // Reported through host_out even when the answer is false, so the caller can log what was
    // refused. It is empty if the text is no plain authority.
    const std::string host = AuthorityHost(ser);
    if (host_out) *host_out = host;
    if (host.empty()) return false;
    auto settings = ProviderSettings::Current();
    // Without settings or a domain list, no host is accepted.
    if (!settings) return false;
    const Json::Value& trusted = settings->Value("trusted_service_domains");
    if (!trusted.isArray()) return false;
    for (const Json::Value& t : trusted) {
        if (!t.isString()) continue;
        std::string d = Lower(t.asString());
        // "*.ab.cd" becomes "ab.cd", so a wildcard entry matches the bare domain as well as the
        // names below it.
        if (d.rfind("*.", 0) == 0) d = d.substr(2);
        if (EndsWithAtDot(host, d)) return true;
    }
    return false;
}

// Builds a copy for the log and leaves the input as it is. Text under the four token names is cut
// to a masked tail; other values are walked recursively, so tokens inside nested objects and lists
// are found too.
Json::Value RuzUserTokenRefreshHTTP::maskedTokens(const Json::Value& v)
{
    if (v.isObject()) {
        Json::Value out(Json::objectValue);
        for (const std::string& k : v.getMemberNames()) {
            const bool secret = k == "access_token" || k == "refresh_token" || k == "token" || k == "refreshtoken";
            out[k] = secret && v[k].isString() ? Json::Value("...." + RuzAccTokenModel::maskTail(v[k].asString()))
                                               : maskedTokens(v[k]);
        }
        return out;
    }
    if (v.isArray()) {
        Json::Value out(Json::arrayValue);
        for (const Json::Value& e : v) out.append(maskedTokens(e));
        return out;
    }
    return v;
}

// Posts both tokens to the host the token names and turns the reply into a new token. Failure
// carries an error object for transport errors alone; a refused host, a status outside 200 to 299
// or a reply that is no JSON object gives none. Apply relies on this difference to tell network
// failures from the others.
void RuzUserTokenRefreshHTTP::postRefreshingForToken(const std::shared_ptr<const RuzAccTokenModel>& token,
                                                     const std::string& appId,
                                                     const RuzUserTokenRefreshConfigurationPtr& configuration,
                                                     Success success, Failure failure)
{
    // Holds the configuration by value, because the response handlers use this log after the
    // function has returned.
    auto log = [configuration](const std::string& line) {
        ApiLogInfo(std::string(kHttpTag) + " " + line);
        if (configuration) configuration->log(line);
    };
    // A null token gives an empty domain, which the host check turns down, so the code after that
    // check can use the token without testing it again.
    const std::string ser = token ? token->refresh_domain() : std::string();
    std::string host;
    if (!isTrustedRefreshHost(ser, &host)) {
        // "ser" is data the token carries, unsigned as far as this client can
        // tell: the tokens go only to the provider's own service hosts.
        log("refresh token refused: host \"" + (host.empty() ? ser.substr(0, 64) : host) +
            "\" is no trusted service host");
        // Reported through the main queue, so the caller does not get its callback before this
        // function returns.
        MainQueue::Async([failure] {
            if (failure) failure(std::nullopt);
        });
        return;
    }
    // The host alone was compared with the list, but the URL takes the full text, so a port such
    // as ":8443" is kept.
    const std::string url = "https://" + ser + "/authorize/refreshing";
    HttpHeaders headers;
    headers["Authorization"] = "Bearer " + token->access_token;
    headers["X-AppId"] = appId;
    headers["Content-Type"] = "application/json";
    Json::Value body(Json::objectValue);
    body["access_token"] = token->access_token;
    body["refresh_token"] = token->refresh_token;
    const std::string upload = ZvStyledJson(body);

    BaseHttpRequestMgr::POSTRequestWithUrlStr(
        url, upload, headers,
        [log, url, body, appId, token, success, failure](const std::string& data, URLResponsePtr response) {
            const int64_t status = response ? response->statusCode : 0;
            Json::Value reply;
            const bool parsed = ZvParseJson(data, reply) && reply.isObject();
            log("refresh token response:" + std::to_string(status));
            // The detailed line is written only while this switch is on, and even then tokens and
            // app id appear as masked tails.
            if (RuzSharedStorage::isBonusEggEnabled()) {
                Json::StreamWriterBuilder w;
                w["indentation"] = "";
                const std::string head = "{Authorization: Bearer ...." + RuzAccTokenModel::maskTail(token->access_token) +
                                         ", X-AppId: ...." + RuzAccTokenModel::maskTail(appId) + "}";
                log("refresh token url:" + url + " head:" + head + " body:" + Json::writeString(w, maskedTokens(body)) +
                    " resCode:" + std::to_string(status) +
                    " response:" + (parsed ? Json::writeString(w, maskedTokens(reply)) : std::string("(not JSON)")));
            }
            if (status >= 200 && status <= 299 && parsed) {
                if (success) success(std::make_shared<const RuzAccTokenModel>(RuzAccTokenModel::initWithDictionary(reply)));
                return;
            }
            if (failure) failure(std::nullopt);
        },
        [log, failure](const OptionalHttpError& error) {
            log("refresh token failed error:" + (error ? error->localizedDescription : std::string("(none)")));
            if (failure) failure(error);
        });
}

// ---- pipeline ----

std::string RuzUserTokenRefreshPipeline::uidAppId()
{
    auto s = ProviderSettings::Current();
    return s ? s->String("token_refresh_uid_app_id") : std::string();
}

std::string RuzUserTokenRefreshPipeline::zovoAppId()
{
    auto s = ProviderSettings::Current();
    return s ? s->String("token_refresh_zovo_app_id") : std::string();
}

// Reports one of three outcomes: ok with a new token, ok without one when the present token is
// still usable, or not ok, with an error if the transport failed. The completion is called without
// a check, so it must not be empty.
void RuzUserTokenRefreshPipeline::refreshOneTokenWithAppId(const std::string& appId,
                                                           const std::shared_ptr<const RuzAccTokenModel>& token,
                                                           const RuzUserTokenRefreshConfigurationPtr& configuration,
                                                           OneTokenCompletion completion)
{
    if (!token) {
        MainQueue::Async([completion] { completion(false, nullptr, std::nullopt); });
        return;
    }
    // A usable token costs no request; the null token tells Apply that there is nothing to
    // replace.
    if (token->tokenAvailable()) {
        MainQueue::Async([completion] { completion(true, nullptr, std::nullopt); });
        return;
    }
    RuzUserTokenRefreshHTTP::postRefreshingForToken(
        token, appId, configuration,
        [completion](std::shared_ptr<const RuzAccTokenModel> t) { completion(t != nullptr, t, std::nullopt); },
        [completion](const OptionalHttpError& e) { completion(false, nullptr, e); });
}

namespace {
// What one flight's steps fold their outcomes into; touched on the main queue.
struct FlightState {
    // Starts true and is only cleared, so one failed step fails the flight whatever the other one
    // does.
    bool ok = true;
    // Kept apart from ok, since a missing uid token has its own failure code, while a missing zovo
    // token is no failure.
    bool noUidToken = false;
    std::string uidSummary = "uid=未配置";
    std::optional<std::string> zovoSummary;
    OptionalHttpError uidError, zovoError;
    int pending = 0;
};

// Folds the outcome of one step into the flight's state and, when there is a new token, publishes
// the model that carries it.
void Apply(const RuzUserTokenRefreshFlightPtr& flight, FlightState& st, bool isZovo, bool ok,
           const std::shared_ptr<const RuzAccTokenModel>& newToken, const OptionalHttpError& error)
{
    const std::string name = isZovo ? "zovo" : "uid";
    std::string summary;
    if (!ok) {
        st.ok = false;
        summary = name + (error ? "=刷新失败(网络)" : "=刷新失败(HTTP)");
        (isZovo ? st.zovoError : st.uidError) = error;
    } else if (!newToken) {
        summary = name + "=有效(未请求 HTTP)";
    } else {
        summary = name + "=HTTP 已换新";
        const RuzUserTokenRefreshConfigurationPtr& config = flight->configuration;
        // Read from the flight at this point, not from the original call: the zovo step has to
        // build on the model in which the uid token may already be new.
        RuzAccLogonModelPtr current = flight->model();
        const auto& old = isZovo ? current->zovo_token : current->token;
        config->log(name + " token refresh before " + (old ? old->description() : RuzAccTokenModel().description()));
        // The change is made on a copy, so whoever holds the earlier model does not see it change.
        auto next = std::make_shared<RuzAccLogonModel>(*current);
        (isZovo ? next->zovo_token : next->token) = newToken;
        RuzAccLogonModelPtr published = next;
        // Published before the hook below runs, so the hook and the flight refer to the same
        // model.
        flight->setModel(published);
        config->log(name + " token refresh after " + newToken->description());
        const auto& after = isZovo ? config->afterZovoTokenRefreshed : config->afterUidTokenRefreshed;
        if (after) after(published);
    }
    if (isZovo)
        st.zovoSummary = summary;
    else
        st.uidSummary = summary;
}

// Chooses the one result the waiters receive. If the uid token was renewed but the zovo request
// came back with status 401, ok is false and no error is stored, so the waiters get 600002,
// although the uid hook has already run with its new token.
void Finish(const RuzUserTokenRefreshFlightPtr& flight, const FlightState& st)
{
    auto coalescer = RuzUserTokenRefreshCoalescer::sharedCoalescer();
    const bool include = flight->configuration->includeZovoToken;
    if (st.ok && !st.noUidToken) {
        const std::string summary =
            st.uidSummary + "；" + (include ? st.zovoSummary.value_or("zovo=未配置") : "zovo=未检查(includeZovo=NO)");
        coalescer->fanOutSuccessForFlight(flight, flight->model(), summary);
    } else if (st.uidError || st.zovoError) {
        // When both steps met a transport error, the uid error is the one reported.
        const HttpError& e = st.uidError ? *st.uidError : *st.zovoError;
        coalescer->fanOutFailureForFlight(flight, kNetworkFailed, LocalizedString("当前网络不可用，请检查您的网络是否异常"),
                                          ErrorValue(e));
    } else if (st.noUidToken) {
        coalescer->fanOutFailureForFlight(flight, kNoToken, "token 为空", Json::Value());
    } else {
        coalescer->fanOutFailureForFlight(flight, kRefreshFailed, RefreshFailedText(), Json::Value());
    }
}
}  // namespace

void RuzUserTokenRefreshPipeline::executeRefreshForFlight(const RuzUserTokenRefreshFlightPtr& flight)
{
    auto st = std::make_shared<FlightState>();
    const bool include = flight->configuration->includeZovoToken;
    // Set to the full count before a step is queued. Counting up while queueing could let a quick
    // first step reach zero and finish the flight before the second one had been added.
    st->pending = include ? 2 : 1;
    const DispatchQueue queue = RuzUserTokenRefreshCoalescer::sharedCoalescer()->serialQueue();
    // Every step ends here, on the main queue: the gate goes to its next
    // taker and the last step finishes the flight.
    auto leave = [flight, st] {
        // The gate is released before the result goes out, so other flights need not wait for this
        // one's callbacks. With both tokens, pending goes from 2 to 1 to 0, and the second step
        // finishes the flight.
        RuzTokenRefreshGate::shared().Release();
        if (--st->pending == 0) Finish(flight, *st);
    };
    auto step = [flight, st, leave](bool isZovo) {
        // Read when the step gets its turn, not when it was queued, so it sees what an earlier
        // step has published.
        RuzAccLogonModelPtr model = flight->model();
        const auto token = isZovo ? model->zovo_token : model->token;
        if (!token) {
            // A missing token also has to go through leave; otherwise the gate would stay held and
            // the flight would not end.
            MainQueue::Async([st, isZovo, leave] {
                if (isZovo)
                    st->zovoSummary = "zovo=未配置";
                else
                    st->noUidToken = true;
                leave();
            });
            return;
        }
        refreshOneTokenWithAppId(isZovo ? zovoAppId() : uidAppId(), token, flight->configuration,
                                 [flight, st, isZovo, leave](bool ok, std::shared_ptr<const RuzAccTokenModel> t,
                                                             const OptionalHttpError& e) {
                                     // Must come before leave, which can finish the flight and let
                                     // the next step read the model.
                                     Apply(flight, *st, isZovo, ok, t, e);
                                     leave();
                                 });
    };
    // The gate serves in order of arrival, so the uid step precedes the zovo step. Each step takes
    // the gate separately, so a step of another flight can run between them.
    RuzTokenRefreshGate::shared().Acquire(queue, [step] { step(false); });
    if (include) RuzTokenRefreshGate::shared().Acquire(queue, [step] { step(true); });
}

// Entry point for callers. A null model or configuration is answered here with a failure on the
// main queue, which gives the coalescer the non-null configuration it needs.
void RuzUserTokenRefresher::refreshTokensForLogonModel(RuzAccLogonModelPtr model,
                                                       RuzUserTokenRefreshConfigurationPtr configuration,
                                                       RuzTokenRefreshSuccess success, RuzTokenRefreshFailed failed)
{
    if (!model || !configuration) {
        MainQueue::Async([failed] {
            if (failed) failed(kRefreshFailed, RefreshFailedText(), Json::Value());
        });
        return;
    }
    ApiLogDebug(std::string(kPipelineTag) + L(__LINE__) + "register account=" +
                (model->accountName.empty() ? std::string("-") : model->accountName));
    // The last argument runs for the leader alone; a call that joins a running flight waits for
    // that result and starts no pipeline.
    RuzUserTokenRefreshCoalescer::sharedCoalescer()->registerRefreshForLogonModel(
        std::move(model), std::move(configuration), std::move(success), std::move(failed),
        [](const RuzUserTokenRefreshFlightPtr& flight) { RuzUserTokenRefreshPipeline::executeRefreshForFlight(flight); });
}
