/*
 * Connects the login layer to the main window without the shell having to include login classes.
 * Small adapters implement the shell's service interfaces by forwarding to the login singletons
 * and static services, and one function installs them. The same function fills the main screen
 * registry with factories, presenters and named calls, keyed by class name. Arguments arrive as
 * JSON and button presses go back through a map of named callbacks, so those strings are the
 * contract between the two sides.
 */
#include "app/login/ui/main_window_screens.h"

#include "app/login/ruz_current_account_storage.h"
#include "app/login/ruz_login_flow_coordinator.h"
#include "app/login/ruz_overseas_oauth_service.h"
#include "app/login/ruz_zovo_auth_service.h"
#include "app/login/ui/ruz_change_account_view_controller.h"
#include "app/login/ui/ruz_logon_conflict_view_controller.h"
#include "app/login/ui/ruz_logon_controller.h"
#include "app/login/ui/ruz_logon_waiting_views.h"
#include "app/shell/mainwindow/main_screen_registry.h"
#include "app/shell/neighbours/window_neighbours.h"

namespace {

// Fetches the shared coordinator on each call and keeps no copy of the phase or check result, so
// the shell reads the current values.
class Flow final : public ShellLoginFlowCoordinator {
public:
    int64_t currentPhase() const override { return RuzLoginFlowCoordinator::shared()->currentPhase(); }
    int64_t lastLogonCheckResult() const override { return RuzLoginFlowCoordinator::shared()->lastLogonCheckResult(); }
    Json::Value lastLogonCheckContext() const override
    {
        return RuzLoginFlowCoordinator::shared()->lastLogonCheckContext();
    }
    int64_t loginOtpAuthorizeVerifyType() const override
    {
        return RuzLoginFlowCoordinator::shared()->loginOtpAuthorizeVerifyType();
    }
    void continueAfterOtpConfirmWithOtpCheckToken(const std::string& token) override
    {
        // The shell's interface carries only the token, so the coordinator's second argument is
        // passed as null.
        RuzLoginFlowCoordinator::shared()->continueAfterOtpConfirmWithOtpCheckToken(token, nullptr);
    }
    void setLoginOtpAuthorizeVerifyType(int64_t type) override
    {
        RuzLoginFlowCoordinator::shared()->setLoginOtpAuthorizeVerifyType(type);
    }
};

class Storage final : public ShellCurrentAccountStorage {
public:
    bool storedAccountHasLogonSuccessDate() const override
    {
        // True needs both a stored account and a logon date in it. The null test comes first, so
        // having no stored account gives false and not a null dereference.
        auto model = RuzCurrentAccountStorage::loadCurrentAccount();
        return model && model->logonSuccessDate.has_value();
    }
};

class OAuth final : public ShellOverseasOAuthService {
public:
    std::optional<std::string> codeFromCallbackURL(const std::string& url) override
    {
        return RuzOverseasOAuthService::codeFromCallbackURL(url);
    }
};

class ZovoAuth final : public ShellZovoAuthService {
public:
    void buildSSOURLWithTargetURL(const std::string& target, UrlBlock completion) override
    {
        // Adapts a two-argument callback to the shell's one-argument block: the error is dropped
        // and only the optional address is passed on. `completion` is captured by copy so that it
        // is still there if the answer comes after this function has returned.
        RuzZovoAuthService::buildSSOURLWithTargetURL(
            target, [completion](const std::optional<std::string>& url, const RuzOptionalError&) {
                if (completion) completion(url);
            });
    }
};

// The panel's two buttons reach the window through its callbacks.
class VerifyDelegate final : public QObject, public RuzMobileVerifyLoginViewDelegate {
public:
    // The callbacks are kept by value because the buttons are pressed long after the factory,
    // which only receives a reference to the map, has returned.
    VerifyDelegate(MainScreenRegistry::Callbacks callbacks, QObject* parent)
        : QObject(parent), callbacks_(std::move(callbacks))
    {
    }
    void sendVerifyMessage(RuzMobileVerifyLoginView*) override { fire("sendVerifyMessage"); }
    void backAnotherLogon(RuzMobileVerifyLoginView*) override { fire("backAnotherLogon"); }

private:
    void fire(const std::string& name)
    {
        // Uses find() and not operator[], which would add an empty entry for an unknown name. A
        // name that is absent or holds an empty function does nothing, so the window may supply
        // only the callbacks it needs.
        auto it = callbacks_.find(name);
        if (it != callbacks_.end() && it->second) it->second();
    }
    MainScreenRegistry::Callbacks callbacks_;
};

}  // namespace

