/*
 * Paints wrapped text that ends in an ellipsis when it is too tall for the label, and shows the
 * whole text in a tip while the pointer hovers. setText() prepares the tip and the hover
 * recognizer the first time a text does not fit; each hover then checks again, places the tip and
 * attaches it to the window. The tip is a child of the window only while shown and has no parent
 * otherwise, since the label owns it. Painting, hovering and setText() all decide by the same
 * cached height.
 */
#include "app/widgets/hover_label.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

#include "app/widgets/label_categories.h"
#include "app/widgets/ui_hover_gesture_recognizer.h"

namespace {

// The text's height and widest line wrapped at `width` in `font`.
QSizeF measure(const QString& text, const QFont& font, double width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    // Must stay the same wrap mode as in paintEvent(), or the measured height would not match the
    // lines painted.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double h = 0, w = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(1.0, width));
        line.setPosition(QPointF(0, h));
        h += line.height();
        w = std::max(w, line.naturalTextWidth());
    }
    layout.endLayout();
    // Rounded up because the tip's geometry is cut to whole pixels; rounding down could wrap or
    // clip the last word.
    return {std::ceil(w), std::ceil(h)};
}

}  // namespace

std::optional<HoverViewPostion> hoverViewPostionFromRaw(int raw)
{
    // The cast itself checks nothing, so this range has to match the enum's values.
    if (raw < 0 || raw > 3)
        return std::nullopt;
    return static_cast<HoverViewPostion>(raw);
}

HoverView::HoverView(QWidget* parent) : QWidget(parent) { setObjectName("HoverView"); }

void HoverView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(41, 41, 41));
    p.drawRoundedRect(QRectF(rect()), 4, 4);
}

HoverLabel::HoverLabel(QWidget* parent) : QLabel(parent)
{
    QLabel::setTextFormat(Qt::PlainText);
    setProperty("textMayElide", "a text cut short shows whole in the tip on hover");
}

// The label owns its tip, wherever the tip is shown.
HoverLabel::~HoverLabel() { delete hoverBackground_.data(); }

// What the user reads: a styled paragraph (label_categories) counts as its plain text.
QString HoverLabel::shownText() const
{
    return plainText(this);
}

bool HoverLabel::isTextTruncated() const
{
    if (shownText().isEmpty())
        return false;
    // A text exactly as high as the label still fits; one of 54 in a label of 40 does not.
    return measuredHeight() > height();
}

double HoverLabel::measuredHeight() const
{
    // The wrapped height depends on text, font and width alone, so a change of the label's height
    // needs no new measuring.
    if (measured_.width != width() || measured_.text != shownText() || measured_.font != font()) {
        measured_.height = measure(shownText(), font(), width()).height();
        measured_.text = shownText();
        measured_.font = font();
        measured_.width = width();
    }
    return measured_.height;
}

void HoverLabel::setText(const QString& text)
{
    QLabel::setText(text);
    if (!isTextTruncated())
        return;
    prepareHoverTip();
    tmplabel_->setText(text);
}

void HoverLabel::prepareHoverTip()
{
    if (!hoverBackground_)
        hoverBackground_ = new HoverView();
    // The recognizer is added together with the tip's label, so repeated setText() calls do not
    // stack up further recognizers while the tip exists.
    if (!tmplabel_) {
        auto* tip = new QLabel(hoverBackground_);
        tip->setObjectName("HoverTipLabel");
        tip->setTextFormat(Qt::PlainText);
        tip->setWordWrap(true);
        QFont f = tip->font();
        f.setPixelSize(12);
        tip->setFont(f);
        tip->setStyleSheet("color: rgb(204, 204, 204); background: transparent;");
        tmplabel_ = tip;
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
        auto* hover = new UIHoverGestureRecognizer([this](UIHoverGestureRecognizer* r) { onHoverWithGestureRecognizer(r); });
        hover->addToView(this);
    }
}

void HoverLabel::removeTips(QWidget* window)
{
    if (!window)
        return;
    // Tips hang directly under the window, so no deeper search is needed. They are detached, not
    // deleted, because each one belongs to its label; findChildren() returns a list of its own, so
    // detaching inside the loop does not disturb it.
    for (HoverView* tip : window->findChildren<HoverView*>(Qt::FindDirectChildrenOnly)) {
        tip->hide();
        tip->setParent(nullptr);
    }
}

void HoverLabel::onHoverWithGestureRecognizer(UIHoverGestureRecognizer* r)
{
    // The text or the size may have changed since the tip was prepared, so a label that now fits
    // shows none.
    if (!hoverBackground_ || !isTextTruncated())
        return;
    if (r->state() == UIGestureRecognizer::kBegan) {
        layoutHoverTip();
        QWidget* w = window();
        // Comes before setParent(), as it would detach this label's own tip too.
        removeTips(w);
        hoverBackground_->setParent(w);
        // Changing the parent moves a widget to (0, 0) and hides it, so the tip is placed again
        // and then shown.
        layoutHoverTip();
        hoverBackground_->show();
        hoverBackground_->raise();
    } else if (r->state() == UIGestureRecognizer::kEnded) {
        hoverBackground_->hide();
        hoverBackground_->setParent(nullptr);
    }
}

