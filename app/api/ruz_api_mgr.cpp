/*
 * Turns an API path into an HTTP request and brings its result back to the main thread.
 * requestWithUrl tests the network, has _buildFullUrlWithPath choose the host, settles the
 * headers, optionally passes them through the token gate, and hands over to
 * _performRequestWithUrl, which sends and sorts the answer. The gate is one process-wide queue
 * that lets a single token check run at a time, so requests that expire together can share one
 * refresh. A check keeps its turn until it calls Done(), even while it waits for a refresh. Apart
 * from that queue, the only state held here is the mutex-guarded source of the private-server
 * settings.
 */
#include "app/api/ruz_api_mgr.h"

#include "app/api/private_server_address.h"

#include <strings.h>

#include <QString>
#include <QUrl>

#include <atomic>
#include <deque>
#include <mutex>

#include "app/api/api_log.h"
#include "app/api/api_text.h"
#include "app/api/ruz_api_map.h"
#include "app/api/zovo_base_api.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/platform/reachability.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/runtime.h"
#include "app/foundation/runtime/semaphore.h"
#include "app/foundation/utils/ruz_verify.h"
#include "netlibs/http_call/url_parts.h"

namespace {

// These four texts reach the failure block as its message, together with code 500 in each case, so
// the text and not the code tells these failures apart.
const char* const kNoNetworkText = "当前网络不可用，请检查您的网络是否异常";
const char* const kNoUrlText = "无法构建请求 URL";
const char* const kBadMethodText = "不支持的请求方法";
const char* const kPlainHttpText = "请求地址不安全：凭据不经明文 HTTP 发送";

// Guards the function object in Source(). Both the setter and privateDomain() take it before they
// touch that object.
std::mutex g_source_mu;
std::function<RuzApiPrivateDomain()>& Source()
{
    // A function-local static is built on first use, so a setter that runs during another file's
    // static initialisation still finds it constructed.
    static std::function<RuzApiPrivateDomain()> s;
    return s;
}

// rfind with position 0 can match only at the start, so a long string is not searched through for
// the prefix.
bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
bool HasScheme(const std::string& s) { return StartsWith(s, "http://") || StartsWith(s, "https://"); }

// Already on the main thread, f runs at once, before OnMain returns. A caller there can therefore
// get its callback before its own call has come back; from any other thread f is queued.
void OnMain(std::function<void()> f)
{
    if (MainQueue::IsCurrent())
        f();
    else
        MainQueue::Async(std::move(f));
}

std::string RefreshFailText() { return LocalizedString("VYNVPN_APIFACTORY_REFRESH_TOKEN_FAILE"); }

// Gives an empty string when no provider settings are loaded, which isProviderUrl's matches()
// skips as a candidate.
std::string BuiltInHost(const char* key)
{
    auto s = ProviderSettings::Current();
    return s ? s->String(key) : std::string();
}

// Header names are compared without regard to case, as HTTP requires, which a plain lookup by key
// would not promise. An absent header gives nullopt while a header present with an empty value
// gives an empty string; the callers that care test for both.
std::optional<std::string> HeaderValue(const HttpHeaders& h, const char* name)
{
    for (const auto& [n, v] : h)
        if (strcasecmp(n.c_str(), name) == 0) return v;
    return std::nullopt;
}

bool HasHeader(const HttpHeaders& h, const char* name) { return HeaderValue(h, name).has_value(); }

// Removes every spelling of the name, so "Authorization" and "authorization" both go. Code that
// sets a header after this leaves exactly one entry for it.
void EraseHeader(HttpHeaders& h, const char* name)
{
    // The iterator moves on in only one branch, because erase already returns the entry after the
    // removed one.
    for (auto it = h.begin(); it != h.end();) {
        if (strcasecmp(it->first.c_str(), name) == 0)
            it = h.erase(it);
        else
            ++it;
    }
}

// The size test comes first because the subtraction would wrap round for a tail longer than s. An
// empty tail matches any string, so callers that pass a token check that it is not empty.
bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string HostOf(const std::string& url_or_host)
{
    std::string u = HasScheme(url_or_host) ? url_or_host : "https://" + url_or_host;
    std::string host = http::split_url(u).host;
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host;
}

// ---- the token gate's queue: one check at a time, held (never blocked)
// while a refresh is under way ----

class GateQueue {
public:
    static GateQueue& Get()
    {
        static GateQueue* g = new GateQueue();  // lives for the process
        return *g;
    }
    // `check` runs on the queue; it calls Done() once its work has ended.
    void Enqueue(std::function<void()> check)
    {
        // With checks A, B and C arriving together, A finds the gate free and is posted, while B
        // and C are stored. A's Done() posts B, B's posts C, and C's finds nothing waiting and
        // frees the gate.
        std::lock_guard<std::mutex> g(mu_);
        if (busy_) {
            waiting_.push_back(std::move(check));
            return;
        }
        busy_ = true;
        queue_.Async(std::move(check));
    }
    // Each check must call this exactly once. Without the call busy_ stays true and later checks
    // wait for good; a second call would let two checks run side by side.
    void Done()
    {
        std::lock_guard<std::mutex> g(mu_);
        if (waiting_.empty()) {
            busy_ = false;
            return;
        }
        // busy_ stays true across the hand-over, so a check enqueued at this moment joins the end
        // of the line instead of overtaking the one just posted.
        queue_.Async(std::move(waiting_.front()));
        waiting_.pop_front();
    }
    // Lets the continuation after a refresh run on the same serial queue as the checks, without
    // going through Enqueue, where it would wait behind the very check it has to finish.
    const SerialQueue& queue() const { return queue_; }

private:
    GateQueue() : queue_(RuzApiMgr::kGateQueueLabel) {}
    std::mutex mu_;
    bool busy_ = false;
    std::deque<std::function<void()>> waiting_;
    SerialQueue queue_;
};

// Decides whether a token check still makes sense. Logging in and logged in count as alive; logged
// out counts only if the stored model has a token and a sign of an earlier successful logon. Any
// other state is refused.
bool SessionAlive()
{
    auto acc = RuzAccMgr::shared();
    const int64_t state = acc->accountState();
    if (state == RuzAccMgr::kLoggingIn || state == RuzAccMgr::kLoggedIn) return true;
    if (state != RuzAccMgr::kLoggedOut) return false;
    RuzAccLogonModelPtr m = acc->logonModel();
    if (!m) return false;
    const bool tokens = !m->uidAccessToken().empty() || !m->zovoAccessToken().empty();
    return tokens && (m->logonSuccess || m->logonSuccessDate.has_value());
}

}  // namespace

