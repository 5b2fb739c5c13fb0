// The main window's side of signing in: the automatic logon's cover, the
// account states turned into layouts, the phone confirmation, the login
// flow's interruptions, the MQTT authorisations and the WeChat and browser
// sign-in codes.
#include <QEvent>
#include <QPointer>

#include "app/api/ruz_acc_mgr.h"
#include "app/api/api_text.h"
#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/runtime.h"
#include "app/shell/mainwindow/main_screen_registry.h"
#include "app/shell/mainwindow/main_window_log.h"
#include "app/shell/mainwindow/main_window_services.h"
#include "app/shell/mainwindow/ruz_mac_lock_view.h"
#include "app/shell/mainwindow/ruz_mac_maintab_view_controller.h"
#include "app/shell/mainwindow/ruz_mac_purchase_web_presenter.h"
#include "app/shell/mainwindow/ruz_ui_lock_manager.h"
#include "app/shell/neighbours/window_neighbours.h"
#include "app/uikit/ns_localized.h"
#include "app/widgets/alert_custom_view.h"
#include "app/widgets/contextual_popover_view.h"
#include "app/widgets/custom_confirm_button.h"
#include "app/widgets/ruz_alert.h"
#include "app/widgets/web_image_view.h"
#include "app/widgets/theme/ui_image.h"

namespace {

using Self = RuzMacMaintabViewController;

// int64_t is a different built-in type on different platforms, so the cast to Json::Int64 settles
// which constructor of Json::Value is taken.
Json::Value Int(int64_t v) { return Json::Value(Json::Int64(v)); }

}  // namespace

// Blocks or restores input in two places at once: the view stops receiving mouse events, and the
// disabled layoutView_ takes neither keyboard nor mouse, its children included. A card or alert
// that needs an answer has to be preceded by a call with true, since the logging-in state leaves
// the window blocked.
void RuzMacMaintabViewController::setWindowInteraction(bool enabled)
{
    view()->setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
    layoutView_->setEnabled(enabled);
}

// Tries the stored account without user input. The success argument is null because the logged-in
// layout is built by _onAccountStateDidChange; the other two callbacks handle a logon that needs
// phone confirmation and a logon that failed.
void RuzMacMaintabViewController::_startAutoLogon()
{
    auto acc = RuzAccMgr::shared();
    // The cover is wanted when an automatic logon is possible or the stored account has logged on
    // before. The result is kept for the failure callback, so a start without a cover sends it no
    // status later.
    const bool cover =
        acc->canPerformAutoLogon() || ShellCurrentAccountStorage::shared()->storedAccountHasLogonSuccessDate();
    if (cover)
        MainScreenRegistry::shared().call(autologinCoverView(), MainScreens::kSetStatus, Int(0));
    // The callbacks can run after the window is destroyed. QPointer turns null at that moment, and
    // each callback tests it before touching a member.
    QPointer<Self> self(this);
    acc->autoLogonOnMacWithSuccess(
        nullptr,
        [self](RuzAccLogonModelPtr model) {
            if (!self)
                return;
            MainWindowLog('I', "check-login-type 需 MCA，memo=" + (model ? model->memo : std::string()));
            // The callbacks test the field rather than call autologinCoverView(), so a cover that
            // does not exist is passed over. Status 3 is also what the logged-in state and the
            // login flow's phase 3 send.
            if (self->autologinCoverView_)
                MainScreenRegistry::shared().call(self->autologinCoverView_, MainScreens::kSetStatus, Int(3));
            self->_pushMcaVerifyView();
        },
        [self, cover](int64_t code, const std::string&, const Json::Value&) {
            if (!self)
                return;
            // Codes 500 and 600001 give the cover status 2 and other codes give 3: a failure with
            // 401, for example, sends 3.
            if (cover && self->autologinCoverView_)
                MainScreenRegistry::shared().call(self->autologinCoverView_, MainScreens::kSetStatus,
                                                  Int(code == 500 || code == 600001 ? 2 : 3));
            // Done for each failure code, with or without a cover, so the form underneath is up to
            // date when it is seen.
            MainScreenRegistry::shared().call(self->logonVC_, MainScreens::kRefreshLogonUI);
        });
}

