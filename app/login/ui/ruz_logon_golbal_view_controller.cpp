/*
 * Runs the overseas logon page, which shows either a browser logon panel or an account and
 * password form, with one switch button between them. A refresh picks the panel from the held
 * logon record and the region's history, prefills the form, then sets visibility and layout
 * together. Panel taps arrive as delegate calls and go on to the view model or the shared accounts
 * object, whose state notifications drive the loading buttons. Callbacks that can outlive the page
 * hold it through a QPointer and check it before touching a widget. The subviews must exist before
 * anything is synchronised or refreshed.
 */
#include "app/login/ui/ruz_logon_golbal_view_controller.h"

#include <QPainter>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "app/api/ruz_acc_mgr.h"
#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/platform/workspace.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/runtime.h"
#include "app/login/ruz_account_history_storage.h"
#include "app/login/ui/logon_screen_seams.h"
#include "app/login/ui/logon_ui_common.h"
#include "app/uikit/pasteboard.h"
#include "app/widgets/ruz_account_choose_alert.h"
#include "app/widgets/ruz_alert.h"
#include "app/widgets/theme/ui_image.h"

using namespace logonui;

namespace {
constexpr const char* kGlobal = "global";
constexpr const char* kGolbalTag = "[RuzLogonGolbalViewController]";
const QColor kLinkColor(55, 115, 245);
constexpr int kCheckboxSize = 12;
constexpr int kCheckboxTextGap = 8;
constexpr int kRotationStepMs = 15;

QFont GolbalMediumFont(int px)
{
    QFont f = SystemFont(px);
    f.setWeight(QFont::Medium);
    return f;
}

// The line is a parameter because __LINE__ has to expand at the call site; used in here it would
// give the same number for every message.
std::string GolbalTag(int line) { return std::string(kGolbalTag) + " L" + std::to_string(line) + " "; }

// True only for a non-null record of the global account type that also has a name. Callers can
// pass a raw pointer from an empty shared_ptr without checking it first.
bool GlobalUid(const RuzAccLogonModel* m)
{
    return m && m->logonType == RuzLogonTypeGlobalAccount && !m->accountName.empty();
}

// The address for the log: it carries the attempt's state in its query.
std::string GolbalLoggable(const std::string& url)
{
    return S(QUrl(Q(url)).adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString());
}

// Only an https address with a host goes to the browser.
bool OpenableHttps(const std::string& url)
{
    // Strict parsing rejects a malformed address instead of repairing it. QUrl lower-cases the
    // scheme, so an address written with HTTPS still passes the comparison.
    const QUrl u(Q(url), QUrl::StrictMode);
    return u.isValid() && u.scheme() == "https" && !u.host().isEmpty();
}

// The chooser's chevron turned by `angle` radians, in the button's 20 x 20.
QImage GolbalChevronAt(double angle)
{
    // Built on the first call and reused, since the animation asks for a new frame every few
    // milliseconds.
    static const QImage chevron = RuzLogonGolbalAccPwdView::createChevronDownImage();
    QImage img(QSize(40, 40), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(2);
    // A new QImage has uninitialised pixels, so it is cleared before the chevron is painted over
    // it.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The origin moves to the centre of the 20 x 20 area, and the chevron's rectangle is itself
    // centred on that origin, so it turns in place. With the rotation set before the translation
    // it would swing around the corner instead.
    p.translate(10, 10);
    p.rotate(angle * 180.0 / M_PI);
    p.drawImage(QRectF(-5, -2.5, 10, 5), chevron);
    return img;
}

// A multi-line text's size in at most `maxWidth`.
QSize GolbalTextSize(const QWidget* label, const QString& text, int maxWidth)
{
    const QFontMetrics fm(label->font());
    const QRect r = fm.boundingRect(QRect(0, 0, std::max(1, maxWidth), 1000), Qt::TextWordWrap, text);
    // The width is capped at maxWidth but shrinks to the label's own hint, and the height is the
    // larger of the wrapped text and the hint. With maxWidth 300, a hint of 450 x 16 and a wrapped
    // height of 32, the result is 300 x 32; with a hint of 200 x 16 and no wrapping it is 200 x
    // 16.
    return QSize(std::min(maxWidth, label->sizeHint().width()), std::max(r.height(), label->sizeHint().height()));
}
}  // namespace

// Carries preference changes made elsewhere into both panels. It refers to the page weakly, so a
// notification that arrives after the page is gone does nothing.
class RuzLogonGolbalViewController::SettingsObserver : public RuzConfigurationDelegate {
public:
    explicit SettingsObserver(RuzLogonGolbalViewController* page) : page_(page) {}
    void onConfigurationChanged(const std::shared_ptr<RuzConfigurationModel>&) override
    {
        if (page_ && page_->accPwdView_) page_->syncAutoLoginStateFromPreference();
    }

private:
    QPointer<RuzLogonGolbalViewController> page_;
};

RuzLogonGolbalViewController::RuzLogonGolbalViewController(QObject* parent) : RuzBaseViewController(parent) {}

RuzLogonGolbalViewController::~RuzLogonGolbalViewController()
{
    if (rotation_) rotation_->Invalidate();
    // The token exists only if viewDidLoad ran; a page destroyed before its view was loaded has
    // nothing to remove.
    if (stateToken_) NotificationCenter::Default().RemoveObserver(stateToken_);
}

void RuzLogonGolbalViewController::loadView()
{
    auto* v = new ResizingView;
    v->setObjectName("RuzLogonGolbalViewController");
    v->setBackgroundColor(QColor(Qt::transparent));
    v->resize(800, 548);
    QPointer<RuzLogonGolbalViewController> self(this);
    // Every resize lays the page out again. The first ones can come before the subviews exist,
    // which layoutPage handles by returning early.
    v->resized = [self] {
        if (self) self->layoutPage();
    };
    setView(v);
}

void RuzLogonGolbalViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    viewModel_ = new RuzLogonGolbalViewModel(this);
    // Only the shared account manager posts the state.
    QPointer<RuzLogonGolbalViewController> self(this);
    stateToken_ = NotificationCenter::Default().AddObserver(RuzAccMgrAccountStateDidChangeNotification, nullptr,
                                                            [self](const Notification& n) {
                                                                if (self && self->accPwdView_)
                                                                    self->_onAccountStateDidChange(n);
                                                            });
    // Has to come before the synchronisation and refresh below, because
    // syncAutoLoginStateFromPreference uses both panels without checking them.
    setupSubviews();
    observer_ = std::make_shared<SettingsObserver>(this);
    RuzConfigurationManager::addObserver(observer_);
    syncAutoLoginStateFromPreference();
    // Picks up a logon that was already running when the page loaded, since its state change was
    // posted before the observer was registered.
    if (LogonScreenAccounts::shared()->accountState() == 1) _setLoginButtonLoading(true);
    refreshForCurrentRegion();
}

