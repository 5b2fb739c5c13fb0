// Eased animation steps on the runtime's clock (not Qt's animation timer,
// which mixes in wall time): the same frames in the program and under a
// virtual clock. Main queue only. A new start replaces the running one;
// destroying the animation stops it (no step runs after its owner went).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class ClockAnimation {
public:
    static constexpr int64_t kFrameMs = 16;

    // `step` gets values from `from` to `to` over `durationMs`, eased in and
    // out as the platform's default curve, the last one `to` exactly; `done`
    // runs after it.
    void start(double from, double to, int64_t durationMs, std::function<void(double)> step,
               std::function<void()> done = {});
    void stop();

private:
    std::shared_ptr<std::function<void()>> tick_;
};