// Turns an account state into a layout. Input, the pending phone timeout and the progress
// indicator are reset before info is even checked, so a malformed notice still leaves the window
// usable. Logging in is the one state that blocks input again.
void RuzMacMaintabViewController::_onAccountStateDidChange(const Json::Value& info)
{
    setWindowInteraction(true);
    ++mcaTimeoutGeneration_;  // a pending phone-confirmation timeout is cancelled
    hideProgress();
    if (!info.isObject())
        return;
    // A missing key reads as 0 for both states and as empty text for the message.
    const int64_t state = info.get(RuzAccMgrAccountStateUserInfoKey, 0).asInt64();
    const int64_t previous = info.get(RuzAccMgrPreviousAccountStateUserInfoKey, 0).asInt64();
    const std::string message = info.get(RuzAccMgrAccountStateMessageUserInfoKey, "").asString();
    switch (state) {
    // The layout changes before the alerts are raised, because _logoutToLogin dismisses whatever
    // is presented and would take an alert down with it.
    case RuzAccMgr::kLoggedOut:
        endReLogonBlock();
        _logoutToLogin();
        _ruz_updateWechatAndAdvTabbarVisibility();
        // The network alert appears only on the step from logged in to logged out while the
        // network is unreachable. It is independent of the message below, so one notice can raise
        // both.
        if (previous == RuzAccMgr::kLoggedIn && !MainWindowServices::shared()->checkNetWorkReachable())
            alert("redwarrning", "NETWORK_ERROR_TITLE", NSLocalizedString("NETWORK_ERROR_DESTRIBUTION"), "", "", "OK",
                  nullptr);
        if (!message.empty())
            alert("", "WARM_PROMPT", QString::fromStdString(message), "", "", "KNOW", nullptr);
        break;
    case RuzAccMgr::kLoggingIn:
        dialog_->clearDialogQueue();
        // Only a window that showed an account has to be taken back to the login layout; a logon
        // started from the login form keeps the form as it is.
        if (previous == RuzAccMgr::kLoggedIn)
            _logoutToLogin();
        // Has to come after the reset at the top of the method, which has just enabled input. The
        // next state notice enables it again.
        setWindowInteraction(false);
        break;
    case RuzAccMgr::kLoggedIn:
        // The logged-in screens are built first and the cover gets its status afterwards, so they
        // are already in place when it reacts.
        _logon_success();
        if (autologinCoverView_)
            MainScreenRegistry::shared().call(autologinCoverView_, MainScreens::kSetStatus, Int(3));
        break;
    default: break;
    }
}

namespace {

// Frees a presented sheet once it is closed: its view taken out of the
// window by its own close, the window's dismissal or a newer presentation.
class FreeWhenClosed final : public QObject {
public:
    // The filter is a child of the sheet's view, so it is destroyed with that view and nobody has
    // to keep or delete it.
    explicit FreeWhenClosed(UIViewController* sheet) : QObject(sheet->view()), sheet_(sheet)
    {
        sheet->view()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt sends ParentChange after the parent has changed, so a null parentWidget() means the
        // view has left the window, while a move to another parent is ignored. deleteLater is
        // needed because the event is still being delivered to the sheet's own view; deleting at
        // once would destroy it in mid-call.
        if (event->type() == QEvent::ParentChange && sheet_ && watched == parent() &&
            !static_cast<QWidget*>(watched)->parentWidget())
            sheet_->deleteLater();
        // False lets the view handle the event as usual; the filter only watches.
        return false;
    }

private:
    QPointer<UIViewController> sheet_;
};

}  // namespace

