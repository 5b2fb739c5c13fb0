/*
 * Lays out and presents a bubble with a message, a confirm button and an arrow that points at an
 * anchor widget. The shorter showPopoverFrom overloads fill in defaults and end in the longest
 * one, which applies the look, measures the content, chooses and clamps the position and then
 * presents the overlay over the anchor's window. Dismissing fades the overlay out first and runs
 * the handlers afterwards. Look and padding are read at the time of showing, so they must be set
 * before it.
 */
#include "app/widgets/contextual_popover_view.h"

#include <QMouseEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QAbstractTextDocumentLayout>
#include <QTextDocument>

#include <cmath>
#include <cstdio>

#include "app/widgets/label_categories.h"

namespace {

// Used both for measuring and for the widgets, so the computed sizes match what is drawn. The size
// is in pixels and does not depend on the screen's resolution in points.
QFont font13()
{
    QFont f;
    f.setPixelSize(13);
    return f;
}

// The size the message needs at line spacing 4 within `width`.
QSizeF messageSize(const QString& text, double width)
{
    // An empty message takes no height, not even that of one line.
    if (text.isEmpty())
        return {0, 0};
    QTextDocument doc;
    doc.setDefaultFont(font13());
    doc.setDocumentMargin(0);
    QTextCursor cursor(&doc);
    QTextBlockFormat block;
    // Adds 4 pixels between lines; setText is given the same spacing for the label, and the two
    // must agree.
    block.setLineHeight(4, QTextBlockFormat::LineDistanceHeight);
    cursor.setBlockFormat(block);
    cursor.insertText(text);
    doc.setTextWidth(width);
    // A message that wraps needs the whole width.
    bool wraps = doc.documentLayout()->documentSize().height() > QFontMetricsF(font13()).lineSpacing() * 1.5;
    // Anything higher than one and a half lines counts as wrapped, so a short message with a line
    // break also gets the full width. A single line gets its own width, rounded up below so that
    // 100.3 becomes 101 and the text is not cut.
    double needed = wraps ? width : std::min(doc.idealWidth(), width);
    return {std::ceil(needed), std::ceil(doc.size().height())};
}

}  // namespace

ContextualPopoverView::ContextualPopoverView(QWidget* parent)
    : WindowOverlayView(parent),
      contentLabel_(nullptr),
      confirmButton_(nullptr),
      bubbleView_(new BubbleBodyView(this)),
      arrowView_(new BubbleArrowView(this))
{
    setObjectName("ContextualPopoverView");
    // Label and button are children of the bubble, so they move with it and use its coordinates;
    // the arrow is placed on the overlay beside it.
    contentLabel_ = new QLabel(bubbleView_);
    contentLabel_->setObjectName("PopoverContentLabel");
    contentLabel_->setWordWrap(true);
    contentLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    contentLabel_->setFont(font13());
    confirmButton_ = new QPushButton(bubbleView_);
    confirmButton_->setObjectName("PopoverConfirmButton");
    confirmButton_->setFont(font13());
    confirmButton_->setCursor(Qt::PointingHandCursor);
    connect(confirmButton_, &QPushButton::clicked, this, [this] { confirmButtonTapped(); });
}

void ContextualPopoverView::applyAppearance()
{
    setDimmed(showOverlay);
    bubbleView_->setLook(popoverColor, cornerRadius, showShadow);
    // The colour names include alpha, so translucent colours survive the style sheet. The side
    // padding of 12 is what the button's width allows for when the popover is shown.
    confirmButton_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; "
                                                 "border-radius: %3px; padding: 0 12px; }")
                                      .arg(buttonBackgroundColor.name(QColor::HexArgb),
                                           buttonTextColor.name(QColor::HexArgb))
                                      .arg(cornerRadius));
    QPalette pal = contentLabel_->palette();
    pal.setColor(QPalette::WindowText, textColor);
    contentLabel_->setPalette(pal);
}