void RuzLogonGolbalViewController::setupSubviews()
{
    QPointer<RuzLogonGolbalViewController> self(this);
    // Each panel is parented to the page's view, which then owns it as a Qt child, and reports
    // back through its delegate pointer.
    browserView_ = RuzLogonGolbalBrowserView::browserView();
    browserView_->setParent(view());
    browserView_->delegate = this;
    accPwdView_ = RuzLogonGolbalAccPwdView::accPwdView();
    accPwdView_->setParent(view());
    accPwdView_->delegate = this;

    accountAgreementContainer_ = new QWidget(view());
    accountAgreementContainer_->setObjectName("accountAgreementContainer");
    accountAgreementCheckbox_ = new UIButton(accountAgreementContainer_);
    accountAgreementCheckbox_->setObjectName("accountAgreementCheckbox");
    // The box has one image for each state, so setSelected alone changes the tick, and the
    // selected flag is the only record of the agreement.
    accountAgreementCheckbox_->setImage(UIImage::imageNamed("clickbox0_alert", QSizeF(kCheckboxSize, kCheckboxSize), 2),
                                        UIControlStateNormal);
    accountAgreementCheckbox_->setImage(UIImage::imageNamed("clickbox1_alert", QSizeF(kCheckboxSize, kCheckboxSize), 2),
                                        UIControlStateSelected);
    accountAgreementCheckbox_->setCursor(Qt::PointingHandCursor);
    accountAgreementCheckbox_->addTarget([self](UIButton*) {
        if (self) self->agreementCheckboxTapped();
    });
    accountAgreementLabel_ = new DLLinkLabel(accountAgreementContainer_);
    accountAgreementLabel_->setObjectName("accountAgreementLabel");
    accountAgreementLabel_->setFont(SystemFont(12));
    accountAgreementLabel_->setStyleSheet("color: rgba(255, 255, 255, 102);");
    accountAgreementLabel_->setText(L("GLOBAL_LOGIN_AGREEMENT_TEXT"));
    AddAgreementLinks(accountAgreementLabel_);

    browserAgreementLabel_ = new DLLinkLabel(view());
    browserAgreementLabel_->setObjectName("browserAgreementLabel");
    browserAgreementLabel_->setFont(SystemFont(12));
    browserAgreementLabel_->setStyleSheet("color: rgba(255, 255, 255, 102);");
    browserAgreementLabel_->setText(L("GLOBAL_LOGIN_BROWSER_NOT_RESPONDING"));
    QTextCharFormat link;
    link.setForeground(kLinkColor);
    browserAgreementLabel_->addClickText(L("GLOBAL_LOGIN_COPY_LINK"), link, QVariant(), [self](const QVariant&) {
        if (self) self->copyLinkClick();
    });

    accountLoginSwitchButton_ = new UIButton(view());
    accountLoginSwitchButton_->setObjectName("accountLoginSwitchButton");
    accountLoginSwitchButton_->setFont(GolbalMediumFont(12));
    accountLoginSwitchButton_->setTitleColor(kLinkColor);
    accountLoginSwitchButton_->setTitleColor(kLinkColor.lighter(115), UIControlStateHighlighted);
    accountLoginSwitchButton_->setBackgroundColor(Qt::transparent);
    accountLoginSwitchButton_->setCursor(Qt::PointingHandCursor);
    accountLoginSwitchButton_->addTarget([self](UIButton*) {
        if (self) self->accountLoginSwitchButtonTapped();
    });
}

