#include "localauth/tests/authorize_support.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace localauth_test {

std::string PageSignature(int64_t timestamp, const std::string& key)
{
    const std::string text = std::to_string(timestamp);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), mac, &n);
    static const char* d = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < n; ++i) {
        // High nibble first, so byte 0x3a becomes "3a".
        hex += d[mac[i] >> 4];
        hex += d[mac[i] & 15];
    }
    // SHA-256 gives 32 bytes, or 64 digits; the 16 kept cover the first 8 bytes.
    return hex.substr(0, 16);
}

localauth::AuthorizeSettings TestSettings()
{
    return localauth::AuthorizeSettings{kPageKey, kWord, {"*.vynent.test", "*.vynent.example", "exact.host.test"}};
}

localauth::RequestContext PageContext()
{
    return localauth::RequestContext{"localhost.vynent.test:63702", "https://www.vynent.test/login?from=app"};
}

localauth::Status FakeUserAuth::GetOauth2Code(const localauth::RequestContext&, std::string& code, std::string& state)
{
    // One increment feeds both strings, so a pair shares its number even under concurrent calls:
    // first code1 and state1, then code2 and state2.
    const int n = ++code_calls;
    code = "code" + std::to_string(n);
    state = "state" + std::to_string(n);
    return std::nullopt;
}

localauth::Status FakeUserAuth::Oauth2AuthorizeCode(const std::string& token, const std::string& code,
                                                    const std::string& state, const std::string& provider)
{
    ++approve_calls;
    {
        std::lock_guard<std::mutex> g(mu);
        last_token = token;
        last_code = code;
        last_state = state;
        last_provider = provider;
    }
    // The arguments are already recorded here, so a test can inspect a refused approval too.
    if (fail_approval) return localauth::StdError::New("local-authorize/oauth2_authorize_code_fail", "oauth2 authorize code failed");
    return std::nullopt;
}

}  // namespace localauth_test
