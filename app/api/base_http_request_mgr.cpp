/*
 * Runs the application's HTTP requests on the engine and hands their results to callbacks on the
 * main queue. The verbs prepare URL, query or body and share Start, which adds headers, timeout
 * and trust before queueing the call; downloads take a parallel path in which a FileSink stores
 * the body. When a call ends, its task reads the outcome at once and posts it to the main queue.
 * The manager's mutex guards the trust settings and the trust object cached from them, which is
 * dropped on a change so that the next https request builds a new one.
 */
#include "app/api/base_http_request_mgr.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "app/api/api_log.h"
#include "app/api/api_text.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/platform/system_log.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/utils/device_info.h"
#include "app/foundation/utils/ruz_verify.h"
#include "base/task.h"
#include "netlibs/http_call/http_callmgr.h"
#include "netlibs/http_call/redact.h"
#include "netlibs/kwstream/tls_trust.h"

namespace {

// One request of the application on the engine: its URL, the data the
// engine sends (the query of a GET, the body otherwise), the headers, and
// what came back.
class AppCall : public http::call_class {
public:
    AppCall(std::string url, http::call_method m, std::string data, std::string ua)
        : url_(std::move(url)), data_(std::move(data)), ua_(std::move(ua))
    {
        SetMothod(m);
        set_url_query_always(true);
    }
    // The engine gets bare pointers into this object's strings, which are not changed after
    // construction and so stay valid for the object's life.
    const char* url() override { return url_.c_str(); }
    const char* data() override { return data_.c_str(); }
    std::string user_agent() override { return ua_; }
    void parse(const std::string& body) override { body_ = body; }
    // The application's requests carry passwords, codes and tokens in their
    // bodies and queries: the engine's lines give only their sizes, and this
    // layer writes its own.
    bool loggable_body() override { return false; }

