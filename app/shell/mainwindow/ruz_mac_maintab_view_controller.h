// The main window's root controller (one for the whole run): a dark tab bar
// on the left (avatar, four tabs tagged 2 to 5, the enterprise WeChat and
// settings buttons, the version label) and the content area on the right,
// which holds the login screen while logged out and the console, member,
// account-safety and recommendation screens once logged in, plus the option
// pane. It follows the account state and the login flow into screens, runs
// the settings and tray commands, answers notification clicks, prompts and
// notices, and lays the UI lock over the window.
#pragma once

#include <json/json.h>

#include <QPointer>
#include <QVariant>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/runtime/notification_center.h"
#include "app/shell/ruz_mac_status_menu.h"
#include "app/shell/ruz_new_scene_base_view_controller.h"
#include "app/foundation/settings/ruz_configuration_model.h"
#include "app/shell/mainwindow/ruz_mac_lock_view.h"
#include "app/shell/neighbours/window_neighbours.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"
#include "app/widgets/custom_confirm_button.h"
#include "app/widgets/web_image_view.h"

class ContextualPopoverView;

class RuzMacMaintabViewController : public RuzNewSceneBaseViewController, public RuzMacSettingViewControllerDelegate {
    Q_OBJECT
public:
    static constexpr int kWidth = 800;
    static constexpr int kHeight = 548;
    static constexpr int kTabbarWidth = 72;
    static constexpr int kContentWidth = 728;
    static constexpr const char* kTag = "[RuzMacMaintabViewController]";
    // The provider settings of the pages the window opens.
    static constexpr const char* kRecommendHostSetting = "personal_sdwan_web_host";
    static constexpr const char* kCustomerServiceSetting = "customer_service_url";
    static constexpr const char* kReLogonBlockSetting = "relogon_block_timeout_ms";
    static constexpr int64_t kReLogonBlockDefaultMs = 60000;

    static RuzMacMaintabViewController* main();
    // Frees the one instance (the end of a test or of the program).
    static void resetMain();
    ~RuzMacMaintabViewController() override;

    // The content area (every screen's progress indicator is shown over it).
    QWidget* contentView();
    // The whole window: host of the lock overlay, the cover and the cards.
    QWidget* layoutView();
    // Brings the main window forward.
    void show();

    void viewDidLoad() override;
    // What the window presents over itself comes first: an open guide
    // popover (which floats above the whole window) closes.
    void presentViewController(UIViewController* controller, bool animated,
                               std::function<void()> completion = {}) override;
    void catchNSWindowSuccess() override;
    void applicationShouldTerminate() override;
    using RuzNewSceneBaseViewController::deskBridge;
    void deskBridge(DeskBridge* bridge, const std::vector<std::string>& urls) override;
    // Set, these take the bridge's termination and opened addresses instead (tests of the bridge).
    std::function<void()> exitAction;
    std::function<void(const std::vector<std::string>& urls)> openURLsAction;

    // ---- Tabs ----
    void chooseTarbarIndex(int64_t index);
    void tabbarItemClick(UIButton* sender);
    void presentFullScreenH5WithURLString(const std::string& url);
    // Nothing while an inset web page of the dialog queue is showing.
    void showProgressWithMessage(const QString& message);
    QWidget* autologinCoverView();
    QWidget* existingCoverView() const { return autologinCoverView_; }
    int64_t unread() const;
    void settingButtonClick();
    void avaterButtonClick();
    void wechatClick(UIButton* sender);
    void _showOptionChildVC();
    void _changeChildViewcontroller(UIViewController* target);
    UIViewController* _setupControllerViewWitchClass(const std::string& className);
    void _cleanChildVC();
    std::string _ruz_preferredMemberTabViewControllerClass() const;
    void _ruz_syncMemberTabViewControllerIfNeeded();
    void _ruz_updateWechatAndAdvTabbarVisibility();
    void _reloadPoint();
    void _uploadAvater();
    void setAvaterClick(bool clicked);
    bool avaterClick() const { return avaterClick_; }
    void setSetting(std::shared_ptr<const RuzConfigurationModel> setting);

