/*
 * Turns ten quick taps on a view into a toggle of the debug-log setting, and paints the view green
 * while it is on. An event filter reduces mouse and touch events to single taps, tap() counts them
 * by time, and the tenth calls tapClick, which flips the setting and repaints. The setting is read
 * afresh on each toggle, and a mutex guards the replaceable clock.
 */
#include "app/widgets/ruz_bonus_egg.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTouchEvent>

#include <mutex>

#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/runtime/runtime.h"
#include "app/foundation/settings/ruz_configuration_manager.h"

namespace {
std::mutex g_clock_mutex;
std::function<int64_t()> g_clock;

void paint(QWidget* view, bool on)
{
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, on ? RuzBonusEgg::systemGreen() : QColor(Qt::transparent));
    view->setPalette(palette);
    // The palette colour shows only with auto-fill on, so the two change together.
    view->setAutoFillBackground(on);
    view->update();
}
}  // namespace

RuzBonusEggTapRecognizer::RuzBonusEggTapRecognizer(QWidget* view) : QObject(view), view_(view)
{
    setObjectName("RuzBonusEggTapRecognizer");
    view->installEventFilter(this);
}

void RuzBonusEggTapRecognizer::tap()
{
    int64_t now = RuzBonusEgg::nowMs();
    int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    // The gap is measured from the last tap, not the first: with a 400 ms interval, taps at 0, 300
    // and 700 count three, and one at 1101 starts again at one.
    if (taps_ > 0 && now - lastTapMs_ > interval) taps_ = 0;
    lastTapMs_ = now;
    if (++taps_ < kTapsRequired) return;
    taps_ = 0;
    RuzBonusEgg::tapClick(this);
}

bool RuzBonusEggTapRecognizer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != view_) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // A double click replaces the second press, so it is checked like one; taps count on release.
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->source() != Qt::MouseEventNotSynthesized) break;  // a touch, counted as such
        if (mouse->button() != Qt::LeftButton || mouse->buttons() != Qt::LeftButton) restart();
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->source() != Qt::MouseEventNotSynthesized) break;
        if (mouse->button() != Qt::LeftButton || mouse->buttons() != Qt::NoButton) {
            restart();
            break;
        }
        if (view_->rect().contains(mouse->position().toPoint()))
            tap();
        else
            restart();
        break;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        auto* touch = static_cast<QTouchEvent*>(event);
        if (event->type() == QEvent::TouchBegin) touchPoints_ = 0;
        // Keeps the peak: a touch with 1, 2, then 1 points ends as 2 and is no tap.
        touchPoints_ = std::max(touchPoints_, static_cast<int>(touch->points().size()));
        if (event->type() == QEvent::TouchEnd) {
            if (touchPoints_ == 1)
                tap();
            else
                restart();  // two fingers: no tap of this switch
            touchPoints_ = 0;
        }
        // Accepting TouchBegin is what brings the later updates and the end here.
        event->accept();
        return true;
    }
    case QEvent::TouchCancel:
        touchPoints_ = 0;
        restart();
        event->accept();
        return true;
    default:
        break;
    }
    return false;
}

int64_t RuzBonusEgg::nowMs()
{
    {
        std::lock_guard lock(g_clock_mutex);
        // Runs under the lock, so the clock must not itself call nowMs or setClockForTesting.
        if (g_clock) return g_clock();
    }
    return Runtime::Current()->NowMs();
}

void RuzBonusEgg::setClockForTesting(std::function<int64_t()> clock)
{
    std::lock_guard lock(g_clock_mutex);
    g_clock = std::move(clock);
}

void RuzBonusEgg::addBounsScene(QWidget* view)
{
    if (!view) return;
    view->setEnabled(true);
    view->setAttribute(Qt::WA_AcceptTouchEvents);
    // The view owns it. Install once per view: two recognizers would both count mouse clicks and
    // toggle twice.
    new RuzBonusEggTapRecognizer(view);
    if (RuzConfigurationManager::isBonusEggEnabled()) {
        paint(view, true);
        RuzLogManager::Info("[RuzBonusEgg] L59 彩蛋已开启，提示绿色背景");
    }
}

void RuzBonusEgg::tapClick(RuzBonusEggTapRecognizer* recognizer)
{
    bool old = RuzConfigurationManager::isBonusEggEnabled();
    RuzConfigurationManager::openDebugLog(!old);
    if (recognizer && recognizer->view()) paint(recognizer->view(), !old);
    RuzLogManager::Info(std::string("[RuzBonusEgg] L78 彩蛋开关切换 → ") + (old ? "关闭" : "开启（调试日志）"));
}
