// The standard alert card: a status image, a title, a message, an optional
// check box and the cancel and confirm buttons; its height follows its
// message. The styled alert buttons of other cards are here too.
#pragma once

#include <QImage>
#include <QPointer>

#include "app/uikit/ui_button.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"
#include "app/widgets/ruz_alert_content_view.h"

// A layout constraint's constant and priority (1000 required, below it optional).
struct NSLayoutConstraint {
    qreal constant = 0;
    int priority = 1000;
};

class RuzMacNormalAlertView : public RuzAlert_baseContent {
    Q_OBJECT
public:
    static constexpr qreal kWidth = 400;
    static constexpr qreal kMargin = 24;
    static constexpr qreal kImageGap = 12;  // the gap the layout gives a small image
    static constexpr qreal kHeightOverMessage = 140;

    explicit RuzMacNormalAlertView(QWidget* parent = nullptr);

    // A null or empty title shows none; an empty confirm title shows
    // ALERT_SURE; a null cancel title hides the cancel button, an empty one
    // shows ALERT_CANCEL; an empty check-box text hides the box.
    static RuzMacNormalAlertView* alertWithStatusImg(const QImage& statusImg, const QString& title,
                                                     const QString& message, const QString& clickBox,
                                                     const QString& cancelButtonTitle,
                                                     const QString& confirmButtonTitle,
                                                     std::function<void(const QVariant&)> confirmBlock,
                                                     std::function<void()> cancelBlock);

    QPointer<UIImageView> destrImage;
    QPointer<UILabel> alertTitle;
    QPointer<UILabel> destrLabel;
    QPointer<UILabel> destrLabel2;
    QPointer<UIButton> clickBox;
    QPointer<UIButton> cancelButton;
    QPointer<UIButton> confirmButton;
    NSLayoutConstraint imageRightPadding{kImageGap, 1000};
    bool clickBoxFlag = false;

    void setupSubviews();
    void confirmButtonClick();
    void cancelButtonClick();
    void boxClick(UIButton* sender);

    // Where the text column starts (after the image and its gap, or at the margin).
    qreal textLeft() const;
    void layoutSubviews();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool hasImage() const;
    qreal message_height_ = 0;
};

// Confirm button of cards built in code: ALERT_SURE, white on the accent, 16 points.
class RuzAlertConfirmButton : public UIButton {
    Q_OBJECT
public:
    explicit RuzAlertConfirmButton(QWidget* parent = nullptr);
};

// Cancel button of light cards: ALERT_CANCEL in RGB 58,58,58 on a rounded
// RGB 249,249,249 rectangle stroked RGB 224,224,224.
class RuzAlertCancelButton : public UIButton {
    Q_OBJECT
public:
    explicit RuzAlertCancelButton(QWidget* parent = nullptr);

protected:
    void drawRect(QPainter& painter, const QRectF& rect) override;
};
