#include "app/login/ui/ruz_logon_golbal_view_controller.h"

#include <QResizeEvent>
#include <QUrl>

#include <algorithm>

#include "app/api/ruz_acc_mgr.h"
#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/platform/workspace.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/login/ruz_account_history_storage.h"
#include "app/login/ui/logon_screen_seams.h"
#include "app/login/ui/logon_ui_common.h"
#include "app/shell/neighbours/login_neighbours.h"
#include "app/uikit/pasteboard.h"
#include "app/widgets/common_remind_view.h"
#include "app/widgets/ruz_account_choose_alert.h"
#include "app/widgets/ruz_alert.h"
#include "app/widgets/theme/ui_image.h"

using namespace logonui;

namespace {
constexpr const char* kGlobal = "global";


// The global history's accounts of the account-and-password logon, newest first.
std::vector<std::shared_ptr<RuzAccLogonModel>> GlobalAccounts()
{
    std::vector<std::shared_ptr<RuzAccLogonModel>> out;
    for (auto& m : RuzAccountHistoryStorage::accountsForRegion(kGlobal))
        if (m && m->logonType == RuzLogonTypeGlobalAccount) out.push_back(m);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a->logonSuccessDate.value_or(0) > b->logonSuccessDate.value_or(0);
    });
    return out;
}

bool OpenableHttps(const std::optional<std::string>& url)
{
    if (!url || url->empty()) return false;
    const QUrl u(Q(*url), QUrl::StrictMode);
    return u.isValid() && u.scheme() == "https" && !u.host().isEmpty();
}
}  // namespace

class RuzLogonGolbalViewController::SettingsObserver : public RuzConfigurationDelegate {
public:
    explicit SettingsObserver(RuzLogonGolbalViewController* page) : page_(page) {}
    void onConfigurationChanged(const std::shared_ptr<RuzConfigurationModel>&) override
    {
        if (page_ && page_->accPwdView_) page_->mirrorAutoLogon();
    }

private:
    QPointer<RuzLogonGolbalViewController> page_;
};

RuzLogonGolbalViewController::RuzLogonGolbalViewController(QObject* parent) : RuzBaseViewController(parent) {}

RuzLogonGolbalViewController::~RuzLogonGolbalViewController()
{
    if (stateToken_) NotificationCenter::Default().RemoveObserver(stateToken_);
}

void RuzLogonGolbalViewController::loadView()
{
    auto* v = new ResizingView;
    v->setObjectName("RuzLogonGolbalViewController");
    v->setBackgroundColor(QColor(18, 18, 18));
    v->resize(800, 548);
    QPointer<RuzLogonGolbalViewController> self(this);
    v->resized = [self] {
        if (self) self->layoutPage();
    };
    setView(v);
}

void RuzLogonGolbalViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    viewModel_ = new RuzLogonGolbalViewModel(this);
    setupSubviews();
    observer_ = std::make_shared<SettingsObserver>(this);
    RuzConfigurationManager::addObserver(observer_);
    QPointer<RuzLogonGolbalViewController> self(this);
    stateToken_ = NotificationCenter::Default().AddObserver(RuzAccMgrAccountStateDidChangeNotification, nullptr,
                                                            [self](const Notification&) {
                                                                if (self && self->accPwdView_) self->updateLoading();
                                                            });
    refreshForCurrentRegion();
}

