/*
 * Walks a widget tree beside its screenshot and reports texts that are cut short or hard to read.
 * CheckScreen asks PieceOf for a widget's text, colour, place and fit, then blends that colour by
 * the opacity of the widget and its ancestors and compares it with the commonest colour of the
 * same area in the shot. NeededRatio picks the limit from size, state and the two exception
 * tables. ApplyScreenChecks turns the findings into test failures or report lines. The shot must
 * show the root in its present state, since positions come from the live widgets.
 */
#include "app/testkit/screen_checks.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QFile>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/testkit/screen.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_label.h"
#include "app/widgets/countdown_button.h"

namespace {

// Colours of the look that read below 4.5:1 on its dark surfaces, kept as
// the design gives them; each still has to reach its own floor. A rule
// matches the text colour as set (alpha included) or the colour under it.
struct ContrastException {
    QRgb text;        // 0: any
    QRgb background;  // 0: any
    double floor;
    const char* reason;
};
// NeededRatio tries every rule and the lowest matching floor wins, so their order has no effect.
// The text side compares alpha too: white at 102 matches the first rule, white at 103 matches no
// text rule. Zero can stand for any colour because a background is compared with its alpha set to
// 255, and CheckScreen drops fully transparent text before it gets here.
const std::vector<ContrastException> kContrastExceptions = {
    {qRgba(255, 255, 255, 102), 0, 3.0,
     "captions, secondary values and unselected tabs in white at 0.4 on the dark surfaces"},
    {qRgba(255, 255, 255, 77), 0, 2.5,
     "hints and read-only values in white at 0.3, which give way to what the user types"},
    {qRgb(0x37, 0x73, 0xF5), 0, 3.0, "links and text buttons in the brand blue #3773F5"},
    {0, qRgb(0x37, 0x73, 0xF5), 3.0, "white titles on the brand blue #3773F5 of the main buttons"},
    {qRgb(0xDD, 0x3A, 0x5F), 0, 3.0, "error messages in the error red #DD3A5F beside the field they name"},
    {qRgb(102, 102, 102), 0, 2.5,
     "the design's grey RGB 102 of agreement lines, version notes and a counting code button"},
    {qRgba(255, 255, 255, 31), 0, 1.3, "the version line at the tab bar's foot, a quiet white at 0.12 by design"},
    {qRgba(55, 115, 245, 153), 0, 2.0, "a blue text button while it counts down, at 0.6 as every disabled one"},
    {0, qRgb(52, 173, 133), 2.5, "the diagnosis result on its head's green band, which tells the result by itself"},
    {0, qRgb(222, 83, 61), 2.5, "the diagnosis result on its head's red band, which tells the result by itself"},
    {qRgb(0, 122, 255), qRgb(255, 255, 255), 3.0, "the consent dialog's system-blue document links on its white panel"},
    {qRgb(255, 0, 66), qRgb(255, 255, 255), 3.0, "the consent dialog's red accept title on its white panel"},
    {0, qRgb(0x40, 0x80, 0xFF), 3.0, "white titles on the lighter blue #4080FF of a main button under the pointer"},
    {0, qRgb(0xFF, 0x00, 0x00), 3.0, "the white count on a badge's red dot, found by its colour"},
    {0, qRgb(0x34, 0xC7, 0x59), 1.3, "the About title over the hidden switch's green flash, shown while it is on"},
};

// Buttons that fade as a whole while they cannot be pressed, by object name
// or class, with the floor their faded title keeps.
struct FadedButton {
    const char* name;
    double floor;
    const char* reason;
};
// FadedFloor searches from the top and takes the first hit. Each name is tried both as an object
// name and as a class name.
const std::vector<FadedButton> kFadedButtons = {
    {"alertCustomConfirm", 2.0, "the device prompt's confirm button, faded to 0.4 while its count runs"},
    {"CustomConfirmButton", 1.5,
     "a main button that cannot be pressed: its title and blue at 0.4, and the whole button at 0.4"},
    {"AsyncLoadTitle", 3.0, "the title of a loading button that cannot be pressed, shown whole at 0.6"},
};

// A faded button: the widget is on the list by name (a title that fades
// with its button), or it or the button it is the title of is on the list
// and disabled or drawn translucent.
std::optional<double> FadedFloor(const QWidget* w, double drawnAlpha)
{
    const bool faded = !w->isEnabled() || drawnAlpha < 1;
    for (const FadedButton& f : kFadedButtons) {
        // A match by object name holds in any state. The class test below also asks for the fade,
        // so a CustomConfirmButton that can be pressed and is drawn opaque keeps the usual limit.
        if (w->objectName() == QLatin1String(f.name))
            return f.floor;
        // Only the direct parent is tried: a title nested deeper inside its button is not matched
        // by the button's class.
        const QWidget* parent = w->parentWidget();
        if (faded && (w->inherits(f.name) || (parent && parent->inherits(f.name))))
            return f.floor;
    }
    return std::nullopt;
}

// The lowest ratio the text may have: 4.5, 3 for large or disabled text,
// or an exception's floor.
double NeededRatio(const QWidget* w, double drawnAlpha, const QColor& text, const QColor& under,
                   bool largeOrDisabled)
{
    // Floors can only lower the limit, never raise it. Disabled text in white at alpha 77 starts
    // at 3.0 and ends at 2.5; enabled text in #3773F5 starts at 4.5 and ends at 3.0.
    double needed = largeOrDisabled ? 3.0 : 4.5;
    if (std::optional<double> faded = FadedFloor(w, drawnAlpha))
        needed = std::min(needed, *faded);
    for (const ContrastException& e : kContrastExceptions) {
        bool textMatches = e.text == 0 || text.rgba() == e.text;
        bool underMatches = e.background == 0 || (under.rgb() | 0xFF000000u) == e.background;
        if (textMatches && underMatches)
            needed = std::min(needed, e.floor);
    }
    return needed;
}

// The name a finding carries. An unnamed QLabel directly inside CheckPage reads "QLabel in
// CheckPage"; with no named ancestor the class name stands alone.
QString NameOf(const QWidget* w)
{
    if (!w->objectName().isEmpty())
        return w->objectName();
    QString out = QString::fromLatin1(w->metaObject()->className());
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (!p->objectName().isEmpty())
            return out + QStringLiteral(" in ") + p->objectName();
    return out;
}

// Turns an sRGB channel of 0 to 255 into linear light of 0 to 1, as WCAG defines it. The dark end
// is a straight line: 10 gives 0.0392 and is divided by 12.92, while 11 gives 0.0431 and already
// takes the power curve.
double Channel(double c)
{
    c /= 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The three weights add up to 1, so black gives 0 and white gives 1.
double Luminance(const QColor& c)
{
    return 0.2126 * Channel(c.red()) + 0.7152 * Channel(c.green()) + 0.0722 * Channel(c.blue());
}

// Blends by the `alpha` argument alone; the alpha stored in `top` is not looked at, so the caller
// has to multiply it in. White at 0.4 over RGB 18 gives 102 + 10.8, rounded to 113. The result is
// opaque.
QColor Over(const QColor& top, double alpha, const QColor& under)
{
    auto mix = [alpha](int a, int b) { return int(std::lround(a * alpha + b * (1 - alpha))); };
    return QColor(mix(top.red(), under.red()), mix(top.green(), under.green()), mix(top.blue(), under.blue()));
}

// How opaque the widget is drawn, its own and its ancestors' alpha together.
double DrawnAlpha(const QWidget* w, const QWidget* root)
{
    // The factors multiply: a title at 0.5 inside a button at 0.4 is drawn at 0.2. An opacity
    // effect counts on top of a view's own alpha.
    double a = 1;
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        if (auto* v = qobject_cast<const UIView*>(p))
            a *= v->alpha();
        else if (auto* b = qobject_cast<const UIButton*>(p))
            a *= b->alpha();
        if (auto* e = qobject_cast<QGraphicsOpacityEffect*>(p->graphicsEffect()))
            a *= e->opacity();
        // The root's own factor is already in the product here; what lies above the root is left
        // out.
        if (p == root)
            break;
    }
    return a;
}

// The colour most of `area` (root's coordinates) shows in the shot.
std::optional<QColor> Background(const QImage& shot, const QRectF& area)
{
    // Widget coordinates are logical and the shot's pixels are physical: at a ratio of 2 the area
    // 20,40 of 200x24 becomes 40,80 of 400x48. toAlignedRect rounds outwards, and the intersection
    // then keeps the reads inside the image.
    const qreal dpr = shot.devicePixelRatio();
    QRect px = QRectF(area.x() * dpr, area.y() * dpr, area.width() * dpr, area.height() * dpr).toAlignedRect();
    px = px.intersected(shot.rect());
    if (px.isEmpty())
        return std::nullopt;
    // Counts how often each colour occurs and keeps the leader, on the ground that glyphs cover
    // fewer pixels than the surface behind them. On a tie the colour that reached the count first
    // stays.
    QHash<QRgb, int> counts;
    QRgb best = 0;
    int bestCount = 0;
    for (int y = px.top(); y <= px.bottom(); ++y) {
        // The row is read as 32-bit pixels, so the shot has to be in a 32-bit format. Setting the
        // alpha bits makes pixels that differ only in alpha count as one colour.
        const QRgb* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = px.left(); x <= px.right(); ++x) {
            int n = ++counts[line[x] | 0xFF000000u];
            if (n > bestCount) {
                bestCount = n;
                best = line[x] | 0xFF000000u;
            }
        }
    }
    return QColor::fromRgb(best);
}