    // Public because ReadOutcome moves the text out once the call is over.
    std::string body_;

private:
    std::string url_;
    std::string data_;
    std::string ua_;
};

std::once_flag g_engine_once;
// The once flag settles a race between first callers. The second test starts the engine again if
// there is no call manager although the flag is already spent.
void EnsureEngine()
{
    std::call_once(g_engine_once, [] { http::initialize(); });
    if (!http::callmgr()) http::initialize();
}

bool IEquals(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Adds a header the way the platform's request does: a field that already has
// a value (letter case ignored) gets the new value joined after ", ".
void AddHeader(HttpHeaders& h, const std::string& name, const std::string& value)
{
    // A default cannot be replaced by a caller, only extended: after "Accept-Language: en", adding
    // "accept-language: fr" leaves one field with the value "en, fr" under the first spelling.
    for (auto& [n, v] : h) {
        if (IEquals(n, name)) {
            v = v.empty() ? value : v + ", " + value;
            return;
        }
    }
    h[name] = value;
}

// Decides what HeaderText hides. A new header that carries a credential must be known here or to
// the engine's list, or its value lands in the system log.
bool SecretHeader(const std::string& name)
{
    return IEquals(name, "Authorization") || IEquals(name, "X-ClientID") || http::is_secret_header(name);
}

std::string HeaderText(const HttpHeaders& h)
{
    std::string out = "{";
    bool first = true;
    for (const auto& [n, v] : h) {
        out += first ? "" : ", ";
        first = false;
        out += n + ": " + (SecretHeader(n) ? std::string("<hidden>") : v);
    }
    return out + "}";
}

std::string UserAgent()
{
    return RuzUserAgent();
}

// Other codes keep their number and the engine's text; only the refused certificate is renamed,
// and its text says so, to tell it from a user's cancel.
OptionalHttpError TransportError(int code)
{
    HttpError e;
    // A refused certificate ends the request as the platform's cancelled challenge does.
    e.code = code == http::kHttpBadClientCa ? HttpError::kCancelled : code;
    e.localizedDescription = e.code == HttpError::kCancelled ? std::string("cancelled (server certificate refused)")
                                                             : std::string(http::str_error(code));
    return e;
}

std::string ErrorText(const OptionalHttpError& e)
{
    if (!e) return "(null)";
    return "Error Domain=BaseHttp Code=" + std::to_string(e->code) + " \"" + e->localizedDescription + "\"";
}

// The pointer to an optional has three states: null leaves out the error part, a pointer to an
// empty optional prints "(null)", and a filled one prints code and text.
void LogResponse(const std::string& url, int64_t status, const OptionalHttpError* error)
{
    std::string line = "(BaseHttp)Response, URL: " + BaseHttpRequestMgr::maskUrl(url) + ", RESCODE: " + std::to_string(status);
    if (error) line += ", ERROR:\n" + ErrorText(*error);
    WriteSystemLog(line);
}

// Holds either an error or a response with its body. `response` is null when transport_error is
// set, so the flag must be tested before `response` is used.
struct Outcome {
    bool transport_error = false;
    OptionalHttpError error;
    URLResponsePtr response;
    std::string body;
};

// To be called once per call, since it moves the body out.
Outcome ReadOutcome(AppCall* c, const std::string& url)
{
    Outcome o;
    const int status = c->http_status();
    // Only a missing HTTP status counts as a failure. A 404 or 500 is a response, so in Start it
    // goes to `succeed` with its status, and the caller must look at that.
    if (status <= 0) {
        o.transport_error = true;
        int code = c->error_code(nullptr);
        // Tested before the general mapping, which would replace the peer check's own reason with
        // the engine's generic text.
        if (code == http::kHttpPeerRefused) {
            o.error = HttpError{HttpError::kPeerRefused, c->peer_refusal(), 0};
            return o;
        }
        // A call without a status and without an error code is reported as a network error, so a
        // failure does not show up with code 0.
        o.error = TransportError(code == 0 ? http::kHttpNetError : code);
        return o;
    }
    auto r = std::make_shared<URLResponse>();
    r->statusCode = status;
    r->url = url;
    r->headers = c->response_headers();
    o.response = r;
    o.body = std::move(c->body_);
    return o;
}

// kPureGet differs from kGet in adding no User-Agent, language or country entry to the header
// list, and in having its request and response logged.
enum class Kind { kGet, kPureGet, kPost, kPut, kPatch, kDelete };

// For the two GET kinds `query_or_body` is the complete URL with its query; for the other kinds it
// is the body. `url_in` then serves a GET only for the empty test.
HttpTaskPtr Start(Kind kind, const std::string& url_in, const std::string& query_or_body, bool has_body,
                  const HttpHeaders& caller, HttpDataSuccess succeed, HttpFailure failed,
                  const HttpRequestOptions& options = {})
{
    if (url_in.empty()) {
        // This failure arrives before Start returns, on the caller's thread and with no error
        // value, unlike later ones, which come through the main queue.
        if (failed) failed(std::nullopt);
        return nullptr;
    }
    BaseHttpRequestMgr& mgr = BaseHttpRequestMgr::defaultMgr();
    std::string url = url_in;
    std::string data;
    http::call_method m = http::HTTP_GET;
    const char* name = "GET";
    switch (kind) {
    case Kind::kGet:
    case Kind::kPureGet: {
        url = query_or_body;  // the URL with its query joined
        const size_t q = url.find('?');
        // The URL keeps its query and `data` gets a copy: "/p?a=1&b=2" gives "a=1&b=2".
        data = q == std::string::npos ? std::string() : url.substr(q + 1);
        name = kind == Kind::kGet ? "GET" : "GET pure";
        break;
    }
    case Kind::kPost: m = http::HTTP_POST, name = "POST", data = query_or_body; break;
    case Kind::kPut: m = http::HTTP_PUT, name = "PUT", data = query_or_body; break;
    case Kind::kPatch: m = http::HTTP_PATCH, name = "PATCH", data = query_or_body; break;
    case Kind::kDelete: m = http::HTTP_DELETE, name = "DELETE"; break;
    }
    HttpHeaders h;
    const std::string ua = UserAgent();
    if (kind != Kind::kPureGet && !ua.empty()) AddHeader(h, "User-Agent", ua);
    // DELETE and the pure GET get neither the language nor the country header.
    if (kind == Kind::kGet || kind == Kind::kPost || kind == Kind::kPut || kind == Kind::kPatch) {
        const std::string lang = BaseHttpRequestMgr::systemLanguage();
        const std::string country = BaseHttpRequestMgr::currentCountry();
        if (!lang.empty()) AddHeader(h, "Accept-Language", lang);
        if (!country.empty()) AddHeader(h, "Country-Region", country);
    }
    // The caller's headers go last, so a name that is already set gets the caller's value after
    // the default one.
    for (const auto& [n, v] : caller) AddHeader(h, n, v);

    // Request lines name the URL without its query: a query can carry a
    // code or a name of the user.
    const std::string shown = BaseHttpRequestMgr::maskUrl(url);
    // Plain GET and POST write no request line here.
    switch (kind) {
    case Kind::kPureGet:
    case Kind::kDelete:
        WriteSystemLog(std::string("(BaseHttp)(") + name + ")Request, URL: " + shown + ", HEADER: " + HeaderText(h));
        break;
    case Kind::kPut:
    case Kind::kPatch:
        // Only the size of the body is logged, and a missing body counts as 0.
        WriteSystemLog(std::string("(BaseHttp)(") + name + ")Request, URL: " + shown + ", HEADER: " + HeaderText(h) +
                       ", UPLOAD = " + std::to_string(has_body ? data.size() : 0));
        break;
    default: break;
    }
    // Silences only the plain GET's normal responses; transport failures are logged for each kind.
    const bool log_response = kind != Kind::kGet;

    EnsureEngine();
    CRefObj<AppCall> call(new AppCall(url, m, data, ua));
    call->set_timeout(static_cast<uint64_t>(mgr.timeoutMs()));
    for (const auto& [n, v] : h) call->headers()[n] = v;
    // Takes the shared trust as it is now. A settings change after this point does not touch the
    // running call.
    if (url.compare(0, 8, "https://") == 0) call->set_trust(mgr.session());
    if (options.peerCheck) call->set_peer_check(options.peerCheck);
    AppCall* raw = call.get();
    // The engine holds the request while it runs its task; the task holds
    // no reference back (the request holds the task).
    CRefObj<ITask> done(MakeTask([raw, url, log_response, succeed, failed]() {
        // Read here and not on the main queue, because the raw pointer is good only while the
        // engine still holds the call.
        Outcome o = ReadOutcome(raw, url);
        // Callbacks run on the main queue and own copies of all they need, so they do not depend
        // on the call any more.
        MainQueue::Async([o = std::move(o), url, log_response, succeed, failed]() {
            if (o.transport_error) {
                LogResponse(url, 0, &o.error);
                if (failed) failed(o.error);
                return;
            }
            if (log_response) LogResponse(url, o.response->statusCode, nullptr);
            // An empty body is a body: a 204 is a success of this layer.
            if (succeed) succeed(o.body, o.response);
        });
    }));
    // Everything must be set on the call before this line, as the engine may start it at once.
    http::call3(raw, done);
    // The cancel closure holds a reference to the call, so a cancel after its end still meets a
    // live object. The URL kept in the task includes the query, unlike the one in the log lines.
    return std::make_shared<HttpTask>(HttpTask{name, url, [call] { http::cancel3(call.get(), true); }, nullptr});
}

// With "a=1" to add, "/p" becomes "/p?a=1", "/p?" becomes "/p?a=1" and "/p?x=1" becomes
// "/p?x=1&a=1".
std::string JoinQuery(const std::string& url, const std::string& q)
{
    if (q.empty()) return url;
    const size_t at = url.find('?');
    if (at == std::string::npos) return url + "?" + q;
    if (!url.empty() && url.back() == '?') return url + q;
    return url + "&" + q;
}

// Appends to `q` in jsoncpp's sorted key order. Only values are encoded, so names must already be
// fit for a query. From an empty `q`, b as the array 1, 2 and a as "x y" give
// "a=x%20y&b=%5B1%2C2%5D".
std::string ParameterQuery(std::string q, const Json::Value& parameters)
{
    if (!parameters.isObject()) return q;
    for (const std::string& key : parameters.getMemberNames()) {
        const Json::Value& v = parameters[key];
        // A value that is not text goes as its compact JSON ("1", "true", "[1,2]").
        const std::string text = v.isString() ? v.asString() : CompactJson(v);
        if (!q.empty()) q += "&";
        q += key + "=" + RuzUrlEncode(text);
    }
    return q;
}

// The order follows the POSIX precedence of locale variables, and an empty variable counts as
// unset.
std::string EnvLocaleName()
{
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) return v;
    }
    return "";
}

}  // namespace

