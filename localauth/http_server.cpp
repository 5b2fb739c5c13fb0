/*
 * Runs an embedded HTTPS server that answers three login routes. StartHTTPServer prepares the
 * service, the key pair and the server, binds an address, starts the accept thread and then stores
 * them in the one process-wide ServerState; StopHTTPServer takes them down again. A request first
 * passes the caller check and the origin check, then its route decodes the input, calls
 * LocalAuthorizeService and writes the result or an error as JSON. Without a configured
 * certificate the server starts on a self-signed pair, and a retry thread, if a fetch function was
 * given, asks for the real one until it loads.
 */
#include "localauth/http_server.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "localauth/app_record.h"
#include "localauth/logger.h"
#include "localauth/server_tls.h"
#include "localauth/userauth_service.h"
#include "platform/process/process_system.h"

namespace localauth {

namespace {

constexpr const char* kInvalidArgument = "rpc error: code = InvalidArgument desc = ";

// srv_lock is held for a whole start or stop, and a set server pointer marks the server as
// running. The address has its own lock so that HTTPServerAddress does not wait for a start or
// stop. retry_mu is separate because the retry thread needs it while a stop holds srv_lock and
// joins that thread.
struct ServerState {
    std::mutex srv_lock;  // start and stop
    std::unique_ptr<ServerKeyPair> keys;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread serving;
    std::shared_ptr<AppRecord> app;

    std::thread retry;
    std::mutex retry_mu;
    std::condition_variable retry_cv;
    bool retry_stop = false;

