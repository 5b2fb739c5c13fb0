// What the authorize service's suites share: the pages' signature, a
// user-authorization client that answers from memory, and a sign-on context
// under the test domains.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "localauth/authorize_service.h"

namespace localauth_test {

constexpr const char* kPageKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
constexpr const char* kWord = "zvt";

// The first 16 digits of HMAC-SHA-256(key, timestamp), as a page signs.
std::string PageSignature(int64_t timestamp, const std::string& key);

localauth::AuthorizeSettings TestSettings();
localauth::RequestContext PageContext();

class FakeUserAuth : public localauth::UserAuthService {
public:
    localauth::Status GetOauth2Code(const localauth::RequestContext&, std::string& code, std::string& state) override;
    localauth::Status Oauth2AuthorizeCode(const std::string& token, const std::string& code, const std::string& state,
                                          const std::string& provider) override;

    std::atomic<int> code_calls{0};
    std::atomic<int> approve_calls{0};
    std::atomic<bool> fail_approval{false};
    std::mutex mu;
    std::string last_token, last_code, last_state, last_provider;
};

}  // namespace localauth_test
