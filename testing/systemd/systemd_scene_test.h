// The GoogleTest side of the booted systemd: SystemdSceneTest is the fixture
// of every test that needs a real systemd. The program boots one container on
// its first such case (the source and build trees bound in read-only), keeps
// it for its other cases, and takes it down at its end, failing when anything
// of it is left. Where it cannot boot (not root, no systemd-nspawn) the cases
// skip with the reason; a boot that fails fails them.
//
// A case either drives the container from outside (Exec), or runs its own
// body in there: ZV_SYSTEMD_SCENE_RUN_INSIDE() runs the current case as a
// process of the container (this program again, with its filter) and reports
// its result; inside, the body goes on with systemd as PID 1.
//
// Programs built from *_systemd_test.cpp (see cmake/ZvModule.cmake) have
// ZV_SOURCE_ROOT and ZV_BINARY_ROOT defined.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testing/systemd/systemd_scene.h"

namespace zv_test::systemd {

// Where a case that runs inside works: root's alone (0755 up to /), as the
// daemon's program folder must be.
inline constexpr const char* kInsideWorkDir = "/var/lib/zv-systemd-tests";

inline std::unique_ptr<Scene>& SharedSceneSlot()
{
    static std::unique_ptr<Scene> scene;
    return scene;
}

// The program's container, booted on first use.
inline Scene& SharedScene()
{
    auto& slot = SharedSceneSlot();
    if (!slot) {
        SceneOptions o;
        o.script = std::string(ZV_SOURCE_ROOT) + "/testing/systemd/zv_systemd_scene";
        o.binds = {ZV_SOURCE_ROOT};
        const std::string build = ZV_BINARY_ROOT;
        if (build.rfind(std::string(ZV_SOURCE_ROOT) + "/", 0) != 0) o.binds.push_back(build);
        slot = std::make_unique<Scene>(o);
        if (!Scene::Inside()) {
            if (slot->Up())
                std::cout << "[systemd scene] " << slot->name() << " booted in " << slot->boot_seconds() << " s"
                          << std::endl;
            else if (!slot->skip_reason().empty())
                std::cout << "[systemd scene] cannot boot here: " << slot->skip_reason() << std::endl;
            else
                std::cout << "[systemd scene] the boot failed: " << slot->error() << std::endl;
        }
    }
    return *slot;
}

// Takes the container down at the program's end and fails when anything of
// it is left behind.
class SceneEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        auto& slot = SharedSceneSlot();
        if (!slot || Scene::Inside()) return;
        const std::string name = slot->name();
        const bool was_up = slot->up();
        const std::string left = slot->Down();
        EXPECT_EQ(left, "") << "the container " << name << " left this behind";
        if (was_up) std::cout << "[systemd scene] " << name << " removed whole" << std::endl;
    }
};

inline ::testing::Environment* const kSceneEnvironment =
    ::testing::AddGlobalTestEnvironment(new SceneEnvironment);

class SystemdSceneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (Scene::Inside()) return;
        Scene& s = SharedScene();
        if (s.up()) return;
        if (!s.skip_reason().empty()) GTEST_SKIP() << "no booted systemd here: " << s.skip_reason();
        FAIL() << "the systemd container did not boot: " << s.error();
    }

    void TearDown() override
    {
        if (Scene::Inside() || !HasFailure() || !SharedScene().up()) return;
        // The container's journal with the test's log: its end here, whole in a file.
        const std::string journal = SharedScene().Journal();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string file = std::string("systemd-journal-") + info->test_suite_name() + "." + info->name() +
                                 ".txt";
        std::ofstream(file) << journal;
        std::istringstream in(journal);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        std::cout << "[systemd scene] the journal of " << SharedScene().name() << " (whole in " << file
                  << "), its last lines:\n";
        for (size_t i = lines.size() > 150 ? lines.size() - 150 : 0; i < lines.size(); ++i)
            std::cout << "  " << lines[i] << "\n";
        std::cout << std::flush;
    }

    static ExecResult Exec(const std::vector<std::string>& argv, const ExecOptions& options = {})
    {
        return SharedScene().Exec(argv, options);
    }
    // A shell command in the container; its output and status.
    static ExecResult Sh(const std::string& command, const ExecOptions& options = {})
    {
        return Exec({"sh", "-c", command}, options);
    }

    // Runs the current case inside the container and reports its result here.
    // The default bound is the case's CTest bound less the container's boot and take-down.
    static void RunThisCaseInside(std::chrono::milliseconds limit = std::chrono::seconds(390))
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        char self[PATH_MAX] = {};
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        ASSERT_TRUE(Exec({"mkdir", "-p", "-m", "0755", kInsideWorkDir}).ok());
        ExecOptions o;
        o.cwd = kInsideWorkDir;
        o.limit = limit;
        const ExecResult r = Exec({self, std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name(),
                                   "--gtest_color=no"},
                                  o);
        std::istringstream in(r.output);
        bool skipped = false, passed = false;
        std::string reason;
        for (std::string l; std::getline(in, l);) {
            std::cout << "[inside] " << l << "\n";
            if (l.rfind("[  SKIPPED ] 1 test", 0) == 0) skipped = true;
            if (l.rfind("[  PASSED  ] 1 test", 0) == 0) passed = true;
            if (l.find("Skipped") != std::string::npos || l.find("skipped") != std::string::npos) reason += l + " ";
        }
        std::cout << std::flush;
        ASSERT_FALSE(r.timed_out) << "the case did not end inside the container in " << limit.count() << " ms";
        if (skipped && !passed) GTEST_SKIP() << "skipped inside the container: " << reason;
        EXPECT_EQ(r.status, 0) << "the case failed inside the container (its output above, marked [inside])";
        EXPECT_TRUE(passed) << "the case did not pass inside the container";
    }
};

}  // namespace zv_test::systemd

// On this side, runs the current case inside the container and returns;
// inside, the body goes on.
#define ZV_SYSTEMD_SCENE_RUN_INSIDE()                          \
    do {                                                       \
        if (!::zv_test::systemd::Scene::Inside()) {            \
            RunThisCaseInside();                               \
            return;                                            \
        }                                                      \
    } while (0)
