// links: app_api
// Any text as an access token: the payload reading, the validity, the
// refresh host, the expiry and the log form never crash; a token the
// payload cannot be read from is never valid and names no host, and the log
// form never shows more than the last ten characters.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/api/models/ruz_acc_token_model.h"
#include "app/foundation/runtime/runtime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool installed = [] {
        Runtime::Install(std::make_shared<ManualRuntime>());
        return true;
    }();
    (void)installed;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The bytes as the whole token, and as the payload part of one.
    for (const std::string& token : {text, "eyJhbGciOiJIUzI1NiJ9." + text + ".sig"}) {
        RuzAccTokenModel t(token, 1700000000, text);
        const Json::Value payload = t.p_decodeJWTPayload();
        if (!payload.isNull() && !payload.isObject()) __builtin_trap();
        const bool available = t.tokenAvailable();
        const std::string host = t.refresh_domain();
        if (payload.isNull() && (available || !host.empty())) __builtin_trap();
        (void)t.tokenExpireTimestamp();
        // "<token:...." + ten + ", reftoken:...." + ten + ">"
        if (t.description().size() > 47) __builtin_trap();
    }
    return 0;
}
