// The browser sign-in of the global region: the address of the provider's
// passport page (with a state that names this device and a fresh nonce) and
// the authorisation code of the address by which the browser hands the
// result back ("x-zudadizudid-auth://oauth?code=...&state=..."). A code is
// taken only from an address whose state is one this process handed out and
// has not seen back yet.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

class RuzOverseasOAuthService {
public:
    using UrlBlock = std::function<void(const std::optional<std::string>& url)>;

    static constexpr const char* kCallbackScheme = "x-zudadizudid-auth";
    static constexpr const char* kCallbackHost = "oauth";
    static constexpr const char* kDeviceIdKey = "deviceIdKey";
    // States handed out stay pending this long, the newest three at most.
    static constexpr int64_t kPendingStateLifetimeMs = 10 * 60 * 1000;
    static constexpr size_t kPendingStateLimit = 3;

    // The desktop sign-in address; the block runs once (nothing on a
    // failure). Without a block nothing is done.
    static void buildOAuthLoginURLWithCompletion(UrlBlock completion);
    // The embedded web view's variant.
    static void buildOAuthLoginURLForWebViewWithCompletion(UrlBlock completion);
    // The code of a callback address whose state is pending (then no longer);
    // nothing otherwise.
    static std::optional<std::string> codeFromCallbackURL(const std::optional<std::string>& url);
    // The device id kept in the standard defaults (an upper-case UUID, made once).
    static std::string ruz_getOrCreateDeviceId();
    // `length` characters drawn uniformly from letters and digits.
    static std::string ruz_generateNonceWithLength(size_t length);

    // Tests: forgets every pending state.
    static void resetPendingStatesForTesting();
};