// Closes a visible guide popover before a sheet goes up, since the popover floats above the window
// and would cover it. The presentation itself is left to the base class.
void RuzMacMaintabViewController::presentViewController(UIViewController* controller, bool animated,
                                                        std::function<void()> completion)
{
    if (controller && guidePopover_ && guidePopover_->isVisible())
        guidePopover_->dismissPopover();
    guidePopover_ = nullptr;
    RuzNewSceneBaseViewController::presentViewController(controller, animated, std::move(completion));
}

// Shows the password reset sheet and keeps it in resetPrompt_, so that a second call can replace
// the first sheet. Its "complete" callback reports the result through an alert of this window.
void RuzMacMaintabViewController::presentResetPasswordPrompt()
{
    // One at a time: an earlier sheet still open goes first.
    if (resetPrompt_) {
        // Dismisses only when the old prompt is the sheet on display; another sheet presented
        // since then stays up.
        if (presentedViewController() == resetPrompt_)
            dismissViewController(false);
        // The dismissal may already have scheduled this deletion through FreeWhenClosed. Qt
        // accepts a second deleteLater on the same object, which is still deleted once.
        resetPrompt_->deleteLater();
        resetPrompt_ = nullptr;
    }
    QPointer<Self> self(this);
    MainScreenRegistry::Callbacks callbacks{{"complete", [self] {
        if (self)
            self->alert("alert_greencheck", "RUZ_SETTING_RESET_PASSWORD",
                        NSLocalizedString("RUZ_SETTING_RESET_UID"), "", "", "", nullptr);
    }}};
    Json::Value args(Json::objectValue);
    args["status"] = 3;
    UIViewController* sheet =
        MainScreenRegistry::shared().present(MainScreens::kResetPassword, this, args, callbacks);
    // Only a separate sheet is adopted. If the window itself came back, the freeing filter would
    // be set on the main window's own view and could delete the window; a RuzAlert is left alone
    // as well.
    if (!sheet || sheet == this || qobject_cast<RuzAlert*>(sheet))
        return;
    // The window owns the sheet until it closes.
    sheet->setParent(this);
    new FreeWhenClosed(sheet);
    resetPrompt_ = sheet;
}