int64_t _resCode(const URLResponse* response) { return response ? response->_resCode() : 0; }

BaseHttpRequestMgr& BaseHttpRequestMgr::defaultMgr()
{
    static BaseHttpRequestMgr* m = new BaseHttpRequestMgr();  // lives for the process
    return *m;
}

// Never empty: without a bundle, without preferences or with an empty first entry it falls back to
// "en".
std::string BaseHttpRequestMgr::systemLanguage()
{
    auto b = Bundle::Current();
    std::vector<std::string> langs = b ? b->PreferredLanguages() : std::vector<std::string>();
    return langs.empty() || langs.front().empty() ? std::string("en") : langs.front();
}

// Gives the locale name without encoding and modifier, language part included: "de_DE.UTF-8@euro"
// becomes "de_DE".
std::string BaseHttpRequestMgr::currentCountry()
{
    std::string name = EnvLocaleName();
    name = name.substr(0, name.find_first_of(".@"));
    // The "C" locale names no country, and "C.UTF-8" has been cut to "C" by now. With the empty
    // result the header and the query parameter are left out.
    if (name == "C" || name == "POSIX") return "";
    return name;
}

// Cuts the query first, then passes the rest through the engine's path redaction. URLs meant for a
// log line go through here.
std::string BaseHttpRequestMgr::maskUrl(const std::string& url)
{
    const size_t q = url.find('?');
    return http::redact_path(q == std::string::npos ? url : url.substr(0, q));
}

