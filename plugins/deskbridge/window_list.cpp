#include "plugins/deskbridge/window_list.h"

#include <QApplication>
#include <QMainWindow>
#include <QWindow>

namespace deskbridge {

std::vector<QMainWindow*> MainWindowsInOrder()
{
    // The widget list has no order of its own; the native windows' list has.
    std::vector<QMainWindow*> ordered;
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (QWindow* handle : QGuiApplication::topLevelWindows())
        for (QWidget* w : tops)
            if (w->windowHandle() == handle)
                if (auto* main = qobject_cast<QMainWindow*>(w))
                    ordered.push_back(main);
    for (QWidget* w : tops)
        if (!w->windowHandle())
            if (auto* main = qobject_cast<QMainWindow*>(w))
                ordered.push_back(main);
    return ordered;
}

}  // namespace deskbridge
