// The global region's sign-in page: the account and password form or the
// browser sign-in panel (a switch below them), prefilled from the global
// account signed in last, the automatic-logon setting mirrored into both,
// the agreement check box before a logon, and the copy of the browser
// address for a browser that does not open.
#pragma once

#include <QPointer>

#include <memory>

#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/login/ui/ruz_logon_golbal_views.h"
#include "app/shell/base_view_controller.h"
#include "app/widgets/dl_link_label.h"

class RuzLogonGolbalViewController : public RuzBaseViewController,
                                     public RuzLogonGolbalAccPwdViewDelegate,
                                     public RuzLogonGolbalBrowserViewDelegate {
    Q_OBJECT
public:
    enum LoginType { kAccountPassword = 0, kBrowser = 1 };
    static constexpr int64_t kBrowserLoadingOffMs = 1000;

    explicit RuzLogonGolbalViewController(QObject* parent = nullptr);
    ~RuzLogonGolbalViewController() override;

    void refreshForCurrentRegion();
    int loginType() const { return loginType_; }
    void setLoginType(int type);
    void switchButtonClick();
    void copyLinkClick();
    bool agreed() const;

    RuzLogonGolbalAccPwdView* accPwdView() const { return accPwdView_; }
    RuzLogonGolbalBrowserView* browserView() const { return browserView_; }
    RuzLogonGolbalViewModel* viewModel() const { return viewModel_; }
    UIButton* switchButton() const { return switchButton_; }
    UIButton* agreementCheckBox() const { return agreementBox_; }
    DLLinkLabel* copyLinkLabel() const { return copyLinkLabel_; }

    void accPwdViewDidTapLoginButton(RuzLogonGolbalAccPwdView* view) override;
    void accPwdViewDidTapAccountChooseButton(RuzLogonGolbalAccPwdView* view) override;
    void accPwdViewDidChangeAutoLogin(RuzLogonGolbalAccPwdView* view, bool enabled) override;
    void browserViewDidTapLoginButton(RuzLogonGolbalBrowserView* view) override;
    void browserViewDidChangeAutoLogin(RuzLogonGolbalBrowserView* view, bool enabled) override;

    void loadView() override;
    void viewDidLoad() override;

private:
    class SettingsObserver;
    void setupSubviews();
    void prefill();
    void mirrorAutoLogon();
    void layoutPage();
    void updateLoading();

    int loginType_ = kAccountPassword;
    QPointer<RuzLogonGolbalViewModel> viewModel_;
    QPointer<RuzLogonGolbalAccPwdView> accPwdView_;
    QPointer<RuzLogonGolbalBrowserView> browserView_;
    QPointer<UIButton> switchButton_;
    QPointer<UIButton> agreementBox_;
    QPointer<DLLinkLabel> agreementLabel_;
    QPointer<DLLinkLabel> copyLinkLabel_;
    std::shared_ptr<SettingsObserver> observer_;
    NotificationToken stateToken_;
};
