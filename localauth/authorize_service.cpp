/*
 * Decides whether a web page may learn about the signed-in account and obtain an authorization
 * code. GenSignatureKey opens a sign-on by storing a derived key; CheckLoginState and
 * LoginAuthorize derive it again from their own request and compare the two before they read the
 * account. LoginAuthorize stores a code with auth_status 1 and posts an event,
 * HandleAuthResultEvent later sets 2 or 3, and CheckLoginState reports the status to the page. The
 * sign-on key, the account store and the client slot are shared state, each behind its own lock.
 */
#include "localauth/authorize_service.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>

#include "base/clock.h"
#include "localauth/event_channel.h"
#include "localauth/logger.h"

namespace localauth {

namespace {

constexpr int64_t kTimeWindowSeconds = 900;
constexpr size_t kSignatureDigits = 16;
const char kLoginFail[] = "local-authorize/login_verify_signature_fail";

std::string Hex(const unsigned char* p, size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out += d[p[i] >> 4];
        out += d[p[i] & 15];
    }
    return out;
}

std::string Md5Hex(const std::string& text)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), md, &n, EVP_md5(), nullptr);
    return Hex(md, n);
}

// With no ":" find returns npos and the whole text is kept; "a.b:80" gives "a.b".
std::string HostWithoutPort(const std::string& host) { return host.substr(0, host.find(':')); }

// The host part (with its port) of a referer, as a URL parser reads it;
// false for a text that is no URL.
bool RefererHost(const std::string& referer, std::string& host)
{
    // Cleared first, so a true result without a host leaves it empty, which isHostAllowed then
    // refuses.
    host.clear();
    for (unsigned char c : referer)
        if (c < 0x20 || c == 0x7f) return false;
    for (size_t i = 0; i < referer.size(); ++i) {
        if (referer[i] != '%') continue;
        if (i + 2 >= referer.size() || !std::isxdigit(static_cast<unsigned char>(referer[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(referer[i + 2])))
            return false;
    }
    const size_t scheme_end = referer.find("://");
    if (scheme_end == std::string::npos) return true;  // a path: no host
    if (scheme_end == 0) return false;                  // "missing protocol scheme"
    for (size_t i = 0; i < scheme_end; ++i) {
        const char c = referer[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return true;
    }
    std::string authority = referer.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority = authority.substr(at + 1);
    for (char c : authority)
        if (c == ' ' || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' ||
            c == '|' || c == '}')
            return false;
    host = authority;
    return true;
}

const char* kNoAccount = "local-authorize/no_account";

std::shared_ptr<UserAuthService>& UserAuthSlot()
{
    static std::shared_ptr<UserAuthService> s;
    return s;
}
std::mutex& UserAuthLock()
{
    static std::mutex m;
    return m;
}

}  // namespace

std::string SignOnKey::Get() const
{
    std::lock_guard<std::mutex> g(mu_);
    return key_;
}

void SignOnKey::Set(std::string key)
{
    std::lock_guard<std::mutex> g(mu_);
    key_ = std::move(key);
}

SignOnKey& GlobalSignOnKey()
{
    static SignOnKey k;
    return k;
}

bool isHostAllowed(std::string_view host, const std::vector<std::string>& patterns)
{
    // A host without a dot, such as a bare machine name, is refused even when a pattern equals it.
    if (host.empty() || host.find("://") != std::string_view::npos || host.find('/') != std::string_view::npos ||
        host.find('.') == std::string_view::npos)
        return false;
    for (const std::string& p : patterns) {
        if (p.empty() || p.find("://") != std::string::npos || p.find('/') != std::string::npos) continue;
        // For "*.b.c" the suffix is ".b.c": "a.b.c" and "x.a.b.c" match, while "b.c" is too short.
        // The pattern "*." has only two characters and falls to the exact comparison.
        if (p.size() > 2 && p.compare(0, 2, "*.") == 0) {
            const std::string_view suffix = std::string_view(p).substr(1);  // ".domain"
            if (host.size() > suffix.size() && host.substr(host.size() - suffix.size()) == suffix) return true;
        } else if (host == p) {
            return true;
        }
    }
    return false;
}

// The number in each message tells which check failed: the request's host, an unreadable referer,
// or the referer's host. An empty referer passes the second and fails the third, as its host is
// empty.
Status PublicFiltering(const RequestContext& ctx, const std::vector<std::string>& patterns)
{
    if (!isHostAllowed(HostWithoutPort(ctx.host), patterns)) return StdError::New(kLoginFail, "illegal request【1】");
    std::string referer_host;
    if (!RefererHost(ctx.referer, referer_host)) return StdError::New(kLoginFail, "illegal request【2】");
    if (!isHostAllowed(referer_host, patterns)) return StdError::New(kLoginFail, "illegal request【3】");
    return std::nullopt;
}

// A page must come back with the same timestamp, rd, host and full referer to get the same key
// again. The timestamp enters as a number, so "+5" and "5" give the same key.
std::string generateSignatureKey(int64_t timestamp, const std::string& rd, const RequestContext& ctx,
                                 const std::string& word)
{
    return Md5Hex(std::to_string(timestamp) + rd + HostWithoutPort(ctx.host) + ctx.referer + word);
}

std::string TimestampSignature(int64_t timestamp, const std::string& key)
{
    const std::string text = std::to_string(timestamp);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), mac, &n);
    // The 32 bytes give 64 digits, of which the first 16, or 8 bytes, are kept; VerifySignature
    // relies on that length.
    return Hex(mac, n).substr(0, kSignatureDigits);
}