// Whether the point (root's coordinates) shows `w`, not a widget laid over it.
bool ShowsAt(QWidget* root, const QWidget* w, const QPointF& at)
{
    // childAt gives null where the point meets no child, and then the root itself is what shows. A
    // hit on an ancestor of `w` is accepted too, because childAt passes over widgets that are
    // transparent for mouse events and reports the view behind them.
    QWidget* hit = root->childAt(at.toPoint());
    if (!hit)
        hit = root;
    return hit == w || w->isAncestorOf(hit) || hit->isAncestorOf(w);
}

// The colour a styled text starts in, when its first run sets one.
std::optional<QColor> AttributedColor(const NSAttributedString& text)
{
    // Without a colour of its own the text takes the widget's, which callers supply through
    // value_or. Later runs in other colours are not looked at.
    if (text.isEmpty())
        return std::nullopt;
    QTextCharFormat format = text.formatAt(0);
    if (!format.hasProperty(QTextFormat::ForegroundBrush))
        return std::nullopt;
    return format.foreground().color();
}

// What PieceOf hands to CheckScreen. `fits` starts out true, so kinds of text that are never
// measured, such as typed input, raise no size finding.
struct TextPiece {
    QString text;
    QColor color;         // as set, with its alpha
    QRectF area;          // where the text lies, in the widget's coordinates
    bool fits = true;
    QString needs;        // the size the text needs and the room, when it does not fit
};

