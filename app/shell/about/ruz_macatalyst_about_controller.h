// The About window (330 x 396, a secondary window): the version, a link to
// the product's website for the region, a button to customer service, a
// button that checks for an update (off until the window's own check
// answered) and the copyright line.
#pragma once

#include <QPointer>
#include <QLabel>

#include <memory>
#include <string>
#include <vector>

#include "app/foundation/runtime/notification_center.h"
#include "app/shell/ruz_new_scene_base_view_controller.h"


class RuzMacatalystAboutController : public RuzNewSceneBaseViewController {
    Q_OBJECT
public:
    static constexpr const char* kAnalyticsPage = "导航栏";
    static constexpr int64_t kServiceShortLink = 19;

    explicit RuzMacatalystAboutController(const Json::Value& userInfo = Json::Value(Json::objectValue),
                                          QObject* parent = nullptr);
    ~RuzMacatalystAboutController() override;

    static bool ruz_isOverseas();
    // The product website's home page of the region (provider settings).
    static std::string ruz_websiteHomeURL();

    void viewDidLoad() override;
    void catchNSWindowSuccess() override;
    void configSubviews();
    void setUpdrageInfo(const Json::Value& info);
    const Json::Value& updrageInfo() const { return updrageInfo_; }
    void checkoutUpgradge();

    void ruzUrlClick();
    void servcieClick();
    void updrageClick();

    QLabel* versionLabel() const { return version_; }
    QLabel* copyright() const { return copyright_; }
    UIButton* urlButton() const { return blueButtons_.empty() ? nullptr : blueButtons_.front().data(); }
    UIButton* connectButton() const { return connect_; }
    UIButton* updrageButton() const { return updrage_; }
    QLabel* contentTitleLabel() const { return contentTitle_; }

private:
    QPointer<QLabel> version_, copyright_, contentTitle_;
    QPointer<UIButton> connect_, updrage_;
    QPointer<UIImageView> logo_, redPoint_;
    std::vector<QPointer<UIButton>> blueButtons_;
    Json::Value updrageInfo_;
    std::vector<NotificationToken> tokens_;
    bool built_ = false;
};
