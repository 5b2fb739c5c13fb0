/*
 * Implements a button whose title, colour, image and background are stored per control state and
 * looked up for the current state at the time they are needed. Qt's press, release and click
 * signals trigger repaints and run the registered actions. Layout, painting and size hints share
 * the same measured image and title, placed side by side. Free functions at the end keep click
 * margins in a dynamic property: the widget's geometry is the enlarged area, and the face used for
 * layout and painting is found by taking the margins off again.
 */
#include "app/uikit/ui_button.h"

#include <QEvent>
#include <QVariant>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>

// Gives the size in points: a 32 x 32 image with a device pixel ratio of 2 counts as 16 x 16. The
// lower bound avoids dividing by zero.
QSizeF UIImageSize(const QImage& image)
{
    if (image.isNull())
        return {};
    return QSizeF(image.size()) / std::max<qreal>(1e-6, image.devicePixelRatio());
}

UIButton::UIButton(QWidget* parent) : QAbstractButton(parent), layer_(this)
{
    // The look is updated before the touch-down actions run. On release Qt signals released before
    // clicked, so the button is back in its unpressed look when the click actions start.
    connect(this, &QAbstractButton::pressed, this, [this] {
        changed();
        sendActionsForControlEvents(UIControlEvents::kTouchDown);
    });
    connect(this, &QAbstractButton::released, this, [this] { changed(); });
    connect(this, &QAbstractButton::clicked, this,
            [this] { sendActionsForControlEvents(UIControlEvents::kTouchUpInside); });
}

UIButton::UIButton(const QRectF& frame, QWidget* parent) : UIButton(parent)
{
    setFrame(frame);
}

UIButton::~UIButton() = default;

// An exact entry wins, even one holding an empty value, which therefore stops the fallback. With
// disabled and selected both set and no entry for the pair, the disabled entry is tried first,
// then selected, then normal. A default value is returned if none exists.
template <typename T>
T UIButton::lookup(const std::map<unsigned, T>& m, unsigned state)
{
    auto it = m.find(state);
    if (it != m.end())
        return it->second;
    // A combined state falls back to its strongest single one, then normal.
    for (unsigned one : {unsigned(UIControlStateDisabled), unsigned(UIControlStateHighlighted),
                         unsigned(UIControlStateSelected)}) {
        if ((state & one) && (it = m.find(one)) != m.end())
            return it->second;
    }
    it = m.find(UIControlStateNormal);
    return it != m.end() ? it->second : T();
}

unsigned UIButton::state() const
{
    unsigned s = UIControlStateNormal;
    if (isDown())
        s |= UIControlStateHighlighted;
    if (!isEnabled())
        s |= UIControlStateDisabled;
    if (selected_)
        s |= UIControlStateSelected;
    return s;
}

void UIButton::setTitle(const QString& title, unsigned state)
{
    look_.titles[state] = title;
    if (state == UIControlStateNormal)
        setText(title);  // what accessibility and QAbstractButton::text() read
    // The size hint depends on the title, so layouts have to ask for it again. Setters for colours
    // and backgrounds skip this because neither affects the size.
    updateGeometry();
    update();
}

QString UIButton::titleForState(unsigned state) const
{
    return lookup(look_.titles, state);
}

void UIButton::setTitleColor(const DynamicColor& color, unsigned state)
{
    look_.colors[state] = color;
    update();
}

DynamicColor UIButton::titleColorForState(unsigned state) const
{
    DynamicColor c = lookup(look_.colors, state);
    // White stands in when neither the state nor its fallbacks have a valid colour.
    return c.isValid() ? c : DynamicColor(QColor(Qt::white));
}

void UIButton::setImage(const QImage& image, unsigned state)
{
    look_.images[state] = image;
    updateGeometry();
    update();
}

QImage UIButton::imageForState(unsigned state) const
{
    return lookup(look_.images, state);
}

void UIButton::setBackgroundImage(const QImage& image, unsigned state)
{
    look_.backgrounds[state] = image;
    update();
}

QImage UIButton::backgroundImageForState(unsigned state) const
{
    return lookup(look_.backgrounds, state);
}

void UIButton::setAttributedTitle(const NSAttributedString& title, unsigned state)
{
    look_.attributed[state] = title;
    updateGeometry();
    update();
}

