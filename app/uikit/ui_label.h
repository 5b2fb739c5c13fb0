// The thin UILabel: plain or styled text drawn by the label itself (never
// through Qt's rich-text guess), in its font and text colour, aligned
// horizontally as asked and centred vertically, wrapped to numberOfLines
// (0: as many as needed) with the tail truncated past the last line.
// The label's font is the widget's font (QWidget::setFont).
#pragma once

#include "app/uikit/ns_attributed_string.h"
#include "app/uikit/ui_view.h"

class QTextLayout;

class UILabel : public UIView {
    Q_OBJECT
    // What the label shows, for tools that read widgets by property (the test inspector).
    Q_PROPERTY(QString text READ text)
public:
    explicit UILabel(QWidget* parent = nullptr);
    explicit UILabel(const QRectF& frame, QWidget* parent = nullptr);

    // Plain text: shown as it stands, in the label's font and colour.
    void setText(const QString& text);
    QString text() const { return text_.string(); }
    // Styled text: formats the runs leave out come from the label.
    void setAttributedText(const NSAttributedString& text);
    const NSAttributedString& attributedText() const { return text_; }

    void setTextColor(const DynamicColor& color);
    const DynamicColor& textColor() const { return color_; }
    void setTextAlignment(Qt::Alignment alignment);
    Qt::Alignment textAlignment() const { return alignment_; }
    void setNumberOfLines(int lines);
    int numberOfLines() const { return lines_; }
    void setLineBreakMode(NSLineBreakMode mode);
    NSLineBreakMode lineBreakMode() const { return mode_; }

    // The text's size within `size` (width 0 or less: unbounded), whole points up.
    QSizeF sizeThatFits(const QSizeF& size) const override;
    // The width of the text on one line.
    qreal singleLineWidth() const;
    // How many lines the text takes at the label's width (at most numberOfLines).
    int lineCount() const;
    // Whether the whole text shows in the label's frame: no line cut or
    // truncated, and the lines no taller than the frame.
    bool textFits() const;
    // For layouts: the one-line size, and the height the text needs at a width.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }
    bool hasHeightForWidth() const override { return lines_ != 1; }
    int heightForWidth(int width) const override;

protected:
    void drawRect(QPainter& painter, const QRectF& rect) override;
    void changeEvent(QEvent* event) override;

private:
    struct Layout;
    Layout layOut(qreal width) const;

    NSAttributedString text_;
    DynamicColor color_{QColor(Qt::black)};
    Qt::Alignment alignment_ = Qt::AlignLeft;
    int lines_ = 1;
    NSLineBreakMode mode_ = NSLineBreakMode::kByTruncatingTail;
};
