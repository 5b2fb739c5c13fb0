// The domestic sign-in form inside the login window. One form serves three
// logon types: account and password (1), mobile number and SMS code (0) and
// an enterprise authentication source by its code (6). The rows of the
// current type sit in a one-column table, prefilled from the account signed in
// last; the remembered account names of the region open in a drop-down; the
// logon button follows the account state; a private server hides what it does
// not offer. Its buttons validate, pass the window's privacy gate and hand the
// request to the account manager; failures end on the one error line.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QTableView>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/api/models/ruz_acc_logon_model.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_button.h"
#include "app/widgets/async_load_button.h"
#include "app/widgets/countdown_button.h"
#include "app/widgets/dl_link_label.h"
#include "app/widgets/ruz_input_view.h"

class QStandardItemModel;
class UIView;

class RuzLogonAccountViewControllerdelegate {
public:
    virtual ~RuzLogonAccountViewControllerdelegate() = default;
    virtual void changeLogonType(uint64_t type) = 0;
    // Yes: the privacy agreement is accepted. No: it is not, and `retry`
    // runs once the user accepts.
    virtual bool loginAgreePrivicy(std::function<void()> retry) = 0;
};

class RuzLogonAccountViewController : public RuzBaseViewController {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 52;
    static constexpr int kUserAuthRowHeight = 88;
    static constexpr int kChooserPadding = 52;
    static constexpr int kPlainPadding = 16;
    static constexpr const char* kPasswordFiller = "xxxxxxxx";
    static constexpr int kWidth = 280;
    static constexpr int kHeight = 262;

    explicit RuzLogonAccountViewController(QObject* parent = nullptr);
    ~RuzLogonAccountViewController() override;

    QPointer<QObject> choosedelegateObject;  // keeps the delegate's lifetime known
    RuzLogonAccountViewControllerdelegate* choosedelegate = nullptr;
    void setChoosedelegate(QObject* owner, RuzLogonAccountViewControllerdelegate* delegate);

    uint64_t logonType() const { return logonType_; }
    void setLogonType(uint64_t type);
    const QStringList& dataSource();
    void setSetting(const std::shared_ptr<RuzConfigurationModel>& setting);
    const std::shared_ptr<RuzConfigurationModel>& setting() const { return setting_; }

    void refreshForCurrentRegion();
    void setupInputModeForCurrentAccount();
    RuzAccLogonModelPtr _effectiveDomesticPrefillModel();
    void updateAccountChooseButtonVisibility();
    void _cleanErrorMessage();
    void showError(const QString& text);

    // Interface actions.
    void loginChange();
    void loginAuthButtonAction();
    void accountChooseButtonClick();
    void loginButtonAction();
    void _loginWithUserauth();
    void wxLoginAction();
    void sendPhoneVerificationCodeButtonClickedAction(RuzCountdownButton* sender);
    void registerButtonClick();
    void forgetPwdButtonClick();
    void autoButtonClick(UIButton* sender);

    // Text fields: Tab moves between paired fields; Return may start the logon.
    bool textFieldShouldChangeCharacters(RuzInputView* field, const QString& replacement);
    bool textFieldShouldReturn(RuzInputView* field);

    void loadView() override;
    void viewDidLoad() override;

    // The views.
    QTableView* tableview() const { return tableview_; }
    RuzInputView* accountTextField() const { return accountTextField_; }
    RuzInputView* passWordTextField() const { return passWordTextField_; }
    RuzInputView* mobileTextField() const { return mobileTextField_; }
    RuzInputView* mobileCodeTextField() const { return mobileCodeTextField_; }
    RuzInputView* userauthTextField() const { return userauthTextField_; }
    UIButton* accountChooseButton() const { return accountChooseButton_; }
    int accountTF_paddingTF_padding() const { return accountPadding_; }
    DLLinkLabel* errorLabel() const { return errorLabel_; }
    RuzCountdownButton* mobileCodeButton() const { return mobileCodeButton_; }
    UIButton* logonAuthButton() const { return logonAuthButton_; }
    UIButton* logonChangeButton() const { return logonChangeButton_; }
    UIButton* loginWXButton() const { return loginWXButton_; }
    AsyncLoadButton* logonActionView() const { return logonActionView_; }
    UIButton* regitsterButton() const { return regitsterButton_; }
    UIButton* forgetPwdButton() const { return forgetPwdButton_; }
    UIButton* autoLogonButton() const { return autoLogonButton_; }
    int buttonCenter0Priority() const { return buttonCenter0_; }
    int buttonCenter1Priority() const { return buttonCenter1_; }
    // The container shown in `row` of the table, or null.
    QWidget* containerAt(int row) const;
    // How far the chooser's arrow is turned (0 or pi after its 0.15 s turn).
    double arrowAngle() const { return arrowAngle_; }

private:
    class SettingsObserver;
    void setupSubviews();
    void buildContainers();
    void buildFooter();
    void layoutFooter();
    void layoutAccountRow();
    void reloadTable();
    void _onAccountStateDidChange(const Notification& note);
    void _animationSender(UIButton* sender);
    RuzInputView* makeField(RuzInputBackgroundView* container, int tag, const QString& placeholder);
    RuzInputBackgroundView* makeContainer(const char* name);
    bool usePrivateDomain() const;
    void sendClick(const std::string& element, const std::string& content = "");
    void openShortLink(int64_t type);

    uint64_t logonType_ = RuzLogonTypeAccount;
    QStringList dataSource_;
    std::shared_ptr<RuzConfigurationModel> setting_;
    std::shared_ptr<SettingsObserver> observer_;
    NotificationToken stateToken_;
    int accountPadding_ = kPlainPadding;
    int buttonCenter0_ = 750;
    int buttonCenter1_ = 800;
    double arrowAngle_ = 0;

    QPointer<QTableView> tableview_;
    QStandardItemModel* model_ = nullptr;
    QPointer<RuzInputBackgroundView> accountNameView_, passWordView_, mobileView_, mobileCodeView_, userauthView_;
    QPointer<QWidget> accountNameBackground_;
    QPointer<QWidget> footview_;
    QPointer<RuzInputView> accountTextField_, passWordTextField_, mobileTextField_, mobileCodeTextField_,
        userauthTextField_;
    QPointer<UIButton> accountChooseButton_;
    QPointer<DLLinkLabel> errorLabel_;
    QPointer<RuzCountdownButton> mobileCodeButton_;
    QPointer<UIButton> logonAuthButton_, logonChangeButton_, loginWXButton_, regitsterButton_, forgetPwdButton_,
        autoLogonButton_;
    QPointer<AsyncLoadButton> logonActionView_;
};