    mutable std::mutex addr_mu;
    std::string address;
};

ServerState& State()
{
    static ServerState s;
    return s;
}

// ---- the caller check, once per connection ----

int CallerIndex()
{
    static const int idx = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return idx;
}

// Refuses by default, so a request without a TLS object, which CheckCaller cannot look up, is
// turned away.
struct CallerVerdict {
    int64_t uid = zv::platform::kNoUid;
    bool allowed = false;
};

// Root and the user at the console may ask; the verdict is kept on the
// connection's TLS object, so the peer is looked up once per connection.
CallerVerdict CheckCaller(const httplib::Request& req)
{
    CallerVerdict v;
    if (!req.ssl) return v;
    SSL* ssl = const_cast<SSL*>(req.ssl);
    const intptr_t kept = reinterpret_cast<intptr_t>(SSL_get_ex_data(ssl, CallerIndex()));
    if (kept != 0) {
        // Undoes the packing at the end of this function: 1007 / 2 - 2 = 501, and the low bit 1
        // means allowed.
        v.uid = static_cast<int64_t>(kept / 2) - 2;
        v.allowed = (kept & 1) != 0;
        return v;
    }
    auto& sys = zv::platform::ProcessSystem();
    v.uid = sys.PeerUidOfConnection(SSL_get_fd(ssl));
    // An unknown peer is ruled out before the comparison; otherwise it would pass whenever the
    // console user came back as kNoUid too.
    v.allowed = v.uid == 0 || (v.uid != zv::platform::kNoUid && v.uid == sys.ActiveConsoleUid());
    // Packs uid and verdict into the pointer value: uid 501, allowed, is (501 + 2) * 2 + 1 = 1007.
    // The offset keeps the value for uid 0 and above clear of 0, which stands for a connection not
    // looked up yet.
    SSL_set_ex_data(ssl, CallerIndex(), reinterpret_cast<void*>(static_cast<intptr_t>((v.uid + 2) * 2 + v.allowed)));
    return v;
}

// ---- addresses ----

bool SplitAddress(const std::string& addr, std::string& host, int& port)
{
    const size_t colon = addr.rfind(':');
    if (colon == std::string::npos || colon + 1 >= addr.size() || addr.size() - colon > 6) return false;
    host = addr.substr(0, colon);
    // An IPv6 host loses its brackets: "[::1]:8443" gives "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    port = 0;
    for (size_t i = colon + 1; i < addr.size(); ++i) {
        if (addr[i] < '0' || addr[i] > '9') return false;
        port = port * 10 + (addr[i] - '0');
    }
    // An empty host, as in ":8080", is refused, and so is port 65536.
    return !host.empty() && port < 65536;  // 0: any free port
}

// ---- answers ----

void WriteError(httplib::Response& res, const StdError* error)
{
    // A null error is allowed, as the exception handler passes one; the log line and ErrorToAnswer
    // then both say "unknown error".
    AppLogger()->Error("http error occurred", {{"error", error ? error->Error() : std::string("unknown error")}});
    ErrorAnswer a = ErrorToAnswer(error);
    res.status = a.status;
    res.set_content(a.body, "application/json");
}

void WriteOk(httplib::Response& res, const ordered_json& body)
{
    res.status = 200;
    res.set_content(Compact(body), "application/json");
}

RequestContext ContextOf(const httplib::Request& req)
{
    // The Host header alone: nothing stands in front of this server, so a
    // forwarded host would only be the caller's word.
    return RequestContext{req.get_header_value("Host"), req.get_header_value("Referer")};
}

// Each route's lambda holds svc, so the service lives at least as long as the routes do. The exact
// paths are registered before ".*" because the library takes the first pattern that matches.
void InstallRoutes(httplib::SSLServer& srv, std::shared_ptr<LocalAuthorizeService> svc,
                   std::vector<std::string> allowed)
{
    srv.set_pre_routing_handler([allowed = std::move(allowed)](const httplib::Request& req, httplib::Response& res) {
        const CallerVerdict caller = CheckCaller(req);
        if (!caller.allowed) {
            AppLogger()->Warn("local authorize - fail[拒绝调用者]", {{"uid", caller.uid}});
            res.status = 403;
            res.set_content("Forbidden\n", "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        std::string origin;
        const bool has_origin = req.has_header("Origin");
        if (has_origin) origin = req.get_header_value("Origin");
        // A missing Origin goes in as null and gets no CORS headers. One that is present but empty
        // goes in as an empty string and is refused.
        CorsVerdict v = StrictCORSHandler(has_origin ? &origin : nullptr, req.method, allowed);
        for (auto& h : v.headers) res.set_header(h.first, h.second);
        if (v.kind == CorsVerdict::kForbidden) {
            res.status = 403;
            res.set_content("Forbidden origin\n", "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        // A preflight ends here. An OPTIONS request without an Origin is not one and goes on to
        // the fallback.
        if (v.kind == CorsVerdict::kPreflight) {
            res.status = 204;
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    srv.Get("/login/gen-signature-key", [svc](const httplib::Request& req, httplib::Response& res) {
        GenSignatureKeyRequest in;
        DecodeQuery(req.params, in);
        GenSignatureKeyResponse out;
        if (Status st = svc->GenSignatureKey(ContextOf(req), in, out)) return WriteError(res, &*st);
        WriteOk(res, EncodeResponse(out));
    });
    srv.Get("/login/check-login-state", [svc](const httplib::Request& req, httplib::Response& res) {
        CheckLoginStateRequest in;
        DecodeQuery(req.params, in);
        CheckLoginStateResponse out;
        if (Status st = svc->CheckLoginState(ContextOf(req), in, out)) return WriteError(res, &*st);
        WriteOk(res, EncodeResponse(out));
    });
    srv.Post("/login/authorize", [svc](const httplib::Request& req, httplib::Response& res) {
        LoginAuthorizeRequest in;
        if (Status st = DecodeLoginAuthorize(req.body, in)) return WriteError(res, &*st);
        LoginAuthorizeResponse out;
        if (Status st = svc->LoginAuthorize(ContextOf(req), in, out)) return WriteError(res, &*st);
        WriteOk(res, EncodeResponse(out));
    });
    // Whatever else arrives gets the gateway's routing error.
    auto fallback = [](const httplib::Request& req, httplib::Response& res) {
        const bool known = req.path == "/login/gen-signature-key" || req.path == "/login/check-login-state" ||
                           req.path == "/login/authorize";
        StdError e = RoutingError(known);
        WriteError(res, &e);
    };
    srv.Get(".*", fallback);
    srv.Post(".*", fallback);
    srv.Put(".*", fallback);
    srv.Patch(".*", fallback);
    srv.Delete(".*", fallback);
    srv.Options(".*", fallback);
    // An exception from a handler is answered as the unknown error; its own text goes neither to
    // the log nor to the client.
    srv.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        WriteError(res, nullptr);
    });
}

// Values of 0 or less fall back to the defaults here, except the read and write timeouts, which
// then stay as the library set them.
void ApplySettings(httplib::SSLServer& srv, const Config& c)
{
    const HttpSection& h = c.server.http;
    const SettingsSection& s = c.settings;
    const size_t threads = static_cast<size_t>(s.http_threads > 0 ? s.http_threads : kDefaultServerThreads);
    srv.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    if (h.read_timeout > 0) srv.set_read_timeout(h.ReadTimeout());
    if (h.write_timeout > 0) srv.set_write_timeout(h.WriteTimeout());
    // Rounds milliseconds up to whole seconds, so a short timeout does not become 0: 1500 gives
    // 2499 / 1000 = 2, and 1 gives 1.
    srv.set_keep_alive_timeout(h.timeout > 0 ? std::max<time_t>(1, static_cast<time_t>((h.timeout + 999) / 1000))
                                             : kDefaultIdleSeconds);
    // One request per connection is how keep-alive is switched off.
    srv.set_keep_alive_max_count(
        h.keepalive ? static_cast<size_t>(s.http_keepalive_requests > 0 ? s.http_keepalive_requests
                                                                        : kDefaultKeepAliveRequests)
                    : 1);
    srv.set_payload_max_length(static_cast<size_t>(s.http_body_limit > 0 ? s.http_body_limit : kDefaultBodyLimit));
    srv.set_tcp_nodelay(true);
    // SO_REUSEADDR alone: the library's SO_REUSEPORT would let a second
    // listener share a port another program holds.
    srv.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

// Binds the first address that takes; false with the last attempt's error.
bool BindFirst(httplib::SSLServer& srv, const Config& c, std::string& bound, std::string& error)
{
    // Listed ports replace the configured listen address; they are not tried in addition to it.
    const bool listed = c.ports && !c.ports->http_ports.empty();
    const std::vector<std::string> addrs = listed ? c.ports->http_ports : std::vector<std::string>{c.server.http.listen};
    for (const std::string& addr : addrs) {
        std::string host;
        int port = 0;
        if (!SplitAddress(addr, host, port)) {
            error = "listen tcp " + addr + ": address invalid";
        } else {
            // Cleared because a bind can fail without setting errno, and an old value would then
            // be reported as the cause.
            errno = 0;
            // Port 0 takes any free port, and the address bound names it.
            const int got = port == 0 ? srv.bind_to_any_port(host) : (srv.bind_to_port(host, port) ? port : -1);
            if (got > 0) {
                bound = port == 0 ? addr.substr(0, addr.rfind(':') + 1) + std::to_string(got) : addr;
                AppLogger()->Info(listed ? "local authorize - info[服务启动成功]" : "local authorize - info[http服务启动成功]",
                                  {{"addr", bound}});
                return true;
            }
            const int err = errno;
            error = "listen tcp " + addr + ": bind: " + (err ? std::strerror(err) : "address unavailable");
        }
        if (listed) AppLogger()->Warn("http端口被占用，尝试下一个端口", {{"addr", addr}, {"error", error}});
    }
    return false;
}

void StopRetry(ServerState& s)
{
    {
        // Setting the flag under the mutex keeps the retry thread from missing it between its test
        // and its wait. The join below still waits for a fetch already under way.
        std::lock_guard<std::mutex> g(s.retry_mu);
        s.retry_stop = true;
    }
    s.retry_cv.notify_all();
    if (s.retry.joinable()) s.retry.join();
}

// While the server presents its own pair, asks for the real one now and then.
void RetryFetch(ServerState& s, ServerKeyPair* keys, HttpServerOptions::fetch_pair_t fetch,
                std::chrono::milliseconds every)
{
    std::unique_lock<std::mutex> g(s.retry_mu);
    while (!s.retry_stop) {
        // Waits before it fetches, so the first try comes one interval after the start. wait_for
        // returns the predicate's value: true means stop, false means the interval has passed.
        if (s.retry_cv.wait_for(g, every, [&s] { return s.retry_stop; })) break;
        // Released during the fetch so that StopRetry can set the flag meanwhile; the loop sees it
        // once the lock is held again.
        g.unlock();
        std::string cert, key;
        Status st = fetch(cert, key);
        // An empty Status means success. Load runs only on a fetched pair, and when it fails the
        // loop tries again, just as after a failed fetch.
        if (!st) st = keys->Load(cert, key);
        if (!st) AppLogger()->Info("local authorize - info[证书已更新]");
        else AppLogger()->Error("local authorize - fail[获取证书失败]", {{"error", st->Error()}});
        g.lock();
        if (!st) break;
    }
}

StdError StartError(const std::string& text) { return StdError::New("local-authorize/http_server", text); }

}  // namespace

// Returns an empty Status on success. The server, keys and app record are built in locals and
// moved into the state only once the accept loop runs, so a start that returns an error leaves
// s.server empty and the next call is not refused as already running.
Status StartHTTPServer(const Config* config, HttpServerOptions options)
{
    ServerState& s = State();
    std::lock_guard<std::mutex> g(s.srv_lock);
    if (s.server) return StartError("http server already running");
    if (!config) return StartError("config cannot be nil");
    const Config& c = *config;

    std::shared_ptr<AppRecord> app;
    if (Status st = AppRecord::Get("local_authorize service", "dll-version", "Embedded HTTP server in DLL", app))
        return StartError("app init failed: " + st->Error());
    std::shared_ptr<LoggerManager> loggers;
    std::string error;
    if (!LoggerManager::Make(c.log, loggers, error)) return StartError("init logger failed: " + error);
    SetLoggerManager(loggers);

    std::shared_ptr<LocalAuthorizeService> svc = options.service;
    if (!svc) {
        std::shared_ptr<UserAuthService> ua;
        if (Status st = UserAuthService::Make(c.service.userauth.addr, c.service.stdglowdesk.addr,
                                              c.service.userauth.redirect, c.settings.default_redirect, ua))
            return StartError("di provider failed: " + st->Error());
        svc = std::make_shared<LocalAuthorizeService>(
            ua, SdkMgr(), AuthorizeSettings{c.settings.page_key, c.settings.sign_word, c.settings.host_patterns});
    }

    auto keys = std::make_unique<ServerKeyPair>();
    // Both halves are needed; a certificate without its key counts as no pair.
    const bool have_pair = c.server.tls && !c.server.tls->cert_pem.empty() && !c.server.tls->key_pem.empty();
    if (have_pair) {
        if (Status st = keys->Load(c.server.tls->cert_pem, c.server.tls->key_pem)) return StartError(st->GetMessage());
    } else {
        if (Status st = keys->MakeSelfSigned()) return StartError(st->GetMessage());
        AppLogger()->Error("local authorize - fail[无可用证书，使用临时自签名证书，页面无法访问]");
    }

    // Moving keys into the state leaves the object at its heap address, so this pointer stays good
    // for the retry thread until StopHTTPServer resets the pair.
    ServerKeyPair* key_ptr = keys.get();
    auto srv = std::make_unique<httplib::SSLServer>([key_ptr](SSL_CTX& ctx) { return key_ptr->Attach(&ctx); });
    if (!srv->is_valid()) return StartError("tls context failed");
    ApplySettings(*srv, c);
    InstallRoutes(*srv, svc, c.settings.allowed_origins);
    std::string bound;
    // Binding happens before the thread starts, so a taken port is reported to the caller as an
    // error of this call.
    if (!BindFirst(*srv, c, bound, error)) return StartError(error);

    // Tells the wait below that listen_after_bind has returned, so an accept loop that ends at
    // once does not cost the full 5000 rounds of a millisecond each. It is shared because the
    // thread and this function both use it.
    auto done = std::make_shared<std::atomic<bool>>(false);
    httplib::SSLServer* raw = srv.get();
    s.serving = std::thread([raw, done] {
        raw->listen_after_bind();
        done->store(true);
    });
    // Until the accept loop runs, a stop would not reach it.
    for (int i = 0; i < 5000 && !raw->is_running() && !done->load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!raw->is_running()) {
        raw->stop();
        s.serving.join();
        return StartError("listen tcp " + bound + ": the server did not start");
    }
    app->Renew();
    s.app = app;
    s.keys = std::move(keys);
    s.server = std::move(srv);
    {
        std::lock_guard<std::mutex> ag(s.addr_mu);
        s.address = bound;
    }
    if (!have_pair && options.fetch_pair) {
        // An earlier stop left the flag set, and the new thread would leave at once without this
        // reset. No retry thread exists at this point, since StopRetry joined the last one.
        s.retry_stop = false;
        s.retry = std::thread(RetryFetch, std::ref(s), key_ptr, options.fetch_pair, options.retry_interval);
    }
    return std::nullopt;
}

// Must not be called from a request handler: the join of the serving thread waits for the handlers
// to finish, so the call would wait for itself.
Status StopHTTPServer()
{
    ServerState& s = State();
    std::lock_guard<std::mutex> g(s.srv_lock);
    if (!s.server) return StdError::New("local-authorize/http_server", "http server not running");
    // The retry thread goes first because it loads into the key pair that is reset further down.
    StopRetry(s);
    s.server->stop();
    // The accept loop's end joins the connection threads: requests in flight
    // have been answered and the listening socket is closed.
    if (s.serving.joinable()) s.serving.join();
    s.server.reset();
    s.keys.reset();
    if (s.app) s.app->Cancel();
    s.app.reset();
    std::lock_guard<std::mutex> ag(s.addr_mu);
    s.address.clear();
    return std::nullopt;
}

std::string HTTPServerAddress()
{
    ServerState& s = State();
    std::lock_guard<std::mutex> g(s.addr_mu);
    return s.address;
}

// ---- checks ----

bool isValidHost(std::string_view host)
{
    // A dot is required, so "localhost" is refused.
    if (host.empty() || host.find('.') == std::string_view::npos) return false;
    // Starting from '.' makes a leading dot look like a double one. So ".a.b" and "a..b" fail in
    // the loop, and "a.b." fails at the final return.
    char prev = '.';
    for (char ch : host) {
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                        ch == '-';
        if (!ok) return false;
        if (ch == '.' && prev == '.') return false;
        prev = ch;
    }
    return prev != '.';
}

bool matchDomainPattern(std::string_view host, std::string_view pattern)
{
    if (pattern == "*") return true;
    if (pattern.find('*') != std::string_view::npos) {
        // A star counts only in a leading "*."; a pattern such as "a.*.com" matches nothing.
        if (pattern.size() < 2 || pattern.substr(0, 2) != "*.") return false;
        const std::string_view rest = pattern.substr(2);
        // The suffix must follow a dot with something ahead of it. For "*.example.com",
        // "a.example.com" passes (13 > 12, dot at index 1), "example.com" is too short, and
        // "badexample.com" has a 'd' where the dot should be.
        return host.size() > rest.size() + 1 && host.substr(host.size() - rest.size()) == rest &&
               host[host.size() - rest.size() - 1] == '.';
    }
    return host == pattern;
}

namespace {

// Scheme (lower case) and host without port of an origin; false when it has
// no "scheme://" or carries a user part.
bool SplitOrigin(std::string_view origin, std::string& scheme, std::string& host)
{
    const size_t sep = origin.find("://");
    if (sep == std::string_view::npos || sep == 0) return false;
    scheme.assign(origin.substr(0, sep));
    for (char& ch : scheme) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == '.';
        if (!ok) return false;
    }
    // Path, query and fragment are cut off before the search for '@' and the port, so those are
    // looked for in the authority alone.
    std::string_view auth = origin.substr(sep + 3);
    const size_t end = auth.find_first_of("/?#");
    if (end != std::string_view::npos) auth = auth.substr(0, end);
    if (auth.find('@') != std::string_view::npos) return false;
    if (!auth.empty() && auth.front() == '[') {
        const size_t close = auth.find(']');
        if (close == std::string_view::npos) return false;
        host.assign(auth.substr(1, close - 1));
        return true;
    }
    const size_t colon = auth.rfind(':');
    if (colon != std::string_view::npos) {
        for (char ch : auth.substr(colon + 1))
            if (ch < '0' || ch > '9') return false;
        auth = auth.substr(0, colon);
    }
    host.assign(auth);
    return true;
}

}  // namespace

bool isOriginAllowed(std::string_view origin, const std::vector<std::string>& allowed)
{
    std::string scheme, host;
    if (!SplitOrigin(origin, scheme, host)) return false;
    if (scheme != "http" && scheme != "https") return false;
    if (!isValidHost(host)) return false;
    for (const std::string& a : allowed) {
        std::string as, ah;
        if (!SplitOrigin(a, as, ah) || as != scheme) continue;
        if (matchDomainPattern(host, ah)) return true;
    }
    return false;
}

CorsVerdict StrictCORSHandler(const std::string* origin, std::string_view method,
                              const std::vector<std::string>& allowed)
{
    CorsVerdict v;
    if (!origin) return v;
    if (!isOriginAllowed(*origin, allowed)) {
        v.kind = CorsVerdict::kForbidden;
        return v;
    }
    // The origin is sent back instead of "*" because browsers refuse the wildcard for requests
    // with credentials.
    v.headers = {{"Access-Control-Allow-Origin", *origin},
                 {"Access-Control-Allow-Credentials", "true"},
                 {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                 {"Access-Control-Allow-Headers", "Content-Type, Authorization, X-Requested-With"},
                 {"Access-Control-Max-Age", "3600"}};
    if (method == "OPTIONS") v.kind = CorsVerdict::kPreflight;
    return v;
}

// ---- gateway ----

void DecodeQuery(const std::multimap<std::string, std::string>& params, GenSignatureKeyRequest& out)
{
    // A name missing from the query leaves its field as it was.
    auto first = [&params](const char* name, std::string& to) {
        auto it = params.find(name);
        if (it != params.end()) to = it->second;
    };
    first("timestamp", out.timestamp);
    first("signature", out.signature);
    first("rd", out.rd);
}

namespace {

StdError Invalid(const std::string& why) { return StdError::New("parameter/invalid", kInvalidArgument + why); }

bool IntOf(const ordered_json& v, int64_t lo, int64_t hi, int64_t& out)
{
    // Unsigned values come first because the library counts them as integers too, and one above
    // INT64_MAX would wrap when read as int64_t. lo needs no test here: both callers pass a
    // negative one.
    if (v.is_number_unsigned()) {
        if (v.get<uint64_t>() > static_cast<uint64_t>(hi)) return false;
        out = static_cast<int64_t>(v.get<uint64_t>());
        return true;
    }
    if (v.is_number_integer()) {
        out = v.get<int64_t>();
        return out >= lo && out <= hi;
    }
    // Accepts a number written as a string, as protobuf's JSON form does for int64. Fractions and
    // booleans reach the final false.
    if (v.is_string()) return ParseTimestamp(v.get<std::string>(), out) && out >= lo && out <= hi;
    return false;
}

}  // namespace

Status DecodeLoginAuthorize(std::string_view body, LoginAuthorizeRequest& out)
{
    // Reset here and filled from r only at the end, so a refused body leaves the defaults and not
    // half a request.
    out = LoginAuthorizeRequest{};
    // An empty or blank body is a valid request with no field set.
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::nullopt;
    ordered_json j;
    std::string error;
    if (!ParseJson(body, j, &error)) return Invalid(error);
    if (!j.is_object()) return Invalid("the body is not a JSON object");
    LoginAuthorizeRequest r;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& k = it.key();
        const ordered_json& v = it.value();
        if (v.is_null()) {
            // A null leaves a known field at its default; under another name it falls through to
            // the unknown field error.
            if (k == "timestamp" || k == "signature" || k == "rd" || k == "userid") continue;
        }
        if (k == "timestamp") {
            if (!IntOf(v, INT64_MIN, INT64_MAX, r.timestamp)) return Invalid("invalid value for int64 field timestamp");
        } else if (k == "userid") {
            if (!IntOf(v, INT32_MIN, INT32_MAX, r.userid)) return Invalid("invalid value for int32 field userid");
        } else if (k == "signature" || k == "rd") {
            if (!v.is_string()) return Invalid("invalid value for string field " + k);
            (k == "rd" ? r.rd : r.signature) = v.get<std::string>();
        } else {
            return Invalid("unknown field \"" + k + "\"");
        }
    }
    out = std::move(r);
    return std::nullopt;
}

ordered_json EncodeResponse(const GenSignatureKeyResponse& r) { return ordered_json{{"signature_key", r.signature_key}}; }

ordered_json EncodeResponse(const CheckLoginStateResponse& r)
{
    ordered_json j = ordered_json::object();
    j["client_name"] = r.client_name;
    j["client_version"] = r.client_version;
    j["userid"] = r.userid;
    j["account"] = r.account;
    j["avatar"] = r.avatar;
    j["auth_status"] = r.auth_status;
    j["code"] = r.code;
    j["auth_uri"] = r.auth_uri;
    j["auth_provider"] = r.auth_provider;
    return j;
}

ordered_json EncodeResponse(const LoginAuthorizeResponse&) { return ordered_json::object(); }

ErrorAnswer ErrorToAnswer(const StdError* error)
{
    ErrorAnswer a;
    if (!error) {
        a.body = Compact(StdError::New("unknown", "unknown error").ToJson());
        return a;
    }
    const std::string& code = error->GetCode();
    // Three codes answer 401 and the others 400: "parameter/invalid" from Invalid gives 400, while
    // "unknown" from RoutingError gives 401 for a wrong path and a wrong method alike.
    a.status = code == "authorize/fail" || code == "authorize/permission_denied" || code == "unknown" ? 401 : 400;
    a.body = Compact(error->ToJson());
    return a;
}

StdError RoutingError(bool path_known)
{
    return StdError::New("unknown", path_known ? "rpc error: code = Unimplemented desc = Method Not Allowed"
                                               : "rpc error: code = NotFound desc = Not Found");
}

}  // namespace localauth
