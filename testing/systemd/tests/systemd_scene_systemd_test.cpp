// The booted systemd itself: what a test finds in the container, that nothing
// it does there reaches the machine, that runs side by side keep to
// themselves, and that a killed keeper leaves nothing the next start does not
// sweep.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "testing/child_process.h"
#include "testing/systemd/systemd_scene_test.h"

namespace {

using zv_test::systemd::ExecOptions;
using zv_test::systemd::ExecResult;
using zv_test::systemd::Scene;

std::string Trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

std::string HostFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Script() { return std::string(ZV_SOURCE_ROOT) + "/testing/systemd/zv_systemd_scene"; }

class SystemdScene : public zv_test::systemd::SystemdSceneTest {};

TEST_F(SystemdScene, BootsTheMachinesSystemdAsPid1)
{
    EXPECT_EQ(Trim(Exec({"cat", "/proc/1/comm"}).output), "systemd");
    const std::string state = Trim(Exec({"systemctl", "is-system-running"}).output);
    EXPECT_TRUE(state == "running" || state == "degraded") << state;
    EXPECT_TRUE(Sh("test -d /run/systemd/system").ok());
    EXPECT_EQ(Trim(Exec({"hostname"}).output), zv_test::systemd::SharedScene().name());
    // A network of its own: loopback alone.
    EXPECT_EQ(Trim(Sh("ls /sys/class/net").output), "lo");
    // Its own machine id, not the machine's.
    EXPECT_NE(Trim(Exec({"cat", "/etc/machine-id"}).output), Trim(HostFile("/etc/machine-id")));
}

// A program's "Sans Serif" is the machine's: fontconfig reads its families
// from /etc/fonts, which an empty /etc would lack.
TEST_F(SystemdScene, FontFamiliesMatchAsOnTheMachine)
{
    if (::access("/usr/bin/fc-match", X_OK) != 0) GTEST_SKIP() << "no fc-match on this machine";
    for (const char* family : {"Sans Serif", "sans-serif", "Monospace"}) {
        SCOPED_TRACE(family);
        const ExecResult host = Scene::RunHere({"/usr/bin/fc-match", "-f", "%{family}", family}, ExecOptions{});
        ASSERT_TRUE(host.ok()) << host.output;
        const ExecResult inside = Exec({"fc-match", "-f", "%{family}", family});
        EXPECT_EQ(inside.output, host.output);
    }
}

TEST_F(SystemdScene, WritesNothingOnTheMachinesRoot)
{
    const std::string mark = "zv-scene-" + zv_test::systemd::SharedScene().name();
    const std::string paths[] = {"/etc/" + mark, "/usr/lib/" + mark, "/usr/sbin/" + mark, "/var/lib/" + mark,
                                 "/root/" + mark, "/var/tmp/" + mark};
    for (const auto& p : paths) {
        const ExecResult r = Exec({"touch", p});
        EXPECT_TRUE(r.ok()) << p << ": " << r.output;
        EXPECT_TRUE(Exec({"test", "-e", p}).ok()) << p;
        EXPECT_FALSE(std::filesystem::exists(p)) << p << " reached the machine's root";
    }
    // The tree comes in read-only.
    const ExecResult r = Exec({"touch", std::string(ZV_SOURCE_ROOT) + "/" + mark});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("Read-only file system"), std::string::npos) << r.output;
    EXPECT_TRUE(Exec({"test", "-x", std::string(ZV_SOURCE_ROOT) + "/testing/systemd/zv_systemd_scene"}).ok());
}

TEST_F(SystemdScene, RunsCommandsAsAUserOfItsOwn)
{
    ASSERT_TRUE(Sh("id zvscene >/dev/null 2>&1 || useradd -m zvscene").ok());
    ExecOptions as_user;
    as_user.user = "zvscene";
    as_user.cwd = "/home/zvscene";
    const ExecResult id = Exec({"id", "-un"}, as_user);
    EXPECT_EQ(Trim(id.output), "zvscene");
    EXPECT_EQ(Trim(Exec({"pwd"}, as_user).output), "/home/zvscene");
    EXPECT_NE(Exec({"touch", "/etc/zv-not-yours"}, as_user).status, 0);
    EXPECT_EQ(HostFile("/etc/passwd").find("\nzvscene:"), std::string::npos) << "the user reached the machine";
    // Input and the environment reach the command.
    ExecOptions o;
    o.input = "from the test\n";
    o.env = {"ZV_SCENE_WORD=hello"};
    EXPECT_EQ(Exec({"sh", "-c", "read l; echo \"$ZV_SCENE_WORD $l\""}, o).output, "hello from the test\n");
}

