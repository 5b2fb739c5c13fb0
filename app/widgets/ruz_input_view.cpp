/*
 * Draws and styles text entry for dark forms. A one-line field reports its focus by looking up its
 * parents for a background widget and setting that widget's type, which picks the border colour
 * for the next paint. Read-only fields refuse focus and let the mouse through. The many-line field
 * paints its placeholder over an empty viewport, and a tap on a table clears the focus, which
 * sends a focused one-line field's border back to normal.
 */
#include "app/widgets/ruz_input_view.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QPainter>

#include "app/uikit/ui_gesture_recognizer.h"
#include "app/widgets/theme/ui_image.h"
#include "app/widgets/view_categories.h"

namespace {

// The style's own clear icon is dark on the dark field: ours is light.
void showClearButton(QLineEdit* field, bool show)
{
    field->setClearButtonEnabled(show);
    if (!show)
        return;
    // Enabling makes this action anew under Qt's internal name, so the icon is set after each
    // enable; if the name is not found, the style's icon stays.
    if (auto* clear = field->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction")))
        clear->setIcon(QIcon(QPixmap::fromImage(UIImage::imageNamed("tf_cancel", QSizeF(16, 16), 2))));
}

}  // namespace

namespace {
QColor borderFor(unsigned type, const QColor& keep)
{
    switch (type) {
    case 0: return QColor(255, 255, 255, 26);
    case 1: return QColor(0x37, 0x73, 0xF5);
    case 2: return QColor(0xDD, 0x3A, 0x5F);
    // An unknown type keeps the colour: 3 after 2 stays red.
    default: return keep;
    }
}
}  // namespace

RuzInputBackgroundView::RuzInputBackgroundView(QWidget* parent) : QWidget(parent) { ruz_setupBackgroundChrome(); }

void RuzInputBackgroundView::ruz_setupBackgroundChrome()
{
    setCornerRadius(this, 4);
    setInputType(0);
}

void RuzInputBackgroundView::setInputType(unsigned type)
{
    inputType_ = type;
    border_ = borderFor(type, border_);
    update();
}

void RuzInputBackgroundView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(border_, 1));
    p.setBrush(Qt::NoBrush);
    // Inset by half the pen's width so the stroke lies inside the widget: 100 wide runs from 0.5
    // to 99.5.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

RuzInputView::RuzInputView(QWidget* parent) : QLineEdit(parent) { ruz_commonInit(); }

void RuzInputView::ruz_commonInit()
{
    setFrame(false);
    QFont f = font();
    f.setPixelSize(13);
    setFont(f);
    showClearButton(this, true);
    setTextColor(QColor(255, 255, 255, 204));
}

// Sets the colour twice: in the palette, which textColor reads, and in the style sheet with its
// alpha, where white at 204 becomes #ccffffff.
void RuzInputView::setTextColor(const QColor& color)
{
    QPalette pal = palette();
    pal.setColor(QPalette::Text, color);
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Highlight, QColor(0x37, 0x73, 0xF5));
    pal.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 77));
    setPalette(pal);
    // The style would paint its own white field under a palette's clear base.
    setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; "
                                 "selection-background-color: #3773F5; }")
                      .arg(color.name(QColor::HexArgb)));
}

QColor RuzInputView::textColor() const { return palette().color(QPalette::Text); }

void RuzInputView::setRuz_readOnly(bool readOnly)
{
    if (readOnly == readOnly_)
        return;
    readOnly_ = readOnly;
    setReadOnly(readOnly);
    // Nothing to clear in a field the user cannot edit.
    showClearButton(this, !readOnly);
    // A read-only field takes no focus, so its frame stays normal when clicked.
    setFocusPolicy(readOnly ? Qt::NoFocus : Qt::StrongFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents, readOnly);
    // A new focus policy does not take focus away, so it is dropped here; focusOutEvent then sets
    // the border to normal.
    if (readOnly && hasFocus())
        clearFocus();
    setTextColor(QColor(255, 255, 255, readOnly ? 77 : 204));
}

void RuzInputView::setPlaceholder(const QString& text) { setPlaceholderText(text); }

void RuzInputView::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // Focus given by code is refused too.
    if (readOnly_) {
        // Leads to focusOutEvent, so the border ends as normal, not focused.
        clearFocus();
        return;
    }
    ruz_updateBackgroundInputType(1);
}

void RuzInputView::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // This replaces an error border too: a type 2 set while editing is gone once focus leaves, so
    // one that should stay must be set afterwards.
    ruz_updateBackgroundInputType(0);
}

void RuzInputView::ruz_updateBackgroundInputType(unsigned type)
{
    // Widgets between the field and its background do not matter; the search stops at the first
    // match.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* background = qobject_cast<RuzInputBackgroundView*>(w)) {
            background->setInputType(type);
            return;
        }
    }
}

ZovoPlaceholderTextView::ZovoPlaceholderTextView(QWidget* parent) : QPlainTextEdit(parent)
{
    QFont f = font();
    f.setPixelSize(14);
    setFont(f);
    // Text on the dark form, over whatever lies behind: no white field.
    setFrameShape(QFrame::NoFrame);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, QColor(255, 255, 255, 204));
    pal.setColor(QPalette::Highlight, QColor(0x37, 0x73, 0xF5));
    setPalette(pal);
    viewport()->setAutoFillBackground(false);
    // An edit may repaint only the changed text, while the placeholder can span many lines, so the
    // whole viewport is redrawn.
    connect(this, &QPlainTextEdit::textChanged, viewport(), [this] { viewport()->update(); });
}

void ZovoPlaceholderTextView::setPlaceholder(const QString& text)
{
    placeholder_ = text;
    viewport()->update();
}

void ZovoPlaceholderTextView::setPlaceholderColor(const QColor& color)
{
    placeholderColor_ = color;
    viewport()->update();
}

void ZovoPlaceholderTextView::paintEvent(QPaintEvent* event)
{
    QPlainTextEdit::paintEvent(event);
    if (!showsPlaceholder())
        return;
    // A scroll area's content is painted on its viewport. At 200 wide the placeholder gets 190,
    // with 5 free on each side.
    QPainter p(viewport());
    p.setFont(font());
    p.setPen(placeholderColor_);
    QRect r = viewport()->rect();
    p.drawText(QRect(5, 8, r.width() - 10, r.height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, placeholder_);
}

void endEdit()
{
    // Acts on the focused widget of the whole application, not just one in the table; with none it
    // does nothing.
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
}

void yp_addTabGesture(QAbstractItemView* table)
{
    // Watches presses without taking them: the rows still get theirs.
    auto* tap = new UITapGestureRecognizer([](UIGestureRecognizer* r) {
        if (r->state() == UIGestureRecognizer::kEnded)
            endEdit();
    });
    addGestureRecognizer(table, tap);
}