Status VerifySignature(int64_t timestamp, const std::string& signature, const std::string& key)
{
    const int64_t now = ClockUnixSeconds();
    // The window is added to now rather than to timestamp, which may lie near the int64_t limits
    // and could overflow. With now at 10000, 9100 and 10900 pass and 9099 fails.
    if (timestamp < now - kTimeWindowSeconds || timestamp > now + kTimeWindowSeconds)
        return StdError::New(kLoginFail, "timestamp timeout");
    const std::string expected = TimestampSignature(timestamp, key);
    // The length is tested first because CRYPTO_memcmp reads 16 bytes of both texts. Upper-case
    // digits do not match.
    if (signature.size() != kSignatureDigits ||
        CRYPTO_memcmp(signature.data(), expected.data(), kSignatureDigits) != 0)
        return StdError::New(kLoginFail, "signature mismatching");
    return std::nullopt;
}

std::string RandString(size_t length)
{
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr unsigned kCount = 62;
    // Bytes of 248 and above are thrown away, so every character is equally likely.
    constexpr unsigned kLimit = 256 - 256 % kCount;
    std::string out;
    out.reserve(length);
    unsigned char buf[64];
    while (out.size() < length) {
        if (RAND_bytes(buf, sizeof buf) != 1) continue;
        for (unsigned char b : buf) {
            if (b >= kLimit) continue;
            // kLimit is 248, four whole rounds of 62: byte 247 gives index 61, the last character,
            // and each index comes from exactly four byte values.
            out += kAlphabet[b % kCount];
            if (out.size() == length) break;
        }
    }
    return out;
}

bool ParseTimestamp(const std::string& text, int64_t& out)
{
    size_t i = 0;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    if (i >= text.size()) return false;
    uint64_t v = 0;
    const uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        const unsigned d = static_cast<unsigned>(c - '0');
        // Tested before multiplying, so v cannot pass limit. On the positive side v =
        // 922337203685477580 takes the digit 7 but not 8, since (limit - 8) / 10 is
        // 922337203685477579.
        if (v > (limit - d) / 10) return false;
        v = v * 10 + d;
    }
    // Negated while still unsigned, because 2^63 has no positive int64_t form.
    out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
}

// accounts and sign_on are kept as references and must outlive the service; user_auth may be null,
// and LoginAuthorize then reports that there is no client.
LocalAuthorizeService::LocalAuthorizeService(std::shared_ptr<UserAuthService> user_auth, SDKManager& accounts,
                                             AuthorizeSettings settings, SignOnKey& sign_on)
    : user_auth_(std::move(user_auth)), accounts_(accounts), settings_(std::move(settings)), sign_on_(sign_on)
{
}

Status LocalAuthorizeService::GenSignatureKey(const RequestContext& ctx, const GenSignatureKeyRequest& req,
                                              GenSignatureKeyResponse& out)
{
    if (Status st = PublicFiltering(ctx, settings_.host_patterns)) return st;
    int64_t ts = 0;
    if (!ParseTimestamp(req.timestamp, ts)) return StdError::New("parameter/invalid", "timestamp error");
    if (Status st = VerifySignature(ts, req.signature, settings_.page_key)) return st;
    const std::string key = generateSignatureKey(ts, req.rd, ctx, settings_.sign_word);
    // One key is held at a time, so opening a sign-on makes a different earlier key stop matching.
    sign_on_.Set(key);
    // A new sign-on ends whatever authorization was pending.
    accounts_.UpdateCurrentAccount([](AccountInfo& a) {
        a.auth_status = 0;
        a.code.clear();
        a.state.clear();
        return true;
    });
    // With no account stored the update above does nothing, and the key is still handed out.
    out.signature_key = key;
    return std::nullopt;
}

