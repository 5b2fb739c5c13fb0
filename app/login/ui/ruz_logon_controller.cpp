/*
 * Hosts the login window: a centred card that swaps between the domestic form and the QR-code
 * screen, a full-size page for the global region above it, and the region selector on top.
 * Settings changes, account state changes and region switches all lead to setupDomesticLogonType,
 * which picks a logon type and passes it to setLogonType; that sets the titles, the agreement row
 * and the visible child. The views must exist before the observers are registered, because the
 * callbacks write to them. The agreement box also acts as the gate that the form asks before a
 * logon.
 */
#include "app/login/ui/ruz_logon_controller.h"

#include <QFontMetrics>
#include <QResizeEvent>

#include "app/api/ruz_acc_mgr.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/logger/ruz_log_manager.h"
#include "app/login/ruz_account_history_storage.h"
#include "app/login/ui/logon_screen_seams.h"
#include "app/login/ui/logon_ui_common.h"
#include "app/shell/neighbours/login_neighbours.h"
#include "app/widgets/ruz_alert.h"
#include "app/widgets/theme/ui_image.h"

using namespace logonui;

namespace {
constexpr const char* kTag = "[RuzLogonController]";
// Takes the line as an argument because __LINE__ has to expand at the call; inside this function
// it would give the same number for every message. Tag(12) gives "[RuzLogonController] L12 " with
// a trailing space.
std::string Tag(int line) { return std::string(kTag) + " L" + std::to_string(line) + " "; }

constexpr int kCardWidth = 360;
constexpr int kCardHeight = 452;

}  // namespace

// Receives settings changes on the screen's behalf. It holds the screen through a guarded pointer,
// so a report that arrives after the screen's destruction is dropped.
class RuzLogonController::SettingsObserver : public RuzConfigurationDelegate {
public:
    explicit SettingsObserver(RuzLogonController* screen) : screen_(screen) {}
    void onConfigurationChanged(const std::shared_ptr<RuzConfigurationModel>& model) override
    {
        // setSetting writes to the agreement row without checking it, so a report is ignored while
        // that view does not exist.
        if (!screen_ || !screen_->pricyBackgroundView_) return;
        // The setting is stored first, since setLogonType reads setting_ to decide whether the
        // agreement row is hidden.
        screen_->setSetting(model);
        screen_->setupDomesticLogonType();
    }

private:
    QPointer<RuzLogonController> screen_;
};

RuzLogonController::RuzLogonController(QObject* parent) : RuzBaseViewController(parent) {}

RuzLogonController::~RuzLogonController()
{
    // The token is set in viewDidLoad, so a controller whose view was never loaded has nothing to
    // remove.
    if (stateToken_) NotificationCenter::Default().RemoveObserver(stateToken_);
}

void RuzLogonController::loadView()
{
    auto* v = new ResizingView;
    v->setObjectName("RuzLogonController");
    v->setBackgroundColor(QColor(18, 18, 18));
    // Sized before the resize callback is attached, so this first size triggers no layout. Later
    // resizes run layoutChrome.
    v->resize(800, 548);
    QPointer<RuzLogonController> self(this);
    v->resized = [self] {
        if (self) self->layoutChrome();
    };
    setView(v);
}

void RuzLogonController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    // Views first, then the logon type, then the observers: each step uses what the one before it
    // created.
    setupSubviews();
    setupDomesticLogonType();
    observer_ = std::make_shared<SettingsObserver>(this);
    RuzConfigurationManager::addObserver(observer_);
    QPointer<RuzLogonController> self(this);
    stateToken_ = NotificationCenter::Default().AddObserver(RuzAccMgrAccountStateDidChangeNotification, nullptr,
                                                            [self](const Notification&) {
                                                                // Checks the view as well as the controller, because
                                                                // the refresh writes to labels and buttons of the
                                                                // card.
                                                                if (self && self->pricyBackgroundView_) self->_refreshUI();
                                                            });
    _refreshUI();
}

