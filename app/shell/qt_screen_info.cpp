/*
 * Keeps a copy of the primary screen's measurements, renewed by Qt's signals, and registers itself
 * as the screen source. MainScreen() only copies these facts under the lock.
 */
#include "app/shell/qt_screen_info.h"

#include <QGuiApplication>
#include <QScreen>

QtScreenInfo::QtScreenInfo()
{
    QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, this, [this](QScreen* screen) { watch(screen); });
    watch(QGuiApplication::primaryScreen());
    SetScreenInfo(this);
}

QtScreenInfo::~QtScreenInfo()
{
    // Clears the registration only if it is still this object's, so a later source stays.
    if (ScreenInfo() == this)
        SetScreenInfo(nullptr);
}

void QtScreenInfo::watch(QScreen* screen)
{
    // Without this, a former primary screen would go on triggering refreshes.
    QObject::disconnect(geometry_);
    if (screen)
        geometry_ = QObject::connect(screen, &QScreen::geometryChanged, this, [this] { refresh(); });
    refresh();
}

void QtScreenInfo::refresh()
{
    ScreenFacts facts;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Points, as the device facts count them: the toolkit's device-independent pixels.
        QSize size = screen->geometry().size();
        facts.width = size.width();
        facts.height = size.height();
        // A square screen counts as not landscape.
        facts.landscape = size.width() > size.height();
        facts.scale = screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1;
    }
    std::lock_guard lock(mu_);
    facts_ = facts;
}

ScreenFacts QtScreenInfo::MainScreen()
{
    std::lock_guard lock(mu_);
    return facts_;
}