// ---- settings ----

void RuzApiMgr::setPrivateDomainSource(std::function<RuzApiPrivateDomain()> source)
{
    std::lock_guard<std::mutex> g(g_source_mu);
    Source() = std::move(source);
}

RuzApiPrivateDomain RuzApiMgr::privateDomain()
{
    // The source is copied under the lock and called after it is released. A slow source then
    // holds nobody up, and one that calls setPrivateDomainSource does not deadlock.
    std::function<RuzApiPrivateDomain()> s;
    {
        std::lock_guard<std::mutex> g(g_source_mu);
        s = Source();
    }
    return s ? s() : RuzApiPrivateDomain();
}

bool RuzReachability::isReachable()
{
    // With no reachability object the answer is no, so requestWithUrl fails at its first step
    // instead of trying to send.
    auto r = Reachability::Current();
    return r && r->IsReachable();
}

// ---- headers ----

std::string RuzApiMgr::_accessTokenForHeaderType(int64_t type, const RuzAccLogonModelPtr& model)
{
    // Type 1 takes the zovo token and type 2 the uid token; any other value lets the kind of
    // account decide. An empty result means no token, and the header builders then leave
    // Authorization out.
    if (!model) return "";
    if (type == 1) return model->zovoAccessToken();
    if (type == 2) return model->uidAccessToken();
    return RuzAccMgr::shared()->isZovoAccount() ? model->zovoAccessToken() : model->uidAccessToken();
}

HttpHeaders RuzApiMgr::headerWithType(int64_t type)
{
    HttpHeaders h;
    h["Content-Type"] = "application/json";
    // A type outside 0 to 2 gives a header without a token. The test is needed because
    // _accessTokenForHeaderType would treat such a value like 0 and pick a token by account.
    if (type < 0 || type > 2) return h;
    const std::string token = _accessTokenForHeaderType(type, RuzAccMgr::shared()->logonModel());
    if (!token.empty()) h["Authorization"] = "Bearer " + token;
    return h;
}

