// The application's one HTTP client. Every web request of the application
// goes through it: one class method per HTTP method builds the request with
// the standard time-out and headers, sends it on the project's HTTP engine,
// writes the system-log lines and calls the caller back on the main queue.
// The shared manager also owns the trust decision on server certificates:
// the system store and the provider's CA file, then the private root that
// ships with the application, then, when certificate checks are switched off,
// any certificate (each one let through is logged with its host).
#pragma once

#include <openssl/ssl.h>

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CTlsTrust;

using HttpHeaders = std::map<std::string, std::string>;

struct URLResponse {
    bool isHTTP = true;
    int64_t statusCode = 0;
    std::string url;
    HttpHeaders headers;

    // The status of an HTTP response, else 0.
    int64_t _resCode() const { return isHTTP ? statusCode : 0; }
    std::optional<HttpHeaders> _allHeaders() const
    {
        return isHTTP ? std::optional<HttpHeaders>(headers) : std::nullopt;
    }
};
using URLResponsePtr = std::shared_ptr<const URLResponse>;
// 0 for no response.
int64_t _resCode(const URLResponse* response);

struct HttpError {
    // A refused server certificate: the platform's "cancelled" code.
    static constexpr int64_t kCancelled = -999;
    // A listening end that a request's peer check refused.
    static constexpr int64_t kPeerRefused = -3002;

    // A strict download whose reply was no complete 200 (httpStatus says
    // what came; 200 for a body shorter than its length).
    static constexpr int64_t kDownloadRefused = -3001;
    // A download whose file could not be written or moved into place.
    static constexpr int64_t kDownloadNotSaved = -3000;

    int64_t code = 0;  // kCancelled, or the engine's (negative) transport code
    std::string localizedDescription;
    int64_t httpStatus = 0;  // the reply's status where one came

    // The domain a failure's detail object names for an answer that never came.
    static constexpr const char* kDomain = "HttpError";
    // This error as the detail of a failure block: {"error_domain",
    // "error_code", "localizedDescription"} (RuzAccMgr::IsErrorObject).
    Json::Value detailObject() const
    {
        Json::Value v(Json::objectValue);
        v["error_domain"] = kDomain;
        v["error_code"] = static_cast<Json::Int64>(code);
        v["localizedDescription"] = localizedDescription;
        return v;
    }
};
using OptionalHttpError = std::optional<HttpError>;

// How far a download has come, written by the engine's thread.
struct HttpDownloadProgress {
    std::atomic<int64_t> received{0};
    std::atomic<int64_t> expected{-1};  // the final reply's Content-Length, -1 unknown
    std::atomic<bool> finished{false};

    // bytes / Content-Length of the reply in progress; 0 without a length
    // until the end, 1 once finished.
    double fractionCompleted() const;
};

// What a request method started; callers need not keep it.
struct HttpTask {
    std::string method;
    std::string url;
    // Stops the request where it is: its callbacks no longer run, unless one
    // was already on its way to the main queue. Main thread; empty for none.
    std::function<void()> cancel;
    // Downloads only.
    std::shared_ptr<const HttpDownloadProgress> progress;
};
using HttpTaskPtr = std::shared_ptr<const HttpTask>;

// What one request asks of the layer beyond the usual.
struct HttpRequestOptions {
    // Asked on the connected socket before a byte is sent: "" lets the
    // request go; any other text fails it (HttpError::kPeerRefused with that
    // text as its description). The request has a connection of its own.
    std::function<std::string(int socket)> peerCheck;
};

using HttpDataSuccess = std::function<void(const std::string& data, URLResponsePtr response)>;
using HttpFailure = std::function<void(const OptionalHttpError& error)>;
using HttpDownloadSuccess = std::function<void(int64_t statusCode)>;

class BaseHttpRequestMgr {
public:
    static constexpr int64_t kTimeoutMs = 30000;

    static BaseHttpRequestMgr& defaultMgr();