Status LocalAuthorizeService::CheckLoginState(const RequestContext& ctx, const CheckLoginStateRequest& req,
                                              CheckLoginStateResponse& out)
{
    if (Status st = PublicFiltering(ctx, settings_.host_patterns)) return st;
    int64_t ts = 0;
    if (!ParseTimestamp(req.timestamp, ts)) return StdError::New("parameter/invalid", "timestamp error");
    const std::string open = sign_on_.Get();
    const std::string key = generateSignatureKey(ts, req.rd, ctx, settings_.sign_word);
    // An empty open key means that no sign-on is open; equal sizes are needed because
    // CRYPTO_memcmp reads key.size() bytes from both.
    if (open.empty() || key.size() != open.size() || CRYPTO_memcmp(key.data(), open.data(), key.size()) != 0)
        return StdError::New("local-authorize/oauth2_verify_sign_fail", "signature key error");
    // The page repeats the timestamp its key was derived from, so polling works until 900 s after
    // that timestamp and then ends with a timeout.
    if (Status st = VerifySignature(ts, req.signature, open)) return st;
    std::optional<AccountInfo> a = accounts_.GetCurrentAccount();
    if (!a) return StdError::New("local-authorize/get_current_account_fail", "get current account info fail");
    if (a->account.empty()) return StdError::New(kNoAccount, "no account");
    // A refusal closes the sign-on: this answer still carries 3, while the cleared key makes the
    // next call fail until GenSignatureKey opens a new one.
    if (a->auth_status == 3) sign_on_.Set(std::string());
    out.client_name = a->client_name;
    out.client_version = a->client_version;
    out.userid = a->userid;
    out.account = a->account;
    out.avatar = a->avatar;
    out.auth_status = a->auth_status;
    // The code is the page's only once the user has agreed.
    out.code = a->auth_status == 2 ? a->code : std::string();
    out.auth_uri = a->auth_uri;
    out.auth_provider = a->auth_provider;
    return std::nullopt;
}

Status LocalAuthorizeService::LoginAuthorize(const RequestContext& ctx, const LoginAuthorizeRequest& req,
                                             LoginAuthorizeResponse&)
{
    if (Status st = PublicFiltering(ctx, settings_.host_patterns)) return st;
    const std::string open = sign_on_.Get();
    const std::string key = generateSignatureKey(req.timestamp, req.rd, ctx, settings_.sign_word);
    if (open.empty() || key.size() != open.size() || CRYPTO_memcmp(key.data(), open.data(), key.size()) != 0)
        return StdError::New("local-authorize/oauth2_verify_sign_fail", "signature key error");
    // The userid is appended to the key, so a signature made for 12 does not fit a request for 13,
    // and one made for CheckLoginState fits neither.
    if (Status st = VerifySignature(req.timestamp, req.signature, open + std::to_string(req.userid))) return st;
    // A code is asked only for the account signed in here.
    std::optional<AccountInfo> a = accounts_.GetCurrentAccount();
    if (!a || a->account.empty()) return StdError::New(kNoAccount, "no account");
    if (a->userid != req.userid) return StdError::New("parameter/invalid", "userid mismatch");
    if (!user_auth_)
        return StdError::New("local-authorize/oauth2_get_authorize_fail", "get oauth2 authorize failed[no client]");
    std::string code, state;
    if (Status st = user_auth_->GetOauth2Code(ctx, code, state)) return st;
    // Stored before the event is posted, so the handler of the answer finds the code and state it
    // has to approve.
    accounts_.UpdateCurrentAccount([&](AccountInfo& acc) {
        acc.auth_status = 1;
        acc.code = code;
        acc.state = state;
        return true;
    });
    const uint64_t id = sdk::PostEventFromGo(AuthEventAuthRequest, ordered_json{{"code", code}, {"state", state}});
    AppLogger()->Info("local authorize - info[用户鉴权请求事件][1002][" + std::to_string(id) + "]");
    return std::nullopt;
}

void HandleUserInfoEvent(SDKManager& accounts, uint64_t, const std::string& text)
{
    // The whole account is replaced, so auth_status, code and state also take the text's values,
    // or 0 and empty where it has none.
    if (Status st = accounts.UpdateCurrentAccountInfo(text)) {
        AppLogger()->Error("local authorize - fail[同步已登录用户信息失败][1001][" + st->Error() + "]");
        return;
    }
    std::optional<AccountInfo> a = accounts.GetCurrentAccount();
    AppLogger()->Info("local authorize - info[同步已登录用户信息成功][1001][" + (a ? a->account : std::string()) + "]");
}

