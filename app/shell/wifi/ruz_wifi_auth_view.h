// The console's Wi-Fi panel: the enterprise Wi-Fi account the network hands
// its members (network names, user name, password masked until revealed),
// copy buttons for both, and one main button that joins the chosen network
// with the account or, after a confirmation, leaves it. Wi-Fi goes through
// RuzWifiManager only; the joining call blocks, so it runs on a global
// queue while the panel takes no input. The console places the panel over
// its view; it removes itself when the user goes back.
#pragma once

#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/neighbours/wifi_neighbours.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_view.h"
#include "app/widgets/empty_view.h"

class RuzAccountChooseAlert;
class UIViewController;
class RuzWifiNetworkObserver;

class RuzWifiAuthView : public UIView, public EmptyViewDelegate {
    Q_OBJECT
public:
    // The panel states.
    enum : uint64_t { kSetUp = 0, kNotJoined = 1, kJoining = 2, kJoined = 3, kNoNetworks = 4 };
    static constexpr int kAnimationFrames = 38;
    static constexpr int kAnimationCycleMs = 1000;
    static constexpr const char* kPasswordMask = "********";

    // Built, set up, registered with the system-state watcher; the account
    // query starts and the location access is asked for.
    explicit RuzWifiAuthView(QWidget* parent = nullptr);
    ~RuzWifiAuthView() override;

    void setWifiStatus(uint64_t status);
    uint64_t wifiStatus() const { return wifiStatus_; }

    // The interface's actions.
    void connectButtonClick();
    void backButtonClick();
    void ssidListButtonClick(UIButton* sender);
    void accountCopyButtonClick();
    void passworCopyButtonClick();
    void passwordAppearButtonClick(UIButton* sender);
    void confirmButtonCick(EmptyView* view) override;
    // The system-state watcher: the network became unreachable.
    void receivedNetworkNotReachable();
    // Entry points nothing calls yet (the service's Wi-Fi push messages may).
    void _handleWifiDisconnect(const std::string& ssid);
    void _handleWifiReset(const std::string& ssid, const std::string& pass);

    EmptyView* emptyView();
    bool isEmptyViewShown() const;
    UIView* contentView() const { return contentView_; }
    UIButton* ssidListButton() const { return ssidListButton_; }
    UILabel* curssidLabel() const { return curssidLabel_; }
    UILabel* usernameLabel() const { return usernameLabel_; }
    UILabel* passwordLabel() const { return passwordLabel_; }
    UIButton* confirmButton() const { return confirmButton_; }
    UIButton* seePwdButton() const { return seePwdButton_; }
    UIButton* accountCopyButton() const { return accountCopyButton_; }
    UIButton* passwordCopyButton() const { return passwordCopyButton_; }
    UIButton* backButton() const { return backButton_; }
    UILabel* wifiTitleLabel() const { return wifiTitleLabel_; }
    UIImageView* wifistatusImageView() const { return wifistatusImageView_; }
    UIView* ssidListline() const { return ssidListline_; }
    RuzWifiManager* wifiManager() const { return wifiManager_.get(); }
    // The picture's name ("wifi_unconnect", "wifi_connect", "wifi_<n>" while joining).
    const QString& statusImageName() const { return statusImageName_; }
    bool isAnimating() const { return animating_; }
    int animationFrameCount() const { return static_cast<int>(frames_.size()); }
    RuzAccountChooseAlert* ssidList() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _configSubviews();
    void _query();
    void _configData();
    void _connect();
    void _showMessage(const QString& message);
    void layout();
    void startAnimating();
    void stopAnimating();
    void stepAnimation(uint64_t generation);
    void showEmptyView();
    void chooseSsid(const QString& ssid);
    void setStatusImage(const QString& name);
    void applyButtonLook(bool filled);
    UIViewController* hostController() const;

    QPointer<EmptyView> emptyView_;
    QPointer<UIView> contentView_;
    std::shared_ptr<RuzWifiManager> wifiManager_;
    QPointer<UIButton> ssidListButton_;
    QPointer<UILabel> curssidLabel_;
    QPointer<UILabel> usernameLabel_;
    QPointer<UILabel> passwordLabel_;
    QPointer<UIButton> confirmButton_;
    QPointer<UIView> ssidListline_;
    QPointer<UIButton> seePwdButton_;
    QPointer<UILabel> wifiTitleLabel_;
    QPointer<UIImageView> wifistatusImageView_;
    QPointer<UIButton> accountCopyButton_;
    QPointer<UIButton> passwordCopyButton_;
    QPointer<UIButton> backButton_;
    QPointer<UILabel> headerLabel_;
    std::vector<QPointer<UIView>> rows_;
    std::vector<QPointer<UILabel>> rowTitles_;
    QPointer<RuzAccountChooseAlert> list_;
    uint64_t wifiStatus_ = kSetUp;
    QString statusImageName_;
    std::vector<std::pair<QString, QImage>> frames_;
    bool animating_ = false;
    uint64_t animationGeneration_ = 0;
    int frame_ = 0;
    std::shared_ptr<RuzWifiNetworkObserver> observer_;
};