// Builds the logged-in window in numbered steps. The order matters: the tab screens must exist
// before the recommendation address is loaded into one of them and before the console is chosen,
// and the guide comes last because it depends on whether an earlier step presented a sheet.
void RuzMacMaintabViewController::_logon_success()
{
    auto acc = RuzAccMgr::shared();
    auto data = acc->apiData();
    MainScreenRegistry& screens = MainScreenRegistry::shared();
    setWindowInteraction(true);
    // A sheet left from signing in, such as the second-factor one, goes first; the reset prompt
    // below may then take its place.
    if (presentedViewController())
        dismissViewController(false);
    // 2: the UI lock of this account outlives a restart; else the forced password reset.
    if (RuzUILockManager::isLocked()) {
        // An existing lock view is reused and only raised, so repeated logons do not stack
        // several. The lock excludes the reset prompt: a locked account with isdisplaywin set gets
        // no prompt in this pass.
        if (!lockView_) {
            lockView_ = new RuzMacLockView(layoutView_);
            lockView_->setGeometry(layoutView_->rect());
            lockView_->show();
        }
        lockView_->raise();
    } else if (data && data->accountModel.isdisplaywin) {
        presentResetPasswordPrompt();
    }
    // 3, 4, 5: the guide page, the home advert, the notice advert.
    if (data && data->promotion && !data->promotion->guide_url.empty()) {
        Json::Value args(Json::objectValue);
        args["url"] = data->promotion->guide_url;
        dialog_->addDialogWithType(2, args);
    }
    QPointer<Self> self(this);
    // The question is answered when the dialog asks it. Only settings with a private domain answer
    // false and stop the fetch; with no setting_ the answer is true.
    dialog_->fetchAndShowMacHomePuwAdWithShouldFetch([self] {
        return !(self && self->setting_ && self->setting_->usePrivateDomain());
    });
    _queryAndShowMacNoticeAdv();
    // 6, 7: the tab bar's logged-in look.
    settingButton_->setSelected(false);
    setTabItemsSelected(mainTabbarButton(), true);
    _uploadAvater();
    _ruz_updateWechatAndAdvTabbarVisibility();
    _cleanChildVC();
    // 8, 9: the four tab screens, hidden; the recommendation page's address.
    _setupControllerViewWitchClass(MainScreens::kConsole);
    _setupControllerViewWitchClass(_ruz_preferredMemberTabViewControllerClass());
    _setupControllerViewWitchClass(MainScreens::kSafety);
    // The web screen is kept in a variable because the address worked out below is loaded into it.
    UIViewController* web = _setupControllerViewWitchClass(MainScreens::kWeb);
    const bool zovo = acc->isZovoAccount();
    // The token has to match the kind of account: zovoToken for a Zovo account, uidToken for the
    // others. The result may be empty, and then the web screen is not told to load anything.
    auto address = RuzMacPurchaseWebPresenter::recommendationAddress(
        MainWindowServices::shared()->providerSetting(kRecommendHostSetting, "https://sdwan.zovo.example"), zovo,
        zovo ? acc->zovoToken() : acc->uidToken());
    if (address) {
        Json::Value args(Json::objectValue);
        args["url"] = *address;
        screens.call(web, MainScreens::kReloadWeb, args);
    } else {
        // The log line must work without a logon model: a null model gives type 0, and a null
        // model or an empty name gives "-".
        auto model = acc->logonModel();
        const std::string name = model && !model->accountName.empty() ? model->accountName : "-";
        MainWindowLog('W', "推荐广告 H5 缺少 token，accountType=" + std::to_string(model ? model->accountType() : 0) +
                     " account=" + name);
    }
    // 10, 11: the console is the first screen after every logon.
    if (!currentVC_) {
        auto children = childViewControllers();
        if (!children.empty())
            currentVC_ = children.back();
    }
    if (UIViewController* console = childOfClass(MainScreens::kConsole)) {
        // The current screen may be a hidden placeholder choice: show the console for certain.
        if (currentVC_ == console)
            currentVC_ = nullptr;
        _changeChildViewcontroller(console);
    }
    // 12: the personal-info guide, once; not over a sheet the logon
    // presented (it floats above the window), so a later logon shows it.
    if (!presentedViewController() && MainWindowServices::shared()->shouldShowPersonalInfoGuide()) {
        // The order of the condition above matters. ProgramServices clears the stored flag as soon
        // as shouldShowPersonalInfoGuide() returns true, so asking while a sheet is presented
        // would use up the guide without showing it. The sheet test comes first and short-circuits
        // the question.
        auto* popover = new ContextualPopoverView(layoutView_);
        guidePopover_ = popover;
        popover->showPopoverFrom(avaterImageView_, NSLocalizedString("GUIDE_PROFILE_TITLE"),
                                 NSLocalizedString("I_KNOW"), PopoverDirection::topRightDown, 6, QPointF(0, -12),
                                 [] {});
        shownForTesting.push_back("popover " + NSLocalizedString("GUIDE_PROFILE_TITLE").toStdString());
    }
}

