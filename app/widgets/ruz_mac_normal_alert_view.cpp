/*
 * Builds the standard alert card, sizes it to its message and passes the user's choice to the
 * callbacks. The factory method fills in texts and hides unused parts, then setupSubviews sets
 * fonts, measures the message and resizes the card, and layoutSubviews places everything from the
 * stored message height. The image and its padding decide where the text column starts, so they
 * must be settled before measuring. Clicks on the box only change a flag, which goes out with the
 * confirm callback.
 */
#include "app/widgets/ruz_mac_normal_alert_view.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_font.h"
#include "app/widgets/theme/ui_color.h"
#include "app/widgets/theme/ui_image.h"

namespace {

constexpr qreal kTitleTop = 22;
constexpr qreal kMessageTop = 52;
constexpr qreal kButtonHeight = 32;
constexpr qreal kButtonGap = 12;

// Line spacing and tail truncation over the whole message.
NSAttributedString Paragraph(const QString& text, qreal spacing)
{
    NSAttributedString s(text);
    s.paragraphStyle().lineSpacing = spacing;
    s.paragraphStyle().lineBreakMode = NSLineBreakMode::kByTruncatingTail;
    return s;
}

// Title width rounded up plus 32 for padding, at least 80: a title 60.5 wide gives 61 + 32 = 93,
// while one 30 wide gives 62 and so becomes 80.
qreal ButtonWidth(const UIButton* b)
{
    return std::max<qreal>(80, qCeil(b->sizeThatFits({}).width()) + 32);
}

}  // namespace

RuzMacNormalAlertView::RuzMacNormalAlertView(QWidget* parent) : RuzAlert_baseContent(parent)
{
    setObjectName("RuzMacNormalAlertView");
    resize(int(kWidth), 200);
    destrImage = new UIImageView(this);
    destrImage->setObjectName("alertStatusImage");
    destrImage->setContentMode(UIViewContentMode::kCenter);
    alertTitle = new UILabel(this);
    alertTitle->setObjectName("alertTitle");
    destrLabel = new UILabel(this);
    destrLabel->setObjectName("alertMessage");
    destrLabel->setNumberOfLines(0);
    destrLabel2 = new UILabel(this);
    destrLabel2->setObjectName("alertMessage2");
    destrLabel2->setNumberOfLines(0);
    clickBox = new UIButton(this);
    clickBox->setObjectName("alertClickBox");
    clickBox->setImage(UIImage::imageNamed("alert_box_unselected"), UIControlStateNormal);
    clickBox->setImage(UIImage::imageNamed("alert_box_selected"), UIControlStateSelected);
    clickBox->addTarget([this](UIButton* b) { boxClick(b); });
    cancelButton = new UIButton(this);
    cancelButton->setObjectName("alertCancelButton");
    cancelButton->layer()->setCornerRadius(4);
    cancelButton->layer()->setBorderWidth(1);
    cancelButton->layer()->setBorderColor(UIColor::white(0.1));
    cancelButton->addTarget([this](UIButton*) { cancelButtonClick(); });
    confirmButton = new UIButton(this);
    confirmButton->setObjectName("alertConfirmButton");
    confirmButton->layer()->setCornerRadius(4);
    confirmButton->setBackgroundColor(UIColor::accent());
    confirmButton->setTitleColor(QColor(Qt::white));
    confirmButton->addTarget([this](UIButton*) { confirmButtonClick(); });
}