// A line's height holds the font's leading under the descenders: a frame a
// pixel or two shorter cuts nothing a user sees.
constexpr qreal kLineSlack = 2;

QString SizeText(const QSizeF& s)
{
    // Both sides are rounded up. Since Fit allows half a point, a width that fails against a
    // whole-numbered room still shows as larger: 60.6 in 60 reads "needs 61", not "needs 60".
    return QStringLiteral("%1x%2").arg(std::ceil(s.width())).arg(std::ceil(s.height()));
}

void Fit(TextPiece& piece, const QSizeF& need, const QSizeF& room)
{
    // With a room of 60x16, a text of 60.4x18 passes, while 60.6 in width or 19 in height fails.
    piece.fits = need.width() <= room.width() + 0.5 && need.height() <= room.height() + kLineSlack;
    if (!piece.fits)
        piece.needs = QStringLiteral("needs %1, has %2").arg(SizeText(need), SizeText(room));
}

// Describes the text a widget draws, or gives nullopt for a widget of no known kind. The first
// matching type decides, which is why the general QAbstractButton comes last, after the classes
// with rules of their own.
std::optional<TextPiece> PieceOf(QWidget* w)
{
    TextPiece p;
    if (auto* l = qobject_cast<UILabel*>(w)) {
        p.text = l->text();
        p.color = AttributedColor(l->attributedText()).value_or(l->textColor().resolve(l));
        p.area = QRectF(l->rect());
        // The label itself judges whether its text fits; the sizes below are worked out only for
        // the message.
        p.fits = l->textFits();
        if (!p.fits) {
            QSizeF need = l->sizeThatFits(QSizeF(l->numberOfLines() == 1 ? 0 : l->width(), 0));
            // With a limit of two or more lines the message must still show a height above the
            // label's own: a label 24 high that fails reports at least 25.
            if (l->numberOfLines() > 0 && l->numberOfLines() != 1)
                need.setHeight(std::max<qreal>(need.height(), l->height() + 1));
            p.needs = QStringLiteral("needs %1, has %2").arg(SizeText(need), SizeText(l->size()));
        }
        return p;
    }
    if (auto* b = qobject_cast<UIButton*>(w)) {
        // An attributed title goes before the plain one, for the text as for the colour.
        p.text = b->currentAttributedTitle().isEmpty() ? b->currentTitle() : b->currentAttributedTitle().string();
        p.color = AttributedColor(b->currentAttributedTitle()).value_or(b->currentTitleColor().resolve(b));
        p.area = b->titleRect();
        QFontMetricsF fm(b->font());
        // The width is held against the title's own rectangle but the height against the whole
        // button.
        Fit(p, QSizeF(fm.horizontalAdvance(p.text), fm.height()), QSizeF(p.area.width(), b->height()));
        return p;
    }
    if (auto* c = qobject_cast<CountdownButton*>(w)) {
        // Paints its title itself, in its own two colours.
        p.text = c->shownTitle();
        // The disabled state picks which of the two colours is checked; CheckScreen lowers the
        // limit to 3:1 in the same state.
        p.color = c->titleColor(!c->isEnabled());
        p.area = QRectF(c->rect());
        QFontMetricsF fm(c->font());
        Fit(p, QSizeF(fm.horizontalAdvance(p.text), fm.height()), QSizeF(c->size()));
        return p;
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
        if (l->text().isEmpty())
            return std::nullopt;
        // The margin comes off all four sides: contents of 200x24 with a margin of 4 leave 192x16.
        QRectF room = QRectF(l->contentsRect()).adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
        // AutoText is decided by Qt's own guess, so that the text is measured in the form in which
        // the label shows it.
        bool rich = l->textFormat() == Qt::RichText ||
                    (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
        QSizeF need;
        if (rich) {
            QTextDocument doc;
            doc.setDefaultFont(l->font());
            // A QTextDocument has a margin of its own by default, which would add to the needed
            // size.
            doc.setDocumentMargin(0);
            doc.setHtml(l->text());
            if (l->wordWrap())
                doc.setTextWidth(room.width());
            need = QSizeF(doc.idealWidth(), doc.size().height());
            p.text = doc.toPlainText();
        } else {
            QFontMetricsF fm(l->font());
            // The link label lays its text out wrapped whatever its flag says.
            bool wraps = l->wordWrap() || l->inherits("DLLinkLabel");
            int flags = wraps ? int(Qt::TextWordWrap) : 0;
            // Wrapped text is measured at the width of the room, so excess shows up as height.
            // Unwrapped text gets a practically endless width, so excess shows up as width.
            need = fm.boundingRect(QRectF(0, 0, wraps ? room.width() : 1e6, 1e6), flags, l->text()).size();
            p.text = l->text();
        }
        // Goes through foregroundRole, so a label set to another palette role is checked in the
        // colour it uses.
        p.color = l->palette().color(l->foregroundRole());
        p.area = room;
        Fit(p, need, room.size());
        return p;
    }
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        // An empty field shows its hint, which has another palette colour and is the only text of
        // a field that gets measured.
        bool hint = e->text().isEmpty();
        p.text = hint ? e->placeholderText() : e->text();
        p.color = e->palette().color(hint ? QPalette::PlaceholderText : QPalette::Text);
        QStyleOptionFrame opt;
        opt.initFrom(e);
        opt.rect = e->rect();
        // The style works out the contents rectangle from this frame width, so it must be set
        // before subElementRect is called.
        opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
        QRectF room = QRectF(e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e)
                                 .marginsRemoved(e->textMargins()))
                          .adjusted(2, 0, -2, 0);
        p.area = room;
        // A typed text scrolls in its field; only the hint has to fit.
        if (hint) {
            QFontMetricsF fm(e->font());
            Fit(p, QSizeF(fm.horizontalAdvance(p.text), fm.height()), room.size());
        }
        return p;
    }
    if (auto* t = qobject_cast<QTextEdit*>(w)) {
        // Scrolls: only how it reads, in the first colour of its text.
        p.text = t->toPlainText().left(80);
        // charFormat describes the character before the cursor, so the cursor steps over the first
        // character to read that character's format.
        QTextCursor at(t->document());
        at.movePosition(QTextCursor::NextCharacter);
        QTextCharFormat first = at.charFormat();
        p.color = first.hasProperty(QTextFormat::ForegroundBrush) ? first.foreground().color()
                                                                  : t->palette().color(QPalette::Text);
        p.area = QRectF(t->viewport()->geometry());
        return p;
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        p.text = b->text();
        // The ampersand marks the shortcut letter and is not drawn: "&Save" is measured as "Save".
        p.text.remove(QLatin1Char('&'));
        bool check = qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b);
        p.color = b->palette().color(check ? QPalette::WindowText : QPalette::ButtonText);
        // `lead` is the space taken before the title. A push button 80 wide with a 16 wide icon
        // has a lead of 4 + 16 + 4 = 24 and, with 4 kept free at the right, leaves 52 for the
        // title.
        qreal lead = check ? b->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, b) +
                                 b->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, b)
                           : 4;
        if (!b->icon().isNull())
            lead += b->iconSize().width() + 4;
        // The indicator is kept out of a check box's area so that its pixels do not count towards
        // the background. Other buttons give their whole face, whose fill is the background
        // sought.
        p.area = QRectF(b->rect()).adjusted(check ? lead : 0, 0, 0, 0);
        QFontMetricsF fm(b->font());
        Fit(p, QSizeF(fm.horizontalAdvance(p.text), fm.height()),
            QSizeF(b->width() - lead - (check ? 0 : 4), b->height()));
        return p;
    }
    return std::nullopt;
}