HttpHeaders RuzApiMgr::_headerByApplyingLatestAuthorization(const HttpHeaders& header, int64_t type,
                                                            const RuzAccLogonModelPtr& model)
{
    HttpHeaders h = header;
    if (!HasHeader(h, "Content-Type")) h["Content-Type"] = "application/json";
    const std::string token = _accessTokenForHeaderType(type, model);
    // The old entry is removed before the token is known to exist, so an empty token leaves no
    // Authorization at all instead of a stale one. It also clears other spellings, which the
    // assignment below would leave beside the new entry.
    EraseHeader(h, "Authorization");
    if (!token.empty()) h["Authorization"] = "Bearer " + token;
    return h;
}

// ---- provider hosts ----

bool RuzApiMgr::isTrustedServiceUrl(const std::string& url)
{
    // The checks on the parsed URL are needed beside isProviderUrl, which compares the host alone
    // and would accept the same host over http. Strict mode makes a malformed address invalid
    // instead of repairing it.
    const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
    return u.isValid() && u.scheme() == QLatin1String("https") && !u.host().isEmpty() && u.userInfo().isEmpty() &&
           isProviderUrl(url);
}

bool RuzApiMgr::isProviderUrl(const std::string& url)
{
    // Only the host takes part in the comparison, so scheme and path make no difference. The
    // candidates are read afresh on each call, and a change of settings, domain map or account
    // address counts from the next request on.
    const std::string host = HostOf(url);
    if (host.empty()) return false;
    auto matches = [&host](const std::string& candidate) {
        if (candidate.empty()) return false;
        const std::string c = HostOf(candidate);
        return !c.empty() && c == host;
    };
    auto s = ProviderSettings::Current();
    if (s) {
        if (matches(s->String("product_api_host")) || matches(s->String("sdwan_api_host"))) return true;
        const Json::Value& trusted = s->Value("trusted_service_domains");
        if (trusted.isArray()) {
            for (const Json::Value& t : trusted) {
                if (!t.isString()) continue;
                // For "*.example.com" the tail is ".example.com": "api.example.com" matches, while
                // "example.com" and "myexample.com" do not. The wildcard is compared as written
                // with a lower-cased host, so it has to be lower-case in the settings; plain
                // entries go through HostOf and may use any case.
                const std::string d = t.asString();
                // "*.example.com" trusts the hosts below example.com.
                if (d.rfind("*.", 0) == 0 ? EndsWith(host, d.substr(1)) : matches(d)) return true;
            }
        }
    }
    for (const auto& [key, value] : ZovoDynamicDomainService::sharedInstance().domainUrlMap())
        if (matches(ZovoDynamicDomainService::_normalizeDomainToPlain(value))) return true;
    const RuzApiPrivateDomain p = privateDomain();
    // The private server counts only while it is switched on; an address left in the settings
    // after that gives no right to the token.
    if (p.usePrivateDomain && matches(p.privateDomain)) return true;
    return matches(RuzAccMgr::shared()->apiaddress());
}

// ---- entry ----

void RuzApiMgr::requestWithUrl(const std::string& path, uint64_t method, const std::optional<HttpHeaders>& header_in,
                               const Json::Value& parameters_in, bool tokenRefreshed, RuzApiSuccessBlock success,
                               RuzApiFailureBlock failed)
{
    if (!RuzReachability::isReachable()) {
        ApiLogInfo("[RuzApiMgr] " + BaseHttpRequestMgr::maskUrl(path) + " - " + kNoNetworkText);
        OnMain([failed] {
            if (failed) failed(kNoNetwork, kNoNetworkText, Json::Value());
        });
        return;
    }
    const std::optional<HttpHeaders> header = header_in;
    const Json::Value parameters = parameters_in;
    // The callback may run after this function has returned, when the dynamic-domain service has
    // to answer first, so everything it needs is captured by value.
    _buildFullUrlWithPath(path, [path, method, header, parameters, tokenRefreshed, success, failed](const std::string& url) {
        if (url.empty()) {
            ApiLogError("[RuzApiMgr] " + BaseHttpRequestMgr::maskUrl(path) + " - " + kNoUrlText);
            OnMain([failed] {
                if (failed) failed(500, kNoUrlText, Json::Value());
            });
            return;
        }
        // Without the token check, a header from the caller is used as it stands, and no
        // Authorization is added if it has none. Only a call with no header at all gets the
        // default one with the type 2 token.
        if (!tokenRefreshed) {
            HttpHeaders h = header ? *header : headerWithType(2);
            if (!HasHeader(h, "Content-Type")) h["Content-Type"] = "application/json";
            _performRequestWithUrl(url, method, h, parameters, success, failed);
            return;
        }
        HttpHeaders h;
        // A caller's header with a filled Authorization is kept whole. Otherwise the caller's
        // entries are laid over the default header: {"X-A": "1"} keeps the default token, while
        // {"Authorization": ""} replaces it with an empty value, which the gate lets through
        // unchecked.
        const std::optional<std::string> auth = header ? HeaderValue(*header, "Authorization") : std::nullopt;
        if (auth && !auth->empty()) {
            h = *header;
        } else {
            h = headerWithType(2);
            if (header) {
                for (const auto& [n, v] : *header) {
                    // The caller's entries win, whatever the letter case.
                    EraseHeader(h, n.c_str());
                    h[n] = v;
                }
            }
        }
        if (!HasHeader(h, "Content-Type")) h["Content-Type"] = "application/json";
        // The gate uses the path only in its log lines. The header it hands back may carry a newer
        // token than h, so the request must be sent with that one.
        _checkTokenAndRefreshWithHeader(
            h, path,
            [url, method, parameters, success, failed](const HttpHeaders& checked) {
                _performRequestWithUrl(url, method, checked, parameters, success, failed);
            },
            [failed](int64_t code, const std::string& message, const Json::Value& reply) {
                if (failed) failed(code, message, reply);
            });
    });
}