// Creates the plain views first, since setSetting and the child controllers need them, and then
// fills them in the numbered order.
void RuzLogonController::setupSubviews()
{
    QPointer<RuzLogonController> self(this);
    contentBackground_ = new UIView(view());
    contentBackground_->setObjectName("contentBackground");

    titleLabel_ = new UILabel(contentBackground_);
    titleLabel_->setObjectName("titleLabel");
    titleLabel_->setFont(SystemFont(20, true));
    titleLabel_->setTextColor(White(0.8));
    destributionLabel_ = new UILabel(contentBackground_);
    destributionLabel_->setObjectName("destributionLabel");
    destributionLabel_->setFont(SystemFont(12));
    destributionLabel_->setTextColor(White(0.4));
    logonTypeButton_ = new UIButton(contentBackground_);
    logonTypeButton_->setObjectName("logonTypeButton");
    logonTypeButton_->setImage(UIImage::imageNamed("login_scan", QSizeF(44, 44), 2), UIControlStateNormal);
    logonTypeButton_->setImage(UIImage::imageNamed("login_form", QSizeF(44, 44), 2), UIControlStateSelected);
    logonTypeButton_->setCursor(Qt::PointingHandCursor);
    logonTypeButton_->addTarget([self](UIButton* b) {
        if (self) self->logonTypeClick(b);
    });
    logonBackgroundView_ = new UIView(contentBackground_);
    logonBackgroundView_->setObjectName("logonBackgroundView");
    mobilelogonDestrLabel_ = new UILabel(contentBackground_);
    mobilelogonDestrLabel_->setObjectName("mobilelogonDestrLabel");
    mobilelogonDestrLabel_->setFont(SystemFont(11));
    mobilelogonDestrLabel_->setTextColor(White(0.4));
    pricyBackgroundView_ = new UIView(contentBackground_);
    pricyBackgroundView_->setObjectName("pricyBackgroundView");
    pricyButton_ = new UIButton(pricyBackgroundView_);
    pricyButton_->setObjectName("pricyButton");
    pricyButton_->setImage(UIImage::imageNamed("clickbox0_alert", QSizeF(12, 12), 2), UIControlStateNormal);
    pricyButton_->setImage(UIImage::imageNamed("clickbox1_alert", QSizeF(12, 12), 2), UIControlStateSelected);
    pricyButton_->addTarget([self](UIButton* b) {
        if (self) self->pricyButtonClick(b);
    });
    pricyLabel_ = new DLLinkLabel(pricyBackgroundView_);
    pricyLabel_->setObjectName("pricyLabel");
    // Gives logonBackgroundView_ its size of 280 by 262 now, because both child views copy its
    // rectangle below.
    layoutChrome();

    // 1. the settings; 2. the panel.
    setSetting(RuzConfigurationManager::defaultManager()->model());
    contentBackground_->setBackgroundColor(QColor(31, 31, 31));
    contentBackground_->layer()->setCornerRadius(4);

    // 3. the form; 4. the QR-code screen.
    accountViewController_ = new RuzLogonAccountViewController;
    // The controller is passed twice: once as the object whose lifetime is tracked, once as the
    // delegate interface to call.
    accountViewController_->setChoosedelegate(this, this);
    addChildViewController(accountViewController_);
    accountViewController_->view()->setParent(logonBackgroundView_);
    accountViewController_->view()->setGeometry(logonBackgroundView_->rect());
    scanViewController_ = new RuzLogonScanViewController;
    addChildViewController(scanViewController_);
    scanViewController_->view()->setParent(logonBackgroundView_);
    scanViewController_->view()->setGeometry(logonBackgroundView_->rect());
    // The form is the child visible at first. showChild counts on this when nothing has been
    // recorded as shown yet.
    scanViewController_->view()->hide();

    // 5. the agreement row.
    pricyLabel_->setFont(SystemFont(12));
    pricyLabel_->setStyleSheet("color: rgb(102, 102, 102);");
    pricyLabel_->setText(L("AGREE_PRIVACY_AGREEMENT"));
    AddAgreementLinks(pricyLabel_);
    // Runs again because the label's height depends on its font and text, which were set only
    // after the first pass.
    layoutChrome();
    // 6. the region selector; 7. the global page.
    setupRegionSelectView();
    // Has to follow the region selector, because the global page is stacked directly under it.
    setupGlobalLoginViewController();
}