NSAttributedString UIButton::attributedTitleForState(unsigned state) const
{
    return lookup(look_.attributed, state);
}

QString UIButton::shownTitle() const
{
    NSAttributedString styled = currentAttributedTitle();
    // A styled title takes precedence over the plain one, and measuring and eliding both work on
    // the string chosen here.
    return styled.isEmpty() ? currentTitle() : styled.string();
}

void UIButton::setSelected(bool selected)
{
    // Setting the same value again must not run the state change hook.
    if (selected_ == selected)
        return;
    selected_ = selected;
    changed();
}

void UIButton::setAlpha(qreal alpha)
{
    // Clamped to 0 to 1, then mirrored in a property because buttonTakesClick knows just the base
    // class and cannot read the field.
    alpha_ = std::clamp<qreal>(alpha, 0, 1);
    // Read by buttonTakesClick, as for any button.
    setProperty("alpha", alpha_);
    update();
}

void UIButton::setUserInteractionEnabled(bool enabled)
{
    setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
    // A press under way ends without a click.
    if (!enabled && isDown())
        setDown(false);
}

bool UIButton::isUserInteractionEnabled() const
{
    return !testAttribute(Qt::WA_TransparentForMouseEvents);
}

void UIButton::setTitleEdgeInsets(const UIEdgeInsets& insets)
{
    titleEdgeInsets = insets;
    update();
}

void UIButton::setImageEdgeInsets(const UIEdgeInsets& insets)
{
    imageEdgeInsets = insets;
    update();
}

void UIButton::addTarget(Action action, UIControlEvents events)
{
    // Empty actions are dropped here, so sending can call each stored one without a check.
    if (action)
        actions_.emplace_back(events, std::move(action));
}

void UIButton::removeAllTargets()
{
    actions_.clear();
}

void UIButton::sendActionsForControlEvents(UIControlEvents events)
{
    // A copy: an action may add or remove targets, or delete the button later.
    auto actions = actions_;
    for (const auto& [e, action] : actions)
        if (e == events)
            sendAction(action);
}

void UIButton::sendAction(const Action& action)
{
    action(this);
}

void UIButton::changed()
{
    update();
    stateDidChange();
}

void UIButton::changeEvent(QEvent* event)
{
    // Enabling and disabling come as a change event and not through the signals connected in the
    // constructor, so the state change is reported from here.
    if (event->type() == QEvent::EnabledChange)
        changed();
    QAbstractButton::changeEvent(event);
}

// Image and title form one group centred in the content area. On a 200 x 40 face without insets, a
// 16 wide image and a 40 wide title make 56, so the group starts at 100 - 28 = 72 and the title at
// 88. Insets are applied after centring, so they move each part separately.
void UIButton::layoutContent(QRectF* imageOut, QRectF* titleOut) const
{
    QRectF face(faceRect(this));
    QRectF content = face.adjusted(contentEdgeInsets.left, contentEdgeInsets.top,
                                             -contentEdgeInsets.right, -contentEdgeInsets.bottom);
    QSizeF is = UIImageSize(currentImage());
    QString title = shownTitle();
    QFontMetricsF fm(font());
    QSizeF ts = title.isEmpty() ? QSizeF() : QSizeF(fm.horizontalAdvance(title), fm.height());
    qreal group = is.width() + ts.width();
    qreal x = content.center().x() - group / 2;
    qreal cy = content.center().y();
    QRectF img(x, cy - is.height() / 2, is.width(), is.height());
    QRectF txt(x + is.width(), cy - ts.height() / 2, ts.width(), ts.height());
    // The title never runs past the content; what does not fit is elided.
    if (txt.right() > content.right())
        txt.setRight(content.right());
    if (txt.left() < content.left())
        txt.setLeft(content.left());
    // An inset on one side moves the centre by half its amount, so left 4 and right -4 shift by (4
    // + 4) / 2 = 4 points.
    img.translate((imageEdgeInsets.left - imageEdgeInsets.right) / 2,
                  (imageEdgeInsets.top - imageEdgeInsets.bottom) / 2);
    txt.translate((titleEdgeInsets.left - titleEdgeInsets.right) / 2,
                  (titleEdgeInsets.top - titleEdgeInsets.bottom) / 2);
    // Negative side insets widen the title's area (the centred placements
    // give it the whole button): a title cut short before gets the room back.
    qreal widen = -(titleEdgeInsets.left + titleEdgeInsets.right);
    // A title 100 wide that was cut to 60, with side insets of -10 each, gets min(100, 60 + 20) =
    // 80 around the same centre. The result is then clipped to the face so that it cannot spill
    // into the click margins.
    if (widen > 0 && txt.width() < ts.width()) {
        qreal w = std::min(ts.width(), txt.width() + widen);
        txt = QRectF(txt.center().x() - w / 2, txt.y(), w, txt.height());
        txt = txt.intersected(QRectF(face.x(), txt.y(), face.width(), txt.height()));
    }
    // Either output may be null, which lets imageRect and titleRect ask for one part.
    if (imageOut)
        *imageOut = img;
    if (titleOut)
        *titleOut = txt;
}