// Places both panels and both bottom texts whichever is visible, so switching needs no separate
// geometry for the hidden half. Only the switch button depends on the current choice, through
// switchButtonBottomAnchor_.
void RuzLogonGolbalViewController::layoutPage()
{
    if (!accPwdView_) return;
    const QSize s = view()->size();
    const int cx = s.width() / 2;
    accPwdView_->setGeometry(cx - kAccountPanelWidth / 2, (s.height() - kAccountPanelHeight) / 2, kAccountPanelWidth,
                             kAccountPanelHeight);
    browserView_->setGeometry(cx - kBrowserPanelWidth / 2, (s.height() - kBrowserPanelHeight) / 2, kBrowserPanelWidth,
                              kBrowserPanelHeight);
    // The floor of 40 keeps the width available to the texts positive when the window is narrower
    // than its two side margins.
    const int room = std::max(40, s.width() - 2 * kSideMargin);

    // The agreement row: the box, 8 points, the text; centred on the bottom.
    const int textRoom = room - kCheckboxSize - kCheckboxTextGap;
    const QSize text = GolbalTextSize(accountAgreementLabel_, L("GLOBAL_LOGIN_AGREEMENT_TEXT"), textRoom);
    // A text of 300 x 32 gives a row 12 + 8 + 300 = 320 wide and 32 high, with the box at y = (32
    // - 12) / 2 = 10 and the label at x = 20, y = 0. A text lower than the box is centred against
    // it instead.
    const int rowWidth = kCheckboxSize + kCheckboxTextGap + text.width();
    const int rowHeight = std::max(kCheckboxSize, text.height());
    accountAgreementContainer_->setGeometry(cx - rowWidth / 2, s.height() - kBottomMargin - rowHeight, rowWidth,
                                            rowHeight);
    accountAgreementCheckbox_->setGeometry(0, (rowHeight - kCheckboxSize) / 2, kCheckboxSize, kCheckboxSize);
    accountAgreementLabel_->setGeometry(kCheckboxSize + kCheckboxTextGap, (rowHeight - text.height()) / 2,
                                        text.width(), text.height());

    const QSize hint = GolbalTextSize(browserAgreementLabel_, L("GLOBAL_LOGIN_BROWSER_NOT_RESPONDING"), room);
    browserAgreementLabel_->setGeometry(cx - hint.width() / 2, s.height() - kBottomMargin - hint.height(),
                                        hint.width(), hint.height());

    // The switch: its bottom 4 points above the visible bottom text.
    const QSizeF fit = accountLoginSwitchButton_->sizeThatFits({});
    // Rounding up keeps a fractional title width from being cut off, and 8 points are added for
    // air: 61.2 becomes 62 + 8 = 70, unless the room is smaller.
    const int sw = std::min(room, int(std::ceil(fit.width())) + 8);
    const int sh = std::max(16, int(std::ceil(fit.height())));
    // Starts from the top of the browser hint. When the agreement row is the anchor, the label's
    // offset inside its container is added, so the gap is measured from the text and not from the
    // row's edge.
    int textTop = s.height() - kBottomMargin - hint.height();
    if (switchButtonBottomAnchor_ == accountAgreementContainer_.data())
        textTop = accountAgreementContainer_->y() + accountAgreementLabel_->y();
    accountLoginSwitchButton_->setGeometry(cx - sw / 2, textTop - kSwitchGap - sh, sw, sh);
}

