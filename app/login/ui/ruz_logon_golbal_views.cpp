/*
 * Builds the two sign-in panels, the check-box row they share, and the checks that come before a
 * global account logon. Each panel creates its children in its constructor, places them in
 * layoutContent whenever it is resized, and passes taps to a raw delegate pointer that may be
 * null. A tap on the row flips the panel's flag and box before the delegate hears the new value,
 * while the public setters change the look and stay silent. The view model runs its checks, sends
 * the logon and reports through one completion on the main queue.
 */
#include "app/login/ui/ruz_logon_golbal_views.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/platform/reachability.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/utils/utf8_text.h"
#include "app/login/ui/logon_screen_seams.h"
#include "app/login/ui/logon_ui_common.h"
#include "app/uikit/ns_attributed_string.h"
#include "app/widgets/theme/ui_image.h"

using namespace logonui;

namespace {
// The fields and the login button of the form share this width, and the inner field positions are
// derived from it, so changing it moves them together.
constexpr int kGroupWidth = 280;

QFont Semibold(int px)
{
    QFont f;
    f.setPixelSize(px);
    f.setWeight(QFont::DemiBold);
    return f;
}
}  // namespace

// ---- the check-box row ----

RuzGolbalAutoLoginRow::RuzGolbalAutoLoginRow(QWidget* parent) : QWidget(parent)
{
    setObjectName("autoLoginRow");
    setCursor(Qt::PointingHandCursor);
    // The row is the single tap target: both children let mouse events through, and the selected
    // image changes only when the owning panel calls setSelected.
    checkbox_ = new UIButton(this);
    checkbox_->setObjectName("autoLoginCheckbox");
    checkbox_->setImage(UIImage::imageNamed("clickbox0_alert", QSizeF(12, 12), 2), UIControlStateNormal);
    checkbox_->setImage(UIImage::imageNamed("clickbox1_alert", QSizeF(12, 12), 2), UIControlStateSelected);
    checkbox_->setAttribute(Qt::WA_TransparentForMouseEvents);  // the row takes the tap
    label_ = new UILabel(this);
    label_->setObjectName("autoLoginLabel");
    label_->setFont(SystemFont(12));
    label_->setTextColor(White(0.4));
    label_->setText(L("GLOBAL_LOGIN_AUTO_LOGIN"));
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize RuzGolbalAutoLoginRow::sizeHint() const
{
    return QSize(12 + 8 + int(label_->singleLineWidth()) + 2, 18);
}

void RuzGolbalAutoLoginRow::resizeEvent(QResizeEvent*)
{
    // Centred vertically: at the hinted height of 18 the box starts at 3.
    checkbox_->setGeometry(0, (height() - 12) / 2, 12, 12);
    label_->setGeometry(20, 0, width() - 20, height());
}

// A release counts only inside the row, so dragging off before letting go cancels the tap. The
// callback may be unset.
void RuzGolbalAutoLoginRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (rect().contains(event->position().toPoint()) && tapped) tapped();
}

// ---- form ----

RuzLogonGolbalAccPwdView* RuzLogonGolbalAccPwdView::accPwdView()
{
    // Made without a parent, so the caller owns the view until it is put under a parent widget.
    auto* v = new RuzLogonGolbalAccPwdView;
    v->resize(280, 265);
    return v;
}