namespace {

// Counts characters, not bytes: twenty Chinese characters take 60 bytes of UTF-8.
constexpr size_t kSafeNameMaxKept = 20;

bool SafeNameAllows(char32_t c)
{
    if (c < 0x80) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
        // strchr also finds the terminating zero of its list, so a zero character must be ruled
        // out first. The space is not in the list and is refused.
        return c != 0 && std::strchr("()[]{}^*-+?$|\\#%&@=_~<>.,!'/:;", static_cast<int>(c)) != nullptr;
    }
    return c >= 0x4E00 && c <= 0x9FA5;
}

// One character of UTF-8 at `i`: its code point and length; a byte that
// starts no well-formed character counts as one disallowed unit.
std::pair<char32_t, size_t> NextChar(const std::string& s, size_t i)
{
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return {b, 1};
    size_t n = b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    // A character cut off by the end of the text uses up one byte only, so the caller's loop
    // always moves on and never reads past the end.
    if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
    // Keeps the payload bits of the lead byte, 4 of them when n is 3. The bytes E4 B8 AD go 0x4,
    // 0x138, 0x4E2D.
    char32_t c = b & (0x3F >> (n - 1));
    for (size_t k = 1; k < n; ++k) {
        const auto t = static_cast<unsigned char>(s[i + k]);
        // Only the lead byte is given up, so the byte that broke the sequence is examined again as
        // a possible start.
        if ((t & 0xC0) != 0x80) return {0xFFFD, 1};
        c = (c << 6) | (t & 0x3F);
    }
    return {c, n};
}

}  // namespace

// Has three results, each percent-encoded. A name of allowed characters goes out whole, however
// long. Otherwise the allowed ones are kept, at most twenty: "my pc" gives "mypc". If none is
// left, the model and the time stand in: model "X" at second 100 gives "X_100".
std::string BaseHttpRequestMgr::_safeName(const std::string& name, const std::string& model, int64_t nowSeconds)
{
    std::string kept;
    size_t keptUnits = 0;
    bool whole = !name.empty();
    for (size_t i = 0; i < name.size();) {
        auto [c, n] = NextChar(name, i);
        if (SafeNameAllows(c)) {
            // Past the limit the scan still runs on, because a refused character further along
            // decides whether the name counts as whole.
            if (keptUnits < kSafeNameMaxKept) {
                kept.append(name, i, n);
                ++keptUnits;
            }
        } else {
            whole = false;
        }
        i += n;
    }
    if (whole) return RuzVerify::_urlEncode(name);
    if (!kept.empty()) return RuzVerify::_urlEncode(kept);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "_%ld", static_cast<long>(nowSeconds));
    return RuzVerify::_urlEncode(model + stamp);
}

std::string BaseHttpRequestMgr::_safeName()
{
    // The buffer is zeroed and one byte is held back from gethostname, so the text is terminated
    // even if a long name is cut.
    char host[256] = {};
    // A failed lookup leaves an empty name, which leads to the model and time form.
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = 0;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    return _safeName(host, DeviceInfo::platformString(), now);
}

HttpTaskPtr BaseHttpRequestMgr::GETRequestWithUrlStr(const std::string& url, const Json::Value& parameters,
                                                     const HttpHeaders& headers, HttpDataSuccess succeed,
                                                     HttpFailure failed)
{
    return GETRequestWithUrlStr(url, parameters, headers, HttpRequestOptions{}, std::move(succeed), std::move(failed));
}

