#include "app/foundation/runtime/clock_animation.h"

#include <algorithm>

#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/runtime.h"

void ClockAnimation::start(double from, double to, int64_t durationMs, std::function<void(double)> step,
                           std::function<void()> done)
{
    const int64_t start = Runtime::Current()->NowMs();
    auto tick = std::make_shared<std::function<void()>>();
    // The frames hold the tick weakly: a stopped or replaced animation's
    // next frame finds nothing to run.
    *tick = [start, from, to, durationMs, step = std::move(step), done = std::move(done),
             weak = std::weak_ptr<std::function<void()>>(tick)] {
        const int64_t elapsed = Runtime::Current()->NowMs() - start;
        const double t = durationMs > 0 ? std::clamp(double(elapsed) / double(durationMs), 0.0, 1.0) : 1.0;
        const double eased = t * t * (3 - 2 * t);
        step(from + (to - from) * eased);
        if (t >= 1) {
            if (done) done();
            return;
        }
        MainQueue::Get().After(kFrameMs, [weak] {
            if (auto next = weak.lock()) (*next)();
        });
    };
    tick_ = tick;
    (*tick)();
}

void ClockAnimation::stop() { tick_.reset(); }