RuzMacNormalAlertView* RuzMacNormalAlertView::alertWithStatusImg(
    const QImage& statusImg, const QString& title, const QString& message, const QString& clickBoxText,
    const QString& cancelButtonTitle, const QString& confirmButtonTitle,
    std::function<void(const QVariant&)> confirm, std::function<void()> cancel)
{
    // Made without a parent, so the caller must give it one or delete it.
    auto* card = new RuzMacNormalAlertView;
    card->confirmBlock1 = std::move(confirm);
    card->cancelBlock = std::move(cancel);
    card->destrImage->setImage(statusImg);
    card->destrImage->setHidden(statusImg.isNull());
    card->alertTitle->setText(title);
    card->alertTitle->setHidden(title.isEmpty());
    card->destrLabel->setAttributedText(Paragraph(message, 4));
    card->confirmButton->setTitle(confirmButtonTitle.isEmpty() ? NSLocalizedString("ALERT_SURE")
                                                               : confirmButtonTitle);
    if (!clickBoxText.isEmpty()) {
        card->clickBox->setTitle(clickBoxText);
        // Image left of the title, 4 points apart.
        card->clickBox->setImageEdgeInsets({0, -2, 0, 2});
        card->clickBox->setTitleEdgeInsets({0, 2, 0, -2});
    } else {
        card->clickBox->setHidden(true);
    }
    // Below 1000 hasImage answers false, and the text starts at the margin.
    if (statusImg.isNull())
        card->imageRightPadding.priority = 200;
    QSizeF is = UIImageSize(statusImg);
    // A larger image gets a wider gap: 32 by 32 puts the text at 24 + 32 + 16 = 72, while 20 by 20
    // puts it at 24 + 20 + 12 = 56.
    if (is.width() > 20 || is.height() > 20)
        card->imageRightPadding.constant = 16;
    // Null and empty mean different things here, so a caller must not turn one into the other.
    if (cancelButtonTitle.isNull())
        card->cancelButton->setHidden(true);
    else
        card->cancelButton->setTitle(cancelButtonTitle.isEmpty() ? NSLocalizedString("ALERT_CANCEL")
                                                                 : cancelButtonTitle);
    card->destrLabel2->setHidden(true);
    // Comes last, since it measures the message in the column that the image and padding above
    // leave free.
    card->setupSubviews();
    return card;
}

bool RuzMacNormalAlertView::hasImage() const
{
    return destrImage && !destrImage->image().isNull() && imageRightPadding.priority >= 1000;
}

qreal RuzMacNormalAlertView::textLeft() const
{
    if (!hasImage())
        return kMargin;
    return kMargin + UIImageSize(destrImage->image()).width() + imageRightPadding.constant;
}

void RuzMacNormalAlertView::setupSubviews()
{
    alertTitle->setFont(UIFont::systemFontOfSize(14));
    alertTitle->setTextColor(UIColor::white(0.8));
    destrLabel->setFont(UIFont::systemFontOfSize(13));
    destrLabel->setTextColor(UIColor::white(0.8));
    // A message with line breaks gets spacing 6 instead of 4; this is set before measuring because
    // it changes the height.
    if (destrLabel->text().contains(QLatin1Char('\n')))
        destrLabel->setAttributedText(Paragraph(destrLabel->text(), 6));
    qreal textWidth = kWidth - textLeft() - kMargin;
    // Measured with the font and spacing set above and kept for layoutSubviews, which does not
    // measure the message again. Changing the message, font or image later needs setupSubviews,
    // not just a new layout.
    message_height_ = destrLabel->sizeThatFits({textWidth, 0}).height();
    // A message 34 high gives a card of 34 + 140 = 174.
    resize(int(kWidth), qCeil(message_height_ + kHeightOverMessage));
    confirmButton->setFont(UIFont::systemFontOfSize(13));
    cancelButton->setFont(UIFont::systemFontOfSize(13));
    cancelButton->setTitleColor(UIColor::white(0.6));
    clickBox->setFont(UIFont::systemFontOfSize(13));
    clickBox->setTitleColor(UIColor::white(0.6));
    // A hidden widget gets its resize event only when shown, and an unchanged size gives none, so
    // the layout is run here as well.
    layoutSubviews();
}

void RuzMacNormalAlertView::resizeEvent(QResizeEvent* event)
{
    RuzAlert_baseContent::resizeEvent(event);
    layoutSubviews();
}

