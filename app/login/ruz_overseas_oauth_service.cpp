/*
 * Builds the address of the overseas sign-in page and later takes the authorisation code out of
 * the callback address. Build puts the device id and a fresh nonce into a state value, asks the
 * domain service for the host, remembers the state and hands over the URL. codeFromCallbackURL
 * returns a code only when the callback carries one of the remembered states, which it uses up.
 * Those states live in one list in memory, limited in age and number, so a callback after a
 * restart is refused. The device id is kept in the defaults and outlives the process.
 */
#include "app/login/ruz_overseas_oauth_service.h"

#include <openssl/rand.h>

#include <cctype>
#include <deque>
#include <mutex>

#include "app/api/api_log.h"
#include "app/api/api_text.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/platform/defaults.h"
#include "app/foundation/runtime/runtime.h"
#include "app/foundation/utils/ruz_verify.h"
#include "base/base64.h"

namespace {
constexpr const char* kTag = "[OverseasOAuth]";
constexpr const char* kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int64_t kPassportDomainType = 4;

// The states handed out and not yet seen back, oldest first.
struct Pending {
    std::string state;
    // Runtime clock when the state was stored, which is after the domain arrived; its lifetime
    // counts from here.
    int64_t madeMs = 0;
};
// Guards PendingStates; hold it for every use of the list.
std::mutex& PendingMutex()
{
    static std::mutex mu;
    return mu;
}
std::deque<Pending>& PendingStates()
{
    static std::deque<Pending> states;
    return states;
}
int64_t NowMs() { return Runtime::Current()->NowMs(); }

// Call with PendingMutex held. Checking only the front is enough because states are appended as
// they are made. A state aged exactly the lifetime is still kept.
void DropExpiredLocked(std::deque<Pending>& states)
{
    const int64_t now = NowMs();
    while (!states.empty() && now - states.front().madeMs > RuzOverseasOAuthService::kPendingStateLifetimeMs)
        states.pop_front();
}

void RememberState(const std::string& state)
{
    std::lock_guard g(PendingMutex());
    auto& states = PendingStates();
    DropExpiredLocked(states);
    // Trimming follows the push, so when the list is full the newest state stays and the oldest
    // sign-in still waiting can no longer be completed.
    states.push_back({state, NowMs()});
    while (states.size() > RuzOverseasOAuthService::kPendingStateLimit) states.pop_front();
}

bool TakeState(const std::string& state)
{
    std::lock_guard g(PendingMutex());
    auto& states = PendingStates();
    // Expiry runs before the search, so a state past its lifetime cannot match even if nothing has
    // cleared it since.
    DropExpiredLocked(states);
    for (auto it = states.begin(); it != states.end(); ++it)
        if (!state.empty() && it->state == state) {
            states.erase(it);
            return true;
        }
    return false;
}

// Random bytes from the system's generator; false when it cannot give them.
bool RandomBytes(unsigned char* out, size_t n) { return RAND_bytes(out, static_cast<int>(n)) == 1; }

// Percent escapes decoded; a "+" stays a "+".
std::optional<std::string> Unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            // Turning "+" into a blank here would stop a base64 state that came back unescaped
            // from matching the stored one.
            out += s[i];
            continue;
        }
        // A broken escape, such as "%zz" or a final "%4", voids the whole text. For "%3D" alone, i
        // + 2 is 2 and the size 3, so it just fits.
        if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
            return std::nullopt;
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

// The result is https whatever scheme the domain came with. One trailing slash is cut because the
// caller appends a path that starts with one.
std::string PassportBase(std::string domain)
{
    if (domain.rfind("http://", 0) == 0) domain = domain.substr(7);
    else if (domain.rfind("https://", 0) == 0) domain = domain.substr(8);
    if (!domain.empty() && domain.back() == '/') domain.pop_back();
    return "https://" + domain;
}

// Without a completion nothing happens, not even the creation of a device id. Failures before the
// domain request call the completion before Build returns; no URL is reported as nullopt.
void Build(bool webView, RuzOverseasOAuthService::UrlBlock completion)
{
    if (!completion) return;
    const std::string deviceId = RuzOverseasOAuthService::ruz_getOrCreateDeviceId();
    if (deviceId.empty()) {
        ApiLogError(std::string(kTag) + " Failed to get or create device ID");
        completion(std::nullopt);
        return;
    }
    // The other state fields repeat from one sign-in to the next, so the nonce is what tells two
    // states apart. A failed random source gives an empty text, caught by the size test.
    const std::string nonce = RuzOverseasOAuthService::ruz_generateNonceWithLength(10);
    if (nonce.size() != 10) {
        ApiLogError(std::string(kTag) + " Failed to serialize state JSON: no random source");
        completion(std::nullopt);
        return;
    }
    Json::Value s(Json::objectValue);
    s["device_id"] = deviceId;
    s["user_agent"] = webView ? "Razeduzo_iOS_WebView" : "Razeduzo_MacOS_Catalyst";
    s["auth_source"] = webView ? "webview" : "desktop";
    s["nonce"] = nonce;
    const std::string state = Base64Encode(CompactJson(s));
    const std::string scheme = webView ? "x-vynsdwan-auth" : RuzOverseasOAuthService::kCallbackScheme;
    const std::string redirect = scheme + "://" + RuzOverseasOAuthService::kCallbackHost;
    auto& domains = ZovoDynamicDomainService::sharedInstance();
    // The WebView variant sends "global" whatever the current region is.
    const std::string region = !webView && domains.currentRegion() == "mainland" ? "mainland" : "global";
    // Captures by value, so the block does not depend on Build's locals if it runs after Build has
    // returned.
    domains.getDomainSafeForType(kPassportDomainType, [=](const std::optional<std::string>& domain) {
        if (!domain || domain->empty()) {
            ApiLogError(std::string(kTag) + " Failed to get passport domain from DynamicDomainService");
            completion(std::nullopt);
            return;
        }
        // Stored before the completion gets the URL, so no callback can arrive ahead of its state,
        // and only once the domain is known, so a failed build takes no place in the list.
        RememberState(state);
        const std::string url = PassportBase(*domain) + "/global/login/oauth?redirect_uri=" + RuzVerify::_urlEncode(redirect) +
                                "&state=" + RuzVerify::_urlEncode(state) + "&region=" + region;
        if (webView)
            ApiLogDebug(std::string(kTag) + " Built OAuth URL for WebView: " + url);
        else
            ApiLogInfo(std::string(kTag) + " Built OAuth URL: " + url);
        completion(url);
    });
}
}  // namespace