// Works in stages: decode and type-check, require success to be true, approve the code through
// user_auth, then store the outcome. Each early return leaves the stored auth_status as it was;
// past them it becomes 2 or 3.
void HandleAuthResultEvent(SDKManager& accounts, UserAuthService* user_auth, uint64_t, const std::string& text)
{
    std::shared_ptr<Logger> log = AppLogger();
    ordered_json doc;
    std::string error;
    const ordered_json* data = nullptr;
    const ordered_json* payload = nullptr;
    bool decoded = ParseJson(text, doc, &error) && doc.is_object();
    const ordered_json* success = decoded ? FindMember(doc, "success") : nullptr;
    if (decoded) {
        data = FindMember(doc, "data");
        if (data && !data->is_null() && !data->is_object()) decoded = false, error = "data must be an object";
        if (success && !success->is_null() && !success->is_boolean()) decoded = false, error = "success must be a boolean";
    }
    if (decoded && data && data->is_object()) {
        payload = FindMember(*data, "payload");
        if (payload && !payload->is_null() && !payload->is_object()) decoded = false, error = "payload must be an object";
    }
    std::string token, auth_uri, auth_provider;
    bool confirm = false;
    // Without a payload token stays empty and confirm stays false, which leads to status 3.
    if (decoded && payload && payload->is_object()) {
        auto text_of = [&](const char* k, std::string& out) {
            const ordered_json* v = FindMember(*payload, k);
            if (!v || v->is_null()) return true;
            if (!v->is_string()) return false;
            out = v->get<std::string>();
            return true;
        };
        const ordered_json* c = FindMember(*payload, "confirm");
        if (!text_of("access_token", token) || !text_of("auth_uri", auth_uri) ||
            !text_of("auth_provider", auth_provider) || (c && !c->is_null() && !c->is_boolean())) {
            decoded = false;
            error = "payload fields of the wrong type";
        } else if (c && c->is_boolean()) {
            confirm = c->get<bool>();
        }
    }
    if (!decoded) {
        log->Error("local authorize - fail[处理事情JSON解析失败][1003][" + error + "]");
        return;
    }
    if (!success || !success->is_boolean() || !success->get<bool>()) {
        log->Error("local authorize - fail[处理事情结果失败][1003][]");
        return;
    }
    // This is a copy, so the call to user_auth runs without the store's lock and pages can read
    // the state meanwhile.
    std::optional<AccountInfo> a = accounts.GetCurrentAccount();
    if (!a) {
        log->Error("local authorize - fail[缺失帐号信息][1003][]");
        return;
    }
    // Confirmed only once the code is approved with the user's own token.
    bool approved = false;
    if (!token.empty()) {
        const std::string provider = auth_provider.empty() ? a->auth_provider : auth_provider;
        // The explicit Status gives both branches of ?: one type; a null client becomes an error
        // and so ends in status 3.
        Status st = user_auth ? user_auth->Oauth2AuthorizeCode(token, a->code, a->state, provider)
                              : Status(StdError::New("local-authorize/oauth2_authorize_code_fail",
                                                     "oauth2 authorize code failed"));
        if (st) {
            log->Error("local authorize - fail[授权签名失败][1003][" + st->Error() + "]");
        } else {
            approved = true;
            log->Info("local authorize - info[授权签名成功][1003]");
        }
    }
    // && binds tighter than ?:, so 2 needs both; a confirm of true with an empty token gives 3.
    const int32_t status = confirm && approved ? 2 : 3;
    std::string name;
    const bool stored = accounts.UpdateCurrentAccount([&](AccountInfo& acc) {
        acc.auth_status = status;
        acc.auth_uri = auth_uri;
        acc.auth_provider = auth_provider;
        name = acc.account;
        return true;
    });
    if (!stored) {
        log->Error("local authorize - fail[更新用户登录状态失败][1003][no account stored]");
        return;
    }
    log->Info("local authorize - info[同步用户鉴权结果成功][1003][" + name + "]");
}

void SetUserAuthSvc(std::shared_ptr<UserAuthService> svc)
{
    std::lock_guard<std::mutex> g(UserAuthLock());
    UserAuthSlot() = std::move(svc);
}

std::shared_ptr<UserAuthService> UserAuthSvc()
{
    std::lock_guard<std::mutex> g(UserAuthLock());
    return UserAuthSlot();
}

void RegisterAuthorizeEventHandlers()
{
    event::RegisterEventHandler(AuthEventUserInfo,
                                [](uint64_t id, const std::string& text) { HandleUserInfoEvent(SdkMgr(), id, text); });
    event::RegisterEventHandler(AuthEventAuthResult, [](uint64_t id, const std::string& text) {
        // Looked up at each event, so a client set after registration is used; ua shares ownership
        // until the handler returns, which keeps the raw pointer valid even if SetUserAuthSvc puts
        // in another.
        std::shared_ptr<UserAuthService> ua = UserAuthSvc();
        HandleAuthResultEvent(SdkMgr(), ua.get(), id, text);
    });
}

}  // namespace localauth
