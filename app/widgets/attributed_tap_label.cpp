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
    for (const NSAttributedString::Run& run : text.runs())
        out.addAttributes(run.format, run.start + 1, run.length);
    out.paragraphStyle() = text.paragraphStyle();
    QTextCharFormat f;
    f.setProperty(kImageProperty, image);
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
    if (index < 0 || index >= text.length()) return {};
    return text.formatAt(index).property(kLinkNameProperty).toString();
}

bool NSTextAttachment::isAttachmentAt(const NSAttributedString& text, int index)
{
    return index >= 0 && index < text.length() && text.string().at(index) == kCharacter &&
           text.formatAt(index).hasProperty(kSizeProperty);
}

QSizeF NSTextAttachment::attachmentSizeAt(const NSAttributedString& text, int index)
{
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
    color_ = color;
    update();
}

void AttributedTapLabel::relayout()
{
    if (!dirty_) return;
    dirty_ = false;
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
        r.format.setFontLetterSpacing(want - own);
        formats.push_back(r);
    }
    layout_.clearLayout();
    layout_.setText(shown);
    layout_.setFont(font());
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::NoWrap);
    layout_.setTextOption(option);
    layout_.setFormats(formats);
    layout_.beginLayout();
    QTextLine line = layout_.createLine();
    if (line.isValid()) {
        line.setLineWidth(1e6);
        line.setPosition(QPointF(0, 0));
    }
    layout_.endLayout();
}

QPointF AttributedTapLabel::origin() const
{
    const qreal h = layout_.lineCount() ? layout_.lineAt(0).height() : 0;
    return QPointF(0, std::max<qreal>(0, (height() - h) / 2));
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
    QTextLine line = layout_.lineAt(0);
    for (int i = 0; i < text_.length(); ++i) {
        if (!NSTextAttachment::isAttachmentAt(text_, i)) continue;
        const QSizeF size = NSTextAttachment::attachmentSizeAt(text_, i);
        const QImage image = text_.formatAt(i).property(NSTextAttachment::kImageProperty).value<QImage>();
        if (image.isNull()) continue;
        const qreal x = o.x() + line.cursorToX(i);
        const qreal y = o.y() + (line.height() - size.height()) / 2;
        p.drawImage(QRectF(QPointF(x, y), size), image);
    }
    p.restore();
}

int AttributedTapLabel::characterIndexAt(QPointF point)
{
    relayout();
    if (!layout_.lineCount() || text_.isEmpty()) return -1;
    const QPointF o = origin();
    QTextLine line = layout_.lineAt(0);
    const qreal x = point.x() - o.x(), y = point.y() - o.y();
    if (y < 0 || y >= line.height() || x < 0 || x >= line.naturalTextWidth()) return -1;
    for (int i = 0; i < text_.length(); ++i) {
        qreal a = line.cursorToX(i), b = line.cursorToX(i + 1);
        if (b < a) std::swap(a, b);
        if (x >= a && x < b) return i;
    }
    return -1;
}

QRectF AttributedTapLabel::characterRect(int index)
{
    relayout();
    if (index < 0 || index >= text_.length() || !layout_.lineCount()) return {};
    QTextLine line = layout_.lineAt(0);
    qreal a = line.cursorToX(index), b = line.cursorToX(index + 1);
    if (b < a) std::swap(a, b);
    const QPointF o = origin();
    return QRectF(o.x() + a, o.y(), b - a, line.height());
}

QSize AttributedTapLabel::sizeHint() const
{
    auto* self = const_cast<AttributedTapLabel*>(this);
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
    if (!rect().contains(event->position().toPoint())) return;
    // The action may replace this label's text (and its action): hand it copies.
    TapAction action = tap_;
    const QString text = text_.string();
    action(characterIndexAt(event->position()), text);
}

void AttributedTapLabel::resizeEvent(QResizeEvent* event)
{
    UIView::resizeEvent(event);
    dirty_ = true;
}

void AttributedTapLabel::changeEvent(QEvent* event)
{
    UIView::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        dirty_ = true;
        updateGeometry();
    }
}
