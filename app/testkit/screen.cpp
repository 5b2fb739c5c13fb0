/*
 * Captures widgets as PNG files and drives the event loop for screen suites. SaveScreen needs a
 * running QApplication; it settles the layout, grabs, saves, and only then checks and notes the
 * picture. PumpUntil alternates the caller's queue with Qt's events on the calling thread.
 */
#include "app/testkit/screen.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

#include <chrono>
#include <thread>

#include "app/foundation/platform/bundle.h"
#include "app/testkit/contact_sheet.h"
#include "app/testkit/screen_checks.h"

std::string ScreensDirectory()
{
    const char* env = getenv("ZV_SCREENS_DIR");
    // A non-empty environment variable wins over the folder compiled in as the macro.
    QString dir = env && *env ? QString::fromUtf8(env) : QStringLiteral(ZV_SCREENS_DIR);
    QDir().mkpath(dir);
    return dir.toStdString();
}

std::string SaveScreen(QWidget* widget, const std::string& name)
{
    if (!widget)
        return {};
    if (!widget->isVisible())
        widget->show();
    // Layouts and paints are posted events: let them run before grabbing.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    QPixmap shot = widget->grab();
    std::string path = ScreensDirectory() + "/" + name + ".png";
    if (shot.isNull() || !shot.save(QString::fromStdString(path), "PNG"))
        return {};
    // Reached only once the file is written, so a failed save is neither checked nor noted.
    ApplyScreenChecks(widget, shot.toImage(), name);
    NoteSavedScreen(name);
    return path;
}

bool PumpUntil(const std::function<void()>& drain, const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is tested before the clock, so one that already holds succeeds even with ms at
    // 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        drain();
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    drain();
    return true;
}

std::shared_ptr<Bundle> BundleForLocale(const std::string& locale)
{
    return std::make_shared<QtBundle>("2.1.0", "2.1.0.1", [locale](const char* name) -> const char* {
        // The returned pointer must outlive the lambda call, hence static storage; thread_local
        // keeps threads from overwriting each other's text.
        static thread_local std::string value;
        if (std::string(name) == "LANG") {
            value = locale;
            return value.c_str();
        }
        // Other variables read as unset, so the machine's real environment does not leak in
        // through this lookup.
        return nullptr;
    });
}
