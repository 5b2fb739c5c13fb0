/*
 * Lays out and paints text with QTextLayout. layOut does the main work: for a given width it wraps
 * the text, limits it to lines_, builds a separate ellipsis line when the text is cut, and totals
 * the size. Nothing is cached, so the measuring methods and drawRect each run it afresh with the
 * current text, font and colour, and agree when given the same width. Changing the text or the
 * number of lines also calls updateGeometry, because the size hint depends on them.
 */
#include "app/uikit/ui_label.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>
#include <QtMath>

#include <memory>

// The label's lines at one width: the wrapped layout, and the last line
// redone with an ellipsis when the text goes on past it.
struct UILabel::Layout {
    // A QTextLayout can be neither copied nor moved; holding it by pointer lets layOut return a
    // Layout by value.
    std::unique_ptr<QTextLayout> body;
    int shown = 0;  // lines of `body` drawn
    std::unique_ptr<QTextLayout> tail;  // replaces line `shown` - 1 when set
    qreal height = 0;
    qreal width = 0;  // widest line
    qreal spacing = 0;
    bool cut = false;  // lines left out or the last one wider than the room
};

namespace {

// QTextLayout breaks a line at a LineSeparator, not at '\n'. One character replaces one, so run
// positions in the original string still hold.
QString LayoutText(const QString& s)
{
    QString out = s;
    out.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return out;
}

// Converts the styled runs that touch the span of `count` characters at `from` into format ranges
// counted from its start. Gaps get the base format alone: a run over 2 to 4 in a span of 6 yields
// base for 0 to 2, the merged format for 2 to 4 and base for 4 to 6. This needs runs in ascending
// order without overlap, as `covered` just follows the end of the last one.
QList<QTextLayout::FormatRange> Formats(const NSAttributedString& text, const QTextCharFormat& base, int from,
                                        int count)
{
    QList<QTextLayout::FormatRange> out;
    int end = from + count;
    int covered = from;
    auto add = [&](int s, int e, const QTextCharFormat& f) {
        if (s >= e)
            return;
        QTextCharFormat merged = base;
        // The run's own properties win; the base supplies what it leaves out.
        merged.merge(f);
        out.append(QTextLayout::FormatRange{s - from, e - s, merged});
    };
    for (const auto& r : text.runs()) {
        int s = std::max(r.start, from), e = std::min(r.start + r.length, end);
        if (s >= e)
            continue;
        add(covered, s, QTextCharFormat());
        add(s, e, r.format);
        covered = e;
    }
    add(covered, end, QTextCharFormat());
    return out;
}

}  // namespace

UILabel::UILabel(QWidget* parent) : UIView(parent) {}

UILabel::UILabel(const QRectF& frame, QWidget* parent) : UIView(frame, parent) {}

void UILabel::setText(const QString& text)
{
    text_ = NSAttributedString(text);
    updateGeometry();
    update();
}

void UILabel::setAttributedText(const NSAttributedString& text)
{
    text_ = text;
    updateGeometry();
    update();
}

void UILabel::setTextColor(const DynamicColor& color)
{
    color_ = color;
    update();
}

void UILabel::setTextAlignment(Qt::Alignment alignment)
{
    // Vertical flags are dropped, as drawRect centres the lines vertically itself.
    alignment_ = alignment & Qt::AlignHorizontal_Mask;
    update();
}

void UILabel::setNumberOfLines(int lines)
{
    // A negative count becomes 0, which means no limit.
    lines_ = std::max(0, lines);
    updateGeometry();
    update();
}

void UILabel::setLineBreakMode(NSLineBreakMode mode)
{
    mode_ = mode;
    update();
}

void UILabel::changeEvent(QEvent* event)
{
    // A light/dark colour resolves through the palette, so a palette change can alter the text
    // colour.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange)
        update();
    UIView::changeEvent(event);
}

