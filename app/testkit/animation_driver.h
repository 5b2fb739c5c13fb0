// Qt's animations on the test runtime's virtual clock: while a
// VirtualAnimationDriver lives, every QPropertyAnimation of the process takes
// its time from ManualRuntime::NowMs and moves only when a test advances it.
#pragma once

#include <QAnimationDriver>

#include <cstdint>

class ManualRuntime;

class VirtualAnimationDriver : public QAnimationDriver {
    Q_OBJECT
public:
    static constexpr int64_t kFrameMs = 16;

    VirtualAnimationDriver();   // installs itself
    ~VirtualAnimationDriver() override;  // gives Qt back its own driver

    qint64 elapsed() const override;

    // Moves `runtime`'s clock by `ms` in frames of kFrameMs: after each frame
    // the animations step and Qt's posted events run, so the runtime's timers
    // and the animations interleave as they would in real time.
    void advance(ManualRuntime& runtime, int64_t ms);
    using QAnimationDriver::advance;  // Qt's own step stays callable beside it

protected:
    void start() override;

private:
    int64_t start_ms_ = 0;
};
