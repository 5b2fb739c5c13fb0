// The official-account window (320 x 352 unbound, 320 x 396 bound): whether
// the signed-in maker account follows the provider's WeChat official account,
// its QR code, the unbind button of the bound state and, in the unbound one,
// a check with which the user asks not to be reminded for a while. A
// provider page opens it through the window manager; every request goes
// through the account manager with the maker-account token.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>

#include "app/api/models/account_models.h"
#include "app/shell/ruz_new_scene_base_view_controller.h"

class UIButton;

class RuzWechatAccountBindViewController : public RuzNewSceneBaseViewController {
    Q_OBJECT
public:
    static constexpr const char* kIdentifier = "RuzWechatAccountBindViewController";
    static constexpr int kWidth = 320;
    static constexpr int kUnboundHeight = 352;
    static constexpr int kBoundHeight = 396;
    // How long the check keeps the reminder away when the state names no time.
    static constexpr int64_t kDefaultQuietSeconds = 86400;
    // Seconds from 1970-01-01 to the stored moments' epoch, 2001-01-01 UTC.
    static constexpr int64_t kReferenceDateOffset = 978307200;

    explicit RuzWechatAccountBindViewController(const Json::Value& userInfo = Json::Value(Json::objectValue),
                                                QObject* parent = nullptr);

    void viewDidLoad() override;
    void catchNSWindowSuccess() override;
    QColor bgColor() const override { return QColor(41, 41, 41); }

    void configSubviews();
    void requestWechatQrcode();
    void reloadSubview();
    void recentlyShowButtonClick();
    void unbindButtonClick();

    // Now, in whole seconds since the reference date (the runtime's clock).
    static int64_t referenceNow();
    // What the QR answer's "url" gives to encode (empty for anything else).
    static QString qrMessageFromReply(const Json::Value& reply);
    // The moment the check stores: `now` plus the state's time (a negative
    // or missing one counts as none: a day), saturating.
    static int64_t dismissedUntil(int64_t now, const std::optional<ZovoWechatBindingModel>& model);

    std::optional<ZovoWechatBindingModel> wechatModel;
    // What the QR image shows now (empty before a code came).
    QString qrMessage;
    QPointer<QLabel> titleLabel, tipLabel, sqrImage, bottomLabel;
    QPointer<QWidget> contentView, boundedView;
    QPointer<UIButton> recentlyShowButton, unbindButton;

private:
    void setSceneSize(int height);
};

// Puts the window into the window list in place of its placeholder.
void RegisterWechatAccountBindWindow();