HttpTaskPtr BaseHttpRequestMgr::GETRequestWithUrlStr(const std::string& url, const Json::Value& parameters,
                                                     const HttpHeaders& headers, const HttpRequestOptions& options,
                                                     HttpDataSuccess succeed, HttpFailure failed)
{
    if (url.empty()) {
        if (failed) failed(std::nullopt);
        return nullptr;
    }
    // Language and country travel in the query as well as in the headers Start adds, ahead of the
    // caller's parameters: "lang=en&country=en_US" comes first.
    std::string q;
    const std::string lang = systemLanguage();
    const std::string country = currentCountry();
    if (!lang.empty()) q += "lang=" + lang;
    if (!q.empty()) q += "&";
    if (!country.empty()) q += "country=" + country;
    q = ParameterQuery(q, parameters);
    return Start(Kind::kGet, url, JoinQuery(url, q), false, headers, std::move(succeed), std::move(failed), options);
}

HttpTaskPtr BaseHttpRequestMgr::pureGETRequestWithUrlStr(const std::string& url, const Json::Value& parameters,
                                                         const HttpHeaders& headers, HttpDataSuccess succeed,
                                                         HttpFailure failed)
{
    if (url.empty()) {
        if (failed) failed(std::nullopt);
        return nullptr;
    }
    // The query holds the caller's parameters and nothing else.
    return Start(Kind::kPureGet, url, JoinQuery(url, ParameterQuery("", parameters)), false, headers,
                 std::move(succeed), std::move(failed));
}

HttpTaskPtr BaseHttpRequestMgr::POSTRequestWithUrlStr(const std::string& url,
                                                      const std::optional<std::string>& uploadData,
                                                      const HttpHeaders& headers, HttpDataSuccess succeed,
                                                      HttpFailure failed)
{
    // A missing body and an empty one reach the engine alike, as empty data; the same holds for
    // PUT and PATCH.
    return Start(Kind::kPost, url, uploadData.value_or(""), uploadData.has_value(), headers, std::move(succeed),
                 std::move(failed));
}

HttpTaskPtr BaseHttpRequestMgr::PUTRequestWithUrlStr(const std::string& url,
                                                     const std::optional<std::string>& uploadData,
                                                     const HttpHeaders& headers, HttpDataSuccess succeed,
                                                     HttpFailure failed)
{
    return Start(Kind::kPut, url, uploadData.value_or(""), uploadData.has_value(), headers, std::move(succeed),
                 std::move(failed));
}

HttpTaskPtr BaseHttpRequestMgr::PATCHRequestWithUrlStr(const std::string& url,
                                                       const std::optional<std::string>& uploadData,
                                                       const HttpHeaders& headers, HttpDataSuccess succeed,
                                                       HttpFailure failed)
{
    return Start(Kind::kPatch, url, uploadData.value_or(""), uploadData.has_value(), headers, std::move(succeed),
                 std::move(failed));
}

HttpTaskPtr BaseHttpRequestMgr::DELETERequestWithUrlStr(const std::string& url, const HttpHeaders& headers,
                                                        HttpDataSuccess succeed, HttpFailure failed)
{
    return Start(Kind::kDelete, url, "", false, headers, std::move(succeed), std::move(failed));
}

namespace {

// Writes a download's body into a private temporary file beside its
// destination (0600, made fresh, never through a link) as it arrives, and
// moves it onto the destination in one step once the transfer is good.
// The engine's thread writes; the main thread may abandon it (a cancel).
class FileSink final : public http::body_sink {
public:
    // `progress` must not be null, as it is used without a test; it is shared with the HttpTask
    // the caller gets.
    FileSink(std::string dest, bool strict, uint64_t cap, std::shared_ptr<HttpDownloadProgress> progress)
        : dest_(std::move(dest)), strict_(strict), cap_(cap), progress_(std::move(progress))
    {
    }
    // Removes a temporary file that was never finished. After a successful Finish there is no
    // descriptor or name left, so the destination stays untouched.
    ~FileSink() override { Abandon(); }