// Decides the panel afresh from stored records, which overrides a choice made earlier with the
// switch button, and then prefills the form and updates the display. It also clears the password
// field, because both ways through the prefill do so.
void RuzLogonGolbalViewController::refreshForCurrentRegion()
{
    if (!accPwdView_) return;
    accPwdView_->clearErrorMessage();
    RuzAccLogonModelPtr held = LogonScreenAccounts::shared()->logonModel();
    // Without a held record the type counts as browser logon, and the history then has the last
    // word. If its newest entry is a global account named 1001, the form is shown and prefilled
    // with 1001.
    const int64_t type = held ? held->logonType : RuzLogonTypeOverseasOAuth;
    // A global account with its name is the form; anything else (a type-8
    // record without a name included) follows the newest history record.
    bool form = type == RuzLogonTypeGlobalAccount && held && !held->accountName.empty();
    if (!form) {
        const auto history = RuzAccountHistoryStorage::accountsForRegion(kGlobal);
        if (!history.empty() && GlobalUid(history.front().get())) {
            RuzLogManager::Debug(GolbalTag(__LINE__) + "会话类型已重置，历史最近一条为 UID+密码，恢复账号密码页");
            form = true;
        }
    }
    RuzLogManager::Debug(GolbalTag(__LINE__) + "刷新海外登录UI，当前登录类型=" +
                         std::to_string(form ? RuzLogonTypeGlobalAccount : RuzLogonTypeOverseasOAuth));
    // Set before updateAgreementViewDisplay, which reads it to choose what is visible.
    currentLoginType_ = form ? kAccountPassword : kBrowser;
    prefillLastAccountIfNeeded();
    updateAgreementViewDisplay();
}

// Stored passwords are never filled in; the field is emptied so that a password typed for one
// account is not sent with another.
void RuzLogonGolbalViewController::fillAccount(const std::string& name)
{
    accPwdView_->accountTextField()->setText(Q(name));
    accPwdView_->passwordTextField()->clear();
}

// Tries the held record, then the newest history entry, then the first usable entry further down,
// and clears the form if none fits. The form is filled even while the browser panel is showing, so
// it is ready when the user switches. For a history of browser logon, 1001, 1002, the page opens
// on the browser panel and the hidden form holds 1001.
void RuzLogonGolbalViewController::prefillLastAccountIfNeeded()
{
    if (!accPwdView_) return;
    RuzAccLogonModelPtr held = LogonScreenAccounts::shared()->logonModel();
    if (GlobalUid(held.get())) {
        RuzLogManager::Info(GolbalTag(__LINE__) + "预填充当前会话海外账号：" + held->accountName);
        fillAccount(held->accountName);
        return;
    }
    const auto history = RuzAccountHistoryStorage::accountsForRegion(kGlobal);
    if (!history.empty() && GlobalUid(history.front().get())) {
        RuzLogManager::Info(GolbalTag(__LINE__) + "从历史最近一条预填充 UID：" + history.front()->accountName);
        fillAccount(history.front()->accountName);
        return;
    }
    for (const auto& m : history) {
        if (!GlobalUid(m.get())) continue;
        RuzLogManager::Info(GolbalTag(__LINE__) + "从历史预填充（非最近一条时的首条 UID）：" + m->accountName);
        fillAccount(m->accountName);
        return;
    }
    RuzLogManager::Debug(GolbalTag(__LINE__) + "无可预填的海外 UID 账号，清空表单");
    ruz_clearAccPwdForm();
}