// Where a label's text lies in its frame, by its alignment (centred
// vertically, as both kinds of label draw it).
std::optional<QRectF> TextBox(const QWidget* w)
{
    QSizeF size;
    Qt::Alignment align;
    if (auto* l = qobject_cast<const UILabel*>(w)) {
        size = l->sizeThatFits(QSizeF(l->numberOfLines() == 1 ? 0 : l->width(), 0));
        align = l->textAlignment();
    } else if (auto* q = qobject_cast<const QLabel*>(w); q && q->textFormat() != Qt::RichText && !q->wordWrap() &&
                                                        !q->inherits("DLLinkLabel")) {
        size = QFontMetricsF(q->font()).size(0, q->text());
        align = q->alignment();
    } else {
        // Rich, wrapped and link labels get no box, so CheckScreen does not test them for being
        // cut by an ancestor.
        return std::nullopt;
    }
    // Text larger than its label is held to the label's frame; that excess is already the business
    // of the fit check.
    size = size.boundedTo(QSizeF(w->size()));
    // For a text 100 wide in a label 200 wide, x is 100 when aligned right, 50 when centred and 0
    // otherwise.
    qreal x = align & Qt::AlignRight ? w->width() - size.width()
            : align & Qt::AlignHCenter ? (w->width() - size.width()) / 2
                                       : 0;
    return QRectF(QPointF(x, (w->height() - size.height()) / 2), size);
}

