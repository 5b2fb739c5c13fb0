/*
 * Runs one Apple ID sign-in at a time and brings its answer back to the caller.
 * signInWithAppleIDSucceed stores the two blocks, numbers the request and starts it;
 * authorizationDidComplete or authorizationDidFail then empties the stored blocks and calls the
 * matching one. The stored blocks double as the in-progress flag.
 */
#include "app/shell/neighbours/acc_third_auth_mgr.h"

#include <algorithm>

#include "app/foundation/platform/seam.h"
#include "app/foundation/platform/system_log.h"

namespace {

SeamSlot<AccThirdAuthMgr>& ThirdAuthSlot()
{
    static SeamSlot<AccThirdAuthMgr> slot([] { return std::make_shared<AppleIdThirdAuthMgr>(); });
    return slot;
}

// "ab***" : enough to tell two users apart in a log, not to name one.
std::string MaskedUser(const std::string& user)
{
    if (user.empty())
        return "(none)";
    // At most two bytes and no more than a third of the identifier: five bytes show one (5 / 3 =
    // 1), two bytes show none, six or more show two.
    return user.substr(0, std::min<size_t>(2, user.size() / 3)) + "***";
}

}  // namespace

std::shared_ptr<AccThirdAuthMgr> AccThirdAuthMgr::shared() { return ThirdAuthSlot().Get(); }
std::shared_ptr<AccThirdAuthMgr> AccThirdAuthMgr::Install(std::shared_ptr<AccThirdAuthMgr> manager)
{
    return ThirdAuthSlot().Install(std::move(manager));
}

AppleIdThirdAuthMgr::AppleIdThirdAuthMgr(std::shared_ptr<AppleIdAuthorization> authorization)
    : authorization_(std::move(authorization))
{
}

std::shared_ptr<AppleIdThirdAuthMgr> AppleIdThirdAuthMgr::defaultMgr()
{
    return std::dynamic_pointer_cast<AppleIdThirdAuthMgr>(AccThirdAuthMgr::shared());
}

std::optional<AppleIdCredential> AppleIdThirdAuthMgr::finalAppleIDCred()
{
    auto mgr = defaultMgr();
    return mgr ? mgr->appleIDCred_ : std::nullopt;
}

void AppleIdThirdAuthMgr::signInWithAppleIDSucceed(Succeed succeed, Failed failed)
{
    if (signingIn()) {
        WriteSystemLog("AppleID auth refused: a sign-in is in progress");
        if (failed)
            failed(kInProgress, "a sign-in is in progress");
        return;
    }
    // Stored first: an answer may come during the request's own start.
    signInAppleSucceed = std::move(succeed);
    signInAppleFailed = std::move(failed);
    // Both answers compare this number with the current one, so an answer to an earlier request is
    // dropped once a newer one has started. That can happen when the earlier start passed two
    // empty blocks, which signingIn() does not count.
    const uint64_t generation = ++generation_;
    auto authorization = authorization_ ? authorization_ : AppleIdAuthorization::Current();
    // A pending request does not keep the manager alive; an answer after its end does nothing.
    std::weak_ptr<AppleIdThirdAuthMgr> weak = weak_from_this();
    AppleIdRequest request;
    request.fullName = true;
    request.email = true;
    authorization->performRequest(
        request,
        [weak, generation](const AppleIdCredential& credential) {
            if (auto m = weak.lock(); m && m->generation_ == generation)
                m->authorizationDidComplete(credential);
        },
        [weak, generation](int64_t code, const std::string& description) {
            if (auto m = weak.lock(); m && m->generation_ == generation)
                m->authorizationDidFail(code, description);
        });
}

void AppleIdThirdAuthMgr::authorizationDidComplete(const AppleIdCredential& credential)
{
    // Taken out and cleared before either is called: signingIn() is then false inside the block,
    // which may start another sign-in without being refused.
    Succeed succeed = std::move(signInAppleSucceed);
    Failed failed = std::move(signInAppleFailed);
    signInAppleSucceed = nullptr;
    signInAppleFailed = nullptr;
    if (credential.user.empty() || credential.identityToken.empty()) {
        WriteSystemLog("AppleID auth failed!, code:0, description:the credential has no user or token");
        if (failed)
            failed(0, "no Apple ID credential");
        return;
    }
    // Kept before the block runs, so the block can already read it; a failed sign-in leaves the
    // earlier credential in place.
    appleIDCred_ = credential;
    WriteSystemLog("appleid auth success!, user:" + MaskedUser(credential.user) +
                   ", email:" + (credential.email.empty() ? "no" : "yes") +
                   ", name:" + (credential.fullName.empty() ? "no" : "yes"));
    if (succeed)
        succeed(AccAppleIdCredential{credential.user, credential.identityToken});
}

void AppleIdThirdAuthMgr::authorizationDidFail(int64_t code, const std::string& description)
{
    Failed failed = std::move(signInAppleFailed);
    signInAppleSucceed = nullptr;
    signInAppleFailed = nullptr;
    WriteSystemLog("AppleID auth failed!, code:" + std::to_string(code) + ", description:" + description);
    if (failed)
        failed(code, description);
}