void RuzLogonController::layoutChrome()
{
    // A resize can arrive before setupSubviews has created the card.
    if (!contentBackground_) return;
    const QSize s = view()->size();
    // Centres the card but sets it 8 pixels lower: in an 800 by 548 window x = (800 - 360) / 2 =
    // 220 and y = (548 - 452) / 2 + 8 = 56.
    contentBackground_->setGeometry((s.width() - kCardWidth) / 2, (s.height() - kCardHeight) / 2 + 8, kCardWidth,
                                    kCardHeight);
    titleLabel_->setGeometry(40, 36, kCardWidth - 100, 28);
    destributionLabel_->setGeometry(40, 68, kCardWidth - 80, 18);
    logonTypeButton_->setGeometry(kCardWidth - 44, 0, 44, 44);
    logonBackgroundView_->setGeometry(40, 100, RuzLogonAccountViewController::kWidth,
                                      RuzLogonAccountViewController::kHeight);
    // Starts at 100 + 262 + 8 = 370 and ends at 386, just above the agreement row at 452 - 58 =
    // 394.
    mobilelogonDestrLabel_->setGeometry(40, 100 + RuzLogonAccountViewController::kHeight + 8, kCardWidth - 80, 16);
    // The agreement may take two lines; the box stands at the first.
    pricyBackgroundView_->setGeometry(40, kCardHeight - 58, kCardWidth - 80, 36);
    const int labelW = kCardWidth - 100;
    const QFontMetrics fm(pricyLabel_->font());
    // Measures the wrapped text at the label's width of 260. With a line height of 15, one line
    // gives a label of 17 pixels and two lines give 32; a third would give 47 and is cut to the
    // row's 36.
    const int textH = fm.boundingRect(QRect(0, 0, labelW, 100), Qt::TextWordWrap, pricyLabel_->text()).height();
    pricyLabel_->setGeometry(20, 0, labelW, std::min(36, std::max(fm.height(), textH) + 2));
    // Centres the 14-pixel box on the first text line: with a line height of 15, (15 + 2 - 14) / 2
    // gives y = 1 in whole pixels.
    pricyButton_->setGeometry(0, (fm.height() + 2 - 14) / 2, 14, 14);
    // The selector and the global page are created after the first layout passes, hence the
    // checks. The selector keeps 16 pixels from the right edge at any window width.
    if (regionSelectView_) {
        const QSize r = regionSelectView_->sizeHint();
        regionSelectView_->setGeometry(s.width() - 16 - r.width(), 2, r.width(), r.height());
    }
    if (globalViewController_) globalViewController_->view()->setGeometry(view()->rect());
}

void RuzLogonController::setupRegionSelectView()
{
    regionSelectView_ = new RegionSelectView(QRect(), view());
    regionSelectView_->setObjectName("regionSelectView");
    regionSelectView_->setDelegate(this);
    regionSelectView_->show();
    // The selector was created with an empty rectangle and gets its place only here.
    layoutChrome();
}

void RuzLogonController::setupGlobalLoginViewController()
{
    globalViewController_ = new RuzLogonGolbalViewController;
    addChildViewController(globalViewController_);
    QWidget* g = globalViewController_->view();
    if (auto* page = dynamic_cast<UIView*>(g)) page->setBackgroundColor(QColor(18, 18, 18));
    g->setParent(view());
    g->setGeometry(view()->rect());
    // Below the region selector, so the selector stays on top.
    g->stackUnder(regionSelectView_);
    g->show();
    updateGlobalLoginViewVisibility();
}

// Asks the region service each time instead of keeping a copy, so callers see a switch at once.
// Any region other than "global" counts as domestic.
bool RuzLogonController::isGlobal() const
{
    return ZovoDynamicDomainService::sharedInstance().currentRegion() == "global";
}

void RuzLogonController::updateGlobalLoginViewVisibility()
{
    const bool global = isGlobal();
    if (globalViewController_) globalViewController_->view()->setVisible(global);
    // The domestic card goes while the global page covers it: else its fields
    // keep the focus and the tab chain under a page that hides them.
    if (contentBackground_) contentBackground_->setVisible(!global);
    // The global page fills the whole window, so the selector has to stay above it for the user to
    // be able to switch back.
    if (regionSelectView_) regionSelectView_->raise();
}

