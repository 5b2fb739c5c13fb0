#include "app/shell/neighbours/acc_third_auth_mgr.h"

#include "app/foundation/platform/seam.h"
#include "app/foundation/runtime/dispatch.h"

namespace {

// No Sign in with Apple on this desktop yet: every sign-in fails at once.
class InertThirdAuthMgr final : public AccThirdAuthMgr {
public:
    void signInWithAppleIDSucceed(Succeed, Failed failed) override
    {
        MainQueue::Async([failed] {
            if (failed) failed(kUnavailable, "Sign in with Apple is not available");
        });
    }
};

SeamSlot<AccThirdAuthMgr>& ThirdAuthSlot()
{
    static SeamSlot<AccThirdAuthMgr> slot([] { return std::make_shared<InertThirdAuthMgr>(); });
    return slot;
}

}  // namespace

std::shared_ptr<AccThirdAuthMgr> AccThirdAuthMgr::shared() { return ThirdAuthSlot().Get(); }
std::shared_ptr<AccThirdAuthMgr> AccThirdAuthMgr::Install(std::shared_ptr<AccThirdAuthMgr> manager)
{
    return ThirdAuthSlot().Install(std::move(manager));
}