void RuzLogonGolbalViewController::setupSubviews()
{
    QPointer<RuzLogonGolbalViewController> self(this);
    accPwdView_ = RuzLogonGolbalAccPwdView::accPwdView();
    accPwdView_->setParent(view());
    accPwdView_->delegate = this;
    browserView_ = RuzLogonGolbalBrowserView::browserView();
    browserView_->setParent(view());
    browserView_->delegate = this;

    switchButton_ = new UIButton(view());
    switchButton_->setObjectName("switchButton");
    switchButton_->setFont(SystemFont(13));
    switchButton_->setTitleColor(QColor(55, 115, 245));
    switchButton_->setTitleColor(QColor(64, 128, 255), UIControlStateHighlighted);
    switchButton_->setCursor(Qt::PointingHandCursor);
    switchButton_->addTarget([self](UIButton*) {
        if (self) self->switchButtonClick();
    });

    agreementBox_ = new UIButton(view());
    agreementBox_->setObjectName("agreementCheckBox");
    agreementBox_->setImage(UIImage::imageNamed("clickbox0_alert", QSizeF(12, 12), 2), UIControlStateNormal);
    agreementBox_->setImage(UIImage::imageNamed("clickbox1_alert", QSizeF(12, 12), 2), UIControlStateSelected);
    agreementBox_->addTarget([](UIButton* b) { b->setSelected(!b->isSelected()); });
    agreementLabel_ = new DLLinkLabel(view());
    agreementLabel_->setObjectName("agreementLabel");
    agreementLabel_->setFont(SystemFont(12));
    agreementLabel_->setStyleSheet("color: rgb(102, 102, 102);");
    agreementLabel_->setText(L("AGREE_PRIVACY_AGREEMENT"));
    AddAgreementLinks(agreementLabel_);

    copyLinkLabel_ = new DLLinkLabel(view());
    copyLinkLabel_->setObjectName("copyLinkLabel");
    copyLinkLabel_->setFont(SystemFont(12));
    copyLinkLabel_->setStyleSheet("color: rgba(255, 255, 255, 102);");
    copyLinkLabel_->setText(L("GLOBAL_LOGIN_BROWSER_NOT_RESPONDING"));
    QTextCharFormat link;
    link.setForeground(QColor(55, 115, 245));
    copyLinkLabel_->addClickText(L("GLOBAL_LOGIN_COPY_LINK"), link, QVariant(), [self](const QVariant&) {
        if (self) self->copyLinkClick();
    });
}

void RuzLogonGolbalViewController::layoutPage()
{
    if (!accPwdView_) return;
    const QSize s = view()->size();
    const int cx = s.width() / 2;
    const int formTop = std::max(40, (s.height() - 265) / 2 - 30);
    accPwdView_->setGeometry(cx - 150, formTop, 300, 265);
    browserView_->setGeometry(cx - 150, formTop + 12, 300, 240);
    const int below = formTop + 265 + 12;
    const int sw = int(switchButton_->sizeThatFits({}).width()) + 8;
    switchButton_->setGeometry(cx - sw / 2, below, sw, 20);
    const int lw = agreementLabel_->sizeHint().width();
    agreementBox_->setGeometry(cx - (lw + 20) / 2, below + 34, 12, 16);
    agreementLabel_->setGeometry(cx - (lw + 20) / 2 + 20, below + 32, lw, 20);
    const int cw = copyLinkLabel_->sizeHint().width();
    copyLinkLabel_->setGeometry(cx - cw / 2, below + 34, cw, 20);
}

void RuzLogonGolbalViewController::setLoginType(int type)
{
    loginType_ = type == kBrowser ? kBrowser : kAccountPassword;
    const bool browser = loginType_ == kBrowser;
    accPwdView_->setHidden(browser);
    browserView_->setHidden(!browser);
    agreementBox_->setHidden(browser);
    agreementLabel_->setHidden(browser);
    copyLinkLabel_->setHidden(!browser);
    switchButton_->setTitle(L(browser ? "GLOBAL_LOGIN_SWITCH_TO_ACCOUNT" : "GLOBAL_LOGIN_SWITCH_TO_BROWSER"));
    layoutPage();
}

void RuzLogonGolbalViewController::switchButtonClick()
{
    accPwdView_->clearErrorMessage();
    setLoginType(loginType_ == kBrowser ? kAccountPassword : kBrowser);
}

void RuzLogonGolbalViewController::prefill()
{
    RuzAccLogonModelPtr held = LogonScreenAccounts::shared()->logonModel();
    std::string name;
    if (held && held->logonType == RuzLogonTypeGlobalAccount && !held->accountName.empty()) {
        name = held->accountName;
    } else {
        auto accounts = GlobalAccounts();
        if (!accounts.empty()) name = accounts.front()->accountName;
    }
    accPwdView_->accountTextField()->setText(Q(name));
    accPwdView_->passwordTextField()->clear();
    // The type: the signed-in global account, else the newest global entry.
    int type = kAccountPassword;
    if (!(held && held->logonType == RuzLogonTypeGlobalAccount)) {
        auto all = RuzAccountHistoryStorage::accountsForRegion(kGlobal);
        std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
            return a->logonSuccessDate.value_or(0) > b->logonSuccessDate.value_or(0);
        });
        if (!all.empty() && all.front()->logonType == RuzLogonTypeOverseasOAuth) type = kBrowser;
    }
    setLoginType(type);
}

void RuzLogonGolbalViewController::mirrorAutoLogon()
{
    auto m = RuzConfigurationManager::defaultManager()->model();
    const bool on = m && m->autoLogon();
    accPwdView_->setAutoLoginEnabled(on);
    browserView_->setAutoLoginEnabled(on);
}

