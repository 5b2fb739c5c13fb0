// A label of styled text (one line, or wrapped within a width) that carries
// image attachments and named links, and reports a click as the index of the character under it (a
// UTF-16 position, -1 on no character) with the label's text. An
// attachment is one U+FFFC character that takes the attachment's width and
// shows its image, centred on the line; the status line of the console
// draws its switch this way and finds its links by name.
#pragma once

#include <QImage>
#include <QSizeF>
#include <QTextLayout>

#include <functional>

#include "app/uikit/ns_attributed_string.h"
#include "app/uikit/ui_view.h"

// The attributes the label reads from an NSAttributedString's formats.
struct NSTextAttachment {
    static constexpr QChar kCharacter = QChar(0xFFFC);
    static constexpr int kImageProperty = QTextFormat::UserProperty + 0x4101;
    static constexpr int kSizeProperty = QTextFormat::UserProperty + 0x4102;
    static constexpr int kLinkNameProperty = QTextFormat::UserProperty + 0x4103;

    // `image` (null: an empty attachment that still takes `size`) and the
    // text that follows it, as one string: U+FFFC, then `text`.
    static NSAttributedString attributedStringWithAttachment(const QImage& image, QSizeF size,
                                                             const NSAttributedString& text);
    // Names the characters [start, start + length) as the link `name`.
    static void addLinkName(NSAttributedString& text, const QString& name, int start, int length);
    // The link name of the character at `index` ("" none or outside the text).
    static QString linkNameAt(const NSAttributedString& text, int index);
    static bool isAttachmentAt(const NSAttributedString& text, int index);
    static QSizeF attachmentSizeAt(const NSAttributedString& text, int index);
};

class AttributedTapLabel : public UIView {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
public:
    // (character index or -1, the label's text)
    using TapAction = std::function<void(int index, const QString& text)>;

    explicit AttributedTapLabel(QWidget* parent = nullptr);

    void setAttributedText(const NSAttributedString& text);
    const NSAttributedString& attributedText() const { return text_; }
    QString text() const { return text_.string(); }
    // Text without a colour of its own takes this one.
    void setTextColor(const QColor& color);
    // Empty: clicks are not reported.
    void setTapAction(TapAction action) { tap_ = std::move(action); }
    bool hasTapAction() const { return static_cast<bool>(tap_); }

    // The character under `point` (the label's coordinates), -1 for none.
    int characterIndexAt(QPointF point);
    // The rectangle the character at `index` takes (empty outside the text).
    QRectF characterRect(int index);
    // Wraps the text into lines no wider than `maxLineWidth` (nor than the
    // label less the insets), with `inset` on all four sides; a
    // `maxLineWidth` of 0 is the single line without insets.
    void setWrapping(qreal maxLineWidth, qreal inset);
    bool isWrapping() const { return wrapWidth_ > 0; }
    qreal inset() const { return inset_; }
    // The size the text takes in a label at most `maxWidth` wide, insets included.
    QSizeF fittingSize(qreal maxWidth);
    int lineCount();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

protected:
    void drawRect(QPainter& painter, const QRectF& rect) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void relayout();
    void layoutAt(qreal lineWidth);
    qreal lineWidthFor(qreal labelWidth) const;
    qreal textHeight() const;
    QPointF origin() const;

    NSAttributedString text_;
    QColor color_ = Qt::white;
    TapAction tap_;
    QTextLayout layout_;
    bool dirty_ = true;
    qreal wrapWidth_ = 0;
    qreal inset_ = 0;
};