QImage RuzLogonGolbalAccPwdView::createChevronDownImage()
{
    const qreal scale = 2;
    // The bitmap is 20 x 10 pixels. With the ratio set before the painter opens, the path below is
    // drawn in 10 x 5 logical units.
    QImage img(QSize(10 * scale, 5 * scale), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(scale);
    // A new QImage holds undefined pixels, so it has to be cleared before the antialiased line is
    // blended in.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(White(0.5), 1);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    QPainterPath path;
    // The half-unit inset leaves room for the 1-wide pen: the stroke reaches from 0 to 10 across
    // and its tip ends at 5, so nothing is clipped.
    path.moveTo(0.5, 0.5);
    path.lineTo(5, 4.5);
    path.lineTo(9.5, 0.5);
    p.drawPath(path);
    return img;
}

RuzLogonGolbalAccPwdView::RuzLogonGolbalAccPwdView(QWidget* parent) : UIView(parent)
{
    setObjectName("RuzLogonGolbalAccPwdView");
    titleLabel_ = new UILabel(this);
    titleLabel_->setObjectName("titleLabel");
    titleLabel_->setFont(Semibold(24));
    titleLabel_->setTextColor(White(0.8));
    titleLabel_->setTextAlignment(Qt::AlignHCenter);
    titleLabel_->setText(L("GLOBAL_LOGIN_ACCOUNT_PWD_TITLE"));

    errorLabel_ = new UILabel(this);
    errorLabel_->setObjectName("globalErrorLabel");
    errorLabel_->setFont(SystemFont(14));
    errorLabel_->setTextColor(QColor(221, 58, 95));
    errorLabel_->setHidden(true);

    accountInputContainer_ = new RuzInputBackgroundView(this);
    accountInputContainer_->setObjectName("accountInputContainer");
    accountTextField_ = new RuzInputView(accountInputContainer_);
    accountTextField_->setObjectName("globalAccountTextField");
    accountTextField_->setPlaceholder(L("GLOBAL_LOGIN_ACCOUNT_PLACEHOLDER"));
    accountChooseButton_ = new UIButton(accountInputContainer_);
    accountChooseButton_->setObjectName("globalAccountChooseButton");
    accountChooseButton_->setImage(createChevronDownImage());
    accountChooseButton_->setCursor(Qt::PointingHandCursor);
    accountChooseButton_->addTarget([this](UIButton*) {
        RuzLogManager::Info("[GlobalLogin][AccPwdView] 点击账号下拉按钮");
        if (delegate) delegate->accPwdViewDidTapAccountChooseButton(this);
    });

    passwordInputContainer_ = new RuzInputBackgroundView(this);
    passwordInputContainer_->setObjectName("passwordInputContainer");
    passwordTextField_ = new RuzInputView(passwordInputContainer_);
    passwordTextField_->setObjectName("globalPasswordTextField");
    passwordTextField_->setPlaceholder(L("GLOBAL_LOGIN_PASSWORD_PLACEHOLDER"));
    passwordTextField_->setEchoMode(QLineEdit::Password);

    // The filter sees Return before the line edits do; eventFilter turns it into a move to the
    // next field or a login.
    for (RuzInputView* f : {accountTextField_.data(), passwordTextField_.data()}) f->installEventFilter(this);
    // textEdited fires for the user's typing but not for setText, so a prefill from code neither
    // clears the error nor reaches the delegate.
    connect(accountTextField_, &QLineEdit::textEdited, this, [this](const QString& t) {
        clearErrorMessage();
        if (delegate) delegate->accPwdViewAccountTextDidChange(this, t);
    });
    connect(passwordTextField_, &QLineEdit::textEdited, this, [this](const QString& t) {
        clearErrorMessage();
        if (delegate) delegate->accPwdViewPasswordTextDidChange(this, t);
    });

    loginButton_ = new AsyncLoadButton(this);
    loginButton_->setObjectName("globalLoginButton");
    loginButton_->setNormalTitle(L("GLOBAL_LOGIN_LOGIN_BUTTON"));
    loginButton_->setStatus(AsyncLoadButtonStatusNormal);
    loginButton_->click = [this] {
        loginTriggered();
        return false;  // the page sets the loading look
    };

    row_ = new RuzGolbalAutoLoginRow(this);
    // The flag is flipped first, so the log line and the delegate both get the new value.
    row_->tapped = [this] {
        setAutoLoginEnabled(!autoLoginEnabled_);
        RuzLogManager::Info(std::string("[GlobalLogin][AccPwdView] 自动登录切换为：") +
                            (autoLoginEnabled_ ? "开启" : "关闭"));
        if (delegate) delegate->accPwdViewDidChangeAutoLogin(this, autoLoginEnabled_);
    };
    // Has to stay last: layoutContent dereferences the children created above.
    layoutContent();
}

bool RuzLogonGolbalAccPwdView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        // Key_Enter is the keypad's key, Key_Return the main one; both are handled alike.
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            if (watched == accountTextField_) {
                passwordTextField_->setFocus(Qt::TabFocusReason);
            } else if (watched == passwordTextField_) {
                // Focus leaves the field before the login starts, so typing no longer goes into
                // the password.
                passwordTextField_->clearFocus();
                loginTriggered();
            }
            // Consumes the key in both fields, so neither the line edit nor a parent widget acts
            // on the same press again.
            return true;
        }
    }
    return UIView::eventFilter(watched, event);
}

void RuzLogonGolbalAccPwdView::loginTriggered()
{
    // Clear before calling the delegate: a failed check can report back within that call, and
    // clearing afterwards would wipe the new message.
    clearErrorMessage();
    RuzLogManager::Info("[GlobalLogin][AccPwdView] 点击登录按钮");
    if (delegate) delegate->accPwdViewDidTapLoginButton(this);
}

void RuzLogonGolbalAccPwdView::resizeEvent(QResizeEvent* event)
{
    UIView::resizeEvent(event);
    layoutContent();
}

