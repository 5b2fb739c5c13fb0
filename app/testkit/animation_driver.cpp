/*
 * Runs Qt's animations on the test runtime's clock instead of real time. advance() moves that
 * clock in steps of at most kFrameMs, ticking the animations and processing events after each one,
 * so timers and animations progress together.
 */
#include "app/testkit/animation_driver.h"

#include <QCoreApplication>

#include <algorithm>

#include "app/foundation/runtime/runtime.h"

VirtualAnimationDriver::VirtualAnimationDriver()
{
    install();
}

VirtualAnimationDriver::~VirtualAnimationDriver()
{
    uninstall();
}

void VirtualAnimationDriver::start()
{
    start_ms_ = Runtime::Current()->NowMs();
    QAnimationDriver::start();
}

qint64 VirtualAnimationDriver::elapsed() const
{
    return Runtime::Current()->NowMs() - start_ms_;
}

void VirtualAnimationDriver::advance(ManualRuntime& runtime, int64_t ms)
{
    // Handles events already queued, so an animation they start gets the whole span.
    QCoreApplication::processEvents();
    while (ms > 0) {
        int64_t step = std::min(ms, kFrameMs);
        runtime.Advance(step);
        ms -= step;
        QAnimationDriver::advance();
        QCoreApplication::processEvents();
    }
}