// Returns the window to the login form from any state. The sheet, verify page and guide are each
// tested before removal, so a call on a window already showing the form finds nothing to remove
// there.
void RuzMacMaintabViewController::_logoutToLogin()
{
    setAvaterClick(false);
    // The login form becomes current before the logged-in screens are removed below, so the screen
    // being shown is not one of those taken away.
    _changeChildViewcontroller(logonVC_);
    if (presentedViewController())
        dismissViewController(false);
    dialog_->clearDialogQueue();
    if (verifyLoginView_) {
        // This can run from a button of the verify page itself, through backAnotherLogon. Clearing
        // the parent takes the page out of the window at once, while deleteLater keeps the object
        // alive until its callback has returned.
        verifyLoginView_->setParent(nullptr);
        verifyLoginView_->deleteLater();
        verifyLoginView_ = nullptr;
    }
    // A guide still up would cover the login form.
    if (guidePopover_) {
        guidePopover_->hide();
        guidePopover_->deleteLater();
        guidePopover_ = nullptr;
    }
    for (UIViewController* c : loggedInChildren())
        removeChild(c);
    // Set again after the removals, so that currentVC_ cannot be left pointing at a screen that
    // has gone.
    currentVC_ = logonVC_;
    setTabItemsSelected(nullptr, false);
    settingButton_->setSelected(false);
    avaterImageName_ = "avater";
    // The load is cancelled before the default picture is set; otherwise the previous account's
    // picture could arrive late and replace it.
    avaterImageView_->cancelLoadUrl();
    avaterImageView_->setImage(UIImage::imageNamed("avater", QSizeF(36, 36)));
}

// Puts the phone confirmation page over contentViewBg_, replacing an earlier one so that only one
// exists. The page reaches the window through two callbacks: sendVerifyMessage asks for a message
// and backAnotherLogon gives up this way of signing in.
void RuzMacMaintabViewController::_pushMcaVerifyView()
{
    if (verifyLoginView_) {
        verifyLoginView_->setParent(nullptr);
        verifyLoginView_->deleteLater();
    }
    QPointer<Self> self(this);
    MainScreenRegistry::Callbacks callbacks{
        {"sendVerifyMessage", [self] { if (self) self->sendVerifyMessage(); }},
        {"backAnotherLogon", [self] { if (self) self->backAnotherLogon(); }},
    };
    verifyLoginView_ = MainScreenRegistry::shared().makeView(MainScreens::kMobileVerify, contentViewBg_, Json::Value(),
                                                             callbacks);
    // The size is copied from the background once, here; the page is then raised because siblings
    // created earlier may lie over the same area.
    verifyLoginView_->setGeometry(contentViewBg_->rect());
    verifyLoginView_->show();
    verifyLoginView_->raise();
}

// Asks for the confirmation message and follows it up: a success sets the page to type 2 and may
// start a timeout, a failure sets it back to type 0 and explains why.
void RuzMacMaintabViewController::sendVerifyMessage()
{
    QPointer<Self> self(this);
    RuzAccMgr::shared()->sendOtpVerifyMessageWithType(
        "mca",
        [self](int64_t, const Json::Value& reply) {
            if (!self)
                return;
            MainScreenRegistry::shared().call(self->verifyLoginView_, MainScreens::kSetType, Int(2));
            // The clock gives milliseconds and is cut to seconds, the unit in which expired_time
            // is compared and subtracted below.
            const int64_t now = Runtime::Current()->WallClockMs() / 1000;
            const Json::Value& exp = reply.isObject() ? reply["expired_time"] : Json::Value::nullSingleton();
            int64_t expiry = 0;
            // expired_time may come as a number or as a string of digits. A missing value, another
            // type or text without leading digits leaves 0, which is not later than now, so no
            // timeout is set.
            if (exp.isIntegral())
                expiry = exp.asInt64();
            else if (exp.isString())
                expiry = std::atoll(exp.asCString());
            if (expiry > now) {
                // A timer cannot be taken back, so it is outdated by number instead. If the
                // counter goes to 5 here and an account state change makes it 6, the timer still
                // holds 5 when it fires and does nothing. A second message outdates the first
                // one's timer in the same way.
                const int64_t generation = ++self->mcaTimeoutGeneration_;
                // With expired_time 1700000120 and now 1700000000 the delay is 120 * 1000 = 120000
                // milliseconds.
                MainQueue::After((expiry - now) * 1000, [self, generation] {
                    if (self && self->mcaTimeoutGeneration_ == generation)
                        self->_mobileAuthVerifyTimeout();
                });
            }
        },
        [self](int64_t code, const std::string& message, const Json::Value&) {
            if (!self)
                return;
            MainScreenRegistry::shared().call(self->verifyLoginView_, MainScreens::kSetType, Int(0));
            auto logout = [](bool) { RuzAccMgr::shared()->logout(); };
            if (code == 426004 || code == 400058) {
                // These two codes offer a choice: the second handler logs out so that another way
                // of signing in can be used, while the first is null and merely closes the alert.
                self->alert("", "WARM_PROMPT",
                            NSLocalizedString(code == 426004 ? "MCA_VERIFY_MOBILE_UNSUPORT" : "MCA_VERIFY_MOBILE_UNLOGON"),
                            "", "MCA_VERIFY_CHANGE_LOGON", "KNOW", nullptr, [] { RuzAccMgr::shared()->logout(); });
            } else if (code == 401001) {
                // Here there is no choice: the single KNOW button carries the logout handler.
                self->alert("", "WARM_PROMPT", NSLocalizedString("VYNVPN_APIFACTORY_TOKEN_ERROR"), "", "", "KNOW",
                            logout);
            } else {
                self->toast(QString::fromStdString(message));
            }
        });
}