    // Can run again for the same sink: counters restart and a file already open is emptied, so
    // bytes of an earlier reply do not mix with the new ones.
    void begin(int status, int64_t length) override
    {
        std::lock_guard<std::mutex> l(mu_);
        if (abandoned_) return;
        status_ = status;
        expected_ = length;
        written_ = 0;
        progress_->received.store(0);
        // A length is published only for a 200, so the size of an error page does not drive the
        // progress.
        progress_->expected.store(status == 200 ? length : -1);
        if (strict_ && status != 200) return;  // its body is not kept
        // The file is made when a body is first expected, so a strict download that is refused
        // straight away creates none.
        if (fd_ < 0) {
            create_temp_file_locked();
            if (fd_ < 0) return;
        } else if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
            error_ = errno;
        }
    }
    void write(const char* data, size_t len) override
    {
        std::lock_guard<std::mutex> l(mu_);
        // Counted even when nothing is stored, because Finish compares this sum with the announced
        // length.
        written_ += len;
        progress_->received.store(static_cast<int64_t>(written_));
        if (abandoned_ || fd_ < 0 || error_ != 0) return;
        size_t off = 0;
        // write may take fewer bytes than offered or be interrupted by a signal, so the loop goes
        // on from `off`. An error is only noted here and reported by Finish.
        while (off < len) {
            const ssize_t n = ::write(fd_, data + off, len - off);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_ = n < 0 ? errno : EIO;
                return;
            }
            off += static_cast<size_t>(n);
        }
    }
    uint64_t cap() const override { return cap_; }

    // After the reply ended: the file moved into place, or why not.
    OptionalHttpError Finish(int status)
    {
        // Competes with Abandon for this lock: if the cancel came first, nothing is moved into
        // place.
        std::lock_guard<std::mutex> l(mu_);
        progress_->finished.store(true);
        if (abandoned_) return HttpError{HttpError::kDownloadNotSaved, "the download was abandoned"};
        // An unknown length counts as complete. With 1000 bytes announced and 600 written the
        // transfer is short, which a strict download refuses.
        const bool complete = expected_ < 0 || static_cast<uint64_t>(expected_) == written_;
        // Checks both the final status and the one `begin` saw. If `begin` never ran, status_ is
        // still 0 and a strict download is refused.
        if (strict_ && (status != 200 || status_ != 200 || !complete)) {
            Drop();
            HttpError e{HttpError::kDownloadRefused, "HTTP " + std::to_string(status), status};
            return e;
        }
        if (fd_ < 0 && error_ == 0) {
            // No body came at all: an empty file.
            create_temp_file_locked();
        }
        bool ok = fd_ >= 0 && error_ == 0;
        // Flushed before the rename, so that a crash cannot leave the final name on a file whose
        // data never reached the disk.
        if (ok && ::fsync(fd_) != 0) error_ = errno, ok = false;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        // rename replaces a link planted at the destination, never its target.
        if (ok && ::rename(tmp_.c_str(), dest_.c_str()) != 0) error_ = errno, ok = false;
        if (!ok) {
            if (!tmp_.empty()) ::unlink(tmp_.c_str());
            tmp_.clear();
            return HttpError{HttpError::kDownloadNotSaved,
                             std::string("saving the download failed: ") + std::strerror(error_ ? error_ : EIO),
                             status};
        }
        // Forgets the name, so that a later Abandon has nothing to unlink.
        tmp_.clear();
        return std::nullopt;
    }
    // The flag makes later calls from the engine's thread store nothing, so a write arriving after
    // a cancel cannot bring the file back. Repeated calls do no harm.
    void Abandon()
    {
        std::lock_guard<std::mutex> l(mu_);
        abandoned_ = true;
        Drop();
    }

private:
    // The caller must hold mu_; locking it again here would deadlock.
    void Drop()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!tmp_.empty()) ::unlink(tmp_.c_str());
        tmp_.clear();
    }
    void create_temp_file_locked()
    {
        // Made in the destination's directory because rename works only within one file system.
        std::string name = dest_ + ".download-XXXXXX";
        // mkostemp writes the chosen name into its argument, so it needs a writable,
        // zero-terminated buffer.
        std::vector<char> templ(name.begin(), name.end());
        templ.push_back('\0');
        fd_ = ::mkostemp(templ.data(), O_CLOEXEC);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        tmp_ = templ.data();
        if (::fchmod(fd_, 0600) != 0) error_ = errno;
    }

    // Guards the descriptor, the name and the counters between the engine's writes and a cancel.
    // The fields of progress_ are read without it.
    std::mutex mu_;
    const std::string dest_;
    const bool strict_;
    const uint64_t cap_;
    std::shared_ptr<HttpDownloadProgress> progress_;
    int fd_ = -1;
    std::string tmp_;
    // The errno of a failed step, 0 while all is well; once set, `write` stores nothing more.
    int error_ = 0;
    int status_ = 0;
    // Negative means that no length is known.
    int64_t expected_ = -1;
    uint64_t written_ = 0;
    bool abandoned_ = false;
};

}  // namespace

