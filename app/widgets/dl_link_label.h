// A label in which chosen phrases are clickable and hand a value to a block
// (the agreement lines of the login screens). The label lays its text out
// once in a QTextLayout, paints it from there with the phrases' character
// formats, and takes each phrase's character rectangles from the same layout.
#pragma once

#include <QLabel>
#include <QRectF>
#include <QTextCharFormat>
#include <QTextLayout>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class DLLinkLabelClickItem {
public:
    static std::shared_ptr<DLLinkLabelClickItem> itemWithText(const QString& text, int location, int length,
                                                              const QVariant& transmitBody);
    static std::shared_ptr<DLLinkLabelClickItem> itemWithTransmitBody(const QVariant& transmitBody);

    QString text;
    int location = 0;
    int length = 0;
    std::vector<QRectF> textRects;  // one per character, in the label's coordinates
    QRectF textRect;                // kept for callers, unused by the label
    QVariant transmitBody;
    std::function<void(const QVariant&)> clickBlock;
};
using DLLinkLabelClickItemPtr = std::shared_ptr<DLLinkLabelClickItem>;

class DLLinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit DLLinkLabel(QWidget* parent = nullptr);

    // Plain text; the phrases' formats stay only for the same text.
    void setText(const QString& text);
    void setFont(const QFont& font);
    // The first occurrence of `phrase` gets `format` and becomes clickable;
    // a phrase not in the text changes nothing. Returns the item, or null.
    DLLinkLabelClickItemPtr addClickText(const QString& phrase, const QTextCharFormat& format,
                                         const QVariant& transmitBody,
                                         std::function<void(const QVariant&)> clickItemBlock);
    // Measures the item's character rectangles and appends it.
    void addClickItem(const DLLinkLabelClickItemPtr& item);
    // Every phrase inert; their styling stays.
    void cleanClickItems();
    const std::vector<DLLinkLabelClickItemPtr>& clickItems() const { return clickItems_; }
    // The rectangle of the character at `position`, in the label's coordinates.
    QRectF characterRect(int position);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();
    void keepPhrasesWhole(QTextLine& line) const;
    void measure(DLLinkLabelClickItem& item);
    QPointF layoutOrigin() const;

    QTextLayout layout_;
    QList<QTextLayout::FormatRange> formats_;
    std::vector<DLLinkLabelClickItemPtr> clickItems_;
    bool dirty_ = true;
};
