// The bind-mobile card of the alert host: a number, an SMS code with its
// send button, an error line, confirm and cancel. It sends the bind request
// itself and reports the bound number (confirmBlock1), the answer of a
// number bound to another account (bindedhandle, as compact JSON text with
// "mobile" added) or the cancel. RuzSecurityAlertCardFactory makes it for
// the host; the shell's factory wraps this one.
#pragma once

#include <json/json.h>

#include <QPointer>
#include <QVariant>

#include <functional>

#include "app/widgets/ruz_alert_content_view.h"

class RuzCountdownButton;
class RuzInputBackgroundView;
class RuzInputView;
class UIButton;
class UILabel;

class RuzPadBindMobileAlertView : public RuzAlert_baseContent {
    Q_OBJECT
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 268;

    explicit RuzPadBindMobileAlertView(QWidget* parent = nullptr);

    static RuzPadBindMobileAlertView* alertBindMobileWithSuccess(std::function<void(const QVariant&)> success,
                                                                std::function<void(const QVariant&)> bindedInfo,
                                                                std::function<void()> cancelBlock);

    std::function<void(const QVariant&)> bindedhandle;

    void setupUI();
    void sendPhoneVerificationCodeButtonClickedAction(RuzCountdownButton* sender);
    void confirmButtonClick();
    void cancelButtonClick();
    bool textFieldShouldChangeCharacters(RuzInputView* field, const QString& replacement);

    UILabel* alertTitle = nullptr;
    UILabel* destrLabel = nullptr;
    RuzInputView* mobileTextfield = nullptr;
    RuzInputView* verifycodeTextfield = nullptr;
    RuzInputBackgroundView* mobileBackground = nullptr;
    RuzInputBackgroundView* verifycodeBackground = nullptr;
    UILabel* errorLabel = nullptr;
    UIButton* confirmButton = nullptr;
    RuzCountdownButton* mobileCodeButton = nullptr;
    UIButton* cancelButton0 = nullptr;
    UIButton* cancelButton = nullptr;
    int buttonWidth_constraint = 0;
    int inputbackground_heights = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layout();
    void setConfirmEnabled(bool enabled);
    void bindAnswered(const Json::Value& reply, bool succeeded, const std::string& message,
                      const std::string& mobile);
};

// The cards of account security for the alert host.
class RuzSecurityAlertCardFactory final : public RuzAlertCardFactory {
public:
    RuzAlert_baseContent* upgradeAlertView(const QString&, const QString&, const QString&, const QString&,
                                           const QString&) override
    {
        return nullptr;
    }
    RuzAlert_baseContent* upgradeStringsView(const QStringList&, bool) override { return nullptr; }
    RuzAlert_baseContent* bindMobileAlertView(std::function<void(const QVariant&)> success,
                                              std::function<void(const QVariant&)> bindedInfo,
                                              std::function<void()> cancel) override
    {
        return RuzPadBindMobileAlertView::alertBindMobileWithSuccess(std::move(success), std::move(bindedInfo),
                                                                     std::move(cancel));
    }
};
