// The global region's sign-in page: browser sign-in or the account and
// password form (a switch between them), chosen from the signed-in record and
// the global history, prefilled from them, the automatic-logon setting
// mirrored into both panels, the agreement check box before an account
// logon, the saved-account chooser, and the copy of the browser address for a
// browser that does not open. Both login buttons follow the account state.
#pragma once

#include <QPointer>

#include <memory>

#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/runtime/timer.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/login/ui/ruz_logon_golbal_views.h"
#include "app/shell/base_view_controller.h"
#include "app/widgets/dl_link_label.h"
#include "app/widgets/ruz_account_choose_alert.h"

class RuzLogonGolbalViewController : public RuzBaseViewController,
                                     public RuzLogonGolbalAccPwdViewDelegate,
                                     public RuzLogonGolbalBrowserViewDelegate {
    Q_OBJECT
public:
    // The page's mode (currentLoginType).
    enum LoginType { kBrowser = 0, kAccountPassword = 1 };
    static constexpr int64_t kBrowserLoadingOffMs = 1000;
    static constexpr int64_t kChooserRotationMs = 150;
    // Placement: the panels, the bottom row's margins, the switch's gap.
    static constexpr int kBrowserPanelWidth = 300, kBrowserPanelHeight = 240;
    static constexpr int kAccountPanelWidth = 300, kAccountPanelHeight = 265;
    static constexpr int kBottomMargin = 20, kSideMargin = 20, kSwitchGap = 4;

    explicit RuzLogonGolbalViewController(QObject* parent = nullptr);
    ~RuzLogonGolbalViewController() override;

    // The mode from the signed-in record and the global history, the prefill
    // and the display.
    void refreshForCurrentRegion();
    void prefillLastAccountIfNeeded();
    void ruz_clearAccPwdForm();
    void updateAgreementViewDisplay();
    void syncAutoLoginStateFromPreference();
    void updateAutoLoginEnabled(bool enabled);
    void accountLoginSwitchButtonTapped();
    void agreementCheckboxTapped();
    void stopBrowserLoadingWithDelay();
    void rotateAccountChooseButton(UIButton* button);
    // The browser hint's link: the sign-in address to the pasteboard.
    void copyLinkClick();

    int currentLoginType() const { return currentLoginType_; }
    RuzLogonGolbalAccPwdView* accPwdView() const { return accPwdView_; }
    RuzLogonGolbalBrowserView* browserView() const { return browserView_; }
    RuzLogonGolbalViewModel* viewModel() const { return viewModel_; }
    UIButton* accountLoginSwitchButton() const { return accountLoginSwitchButton_; }
    QWidget* accountAgreementContainer() const { return accountAgreementContainer_; }
    UIButton* accountAgreementCheckbox() const { return accountAgreementCheckbox_; }
    DLLinkLabel* accountAgreementLabel() const { return accountAgreementLabel_; }
    DLLinkLabel* browserAgreementLabel() const { return browserAgreementLabel_; }
    // The saved-account list while it is open.
    RuzAccountChooseAlert* accountChooseAlert() const { return chooseAlert_; }
    // The chooser arrow's turn in radians (0 down, pi up).
    double accountChooseAngle() const { return chooseAngle_; }

    void accPwdViewDidTapLoginButton(RuzLogonGolbalAccPwdView* view) override;
    void accPwdViewDidTapAccountChooseButton(RuzLogonGolbalAccPwdView* view) override;
    void accPwdViewDidChangeAutoLogin(RuzLogonGolbalAccPwdView* view, bool enabled) override;
    void accPwdViewAccountTextDidChange(RuzLogonGolbalAccPwdView* view, const QString& text) override;
    void accPwdViewPasswordTextDidChange(RuzLogonGolbalAccPwdView* view, const QString& text) override;
    void browserViewDidTapLoginButton(RuzLogonGolbalBrowserView* view) override;
    void browserViewDidChangeAutoLogin(RuzLogonGolbalBrowserView* view, bool enabled) override;

    void loadView() override;
    void viewDidLoad() override;

private:
    class SettingsObserver;
    void setupSubviews();
    void layoutPage();
    void fillAccount(const std::string& name);
    void _onAccountStateDidChange(const Notification& note);
    void _setLoginButtonLoading(bool loading);

    int currentLoginType_ = kBrowser;
    QPointer<RuzLogonGolbalViewModel> viewModel_;
    QPointer<RuzLogonGolbalAccPwdView> accPwdView_;
    QPointer<RuzLogonGolbalBrowserView> browserView_;
    QPointer<UIButton> accountLoginSwitchButton_;
    QPointer<QWidget> accountAgreementContainer_;
    QPointer<UIButton> accountAgreementCheckbox_;
    QPointer<DLLinkLabel> accountAgreementLabel_;
    QPointer<DLLinkLabel> browserAgreementLabel_;
    QPointer<RuzAccountChooseAlert> chooseAlert_;
    // What the switch button's bottom follows: the visible bottom text.
    QPointer<QWidget> switchButtonBottomAnchor_;
    std::unique_ptr<Timer> rotation_;
    double chooseAngle_ = 0;
    std::shared_ptr<SettingsObserver> observer_;
    NotificationToken stateToken_;
};
