// What account security asks of the Sign in with Apple manager: run the
// system's sign-in and hand back the credential. The login layer installs
// the real manager here; until then an inert one fails at once, and tests
// install the recording fake of acc_third_auth_fakes.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// What a finished sign-in gives: the user identifier and the identity token
// as UTF-8 text. Both are credentials: never logged.
struct AccAppleIdCredential {
    std::string user;
    std::string identityToken;
};

class AccThirdAuthMgr {
public:
    using Succeed = std::function<void(const AccAppleIdCredential& credential)>;
    using Failed = std::function<void(int64_t code, const std::string& message)>;

    virtual ~AccThirdAuthMgr() = default;
    static std::shared_ptr<AccThirdAuthMgr> shared();
    static std::shared_ptr<AccThirdAuthMgr> Install(std::shared_ptr<AccThirdAuthMgr> manager);

    // Exactly one block, on the main queue (a cancel is a failure).
    virtual void signInWithAppleIDSucceed(Succeed succeed, Failed failed) = 0;

    // The inert manager's failure.
    static constexpr int64_t kUnavailable = 1001;
};