void RuzApiMgr::devopchannelWithSN(const std::string& sn, bool connect, RuzApiSuccessBlock success,
                                   RuzApiFailureBlock failure)
{
    // Neither branch passes a header, so requestWithUrl builds one with the type 2 token and sends
    // it through the gate. The serial number in the query is URL-encoded, since a character such
    // as "&" would otherwise end the value early.
    if (connect) {
        Json::Value parameters(Json::objectValue);
        parameters["sn"] = sn;
        requestWithUrl("/v1/sdwan/channel-network", 1, std::nullopt, parameters, true, std::move(success),
                       std::move(failure));
        return;
    }
    // A DELETE carries no body: the serial number goes in the query.
    requestWithUrl("/v1/sdwan/channel-network?sn=" + RuzVerify::_urlEncode(sn), 3, std::nullopt, Json::Value(), true,
                   std::move(success), std::move(failure));
}

void RuzApiMgr::_buildFullUrlWithPath(const std::string& path, std::function<void(const std::string&)> complete)
{
    // The choice runs from the most specific to the most general: an absolute URL as given, the
    // private server, the account's own address, then the dynamic-domain service. An empty string
    // passed to complete means that no URL can be built.
    if (HasScheme(path)) {
        complete(path);
        return;
    }
    const RuzApiPrivateDomain p = privateDomain();
    if (p.usePrivateDomain && !p.privateDomain.empty()) {
        // Only an HTTPS private server is sent to; any other gets no URL.
        const PrivateServerAddress a = ParsePrivateServerAddress(p.privateDomain);
        // With an unusable address the request fails here; it does not fall through to the
        // provider's hosts. This branch adds a missing leading slash, while those below append the
        // path as it is, so paths should start with "/".
        complete(a.kind == PrivateServerAddress::kUsable ? a.base + (StartsWith(path, "/") ? path : "/" + path)
                                                         : std::string());
        return;
    }
    const int64_t kind = RuzApiMap::domainTypeForApiPath(path);
    // The account's address serves kind 0 only. Paths of the other kinds go on to the domain
    // service even when that address is set, as does kind 0 without one.
    if (kind == 0) {
        const std::string address = RuzAccMgr::shared()->apiaddress();
        if (!address.empty()) {
            complete((HasScheme(address) ? address : "https://" + address) + path);
            return;
        }
    }
    ZovoDynamicDomainService::sharedInstance().getDomainSafeForType(
        kind, [kind, path, complete](const std::optional<std::string>& host) {
            std::string base;
            // A missing or empty answer falls back to the built-in hosts: kind 3 has its own, and
            // the remaining kinds share the product host.
            if (host && !host->empty())
                base = HasScheme(*host) ? *host : "https://" + *host;
            else
                base = "https://" + BuiltInHost(kind == 3 ? "sdwan_api_host" : "product_api_host");
            complete(base + path);
        });
}