void RuzLogonGolbalViewController::ruz_clearAccPwdForm()
{
    if (!accPwdView_) return;
    accPwdView_->accountTextField()->clear();
    accPwdView_->passwordTextField()->clear();
}

void RuzLogonGolbalViewController::updateAgreementViewDisplay()
{
    if (!accPwdView_) return;
    const bool form = currentLoginType_ != kBrowser;
    browserView_->setHidden(form);
    browserAgreementLabel_->setHidden(form);
    accPwdView_->setHidden(!form);
    accountAgreementContainer_->setHidden(!form);
    accountLoginSwitchButton_->setTitle(
        L(form ? "GLOBAL_LOGIN_SWITCH_TO_MAIN_ACCOUNT" : "GLOBAL_LOGIN_SWITCH_TO_MEMBER_ACCOUNT"));
    // The button must sit above whichever bottom text is visible. The anchor and the title have
    // both changed by now, so the layout has to run after them.
    switchButtonBottomAnchor_ = form ? static_cast<QWidget*>(accountAgreementContainer_.data())
                                     : static_cast<QWidget*>(browserAgreementLabel_.data());
    layoutPage();
}

void RuzLogonGolbalViewController::syncAutoLoginStateFromPreference()
{
    auto m = RuzConfigurationManager::defaultManager()->model();
    // A missing settings model counts as automatic logon being off.
    const bool on = m && m->autoLogon();
    accPwdView_->setAutoLoginEnabled(on);
    browserView_->setAutoLoginEnabled(on);
}

// Stores the preference and sets both panels, so they agree whichever one the change came from.
void RuzLogonGolbalViewController::updateAutoLoginEnabled(bool enabled)
{
    RuzConfigurationManager::setAutoLogon(enabled);
    accPwdView_->setAutoLoginEnabled(enabled);
    browserView_->setAutoLoginEnabled(enabled);
}

void RuzLogonGolbalViewController::accPwdViewDidChangeAutoLogin(RuzLogonGolbalAccPwdView*, bool enabled)
{
    updateAutoLoginEnabled(enabled);
}

void RuzLogonGolbalViewController::browserViewDidChangeAutoLogin(RuzLogonGolbalBrowserView*, bool enabled)
{
    updateAutoLoginEnabled(enabled);
}

// Flips only the panel on display: the typed account and password stay in their fields, while an
// old error message is removed. The choice lives in memory and lasts until the next refresh.
void RuzLogonGolbalViewController::accountLoginSwitchButtonTapped()
{
    const bool leavingForm = currentLoginType_ != kBrowser;
    currentLoginType_ = leavingForm ? kBrowser : kAccountPassword;
    RuzLogManager::Info(leavingForm ? "[GlobalLogin] 切换到网页登录" : "[GlobalLogin] 切换到账号密码登录");
    accPwdView_->clearErrorMessage();
    updateAgreementViewDisplay();
}

void RuzLogonGolbalViewController::agreementCheckboxTapped()
{
    accountAgreementCheckbox_->setSelected(!accountAgreementCheckbox_->isSelected());
}

void RuzLogonGolbalViewController::stopBrowserLoadingWithDelay()
{
    QPointer<RuzLogonGolbalViewController> self(this);
    MainQueue::After(kBrowserLoadingOffMs, [self] {
        if (self && self->browserView_) self->browserView_->setLoginButtonLoading(false);
    });
}

void RuzLogonGolbalViewController::browserViewDidTapLoginButton(RuzLogonGolbalBrowserView*)
{
    RuzLogManager::Info(GolbalTag(__LINE__) + "点击网页登录按钮");
    QPointer<RuzLogonGolbalViewController> self(this);
    // The completion moves to the main queue before it touches the page or a widget, and copies
    // the address because the reference it was given need not outlive the call. Each outcome,
    // whether no address, an unusable one or an attempt to open it, ends by scheduling the loading
    // state off.
    LogonScreenAccounts::shared()->buildOAuthLoginURLWithCompletion([self](const std::optional<std::string>& url) {
        MainQueue::Async([self, url] {
            if (!self) return;
            if (!url || url->empty()) {
                RuzLogManager::Error(GolbalTag(__LINE__) + "构建网页登录 URL 失败");
                self->stopBrowserLoadingWithDelay();
                return;
            }
            if (!OpenableHttps(*url)) {
                RuzLogManager::Error(GolbalTag(__LINE__) + "无效的网页登录 URL: " + GolbalLoggable(*url));
                self->stopBrowserLoadingWithDelay();
                return;
            }
            auto w = Workspace::Current();
            // A null workspace counts as a failed opening, so the call is never made through an
            // empty pointer.
            const bool opened = w && w->Open(*url);
            RuzLogManager::Info(GolbalTag(__LINE__) + "调起网页登录 URL: " + GolbalLoggable(*url) +
                                ", 结果: " + (opened ? "成功" : "失败"));
            self->stopBrowserLoadingWithDelay();
        });
    });
}

