/*
 * Keeps a list of blanks, images and texts and paints them in the order they were added. The add
 * methods only append and ask for a repaint; widths are measured when needed, by lineWidth and
 * again in drawRect, which moves x along by each item's width.
 */
#include "app/network/rich_line_view.h"

#include <QFontMetricsF>
#include <QPainter>

#include "app/uikit/ui_button.h"
#include "app/widgets/theme/ui_image.h"

void RuzRichLineView::clear()
{
    items_.clear();
    update();
}

void RuzRichLineView::addBlank(qreal width)
{
    Item i;
    i.kind = Item::kBlank;
    i.width = width;
    items_.push_back(i);
    update();
}

void RuzRichLineView::addImage(const QString& name, QSizeF size)
{
    Item i;
    i.kind = Item::kImage;
    i.imageName = name;
    i.image = UIImage::imageNamed(name, size, 2);
    // With no size given, the loaded image's own size is used for both drawing and line width.
    i.imageSize = size.isEmpty() ? UIImageSize(i.image) : size;
    items_.push_back(i);
    update();
}

void RuzRichLineView::addText(const QString& text, const QFont& font, const QColor& color)
{
    Item i;
    i.kind = Item::kText;
    i.text = text;
    i.font = font;
    i.color = color;
    items_.push_back(i);
    update();
}

QString RuzRichLineView::text() const
{
    QString out;
    for (const Item& i : items_)
        if (i.kind == Item::kText) out += i.text;
    return out;
}

void RuzRichLineView::setLineAlignment(Qt::Alignment alignment)
{
    alignment_ = alignment;
    update();
}

// Counts texts at full length, before any shortening in drawRect.
qreal RuzRichLineView::lineWidth() const
{
    qreal w = 0;
    for (const Item& i : items_) {
        if (i.kind == Item::kBlank) w += i.width;
        else if (i.kind == Item::kImage) w += i.imageSize.width();
        else w += QFontMetricsF(i.font).horizontalAdvance(i.text);
    }
    return w;
}

void RuzRichLineView::drawRect(QPainter& painter, const QRectF& rect)
{
    const qreal total = lineWidth();
    qreal x = rect.left();
    // For a line of 40 in a view 100 wide, centring starts at 30 and right alignment at 60.
    if (alignment_ & Qt::AlignHCenter) x = rect.left() + (rect.width() - total) / 2;
    else if (alignment_ & Qt::AlignRight) x = rect.right() - total;
    const qreal mid = rect.center().y();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Item& i : items_) {
        if (i.kind == Item::kBlank) {
            x += i.width;
        } else if (i.kind == Item::kImage) {
            if (!i.image.isNull())
                painter.drawImage(QRectF(QPointF(x, mid - i.imageSize.height() / 2), i.imageSize), i.image);
            x += i.imageSize.width();
        } else {
            const QFontMetricsF fm(i.font);
            const qreal available = rect.right() - x;
            // A text gets only the room left up to the right edge; once none is left, the width
            // passed is 0, not negative.
            const QString shown = fm.elidedText(i.text, Qt::ElideRight, std::max<qreal>(0, available));
            painter.setFont(i.font);
            painter.setPen(i.color);
            // drawText wants the baseline. With mid 20, ascent 10 and descent 4 it is 20 - 7 + 10
            // = 23.
            painter.drawText(QPointF(x, mid - (fm.ascent() + fm.descent()) / 2 + fm.ascent()), shown);
            x += fm.horizontalAdvance(shown);
        }
    }
}