UILabel::Layout UILabel::layOut(qreal width) const
{
    Layout out;
    const NSParagraphStyle& ps = text_.paragraphStyle();
    out.spacing = ps.lineSpacing;
    // A mode or alignment set in the text's paragraph style wins over the label's own.
    NSLineBreakMode mode = ps.lineBreakMode.value_or(mode_);
    Qt::Alignment align = ps.alignment.value_or(alignment_);
    bool unbounded = width <= 0;
    qreal lineWidth = unbounded ? 1e6 : width;

    QTextCharFormat base;
    base.setFont(font());
    base.setForeground(color_.resolve(this));
    QTextOption option;
    option.setAlignment(align);
    // A single line is not wrapped, yet a line separator still ends it: "a\nb" gives a total of 2
    // with 1 shown, and so counts as cut.
    bool oneLine = lines_ == 1;
    option.setWrapMode(oneLine || mode == NSLineBreakMode::kByClipping
                           ? (oneLine ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere)
                           : (mode == NSLineBreakMode::kByCharWrapping ? QTextOption::WrapAnywhere
                                                                       : QTextOption::WrapAtWordBoundaryOrAnywhere));

    QString shown = LayoutText(text_.string());
    out.body = std::make_unique<QTextLayout>(shown, font());
    out.body->setTextOption(option);
    out.body->setFormats(Formats(text_, base, 0, text_.length()));
    out.body->beginLayout();
    int total = 0;
    for (;;) {
        QTextLine line = out.body->createLine();
        if (!line.isValid())
            break;
        // The width decides how many characters this line takes, so it must be set before the next
        // createLine.
        line.setLineWidth(lineWidth);
        ++total;
    }
    out.body->endLayout();
    out.shown = lines_ > 0 ? std::min(total, lines_) : total;
    // Text is cut when lines are left out, or when the last shown line is wider than the room, as
    // a long unwrapped line is. The half point absorbs rounding.
    bool cut = total > out.shown ||
               (!unbounded && out.shown > 0 && out.body->lineAt(out.shown - 1).naturalTextWidth() > lineWidth + 0.5);
    out.cut = cut;
    if (cut && mode == NSLineBreakMode::kByTruncatingTail && out.shown > 0) {
        QTextLine last = out.body->lineAt(out.shown - 1);
        int from = last.textStart();
        // The tail takes all the text from the start of the last shown line, so the elision can
        // fill the whole width; breaks become spaces to keep it on one line.
        QString rest = text_.string().mid(from);
        rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
        QTextCharFormat at = base;
        at.merge(text_.formatAt(from));
        QString elided = QFontMetricsF(at.font()).elidedText(rest, Qt::ElideRight, lineWidth);
        out.tail = std::make_unique<QTextLayout>(elided, font());
        QTextOption tailOption = option;
        tailOption.setWrapMode(QTextOption::NoWrap);
        out.tail->setTextOption(tailOption);
        // The last character is taken as the ellipsis. If seven characters survive before it, the
        // size is 8 and `keep` is 7: those seven keep their own runs, and the ellipsis gets the
        // format found at the line's start.
        int keep = std::max<int>(0, int(elided.size()) - 1);
        auto formats = Formats(text_, base, from, keep);
        if (elided.size() > keep)
            formats.append(QTextLayout::FormatRange{keep, int(elided.size()) - keep, at});
        out.tail->setFormats(formats);
        out.tail->beginLayout();
        QTextLine t = out.tail->createLine();
        if (t.isValid())
            t.setLineWidth(lineWidth);
        out.tail->endLayout();
    }
    for (int i = 0; i < out.shown; ++i) {
        // The tail stands in for the body line it replaces, so its height and width are the ones
        // counted.
        QTextLine line = (out.tail && i == out.shown - 1) ? out.tail->lineAt(0) : out.body->lineAt(i);
        out.height += line.height();
        out.width = std::max(out.width, std::min(line.naturalTextWidth(), lineWidth));
    }
    // Spacing goes between lines only: three lines with a spacing of 4 add 8.
    if (out.shown > 1)
        out.height += out.spacing * (out.shown - 1);
    return out;
}

QSizeF UILabel::sizeThatFits(const QSizeF& size) const
{
    // An empty layout would still produce one line of the font's height, so empty text is answered
    // here.
    if (text_.isEmpty())
        return QSizeF(0, 0);
    Layout l = layOut(size.width());
    // Rounded up, so that a frame of this size does not fall a fraction short of the text.
    return QSizeF(qCeil(l.width), qCeil(l.height));
}

qreal UILabel::singleLineWidth() const
{
    if (text_.isEmpty())
        return 0;
    QTextCharFormat base;
    base.setFont(font());
    // Breaks become spaces; otherwise only the part before the first break would be measured.
    QTextLayout layout(LayoutText(text_.string()).replace(QChar::LineSeparator, QLatin1Char(' ')), font());
    layout.setFormats(Formats(text_, base, 0, text_.length()));
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    qreal w = 0;
    if (line.isValid()) {
        line.setLineWidth(1e6);
        w = line.naturalTextWidth();
    }
    layout.endLayout();
    return w;
}

QSize UILabel::sizeHint() const
{
    // A width of 0 means unbounded, so the hint is the unwrapped text, broken only at its own line
    // breaks.
    QSizeF s = sizeThatFits(QSizeF(0, 0));
    return QSize(qCeil(s.width()), std::max(qCeil(s.height()), text_.isEmpty() ? 0 : fontMetrics().height()));
}

int UILabel::heightForWidth(int width) const
{
    return qCeil(sizeThatFits(QSizeF(width, 0)).height());
}

int UILabel::lineCount() const
{
    return text_.isEmpty() ? 0 : layOut(width()).shown;
}

bool UILabel::textFits() const
{
    if (text_.isEmpty())
        return true;
    Layout l = layOut(width());
    // A line's leading may run a little past the frame without cutting a glyph.
    return !l.cut && l.height <= height() + 2;
}

void UILabel::drawRect(QPainter& painter, const QRectF& rect)
{
    if (text_.isEmpty())
        return;
    Layout l = layOut(rect.width());
    // A 20-point text in a 50-point rect starts 15 below the top. Text taller than the rect starts
    // above it and loses equal parts at top and bottom to the clip.
    qreal y = rect.top() + (rect.height() - l.height) / 2;
    painter.save();
    painter.setClipRect(rect);
    for (int i = 0; i < l.shown; ++i) {
        bool isTail = l.tail && i == l.shown - 1;
        QTextLayout* layout = isTail ? l.tail.get() : l.body.get();
        // The tail layout holds a single line, so its index is 0 wherever it is drawn.
        QTextLine line = layout->lineAt(isTail ? 0 : i);
        // Each line is drawn at its own place; the layout's positions are ignored.
        line.setPosition(QPointF(0, 0));
        line.draw(&painter, QPointF(rect.left(), y));
        y += line.height() + l.spacing;
    }
    painter.restore();
}