    // ---- Observed changes ----
    void _onUILockStateDidChange(const Json::Value& userInfo);
    void _onMessageListDidChange() { _reloadPoint(); }
    void _onUpgradeInfoDidUpdate() { _reloadPoint(); }
    void currVpnUpdate(const std::string& networkName);
    void vynvpnReconnect(bool reconnecting);
    void vynvpnStatusModify(int32_t status, int32_t errType);

    // ---- Login and verification ----
    void _startAutoLogon();
    void _onAccountStateDidChange(const Json::Value& userInfo);
    void _onLoginFlowPhaseDidChange(const Json::Value& userInfo);
    void _onPostLoginDataReady();
    void _logon_success();
    void _logoutToLogin();
    void _pushMcaVerifyView();
    void sendVerifyMessage();
    void backAnotherLogon();
    void _mobileAuthVerifyTimeout();
    void mobileAuthorisation(int64_t kind, const Json::Value& payload);
    void _authWithCode(const std::string& code);
    void loginWithWechatCode(const std::string& code);
    void bindWithWechatCode(const std::string& code, bool force);
    // The addresses the system opened (over the user's instance socket only).
    void didReceiveOpenURLs(const std::vector<std::string>& urls);

    // ---- Commands ----
    void lockCellClick() override;
    void reloginCellClick() override;
    void logoutCellClick(bool unused) override;
    void exitCellClick() override;
    void dumpCellClick() override;
    void aboutCellClick() override;
    void commonSettingCellClick() override;
    void messageCellClick() override;
    void feedCellClick() override;
    void helpCellClick() override;
    void upgradeCellClick() override;
    void changeAccountCellClick() override;
    void connectServerCellClick() override;
    bool ruzAwaitingRelogonVpnFinish() const { return awaitingRelogonVpn_; }

    // ---- Notifications, notices and prompts ----
    // A click on one of the application's notifications.
    void userNotificationCenterDidReceiveResponse(const std::string& identifier, const Json::Value& userInfo,
                                                  bool remotePush, std::function<void()> completionHandler);
    void presentPromptDialogWithType(int64_t type, const Json::Value& args);
    void _onProhibitionRequiresPresentation();
    void updrageAlert();
    void _alertUperage(bool ok, const Json::Value& info);
    void vynvpnCoreUpdrageSuccess(bool success);
    void _queryAndShowMacNoticeAdv();
    // The release notes of `logs` for the first preferred language (its
    // first two letters), else the first entry's.
    static std::string releaseNotesFor(const Json::Value& logs, const std::string& preferredLanguage);
    // An https address on a provider host (the program's one trust rule,
    // the provider setting "trusted_service_domains"): only such an address
    // opens inside the program with the user's session ("notify_campaign",
    // the console's advert, card and renewal links).
    static bool isTrustedServiceURL(const std::string& url);