QRectF UIButton::imageRect() const
{
    QRectF r;
    layoutContent(&r, nullptr);
    return r;
}

QRectF UIButton::titleRect() const
{
    QRectF r;
    layoutContent(nullptr, &r);
    return r;
}

// The offered size has no influence. Widths add up because the parts sit side by side, while the
// taller of the two decides the height.
QSizeF UIButton::sizeThatFits(const QSizeF& size) const
{
    (void)size;
    QSizeF is = UIImageSize(currentImage());
    QString title = shownTitle();
    QFontMetricsF fm(font());
    QSizeF ts = title.isEmpty() ? QSizeF() : QSizeF(fm.horizontalAdvance(title), fm.height());
    return QSizeF(is.width() + ts.width() + contentEdgeInsets.left + contentEdgeInsets.right,
                  std::max(is.height(), ts.height()) + contentEdgeInsets.top + contentEdgeInsets.bottom);
}

void UIButton::sizeToFit()
{
    QSizeF s = sizeThatFits(QSizeF(width(), height()));
    // Rounded up, since losing a fraction of a point could leave the title too little room and
    // elide it.
    resize(qCeil(s.width()), qCeil(s.height()));
}

QSize UIButton::sizeHint() const
{
    QSizeF s = sizeThatFits(QSizeF());
    return QSize(qCeil(s.width()), qCeil(s.height()));
}

// Does nothing here. paintEvent calls it after the background image and before the image and
// title, so an override draws beneath the content.
void UIButton::drawRect(QPainter& painter, const QRectF& rect)
{
    (void)painter;
    (void)rect;
}

// Paints from back to front: layer, background image, drawRect, image, title. The opacity is set
// first and so applies to all of them.
void UIButton::paintEvent(QPaintEvent* event)
{
    (void)event;
    QPainter painter(this);
    painter.setOpacity(alpha_);
    // Margins grow the click area, not the face.
    QRectF face(faceRect(this));
    layer_.paint(painter, face);
    // Set after the layer has painted itself, so the clip limits what is drawn on top of it, such
    // as a background image in rounded corners.
    if (layer_.masksToBounds())
        painter.setClipPath(layer_.clipPath(face));
    QImage bg = currentBackgroundImage();
    if (!bg.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(face, bg);
    }
    drawRect(painter, face);
    QRectF ir, tr;
    layoutContent(&ir, &tr);
    QImage img = currentImage();
    if (!img.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(ir, img);
    }
    NSAttributedString styled = currentAttributedTitle();
    QString title = shownTitle();
    if (title.isEmpty())
        return;
    QColor color = currentTitleColor().resolve(this);
    QFontMetricsF fm(font());
    // The half point of slack keeps a title that fits exactly from being elided through rounding.
    QString shown = fm.elidedText(title, Qt::ElideRight, tr.width() + 0.5);
    if (styled.isEmpty()) {
        painter.setFont(font());
        painter.setPen(color);
        painter.drawText(tr, Qt::AlignCenter | Qt::TextSingleLine, shown);
        return;
    }
    // One line of the styled title, its runs over the button's font and colour.
    QTextLayout line(shown, font());
    QList<QTextLayout::FormatRange> formats;
    QTextCharFormat base;
    base.setForeground(color);
    int covered = 0;
    for (const auto& run : styled.runs()) {
        // Runs are positioned in the full title, but the elided string may be shorter. With 12
        // characters shown, a run from 8 to 15 is cut to 8 to 12, and one starting beyond the end
        // becomes empty.
        int s = std::min<int>(run.start, int(shown.size())), e = std::min<int>(run.start + run.length, int(shown.size()));
        // Fills the gap before a run with the base format, so unstyled characters still get the
        // button's colour.
        if (s > covered)
            formats.append(QTextLayout::FormatRange{covered, s - covered, base});
        if (e > s) {
            QTextCharFormat f = base;
            // The run's own properties override the base, and whatever it leaves unset comes from
            // the button.
            f.merge(run.format);
            formats.append(QTextLayout::FormatRange{s, e - s, f});
        }
        // Taking the larger end keeps the position from moving back when a run ends inside an
        // earlier one.
        covered = std::max(covered, e);
    }
    if (covered < shown.size())
        formats.append(QTextLayout::FormatRange{covered, int(shown.size()) - covered, base});
    line.setFormats(formats);
    line.beginLayout();
    QTextLine l = line.createLine();
    if (l.isValid())
        l.setLineWidth(1e6);
    line.endLayout();
    if (!l.isValid())
        return;
    qreal x = tr.x() + (tr.width() - l.naturalTextWidth()) / 2;
    qreal y = tr.y() + (tr.height() - l.height()) / 2;
    painter.setPen(color);
    line.draw(&painter, QPointF(x, y));
}

