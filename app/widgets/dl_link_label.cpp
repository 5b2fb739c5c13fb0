/*
 * Shows plain text through its own QTextLayout and uses that same layout to find which phrase a
 * press lands on. Changes to text, font, size or phrase formats only set dirty_; the layout is
 * rebuilt in relayout() when painting or measuring next needs it. A press measures the click items
 * afresh, then runs the block of the first item whose rectangles contain the point.
 */
#include "app/widgets/dl_link_label.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTextLine>

#include <cmath>

DLLinkLabelClickItemPtr DLLinkLabelClickItem::itemWithText(const QString& text, int location, int length,
                                                          const QVariant& transmitBody)
{
    auto item = std::make_shared<DLLinkLabelClickItem>();
    item->text = text;
    item->location = location;
    item->length = length;
    item->transmitBody = transmitBody;
    return item;
}

DLLinkLabelClickItemPtr DLLinkLabelClickItem::itemWithTransmitBody(const QVariant& transmitBody)
{
    // With a length of 0, measure() has no characters to loop over, so the item has no rectangles
    // and a press cannot hit it until a caller fills in a range.
    return itemWithText(QString(), 0, 0, transmitBody);
}

DLLinkLabel::DLLinkLabel(QWidget* parent) : QLabel(parent)
{
    QLabel::setTextFormat(Qt::PlainText);
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

void DLLinkLabel::setText(const QString& text)
{
    // The formats are character ranges into the old text, so they go when it changes. The
    // comparison has to come before QLabel::setText(), after which the two strings would be equal.
    if (text != QLabel::text())
        formats_.clear();
    QLabel::setText(text);
    dirty_ = true;
    update();
}

void DLLinkLabel::setFont(const QFont& font)
{
    QLabel::setFont(font);
    dirty_ = true;
    update();
}

void DLLinkLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    dirty_ = true;
}

void DLLinkLabel::relayout()
{
    if (!dirty_)
        return;
    dirty_ = false;
    layout_.clearLayout();
    layout_.setText(QLabel::text());
    layout_.setFont(font());
    QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout_.setTextOption(option);
    layout_.setFormats(formats_);
    double lineWidth = std::max(1, width() - 2 * margin());
    layout_.beginLayout();
    double y = 0;
    for (;;) {
        QTextLine line = layout_.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(lineWidth);
        // The order matters: the width decides which characters the line takes, this call may
        // shorten it, and the next createLine() carries on where the shortened line ends.
        keepPhrasesWhole(line);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout_.endLayout();
}

void DLLinkLabel::keepPhrasesWhole(QTextLine& line) const
{
    // A clickable phrase split over two lines reads as two links (and, in
    // Chinese, breaks inside a word): the line ends before the phrase instead,
    // unless the phrase starts the line (it is then wider than the label).
    const int start = line.textStart();
    const int end = start + line.textLength();
    for (const QTextLayout::FormatRange& r : formats_) {
        // For a line covering 0 to 20 and a phrase at 15 of length 10, 25 is past the end, so the
        // line is cut to 15 columns and the phrase opens the next one.
        if (r.start > start && r.start < end && r.start + r.length > end) {
            line.setNumColumns(r.start - start);
            return;
        }
    }
}

QPointF DLLinkLabel::layoutOrigin() const
{
    // Vertically centred, as a label shows its text.
    double h = layout_.boundingRect().height();
    // A 16 high text in a 40 high label starts at 12; one taller than the label starts at 0 rather
    // than above it. Horizontal alignment is left to the layout's text option.
    double y = (alignment() & Qt::AlignTop) ? margin() : (height() - h) / 2.0;
    return QPointF(margin(), std::max(0.0, y));
}

QSize DLLinkLabel::sizeHint() const
{
    QFontMetrics fm(font());
    QSize s = fm.size(0, QLabel::text());
    return QSize(s.width() + 2 * margin() + 1, s.height() + 2 * margin());
}

void DLLinkLabel::paintEvent(QPaintEvent*)
{
    // Has to run before layoutOrigin(), which reads the height of the finished layout.
    relayout();
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    layout_.draw(&p, layoutOrigin());
}

QRectF DLLinkLabel::characterRect(int position)
{
    relayout();
    QTextLine line = layout_.lineForTextPosition(position);
    if (!line.isValid())
        return {};
    double x1 = line.cursorToX(position);
    // The far edge is the cursor position after the character. In right-to-left text it lies to
    // the left, hence the swap that keeps the width positive.
    double x2 = line.cursorToX(position + 1);
    if (x2 < x1)
        std::swap(x1, x2);
    QPointF o = layoutOrigin();
    return QRectF(o.x() + x1, o.y() + line.y(), x2 - x1, line.height());
}

DLLinkLabelClickItemPtr DLLinkLabel::addClickText(const QString& phrase, const QTextCharFormat& format,
                                                  const QVariant& transmitBody,
                                                  std::function<void(const QVariant&)> clickItemBlock)
{
    if (phrase.isEmpty())
        return nullptr;
    qsizetype at = QLabel::text().indexOf(phrase);
    if (at < 0)
        return nullptr;
    QTextLayout::FormatRange range;
    range.start = int(at);
    range.length = int(phrase.size());
    range.format = format;
    formats_.push_back(range);
    // Set before addClickItem() below, whose measuring then lays the text out with the new format;
    // a bold phrase, for instance, has wider characters.
    dirty_ = true;
    update();
    auto item = DLLinkLabelClickItem::itemWithText(phrase, int(at), int(phrase.size()), transmitBody);
    item->clickBlock = std::move(clickItemBlock);
    addClickItem(item);
    return item;
}

void DLLinkLabel::addClickItem(const DLLinkLabelClickItemPtr& item)
{
    if (!item)
        return;
    measure(*item);
    clickItems_.push_back(item);
}

void DLLinkLabel::measure(DLLinkLabelClickItem& item)
{
    item.textRects.clear();
    for (int k = 0; k < item.length; ++k) item.textRects.push_back(characterRect(item.location + k));
}

void DLLinkLabel::cleanClickItems() { clickItems_.clear(); }

void DLLinkLabel::mousePressEvent(QMouseEvent* event)
{
    // The rectangles follow the current layout (a resize moves them).
    for (auto& item : clickItems_) measure(*item);
    QPointF at = event->position();
    // Accepted even when no phrase is hit, so the press does not travel on to the parent widget.
    event->accept();
    for (const auto& item : clickItems_) {
        if (!item->clickBlock)
            continue;
        for (const QRectF& r : item->textRects) {
            if (r.contains(at)) {
                // Block and value are copied because the block may clear the items or delete the
                // label; nothing of the label is touched after the call.
                auto block = item->clickBlock;
                QVariant body = item->transmitBody;
                block(body);
                return;
            }
        }
    }
}