// The ancestor below `root` that cuts off part of the text box, if any: the
// room a label was given lies partly outside a view that clips it. Lists and
// scroll areas clip their rows on purpose and are left out.
const QWidget* CutBy(const QWidget* w, const QWidget* root, const QRectF& box)
{
    // `r` is kept in the coordinates of the ancestor under test: first moved by the widget's own
    // position, then by each ancestor's at the end of a round.
    QRectF r = box.translated(QPointF(w->pos()));
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        // The parent is asked as well because the viewport of a scroll area, met first on the way
        // up, is a plain widget.
        if (qobject_cast<const QAbstractScrollArea*>(p) || qobject_cast<const QAbstractScrollArea*>(p->parentWidget()) ||
            p->inherits("UITableView"))
            return nullptr;
        QRectF room(QPointF(0, 0), QSizeF(p->size()));
        if (!room.adjusted(-1, -kLineSlack, 1, kLineSlack).contains(r))
            return p;
        // The root's own rectangle has been tested by now, so text running off the page counts as
        // cut by the root.
        if (p == root)
            return nullptr;
        r.translate(QPointF(p->pos()));
    }
    return nullptr;
}

// WCAG calls text large from 18 points, or 14 points bold, which at 96 dpi is 24 and 18.67 pixels.
// QFontInfo tells the size of the font really used, not the one asked for.
bool IsLarge(const QWidget* w)
{
    QFontInfo info(w->font());
    int px = info.pixelSize();
    return px >= 24 || (info.bold() && px >= 19);
}

}  // namespace

QString ScreenFinding::describe() const
{
    // All four values go in through one arg call, so a text that itself holds "%1" is not filled
    // in a second time.
    const char* what = kind == Kind::kTextDoesNotFit ? "text does not fit" : "low contrast";
    return QStringLiteral("%1: %2 \"%3\" (%4)").arg(QLatin1String(what), widget, text, detail);
}

