// The enterprise authentication-source chooser: one button per source the
// enterprise configured for its code, two to a row. A click asks for the
// source's sign-in page and opens it in a web window; the outcome comes back
// on the logon-verify MQTT session, which stays open while the screen is
// shown, and a failed sign-in pushed there (action 24) shows on the screen.
#pragma once

#include <json/json.h>

#include <QPointer>
#include <QScrollArea>

#include <memory>
#include <string>
#include <vector>

#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_view.h"
#include "app/shell/neighbours/login_neighbours.h"


class RuzLogonUserAuthViewController : public RuzBaseViewController {
    Q_OBJECT
public:
    static constexpr int kRowPitch = 42;
    static constexpr int kButtonHeight = 34;
    static constexpr int kItemsWidth = 368;

    RuzLogonUserAuthViewController(const std::string& code, const Json::Value& list, QObject* parent = nullptr);
    ~RuzLogonUserAuthViewController() override;

    const std::string& code() const { return code_; }
    const Json::Value& list() const { return list_; }

    void itemClick(UIButton* sender);
    void backButtonClickAction();
    void receiveMqttActionWithType(int64_t type, const Json::Value& response);

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    UIView* contentView() const { return contentView_; }
    UIView* itemsBackgroundView() const { return itemsBackgroundView_; }
    QScrollArea* scrollview() const { return scrollview_; }
    UIButton* backButton() const { return backButton_; }
    UILabel* errorLabel() const { return errorLabel_; }
    // The source buttons by list index (null for a skipped entry).
    const std::vector<UIButton*>& items() const { return items_; }
    // The height the buttons take (the scroll view's content).
    int contentHeight() const;

private:
    class MqttObserver;
    void setupSubviews();

    std::string code_;
    Json::Value list_;
    std::shared_ptr<MqttObserver> observer_;
    QPointer<UIView> contentView_, backgroundView_, itemsBackgroundView_;
    QPointer<QScrollArea> scrollview_;
    QPointer<QWidget> scrollContent_;
    QPointer<UIButton> backButton_;
    QPointer<UILabel> titleLabel_;
    QPointer<UILabel> errorLabel_;
    std::vector<UIButton*> items_;
};