// 250 of 1000 bytes give 0.25. An unknown length stays at 0.0 until the transfer is finished, and
// more bytes than announced are capped at 1.0.
double HttpDownloadProgress::fractionCompleted() const
{
    if (finished.load()) return 1.0;
    const int64_t total = expected.load();
    if (total <= 0) return 0.0;
    const double f = static_cast<double>(received.load()) / static_cast<double>(total);
    return f > 1.0 ? 1.0 : f;
}

HttpTaskPtr BaseHttpRequestMgr::DownloadRequestWithUrlStr(const std::string& url, const HttpHeaders& headers,
                                                          const std::string& saveFilePath, bool needCover,
                                                          HttpDownloadSuccess succeed, HttpFailure failed)
{
    DownloadOptions o;
    o.needCover = needCover;
    return DownloadRequestWithUrlStr(url, headers, saveFilePath, o, std::move(succeed), std::move(failed));
}

// Empty arguments and a kept file fail before this returns, on the caller's thread; everything
// later arrives on the main queue.
HttpTaskPtr BaseHttpRequestMgr::DownloadRequestWithUrlStr(const std::string& url, const HttpHeaders& headers,
                                                          const std::string& saveFilePath,
                                                          const DownloadOptions& options, HttpDownloadSuccess succeed,
                                                          HttpFailure failed)
{
    if (url.empty() || saveFilePath.empty()) {
        if (failed) failed(std::nullopt);
        return nullptr;
    }
    std::error_code ec;
    // The error_code form does not throw; if the check itself fails, the file counts as missing
    // and the download goes ahead.
    if (!options.needCover && std::filesystem::exists(saveFilePath, ec)) {
        // The caller learns that nothing was fetched: the kept file may not
        // be what it asked for.
        if (failed) failed(HttpError{-17, "a file exists at the destination and is kept"});
        return nullptr;
    }
    HttpHeaders h;
    const std::string ua = UserAgent();
    if (!ua.empty()) AddHeader(h, "User-Agent", ua);
    for (const auto& [n, v] : headers) AddHeader(h, n, v);
    WriteSystemLog("(BaseHttp)(DOWNLOAD)Request, URL: " + maskUrl(url) + ", HEADER: " + HeaderText(h) +
                   ", PATH: " + saveFilePath);
    EnsureEngine();
    BaseHttpRequestMgr& mgr = defaultMgr();
    const size_t q = url.find('?');
    CRefObj<AppCall> call(new AppCall(url, http::HTTP_GET, q == std::string::npos ? "" : url.substr(q + 1), ua));
    call->set_timeout(static_cast<uint64_t>(mgr.timeoutMs()));
    for (const auto& [n, v] : h) call->headers()[n] = v;
    if (url.compare(0, 8, "https://") == 0) call->set_trust(mgr.session());
    auto progress = std::make_shared<HttpDownloadProgress>();
    auto sink = std::make_shared<FileSink>(saveFilePath, options.strict, options.maxBytes, progress);
    call->set_sink(sink);
    AppCall* raw = call.get();
    // Weak, so that the cancel closure in a task the caller keeps does not by itself hold the
    // sink.
    std::weak_ptr<FileSink> weak_sink = sink;
    // The task owns the sink, which is therefore still there to be finished when the reply ends.
    CRefObj<ITask> done(MakeTask([raw, url, sink, succeed, failed]() {
        Outcome o = ReadOutcome(raw, url);
        OptionalHttpError move_error;
        if (o.transport_error) {
            // A broken transfer leaves no partial file, in strict mode or not.
            sink->Abandon();
        } else {
            // Done before posting to the main queue, so the file is already in place when
            // `succeed` runs.
            move_error = sink->Finish(static_cast<int>(o.response->statusCode));
        }
        MainQueue::Async([o = std::move(o), url, move_error, succeed, failed]() {
            if (o.transport_error) {
                LogResponse(url, 0, &o.error);
                if (failed) failed(o.error);
                return;
            }
            LogResponse(url, o.response->statusCode, nullptr);
            // The server answered but the file was refused or could not be saved. The response is
            // logged all the same, and the caller gets the failure.
            if (move_error) {
                if (failed) failed(move_error);
                return;
            }
            if (succeed) succeed(o.response->statusCode);
        });
    }));
    http::call3(raw, done);
    // A cancel stops the call first and then abandons the sink, which closes and deletes the
    // temporary file.
    return std::make_shared<HttpTask>(HttpTask{"DOWNLOAD", url,
                                               [call, weak_sink] {
                                                   http::cancel3(call.get(), true);
                                                   if (auto s = weak_sink.lock()) s->Abandon();
                                               },
                                               progress});
}

// ---- trust ----

