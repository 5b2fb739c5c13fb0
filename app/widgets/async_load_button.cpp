/*
 * Paints a button and switches it between statuses, moving its title, left image, spinner, colours
 * and click acceptance together. A click runs clickAction, which calls the owner's callback and
 * passes a true answer on to setStatus as the loading status. setStatus first records the status,
 * then sets the children's visibility, then the look, and lays out last, because the later steps
 * read what the earlier ones wrote. Background and border wait in fields for paintEvent, while the
 * title's colour lives in the label's palette and is drawn by the label itself.
 */
#include "app/widgets/async_load_button.h"

#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QVariantAnimation>

#include <cmath>

#include "app/widgets/ui_hover_gesture_recognizer.h"
#include "app/widgets/view_categories.h"

namespace {

const QColor kAccent(55, 115, 245);
const QColor kAccentHover(64, 128, 255);

QImage svgImage(const QString& path, QSize size)
{
    QSvgRenderer renderer(path);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before the SVG is drawn over it. If
    // the SVG can't be loaded, the result is a fully transparent image, not a null one.
    image.fill(Qt::transparent);
    QPainter p(&image);
    renderer.render(&p);
    return image;
}

QFont systemFont(int px)
{
    QFont f;
    f.setPixelSize(px);
    return f;
}

}  // namespace

