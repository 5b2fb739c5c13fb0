#include "app/shell/neighbours/login_neighbours.h"
#include "app/shell/neighbours/neighbour_stand_ins.h"

#include "app/foundation/platform/seam.h"
#include "app/foundation/runtime/dispatch.h"

namespace {

// No messaging layer: no client id, no logon-verify session.
class InertMqttUtility final : public RuzMqttUtility {
public:
    void initializeClientidSuccess(ClientIdBlock success, FailedBlock) override
    {
        MainQueue::Async([success] {
            if (success) success(std::nullopt);
        });
    }
    std::string preferredMqttClientId() override { return ""; }
    std::optional<std::string> mqtt_client_id() override { return std::nullopt; }
    bool isLogonVerifySessionConnected() override { return false; }
    std::string logon_session_clintid() override { return ""; }
    void connectLogonVerifySessionWithAnonymous(bool) override {}
    void disconnectLogonVerifySession() override {}
    void addWeakObserver(std::weak_ptr<RuzMqttActionObserver>) override {}
};

class InertWebPageRouter final : public RuzWebPageRouter {
public:
    void openInExternalBrowser(const std::optional<std::string>&) override {}
    void openMqttJumpURL(const std::string&, int64_t) override {}
};

class InertUpgradeManager final : public RuzUpgradeCheck {
public:
    void queryVersionUpgrade(const Json::Value&) override {}
};

template <class T, class Inert>
SeamSlot<T>& Slot()
{
    static SeamSlot<T> slot([] { return std::make_shared<Inert>(); });
    return slot;
}

}  // namespace

std::shared_ptr<RuzMqttUtility> RuzMqttUtility::shared() { return Slot<RuzMqttUtility, InertMqttUtility>().Get(); }
std::shared_ptr<RuzMqttUtility> RuzMqttUtility::Install(std::shared_ptr<RuzMqttUtility> u)
{
    return Slot<RuzMqttUtility, InertMqttUtility>().Install(std::move(u));
}

std::shared_ptr<RuzWebPageRouter> RuzWebPageRouter::shared()
{
    return Slot<RuzWebPageRouter, InertWebPageRouter>().Get();
}
std::shared_ptr<RuzWebPageRouter> RuzWebPageRouter::Install(std::shared_ptr<RuzWebPageRouter> r)
{
    return Slot<RuzWebPageRouter, InertWebPageRouter>().Install(std::move(r));
}

std::shared_ptr<RuzUpgradeCheck> RuzUpgradeCheck::shared()
{
    return Slot<RuzUpgradeCheck, InertUpgradeManager>().Get();
}
std::shared_ptr<RuzUpgradeCheck> RuzUpgradeCheck::Install(std::shared_ptr<RuzUpgradeCheck> m)
{
    return Slot<RuzUpgradeCheck, InertUpgradeManager>().Install(std::move(m));
}

void AppendLoginNeighbourStandIns(std::vector<std::string>& out)
{
    if (dynamic_cast<InertMqttUtility*>(RuzMqttUtility::shared().get())) out.push_back("RuzMqttUtility");
    if (dynamic_cast<InertWebPageRouter*>(RuzWebPageRouter::shared().get())) out.push_back("RuzWebPageRouter");
    if (dynamic_cast<InertUpgradeManager*>(RuzUpgradeCheck::shared().get())) out.push_back("RuzUpgradeCheck");
}
