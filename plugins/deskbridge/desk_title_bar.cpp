/*
 * Draws a replacement title bar and a thin window edge as child widgets laid over the window. The
 * bar's buttons act on the window directly, and a left press elsewhere on the bar hands the move
 * to the windowing system. Neither widget watches the window, so the owner has to call sync()
 * after a resize, and for the bar after a title change too.
 */
#include "plugins/deskbridge/desk_title_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace deskbridge {
namespace {

enum class Glyph { kMinimise, kZoom, kClose };

// A title-bar button drawn as a thin glyph, lit under the pointer (the
// close button in the application's warning red).
class TitleButton final : public QAbstractButton {
public:
    TitleButton(Glyph glyph, const char* name, QWidget* parent) : QAbstractButton(parent), glyph_(glyph)
    {
        setObjectName(name);
        setFixedSize(DeskTitleBar::kHeight + 8, DeskTitleBar::kHeight);
        setCursor(Qt::ArrowCursor);
        // Without a focus policy, a click on a button leaves the keyboard focus where it was in
        // the window.
        setFocusPolicy(Qt::NoFocus);
        // Makes Qt repaint the button when the pointer enters or leaves; paintEvent relies on that
        // to switch the lit look on and off.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        const bool lit = underMouse() || isDown();
        if (lit)
            p.fillRect(rect(), glyph_ == Glyph::kClose ? QColor(221, 58, 95) : QColor(255, 255, 255, 30));
        p.setPen(QPen(QColor(255, 255, 255, lit ? 230 : 170), 1.2));
        const QPointF c = QRectF(rect()).center();
        constexpr double r = 4.5;
        switch (glyph_) {
        case Glyph::kMinimise: p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y())); break;
        case Glyph::kZoom: p.drawRect(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r)); break;
        case Glyph::kClose:
            p.drawLine(QPointF(c.x() - r, c.y() - r), QPointF(c.x() + r, c.y() + r));
            p.drawLine(QPointF(c.x() - r, c.y() + r), QPointF(c.x() + r, c.y() - r));
            break;
        }
    }

private:
    Glyph glyph_;
};

}  // namespace

DeskTitleBar::DeskTitleBar(QWidget* window) : QWidget(window), window_(window)
{
    setObjectName("deskTitleBar");
    setAttribute(Qt::WA_StyledBackground, false);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    title_ = new QLabel(this);
    title_->setObjectName("deskTitleLabel");
    title_->setAlignment(Qt::AlignCenter);
    title_->setStyleSheet("color: rgba(255, 255, 255, 204); font-size: 13px; background: transparent;");
    // Presses on the title fall through to the bar, so dragging by the text moves the window as
    // well.
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    minimise_ = new TitleButton(Glyph::kMinimise, "deskMinimiseButton", this);
    zoom_ = new TitleButton(Glyph::kZoom, "deskZoomButton", this);
    close_ = new TitleButton(Glyph::kClose, "deskCloseButton", this);
    // The title stays centred on the window: as much room on its left as the buttons take.
    auto* balance = new QWidget(this);
    balance->setObjectName("deskTitleBalance");
    balance->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(balance);
    row->addWidget(title_, 1);
    row->addWidget(minimise_);
    row->addWidget(zoom_);
    row->addWidget(close_);
    // The window is held by a QPointer that turns null when it is destroyed, hence the test in
    // each handler.
    connect(minimise_, &QAbstractButton::clicked, this, [this] {
        if (window_)
            window_->showMinimized();
    });
    connect(zoom_, &QAbstractButton::clicked, this, [this] {
        if (window_)
            window_->isMaximized() ? window_->showNormal() : window_->showMaximized();
    });
    connect(close_, &QAbstractButton::clicked, this, [this] {
        if (window_)
            window_->close();
    });
    sync();
}

void DeskTitleBar::setButtons(bool minimise, bool zoom, bool close)
{
    minimise_->setVisible(minimise);
    zoom_->setVisible(zoom);
    close_->setVisible(close);
    // All three buttons have the same fixed width, so the minimise button's width serves even
    // while it is hidden. With two buttons kept, the spacer gets 2 * (28 + 8) = 72 pixels.
    const int buttons = (int(minimise) + int(zoom) + int(close)) * minimise_->width();
    findChild<QWidget*>("deskTitleBalance")->setFixedWidth(buttons);
}

void DeskTitleBar::sync()
{
    if (!window_)
        return;
    title_->setText(window_->windowTitle());
    // No layout places the bar, so its geometry is set by hand; raise() puts it back above
    // siblings added since the last call.
    setGeometry(0, 0, window_->width(), kHeight);
    raise();
}

void DeskTitleBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(31, 31, 31));
    p.fillRect(QRect(0, height() - 1, width(), 1), QColor(255, 255, 255, 20));
}

void DeskTitleBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !window_)
        return;
    // The native handle is null until the window has been created on the platform; a press before
    // that does nothing.
    if (QWindow* handle = window_->windowHandle())
        handle->startSystemMove();
}

DeskWindowEdge::DeskWindowEdge(QWidget* window) : QWidget(window)
{
    setObjectName("deskWindowEdge");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    sync();
}

void DeskWindowEdge::sync()
{
    if (QWidget* w = parentWidget())
        setGeometry(w->rect());
    raise();
}

void DeskWindowEdge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(QColor(255, 255, 255, 40));
    p.setBrush(Qt::NoBrush);
    // A one-pixel outline falls one pixel beyond the rectangle's right and bottom sides. For a
    // width of 100 the rectangle is cut to 99, so the right line lands on the last visible column,
    // 99.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace deskbridge
