// A short message with one confirm button in a dark bubble whose arrow points
// at an anchor; it covers the anchor's window, so a click outside the bubble
// closes it as the button does. Every way of closing is an acknowledgement:
// the completion, the confirm block and the delegate hear each one.
#pragma once

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <functional>

#include "app/widgets/bubble_geometry.h"
#include "app/widgets/window_overlay_view.h"

class ContextualPopoverView;

class ContextualPopoverViewDelegate {
public:
    virtual ~ContextualPopoverViewDelegate() = default;
    virtual void contextualPopoverViewDidConfirm(ContextualPopoverView* view) = 0;
};

class ContextualPopoverView : public WindowOverlayView {
    Q_OBJECT
public:
    static constexpr double arrowWidth = 12;
    static constexpr double arrowHeight = 6;
    static constexpr double kMaxWidth = 280;
    static constexpr double kMinWidth = 180;
    static constexpr double kButtonHeight = 28;

    explicit ContextualPopoverView(QWidget* parent = nullptr);

    QLabel* contentLabel() const { return contentLabel_; }
    QPushButton* confirmButton() const { return confirmButton_; }
    BubbleBodyView* bubbleView() const { return bubbleView_; }
    BubbleArrowView* arrowView() const { return arrowView_; }

    std::function<void()> confirmAction;
    QColor popoverColor{42, 42, 43};
    QColor textColor{255, 255, 255, 230};
    QColor buttonBackgroundColor = QColor::fromRgbF(0.216f, 0.451f, 0.961f);
    QColor buttonTextColor{Qt::white};
    double cornerRadius = 4;
    double contentPadding = 16;
    bool showOverlay = false;
    bool showShadow = true;
    std::function<void()> confirmBlock;
    // Held weakly: a QObject that implements ContextualPopoverViewDelegate.
    void setDelegate(QObject* delegate) { delegate_ = delegate; }

    void showPopoverFrom(QWidget* anchor, const QString& content, const QString& confirmText,
                         PopoverDirection direction, double padding, QPointF offset, std::function<void()> completion);
    void showPopoverFrom(QWidget* anchor, const QString& content, const QString& confirmText);
    void showPopoverFrom(QWidget* anchor, const QString& content, const QString& confirmText,
                         std::function<void()> completion);
    void showPopoverFrom(QWidget* anchor, const QString& content, const QString& confirmText,
                         PopoverDirection direction, double padding);
    void showPopoverFrom(QWidget* anchor, const QString& content, const QString& confirmText,
                         PopoverDirection direction, double padding, std::function<void()> completion);
    void showPopoverFrom(QWidget* anchor, const QString& content, const QString& confirmText,
                         PopoverDirection direction, double padding, QPointF offset);
    // Nothing while dismissing or hidden.
    void dismissPopover();
    void confirmButtonTapped() { dismissPopover(); }
    // The direction the last show resolved to.
    PopoverDirection resolvedDirection() const { return resolved_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void applyAppearance();

    QLabel* contentLabel_;
    QPushButton* confirmButton_;
    BubbleBodyView* bubbleView_;
    BubbleArrowView* arrowView_;
    QPointer<QObject> delegate_;
    PopoverDirection resolved_ = PopoverDirection::bottom;
};