void RuzLogonController::setSetting(const std::shared_ptr<RuzConfigurationModel>& setting)
{
    setting_ = setting;
    const bool priv = setting && setting->usePrivateDomain();
    // Uses the same rule as setLogonType: the row is hidden for a private server or on the QR-code
    // page. Both places write it, so a change to one needs the other. A null setting counts as no
    // private server.
    pricyBackgroundView_->setHidden(priv || logonType_ == RuzLogonTypeScan);
    logonTypeButton_->setHidden(priv);
}

// Puts the card on the type of the last logon. Each call overrides a page the user has switched to
// by hand.
void RuzLogonController::setupDomesticLogonType()
{
    auto accounts = LogonScreenAccounts::shared();
    // Restoring comes before reading, so that a cached model can be the one returned below.
    accounts->restoreCachedLogonModelForLoginUIIfNeeded();
    RuzAccLogonModelPtr model = accounts->logonModel();
    // A model with neither account name nor mobile number identifies nobody, so the first history
    // entry of the region replaces it if there is one. Without any model the type is account and
    // password.
    if (model && model->accountName.empty() && model->mobile.empty()) {
        auto history = RuzAccountHistoryStorage::accountsForCurrentRegion();
        if (!history.empty()) model = history.front();
    }
    const uint64_t stored = model ? model->logonType : RuzLogonTypeAccount;
    RuzLogManager::Debug(Tag(__LINE__) + "设置登录类型，当前类型=" + std::to_string(stored));
    uint64_t type = stored;
    // Only these four types have a page in the card. Another stored type, such as a WeChat logon,
    // falls back to account and password.
    if (!(stored == RuzLogonTypeMobile || stored == RuzLogonTypeAccount || stored == RuzLogonTypeScan ||
          stored == RuzLogonTypeAuthSource)) {
        RuzLogManager::Info(Tag(__LINE__) + "无历史登录类型，默认使用账号登录");
        type = RuzLogonTypeAccount;
    }
    setLogonType(type);
}

// Changes the card around the form, not the form's own type; the form keeps that itself. Types
// without a case get the account title and the form.
void RuzLogonController::setLogonType(uint64_t type)
{
    logonType_ = type;
    RuzLogManager::Debug(Tag(__LINE__) + "切换登录类型UI，type=" + std::to_string(type));
    const bool priv = setting_ && setting_->usePrivateDomain();
    const char* title = "ACCOUNT_LOGON_VIEW_CONTROLLER_LOGON_ACCOUNT_TITLE";
    // Both texts start empty, so a page that sets none clears what the previous page left behind.
    QString destr;
    QString note;
    bool hidePrivacy = priv;
    switch (type) {
    case RuzLogonTypeMobile:
        title = "ACCOUNT_LOGON_VIEW_CONTROLLER_LOGON_MOBILE_TITLE";
        note = L("AGREE_PRIVACY_REGISTER");
        break;
    case RuzLogonTypeScan:
        title = "ACCOUNT_LOGON_VIEW_CONTROLLER_LOGON_SCAN_TITLE";
        destr = L("ACCOUNT_LOGON_VIEW_CONTROLLER_LOGON_SCAN_DESTR");
        hidePrivacy = true;
        break;
    case RuzLogonTypeAuthSource:
        title = "ACCOUNT_LOGON_VIEW_CONTROLLER_LOGON_USERAUTH";
        destr = L("ACCOUNT_LOGON_VIEW_CONTROLLER_LOGON_USERAUTH_DESTR");
        break;
    default:
        break;
    }
    titleLabel_->setText(L(title));
    destributionLabel_->setText(destr);
    pricyBackgroundView_->setHidden(hidePrivacy);
    mobilelogonDestrLabel_->setText(note);
    if (type == RuzLogonTypeScan)
        _scanViewController();
    else
        _accountViewController();
}