void RuzLogonGolbalViewController::updateLoading()
{
    const bool loading = LogonScreenAccounts::shared()->accountState() == 1;
    accPwdView_->setLoginButtonLoading(loading);
    browserView_->setLoginButtonLoading(loading);
}

void RuzLogonGolbalViewController::refreshForCurrentRegion()
{
    if (!accPwdView_) return;
    accPwdView_->clearErrorMessage();
    prefill();
    mirrorAutoLogon();
    updateLoading();
}

bool RuzLogonGolbalViewController::agreed() const { return agreementBox_ && agreementBox_->isSelected(); }

void RuzLogonGolbalViewController::accPwdViewDidTapLoginButton(RuzLogonGolbalAccPwdView* v)
{
    const QString account = v->accountTextField()->text();
    const QString password = v->passwordTextField()->text();
    v->setLoginButtonLoading(true);
    QPointer<RuzLogonGolbalViewController> self(this);
    viewModel_->loginWithAccount(account, password, agreed(), [self](bool ok, const QString& message) {
        if (!self || ok || !self->accPwdView_) return;
        self->accPwdView_->setLoginButtonLoading(false);
        if (message == L("READ_PRIVACY_AGREEMENT")) {
            RuzAlert::alertWithViewController(
                self, QImage(), L("WARM_PROMPT"), message, QString(), QString(""), L("AGREE"),
                [self](bool) {
                    if (!self) return;
                    self->agreementBox_->setSelected(true);
                    self->accPwdViewDidTapLoginButton(self->accPwdView_);
                },
                nullptr);
            return;
        }
        self->accPwdView_->showErrorMessage(message);
    });
}

void RuzLogonGolbalViewController::accPwdViewDidTapAccountChooseButton(RuzLogonGolbalAccPwdView* v)
{
    QStringList names;
    for (auto& m : GlobalAccounts()) names << Q(m->accountName);
    QPointer<RuzLogonGolbalViewController> self(this);
    auto* list = new RuzAccountChooseAlert(
        names, v->accountInputContainer(), RuzAccountChooseAlert::kChooseDeletable,
        [self](const QString& name, int) {
            RuzAccountHistoryStorage::deleteAccountWithName(S(name), kGlobal);
            if (self && self->accPwdView_->accountTextField()->text() == name) {
                self->accPwdView_->accountTextField()->clear();
                self->accPwdView_->passwordTextField()->clear();
            }
        },
        [self](const QString& name, int) {
            if (!self) return;
            self->accPwdView_->accountTextField()->setText(name);
            self->accPwdView_->passwordTextField()->clear();
        },
        nullptr);
    list->alertWithViewController(this);
}

void RuzLogonGolbalViewController::accPwdViewDidChangeAutoLogin(RuzLogonGolbalAccPwdView*, bool enabled)
{
    RuzConfigurationManager::setAutoLogon(enabled);
    accPwdView_->setAutoLoginEnabled(enabled);
    browserView_->setAutoLoginEnabled(enabled);
}

void RuzLogonGolbalViewController::browserViewDidChangeAutoLogin(RuzLogonGolbalBrowserView* v, bool enabled)
{
    accPwdViewDidChangeAutoLogin(nullptr, enabled);
    (void)v;
}

void RuzLogonGolbalViewController::browserViewDidTapLoginButton(RuzLogonGolbalBrowserView*)
{
    QPointer<RuzLogonGolbalViewController> self(this);
    LogonScreenAccounts::shared()->buildOAuthLoginURLWithCompletion([self](const std::optional<std::string>& url) {
        if (OpenableHttps(url)) {
            if (auto w = Workspace::Current()) w->Open(*url);
        } else {
            RuzLogManager::Warning("[GlobalLogin] 浏览器登录地址为空或无效");
        }
        MainQueue::After(kBrowserLoadingOffMs, [self] {
            if (self && self->browserView_) self->browserView_->setLoginButtonLoading(false);
        });
    });
}

void RuzLogonGolbalViewController::copyLinkClick()
{
    QPointer<RuzLogonGolbalViewController> self(this);
    LogonScreenAccounts::shared()->buildOAuthLoginURLWithCompletion([self](const std::optional<std::string>& url) {
        if (!self || !url || url->empty()) return;
        Pasteboard::generalPasteboard()->setString(*url);
        self->commonRemindDialogView()->displayWithContentString(L("GLOBAL_LOGIN_COPY_LINK_TOAST"));
    });
}