std::string RuzApiMgr::domain()
{
    const RuzApiPrivateDomain p = privateDomain();
    if (p.usePrivateDomain && !p.privateDomain.empty()) return p.privateDomain;
    const std::string address = RuzAccMgr::shared()->apiaddress();
    if (!address.empty()) return HasScheme(address) ? address : "https://" + address;

    struct Answer {
        std::mutex mu;
        std::string value;
        bool open = true;
        Semaphore done{0};
    };
    // Shared ownership keeps the mutex and semaphore alive for a callback that arrives after the
    // wait has run out and this function has returned.
    auto a = std::make_shared<Answer>();
    // The built-in host is stored before the service is asked, so a timeout or an empty answer
    // still leaves a usable value to return.
    a->value = "https://" + BuiltInHost("product_api_host");
    ZovoDynamicDomainService::sharedInstance().getDomainSafeForType(0, [a](const std::optional<std::string>& host) {
        {
            std::lock_guard<std::mutex> g(a->mu);
            // An answer after the wait changes nothing.
            if (a->open && host && !host->empty()) a->value = HasScheme(*host) ? *host : "https://" + *host;
        }
        // Signalled even when the host is empty, so that a failed lookup ends the wait early. The
        // lock is released first, and the woken thread can take it at once.
        a->done.Signal();
    });
    // A load answers on the main queue: waiting for it there would only
    // hold the main thread up for the full second.
    if (!MainQueue::IsCurrent()) a->done.Wait(1000);
    // On the main thread there was no wait, so the service's host is returned only if its callback
    // has already run; otherwise the result is the built-in host.
    std::lock_guard<std::mutex> g(a->mu);
    a->open = false;
    return a->value;
}

// ---- sending ----

void RuzApiMgr::_performRequestWithUrl(const std::string& url, uint64_t method, const HttpHeaders& header_in,
                                       const Json::Value& parameters, RuzApiSuccessBlock success,
                                       RuzApiFailureBlock failed)
{
    // The order has to match the method numbers, since the number is the index. The bound is
    // tested before the array is read, and being unsigned the number cannot be negative.
    static const char* const kNames[] = {"GET", "POST", "PUT", "DELETE"};
    const char* name = method <= 3 ? kNames[method] : "unknown";
    HttpHeaders header = header_in;
    // A bearer token goes only to the provider's own hosts.
    if (HasScheme(url) && HasHeader(header, "Authorization") && !isProviderUrl(url)) {
        ApiLogInfo("[RuzApiMgr] " + BaseHttpRequestMgr::maskUrl(url) + " is not a provider host: sent without Authorization");
        // This comes before the clear-text test below, and the order matters: a GET over http to a
        // foreign host loses its token and is then sent, whereas the same GET to a provider host
        // keeps its token and is refused.
        EraseHeader(header, "Authorization");
    }
    // Logged after the token has been removed, so the log shows the headers that would be sent.
    // Requests refused further down are logged too, an unknown method under the name "unknown".
    ZovoBaseApi::logRequestWithURL(url, name, parameters, header);
    if (method > 3) {
        OnMain([failed] {
            if (failed) failed(500, kBadMethodText, Json::Value());
        });
        return;
    }
    std::optional<std::string> body;
    // Only POST and PUT get a body, and only from a JSON object; with an array, for example, they
    // go out without one. An empty object still counts as a body and is therefore refused over
    // http.
    if ((method == 1 || method == 2) && parameters.isObject()) body = PrettyJson(parameters);
    // Credentials and bodies never travel in clear text.
    if (StartsWith(url, "http://") && (HasHeader(header, "Authorization") || body)) {
        ApiLogError("[RuzApiMgr] " + BaseHttpRequestMgr::maskUrl(url) + " - " + kPlainHttpText);
        OnMain([failed] {
            if (failed) failed(500, kPlainHttpText, Json::Value());
        });
        return;
    }
    // An answer from the server is not yet a success: handleApiResponseWithData decides which
    // block follows. Success receives the status from _resCode, while failure receives the code
    // chosen by that classification.
    auto on_data = [url, success, failed](const std::string& data, URLResponsePtr response) {
        const int64_t status = _resCode(response.get());
        ZovoBaseApi::handleApiResponseWithData(
            data, response.get(), url,
            [status, success](const Json::Value& reply) {
                OnMain([status, reply, success] {
                    if (success) success(status, reply);
                });
            },
            [failed](const Json::Value& reply, int64_t code, const std::string& message) {
                const std::string text = errorTextForReply(reply, code, message);
                OnMain([code, text, reply, failed] {
                    if (failed) failed(code, text, reply);
                });
            });
    };
    auto on_error = [url, failed](const OptionalHttpError& error) {
        ZovoBaseApi::handleApiError(error, url,
                                    [error, failed](const Json::Value&, int64_t code, const std::string& message) {
                                        // A cancelled transfer is taken as a refused server
                                        // certificate. The classified code and message are dropped
                                        // in favour of 500 and the certificate text.
                                        if (error && error->code == HttpError::kCancelled) {
                                            const std::string text = LocalizedString("VERIFY_HTTPS_FAILURE");
                                            // An account is logged out; with none there is nothing
                                            // to end, and the cached one for the login screen stays.
                                            MainQueue::Async([text] {
                                                // The state is read when the block runs and not when
                                                // it is posted, so a logout that happened in between
                                                // is not repeated.
                                                auto acc = RuzAccMgr::shared();
                                                if (acc->accountState() != RuzAccMgr::kLoggedOut)
                                                    acc->logoutWithCleanCache(true, text);
                                            });
                                            // The detail names the refused certificate (its code).
                                            OnMain([text, failed, detail = error->detailObject()] {
                                                if (failed) failed(500, text, detail);
                                            });
                                            return;
                                        }
                                        // No answer: the detail is the transport's error object.
                                        const Json::Value detail = error ? error->detailObject() : Json::Value();
                                        OnMain([code, message, detail, failed] {
                                            if (failed) failed(code, message, detail);
                                        });
                                    });
    };
    // Parameters reach the wire only for GET here; POST and PUT use the body built above, and
    // DELETE has neither, so its values must already be in the URL. The default case can only be
    // 3, as larger numbers have returned.
    switch (method) {
    case 0: BaseHttpRequestMgr::GETRequestWithUrlStr(url, parameters, header, on_data, on_error); break;
    case 1: BaseHttpRequestMgr::POSTRequestWithUrlStr(url, body, header, on_data, on_error); break;
    case 2: BaseHttpRequestMgr::PUTRequestWithUrlStr(url, body, header, on_data, on_error); break;
    default: BaseHttpRequestMgr::DELETERequestWithUrlStr(url, header, on_data, on_error); break;
    }
}

