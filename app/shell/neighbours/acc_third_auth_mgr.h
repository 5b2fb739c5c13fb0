// What account security asks of the Sign in with Apple manager: run the
// system's sign-in and hand back the credential. The program's manager is
// AppleIdThirdAuthMgr over the platform's AppleIdAuthorization (which fails
// at once on this desktop); tests install the recording fake of
// app/testkit/neighbours/acc_third_auth_fakes.h, or the manager over the platform's fake.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/foundation/platform/apple_id_authorization.h"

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

    // No Sign in with Apple on this system (AppleIdAuthorization::kNotAvailable).
    static constexpr int64_t kUnavailable = 1001;
    // A sign-in already in progress: the new one fails at once.
    static constexpr int64_t kInProgress = 1002;
};

// The manager over the platform's Sign in with Apple: one sign-in at a time
// (a second start fails at once, the first goes on); the callbacks are
// stored before the request starts and cleared when it ends; the last
// credential is kept. Its lines go to the system log, the user masked and
// no token or code in them. Main queue only.
class AppleIdThirdAuthMgr final : public AccThirdAuthMgr, public std::enable_shared_from_this<AppleIdThirdAuthMgr> {
public:
    // Made with make_shared (a request's answer holds it weakly); without
    // an authorization it uses the platform's current one.
    explicit AppleIdThirdAuthMgr(std::shared_ptr<AppleIdAuthorization> authorization = nullptr);

    // The program's manager when it is this kind; null otherwise.
    static std::shared_ptr<AppleIdThirdAuthMgr> defaultMgr();
    // The last credential of the program's manager (none before a success).
    static std::optional<AppleIdCredential> finalAppleIDCred();

    void signInWithAppleIDSucceed(Succeed succeed, Failed failed) override;
    // The request's two ends.
    void authorizationDidComplete(const AppleIdCredential& credential);
    void authorizationDidFail(int64_t code, const std::string& description);

    bool signingIn() const { return static_cast<bool>(signInAppleSucceed) || static_cast<bool>(signInAppleFailed); }
    const std::optional<AppleIdCredential>& appleIDCred() const { return appleIDCred_; }

    Succeed signInAppleSucceed;
    Failed signInAppleFailed;

private:
    std::shared_ptr<AppleIdAuthorization> authorization_;
    std::optional<AppleIdCredential> appleIDCred_;
    // Tells a request's late answer from the current one's.
    uint64_t generation_ = 0;
};