// Runs from the timer set in sendVerifyMessage, once expired_time has passed and neither a newer
// message nor an account state change has outdated it.
void RuzMacMaintabViewController::_mobileAuthVerifyTimeout()
{
    RuzAccMgr::shared()->logout();
}

void RuzMacMaintabViewController::backAnotherLogon()
{
    // Read before logout(), which may change it. An account already logged out makes no step from
    // logged in to logged out, so in that case the method itself restores the login layout and
    // refreshes the form.
    const int64_t state = RuzAccMgr::shared()->accountState();
    RuzAccMgr::shared()->logout();
    if (state == RuzAccMgr::kLoggedOut) {
        MainWindowLog('I', "MCA 切换其他登录方式（已登出态），收起推送页并刷新登录表单");
        _logoutToLogin();
        MainScreenRegistry::shared().call(logonVC_, MainScreens::kRefreshLogonUI);
    }
}

// Acts on phase 3 only, when the login flow waits for a verification. Results 3, 5, 6 and 7 open
// the second-factor sheet, 8 asks on a device card, and other results change nothing beyond the
// progress indicator and the cover.
void RuzMacMaintabViewController::_onLoginFlowPhaseDidChange(const Json::Value& info)
{
    if (!info.isObject() || info.get("RuzLoginFlowCoordinatorPhaseUserInfoKey", 0).asInt64() != 3)
        return;
    hideProgress();
    if (autologinCoverView_)
        MainScreenRegistry::shared().call(autologinCoverView_, MainScreens::kSetStatus, Int(3));
    auto flow = ShellLoginFlowCoordinator::shared();
    const int64_t result = flow->lastLogonCheckResult();
    switch (result) {
    case 3:
    case 5:
    case 6:
    case 7: presentSecondFactorSheet(result); break;
    case 8: {
        // Comes before the card, because it dismisses presented sheets and clears the dialog
        // queue.
        _logoutToLogin();
        const Json::Value context = flow->lastLogonCheckContext();
        std::string client, token;
        if (context.isObject()) {
            client = context.get("client_name", "").asString();
            token = context.get("token", "").asString();
        }
        // The logging-in state has disabled layoutView_, on which the card is placed; without this
        // call its buttons could not be pressed.
        setWindowInteraction(true);
        deviceCard(
            client,
            [token] {
                // The token is captured by value, as the card is answered long after this method
                // has returned. Confirming without a token cannot continue the flow, so it ends in
                // a logout just as cancelling does.
                if (!token.empty())
                    ShellLoginFlowCoordinator::shared()->continueAfterOtpConfirmWithOtpCheckToken(token);
                else
                    RuzAccMgr::shared()->logout();
            },
            [] { RuzAccMgr::shared()->logout(); });
        break;
    }
    default: break;
    }
}