std::shared_ptr<ShellLoginFlowCoordinator> MakeShellLoginFlowCoordinator() { return std::make_shared<Flow>(); }

// Installs the adapters and then registers the screens. The names given to addCall must match
// those of the screens they act on, and renaming one also means changing the code that looks it
// up.
void RegisterLoginScreensWithMainWindow()
{
    ShellLoginFlowCoordinator::Install(MakeShellLoginFlowCoordinator());
    ShellCurrentAccountStorage::Install(std::make_shared<Storage>());
    ShellOverseasOAuthService::Install(std::make_shared<OAuth>());
    ShellZovoAuthService::Install(std::make_shared<ZovoAuth>());

    MainScreenRegistry& screens = MainScreenRegistry::shared();
    screens.addController("RuzLogonController", [](const Json::Value&) { return new RuzLogonController; });
    screens.addCall("RuzLogonController", "refreshLogonUIForCurrentRegion", [](QObject* screen, const Json::Value&) {
        // qobject_cast gives null for a null pointer or an object of another class, so a call sent
        // to the wrong screen does nothing.
        if (auto* logon = qobject_cast<RuzLogonController*>(screen)) logon->refreshLogonUIForCurrentRegion();
    });
    screens.addView("RuzAutoLoginView", [](const Json::Value&, const MainScreenRegistry::Callbacks&, QWidget* parent) {
        return new RuzAutoLoginView(parent);
    });
    screens.addCall("RuzAutoLoginView", "setStatus", [](QObject* screen, const Json::Value& status) {
        // The status comes as a bare JSON number, not an object. A JSON null reads as 0.
        if (auto* cover = qobject_cast<RuzAutoLoginView*>(screen)) cover->setStatus(status.asInt64());
    });
    screens.addView("RuzMobileVerifyLoginView",
                    [](const Json::Value&, const MainScreenRegistry::Callbacks& callbacks, QWidget* parent) {
                        auto* panel = new RuzMobileVerifyLoginView(parent);
                        // The panel is the delegate's QObject parent, so the delegate is deleted
                        // along with it and needs no other owner.
                        panel->delegate = new VerifyDelegate(callbacks, panel);
                        return panel;
                    });
    screens.addCall("RuzMobileVerifyLoginView", "setType", [](QObject* screen, const Json::Value& type) {
        if (auto* panel = qobject_cast<RuzMobileVerifyLoginView*>(screen)) panel->setType(type.asInt64());
    });
    screens.addPresenter("RuzLogonConflictViewController", [](UIViewController* presenter, const Json::Value& a,
                                                              const MainScreenRegistry::Callbacks&) {
        // Fields are read from a const JSON value, so a missing key yields null, which converts to
        // 0 for the two type numbers and to "" for the strings. Without "conflictType", for
        // example, the screen is presented with type 0. The presenter's callbacks are not used.
        RuzLogonConflictViewController::presentFromViewController(
            presenter, a["conflictType"].asUInt64(), a["apiResult"], a["stagingLogonType"].asUInt64(),
            a["account"].asString(), a["passwordOrOAuthCode"].asString());
    });
    screens.addController("RuzChangeAccountViewController",
                          [](const Json::Value&) { return new RuzChangeAccountViewController; });
    // The authenticator help alert the second-factor sheet opens by name.
    screens.addController("RuzBindOtpAlertViewController",
                          [](const Json::Value&) { return new RuzBindOtpAlertViewController; });
}
