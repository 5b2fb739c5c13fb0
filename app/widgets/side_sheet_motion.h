// A side sheet over a dimmed window: the backdrop and the sheet's own view,
// and its two moves on the runtime's clock: sliding in from the right and
// going, faded out while its edge runs off.
#pragma once

#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPointer>

#include <cstdint>
#include <functional>

#include "app/foundation/runtime/clock_animation.h"
#include "app/uikit/ui_view.h"

namespace side_sheet_motion {

// The dimmed window under the sheet: a press on it (not on the sheet) reports its place.
class Backdrop : public UIView {
public:
    std::function<void(QPoint)> pressed;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        event->accept();
        if (pressed) pressed(event->position().toPoint());
    }
};

// The sheet takes its own clicks, so they never reach the backdrop.
class Sheet : public UIView {
public:
    using UIView::UIView;

protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

// `set` gets the sheet's right padding from `from` to 0.
inline void SlideIn(ClockAnimation& animation, double from, int64_t durationMs, std::function<void(double)> set)
{
    animation.start(from, 0, durationMs, std::move(set));
}

// `fade` goes from opaque to clear while `set` gets values from `from` to
// `to`; `done` runs at the end. `alive` answers whether the sheet still lives.
inline void FadeAway(ClockAnimation& animation, QPointer<QGraphicsOpacityEffect> fade, double from, double to,
                     int64_t durationMs, std::function<bool()> alive, std::function<void(double)> set,
                     std::function<void()> done)
{
    animation.start(
        0, 1, durationMs,
        [fade, from, to, alive, set = std::move(set)](double t) {
            if (!alive()) return;
            if (fade) fade->setOpacity(1 - t);
            set(from + (to - from) * t);
        },
        [alive, done = std::move(done)] {
            if (alive()) done();
        });
}

}  // namespace side_sheet_motion
