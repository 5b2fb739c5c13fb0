// The preferences pane inside the main window: three sections (common
// settings, messages, feedback) whose pages are made on first use from a
// fixed table and kept; an unread badge; the private-server mode leaves
// only the common settings.
#pragma once

#include <QPointer>

#include <array>
#include <functional>
#include <memory>

#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_view.h"


class RuzMacOptionViewController : public RuzBaseViewController {
    Q_OBJECT
public:
    static constexpr int kSwitchMs = 300;
    using PageFactory = std::function<UIViewController*()>;
    // The pages of the three sections, in section order: common settings,
    // messages, feedback. The messages page comes from the messaging layer
    // (a placeholder of the main window's screens until it is registered).
    static std::array<PageFactory, 3>& pageFactories();

    explicit RuzMacOptionViewController(QObject* parent = nullptr);
    ~RuzMacOptionViewController() override;

    // Opaque in the screens' background: the pane covers the page it is shown over.
    void loadView() override;
    void viewDidLoad() override;
    // The content area and the pages follow the pane's size.
    void viewDidLayoutSubviews() override;
    void chooseIndex(int index);
    void sectionButtonClick(UIButton* sender);
    void setSetting(const std::shared_ptr<RuzConfigurationModel>& setting);
    void setUnread(bool unread);
    bool unread() const { return unread_; }

    UIViewController* currentVC() const { return currentVC_; }
    UIViewController* page(int index) const { return pages_[static_cast<size_t>(index)]; }
    UIButton* sectionButton(int index) const { return buttons_[static_cast<size_t>(index)]; }
    UIView* line(int index) const { return lines_[static_cast<size_t>(index)]; }
    UIImageView* redImage() const { return redImage_; }
    int feedbackButton_leftPadding() const;
    QWidget* contentView() const { return contentView_; }

private:
    struct Observer;
    std::array<QPointer<UIButton>, 3> buttons_;
    std::array<QPointer<UIView>, 3> lines_;
    std::array<QPointer<UIViewController>, 3> pages_;
    QPointer<UIViewController> currentVC_;
    QPointer<QWidget> contentView_;
    QPointer<UIImageView> redImage_;
    std::shared_ptr<RuzConfigurationModel> setting_;
    std::shared_ptr<Observer> observer_;
    std::vector<NotificationToken> tokens_;
    bool unread_ = false;
};
