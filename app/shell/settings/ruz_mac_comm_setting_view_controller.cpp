/*
 * Builds the general settings page: six check boxes and, below them, a row for choosing a private
 * server. A click on a box flips it, reports the click to analytics and writes the choice through
 * RuzConfigurationManager. Changes of the configuration come back through an observer to
 * setSetting, which redraws every control from the model, so the stored configuration decides what
 * is shown. Turning certificate checks off asks for confirmation first. The private server row is
 * hidden while an account is logged in.
 */
#include "app/shell/settings/ruz_mac_comm_setting_view_controller.h"

#include "app/api/ruz_acc_mgr.h"
#include "app/foundation/platform/user_notification_center.h"
#include "app/foundation/launch/ruz_launch_agent_manager.h"
#include "app/service/watch/ruz_mac_notify_utility.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/shell/ruz_mac_status_menu.h"
#include "app/shell/settings/ruz_private_adress_setting_view_controller.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_view.h"
#include "app/widgets/ruz_alert.h"
#include "app/widgets/theme/ui_image.h"

// A separate object receives the configuration changes and reaches the page through a QPointer, so
// a change arriving after the page is gone is ignored.
struct RuzMacCommSettingViewController::Observer : RuzConfigurationDelegate {
    QPointer<RuzMacCommSettingViewController> page;
    void onConfigurationChanged(const std::shared_ptr<RuzConfigurationModel>& model) override
    {
        if (page) page->setSetting(model);
    }
};

// Returned by reference so the proxy check can be replaced. The default asks the shared utility at
// call time and answers false when there is none.
std::function<bool()>& RuzMacCommSettingViewController::isSettingProxySource()
{
    static std::function<bool()> source = [] {
        auto u = RuzMacNotifyUtility::share();
        return u && u->isSettingProxy();
    };
    return source;
}

RuzMacCommSettingViewController::RuzMacCommSettingViewController(QObject* parent) : RuzBaseViewController(parent) {}
RuzMacCommSettingViewController::~RuzMacCommSettingViewController() = default;

// The action receives the clicked button, so the handlers can read and flip its state without
// knowing its place in boxes_.
UIButton* RuzMacCommSettingViewController::makeBox(const char* titleKey, int y, std::function<void(UIButton*)> action)
{
    auto* b = new UIButton(view());
    b->setObjectName(titleKey);
    // The leading blanks keep the title clear of the check image.
    const QString title = QString("   %1").arg(NSLocalizedString(titleKey));
    b->setTitle(title);
    b->setTitle(title, UIControlStateSelected);
    b->setTitleColor(QColor(255, 255, 255, 204));
    b->setTitleColor(QColor(255, 255, 255, 77), UIControlStateDisabled);
    QFont f = b->font();
    f.setPixelSize(13);
    b->setFont(f);
    b->setImage(UIImage::imageNamed("check_unselected", QSizeF(16, 16)));
    b->setImage(UIImage::imageNamed("check_selected", QSizeF(16, 16)), UIControlStateSelected);
    // A button centres its content: sized to it, the box sits at the left margin.
    b->sizeToFit();
    // The measured width is kept up to 640 pixels, so a long translation cannot run on without
    // limit.
    b->setGeometry(30, y, std::min(640, b->width()), 28);
    b->addTarget(std::move(action));
    return b;
}

void RuzMacCommSettingViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    view()->setObjectName("RuzMacCommSettingViewController");
    QPointer<RuzMacCommSettingViewController> self(this);
    // Wraps a member function as a button action that does nothing once the page has been
    // destroyed.
    auto bind = [self](void (RuzMacCommSettingViewController::*m)(UIButton*)) {
        return [self, m](UIButton* b) {
            if (self) (self.data()->*m)(b);
        };
    };
    // The order is shared by the keys, the actions and the values in setSetting; a new or moved
    // box must change in all three. Index 5 is also used directly there for the certificate check.
    const char* keys[6] = {"RUN_START_VPN", "AUTOLOGON", "AUTO_CONNECT_VPN", "PROXY_DETECTION", "RUN_BACK",
                           "REQUEST_VERIFY"};
    void (RuzMacCommSettingViewController::*actions[6])(UIButton*) = {
        &RuzMacCommSettingViewController::openStartVpnButtonClick,
        &RuzMacCommSettingViewController::autologonButtonClick,
        &RuzMacCommSettingViewController::autoConnectVPnButtonClick,
        &RuzMacCommSettingViewController::proxyButtonClick,
        &RuzMacCommSettingViewController::workBackButtonClick,
        &RuzMacCommSettingViewController::httpsVerifyButtonClick,
    };
    // Rows are 40 pixels apart and 28 high: the first box is at y = 24, the last at 224.
    for (int i = 0; i < 6; ++i) boxes_[i] = makeBox(keys[i], 24 + 40 * i, bind(actions[i]));

    privateBackground_ = new UIView(view());
    privateBackground_->setObjectName("privateBackground");
    // The row starts at 272, just below the space of the six boxes: 24 + 240 + 8.
    privateBackground_->setGeometry(30, 24 + 40 * 6 + 8, 520, 32);
    auto radio = [this](const char* key, int x, int w) {
        auto* b = new UIButton(privateBackground_);
        b->setObjectName(key);
        const QString title = QString("   %1").arg(NSLocalizedString(key));
        b->setTitle(title);
        b->setTitle(title, UIControlStateSelected);
        b->setTitleColor(QColor(255, 255, 255, 204));
        QFont f = b->font();
        f.setPixelSize(13);
        b->setFont(f);
        b->setImage(UIImage::imageNamed("box_unselected", QSizeF(16, 16)));
        b->setImage(UIImage::imageNamed("box_selected", QSizeF(16, 16)), UIControlStateSelected);
        b->sizeToFit();
        b->setGeometry(x, 2, std::min(w, b->width()), 28);
        return b;
    };
    priUnActive_ = radio("SETTING_PRIVATE_SERVER_UNACTIVE", 0, 200);
    // Each control is placed from the right edge of the one before it, so the row adapts to the
    // length of the translated titles; the order of creation therefore matters.
    priActive_ = radio("SETTING_PRIVATE_SERVER_ACTIVE", priUnActive_->geometry().right() + 28, 200);
    priSetting_ = new UIButton(privateBackground_);
    priSetting_->setObjectName("SETTING");
    priSetting_->setTitle(NSLocalizedString("SETTING"));
    priSetting_->setTitleColor(QColor(55, 115, 245));
    priSetting_->sizeToFit();
    priSetting_->setGeometry(priActive_->geometry().right() + 16, 2, priSetting_->width() + 8, 28);
    priUnActive_->addTarget([self](UIButton*) {
        if (self) self->priUnActiveButtonClick();
    });
    // The "active" radio and the settings link open the same panel, since a private server needs
    // an address before it can be used.
    for (UIButton* b : {priActive_.data(), priSetting_.data()})
        b->addTarget([self](UIButton*) {
            if (self) self->setPrivateAdressClick();
        });

    // Fills the controls from the current model now, so that the page is right before any change
    // is reported.
    setSetting(RuzConfigurationManager::defaultManager()->model());
    observer_ = std::make_shared<Observer>();
    observer_->page = this;
    RuzConfigurationManager::addObserver(observer_);
    accountState_ = NotificationCenter::Default().AddObserver(RuzAccMgrAccountStateDidChangeNotification, nullptr,
                                                              [self](const Notification&) {
                                                                  if (self) self->_refreshUI();
                                                              });
    _refreshUI();
}

// Called on loading, on each observed change and to restore the page after the alert. The model is
// kept even when the controls do not exist yet, but nothing is drawn without them or with a null
// model.
void RuzMacCommSettingViewController::setSetting(const std::shared_ptr<RuzConfigurationModel>& setting)
{
    setting_ = setting;
    if (!setting || !boxes_[0]) return;
    const bool values[6] = {setting->autoLaunch(),     setting->autoLogon(),      setting->autoConnectAfterLogon(),
                            setting->proxyDetection(), setting->workBackground(), setting->httpsVerify()};
    for (int i = 0; i < 6; ++i) boxes_[i]->setSelected(values[i]);
    const bool priv = setting->usePrivateDomain();
    priActive_->setSelected(priv);
    priUnActive_->setSelected(!priv);
    // The link to the address panel is offered only while the private server is in use.
    priSetting_->setHidden(!priv);
    // The checks can be turned off only for a private server.
    boxes_[5]->setEnabled(priv || !setting->httpsVerify());
}

// Only the logged-in state hides the row; any other account state leaves it visible, so the server
// is chosen before logging in.
void RuzMacCommSettingViewController::_refreshUI()
{
    if (privateBackground_) privateBackground_->setHidden(RuzAccMgr::shared()->accountState() == RuzAccMgr::kLoggedIn);
}

