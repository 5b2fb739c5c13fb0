#include "app/testkit/screen.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

#include <chrono>
#include <thread>

std::string ScreensDirectory()
{
    const char* env = getenv("ZV_SCREENS_DIR");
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
    return path;
}

bool PumpUntil(const std::function<void()>& drain, const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        drain();
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    drain();
    return true;
}
