// The small window that guides the user when the system does not use the
// application's DNS settings: a picture, what is wrong, and a button that
// opens the provider's guide page in the browser. Fixed at 330 x 396, with
// no zoom or minimise button, centred on its screen.
#pragma once

#include <QPointer>

#include "app/shell/ruz_new_scene_base_view_controller.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"
#include "app/widgets/custom_confirm_button.h"

class RuzMacatalystDNSController : public RuzNewSceneBaseViewController {
    Q_OBJECT
public:
    static constexpr const char* kIdentifier = "RuzMacatalystDNSController";
    static constexpr int kWidth = 330;
    static constexpr int kHeight = 396;
    // The short link of the guide page.
    static constexpr int64_t kGuideShortLink = 2;

    explicit RuzMacatalystDNSController(const Json::Value& userInfo = Json::Value(Json::objectValue),
                                        QObject* parent = nullptr);

    void loadView() override;
    void viewDidLoad() override;
    void catchNSWindowSuccess() override;
    void configSubviews();
    void button0Click();

    CustomConfirmButton* confirmButton() const { return confirmButton_; }
    UILabel* titleLabel() const { return titleLabel_; }
    UILabel* contentLabel() const { return contentLabel_; }

private:
    QPointer<UIImageView> imageView_;
    QPointer<UILabel> titleLabel_, contentLabel_;
    QPointer<CustomConfirmButton> confirmButton_;
};