std::string RuzApiMgr::errorTextForReply(const Json::Value& reply, int64_t code, const std::string& base)
{
    // The sources are tried in order: a translation for the "code" field, one for the "error"
    // field, the server's own "message", then base. A reply that is not an object has no fields to
    // read and gives base at once.
    if (!reply.isObject()) return base;
    std::string candidate = base;
    auto lookup = [](const std::string& key) -> std::optional<std::string> {
        // A lookup that yields nothing, or the key itself, counts as untranslated. Otherwise a raw
        // key such as "RUZ_API_ERROR_7" would be shown to the user.
        const std::string t = LocalizedString(key);
        if (t.empty() || t == key) return std::nullopt;
        return t;
    };
    if (reply.isMember("code")) {
        const Json::Value& c = reply["code"];
        // Starts from the caller's code, so a "code" field that is neither number nor string, such
        // as an array, still leads to a lookup with that one.
        int64_t n = code;
        if (c.isNumeric()) {
            n = c.isDouble() ? static_cast<int64_t>(c.asDouble()) : (c.isUInt64() && !c.isInt64() ? INT64_MAX : c.asInt64());
        } else if (c.isString()) {
            // Reads a leading number and ignores the rest: " 42abc" gives 42, "-3" gives -3, and
            // "abc" gives 0.
            const std::string s = c.asString();
            size_t i = 0;
            while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
            bool neg = false;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
            // The loop's bound stops it before v * 10 plus a digit could pass INT64_MAX; digits
            // beyond that point are ignored.
            int64_t v = 0;
            for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && v < INT64_MAX / 10; ++i)
                v = v * 10 + (s[i] - '0');
            n = neg ? -v : v;
        }
        if (auto t = lookup("RUZ_API_ERROR_" + std::to_string(n))) {
            candidate = *t;
            ApiLogDebug("[RuzApiMgr] L569 使用 code 字段本地化: code=" + std::to_string(n) + ", message=" + candidate);
        }
    }
    // The "error" field is consulted only if the code brought no text of its own. A translation
    // equal to base counts as none, since it would tell the user nothing new.
    if (candidate.empty() || candidate == base) {
        const Json::Value& e = reply["error"];
        if (e.isString() && !e.asString().empty()) {
            if (auto t = lookup("RUZ_API_ERROR_" + e.asString())) {
                candidate = *t;
                ApiLogDebug("[RuzApiMgr] L582 使用 error 字段本地化: error=" + e.asString() + ", message=" + candidate);
            }
        }
    }
    if (!candidate.empty() && candidate != base) return candidate;
    const Json::Value& m = reply["message"];
    if (m.isString() && !m.asString().empty()) {
        ApiLogDebug("[RuzApiMgr] L594 使用 message 字段: " + m.asString());
        return m.asString();
    }
    // Reached only when candidate still equals base, so this is the caller's text, possibly empty.
    return candidate;
}