void RuzMacNormalAlertView::layoutSubviews()
{
    // A layout asked for before the constructor has made the message label has nothing to place.
    if (!destrLabel)
        return;
    qreal H = height();
    qreal x = textLeft();
    qreal w = kWidth - x - kMargin;
    QSizeF is = UIImageSize(destrImage->image());
    destrImage->setFrame(QRectF(kMargin, kTitleTop, is.width(), is.height()));
    bool titled = !alertTitle->isHidden();
    alertTitle->setFrame(QRectF(x, kTitleTop, w, 22));
    // Without a title the message moves up into the title's place; the card's height stays the
    // same.
    qreal messageTop = titled ? kMessageTop : kTitleTop;
    destrLabel->setFrame(QRectF(x, messageTop, w, message_height_));
    qreal second = destrLabel2->sizeThatFits({w, 0}).height();
    destrLabel2->setFrame(QRectF(x, messageTop + message_height_ + 8, w, second));
    // The buttons hang from the bottom edge: at height 174 they start at 174 - 24 - 32 = 118 and
    // the check box at 90, below a titled message 34 high that ends at 52 + 34 = 86.
    qreal buttonsTop = H - kMargin - kButtonHeight;
    clickBox->setFrame(QRectF(x, buttonsTop - 28, std::min(w, clickBox->sizeThatFits({}).width() + 8), 20));
    qreal cw = ButtonWidth(confirmButton);
    confirmButton->setFrame(QRectF(kWidth - kMargin - cw, buttonsTop, cw, kButtonHeight));
    qreal kw = ButtonWidth(cancelButton);
    // Placed leftwards from the confirm button, so a wider confirm title pushes it along: with
    // both 80 wide, confirm starts at 296 and cancel at 204.
    cancelButton->setFrame(QRectF(kWidth - kMargin - cw - kButtonGap - kw, buttonsTop, kw, kButtonHeight));
}

void RuzMacNormalAlertView::boxClick(UIButton* sender)
{
    sender->setSelected(!sender->isSelected());
    // The confirm callback gets this flag, not the button's state, so the two must change
    // together.
    clickBoxFlag = sender->isSelected();
}

void RuzMacNormalAlertView::confirmButtonClick()
{
    // Copies: a callback may close the host, and the card with it.
    auto plain = confirmBlock;
    auto withBox = confirmBlock1;
    // Read before plain() runs, since the card may be gone when withBox gets it. Both callbacks
    // run if set, plain first.
    bool box = clickBoxFlag;
    if (plain)
        plain();
    if (withBox)
        withBox(QVariant(box));
}

void RuzMacNormalAlertView::cancelButtonClick()
{
    // Copied for the same reason as in confirmButtonClick: the member may be destroyed while it
    // runs.
    auto cancel = cancelBlock;
    if (cancel)
        cancel();
}

RuzAlertConfirmButton::RuzAlertConfirmButton(QWidget* parent) : UIButton(parent)
{
    setTitle(NSLocalizedString("ALERT_SURE"));
    setTitleColor(QColor(Qt::white));
    setBackgroundColor(UIColor::accent());
    layer()->setCornerRadius(4);
    setFont(UIFont::systemFontOfSize(16));
}

RuzAlertCancelButton::RuzAlertCancelButton(QWidget* parent) : UIButton(parent)
{
    setTitle(NSLocalizedString("ALERT_CANCEL"));
    setTitleColor(QColor(58, 58, 58));
    setFont(UIFont::systemFontOfSize(14));
}

void RuzAlertCancelButton::drawRect(QPainter& painter, const QRectF& rect)
{
    // Paired with restore below, so the hint and pen set here do not carry over to later drawing.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    // The half-pixel inset keeps the 1-wide stroke inside the rectangle; fill and stroke share the
    // path, so their corners match.
    path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.fillPath(path, QColor(249, 249, 249));
    painter.setPen(QPen(QColor(224, 224, 224), 1));
    painter.drawPath(path);
    painter.restore();
}