TEST_F(SystemdScene, ACommandPastItsLimitIsEnded)
{
    ExecOptions o;
    o.limit = std::chrono::seconds(2);
    const auto t0 = std::chrono::steady_clock::now();
    const ExecResult r = Exec({"sleep", "60"}, o);
    EXPECT_TRUE(r.timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    // Nothing of it is left in the container, once its PID 1 has reaped it.
    EXPECT_TRUE(zvtest::WaitUntil([] { return Exec({"pgrep", "-x", "sleep"}).status == 1; }, std::chrono::seconds(10)))
        << Exec({"pgrep", "-a", "sleep"}).output;
}

TEST_F(SystemdScene, TheJournalHoldsTheBoot)
{
    EXPECT_NE(zv_test::systemd::SharedScene().Journal().find("Startup finished"), std::string::npos);
}

// A second container beside the program's own: names, files and processes of
// its own. Taken down while a command still runs in it (the command's caller
// gone, as when a test dies), it goes whole and in time.
TEST_F(SystemdScene, ASecondRunKeepsToItselfAndGoesWholeWithACommandRunning)
{
    zv_test::systemd::SceneOptions options;
    options.script = Script();
    Scene second(options);
    ASSERT_TRUE(second.Up()) << second.error() << second.skip_reason();
    std::cout << "[systemd scene] a second run " << second.name() << " booted in " << second.boot_seconds() << " s"
              << std::endl;
    ASSERT_NE(second.name(), zv_test::systemd::SharedScene().name());
    ASSERT_TRUE(second.Exec({"touch", "/etc/zv-second-run"}).ok());
    EXPECT_NE(Exec({"test", "-e", "/etc/zv-second-run"}).status, 0) << "one run sees the other's files";
    EXPECT_EQ(Trim(second.Exec({"hostname"}).output), second.name());

    ExecResult running;
    std::thread command([&] {
        ExecOptions o;
        o.limit = std::chrono::seconds(90);
        running = second.Exec({"sleep", "600"}, o);
    });
    ASSERT_TRUE(zvtest::WaitUntil([&] { return second.Exec({"pgrep", "-x", "sleep"}).ok(); },
                                  std::chrono::seconds(20)));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(second.Down(), "") << "left behind";
    const auto took = std::chrono::steady_clock::now() - t0;
    command.join();
    EXPECT_FALSE(running.timed_out) << "the command outlived its container";
    // The halt bound is 30 s; a halt that waits for a command nobody reaps takes all of it.
    EXPECT_LT(took, std::chrono::seconds(25));
    std::cout << "[systemd scene] taken down in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms" << std::endl;
    // The first run is untouched.
    EXPECT_EQ(Trim(Exec({"cat", "/proc/1/comm"}).output), "systemd");
}

// A run whose keeper is killed outright, a command running in it: its
// container goes with the keeper (nspawn's parent-death signal), and the next
// start's sweep removes what is left.
TEST_F(SystemdScene, AKilledRunIsSweptWhole)
{
    zv_test::systemd::SceneOptions options;
    options.script = Script();
    Scene killed(options);
    ASSERT_TRUE(killed.Up()) << killed.error() << killed.skip_reason();
    ExecResult running;
    std::thread command([&] {
        ExecOptions o;
        o.limit = std::chrono::seconds(90);
        running = killed.Exec({"sleep", "600"}, o);
    });
    ASSERT_TRUE(zvtest::WaitUntil([&] { return killed.Exec({"pgrep", "-x", "sleep"}).ok(); },
                                  std::chrono::seconds(20)));
    ASSERT_EQ(::kill(killed.keeper(), SIGKILL), 0);
    // Dead, its lock is free.
    int status = 0;
    ASSERT_EQ(::waitpid(killed.keeper(), &status, 0), killed.keeper());
    ExecOptions o;
    o.cwd = "";
    o.limit = std::chrono::seconds(90);
    const ExecResult sweep = Scene::RunHere({Script(), "sweep"}, o);
    EXPECT_TRUE(sweep.ok()) << sweep.output;
    command.join();
    EXPECT_FALSE(running.timed_out) << "the command outlived its container";
    EXPECT_EQ(killed.Down(), "") << "left behind after the sweep";
    EXPECT_TRUE(Exec({"true"}).ok()) << "the sweep touched another run";
}

TEST(SystemdSceneHere, SaysWhyWhenItCannotBoot)
{
    // As a user other than root: no container, and the reason.
    ExecOptions o;
    o.cwd = "/";
    o.limit = std::chrono::seconds(30);
    std::vector<std::string> argv = {Script(), "up"};
    if (::geteuid() == 0) argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    const ExecResult r = Scene::RunHere(argv, o);
    EXPECT_EQ(r.status, 77) << r.output;
    EXPECT_EQ(Trim(r.output), "skip: needs root to boot a systemd container");
}

}  // namespace
