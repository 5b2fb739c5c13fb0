// One message's detail: a side panel that slides in from the right over the
// dimmed list, with the title, the body as plain text and, when the message
// has an address, a button that opens it. A click on the dimmed area closes it.
#pragma once

#include <QPointer>
#include <QVariantAnimation>

#include "app/messaging/messages/ruz_message_model.h"
#include "app/shell/base_view_controller.h"

#include <QGraphicsOpacityEffect>
#include <QTextEdit>

#include "app/uikit/ui_label.h"
#include "app/uikit/ui_view.h"
#include "app/widgets/custom_confirm_button.h"

class RuzMessageDetailViewController : public RuzBaseViewController {
    Q_OBJECT
public:
    static constexpr int kPanelWidth = 380;
    static constexpr int kHiddenPadding = -380;
    static constexpr int kLeavingPadding = -200;
    static constexpr int kSlideMs = 200;

    explicit RuzMessageDetailViewController(RuzMessageModel model, QObject* parent = nullptr);
    ~RuzMessageDetailViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void setupSubviews();
    void dismissAction();
    void detailButtonClick();

    const RuzMessageModel& model() const { return model_; }
    // The side panel's right edge against the view's (0 fully in, -380 out of sight).
    int sideBackgrounRightPadding() const { return rightPadding_; }
    void setSideBackgrounRightPadding(int padding);

    QPointer<UIView> backgroundView;
    QPointer<UIView> contentView;
    QPointer<UILabel> titleLabel;
    QPointer<QTextEdit> contenTextView;
    QPointer<CustomConfirmButton> detaiButton;

private:
    void layoutPanel();
    void animatePadding(int to, std::function<void()> done, bool fade);

    RuzMessageModel model_;
    int rightPadding_ = kHiddenPadding;
    bool dismissing_ = false;
    QPointer<QVariantAnimation> animation_;
    QPointer<QGraphicsOpacityEffect> fade_;
};
