// A logger over a temporary folder, fake seams and the manual runtime, so
// that its queue runs when the test drains it and its clock is virtual.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/platform/system_log.h"
#include "app/foundation/platform/workspace.h"
#include "app/foundation/runtime/runtime.h"

// The order of the members matters: root_ must exist before the fake paths are built on it, and
// the runtime is made before the seams and so outlives them.
class LogFixture : public ::testing::Test {
protected:
    static constexpr int64_t kMar4At10 = 1741082400000;  // 2025-03-04 10:00:00 UTC

    LogFixture()
        : root_(MakeRoot()),
          paths_(std::make_shared<FakePaths>(root_)),
          bundle_(std::make_shared<FakeBundle>()),
          syslog_(std::make_shared<RecordingSystemLog>()),
          workspace_(std::make_shared<RecordingWorkspace>())
    {
        rt_->SetWallClockMs(kMar4At10);
    }
    ~LogFixture() override
    {
        // The members are still alive in this body, so queued lines are written through the fakes,
        // and into a folder that still exists, before it is removed.
        rt_->RunUntilIdle();
        std::filesystem::remove_all(root_);
    }

    static std::string MakeRoot()
    {
        char tmpl[] = "/tmp/app_logger_XXXXXX";
        return mkdtemp(tmpl);
    }
    std::string logs() const { return root_ + "/state/Razeduzo/logs"; }
    std::string fallback() const { return root_ + "/config/com.zovo.teskbox.razeduzo/Logs"; }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Gives -1 when the file cannot be examined, which keeps a missing file apart from an empty
    // one.
    static int64_t SizeOf(const std::string& path)
    {
        struct stat st{};
        return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    }
    // Opening the stream empties the file, so earlier lines are lost; truncate then extends it
    // with zero bytes, which is quick even for 10 MiB. A failed ASSERT leaves this helper and not
    // the calling test.
    static void Sparse(const std::string& path, int64_t size)
    {
        std::ofstream(path).close();
        ASSERT_EQ(truncate(path.c_str(), size), 0);
    }
    // Runs what the constructor has queued, such as the removal of old days, before the test goes
    // on.
    std::shared_ptr<RuzLogManager> MakeLogger()
    {
        auto m = std::make_shared<RuzLogManager>();
        rt_->RunUntilIdle();
        return m;
    }

    std::string root_;
    ScopedManualRuntime rt_;
    ScopedSeam<Paths> paths_;
    ScopedSeam<Bundle, FakeBundle> bundle_;
    ScopedSeam<SystemLog, RecordingSystemLog> syslog_;
    ScopedSeam<Workspace, RecordingWorkspace> workspace_;
};
