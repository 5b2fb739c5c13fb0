/*
 * Runs the service's life cycle behind a C interface and passes posted events to worker threads.
 * Initialize checks the document, makes the provider clients, starts the HTTP server and only then
 * sets the state to running, which posting and registering require. A posted event gets an id, is
 * handled on a worker by DoWork and is then acknowledged through the registered callback. Shutdown
 * refuses new posts first, then stops the server, then waits for the workers. All of it shares the
 * one SdkState.
 */
#include "localauth/local_auth_sdk.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "localauth/authorize_service.h"
#include "localauth/clientapi_service.h"
#include "localauth/config.h"
#include "localauth/event_channel.h"
#include "localauth/event_workers.h"
#include "localauth/http_server.h"
#include "localauth/json_text.h"
#include "localauth/logger.h"
#include "localauth/userauth_service.h"

namespace localauth {

namespace {

// A start goes from stopped through starting to running, and a failed one falls back to stopped.
// Posts and registrations test for running, so they are refused during a start too.
enum LifeState : int { kStopped = 0, kStarting = 1, kRunning = 2 };

// The state is atomic because posts and registrations read it without life_mu. The callback and
// its user data form a pair and are read and written under callback_mu.
struct SdkState {
    std::mutex life_mu;  // Initialize and Shutdown, one at a time
    std::atomic<int> state{kStopped};
    std::atomic<uint64_t> next_request_id{0};
    Config config;

    std::shared_mutex callback_mu;
    LocalAuthSDKCallback callback = nullptr;
    void* user_data = nullptr;

    std::mutex default_mu;
    std::string default_document;
};

SdkState& Sdk()
{
    // Made on first use, and the language makes that first use safe across threads.
    static SdkState s;
    return s;
}

// The loggers exist only once the server has started, so the start's own
// lines go to standard output.
void Print(const std::string& line)
{
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

std::string Trim(const char* text)
{
    std::string s = text ? text : "";
    const size_t b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos) return std::string();
    const size_t e = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(b, e - b + 1);
}

// The sections the start needs; empty when all are there.
std::string MissingSection(const std::string& text)
{
    ordered_json doc;
    if (!ParseJson(text, doc)) return "the document";
    // Only the first gap is reported: a document with server.http but no service section gives
    // "service.clientapi". A section that is not an object counts as absent.
    const char* const wanted[][2] = {{"server", "http"}, {"service", "clientapi"}, {"service", "userauth"}};
    for (const auto& w : wanted) {
        const ordered_json* outer = FindMember(doc, w[0]);
        const ordered_json* inner = outer ? FindMember(*outer, w[1]) : nullptr;
        if (!inner || !inner->is_object()) return std::string(w[0]) + "." + w[1];
    }
    return std::string();
}

void DoWork(uint64_t id, int32_t type, const std::string& text)
{
    AppLogger()->Info("local authorize - info[接受事件][" + std::to_string(id) + "][" + std::to_string(type) + "][" +
                      MaskSecrets(text) + "]");
    // The event is handled before the acknowledgement is built, so the callback hears of it only
    // after HandleEvent returns.
    event::HandleEvent(id, type, text);
    ordered_json ack = ordered_json::object();
    ack["success"] = true;
    ack["data"] = ordered_json::object();
    ack["data"]["received_event"] = type;
    // Counts the bytes of the text as posted: "{}" gives 2.
    ack["data"]["payload_length"] = text.size();
    ack["data"]["timestamp"] = EnvelopeTimestamp();
    LocalAuthSDKCallback cb = nullptr;
    void* user = nullptr;
    {
        // The pair is copied and the lock released before the call, so a callback may itself
        // register another without blocking on this lock. A call already under way can still use
        // the old pair, so its user data must outlive it.
        std::shared_lock<std::shared_mutex> g(Sdk().callback_mu);
        cb = Sdk().callback;
        user = Sdk().user_data;
    }
    CallWithText(cb, user, id, Compact(ack));
}

}  // namespace

void SetDefaultConfigDocument(std::string text)
{
    std::lock_guard<std::mutex> g(Sdk().default_mu);
    Sdk().default_document = std::move(text);
}

std::string DefaultConfigDocument()
{
    std::lock_guard<std::mutex> g(Sdk().default_mu);
    return Sdk().default_document.empty() ? Config::BuiltInDocument() : Sdk().default_document;
}

}  // namespace localauth

using namespace localauth;