    // ---- What tests read ----
    UIView* toolbarBackground() const { return toolbarBackground_; }
    HoverLightButton* mainTabbarButton() const { return tabbarItems_.size() > 0 ? tabbarItems_[0] : nullptr; }
    HoverLightButton* vpnTabbarButton() const { return tabbarItems_.size() > 1 ? tabbarItems_[1] : nullptr; }
    HoverLightButton* saftyTabbarButton() const { return tabbarItems_.size() > 2 ? tabbarItems_[2] : nullptr; }
    HoverLightButton* advTabbarButton() const { return tabbarItems_.size() > 3 ? tabbarItems_[3] : nullptr; }
    const std::vector<QPointer<HoverLightButton>>& tabbarItems() const { return tabbarItems_; }
    HoverLightButton* wechateTabbarButton() const { return wechateTabbarButton_; }
    HoverLightButton* settingButton() const { return settingButton_; }
    UIImageView* wechatTabbarRed() const { return wechatTabbarRed_; }
    UIImageView* redpoint() const { return redpoint_; }
    UIImageView* avater_red() const { return avaterRed_; }
    WebImageView* avaterImageView() const { return avaterImageView_; }
    QString avaterImageName() const { return avaterImageName_; }
    UILabel* levelLabel() const { return levelLabel_; }
    UIViewController* currentVC() const { return currentVC_; }
    UIViewController* logonVC() const { return logonVC_; }
    UIViewController* optionVC() const { return optionVC_; }
    RuzMacLockView* lockView() const { return lockView_; }
    QWidget* verifyLoginView() const { return verifyLoginView_; }
    CustomDialogAdBusiness* dialog() const { return dialog_.get(); }
    // The first child of `className` (nothing when none).
    UIViewController* childOfClass(const std::string& className) const;
    std::vector<UIViewController*> loggedInChildren() const;
    // Every alert, card and toast the window showed: "alert <title>|<message>|<cancel>|<confirm>",
    // "card <client name>", "toast <text>", "popover <text>"; with the last one's buttons.
    std::vector<std::string> shownForTesting;
    std::function<void(bool checked)> lastConfirmForTesting;
    std::function<void()> lastCancelForTesting;

private:
    RuzMacMaintabViewController();
    void buildTabbar();
    void configSubviews();
    void installObservers();
    bool isLoggedInChild(const UIViewController* vc) const;
    bool isInHideShowSet(const UIViewController* vc) const;
    void removeChild(UIViewController* vc);
    void setTabItemsSelected(HoverLightButton* selected, bool enabled);
    void refreshTabTitles();
    void setWindowInteraction(bool enabled);
    // One alert over the window (keys localised here; an empty key is no button).
    void alert(const QString& image, const std::string& titleKey, const QString& message, const std::string& boxKey,
               const std::string& cancelKey, const std::string& confirmKey, std::function<void(bool)> confirm,
               std::function<void()> cancel = {});
    void toast(const QString& text);
    // The upgrade card of the program's card factory, else the standard card with the versions.
    void upgradeAlert(const QString& current, const QString& offered, const QString& notes, const QString& cancelTitle,
                      const QString& confirmTitle, std::function<void(const QVariant&)> confirm);
    // The forced password reset after a logon: one sheet at a time, freed once closed.
    void presentResetPasswordPrompt();
    void deviceCard(const std::string& clientName, std::function<void()> confirm, std::function<void()> cancel);
    void presentSecondFactorSheet(int64_t result);
    void exitAfterDelay();
    void startReLogonBlock();
    void endReLogonBlock();
    void _dismissWechatBubble();

    QPointer<QWidget> layoutView_;
    QPointer<UIView> toolbarBackground_;
    QPointer<QWidget> contentViewBg_;
    std::vector<QPointer<HoverLightButton>> tabbarItems_;
    QPointer<HoverLightButton> wechateTabbarButton_, settingButton_;
    QPointer<UIImageView> wechatTabbarRed_, redpoint_, avaterRed_;
    QPointer<WebImageView> avaterImageView_;
    QString avaterImageName_;
    QPointer<UILabel> levelLabel_;
    QPointer<UIViewController> currentVC_, logonVC_, optionVC_;
    QPointer<RuzMacLockView> lockView_;
    QPointer<QWidget> autologinCoverView_, verifyLoginView_;
    QPointer<QWidget> wechatBubbleView_;
    QPointer<UIViewController> resetPrompt_;
    // The personal-info guide of a logon; it goes with the logged-in layout
    // and before anything the window presents over itself.
    QPointer<ContextualPopoverView> guidePopover_;
    std::unique_ptr<CustomDialogAdBusiness> dialog_;
    std::shared_ptr<const RuzConfigurationModel> setting_;
    bool avaterClick_ = false;
    bool awaitingRelogonVpn_ = false;
    bool reLogonBlocking_ = false;
    int64_t mcaTimeoutGeneration_ = 0;
    int64_t reLogonGeneration_ = 0;
    std::vector<NotificationToken> tokens_;
    struct Observers;
    std::shared_ptr<Observers> observers_;
};