// Opens the code entry sheet from the context of the last logon check. Without a context object
// the sheet has nothing to work with, so the reason is logged and the account logged out instead
// of leaving the flow waiting.
void RuzMacMaintabViewController::presentSecondFactorSheet(int64_t result)
{
    setWindowInteraction(true);
    const Json::Value context = ShellLoginFlowCoordinator::shared()->lastLogonCheckContext();
    if (context.isObject()) {
        UIViewController* sheet = MainScreenRegistry::shared().makeController(MainScreens::kOtpVerify, context);
        presentViewController(sheet, true);
        return;
    }
    // Names the case for the log: 3 and 6 have their own text, while 5 and 7 share the last one.
    const char* what = result == 3 ? "OTP（绑定令牌）" : result == 6 ? "OTP（移动设备）" : "OTP（缺省/令牌）";
    MainWindowLog('E', std::string(what) + "缺少有效 lastLogonCheckContext，已登出。context=" +
                 (context.isNull() ? std::string("(null)") : CompactJson(context)));
    RuzAccMgr::shared()->logout();
}

// Handles an authorisation that arrives over MQTT. Kind 0 asks the user on a card first, kind 1
// uses the code directly but only during a waiting logon, and other kinds are ignored.
void RuzMacMaintabViewController::mobileAuthorisation(int64_t kind, const Json::Value& payload)
{
    // A payload that is not an object gives an empty code and client name rather than failing.
    const std::string code = payload.isObject() ? payload.get("code", "").asString() : "";
    if (kind == 0) {
        const std::string client = payload.isObject() ? payload.get("client_name", "").asString() : "";
        QPointer<Self> self(this);
        deviceCard(
            client,
            [self, code] {
                if (self) self->_authWithCode(code);
            },
            [] { RuzAccMgr::shared()->logout(); });
        return;
    }
    if (kind == 1) {
        // A random code authorises only the logon that waits for it.
        if (ShellLoginFlowCoordinator::shared()->currentPhase() != 3) {
            MainWindowLog('W', "MQTT 随机码授权被忽略：登录流程未在等待验证");
            return;
        }
        _authWithCode(code);
    }
}

// Sends a code for authorisation, both from a confirmed card and from a random code. Failure shows
// the message as a toast and leaves the account state alone.
void RuzMacMaintabViewController::_authWithCode(const std::string& code)
{
    auto flow = ShellLoginFlowCoordinator::shared();
    int64_t type = 0;
    // The flow's own type counts only in phase 3, and a negative one is raised to 0. In phase 3 a
    // type of 2 stays 2 and -1 becomes 0; in another phase it is 0.
    if (flow->currentPhase() == 3)
        type = std::max<int64_t>(0, flow->loginOtpAuthorizeVerifyType());
    QPointer<Self> self(this);
    RuzAccMgr::shared()->verifyOtpAuthorizeWithType(
        type, code,
        [self](std::function<void()> continueBlock, const std::string& text) {
            if (self)
                self->deviceCard(text, continueBlock, [] { RuzAccMgr::shared()->logout(); });
        },
        nullptr,
        [self](int64_t, const std::string& message, const Json::Value&) {
            if (self) self->toast(QString::fromStdString(message));
        });
}