// Flips the box first, then reports and stores the state it now shows: an unselected box becomes
// selected and the setter gets true. The new state is returned for handlers with further work to
// do. A null sender stores nothing and returns false.
bool RuzMacCommSettingViewController::toggle(UIButton* sender, const char* element, void (*setter)(bool))
{
    if (!sender) return false;
    sender->setSelected(!sender->isSelected());
    const bool on = sender->isSelected();
    RUZAnalyticsManager::shared()->sensorsClickScreen(kAnalyticsPage, element, on ? "开启" : "关闭");
    setter(on);
    return on;
}

void RuzMacCommSettingViewController::openStartVpnButtonClick(UIButton* sender)
{
    // The stored choice and the autostart entry change together.
    const bool on = toggle(sender, "通用设置_开机启动", &RuzConfigurationManager::setAutoStart);
    RuzLaunchAgentManager::applyWithAutoLaunch(on);
}

void RuzMacCommSettingViewController::autologonButtonClick(UIButton* sender)
{
    toggle(sender, "通用设置_自动登录", &RuzConfigurationManager::setAutoLogon);
}

void RuzMacCommSettingViewController::autoConnectVPnButtonClick(UIButton* sender)
{
    toggle(sender, "通用设置_登录自动连接", &RuzConfigurationManager::setAutoConnectVPN);
}

void RuzMacCommSettingViewController::proxyButtonClick(UIButton* sender)
{
    const bool on = toggle(sender, "通用设置_开启代理检测", &RuzConfigurationManager::setProxyDetection);
    // The warning is needed only when detection was just turned on and a proxy is set at this
    // moment. The source is tested first because calling an empty std::function throws.
    if (!on || !isSettingProxySource() || !isSettingProxySource()()) return;
    auto center = UserNotificationCenter::currentNotificationCenter();
    if (center && center->notificationsEnabled())
        center->addNotification("notify_proxy", NSLocalizedString("WARM_PROMPT").toStdString(),
                                NSLocalizedString("PROXY_DETECTION_DESTR").toStdString());
}

void RuzMacCommSettingViewController::workBackButtonClick(UIButton* sender)
{
    toggle(sender, "通用设置_仅以后台服务方式进行", &RuzConfigurationManager::setWorkBackground);
    // The tray item follows at once (where the program made one).
    if (RuzMacStatusMenu::installed()) RuzMacStatusMenu::reload();
}

// Switching the checks on takes effect at once, while switching them off waits for the alert. The
// box stays selected meanwhile, because only toggle changes it.
void RuzMacCommSettingViewController::httpsVerifyButtonClick(UIButton* sender)
{
    if (!sender) return;
    if (!sender->isSelected()) {
        toggle(sender, "通用设置_强制校验证书", &RuzConfigurationManager::setHttpsVerify);
        return;
    }
    QPointer<RuzMacCommSettingViewController> self(this);
    // The page or the box may be destroyed while the alert is open, so both are held by QPointer
    // and tested before use.
    QPointer<UIButton> box(sender);
    verifyAlert = RuzAlert::alertWithViewController(
        this, UIImage::imageNamed("alert_warrning", QSizeF(40, 40)), NSLocalizedString("WARM_PROMPT"),
        NSLocalizedString("REQUEST_VERIFY_OFF_WARNING"), QString(), NSLocalizedString("ALERT_CANCEL"),
        NSLocalizedString("ALERT_SURE"),
        [self, box](bool) {
            // The box is still selected here, so this toggle turns it off and stores false.
            if (self && box) self->toggle(box, "通用设置_强制校验证书", &RuzConfigurationManager::setHttpsVerify);
        },
        [self] {
            // The other answer stores nothing and redraws the page from the saved configuration.
            if (self) self->setSetting(RuzConfigurationManager::defaultManager()->model());
        });
}

// The radios are not changed here; they follow when the changed model reaches setSetting.
void RuzMacCommSettingViewController::priUnActiveButtonClick()
{
    RUZAnalyticsManager::shared()->sensorsClickScreen(kAnalyticsPage, "通用设置_启用私有化", "关闭");
    // Stored before the sync, which takes no argument and so must find the new choice already in
    // place.
    RuzConfigurationManager::setUsePrivateDomain(false);
    // Without the private server no exemption from the certificate checks is left.
    RuzConfigurationManager::syncSSLVerification();
}

// Opening the panel does not itself enable the private server: the radio stays as it was until a
// model with usePrivateDomain set arrives.
void RuzMacCommSettingViewController::setPrivateAdressClick()
{
    RUZAnalyticsManager::shared()->sensorsClickScreen(kAnalyticsPage, "通用设置_启用私有化", "开启");
    auto* panel = new RuzPrivateAdressSettingViewController;
    presentViewController(panel, false);
}