// ---- the token gate ----

void RuzApiMgr::_checkTokenAndRefreshWithHeader(const HttpHeaders& header, const std::string& url,
                                                std::function<void(const HttpHeaders&)> complete,
                                                RuzApiFailureBlock failed)
{
    const std::optional<std::string> auth_opt = HeaderValue(header, "Authorization");
    // A request without a token has nothing to check. It skips the queue and so is not held up by
    // a refresh under way.
    if (!auth_opt || auth_opt->empty()) {
        OnMain([complete, header] { complete(header); });
        return;
    }
    const std::string auth = *auth_opt;
    // The kind is settled now, before queueing, because a refresh ahead in the line may replace
    // the stored tokens and the old one would then match neither. The suffix test lets "Bearer
    // abc" match token "abc". If nothing matches, kind stays 0 and the account type picks the
    // token later.
    int64_t kind = 0;
    {
        RuzAccLogonModelPtr m = RuzAccMgr::shared()->logonModel();
        const std::string zovo = m ? m->zovoAccessToken() : std::string();
        const std::string uid = m ? m->uidAccessToken() : std::string();
        if (!zovo.empty() && EndsWith(auth, zovo))
            kind = 1;
        else if (!uid.empty() && EndsWith(auth, uid))
            kind = 2;
        else
            ApiLogInfo("[RuzApiMgr] Token 类型判断失败，url: " + BaseHttpRequestMgr::maskUrl(url) + ", logonModel: " +
                       (m ? m->tokenStateDescription() : std::string("(null)")));
    }
    // fail and finish both move to the main thread, so the caller's blocks do not run on the
    // gate's queue when a check reports from there.
    auto fail = [failed](int64_t code, const std::string& message, const Json::Value& reply) {
        OnMain([failed, code, message, reply] {
            if (failed) failed(code, message, reply);
        });
    };
    auto finish = [complete](const HttpHeaders& h) { OnMain([complete, h] { complete(h); }); };

    GateQueue::Get().Enqueue([header, url, kind, auth, fail, finish] {
        GateQueue& gate = GateQueue::Get();
        // Tested when the check's turn comes, since the session may have ended while it waited.
        // Every early exit from here on reports first and then calls Done().
        if (!SessionAlive()) {
            ApiLogError("[RuzApiMgr] 账号未登录，取消 token 检查，url: " + BaseHttpRequestMgr::maskUrl(url));
            fail(kSessionGone, RefreshFailText(), Json::Value());
            gate.Done();
            return;
        }
        RuzAccLogonModelPtr model = RuzAccMgr::shared()->logonModel();
        if (!model) {
            ApiLogError("[RuzApiMgr] logonModel 为空，取消 token 检查，url: " + BaseHttpRequestMgr::maskUrl(url));
            fail(kSessionGone, RefreshFailText(), Json::Value());
            gate.Done();
            return;
        }
        std::string current = _accessTokenForHeaderType(kind, model);
        if (!current.empty()) current = "Bearer " + current;
        // This is what saves repeated refreshes. Two requests carry "Bearer A"; the first
        // refreshes to B; the second then finds "Bearer B" stored, differs from it and goes out
        // with B. An empty current token means that the session was cleared meanwhile.
        if (current != auth) {
            if (!current.empty()) {
                ApiLogInfo("[RuzApiMgr] Token 已被并发刷新，直接使用最新 token，url: " + BaseHttpRequestMgr::maskUrl(url));
                finish(_headerByApplyingLatestAuthorization(header, kind, model));
            } else {
                ApiLogError("[RuzApiMgr] Token 刷新后会话已失效，取消请求，url: " + BaseHttpRequestMgr::maskUrl(url));
                fail(kSessionGone, RefreshFailText(), Json::Value());
            }
            gate.Done();
            return;
        }
        // Here the request still carries the stored token, so that token's own record decides. A
        // missing record counts as expired and leads to a refresh.
        const auto& record = kind == 1 ? model->zovo_token : model->token;
        if (record && record->tokenAvailable()) {
            ApiLogInfo("[RuzApiMgr] Token 仍有效，无需刷新，url: " + BaseHttpRequestMgr::maskUrl(url));
            finish(_headerByApplyingLatestAuthorization(header, kind, model));
            gate.Done();
            return;
        }
        // The queue is held until the refresh answers (or its wait runs
        // out); no thread waits for it.
        struct Pending {
            // Shared by the timer and both refresh callbacks. Whichever exchanges it first
            // finishes the check; the others return, which keeps Done() to one call.
            std::atomic<bool> ended{false};
        };
        auto pending = std::make_shared<Pending>();
        auto resume = [pending, header, url, kind, auth, fail, finish](bool timed_out, RuzAccLogonModelPtr refreshed,
                                                                       int64_t code, std::string message,
                                                                       Json::Value reply) {
            if (pending->ended.exchange(true)) return;  // a late answer is dropped
            // Goes back to the gate's queue, because the refresh and the timer answer elsewhere.
            // All values are copied, as the check that made them has long returned.
            GateQueue::Get().queue().Async([=] {
                GateQueue& g = GateQueue::Get();
                if (timed_out) {
                    ApiLogError("[RuzApiMgr] Token 刷新超时，取消请求，url: " + BaseHttpRequestMgr::maskUrl(url));
                    fail(kRefreshTimedOut, RefreshFailText(), Json::Value());
                    g.Done();
                    return;
                }
                // The user may have logged out during the refresh, so the session is tested again
                // before the new token is used. This stands ahead of the test for a failed
                // refresh, so a dead session is reported as kSessionGone whatever code the refresh
                // gave.
                if (!SessionAlive()) {
                    ApiLogError("[RuzApiMgr] Token 刷新后会话已结束，取消请求，url: " + BaseHttpRequestMgr::maskUrl(url));
                    fail(kSessionGone, RefreshFailText(), Json::Value());
                    g.Done();
                    return;
                }
                if (!refreshed) {
                    fail(code, message, reply);
                    g.Done();
                    return;
                }
                finish(_headerByApplyingLatestAuthorization(header, kind, refreshed));
                g.Done();
            });
        };
        // Armed before the refresh starts, so the gate is freed after 65 seconds even if no answer
        // comes. The timer is not cancelled: after a normal answer it still fires and finds ended
        // already set.
        MainQueue::After(kRefreshWaitMs, [resume] { resume(true, nullptr, 0, "", Json::Value()); });
        RuzAccMgr::shared()->refreshLogonTokens(
            [resume, header, kind, auth, url](RuzAccLogonModelPtr refreshed) {
                // This header serves only the log line below; the one that is sent is built in
                // resume.
                HttpHeaders h = _headerByApplyingLatestAuthorization(header, kind, refreshed);
                auto a = HeaderValue(h, "Authorization");
                if (a && !a->empty() && *a != auth) ApiLogInfo("[RuzApiMgr] Token 刷新成功，url: " + BaseHttpRequestMgr::maskUrl(url));
                // A success without a model is a refresh that gave nothing.
                if (!refreshed) {
                    resume(false, nullptr, kSessionGone, RefreshFailText(), Json::Value());
                    return;
                }
                resume(false, refreshed, 0, "", Json::Value());
            },
            [resume, url](int64_t code, const std::string& message, const Json::Value& reply) {
                ApiLogError("[RuzApiMgr] Token 刷新失败，url: " + BaseHttpRequestMgr::maskUrl(url) + ", errorCode: " + std::to_string(code) +
                            ", errorMessage: " + message);
                // Only this code ends the session, and only from the logged-in state; after other
                // failures, such as a lost connection, the account stays. It stands before resume,
                // so it takes effect even when the answer comes after the timeout.
                if (code == kSessionGone) {
                    MainQueue::Async([message] {
                        auto acc = RuzAccMgr::shared();
                        if (acc->accountState() == RuzAccMgr::kLoggedIn) acc->logoutWithCleanCache(true, message);
                    });
                }
                // The failure goes to this request alone. If the session and its stored token
                // remain, the next waiting check finds the same expired token and tries a refresh
                // of its own.
                resume(false, nullptr, code, message, reply);
            });
    });
}
