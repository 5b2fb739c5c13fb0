// What the popover and the positioned bubble share: a transparent (or dimmed)
// view over the whole window of an anchor that fades in over 0.2 s, holds a
// rounded bubble with a triangular arrow, and fades out again when
// dismissed. A dismissal while one runs, or of an overlay not shown, does
// nothing; a show during the fade-out stops it.
#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>

class QGraphicsOpacityEffect;

// The rounded, filled body of a bubble, with an optional shadow.
class BubbleBodyView : public QWidget {
    Q_OBJECT
public:
    explicit BubbleBodyView(QWidget* parent);
    void setLook(const QColor& fill, double radius, bool shadow);
    QColor fill() const { return fill_; }
    double radius() const { return radius_; }
    bool hasShadow() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    double radius_ = 4;
};

// The arrow: a closed triangle filled with the bubble's colour.
class BubbleArrowView : public QWidget {
    Q_OBJECT
public:
    explicit BubbleArrowView(QWidget* parent);
    void setTriangle(const std::array<QPointF, 3>& points, const QColor& fill);
    const std::array<QPointF, 3>& triangle() const { return points_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<QPointF, 3> points_{};
    QColor fill_;
};

class WindowOverlayView : public QWidget {
    Q_OBJECT
public:
    static constexpr int64_t kFadeMs = 200;

    explicit WindowOverlayView(QWidget* parent = nullptr);
    ~WindowOverlayView() override;

    enum class Phase { kHidden, kShowing, kShown, kDismissing };
    Phase phase() const { return phase_; }
    bool isOnScreen() const { return phase_ == Phase::kShowing || phase_ == Phase::kShown; }
    // The overlay's opacity, 0 to 1.
    double alpha() const;
    // The window an anchor is shown in, or null when it is in none (not shown).
    static QWidget* windowOf(const QWidget* anchor);
    // The anchor's bounds in its window's coordinates (its own when in none).
    static QRectF anchorRect(const QWidget* anchor);
    // The window's size, or the first top-level window's, or the screen's.
    static QSizeF containerSizeFor(const QWidget* anchor);

protected:
    void setDimmed(bool dimmed);
    // Covers `window`, on top of its children, and fades in from 0.
    void presentOver(QWidget* window);
    // Fades out and leaves the window, then runs `after`. False (and nothing
    // happens) while dismissing or hidden.
    bool fadeOutAndRemove(std::function<void()> after);
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fadeStep(uint64_t generation, int step, bool in, std::function<void()> after);

    Phase phase_ = Phase::kHidden;
    bool dimmed_ = false;
    uint64_t generation_ = 0;
    QGraphicsOpacityEffect* opacity_ = nullptr;
    QPointer<QWidget> window_;
};