void RuzLogonGolbalViewController::accPwdViewDidTapLoginButton(RuzLogonGolbalAccPwdView* v)
{
    if (!v) return;
    const QString account = v->accountTextField()->text();
    const QString password = v->passwordTextField()->text();
    const bool agreed = accountAgreementCheckbox_ && accountAgreementCheckbox_->isSelected();
    // Switched on before the request, so that a completion arriving at once can still switch it
    // off afterwards.
    v->setLoginButtonLoading(true);
    QPointer<RuzLogonGolbalViewController> self(this);
    viewModel_->loginWithAccount(account, password, agreed, [self](bool ok, const QString& message) {
        if (!self || ok || !self->accPwdView_) return;  // a success: the account state drives the buttons
        self->accPwdView_->setLoginButtonLoading(false);
        // A failure without a message only releases the button and shows nothing.
        if (message.isEmpty()) return;
        // A missing agreement is recognised by its localised text, so the view model has to return
        // the string of exactly this key. With another text the message would appear as an
        // ordinary form error and the prompt would not open.
        if (message == L("READ_PRIVACY_AGREEMENT")) {
            RuzAlert::alertWithViewController(
                self, QImage(), L("WARM_PROMPT"), message, QString(), QString(""), L("AGREE"),
                [self](bool) {
                    if (!self) return;
                    // Ticking the box first makes the repeated attempt read agreed as true;
                    // otherwise it would end in the same prompt again. The repeat also reads both
                    // fields anew, and a panel that has gone away is stopped by the null check at
                    // the top.
                    self->accountAgreementCheckbox_->setSelected(true);
                    self->accPwdViewDidTapLoginButton(self->accPwdView_);
                },
                nullptr);
            return;
        }
        self->accPwdView_->showErrorMessage(message);
    });
}

// Takes the direction from the button's current selected flag: 0 to pi when unselected, pi back to
// 0 when selected. Callers must therefore rotate first and change the flag afterwards, or the
// chevron turns the wrong way.
void RuzLogonGolbalViewController::rotateAccountChooseButton(UIButton* button)
{
    if (!button) return;
    const double from = button->isSelected() ? M_PI : 0;
    const double to = button->isSelected() ? 0 : M_PI;
    if (rotation_) rotation_->Invalidate();
    const int64_t start = Runtime::Current()->NowMs();
    QPointer<UIButton> b(button);
    QPointer<RuzLogonGolbalViewController> self(this);
    auto step = [self, b, from, to, start] {
        if (!self) return;
        // Progress comes from elapsed time and not from counted ticks, so late ticks do not
        // lengthen the turn. Halfway through an opening t is 0.5 and the angle pi / 2; the clamp
        // makes the last frame land exactly on the target.
        const double t =
            std::clamp(double(Runtime::Current()->NowMs() - start) / double(kChooserRotationMs), 0.0, 1.0);
        self->chooseAngle_ = from + (to - from) * t;
        if (b) b->setImage(GolbalChevronAt(self->chooseAngle_));
        // The timer is only invalidated here, not released, because this closure is running from
        // that very timer.
        if (t >= 1 && self->rotation_) self->rotation_->Invalidate();  // kept at its end
    };
    rotation_ = std::make_unique<Timer>(MainQueue::Get(), kRotationStepMs, true, step);
    rotation_->Start();
}

