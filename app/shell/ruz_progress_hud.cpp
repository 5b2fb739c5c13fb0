/*
 * Draws a progress overlay that covers its host, with a bezel centred in it holding a spinner and
 * two text lines. Callers set the mode and texts first and then call showAnimated, which measures
 * the bezel, shows the overlay and raises it above its siblings. An event filter on the host
 * repeats the fitting when the host is resized. The spinner's animation follows its own show and
 * hide events, so it does not run while hidden.
 */
#include "app/shell/ruz_progress_hud.h"

#include <QEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

RuzSpinner::RuzSpinner(QWidget* parent) : QWidget(parent), animation_(new QVariantAnimation(this))
{
    setObjectName("progressSpinner");
    setFixedSize(40, 40);
    animation_->setStartValue(0.0);
    animation_->setEndValue(360.0);
    animation_->setDuration(1000);
    animation_->setLoopCount(-1);
    // Each animation step stores the angle and schedules a repaint; paintEvent does the drawing.
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        angle_ = v.toReal();
        update();
    });
}

void RuzSpinner::paintEvent(QPaintEvent*)
{
    static QSvgRenderer renderer(QStringLiteral(":/images/roundloading.svg"));
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Rotation turns around the origin, so the origin moves to the centre, (20, 20) at this size,
    // and back again. Without that the image would swing around its top left corner.
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(angle_);
    p.translate(-width() / 2.0, -height() / 2.0);
    renderer.render(&p, QRectF(0, 0, width(), height()));
}

void RuzSpinner::showEvent(QShowEvent*)
{
    animation_->start();
}

void RuzSpinner::hideEvent(QHideEvent*)
{
    animation_->stop();
}

RuzProgressHUD::RuzProgressHUD(QWidget* host) : QWidget(host)
{
    setObjectName("progressHUD");
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    bezel_ = new QWidget(this);
    bezel_->setObjectName("progressBezel");
    auto* layout = new QVBoxLayout(bezel_);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(8);
    spinner_ = new RuzSpinner(bezel_);
    label_ = new QLabel(bezel_);
    label_->setObjectName("progressLabel");
    details_ = new QLabel(bezel_);
    details_->setObjectName("progressDetails");
    // Messages come from servers too: shown as text, never as markup.
    label_->setTextFormat(Qt::PlainText);
    details_->setTextFormat(Qt::PlainText);
    details_->setWordWrap(true);
    details_->setAlignment(Qt::AlignCenter);
    QFont small = label_->font();
    small.setPointSize(8);
    label_->setFont(small);
    QFont body = details_->font();
    body.setPixelSize(14);
    details_->setFont(body);
    details_->setStyleSheet("color: rgba(255,255,255,204);");
    label_->setStyleSheet("color: rgba(255,255,255,204);");
    layout->addWidget(spinner_, 0, Qt::AlignCenter);
    layout->addWidget(label_, 0, Qt::AlignCenter);
    layout->addWidget(details_, 0, Qt::AlignCenter);
    host->installEventFilter(this);
    hide();
}

void RuzProgressHUD::setMode(Mode mode)
{
    mode_ = mode;
    // In text mode the hidden spinner takes no room in the bezel's layout.
    spinner_->setVisible(mode == kCustomView);
}

void RuzProgressHUD::setLabelText(const QString& text)
{
    label_->setText(text);
    label_->setVisible(!text.trimmed().isEmpty());
}

void RuzProgressHUD::setDetailsText(const QString& text)
{
    details_->setText(text);
    details_->setVisible(!text.isEmpty());
    // Wrapping needs a width limit: a 600 pixel host allows 520, a 150 pixel host is held at 120
    // rather than 70, and without a parent the limit is 400.
    details_->setMaximumWidth(qMax(120, parentWidget() ? parentWidget()->width() - 80 : 400));
}

void RuzProgressHUD::showAnimated()
{
    ++generation_;
    fit();
    show();
    raise();
}

void RuzProgressHUD::hideAnimated()
{
    hide();
}

// Order matters: the overlay takes the host's size and the bezel shrinks to its contents before
// both sizes are used for centring. A 120 wide bezel in a 400 wide overlay lands at x = 140.
void RuzProgressHUD::fit()
{
    if (parentWidget())
        setGeometry(parentWidget()->rect());
    bezel_->adjustSize();
    bezel_->move((width() - bezel_->width()) / 2, (height() - bezel_->height()) / 2);
}

void RuzProgressHUD::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(41, 41, 41));
    // Only the bezel's area is filled here, with the labels and spinner painted on top as
    // children.
    p.drawRoundedRect(bezel_->geometry(), 8, 8);
}

bool RuzProgressHUD::eventFilter(QObject* watched, QEvent* event)
{
    // A hidden overlay ignores resizes, since showAnimated fits it again anyway.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        fit();
    return QWidget::eventFilter(watched, event);
}
