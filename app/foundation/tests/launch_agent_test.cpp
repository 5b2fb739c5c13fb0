/*
 * Checks the autostart entry that starts the program at login: where it is written, its exact
 * text, when it is left alone and how it is removed. The cases drive the static manager over an
 * AppScene, which supplies the configuration folder, the bundle and the captured log. They compare
 * the files on disk and the logged lines, so the wording, numbers and order of those lines are
 * part of what is checked. The program path is a static override that the fixture sets before a
 * case and withdraws after it.
 */
#include "app/foundation/launch/ruz_launch_agent_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/foundation/launch/desktop_entry.h"
#include "app/foundation/tests/app_scene.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

class LaunchAgent : public testing::Test {
protected:
    void SetUp() override
    {
        scene.bundle().SetString("en", "APPNAME", "Razeduzo");
        // A fixed absolute path keeps the expected Exec line independent of where the test binary
        // lies.
        RuzLaunchAgentManager::setProgramPathForTesting("/opt/Razeduzo/bin/Razeduzo_download");
    }
    // nullopt withdraws the override, while an empty text, as used further down, stands for a
    // program path that could not be found.
    void TearDown() override { RuzLaunchAgentManager::setProgramPathForTesting(std::nullopt); }
    std::string entryPath() { return scene.configFolder() + "/autostart/com.zovo.teskbox.razeduzo.desktop"; }
    Lines agentLines() { return scene.logged("[RuzLaunchAgent]"); }

    AppScene scene;
};

TEST_F(LaunchAgent, InstallMakesTheFolderAndTheEntry)
{
    EXPECT_EQ(RuzLaunchAgentManager::agentPath(), entryPath());
    RuzLaunchAgentManager::applyWithAutoLaunch(true);
    EXPECT_EQ(AppScene::read(entryPath()),
              "[Desktop Entry]\nType=Application\nName=Razeduzo\n"
              "Exec=/opt/Razeduzo/bin/Razeduzo_download -runMode autoLaunched\n"
              "X-GNOME-Autostart-enabled=true\n");
    // The folder is made by the manager itself, open to its owner alone.
    EXPECT_EQ(AppScene::modeOf(scene.configFolder() + "/autostart"), 0700u);
    EXPECT_EQ(agentLines(), (Lines{"[RuzLaunchAgent] L63 apply autoLaunch=true",
                                   "[RuzLaunchAgent] L103 目录已创建：" + scene.configFolder() + "/autostart",
                                   "[RuzLaunchAgent] L135 plist 安装成功：" + entryPath()}));
}

// The single log line shows that install stops at the existing file, before it looks at the folder
// or the program path.
TEST_F(LaunchAgent, AnExistingFileIsNeverRewritten)
{
    AppScene::write(entryPath(), "someone else's entry");
    RuzLaunchAgentManager::install();
    EXPECT_EQ(AppScene::read(entryPath()), "someone else's entry");
    EXPECT_EQ(agentLines(), Lines{"[RuzLaunchAgent] L91 plist 已存在，跳过安装：" + entryPath()});
}

TEST_F(LaunchAgent, UninstallTwiceAndApplyFalseWithoutAFile)
{
    RuzLaunchAgentManager::install();
    RuzLaunchAgentManager::uninstall();
    EXPECT_FALSE(fs::exists(entryPath()));
    RuzLaunchAgentManager::uninstall();
    RuzLaunchAgentManager::applyWithAutoLaunch(false);
    Lines lines = agentLines();
    // Two lines come from install, one from the first uninstall, one from the second, and two from
    // apply: its own line and that of the uninstall it calls. The checks start at index 2, past
    // the install.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2], "[RuzLaunchAgent] L164 plist 卸载成功：" + entryPath());
    EXPECT_EQ(lines[3], "[RuzLaunchAgent] L158 plist 不存在，无需卸载：" + entryPath());
    EXPECT_EQ(lines[4], "[RuzLaunchAgent] L63 apply autoLaunch=false");
    EXPECT_EQ(lines[5], "[RuzLaunchAgent] L158 plist 不存在，无需卸载：" + entryPath());
}

