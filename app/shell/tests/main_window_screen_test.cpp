// The main window as a user first sees it.
#include <QApplication>
#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/foundation/platform/bundle.h"
#include "app/shell/empty_main_window.h"
#include "app/testkit/screen.h"

namespace {

TEST(MainWindowScreen, EmptyFixedWindowTitledWithTheAppName)
{
    EmptyMainWindow window;
    std::string png = SaveScreen(&window, "app-main-window");
    ASSERT_FALSE(png.empty());
    EXPECT_EQ(window.size(), QSize(800, 548));
    EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "the window is not resizable";
    EXPECT_EQ(window.windowTitle().toStdString(), LocalizedString("APPNAME"));
    EXPECT_EQ(window.windowTitle(), QString("Razeduzo"));
    QImage shot(QString::fromStdString(png));
    ASSERT_EQ(shot.size(), QSize(800, 548));
    EXPECT_EQ(shot.pixelColor(400, 274), QColor(0xF5, 0xF6, 0xF8));
}

TEST(MainWindowScreen, ClosingTheWindowEndsTheEventLoopWithStatusZero)
{
    EmptyMainWindow window;
    window.show();
    QTimer::singleShot(0, &window, [&] { window.close(); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(window.isVisible());
}

}  // namespace