void RuzLogonController::showChild(UIViewController* child)
{
    // On the first call nothing is recorded as shown, so the other child is taken as the one to
    // leave. Asking for the form first therefore moves from the QR-code screen to the form.
    UIViewController* from = shown_ ? shown_.data() : (child == scanViewController_.data()
                                                            ? static_cast<UIViewController*>(accountViewController_)
                                                            : static_cast<UIViewController*>(scanViewController_));
    child->view()->setGeometry(logonBackgroundView_->rect());
    // Repeated calls for the same child are common, as each refresh ends here. A transition from a
    // view to itself is avoided and the view is just shown.
    if (from != child) {
        transitionFromViewController(from, child);
    } else {
        child->view()->show();
    }
    shown_ = child;
}

void RuzLogonController::_accountViewController()
{
    // Set here as well as on a click, so the button's icon matches the page when a refresh changed
    // it.
    logonTypeButton_->setSelected(false);
    showChild(accountViewController_);
}

void RuzLogonController::_scanViewController()
{
    logonTypeButton_->setSelected(true);
    // The QR-code content is reloaded before the page appears, on each call and not only on the
    // first.
    scanViewController_->reloadSqrSubviews();
    showChild(scanViewController_);
}

void RuzLogonController::logonTypeClick(UIButton* sender)
{
    sender->setSelected(!sender->isSelected());
    // Selected stands for the QR-code page. Leaving it goes back to the type the form holds, so a
    // user who came from the mobile form gets the mobile title again.
    setLogonType(sender->isSelected() ? RuzLogonTypeScan : accountViewController_->logonType());
}

void RuzLogonController::pricyButtonClick(UIButton* sender) { sender->setSelected(!sender->isSelected()); }

// Returns at once in both cases; the alert answers later through its callback. If the user does
// not agree, the box stays unticked and the retry is not run.
bool RuzLogonController::loginAgreePrivicy(std::function<void()> retry)
{
    if (pricyButton_->isSelected()) return true;
    QPointer<RuzLogonController> self(this);
    RuzAlert::alertWithViewController(
        this, QImage(), L("WARM_PROMPT"), L("READ_PRIVACY_AGREEMENT"), QString(), QString(""), L("AGREE"),
        [self, retry](bool) {
            if (!self) return;
            // The box is ticked before the retry, which would otherwise meet an unticked box at
            // this gate and open the alert again.
            self->pricyButton_->setSelected(true);
            if (retry) retry();
        },
        nullptr);
    return false;
}

void RuzLogonController::refreshLogonUIForCurrentRegion()
{
    const bool global = isGlobal();
    RuzLogManager::Info(Tag(__LINE__) + "区域切换，region=" + ZovoDynamicDomainService::sharedInstance().currentRegion() +
                        ", isGlobal=" + std::to_string(global ? 1 : 0));
    // Runs for both kinds of region, since the history it may use belongs to the current one.
    // After that only the page for the new region is refreshed.
    setupDomesticLogonType();
    if (global)
        globalViewController_->refreshForCurrentRegion();
    else
        accountViewController_->refreshForCurrentRegion();
    if (logonType_ == RuzLogonTypeScan) scanViewController_->reloadSqrSubviews();
}

void RuzLogonController::notifyVPNCoreRegionChanged() { LogonScreenService::shared()->rpcvpnEvent_ConfigSetRegion(); }

// A report may come after its dropdown closed (the sender is gone then):
// the pages and the daemon follow the region all the same.
void RuzLogonController::regionSelectView(RegionSelectView*, const QString&)
{
    // The pages are refreshed before visibility changes, so the page that appears already belongs
    // to the new region.
    refreshLogonUIForCurrentRegion();
    updateGlobalLoginViewVisibility();
    notifyVPNCoreRegionChanged();
}

void RuzLogonController::regionSelectViewDidFailToSwitchRegion(RegionSelectView*) { showMessage(L("REGION_SWITCH_FAILED")); }

void RuzLogonController::regionSelectViewDidRequestDismiss(RegionSelectView*) {}

void RuzLogonController::_refreshUI()
{
    // Only state 0 goes back to the stored logon type. In any other state the page stays as the
    // user left it.
    if (LogonScreenAccounts::shared()->accountState() != 0) return;
    setupDomesticLogonType();
    if (regionSelectView_) regionSelectView_->show();
}