void RuzOverseasOAuthService::buildOAuthLoginURLWithCompletion(UrlBlock completion) { Build(false, std::move(completion)); }

void RuzOverseasOAuthService::buildOAuthLoginURLForWebViewWithCompletion(UrlBlock completion)
{
    Build(true, std::move(completion));
}

std::optional<std::string> RuzOverseasOAuthService::codeFromCallbackURL(const std::optional<std::string>& url)
{
    if (!url) return std::nullopt;
    const std::string& u = *url;
    const size_t colon = u.find("://");
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    const std::string scheme = u.substr(0, colon);
    const size_t hostStart = colon + 3;
    // The host runs up to the first "/", "?" or "#". A port would count as part of it and fail the
    // exact, case-sensitive match below.
    const size_t hostEnd = u.find_first_of("/?#", hostStart);
    const std::string host = u.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
    if (host.empty() || scheme != kCallbackScheme || host != kCallbackHost) return std::nullopt;
    const size_t q = u.find('?', hostStart);
    std::string query = q == std::string::npos ? std::string() : u.substr(q + 1);
    if (const size_t hash = query.find('#'); hash != std::string::npos) query.resize(hash);
    std::optional<std::string> code;
    std::optional<std::string> state;
    size_t at = 0;
    // After a trailing "&", at equals the query's size; substr then gives an empty item, which
    // matches neither name, and the loop ends.
    while (at <= query.size() && !query.empty()) {
        const size_t amp = query.find('&', at);
        const std::string item = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
        const size_t eq = item.find('=');
        const std::string name = item.substr(0, eq);
        const auto value = eq == std::string::npos ? std::optional<std::string>("") : Unescape(item.substr(eq + 1));
        if (value) {
            // The first non-empty code wins, so "code=&code=abc" gives "abc". The first readable
            // state wins even when empty, and an empty one is refused by TakeState.
            if (name == "code" && !code && !value->empty()) code = value;
            if (name == "state" && !state) state = value;
        }
        if (amp == std::string::npos) break;
        at = amp + 1;
    }
    // Leaving before TakeState keeps the state pending when a callback has no code, so a later one
    // with a code can still use it.
    if (!code) return std::nullopt;
    // Only a state this process handed out, once: a forged or replayed
    // address signs nobody in.
    if (!state || !TakeState(*state)) {
        ApiLogWarning(std::string(kTag) + " callback state unknown or already used; code ignored");
        return std::nullopt;
    }
    return code;
}

std::string RuzOverseasOAuthService::ruz_getOrCreateDeviceId()
{
    auto defaults = Defaults::Standard();
    std::string id = defaults->String(kDeviceIdKey);
    if (!id.empty()) return id;
    unsigned char b[16];
    // Nothing is stored on failure, so the next call tries again.
    if (!RandomBytes(b, sizeof b)) return "";
    // Sets the version 4 and variant bits of a random UUID: 0xAB in byte 6 becomes 0x4B, and 0xF2
    // in byte 8 becomes 0xB2.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    static const char* hex = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        // Hyphens before these bytes give the usual 8-4-4-4-12 grouping of hex digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        id += hex[b[i] >> 4];
        id += hex[b[i] & 15];
    }
    defaults->Set(kDeviceIdKey, id);
    ApiLogInfo(std::string(kTag) + " Created new device ID: " + id);
    return id;
}

std::string RuzOverseasOAuthService::ruz_generateNonceWithLength(size_t length)
{
    std::string out;
    // Bytes of 248 and above are drawn again: 248 is 4 x 62, so every
    // character is equally likely.
    while (out.size() < length) {
        unsigned char b[32];
        // Characters gathered so far are dropped, so the result has either the full length or
        // none.
        if (!RandomBytes(b, sizeof b)) return "";
        // The highest byte kept, 247, gives 247 % 62 = 61, the last character of the alphabet.
        for (unsigned char c : b)
            if (c < 248 && out.size() < length) out += kAlphabet[c % 62];
    }
    return out;
}

void RuzOverseasOAuthService::resetPendingStatesForTesting()
{
    std::lock_guard g(PendingMutex());
    PendingStates().clear();
}
