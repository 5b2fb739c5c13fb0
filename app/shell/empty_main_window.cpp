/*
 * Builds the blank main window: localized title, a locked size and a light grey background painted
 * from its own palette colour.
 */
#include "app/shell/empty_main_window.h"

#include "app/foundation/platform/bundle.h"

EmptyMainWindow::EmptyMainWindow(QWidget* parent) : QWidget(parent)
{
    setObjectName("mainWindow");
    setWindowTitle(QString::fromStdString(LocalizedString("APPNAME")));
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0xF5, 0xF6, 0xF8));
    setPalette(p);
}