extern "C" int LocalAuthSDK_Initialize(const char* config_json)
{
    SdkState& s = Sdk();
    // Held for the whole start: a second caller waits, then gets 4 if the first succeeded or makes
    // its own attempt if it failed.
    std::lock_guard<std::mutex> life(s.life_mu);
    int expected = kStopped;
    if (!s.state.compare_exchange_strong(expected, kStarting)) return 4;
    // Each failure after this point must go through here, or the state stays at starting and later
    // starts get 4.
    auto fail = [&s](int code) {
        s.state = kStopped;
        return code;
    };

    std::string text = Trim(config_json);
    // The comparison is exact after trimming: "{ }" is not replaced by the default and ends in 3
    // for want of its sections.
    if (text.empty() || text == "{}") text = DefaultConfigDocument();
    Config cfg;
    std::string error;
    if (!Config::Parse(text, cfg, error)) {
        Print("local authorize - fail[无效JSON配置][" + error + "]");
        return fail(3);
    }
    const std::string missing = MissingSection(text);
    if (!missing.empty()) {
        Print("local authorize - fail[无效JSON配置][config: \"" + missing + "\" is missing]");
        return fail(3);
    }
    // The stored copy receives the fetched key pair below, while `cfg` stays as parsed.
    s.config = cfg;

    std::shared_ptr<ClientApiService> certs;
    if (Status st = ClientApiService::Make(cfg.service.clientapi.addr, cfg.service.clientapi.publickey,
                                           cfg.settings.clientapi_secret, cfg.settings.StateDir(), certs)) {
        Print("local authorize - fail[初始化获取证书服务失败][" + st->Error() + "]");
        return fail(1);
    }
    std::string cert_pem, key_pem;
    // A failure here does not end the start: the TLS section stays as the document gave it, and
    // the server can ask again through fetch_pair.
    if (Status st = certs->GetSecureData(cert_pem, key_pem)) {
        Print("local authorize - fail[获取证书失败][" + st->Error() + "]");
    } else {
        s.config.server.tls = TlsSection{cert_pem, key_pem};
    }

    std::shared_ptr<UserAuthService> user_auth;
    if (Status st = UserAuthService::Make(cfg.service.userauth.addr, cfg.service.stdglowdesk.addr,
                                          cfg.service.userauth.redirect, cfg.settings.default_redirect, user_auth)) {
        Print("local authorize - fail[初始化内部授权服务失败][" + st->Error() + "]");
        return fail(1);
    }
    // Done before the server accepts requests and before posts are admitted, so both find the
    // service and the handlers in place.
    SetUserAuthSvc(user_auth);
    RegisterAuthorizeEventHandlers();

    // The fetch function holds its own reference to the certificate client, which therefore lives
    // on after this function returns.
    HttpServerOptions opts;
    // Until the provider hands out its certificate the server shows its own,
    // which no page accepts, and keeps asking.
    opts.fetch_pair = [certs](std::string& cert, std::string& key) { return certs->GetSecureData(cert, key); };
    if (Status st = StartHTTPServer(&s.config, opts)) {
        Print("local authorize - fail[启动HTTP服务失败][" + st->Error() + "]");
        return fail(1);
    }
    s.state = kRunning;
    return 0;
}

extern "C" int LocalAuthSDK_RegisterCallback(LocalAuthSDKCallback callback, void* user_data)
{
    SdkState& s = Sdk();
    if (s.state.load() != kRunning) return 2;
    std::unique_lock<std::shared_mutex> g(s.callback_mu);
    // Both registrations change under one exclusive lock, so two callers at once cannot leave them
    // with different callbacks.
    sdk::RegisterCallback(callback, user_data);
    s.callback = callback;
    s.user_data = user_data;
    return 0;
}

extern "C" uint64_t LocalAuthSDK_PostEventAsync(int32_t event_type, const char* json)
{
    SdkState& s = Sdk();
    if (s.state.load() != kRunning) return 0;
    // Counting up before use makes the first id 1 and leaves 0 to mean refused. A dropped event
    // uses up its id: if 2 is dropped, the next is 3.
    const uint64_t id = ++s.next_request_id;
    // The copy lets the caller release its text as soon as this returns; null is posted as an
    // empty text.
    std::string text = json ? json : "";
    if (!EventWorkers::Shared().Submit([id, event_type, text = std::move(text)] { DoWork(id, event_type, text); })) {
        AppLogger()->Error("local authorize - fail[事件队列已满][" + std::to_string(id) + "][" +
                           std::to_string(event_type) + "]");
        return 0;
    }
    return id;
}

extern "C" int LocalAuthSDK_Shutdown(void)
{
    SdkState& s = Sdk();
    std::lock_guard<std::mutex> life(s.life_mu);
    int expected = kRunning;
    // From here on posts are refused.
    if (!s.state.compare_exchange_strong(expected, kStopped)) return 2;
    AppLogger()->Info("local authorize - info[正在关闭服务]");
    int rc = 0;
    // The server stops before the drain, so events raised by its last requests are waited for as
    // well. A failed stop changes the result to 1 but does not skip the drain.
    if (Status st = StopHTTPServer()) {
        AppLogger()->Error("local authorize - fail[关闭服务失败][" + st->Error() + "]");
        rc = 1;
    }
    // Posted and raised events alike; a call from a task skips that task.
    EventWorkers::Shared().DrainOthers();
    if (rc == 0) AppLogger()->Info("local authorize - info[服务已关闭]");
    return rc;
}

// Takes only text from the malloc family, since it ends in free; null is allowed.
extern "C" void LocalAuthSDK_FreeString(char* text) { std::free(text); }