// Qt asks this before it treats a mouse position as a press. The base class accepts the widget's
// whole rectangle, so the margins count as part of the button.
bool UIButton::hitButton(const QPoint& pos) const
{
    // Hidden and disabled buttons hear no mouse at all.
    if (alpha_ < 0.01 || !isUserInteractionEnabled())
        return false;
    return QAbstractButton::hitButton(pos);
}

namespace {
constexpr const char* kMargins = "ruz_enlargeEdge";
}  // namespace

// The list is stored as top, right, bottom, left, while QMarginsF takes left, top, right, bottom,
// hence the index order 3, 0, 1, 2. A missing or malformed property means no margins.
QMarginsF enlargeEdge(const QAbstractButton* button)
{
    QVariantList m = button->property(kMargins).toList();
    if (m.size() != 4)
        return {};
    return QMarginsF(m[3].toDouble(), m[0].toDouble(), m[1].toDouble(), m[2].toDouble());
}

void setEnlargeEdgeWithTop(QAbstractButton* button, double top, double right, double bottom, double left)
{
    // The face is worked out with the old margins before the new ones are stored, so repeated
    // calls replace margins and do not add up. A 40 x 20 face at (50, 30) with margins of 10 fills
    // (40, 20), 60 x 40; changing them to 5 gives (45, 25), 50 x 30. Negative margins count as 0.
    QRect face = faceRect(button).translated(button->pos());
    QMarginsF m(std::max(0.0, left), std::max(0.0, top), std::max(0.0, right), std::max(0.0, bottom));
    button->setProperty(kMargins, QVariantList{m.top(), m.right(), m.bottom(), m.left()});
    button->setGeometry(QRectF(face).marginsAdded(m).toAlignedRect());
}

QRect faceRect(const QAbstractButton* button)
{
    QMarginsF m = enlargeEdge(button);
    // Fractional margins round outwards to whole pixels, so the face is not made smaller than
    // asked.
    return QRectF(button->rect()).marginsRemoved(m).toAlignedRect();
}

// Uses the face's own origin, so the margins reach into negative coordinates: a 40 x 20 face with
// margins of 10 gives (-10, -10), 60 x 40.
QRectF enlargedRect(const QAbstractButton* button)
{
    QMarginsF m = enlargeEdge(button);
    QRectF face(QPointF(0, 0), QSizeF(faceRect(button).size()));
    return face.marginsAdded(m);
}

// Works for any QAbstractButton and applies the same 0.01 limit as hitButton. A button without the
// alpha property counts as opaque. The point is in the button's coordinates, and its rectangle
// already includes the margins.
bool buttonTakesClick(const QAbstractButton* button, QPointF point)
{
    if (!button->isVisible() || !button->isEnabled() || button->testAttribute(Qt::WA_TransparentForMouseEvents))
        return false;
    QVariant alpha = button->property("alpha");
    if (alpha.isValid() && alpha.toDouble() < 0.01)
        return false;
    return QRectF(button->rect()).contains(point);
}