AsyncLoadSpinnerView::AsyncLoadSpinnerView(QWidget* parent) : QWidget(parent)
{
    // The spinner lies over the button, so it must let the mouse through to it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AsyncLoadSpinnerView::setImage(const QImage& image)
{
    image_ = image;
    update();
}

void AsyncLoadSpinnerView::setAngle(double degrees)
{
    angle_ = degrees;
    update();
}

void AsyncLoadSpinnerView::paintEvent(QPaintEvent*)
{
    if (image_.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Rotation turns about the painter's origin, so the origin moves to the centre and the image
    // is drawn around it: an 18 by 18 view draws into (-9, -9, 18, 18).
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(angle_);
    p.drawImage(QRectF(-width() / 2.0, -height() / 2.0, width(), height()), image_);
}

AsyncLoadButton::AsyncLoadButton(QWidget* parent) : QWidget(parent)
{
    style_ = AsyncLoadButtonStylePrimary;
    configSubviews();
}

void AsyncLoadButton::configSubviews()
{
    setCornerRadius(this, 4);
    leftImageView_ = new QLabel(this);
    leftImageView_->setObjectName("AsyncLoadLeftImage");
    leftImageView_->setScaledContents(false);
    leftImageView_->setAlignment(Qt::AlignCenter);
    leftImageView_->hide();
    label_ = new QLabel(this);
    label_->setObjectName("AsyncLoadTitle");
    // Plain text shows a title holding markup characters as typed.
    label_->setTextFormat(Qt::PlainText);
    label_->setFont(systemFont(13));
    label_->setAlignment(Qt::AlignCenter);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    spinner_ = new AsyncLoadSpinnerView(this);
    spinner_->setObjectName("AsyncLoadSpinner");
    spinner_->setImage(svgImage(QStringLiteral(":/images/buttonLoding.svg"), QSize(18, 18)));
    // Hiding explicitly keeps a child hidden when its parent is first shown.
    spinner_->hide();
    addTarget(this, [this] { clickAction(); });
    setCursor(Qt::PointingHandCursor);
    auto* hover = new UIHoverGestureRecognizer([this](UIHoverGestureRecognizer* r) { hoverChanged(r); });
    hover->addToView(this);
    // Gives the button its resting look before any status is set. The status is still none here,
    // and hoverChanged ignores the pointer until it becomes normal.
    ruz_applyBaseChromeForCurrentStyleHover(false);
}

QVariantAnimation* AsyncLoadButton::animation()
{
    if (!animation_) {
        animation_ = new QVariantAnimation(this);
        // One turn a second without end: 250 ms into a loop the angle is 90. 360 looks the same as
        // 0, so the restart shows no jump.
        animation_->setStartValue(0.0);
        animation_->setEndValue(360.0);
        animation_->setDuration(1000);
        animation_->setLoopCount(-1);
        connect(animation_, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& v) { spinner_->setAngle(v.toDouble()); });
    }
    return animation_;
}

bool AsyncLoadButton::isSpinning() const
{
    // Reads the field rather than calling animation(), so asking doesn't create the animation.
    return animation_ && animation_->state() == QAbstractAnimation::Running;
}

// Works before the animation exists, and turns the image upright again for its next showing.
void AsyncLoadButton::stopSpinner()
{
    if (animation_)
        animation_->stop();
    spinner_->setAngle(0);
}

bool AsyncLoadButton::takesClicks() const { return takesClicks_; }

void AsyncLoadButton::setTakesClicks(bool on)
{
    // The flag and the attribute change together: the attribute stops mouse input, and the flag
    // stops direct calls of the public clickAction.
    takesClicks_ = on;
    // A view that takes no clicks lets them through to what lies under it.
    setAttribute(Qt::WA_TransparentForMouseEvents, !on);
}

void AsyncLoadButton::clickAction()
{
    // Calling an empty std::function throws, so a button without a callback ignores the click.
    if (!takesClicks_ || !click)
        return;
    // The loading status is set after the callback returns, so on a true answer it replaces any
    // status the callback set itself. The button must still exist at that point.
    if (click())
        setStatus(AsyncLoadButtonStatusLoading);
}

void AsyncLoadButton::hoverChanged(UIHoverGestureRecognizer* r)
{
    if (status_ != AsyncLoadButtonStatusNormal)
        return;
    // Any recognizer state other than kChanged, or a point outside the button, counts as not
    // hovering.
    bool hovering = r->state() == UIGestureRecognizer::kChanged && rect().contains(r->locationInView());
    ruz_applyBaseChromeForCurrentStyleHover(hovering);
}

void AsyncLoadButton::setLook(const QColor& background, double width, const QColor& border)
{
    background_ = background;
    borderWidth_ = width;
    border_ = border;
    update();
}

QColor AsyncLoadButton::titleColor() const { return label_->palette().color(QPalette::WindowText); }

// Sets the font, background, border and title colour for the style, and remembers the hover for
// the return to normal. It reads status_ to dim the title, so status_ must be current before the
// call.
void AsyncLoadButton::ruz_applyBaseChromeForCurrentStyleHover(bool hovering)
{
    // An unknown style leaves the whole look and the remembered hover as they were.
    if (style_ > AsyncLoadButtonStyleText)
        return;
    isHovering_ = hovering;
    QColor title;
    switch (style_) {
    case AsyncLoadButtonStylePrimary:
        label_->setFont(systemFont(13));
        setLook(hovering ? kAccentHover : kAccent, 0, QColor());
        title = Qt::white;
        break;
    case AsyncLoadButtonStyleOutline:
        label_->setFont(systemFont(12));
        setLook(hovering ? QColor(255, 255, 255, 10) : QColor(Qt::transparent), 1,
                hovering ? QColor(255, 255, 255, 102) : QColor(255, 255, 255, 26));
        title = QColor(255, 255, 255, 153);
        break;
    default:
        label_->setFont(systemFont(12));
        setLook(Qt::transparent, 0, QColor());
        title = hovering ? kAccentHover : kAccent;
        break;
    }
    // The disabled status shows the whole button at alpha 0.6.
    if (status_ == AsyncLoadButtonStatusDisabled)
        title.setAlphaF(title.alphaF() * 0.6f);
    // The label paints its own text, so the opacity in paintEvent doesn't reach it and the dimming
    // has to be in this colour. The outline title's alpha of 153 out of 255 is 0.6, and becomes
    // 0.36 when disabled.
    QPalette pal = label_->palette();
    pal.setColor(QPalette::WindowText, title);
    label_->setPalette(pal);
}

// Uses the resting colours whatever the hover, and leaves isHovering_ alone, so setStatus can
// bring the hover look back when loading ends.
void AsyncLoadButton::ruz_applyLoadingChrome()
{
    switch (style_) {
    case AsyncLoadButtonStylePrimary: setLook(kAccent, 0, QColor()); break;
    case AsyncLoadButtonStyleOutline: setLook(Qt::transparent, 1, QColor(255, 255, 255, 26)); break;
    case AsyncLoadButtonStyleText: setLook(Qt::transparent, 0, QColor()); break;
    default: break;
    }
}

void AsyncLoadButton::setStatus(unsigned status)
{
    if (status == status_)
        return;
    // Stored before the switch because the look functions called below depend on it.
    status_ = status;
    switch (status) {
    case AsyncLoadButtonStatusDisabled:
        label_->setText(disenableTitle_.isEmpty() ? normalTitle_ : disenableTitle_);
        spinner_->hide();
        leftImageView_->setVisible(!leftImage_.isNull());
        label_->show();
        // paintEvent dims by status_, not by this property.
        setProperty("alpha", 0.6);
        setTakesClicks(false);
        stopSpinner();
        ruz_applyBaseChromeForCurrentStyleHover(false);
        break;
    case AsyncLoadButtonStatusLoading: {
        label_->setText(normalTitle_);
        QImage img = spinner_->image();
        // The width is a whole number, so above 0.5 means at least 1. Without a usable image the
        // title stays visible, so the button isn't left blank.
        bool usable = !img.isNull() && img.width() > 0.5;
        spinner_->setVisible(usable);
        leftImageView_->hide();
        label_->setVisible(!usable);
        setProperty("alpha", 1.0);
        setTakesClicks(false);
        if (usable)
            animation()->start();
        else
            stopSpinner();
        ruz_applyLoadingChrome();
        break;
    }
    case AsyncLoadButtonStatusNormal:
        label_->setText(normalTitle_);
        spinner_->hide();
        leftImageView_->setVisible(!leftImage_.isNull());
        label_->show();
        setProperty("alpha", 1.0);
        setTakesClicks(true);
        stopSpinner();
        ruz_applyBaseChromeForCurrentStyleHover(isHovering_);
        break;
    // Another value is recorded, but the children, the look and click acceptance keep their last
    // state.
    default:
        break;
    }
    updateGeometry();
    // Must follow the visibility changes, since layoutContent chooses its arrangement by which
    // children are hidden.
    layoutContent();
    update();
}

void AsyncLoadButton::setButtonStyle(unsigned style)
{
    if (style == style_)
        return;
    style_ = style;
    // Cleared here as well, because the call below returns early for an unknown style.
    isHovering_ = false;
    ruz_applyBaseChromeForCurrentStyleHover(false);
    updateGeometry();
}

void AsyncLoadButton::setLeftImage(const QImage& image)
{
    leftImage_ = image;
    // Only the label's copy is scaled, and leftImage_ keeps the original. The proportions stay: a
    // 32 by 16 image becomes 16 by 8.
    leftImageView_->setPixmap(QPixmap::fromImage(image.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    leftImageView_->setVisible(!image.isNull());
    layoutContent();
    updateGeometry();
}

void AsyncLoadButton::setLoadingImage(const QImage& image) { spinner_->setImage(image); }

// While loading, the new title is only stored; setStatus puts it in the label when the status
// changes.
void AsyncLoadButton::setNormalTitle(const QString& title)
{
    normalTitle_ = title;
    if (status_ == AsyncLoadButtonStatusNormal)
        label_->setText(title);
    else if (status_ == AsyncLoadButtonStatusDisabled)
        label_->setText(disenableTitle_.isEmpty() ? title : disenableTitle_);
    updateGeometry();
}

void AsyncLoadButton::setDisenableTitle(const QString& title)
{
    disenableTitle_ = title;
    if (status_ == AsyncLoadButtonStatusDisabled)
        label_->setText(title.isEmpty() ? normalTitle_ : title);
    updateGeometry();
}

QSize AsyncLoadButton::sizeHint() const
{
    if (style_ == AsyncLoadButtonStylePrimary)
        return {-1, 32};
    if (status_ == AsyncLoadButtonStatusLoading)
        return {44, 32};
    QString text = label_->text().isEmpty() ? normalTitle_ : label_->text();
    QFontMetricsF fm(label_->font());
    double w = std::ceil(fm.horizontalAdvance(text));
    bool image = !leftImage_.isNull() && !leftImageView_->isHidden();
    // 30 is the left margin of 8, the image's 16 and a gap of 6, as layoutContent places them. A
    // title 50.2 wide rounds up to 51 and gives 89 with an image. Without one it gives 67, which
    // the outline style raises to 72.
    w += (image ? 30 : 8) + 8;
    double least = style_ == AsyncLoadButtonStyleOutline ? 72 : 44;
    return {int(std::ceil(std::max(w, least))), 32};
}

void AsyncLoadButton::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutContent();
}

void AsyncLoadButton::layoutContent()
{
    QSize s = spinner_->image().isNull() ? QSize(18, 18) : spinner_->image().size();
    spinner_->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
    // isHidden tells what was asked of the child, whereas isVisible would be false until the
    // window is shown. With the spinner showing, the title and left image need no placing.
    if (!spinner_->isHidden())
        return;
    if (leftImage_.isNull() || leftImageView_->isHidden()) {
        label_->setGeometry(rect());
        label_->setAlignment(Qt::AlignCenter);
        return;
    }
    // Rounding down puts the image at 8 for heights of both 32 and 33.
    leftImageView_->setGeometry(8, int(std::floor((height() - 16) / 2.0)), 16, 16);
    label_->setGeometry(30, 0, width() - 30 - 8, height());
    label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void AsyncLoadButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (status_ == AsyncLoadButtonStatusDisabled)
        p.setOpacity(0.6);
    // A stroke is centred on its path, so the path moves in by half the border to keep it inside
    // the widget: a border of 1 on 100 by 32 gives (0.5, 0.5, 99, 31).
    QRectF r = QRectF(rect()).adjusted(borderWidth_ / 2, borderWidth_ / 2, -borderWidth_ / 2, -borderWidth_ / 2);
    p.setBrush(background_);
    // A pen of width 0 would still draw a thin line, so no border needs NoPen.
    p.setPen(borderWidth_ > 0 ? QPen(border_, borderWidth_) : QPen(Qt::NoPen));
    p.drawRoundedRect(r, 4, 4);
}
