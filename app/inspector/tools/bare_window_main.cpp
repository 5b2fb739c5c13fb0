// bare-qt-window: the baseline of the scenes' memory figure. A Qt Widgets
// program with one window and one label, nothing else; once the window is
// shown it prints "shown" and waits for SIGTERM (status 0).
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <csignal>
#include <cstdio>

#include "app/foundation/platform/quit_signals.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QuitOnSignals quit({SIGTERM, SIGINT});
    QLabel window("A bare Qt Widgets window");
    window.resize(800, 548);
    window.show();
    QTimer::singleShot(0, [] {
        std::printf("shown\n");
        std::fflush(stdout);
    });
    return QApplication::exec();
}