// The order of the checks can be read from the lines: the entry path comes first, then the folder,
// then the program path. So the first install still makes the folder before it stops, the second
// finds it there and logs just the L114 line, and without an identifier nothing is reached beyond
// the path. A relative program path is refused like an empty one.
TEST_F(LaunchAgent, NoProgramPathOrNoIdentifierStopsWithTheirLines)
{
    RuzLaunchAgentManager::setProgramPathForTesting("");
    RuzLaunchAgentManager::install();
    RuzLaunchAgentManager::setProgramPathForTesting("relative/Razeduzo_download");
    RuzLaunchAgentManager::install();
    EXPECT_FALSE(fs::exists(entryPath()));
    scene.bundle().SetIdentifier("");
    RuzLaunchAgentManager::install();
    RuzLaunchAgentManager::uninstall();
    scene.bundle().SetIdentifier("../escape");
    EXPECT_EQ(RuzLaunchAgentManager::agentPath(), "") << "an identifier that is no file name names no file";
    EXPECT_EQ(agentLines(), (Lines{"[RuzLaunchAgent] L103 目录已创建：" + scene.configFolder() + "/autostart",
                                   "[RuzLaunchAgent] L114 install 失败：无法构建 AutoLaunchHelper 路径",
                                   "[RuzLaunchAgent] L114 install 失败：无法构建 AutoLaunchHelper 路径",
                                   "[RuzLaunchAgent] L83 install 失败：无法构建 plist 路径",
                                   "[RuzLaunchAgent] L152 uninstall 失败：无法构建 plist 路径"}));
    EXPECT_EQ(scene.levelOf("L114"), "[Error]");
}

TEST_F(LaunchAgent, AFolderThatCannotBeMadeIsLogged)
{
    // A plain file in the place of the parent folder makes the creation fail whatever rights the
    // test runs with.
    AppScene::write(scene.configFolder(), "a file where the folder should be");
    RuzLaunchAgentManager::install();
    Lines lines = agentLines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 asks whether the line starts with this text; the rest is the system's
    // reason and may vary.
    EXPECT_EQ(lines[0].rfind("[RuzLaunchAgent] L106 创建 LaunchAgents 目录失败：", 0), 0u) << lines[0];
}

// The path holds a space, a percent sign, quotes and a dollar sign, which all have a meaning in an
// Exec value. Splitting the written value must give back the same three arguments.
TEST_F(LaunchAgent, AnAwkwardProgramPathStillStartsThatProgram)
{
    const std::string program = "/opt/My Apps/100% \"real\"/$bin/Razeduzo_download";
    RuzLaunchAgentManager::setProgramPathForTesting(program);
    RuzLaunchAgentManager::install();
    std::string text = AppScene::read(entryPath());
    size_t at = text.find("\nExec=");
    ASSERT_NE(at, std::string::npos);
    // "\nExec=" is six characters long, so the value starts at at + 6. The search for its end
    // starts at at + 1, or it would find the line break that begins the match.
    std::string exec = text.substr(at + 6, text.find('\n', at + 1) - at - 6);
    std::vector<std::string> argv;
    ASSERT_TRUE(SplitExecValue(exec, &argv)) << exec;
    EXPECT_EQ(argv, (std::vector<std::string>{program, "-runMode", "autoLaunched"}));
    // The outside validator is optional: the round trip above has been checked by now, and a skip
    // leaves out just the part below.
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "desktop-file-validate is not installed (package desktop-file-utils)";
    std::string command = "desktop-file-validate '" + entryPath() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << output;
    // A warning fails the case too, even when the exit status is 0.
    EXPECT_EQ(output, "") << output;
}

}  // namespace