void ContextualPopoverView::showPopoverFrom(QWidget* anchor, const QString& content, const QString& confirmText,
                                            PopoverDirection direction, double padding, QPointF offset,
                                            std::function<void()> completion)
{
    // Replaces the action of an earlier showing, also when the new one is empty; dismissPopover
    // runs it.
    confirmAction = std::move(completion);
    applyAppearance();
    double p = contentPadding;
    setText(contentLabel_, content, 4);
    confirmButton_->setText(confirmText);
    QRectF A = anchorRect(anchor);
    QSizeF label = messageSize(content, kMaxWidth - 2 * p);
    // The upper limit is applied first and the lower one last, so the minimum width wins.
    double W = std::max(std::min(label.width() + 2 * p, kMaxWidth), kMinWidth);
    QFontMetricsF fm(confirmButton_->font());
    // Text width plus 12 on both sides; a null text leaves just those 24.
    double buttonWidth = confirmText.isNull() ? 24 : std::ceil(fm.horizontalAdvance(confirmText)) + 24;
    // From the top: padding, message, a gap of 12, the button, padding. With padding 10 and a
    // message 40 high the button starts at 10 + 40 + 12 = 62, and it ends at the right padding.
    double H = 2 * p + label.height() + 12 + kButtonHeight;
    contentLabel_->setGeometry(QRectF(p, p, W - 2 * p, label.height()).toRect());
    confirmButton_->setGeometry(
        QRectF(W - buttonWidth - p, p + label.height() + 12, buttonWidth, kButtonHeight).toRect());
    QSizeF C = containerSizeFor(anchor);
    // Needs the final size, because the automatic choice compares the room around the anchor with
    // it. An explicit direction is taken as given, even where there is little room.
    PopoverDirection d = direction == PopoverDirection::automatic ? chooseDirection(A, {W, H}, C) : direction;
    resolved_ = d;
    QRectF placed = positionBubble(d, A, {W, H}, padding, offset);
    // The arrow follows the placed bubble, so it keeps pointing at the anchor
    // when the clamping moves the bubble.
    ArrowShape arrow = arrowFor(d, A, placed);
    QRectF B = clampBubble(placed, C);
    // Reports to standard output just when clamping moved the bubble, flushed so the line appears
    // at once.
    if (B != placed) {
        std::string line = QStringLiteral("ContextualPopoverView: 边界调整 - 窗口尺寸: %1, 原始位置: %2, 调整后位置: %3\n")
                               .arg(rectText(QRectF(QPointF(0, 0), C)), rectText(placed), rectText(B))
                               .toStdString();
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }
    bubbleView_->setGeometry(B.toRect());
    // The arrow is clamped separately from the bubble.
    arrowView_->setGeometry(clampArrow(arrow.frame, C).toRect());
    arrowView_->setTriangle(arrow.points, popoverColor);
    // Keeps the arrow above the bubble where the two overlap.
    arrowView_->raise();
    QWidget* window = windowOf(anchor);
    // With no window nothing is presented, though the layout and the action are already stored.
    if (!window)
        return;
    presentOver(window);
}

void ContextualPopoverView::showPopoverFrom(QWidget* anchor, const QString& content, const QString& confirmText)
{
    // The defaults are automatic direction, a padding of 8, no offset and no action.
    showPopoverFrom(anchor, content, confirmText, PopoverDirection::automatic, 8, {0, 0}, nullptr);
}

void ContextualPopoverView::showPopoverFrom(QWidget* anchor, const QString& content, const QString& confirmText,
                                            std::function<void()> completion)
{
    showPopoverFrom(anchor, content, confirmText, PopoverDirection::automatic, 8, {0, 0}, std::move(completion));
}

void ContextualPopoverView::showPopoverFrom(QWidget* anchor, const QString& content, const QString& confirmText,
                                            PopoverDirection direction, double padding)
{
    showPopoverFrom(anchor, content, confirmText, direction, padding, {0, 0}, nullptr);
}

void ContextualPopoverView::showPopoverFrom(QWidget* anchor, const QString& content, const QString& confirmText,
                                            PopoverDirection direction, double padding,
                                            std::function<void()> completion)
{
    showPopoverFrom(anchor, content, confirmText, direction, padding, {0, 0}, std::move(completion));
}

void ContextualPopoverView::showPopoverFrom(QWidget* anchor, const QString& content, const QString& confirmText,
                                            PopoverDirection direction, double padding, QPointF offset)
{
    showPopoverFrom(anchor, content, confirmText, direction, padding, offset, nullptr);
}

void ContextualPopoverView::dismissPopover()
{
    // The popover may be gone when the fade ends, and a handler may delete it, so the guarded
    // pointer is tested again before the next step.
    QPointer<ContextualPopoverView> weak(this);
    fadeOutAndRemove([weak] {
        if (!weak)
            return;
        // The handler is copied before the call, so it stays alive even if it deletes the popover
        // or sets a new action. The order is action, block, delegate.
        if (auto action = weak->confirmAction)
            action();
        if (weak && weak->confirmBlock) {
            auto block = weak->confirmBlock;
            block();
        }
        if (weak)
            if (auto* d = dynamic_cast<ContextualPopoverViewDelegate*>(weak->delegate_.data()))
                d->contextualPopoverViewDidConfirm(weak);
    });
}

void ContextualPopoverView::mousePressEvent(QMouseEvent* event)
{
    // Accepting the press keeps Qt from passing it on to the parent widget. A press outside the
    // bubble dismisses through the same path as above, handlers included; one inside that reaches
    // this point does nothing.
    event->accept();
    if (!bubbleView_->geometry().contains(event->position().toPoint()))
        dismissPopover();
}
