// The notice pop-up: a 400 x 260 window of its own at the screen's lower
// right that shows the notice advertisement's image; a click counts once for
// the advertisement still shown and opens its link, signed in as the main
// window's inset page or in the browser. It stays open after a click.
#pragma once

#include <QPointer>

#include <cstdint>
#include <string>

#include "app/messaging/advert/ruz_advert_link.h"
#include "app/shell/ruz_new_scene_base_view_controller.h"

#include "app/widgets/web_image_view.h"

class RuzMacAccountAdvViewController : public RuzNewSceneBaseViewController {
    Q_OBJECT
public:
    static constexpr const char* kTag = "[RuzMacAccountAdvViewController]";
    // The notice position's key type.
    static constexpr int64_t kNoticeKeyType = 8;

    // "url", "jumpUrl", "internal" (its boolean value) and "adKeyType" (its
    // integer value, 0 when absent).
    explicit RuzMacAccountAdvViewController(const Json::Value& userInfo);
    static RuzMacAccountAdvViewController* initWithUserInfo(const Json::Value& userInfo);

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void catchNSWindowSuccess() override;
    // The click on the image.
    void selectAdv();
    // Where a signed-in page opens: the main window's inset page unless
    // another presenter is set (null restores it).
    static void setInsetPresenter(RuzAdvertInsetPresenter presenter);

    const std::string& url() const { return url_; }
    const std::string& jumpUrl() const { return jumpUrl_; }
    WebImageView* webImage() const { return webImage_; }
    bool internal() const { return internal_; }
    int64_t adKeyType() const { return adKeyType_; }

private:
    void countClick();

    std::string url_;
    std::string jumpUrl_;
    QPointer<WebImageView> webImage_;
    bool internal_ = false;
    int64_t adKeyType_ = 0;
};
