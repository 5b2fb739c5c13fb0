// The feedback section of the preferences pane: a comment, a contact (an
// e-mail address or a mobile number), an error line and a submit button. The
// input is checked here, sent to the web API and a success is confirmed by
// an alert.
#pragma once

#include <QPointer>
#include <QLabel>
#include <QLineEdit>

#include "app/shell/base_view_controller.h"
#include "app/widgets/custom_confirm_button.h"
#include "app/widgets/ruz_input_view.h"


class RuzFeedbackPadViewController : public RuzBaseViewController {
    Q_OBJECT
public:
    static constexpr int kContentLimit = 120, kContentLeast = 9, kContactLimit = 30;

    explicit RuzFeedbackPadViewController(QObject* parent = nullptr);
    ~RuzFeedbackPadViewController() override;

    void viewDidLoad() override;
    void setupSubviews();
    void submitActionClick();
    void uploadFeedback();
    bool checkInputAndNetworkWithFeedbackContent(const QString& content, const QString& contact);
    void textViewDidChange();
    void configLogoButtonEnableState();
    void _uploadComfirmButtonStatus();

    ZovoPlaceholderTextView* contentTextview() const { return content_; }
    QLineEdit* textfield() const { return contact_; }
    CustomConfirmButton* submitButton() const { return submit_; }
    QLabel* errorLabel() const { return error_; }

private:
    QPointer<ZovoPlaceholderTextView> content_;
    QPointer<QLineEdit> contact_;
    QPointer<CustomConfirmButton> submit_;
    QPointer<QLabel> error_;
    QPointer<RuzInputBackgroundView> contentBg_, contactBg_;
    bool cutting_ = false;
};
