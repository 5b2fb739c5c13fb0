// bare-qt-webview: the baseline of the program's memory figure. A Qt Widgets
// program with one window holding one web view (Qt WebEngine) that has
// loaded a small local page, nothing else; once the page has loaded it
// prints "shown" and waits for SIGTERM (status 0).
#include <QApplication>
#include <QWebEngineView>

#include <csignal>
#include <cstdio>

#include "app/foundation/platform/quit_signals.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QuitOnSignals quit({SIGTERM, SIGINT});
    QWebEngineView window;
    window.resize(800, 548);
    QObject::connect(&window, &QWebEngineView::loadFinished, [](bool ok) {
        std::printf(ok ? "shown\n" : "load failed\n");
        std::fflush(stdout);
    });
    window.setHtml("<html><body><p>A bare Qt Widgets window with one web view</p></body></html>");
    window.show();
    return QApplication::exec();
}