std::shared_ptr<const CTlsTrust> BaseHttpRequestMgr::MakeTrustLocked()
{
    // Needs mu_ held by the caller, as in session(). The result is a snapshot of the settings, so
    // a setter that changes one must reset session_ for it to take effect.
    CTlsTrust::Options o;
    o.system_store = system_store_;
    if (auto s = ProviderSettings::Current()) {
        const std::string ca = s->String("ca_file");
        if (!ca.empty()) o.ca_files.push_back(ca);
    }
    if (auto b = Bundle::Current())
        if (auto der = b->ReadResource("ZovoPrivateRoot", "cer")) o.private_root_der = *der;
    o.ignore_all = ignore_auth_;
    o.ignore_hosts = ignore_hosts_;
    // The callback captures nothing, so it can run on a connection's thread without the manager or
    // its lock.
    o.report = [](CTlsTrust::Step step, const std::string& host, int port) {
        switch (step) {
        case CTlsTrust::Step::kStart:
            WriteSystemLog("(BaseHttp) Authentication start, method: NSURLAuthenticationMethodServerTrust, protocol: "
                           "https, host: " + host + ":" + std::to_string(port));
            break;
        case CTlsTrust::Step::kTryPrivate: WriteSystemLog("(BaseHttp) Authentication try self auth"); break;
        case CTlsTrust::Step::kPrivateOk: WriteSystemLog("(BaseHttp) Authentication self auth succeed"); break;
        case CTlsTrust::Step::kTrusted: WriteSystemLog("(BaseHttp) Authentication end"); break;
        case CTlsTrust::Step::kIgnored:
            WriteSystemLog("(BaseHttp) Authentication end,ignore test authHost: " + host);
            // Every server let through unchecked is on the record.
            ApiLogWarning("[BaseHttp] certificate of " + host + ":" + std::to_string(port) +
                          " not verified; accepted because certificate checks are off");
            break;
        case CTlsTrust::Step::kRefused: WriteSystemLog("(BaseHttp) Authentication end, no cred"); break;
        }
    };
    return CTlsTrust::Make(std::move(o));
}

// Built on first use and then shared. Callers hold their own pointer, so a reset does not pull the
// trust from under a running request.
std::shared_ptr<const CTlsTrust> BaseHttpRequestMgr::session()
{
    std::lock_guard<std::mutex> g(mu_);
    if (!session_) session_ = MakeTrustLocked();
    return session_;
}

bool BaseHttpRequestMgr::isIgnoreAuth() const
{
    std::lock_guard<std::mutex> g(mu_);
    return ignore_auth_;
}

void BaseHttpRequestMgr::setIgnoreAuth(bool ignore)
{
    std::lock_guard<std::mutex> g(mu_);
    // An unchanged value keeps the cached trust. This matters because the start-up hook sets the
    // switch again at each settings notice.
    if (ignore == ignore_auth_) return;
    ignore_auth_ = ignore;
    // Requests under way keep their trust and finish; the next request makes
    // a new one, whose connections are its own.
    session_.reset();
}

// Replaces the whole list. The comparison is by order too, so the same hosts in another order also
// lead to a new trust.
void BaseHttpRequestMgr::setIgnoreAuthHosts(std::vector<std::string> hosts)
{
    std::lock_guard<std::mutex> g(mu_);
    if (hosts == ignore_hosts_) return;
    ignore_hosts_ = std::move(hosts);
    session_.reset();
}

std::vector<std::string> BaseHttpRequestMgr::ignoreAuthHosts() const
{
    std::lock_guard<std::mutex> g(mu_);
    return ignore_hosts_;
}

void BaseHttpRequestMgr::setUseSystemStore(bool use)
{
    std::lock_guard<std::mutex> g(mu_);
    system_store_ = use;
    session_.reset();
}

// A value of 0 or less restores the normal timeout. Calls already started keep theirs, since the
// value is copied into each call.
void BaseHttpRequestMgr::setTimeoutMsForTesting(int64_t ms)
{
    std::lock_guard<std::mutex> g(mu_);
    timeout_ms_ = ms > 0 ? ms : kTimeoutMs;
}

int64_t BaseHttpRequestMgr::timeoutMs() const
{
    std::lock_guard<std::mutex> g(mu_);
    return timeout_ms_;
}

// Lets another TLS context use the same anchors as the requests here. session() takes the lock
// itself, so this must not be called with mu_ held.
void BaseHttpRequestMgr::addAnchors(SSL_CTX* ctx)
{
    if (auto t = session()) t->AddAnchors(ctx);
}
