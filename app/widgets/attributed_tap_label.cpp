/*
 * Lays out styled text, paints it with images over the places kept for them, and turns a point
 * back into a character index. New text, wrapping, size or font only marks the layout dirty, and
 * relayout rebuilds it before the next drawing or lookup. Drawing and lookups share origin(), so a
 * click lands on the character seen there. The laid-out string has the same length as text_, so an
 * index means the same character in both.
 */
#include "app/widgets/attributed_tap_label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLine>

#include <algorithm>
#include <cmath>

namespace {

// The attachment's character is laid out as a no-break space widened to the
// attachment: its own glyph would be the font's replacement box.
constexpr QChar kAttachmentStandIn = QChar(0x00A0);

}  // namespace

NSAttributedString NSTextAttachment::attributedStringWithAttachment(const QImage& image, QSizeF size,
                                                                    const NSAttributedString& text)
{
    NSAttributedString out(QString(kCharacter) + text.string());
    // The attachment takes position 0, so each run moves one place right: a run over 0 to 2 now
    // covers 1 to 3.
    for (const NSAttributedString::Run& run : text.runs())
        out.addAttributes(run.format, run.start + 1, run.length);
    out.paragraphStyle() = text.paragraphStyle();
    QTextCharFormat f;
    f.setProperty(kImageProperty, image);
    // The size is what marks the character as an attachment for isAttachmentAt, so it is set even
    // when the image is null.
    f.setProperty(kSizeProperty, size);
    out.addAttributes(f, 0, 1);
    return out;
}

void NSTextAttachment::addLinkName(NSAttributedString& text, const QString& name, int start, int length)
{
    QTextCharFormat f;
    f.setProperty(kLinkNameProperty, name);
    text.addAttributes(f, start, length);
}

QString NSTextAttachment::linkNameAt(const NSAttributedString& text, int index)
{
    // Takes the -1 that characterIndexAt gives for no character, so a click's index can be passed
    // straight in.
    if (index < 0 || index >= text.length()) return {};
    return text.formatAt(index).property(kLinkNameProperty).toString();
}

bool NSTextAttachment::isAttachmentAt(const NSAttributedString& text, int index)
{
    // Both the character and the size are required: a bare U+FFFC in ordinary text is treated as
    // text.
    return index >= 0 && index < text.length() && text.string().at(index) == kCharacter &&
           text.formatAt(index).hasProperty(kSizeProperty);
}

QSizeF NSTextAttachment::attachmentSizeAt(const NSAttributedString& text, int index)
{
    // The default QSizeF is -1 by -1, not 0 by 0, so callers check isAttachmentAt before using the
    // size.
    if (!isAttachmentAt(text, index)) return {};
    return text.formatAt(index).property(kSizeProperty).toSizeF();
}