// The order of the two colours makes no difference. White on black gives 1.05 / 0.05 = 21; the
// 0.05 also keeps the divisor above zero.
double ContrastRatio(const QColor& a, const QColor& b)
{
    double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::vector<ScreenFinding> CheckScreen(QWidget* root, const QImage& shot)
{
    std::vector<ScreenFinding> out;
    if (!root)
        return out;
    QList<QWidget*> all = root->findChildren<QWidget*>();
    // findChildren leaves out the root, which may draw text itself. Findings come out in the order
    // of this list.
    all.prepend(root);
    for (QWidget* w : all) {
        // Visibility is asked relative to the root, so a root that has not been shown does not
        // hide its children from the check.
        if (w != root && !w->isVisibleTo(root))
            continue;
        if (w->width() <= 0 || w->height() <= 0)
            continue;
        std::optional<TextPiece> piece = PieceOf(w);
        if (!piece || piece->text.trimmed().isEmpty())
            continue;
        double alpha = DrawnAlpha(w, root);
        // Text this faint is taken as hidden, not as badly readable, and gets no finding of either
        // kind.
        if (alpha < 0.05)
            continue;
        QPointF origin = w == root ? QPointF() : QPointF(w->mapTo(root, QPoint(0, 0)));
        // The shot ends at the root's edge, so only the part of the text inside the root is looked
        // at.
        QRectF area = piece->area.translated(origin).intersected(QRectF(root->rect()));
        if (area.isEmpty() || !ShowsAt(root, w, area.center()))
            continue;
        const QString text = piece->text.simplified();
        // Any valid value of these properties exempts the widget from the size checks; its
        // contrast is still measured.
        const bool mayCut = w->property("textMayElide").isValid() || w->property("drawsOwnText").isValid();
        // A widget gets at most one size finding: the cut by an ancestor is looked for only when
        // the text fits its own widget. A contrast finding can still follow.
        if (!piece->fits && !mayCut)
            out.push_back({ScreenFinding::Kind::kTextDoesNotFit, NameOf(w), text, piece->needs});
        else if (std::optional<QRectF> box = TextBox(w); box && piece->fits && !mayCut && w != root)
            if (const QWidget* cut = CutBy(w, root, *box))
                out.push_back({ScreenFinding::Kind::kTextDoesNotFit, NameOf(w), text,
                               QStringLiteral("cut off by %1").arg(NameOf(cut))});
        if (piece->color.alpha() == 0)
            continue;
        std::optional<QColor> under = Background(shot, area);
        if (!under)
            continue;
        // The text's own alpha and the widget's opacity multiply: white at 0.4 in a view drawn at
        // 0.5 is blended at 0.2. The background needs no blending, as the shot already shows it as
        // drawn.
        QColor drawn = Over(piece->color, piece->color.alphaF() * alpha, *under);
        double ratio = ContrastRatio(drawn, *under);
        // The exceptions are matched against the colour as set, not the blended one, so a rule for
        // white at 102 works on any surface.
        double needed = NeededRatio(w, alpha, piece->color, *under, IsLarge(w) || !w->isEnabled());
        // The tiny allowance keeps a ratio that equals its limit from failing through rounding.
        if (ratio + 1e-6 < needed)
            out.push_back({ScreenFinding::Kind::kLowContrast, NameOf(w), text,
                           QStringLiteral("%1 on %2: %3:1, needs %4:1")
                               .arg(drawn.name(), under->name())
                               .arg(ratio, 0, 'f', 2)
                               .arg(needed, 0, 'f', 1)});
    }
    return out;
}

void ApplyScreenChecks(QWidget* root, const QImage& shot, const std::string& name)
{
    const char* env = std::getenv("ZV_SCREEN_CHECKS");
    // An unset or empty variable means "on", and so does any value other than "off" and "report".
    std::string mode = env && *env ? env : "on";
    if (mode == "off")
        return;
    std::vector<ScreenFinding> found = CheckScreen(root, shot);
    if (found.empty())
        return;
    if (mode == "report") {
        QFile log(QString::fromStdString(ScreensDirectory() + "/screen-checks.txt"));
        // Lines are appended, so the screens of one run collect in one file. If it cannot be
        // opened, the findings still go to stderr.
        bool open = log.open(QIODevice::Append | QIODevice::Text);
        for (const ScreenFinding& f : found) {
            QByteArray line = (QString::fromStdString(name) + QStringLiteral(": ") + f.describe()).toUtf8() + '\n';
            std::fputs(line.constData(), stderr);
            if (open)
                log.write(line);
        }
        return;
    }
    for (const ScreenFinding& f : found)
        ADD_FAILURE() << "screen " << name << ": " << f.describe().toStdString();
}