    // GET with the query built from "lang", "country" and the parameters
    // (values percent-encoded; a value that is not text goes as compact JSON).
    static HttpTaskPtr GETRequestWithUrlStr(const std::string& url, const Json::Value& parameters,
                                            const HttpHeaders& headers, HttpDataSuccess succeed, HttpFailure failed);
    static HttpTaskPtr GETRequestWithUrlStr(const std::string& url, const Json::Value& parameters,
                                            const HttpHeaders& headers, const HttpRequestOptions& options,
                                            HttpDataSuccess succeed, HttpFailure failed);
    // GET with the caller's parameters only and no standard headers.
    static HttpTaskPtr pureGETRequestWithUrlStr(const std::string& url, const Json::Value& parameters,
                                                const HttpHeaders& headers, HttpDataSuccess succeed,
                                                HttpFailure failed);
    static HttpTaskPtr POSTRequestWithUrlStr(const std::string& url, const std::optional<std::string>& uploadData,
                                             const HttpHeaders& headers, HttpDataSuccess succeed, HttpFailure failed);
    static HttpTaskPtr PUTRequestWithUrlStr(const std::string& url, const std::optional<std::string>& uploadData,
                                            const HttpHeaders& headers, HttpDataSuccess succeed, HttpFailure failed);
    static HttpTaskPtr PATCHRequestWithUrlStr(const std::string& url, const std::optional<std::string>& uploadData,
                                              const HttpHeaders& headers, HttpDataSuccess succeed, HttpFailure failed);
    static HttpTaskPtr DELETERequestWithUrlStr(const std::string& url, const HttpHeaders& headers,
                                               HttpDataSuccess succeed, HttpFailure failed);
    // Saves the body through a 0600 temporary file beside the destination,
    // renamed onto it. An existing file with needCover false is kept and the
    // failure block is called (nothing is sent).
    static HttpTaskPtr DownloadRequestWithUrlStr(const std::string& url, const HttpHeaders& headers,
                                                 const std::string& saveFilePath, bool needCover,
                                                 HttpDownloadSuccess succeed, HttpFailure failed);
    // The body goes to the temporary file as it arrives (never whole in
    // memory), at most maxBytes of it. strict: only a 200 reply with all of
    // its announced length is moved into place; any other status or a short
    // body ends in failed with kDownloadRefused and leaves no file.
    struct DownloadOptions {
        bool needCover = true;
        bool strict = false;
        uint64_t maxBytes = uint64_t{1} << 30;
    };
    static HttpTaskPtr DownloadRequestWithUrlStr(const std::string& url, const HttpHeaders& headers,
                                                 const std::string& saveFilePath, const DownloadOptions& options,
                                                 HttpDownloadSuccess succeed, HttpFailure failed);

    // The first preferred language, "en" without one.
    static std::string systemLanguage();
    // The locale's identifier, language and region joined by "_" ("zh_CN").
    static std::string currentCountry();
    // The URL up to its first "?", a one-time code that is a segment of the
    // path (second-factor activation, authorization-code address) shown as "*".
    static std::string maskUrl(const std::string& url);
    // The machine's name fit for a URL: percent-encoded, kept whole when every
    // character is allowed, else its first 20 allowed characters, else the
    // model, "_" and the current time in seconds.
    static std::string _safeName();
    static std::string _safeName(const std::string& name, const std::string& model, int64_t nowSeconds);

    // The trust every request of the current generation carries (made when
    // there is none); requests share connections only within a generation.
    std::shared_ptr<const CTlsTrust> session();
    bool isIgnoreAuth() const;
    // A change starts a new generation: connections made before it are not
    // used again. Setting the same value changes nothing.
    void setIgnoreAuth(bool ignore);
    // host:port pairs let through when their certificate fails (besides
    // ignoreAuth, which lets every server through).
    void setIgnoreAuthHosts(std::vector<std::string> hosts);
    std::vector<std::string> ignoreAuthHosts() const;
    // The trusted anchors for the application's other TLS clients.
    void addAnchors(SSL_CTX* ctx);
    // Tests: the system's CAs left out of the trust.
    void setUseSystemStore(bool use);
    // Tests: the time-out of every later request.
    void setTimeoutMsForTesting(int64_t ms);
    int64_t timeoutMs() const;

private:
    BaseHttpRequestMgr() = default;
    std::shared_ptr<const CTlsTrust> MakeTrustLocked();

    mutable std::mutex mu_;
    bool ignore_auth_ = false;
    bool system_store_ = true;
    int64_t timeout_ms_ = kTimeoutMs;
    std::vector<std::string> ignore_hosts_;
    std::shared_ptr<const CTlsTrust> session_;
};