AttributedTapLabel::AttributedTapLabel(QWidget* parent) : UIView(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void AttributedTapLabel::setAttributedText(const NSAttributedString& text)
{
    text_ = text;
    dirty_ = true;
    updateGeometry();
    update();
}

void AttributedTapLabel::setTextColor(const QColor& color)
{
    // Colour doesn't change any measurement, so a repaint is enough and the layout stays.
    color_ = color;
    update();
}

void AttributedTapLabel::setWrapping(qreal maxLineWidth, qreal inset)
{
    wrapWidth_ = std::max<qreal>(0, maxLineWidth);
    // Insets exist only with wrapping: a width of 0 with an inset of 12 stores an inset of 0.
    inset_ = wrapWidth_ > 0 ? std::max<qreal>(0, inset) : 0;
    dirty_ = true;
    updateGeometry();
    update();
}

qreal AttributedTapLabel::lineWidthFor(qreal labelWidth) const
{
    // Without wrapping the line is given more width than a label would have.
    if (wrapWidth_ <= 0) return 1e6;
    const qreal room = labelWidth - 2 * inset_;
    // Never narrower than a character would need to make progress.
    return std::max<qreal>(1, std::min(wrapWidth_, room > 0 ? room : wrapWidth_));
}

void AttributedTapLabel::relayout()
{
    if (!dirty_) return;
    dirty_ = false;
    layoutAt(lineWidthFor(width()));
}

// Builds the layout for the given line width and leaves dirty_ to its callers, because fittingSize
// uses it with widths that aren't the label's.
void AttributedTapLabel::layoutAt(qreal lineWidth)
{
    QString shown = text_.string();
    QList<QTextLayout::FormatRange> formats;
    for (const NSAttributedString::Run& run : text_.runs()) {
        QTextLayout::FormatRange r;
        r.start = run.start;
        r.length = run.length;
        r.format = run.format;
        formats.push_back(r);
    }
    for (int i = 0; i < shown.size(); ++i) {
        if (!NSTextAttachment::isAttachmentAt(text_, i)) continue;
        // One character replaces one character, so the positions of runs, links and clicks don't
        // shift.
        shown[i] = kAttachmentStandIn;
        QTextCharFormat base = text_.formatAt(i);
        QFont font = base.hasProperty(QTextFormat::FontFamilies) ? base.font() : this->font();
        const qreal own = QFontMetricsF(font).horizontalAdvance(kAttachmentStandIn);
        const qreal want = NSTextAttachment::attachmentSizeAt(text_, i).width();
        font.setLetterSpacing(QFont::AbsoluteSpacing, want - own);
        QTextLayout::FormatRange r;
        r.start = i;
        r.length = 1;
        r.format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        // Letter spacing adds to the character's own advance: a space 4 wide standing for an
        // attachment 30 wide gets 26 more. The difference is negative for an attachment narrower
        // than the space.
        r.format.setFontLetterSpacing(want - own);
        formats.push_back(r);
    }
    layout_.clearLayout();
    layout_.setText(shown);
    layout_.setFont(font());
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(wrapWidth_ > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout_.setTextOption(option);
    layout_.setFormats(formats);
    layout_.beginLayout();
    qreal y = 0;
    // Bounded: each line takes at least one character.
    for (int n = 0; n <= shown.size(); ++n) {
        QTextLine line = layout_.createLine();
        if (!line.isValid()) break;
        // The width makes the line take its text, so it must be set before the height is read
        // below.
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
        if (wrapWidth_ <= 0) break;
    }
    layout_.endLayout();
}

qreal AttributedTapLabel::textHeight() const
{
    qreal h = 0;
    for (int i = 0; i < layout_.lineCount(); ++i) h += layout_.lineAt(i).height();
    return h;
}

QPointF AttributedTapLabel::origin() const
{
    const qreal h = textHeight();
    // Centres the text vertically but never above the inset: 16 high in a label of 40 starts at
    // 12, while text taller than the label starts at the inset and loses its bottom.
    return QPointF(inset_, std::max<qreal>(inset_, (height() - h) / 2));
}

void AttributedTapLabel::drawRect(QPainter& p, const QRectF& rect)
{
    UIView::drawRect(p, rect);
    relayout();
    if (!layout_.lineCount()) return;
    const QPointF o = origin();
    p.setPen(color_);
    p.save();
    p.setClipRect(QRectF(0, 0, width(), height()));
    layout_.draw(&p, o);
    for (int i = 0; i < text_.length(); ++i) {
        if (!NSTextAttachment::isAttachmentAt(text_, i)) continue;
        const QSizeF size = NSTextAttachment::attachmentSizeAt(text_, i);
        const QImage image = text_.formatAt(i).property(NSTextAttachment::kImageProperty).value<QImage>();
        // A null image draws nothing, but its space in the line remains.
        if (image.isNull()) continue;
        QTextLine line = layout_.lineForTextPosition(i);
        if (!line.isValid()) continue;
        const qreal x = o.x() + line.cursorToX(i);
        // Centred on the line, whose height the attachment doesn't change: 12 high on a line of 20
        // starts 4 down, and 30 high starts 5 above the line.
        const qreal y = o.y() + line.y() + (line.height() - size.height()) / 2;
        p.drawImage(QRectF(QPointF(x, y), size), image);
    }
    p.restore();
}

// Finds the line that contains the point's height, then the character whose span contains its x.
// Points in the insets, past a line's text or below the last line give -1.
int AttributedTapLabel::characterIndexAt(QPointF point)
{
    relayout();
    if (!layout_.lineCount() || text_.isEmpty()) return -1;
    const QPointF o = origin();
    const qreal x = point.x() - o.x(), y = point.y() - o.y();
    for (int l = 0; l < layout_.lineCount(); ++l) {
        QTextLine line = layout_.lineAt(l);
        if (y < line.y() || y >= line.y() + line.height()) continue;
        if (x < 0 || x >= line.naturalTextWidth()) return -1;
        const int end = line.textStart() + line.textLength();
        for (int i = line.textStart(); i < end; ++i) {
            qreal a = line.cursorToX(i), b = line.cursorToX(i + 1);
            // In right-to-left text the next position lies to the left, so the edges are put in
            // order.
            if (b < a) std::swap(a, b);
            // The left edge belongs to the character and the right edge to the next: with spans 0
            // to 7 and 7 to 15, x = 7 gives the second.
            if (x >= a && x < b) return i;
        }
        return -1;
    }
    return -1;
}

QRectF AttributedTapLabel::characterRect(int index)
{
    relayout();
    if (index < 0 || index >= text_.length() || !layout_.lineCount()) return {};
    QTextLine line = layout_.lineForTextPosition(index);
    if (!line.isValid()) return {};
    qreal a = line.cursorToX(index), b = line.cursorToX(index + 1);
    // The last character of a wrapped line ends at the line's natural end.
    if (index + 1 == line.textStart() + line.textLength() && b <= a) b = line.naturalTextWidth();
    if (b < a) std::swap(a, b);
    const QPointF o = origin();
    return QRectF(o.x() + a, o.y() + line.y(), b - a, line.height());
}

int AttributedTapLabel::lineCount()
{
    relayout();
    return layout_.lineCount();
}

// Measures by laying out the shared layout_ at another width, so results read from the layout
// earlier no longer hold.
QSizeF AttributedTapLabel::fittingSize(qreal maxWidth)
{
    layoutAt(lineWidthFor(maxWidth));
    qreal w = 0;
    for (int i = 0; i < layout_.lineCount(); ++i) w = std::max(w, layout_.lineAt(i).naturalTextWidth());
    const qreal h = layout_.lineCount() ? textHeight() : QFontMetricsF(font()).height();
    // The label's own width may differ: lay out again at the next use.
    dirty_ = true;
    // Text 150 by 32 with an inset of 10 needs 170 by 52.
    return QSizeF(w + 2 * inset_, h + 2 * inset_);
}

QSize AttributedTapLabel::sizeHint() const
{
    // The cast lets a const method rebuild the layout, which is only a cache of the text, font and
    // wrapping.
    auto* self = const_cast<AttributedTapLabel*>(this);
    if (wrapWidth_ > 0) {
        // The insets are added because lineWidthFor takes them off again: 200 with an inset of 10
        // goes in as 220 and wraps at 200.
        const QSizeF s = self->fittingSize(wrapWidth_ + 2 * inset_);
        return QSize(int(std::ceil(s.width())), int(std::ceil(s.height())));
    }
    self->relayout();
    if (!layout_.lineCount()) return QSize(0, int(std::ceil(QFontMetricsF(font()).height())));
    QTextLine line = layout_.lineAt(0);
    return QSize(int(std::ceil(line.naturalTextWidth())), int(std::ceil(line.height())));
}

void AttributedTapLabel::mousePressEvent(QMouseEvent* event)
{
    // Taken, so the click is this label's and not the view's under it.
    event->accept();
}

void AttributedTapLabel::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton || !tap_) return;
    // Letting go outside the label cancels the click.
    if (!rect().contains(event->position().toPoint())) return;
    // The action may replace this label's text (and its action): hand it copies.
    TapAction action = tap_;
    const QString text = text_.string();
    // The action also runs for a click on no character, with index -1.
    action(characterIndexAt(event->position()), text);
}

void AttributedTapLabel::resizeEvent(QResizeEvent* event)
{
    UIView::resizeEvent(event);
    // Both the wrap width and the alignment depend on the label's size, so the lines are built
    // again at the next use.
    dirty_ = true;
}

void AttributedTapLabel::changeEvent(QEvent* event)
{
    UIView::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The character widths and the size hint both come from the font.
        dirty_ = true;
        updateGeometry();
    }
}