// Fixed vertical stack, centred horizontally. At width 300 the group starts at x 10, the account
// field spans y 64 to 104, the password field 120 to 160, the button 192 to 232, and the check-box
// row starts at 248.
void RuzLogonGolbalAccPwdView::layoutContent()
{
    const int w = width();
    const int gx = (w - kGroupWidth) / 2;
    titleLabel_->setGeometry(0, 0, w, 32);
    const int fieldsTop = 32 + 32;
    accountInputContainer_->setGeometry(gx, fieldsTop, kGroupWidth, 40);
    passwordInputContainer_->setGeometry(gx, fieldsTop + 40 + 16, kGroupWidth, 40);
    // The error uses the gap between title and fields, y 40 to 58, so showing or hiding it moves
    // nothing else.
    errorLabel_->setGeometry(gx, fieldsTop - 6 - 18, kGroupWidth, 18);
    // These positions are relative to the input container. The arrow spans x 248 to 268; the
    // account text ends at 12 + 224 = 236, which keeps 12 clear before it.
    accountChooseButton_->setGeometry(kGroupWidth - 12 - 20, 10, 20, 20);
    accountTextField_->setGeometry(12, 9, kGroupWidth - 12 - 12 - 20 - 12, 22);
    passwordTextField_->setGeometry(12, 9, kGroupWidth - 24, 22);
    // 96 is the two 40-high fields plus the 16 between them.
    const int buttonsTop = fieldsTop + 96 + 32;
    loginButton_->setGeometry(gx, buttonsTop, kGroupWidth, 40);
    const QSize row = row_->sizeHint();
    row_->setGeometry((w - row.width()) / 2, buttonsTop + 40 + 16, row.width(), row.height());
}

// Empty text hides the label, which is how clearErrorMessage works.
void RuzLogonGolbalAccPwdView::showErrorMessage(const QString& text)
{
    errorLabel_->setText(text);
    errorLabel_->setHidden(text.isEmpty());
}

void RuzLogonGolbalAccPwdView::clearErrorMessage() { showErrorMessage(QString()); }

void RuzLogonGolbalAccPwdView::setLoginButtonLoading(bool loading)
{
    loginButton_->setStatus(loading ? AsyncLoadButtonStatusLoading : AsyncLoadButtonStatusNormal);
}

// Does not call the delegate, so the page can mirror the setting into this panel without getting a
// change report back.
void RuzLogonGolbalAccPwdView::setAutoLoginEnabled(bool enabled)
{
    autoLoginEnabled_ = enabled;
    row_->checkbox()->setSelected(enabled);
}

// ---- browser panel ----

RuzLogonGolbalBrowserView* RuzLogonGolbalBrowserView::browserView()
{
    // Without a parent, as with the form: the caller owns it until it is placed under one.
    auto* v = new RuzLogonGolbalBrowserView;
    v->resize(300, 240);
    return v;
}

RuzLogonGolbalBrowserView::RuzLogonGolbalBrowserView(QWidget* parent) : UIView(parent)
{
    setObjectName("RuzLogonGolbalBrowserView");
    titleLabel_ = new UILabel(this);
    titleLabel_->setObjectName("titleLabel");
    titleLabel_->setFont(Semibold(28));
    titleLabel_->setTextColor(White(0.8));
    titleLabel_->setTextAlignment(Qt::AlignHCenter);
    titleLabel_->setText(L("GLOBAL_LOGIN_BROWSER_TITLE"));

    subtitleLabel_ = new UILabel(this);
    subtitleLabel_->setObjectName("subtitleLabel");
    subtitleLabel_->setFont(SystemFont(14));
    subtitleLabel_->setNumberOfLines(0);
    subtitleLabel_->setTextColor(White(0.6));
    subtitleLabel_->setTextAlignment(Qt::AlignHCenter);
    // The line spacing is set on the attributed text's paragraph style; layoutContent then
    // measures the resulting height.
    NSAttributedString sub(L("GLOBAL_LOGIN_BROWSER_SUBTITLE"));
    sub.paragraphStyle().lineSpacing = 2;
    sub.paragraphStyle().alignment = Qt::AlignHCenter;
    subtitleLabel_->setAttributedText(sub);

    loginButton_ = new AsyncLoadButton(this);
    loginButton_->setObjectName("browserLoginButton");
    loginButton_->setNormalTitle(L("GLOBAL_LOGIN_BROWSER_REGISTER_BUTTON"));
    loginButton_->setStatus(AsyncLoadButtonStatusNormal);
    // The click's work is finished in a later main-queue turn, when the view may be gone; the
    // QPointer is null by then, where a plain this would dangle.
    QPointer<RuzLogonGolbalBrowserView> self(this);
    loginButton_->click = [self] {
        if (!self) return false;
        self->setLoginButtonLoading(true);  // before the delegate hears of it
        // Deferred so that the click handler returns before the delegate starts its work. Nothing
        // in this view ends the loading look; the page has to call setLoginButtonLoading(false).
        MainQueue::Async([self] {
            if (self && self->delegate) self->delegate->browserViewDidTapLoginButton(self);
        });
        return false;
    };

    row_ = new RuzGolbalAutoLoginRow(this);
    row_->tapped = [this] {
        setAutoLoginEnabled(!autoLoginEnabled_);
        if (delegate) delegate->browserViewDidChangeAutoLogin(this, autoLoginEnabled_);
    };
    layoutContent();
}

