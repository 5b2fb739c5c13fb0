// The sign-in screen of the main window: the region selector at the top
// right; the domestic area with its title, description, the toggle between
// the QR-code screen and the form, and the privacy-agreement row that gates
// every logon outside a private server; and the global page over everything
// while the region is "global". Which logon type shows first follows the
// account signed in last.
#pragma once

#include <QPointer>

#include <memory>

#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/login/ui/ruz_logon_account_view_controller.h"
#include "app/login/ui/ruz_logon_golbal_view_controller.h"
#include "app/login/ui/ruz_logon_scan_view_controller.h"
#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_view.h"
#include "app/widgets/dl_link_label.h"
#include "app/widgets/region_select_view.h"

// Holds the views and child controllers of the sign-in screen and receives their callbacks. The
// account form reaches back through its delegate interface to change the logon type or to ask for
// the agreement, and the region selector reports through three delegate methods of its own. Logon
// type, settings model and displayed child are the state these calls share. The QPointer fields do
// not own what they point to and turn null once Qt destroys it, so the accessors that read them
// can return null.
class RuzLogonController : public RuzBaseViewController,
                           public RuzLogonAccountViewControllerdelegate,
                           public RegionSelectViewDelegate {
    Q_OBJECT
public:
    explicit RuzLogonController(QObject* parent = nullptr);
    ~RuzLogonController() override;

    void refreshLogonUIForCurrentRegion();
    // Forwards to setLogonType, so a change asked for by the account form takes the same path as a
    // direct one.
    void changeLogonType(uint64_t type) override { setLogonType(type); }
    // The retry closure is taken by value and may be kept beyond this call, so whatever it
    // captures has to be guarded against going away.
    bool loginAgreePrivicy(std::function<void()> retry) override;
    void setLogonType(uint64_t type);
    uint64_t logonType() const { return logonType_; }
    void setSetting(const std::shared_ptr<RuzConfigurationModel>& setting);
    const std::shared_ptr<RuzConfigurationModel>& setting() const { return setting_; }
    void setupDomesticLogonType();
    void updateGlobalLoginViewVisibility();
    void notifyVPNCoreRegionChanged();

    void regionSelectView(RegionSelectView* sender, const QString& displayText) override;
    void regionSelectViewDidFailToSwitchRegion(RegionSelectView* sender) override;
    void regionSelectViewDidRequestDismiss(RegionSelectView* sender) override;

    void pricyButtonClick(UIButton* sender);
    void logonTypeClick(UIButton* sender);

    void loadView() override;
    void viewDidLoad() override;

    UIView* logonBackgroundView() const { return logonBackgroundView_; }
    UIView* contentBackground() const { return contentBackground_; }
    UILabel* titleLabel() const { return titleLabel_; }
    UILabel* destributionLabel() const { return destributionLabel_; }
    UIButton* logonTypeButton() const { return logonTypeButton_; }
    UILabel* mobilelogonDestrLabel() const { return mobilelogonDestrLabel_; }
    UIView* pricyBackgroundView() const { return pricyBackgroundView_; }
    UIButton* pricyButton() const { return pricyButton_; }
    DLLinkLabel* pricyLabel() const { return pricyLabel_; }
    RuzLogonAccountViewController* accountViewController() const { return accountViewController_; }
    RuzLogonScanViewController* scanViewController() const { return scanViewController_; }
    RuzLogonGolbalViewController* globalViewController() const { return globalViewController_; }
    // Shares its name with the delegate callback above and differs only in its parameters, so
    // taking the address of either one needs an explicit cast.
    RegionSelectView* regionSelectView() const { return regionSelectView_; }
    // The domestic child shown now.
    UIViewController* shownChild() const { return shown_; }

private:
    // Declared only; shared_ptr accepts an incomplete type here, which keeps the definition out of
    // the header.
    class SettingsObserver;
    void setupSubviews();
    void setupRegionSelectView();
    void setupGlobalLoginViewController();
    void _refreshUI();
    void _accountViewController();
    void _scanViewController();
    void showChild(UIViewController* child);
    bool isGlobal() const;
    void layoutChrome();

    // Has a defined value from the start, so logonType() can be read before the first setLogonType
    // call.
    uint64_t logonType_ = RuzLogonTypeAccount;
    std::shared_ptr<RuzConfigurationModel> setting_;
    std::shared_ptr<SettingsObserver> observer_;
    NotificationToken stateToken_;
    QPointer<UIView> logonBackgroundView_, contentBackground_, pricyBackgroundView_;
    QPointer<UILabel> titleLabel_, destributionLabel_, mobilelogonDestrLabel_;
    QPointer<UIButton> logonTypeButton_, pricyButton_;
    QPointer<DLLinkLabel> pricyLabel_;
    QPointer<RuzLogonAccountViewController> accountViewController_;
    QPointer<RuzLogonScanViewController> scanViewController_;
    QPointer<RuzLogonGolbalViewController> globalViewController_;
    QPointer<RegionSelectView> regionSelectView_;
    // Typed as the common base class because the domestic child can be either the account form or
    // the scan screen; null while neither has been shown.
    QPointer<UIViewController> shown_;
};
