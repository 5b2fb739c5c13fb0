// The application's menu bar on the main window: About, the update command,
// Quit (Ctrl+Q); Edit; nothing else.
#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "app/foundation/platform/bundle.h"
#include "app/shell/tests/main_window_fakes.h"
#include "app/shell/tests/shell_fixture.h"
#include "app/testkit/screen.h"

namespace {

// Opens the main scene, reads the window's menu bar and checks its two menus by text, object name
// and order. The update entry is then triggered twice: once with a counter in place of
// SceneDelegate's command, once with the default restored and recording services installed. Both
// hooks are shared static state, so the test puts them back.
class MenuBar : public ShellFixture {};

// Separators become "-", so one vector comparison covers both the order of the entries and their
// grouping.
std::vector<std::string> Names(QMenu* menu)
{
    std::vector<std::string> out;
    for (QAction* a : menu->actions())
        out.push_back(a->isSeparator() ? "-" : a->objectName().toStdString());
    return out;
}

TEST_F(MenuBar, ApplicationMenuThenEditOnly)
{
    UIApplication::sharedApplication()->requestSceneSessionActivation(std::nullopt);
    drain();
    ASSERT_EQ(windows().size(), 1u);
    QMenuBar* bar = windows()[0]->menuBar();
    QList<QAction*> menus = bar->actions();
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0]->text().toStdString(), LocalizedString("APPNAME"));
    EXPECT_EQ(menus[1]->text().toStdString(), LocalizedString("MENU_EDIT"));
    QMenu* app = menus[0]->menu();
    EXPECT_EQ(Names(app), (std::vector<std::string>{"UICCONNAND_ABOUT", "-", "UICCONNAND_UPDRAGE", "-", "MENU_kQuit"}));
    QAction* quit = app->findChild<QAction*>("MENU_kQuit");
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(app->findChild<QAction*>("UICCONNAND_ABOUT")->text().toStdString(), LocalizedString("UICCONNAND_ABOUT"));

    // About opens the About window.
    app->findChild<QAction*>("UICCONNAND_ABOUT")->trigger();
    drain();
    EXPECT_NE(windowOf("RuzMacatalystAboutController"), nullptr);
    int ran = 0;
    // The default is copied first because the last step triggers it again; the replacement also
    // refers to the local ran and must not outlive this test.
    auto saved = SceneDelegate::updateCommand();
    SceneDelegate::updateCommand() = [&] { ++ran; };
    app->findChild<QAction*>("UICCONNAND_UPDRAGE")->trigger();
    EXPECT_EQ(ran, 1);
    SceneDelegate::updateCommand() = saved;
    // Untouched, the command is the main window's version check.
    auto journal = std::make_shared<NeighbourJournal>();
    MainWindowServices::Install(std::make_shared<RecordingMainWindowServices>(journal));
    app->findChild<QAction*>("UICCONNAND_UPDRAGE")->trigger();
    // Drained before the services are removed, so that work queued by the trigger still reaches
    // the recording ones.
    drain();
    MainWindowServices::Install(nullptr);
    EXPECT_THAT(*journal, ::testing::Contains("Services queryVersionUpgrade"));

    SaveScreen(app, "shell-menu-bar-application");
    SaveScreen(menus[1]->menu(), "shell-menu-bar-edit");
}

}  // namespace
