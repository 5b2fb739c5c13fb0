// One line of mixed content drawn left to right and centred vertically:
// blanks of given widths, bundle images at their size, and texts in their
// font and colour. The rows of the target chooser and the card's status and
// loss title are such lines; tests read the items back.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>

#include <vector>

#include "app/uikit/ui_view.h"

class RuzRichLineView : public UIView {
    Q_OBJECT
    // The line's texts, for tools that read widgets by property.
    Q_PROPERTY(QString text READ text)
public:
    struct Item {
        enum Kind { kBlank, kImage, kText };
        Kind kind = kBlank;
        qreal width = 0;     // blank
        QString imageName;   // image
        QImage image;
        QSizeF imageSize;
        QString text;        // text
        QFont font;
        QColor color;
    };

    using UIView::UIView;

    void clear();
    void addBlank(qreal width);
    // The bundle's image `name` at `size` (its own size when empty).
    void addImage(const QString& name, QSizeF size = {});
    void addText(const QString& text, const QFont& font, const QColor& color);
    const std::vector<Item>& items() const { return items_; }
    QString text() const;
    // Horizontal alignment of the whole line within the view.
    void setLineAlignment(Qt::Alignment alignment);
    qreal lineWidth() const;

protected:
    void drawRect(QPainter& painter, const QRectF& rect) override;

private:
    std::vector<Item> items_;
    Qt::Alignment alignment_ = Qt::AlignLeft;
};
