// The global region's two sign-in views and their view model: the account
// and password form, the browser sign-in panel, and the checks and the
// global account logon behind the form. The views only lay themselves out,
// show state and report taps to their delegate; the global page decides.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

#include "app/uikit/ui_button.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_view.h"
#include "app/widgets/async_load_button.h"
#include "app/widgets/ruz_input_view.h"

class RuzLogonGolbalAccPwdView;
class RuzLogonGolbalBrowserView;

// Every method is optional (the defaults do nothing).
class RuzLogonGolbalAccPwdViewDelegate {
public:
    virtual ~RuzLogonGolbalAccPwdViewDelegate() = default;
    virtual void accPwdViewDidTapLoginButton(RuzLogonGolbalAccPwdView*) {}
    virtual void accPwdViewDidTapAccountChooseButton(RuzLogonGolbalAccPwdView*) {}
    virtual void accPwdViewDidChangeAutoLogin(RuzLogonGolbalAccPwdView*, bool) {}
    virtual void accPwdViewAccountTextDidChange(RuzLogonGolbalAccPwdView*, const QString&) {}
    virtual void accPwdViewPasswordTextDidChange(RuzLogonGolbalAccPwdView*, const QString&) {}
};

class RuzLogonGolbalBrowserViewDelegate {
public:
    virtual ~RuzLogonGolbalBrowserViewDelegate() = default;
    virtual void browserViewDidTapLoginButton(RuzLogonGolbalBrowserView*) {}
    virtual void browserViewDidChangeAutoLogin(RuzLogonGolbalBrowserView*, bool) {}
};

// The check-box row both views share: box 12 x 12, the label 8 after it.
class RuzGolbalAutoLoginRow : public QWidget {
    Q_OBJECT
public:
    explicit RuzGolbalAutoLoginRow(QWidget* parent);
    UIButton* checkbox() const { return checkbox_; }
    UILabel* label() const { return label_; }
    std::function<void()> tapped;
    QSize sizeHint() const override;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<UIButton> checkbox_;
    QPointer<UILabel> label_;
};

class RuzLogonGolbalAccPwdView : public UIView {
    Q_OBJECT
public:
    static RuzLogonGolbalAccPwdView* accPwdView();
    explicit RuzLogonGolbalAccPwdView(QWidget* parent = nullptr);

    RuzLogonGolbalAccPwdViewDelegate* delegate = nullptr;
    void showErrorMessage(const QString& text);
    void clearErrorMessage();
    void setLoginButtonLoading(bool loading);
    void setAutoLoginEnabled(bool enabled);
    bool autoLoginEnabled() const { return autoLoginEnabled_; }
    // The 10 x 5 chevron, white at 0.5.
    static QImage createChevronDownImage();

    UILabel* titleLabel() const { return titleLabel_; }
    UILabel* errorLabel() const { return errorLabel_; }
    RuzInputBackgroundView* accountInputContainer() const { return accountInputContainer_; }
    RuzInputView* accountTextField() const { return accountTextField_; }
    UIButton* accountChooseButton() const { return accountChooseButton_; }
    RuzInputBackgroundView* passwordInputContainer() const { return passwordInputContainer_; }
    RuzInputView* passwordTextField() const { return passwordTextField_; }
    AsyncLoadButton* loginButton() const { return loginButton_; }
    UIButton* autoLoginCheckbox() const { return row_->checkbox(); }
    UILabel* autoLoginLabel() const { return row_->label(); }
    RuzGolbalAutoLoginRow* autoLoginRow() const { return row_; }

    // The login trigger of the button and of Return in the password field.
    void loginTriggered();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutContent();
    bool autoLoginEnabled_ = false;
    QPointer<UILabel> titleLabel_, errorLabel_;
    QPointer<RuzInputBackgroundView> accountInputContainer_, passwordInputContainer_;
    QPointer<RuzInputView> accountTextField_, passwordTextField_;
    QPointer<UIButton> accountChooseButton_;
    QPointer<AsyncLoadButton> loginButton_;
    QPointer<RuzGolbalAutoLoginRow> row_;
};

class RuzLogonGolbalBrowserView : public UIView {
    Q_OBJECT
public:
    static RuzLogonGolbalBrowserView* browserView();
    explicit RuzLogonGolbalBrowserView(QWidget* parent = nullptr);

    RuzLogonGolbalBrowserViewDelegate* delegate = nullptr;
    void setLoginButtonLoading(bool loading);
    void setAutoLoginEnabled(bool enabled);
    bool autoLoginEnabled() const { return autoLoginEnabled_; }

    UILabel* titleLabel() const { return titleLabel_; }
    UILabel* subtitleLabel() const { return subtitleLabel_; }
    AsyncLoadButton* loginButton() const { return loginButton_; }
    UIButton* autoLoginCheckbox() const { return row_->checkbox(); }
    RuzGolbalAutoLoginRow* autoLoginRow() const { return row_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutContent();
    bool autoLoginEnabled_ = false;
    QPointer<UILabel> titleLabel_, subtitleLabel_;
    QPointer<AsyncLoadButton> loginButton_;
    QPointer<RuzGolbalAutoLoginRow> row_;
};

class RuzLogonGolbalViewModel : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(bool success, const QString& message)>;
    using QObject::QObject;
    // The checks in order (agreement, account, password, network), then the
    // global account logon; the completion always on the main thread.
    void loginWithAccount(const QString& account, const QString& password, bool agreedToTerms, Completion completion);
};