void RuzLogonGolbalBrowserView::resizeEvent(QResizeEvent* event)
{
    UIView::resizeEvent(event);
    layoutContent();
}

void RuzLogonGolbalBrowserView::layoutContent()
{
    const int w = width();
    titleLabel_->setGeometry(0, 0, w, 38);
    // The subtitle's height depends on the width and the translated text, so it is measured on
    // each layout, and the button and row move with it. A height of 36 puts the button at 38 + 12
    // + 36 + 60 = 146. The extra 2 makes up for the cut fraction.
    const int subH = int(subtitleLabel_->sizeThatFits(QSizeF(w, 0)).height()) + 2;
    subtitleLabel_->setGeometry(0, 38 + 12, w, subH);
    const int buttonTop = 38 + 12 + subH + 60;
    loginButton_->setGeometry((w - 300) / 2, buttonTop, 300, 40);
    const QSize row = row_->sizeHint();
    row_->setGeometry((w - row.width()) / 2, buttonTop + 40 + 16, row.width(), row.height());
}

void RuzLogonGolbalBrowserView::setLoginButtonLoading(bool loading)
{
    loginButton_->setStatus(loading ? AsyncLoadButtonStatusLoading : AsyncLoadButtonStatusNormal);
}

// Silent like the form's setter; only a tap on the row reports to the delegate.
void RuzLogonGolbalBrowserView::setAutoLoginEnabled(bool enabled)
{
    autoLoginEnabled_ = enabled;
    row_->checkbox()->setSelected(enabled);
}

// ---- view model ----

void RuzLogonGolbalViewModel::loginWithAccount(const QString& account, const QString& password, bool agreedToTerms,
                                               Completion completion)
{
    // Single exit for the checks and the logon's callbacks. On the main queue the completion runs
    // at once, so it can fire before loginWithAccount returns; elsewhere it is posted. It holds
    // the completion by value and not this, so a late reply does not need the view model to be
    // alive.
    auto done = [completion](bool ok, const QString& message) {
        if (!completion) return;
        if (MainQueue::IsCurrent())
            completion(ok, message);
        else
            MainQueue::Async([completion, ok, message] { completion(ok, message); });
    };
    if (!agreedToTerms) {
        RuzLogManager::Info("[GlobalLogin] 未勾选协议，拒绝登录");
        return done(false, L("READ_PRIVACY_AGREEMENT"));
    }
    // The trimmed account is what gets sent, after inner spaces are removed; the trimmed password
    // serves only the emptiness check, so one made of spaces counts as empty.
    const std::string trimmedAccount = TrimUnicodeSpace(S(account), true);
    const std::string trimmedPassword = TrimUnicodeSpace(S(password), true);
    if (trimmedAccount.empty()) {
        RuzLogManager::Info("[GlobalLogin] 账号为空");
        return done(false, L("ACCOUNT_EMPTY"));
    }
    if (trimmedPassword.empty()) {
        RuzLogManager::Info("[GlobalLogin] 密码为空");
        return done(false, L("PASSWORD_EMPTY"));
    }
    // With no reachability object the check is skipped and the request itself has to succeed or
    // fail.
    auto reach = Reachability::Current();
    if (reach && !reach->IsReachable()) {
        RuzLogManager::Warning("[GlobalLogin] 网络不可达");
        return done(false, L("NETWORK_ERROR_DESTRIBUTION"));
    }
    // Drops plain spaces inside the account too: "12 34" is sent as "1234".
    std::string sentAccount;
    for (char c : trimmedAccount)
        if (c != ' ') sentAccount += c;
    RuzLogManager::Info("[GlobalLogin] 发起账号密码登录，账号：" + sentAccount);
    // The password goes as typed: its spaces belong to it.
    LogonScreenAccounts::shared()->logonWithGlobalAccount(
        sentAccount, S(password),
        [done](RuzAccLogonModelPtr) {
            RuzLogManager::Info("[GlobalLogin] 海外账号密码登录成功");
            // The logon model is not passed on; the caller learns only that it succeeded, with an
            // empty message.
            done(true, QString());
        },
        [done](int64_t code, const std::string& message, const Json::Value&) {
            RuzLogManager::Error("[GlobalLogin] 账号密码登录失败，code：" + std::to_string(code) + "，message：" + message);
            // A server message is shown as it came; without one the general network text stands
            // in, so the page has something to display.
            done(false, message.empty() ? L("NETWORK_ERROR_DESTRIBUTION") : Q(message));
        });
}