void RuzMacMaintabViewController::loginWithWechatCode(const std::string& code)
{
    if (code.empty()) {
        // No code, no sign-in: the web API would only refuse it.
        alert("redwarrning", "WARM_PROMPT", NSLocalizedString("WECHAT_LOGIN_NO_CODE"), "", "", "OK", nullptr);
        return;
    }
    QPointer<Self> self(this);
    RuzAccMgr::shared()->logonWithWechatCode(
        code, "", "", nullptr, [self, code](int64_t c, const std::string& message, const Json::Value& result) {
            if (!self)
                return;
            // 409 is not shown as an error: the conflict screen gets the server's reply and the
            // same code, so the sign-in can be carried on from there.
            if (c == 409) {
                Json::Value args(Json::objectValue);
                args["conflictType"] = 1;
                args["apiResult"] = result;
                args["stagingLogonType"] = 2;
                args["account"] = "";
                args["passwordOrOAuthCode"] = code;
                MainScreenRegistry::shared().present(MainScreens::kLogonConflict, self, args);
                return;
            }
            // An empty message would give a blank alert, so the general network text takes its
            // place.
            self->alert("redwarrning", "WARM_PROMPT",
                        message.empty() ? NSLocalizedString("NETWORK_ERROR_DESTRIBUTION")
                                        : QString::fromStdString(message),
                        "", "", "OK", nullptr);
        });
}

// Hands the code to the account-safety screen, which does the binding. That screen is created by
// _logon_success and removed with the other logged-in screens, so without it the code is dropped.
void RuzMacMaintabViewController::bindWithWechatCode(const std::string& code, bool force)
{
    UIViewController* safety = nullptr;
    for (UIViewController* c : childViewControllers())
        if (MainScreenRegistry::isKindOf(c, MainScreens::kSafety))
            safety = c;
    if (!safety)
        return;
    Json::Value args(Json::objectValue);
    args["code"] = code;
    args["force"] = force;
    MainScreenRegistry::shared().call(safety, MainScreens::kBindWechat, args);
}

// Looks for the first address that yields a sign-in code and stops there. If the second of three
// addresses has one, the third is not examined, so a batch starts one logon at most.
void RuzMacMaintabViewController::didReceiveOpenURLs(const std::vector<std::string>& urls)
{
    auto oauth = ShellOverseasOAuthService::shared();
    for (const std::string& url : urls) {
        auto code = oauth->codeFromCallbackURL(url);
        if (!code || code->empty())
            continue;
        QPointer<Self> self(this);
        RuzAccMgr::shared()->logonWithOverseasOAuthCode(
            *code, nullptr, [self](int64_t, const std::string& message, const Json::Value&) {
                if (self) self->toast(QString::fromStdString(message));
            });
        return;
    }
    // The addresses carried no code of a sign-in this process started: nothing logs on.
    if (!urls.empty())
        MainWindowLog('I', std::to_string(urls.size()) + " opened address(es) without a pending sign-in code");
}

// Brings the window up to date once the account's data has arrived. The progress indicator stays
// only while the computed VPN state is available; in other states, or without data, it is hidden.
void RuzMacMaintabViewController::_onPostLoginDataReady()
{
    auto data = RuzAccMgr::shared()->apiData();
    if (!(data && data->computedVpnState() == RuzComputedVpnStateAvailable))
        hideProgress();
    _ruz_syncMemberTabViewControllerIfNeeded();
    const bool tip = data && data->exptips && !data->exptips->content.empty();
    const uint64_t typeId = data ? data->serviceModel.typeId : 0;
    // The red mark shows while the avatar has not been clicked and either typeId is 0 or there is
    // an expiry tip. Missing data counts as typeId 0, so the mark shows; typeId 5 without a tip
    // hides it.
    avaterRed_->setHidden(!(!avaterClick_ && (typeId == 0 || tip)));
}

// Shows a card with a confirm and a cancel action over layoutView_. What it shows and both
// handlers are also kept in the testing fields, so a test can answer the card without pressing a
// button.
void RuzMacMaintabViewController::deviceCard(const std::string& clientName, std::function<void()> confirm,
                                             std::function<void()> cancel)
{
    shownForTesting.push_back("card " + clientName);
    lastConfirmForTesting = [confirm](bool) {
        if (confirm) confirm();
    };
    lastCancelForTesting = cancel;
    AlertCustomView::alertWithShit(QString::fromStdString(clientName), layoutView_, confirm, cancel);
}
