// The QR-code sign-in: the code to scan with the phone app, its state on the
// image (expired, failed, scanned), its lifetime on the one-second timer, and
// the logon with the tokens that the status socket brings once the phone
// confirms. The login window keeps it as the child of its scan tab and asks
// for a new code whenever that tab is shown.
#pragma once

#include <json/json.h>

#include <QPointer>

#include <memory>

#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/login/ui/ruz_logon_scan_session.h"
#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_view.h"
#include "app/widgets/dl_link_label.h"

// The state overlay on the QR image.
class RuzScanButton : public UIButton {
    Q_OBJECT
public:
    explicit RuzScanButton(QWidget* parent = nullptr);
    int64_t status() const { return status_; }
    // 0 hidden (title and image kept), 1 expired, 2 hidden and emptied,
    // 3 failed, 4 scanned, other: shown and empty.
    void setStatus(int64_t status);

protected:
    // The state's image above its title (wrapped to two lines), on the dimming.
    void paintEvent(QPaintEvent* event) override;

private:
    int64_t status_ = 0;
};

class RuzLogonScanViewController : public RuzBaseViewController {
    Q_OBJECT
public:
    static constexpr int kWidth = 280;
    static constexpr int kHeight = 262;
    static constexpr int kQrSize = 150;
    static constexpr int kQrTop = 46;
    static constexpr int64_t kExpireAfterLogonMs = 2000;

    explicit RuzLogonScanViewController(QObject* parent = nullptr);
    ~RuzLogonScanViewController() override;

    void reloadSqrSubviews();
    void reloadActionClick();
    void autoButtonClick(UIButton* sender);
    void setSqrDic(const Json::Value& reply);
    void setSocketStatusCode(int64_t code);
    void globalTimerPassed();
    void onConfigurationChanged(const std::shared_ptr<RuzConfigurationModel>& model);
    void _scanLogonSuccess(const Json::Value& message);

    const Json::Value& sqrDic() const { return session_.sqrDic(); }
    int64_t socketStatusCode() const { return session_.socketStatusCode; }
    int64_t sqrTimeout() const { return session_.sqrTimeout; }
    const std::shared_ptr<RuzConfigurationModel>& setting() const { return setting_; }

    UIImageView* sqrImageView() const { return sqrImageView_; }
    UIView* sqrBackground() const { return sqrBackground_; }
    RuzScanButton* scanstatusButton() const { return scanstatusButton_; }
    UIButton* statusSubButton() const { return statusSubButton_; }
    DLLinkLabel* errorLabel() const { return errorLabel_; }
    UIButton* autoLogonButton() const { return autoLogonButton_; }

    void loadView() override;
    void viewDidLoad() override;

private:
    class Observer;
    void setupSubviews();
    void socketDidOpen();
    void socketDidClose();
    void socketDidReceive(const Json::Value& message);
    void _onAccountStateDidChange(const Notification& note);
    void showError(const QString& text);
    void joinTimer();
    void leaveTimer();

    RuzLogonScanSession session_;
    std::shared_ptr<RuzConfigurationModel> setting_;
    std::shared_ptr<Observer> observer_;
    std::vector<NotificationToken> tokens_;
    bool inTimer_ = false;
    QPointer<UIImageView> sqrImageView_;
    QPointer<UIView> sqrBackground_;
    QPointer<RuzScanButton> scanstatusButton_;
    QPointer<UIButton> statusSubButton_;
    QPointer<DLLinkLabel> errorLabel_;
    QPointer<UIButton> autoLogonButton_;
};