void RuzLogonGolbalViewController::accPwdViewDidTapAccountChooseButton(RuzLogonGolbalAccPwdView* v)
{
    RuzLogManager::Info(GolbalTag(__LINE__) + "点击账号选择按钮");
    QStringList names;
    for (const auto& m : RuzAccountHistoryStorage::accountsForRegion(kGlobal))
        if (m && m->logonType != RuzLogonTypeOverseasOAuth && !m->accountName.empty()) names << Q(m->accountName);
    if (names.isEmpty()) {
        RuzLogManager::Info(GolbalTag(__LINE__) + "当前区域下没有可选账号");
        return;
    }
    UIButton* chooser = v->accountChooseButton();
    // Runs while the button is still unselected, so the chevron turns towards its open position;
    // the flag is set at the end of this method.
    rotateAccountChooseButton(chooser);
    QPointer<RuzLogonGolbalViewController> self(this);
    auto* list = new RuzAccountChooseAlert(
        names, v->accountInputContainer(), RuzAccountChooseAlert::kChooseDeletable,
        [self](const QString& name, int index) {
            RuzLogManager::Info(GolbalTag(__LINE__) + "删除历史账号，account=" + S(name) + ", index=" + std::to_string(index));
            // The deletion goes ahead even if the page has gone. The form is cleared only if it
            // still shows the deleted name, so other input is kept.
            LogonScreenAccounts::shared()->deleteAccount(S(name));
            if (self && self->accPwdView_ && self->accPwdView_->accountTextField()->text() == name)
                self->ruz_clearAccPwdForm();
        },
        [self](const QString& name, int index) {
            RuzLogManager::Info(GolbalTag(__LINE__) + "选择账号：" + S(name) + "，index=" + std::to_string(index));
            if (self && self->accPwdView_) self->fillAccount(S(name));
        },
        [self] {
            RuzLogManager::Debug(GolbalTag(__LINE__) + "账号选择弹窗关闭");
            if (!self || !self->accPwdView_) return;
            UIButton* b = self->accPwdView_->accountChooseButton();
            // The button is still selected at this point, which turns the chevron back;
            // unselecting it first would play the opening turn again.
            self->rotateAccountChooseButton(b);
            b->setSelected(false);
        });
    chooseAlert_ = list;
    list->alertWithViewController(this);
    chooser->setSelected(true);
}

void RuzLogonGolbalViewController::accPwdViewAccountTextDidChange(RuzLogonGolbalAccPwdView*, const QString& text)
{
    RuzLogManager::Debug(GolbalTag(__LINE__) + "账号输入变化：" + S(text));
}

void RuzLogonGolbalViewController::accPwdViewPasswordTextDidChange(RuzLogonGolbalAccPwdView*, const QString& text)
{
    // Of the password only its length.
    RuzLogManager::Debug(GolbalTag(__LINE__) + "密码输入变化，长度：" + std::to_string(text.size()));
}

void RuzLogonGolbalViewController::_setLoginButtonLoading(bool loading)
{
    accPwdView_->setLoginButtonLoading(loading);
    browserView_->setLoginButtonLoading(loading);
}

void RuzLogonGolbalViewController::_onAccountStateDidChange(const Notification& note)
{
    // A notification without the state yields -1, which ends the loading display but triggers no
    // refresh.
    const int64_t state = note.userInfo.get(RuzAccMgrAccountStateUserInfoKey, -1).asInt64();
    _setLoginButtonLoading(state == 1);
    // Only state 0 rebuilds the page from the records. Other states leave the panel and the typed
    // text alone, so a password survives while a logon is in progress.
    if (state == 0) refreshForCurrentRegion();
}

// Asks for an address through the same builder as the login button instead of keeping one from an
// earlier tap. The copy itself does not depend on the page being alive; only the confirmation
// does.
void RuzLogonGolbalViewController::copyLinkClick()
{
    QPointer<RuzLogonGolbalViewController> self(this);
    LogonScreenAccounts::shared()->buildOAuthLoginURLWithCompletion([self](const std::optional<std::string>& url) {
        if (!url || url->empty()) {
            RuzLogManager::Error(GolbalTag(__LINE__) + "构建登录链接失败，无法复制");
            return;
        }
        Pasteboard::generalPasteboard()->setString(*url);
        RuzLogManager::Info(GolbalTag(__LINE__) + "登录链接已复制到剪贴板");
        MainQueue::Async([self] {
            if (self) self->showMessage(L("GLOBAL_LOGIN_COPY_LINK_TOAST"));
        });
    });
}