void HoverLabel::layoutHoverTip()
{
    QWidget* w = window();
    // A label that is its own window has no surrounding area to hold a tip.
    if (!hoverBackground_ || shownText().isEmpty() || !w || w == this)
        return;
    // The tip wraps at 1.2 times the label's width: a label 200 wide gives lines up to 240 and,
    // with 10 of padding on each side, a tip up to 260 wide.
    QSizeF t = measure(shownText(), tmplabel_->font(), 1.2 * width());
    double tipW = t.width() + 20, tipH = t.height() + 20;
    QRectF L(QPointF(mapTo(w, QPoint(0, 0))), QSizeF(size()));
    double W = w->width(), H = w->height();
    QPointF origin;
    // Each case takes the wanted side if the tip fits there and the opposite side otherwise,
    // without testing that one. For top, a tip 60 high over a label at 100 fits (60 <= 88) and
    // lands at 28; with the label at 50 it goes below.
    switch (hoverPostion) {
    case HoverViewPostion::top:
        origin = tipH <= L.top() - 12 ? QPointF(L.left() - 8, L.top() - 12 - tipH) : QPointF(L.left() - 8, L.bottom() + 12);
        break;
    case HoverViewPostion::bottom:
        // Keeps 20 free at the window's edge: in a height of 600, a label ending at 500 with a tip
        // of 60 reaches 572 and fits, while one ending at 510 reaches 582 and the tip goes above.
        origin = L.bottom() + 12 + tipH <= H - 20 ? QPointF(L.left() - 8, L.bottom() + 12)
                                                  : QPointF(L.left() - 8, L.top() - 12 - tipH);
        break;
    case HoverViewPostion::left:
        origin = tipW <= L.left() - 8 ? QPointF(L.left() - 8 - tipW, L.top()) : QPointF(L.right() + 8, L.top());
        break;
    case HoverViewPostion::right:
        origin = L.right() + 8 + tipW <= W - 20 ? QPointF(L.right() + 8, L.top()) : QPointF(L.left() - 8 - tipW, L.top());
        break;
    }
    hoverBackground_->setGeometry(QRectF(origin, QSizeF(tipW, tipH)).toRect());
    tmplabel_->setGeometry(10, 10, int(t.width()), int(t.height()));
    tmplabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void HoverLabel::paintEvent(QPaintEvent* event)
{
    if (!isTextTruncated()) {
        QLabel::paintEvent(event);
        return;
    }
    const QString shown = shownText();
    QTextLayout layout(shown, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // The lines that fit in the height (at least one); the last of them holds
    // the rest of the text, cut with an ellipsis.
    layout.beginLayout();
    double y = 0;
    int lastStart = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(1, width()));
        line.setPosition(QPointF(0, y));
        // Asks whether another line of this height would still fit underneath. In a height of 40
        // with lines of 18, the first passes (36) and the second stops the loop (54), so it
        // becomes the cut line. The test runs after the line is made, so even a very low label
        // gets one.
        if (y + 2 * line.height() > height()) {
            lastStart = line.textStart();
            y += line.height();
            break;
        }
        y += line.height();
        lastStart = -1;
    }
    layout.endLayout();
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(foregroundRole()));
    // By now y is the height of all lines to paint, the cut one included.
    double top = (alignment() & Qt::AlignVCenter) ? std::max(0.0, (height() - y) / 2) : 0;
    QFontMetricsF fm(font());
    int full = layout.lineCount() - (lastStart >= 0 ? 1 : 0);
    for (int i = 0; i < full; ++i) layout.lineAt(i).draw(&p, QPointF(0, top));
    if (lastStart >= 0) {
        QTextLine last = layout.lineAt(layout.lineCount() - 1);
        // Takes everything from the cut line's start to the end of the text, so the ellipsis
        // stands for all that is missing; simplified() turns line breaks into spaces, as this is
        // drawn as one line.
        QString cut = fm.elidedText(shown.mid(lastStart).simplified(), Qt::ElideRight, width());
        // drawText() expects the baseline, hence the ascent added to the line's top.
        p.drawText(QPointF(0, top + last.y() + fm.ascent()), cut);
    }
}

void HoverLabel::mousePressEvent(QMouseEvent* event)
{
    // Clears the tips of every label in the window, not just this one's.
    if (window() && window() != this)
        removeTips(window());
    QLabel::mousePressEvent(event);
}
