// The repair program's core on a temporary root with a fake service manager:
// the unit written from its fixed values, the programs it refuses, the one
// argument vector it takes, and the polkit policy that lets pkexec start it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/tests/log_fixture.h"
#include "packaging/repair/repair_core.h"
#include "platform/servicemgr/fake_service_manager.h"
#include "platform/servicemgr/service_job.h"

using namespace zv::repair;
using zv::platform::FakeServiceManager;

namespace {

// Gives each test a small root tree holding a program that passes every check, so that a refusal
// comes from what the test itself changed. The setup points into that tree and the fake manager
// records the actions asked of it, so the machine's own systemd is not touched.
class RepairCore : public ScratchDir {
public:
    using ScratchDir::dir;
    // Also called by hand from the table tests, once for each row; it therefore rebuilds the whole
    // setup but leaves the manager member as it was.
    void SetUp() override
    {
        ScratchDir::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: the program checked must be root's";
        setup = DefaultRepairSetup();
        setup.root = dir;
        setup.unit_dir = dir + "/etc/systemd/system";
        std::filesystem::create_directories(dir + "/usr/sbin");
        std::filesystem::create_directories(dir + "/etc/systemd/system");
        // Modes are set explicitly because the umask of whoever runs the tests could leave group
        // write on a folder, and the check would then refuse it. The empty entry is the root
        // itself, which the walk checks last.
        for (const char* d : {"", "/usr", "/usr/sbin", "/etc", "/etc/systemd", "/etc/systemd/system"})
            ::chmod((dir + d).c_str(), 0755);
        // The content is never run; only the file's type, owner and mode count.
        std::ofstream(dir + setup.program) << "#!/bin/true\n";
        ::chmod((dir + setup.program).c_str(), 0755);
    }
    std::string Unit() { return slurp(dir + "/etc/systemd/system/vynvpn-enterprise.service"); }

    RepairSetup setup;
    FakeServiceManager manager;
};

// The caller gave up (it reported a time-out and closed our output): no step
// after that changes anything.
TEST_F(RepairCore, ARunItsCallerGaveUpOnStopsBeforeItsNextStep)
{
    const std::string unit = dir + "/etc/systemd/system/vynvpn-enterprise.service";
    // The run asks four times, so 0 to 3 yes answers stop it before the write, the reload, the
    // enable and the restart. A fourth yes would let it finish.
    for (int allowed : {0, 1, 2, 3}) {
        SCOPED_TRACE(allowed);
        FakeServiceManager m;
        // The previous pass may have written the unit, which would make the existence check below
        // meaningless.
        std::filesystem::remove(unit);
        int asked = 0;
        setup.caller_waits = [&] { return asked++ < allowed; };
        std::string line;
        EXPECT_EQ(RunRepair({"install"}, setup, m, line), kRepairCallerGone);
        EXPECT_EQ(line, "caller_gone");
        // The first yes lets the unit be written and each later one adds a manager action: allowed
        // 1 gives the file and no action, allowed 3 gives the file, the reload and the enable.
        EXPECT_EQ(std::filesystem::exists(unit), allowed >= 1);
        EXPECT_EQ(m.Actions().size(), static_cast<size_t>(allowed > 0 ? allowed - 1 : 0));
    }
}

TEST(RepairOutput, APipeWhoseReaderClosedIsNoLongerRead)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Nothing has been written to the pipe, so the answer comes from the state of its ends alone.
    EXPECT_TRUE(OutputStillRead(fds[1]));
    ::close(fds[0]);
    EXPECT_FALSE(OutputStillRead(fds[1]));
    ::close(fds[1]);
}

TEST_F(RepairCore, WritesTheUnitFromItsOwnValuesAndStartsIt)
{
    // An old unit of another content, and a link where a temporary file
    // might be looked for: neither is followed or kept.
    std::ofstream(dir + "/etc/systemd/system/vynvpn-enterprise.service") << "[Service]\nExecStart=/home/u/evil\n";
    std::string line;
    EXPECT_EQ(RunRepair({"install"}, setup, manager, line), kRepairDone);
    EXPECT_EQ(line, "complete");
    EXPECT_EQ(Unit(), zv::platform::RenderSystemdUnit(zv::platform::ExpectedServiceJob()));
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/etc/systemd/system/vynvpn-enterprise.service").c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits too, so a stray one would fail the comparison.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // The order matters as much as the content: systemd has to reload before it can enable and
    // restart the unit as just written.
    EXPECT_EQ(manager.Actions(), (std::vector<std::string>{"daemon-reload", "enable vynvpn-enterprise.service",
                                                            "restart vynvpn-enterprise.service"}));
    // Nothing else left in the folder (the temporary file was renamed).
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir + "/etc/systemd/system")) entries += e.exists();
    EXPECT_EQ(entries, 1);
}

TEST_F(RepairCore, RefusesAProgramOthersCouldReplace)
{
    const struct {
        const char* name;
        // Each row breaks one condition and leaves the others good. Mode 0775 adds only group
        // write and 0757 only write for others, so neither bit can hide behind the other.
        std::function<void(const std::string& dir, const std::string& program)> spoil;
    } rows[] = {
        {"not root's", [](const std::string&, const std::string& p) { ASSERT_EQ(::chown(p.c_str(), 1000, 1000), 0); }},
        {"group-writable", [](const std::string&, const std::string& p) { ::chmod(p.c_str(), 0775); }},
        {"others-writable", [](const std::string&, const std::string& p) { ::chmod(p.c_str(), 0757); }},
        {"not executable", [](const std::string&, const std::string& p) { ::chmod(p.c_str(), 0644); }},
        {"writable folder", [](const std::string& d, const std::string&) { ::chmod((d + "/usr").c_str(), 0777); }},
        {"folder not root's",
         [](const std::string& d, const std::string&) { ASSERT_EQ(::chown((d + "/usr/sbin").c_str(), 1000, 0), 0); }},
        {"a link",
         [](const std::string& d, const std::string& p) {
             // The link leads to the same root-owned executable, so only the link itself can be
             // the cause of the refusal.
             std::filesystem::rename(p, d + "/real");
             std::filesystem::create_symlink(d + "/real", p);
         }},
        {"a linked folder",
         [](const std::string& d, const std::string&) {
             // The folder moves with its program intact; the program's own check still passes
             // through the link, and the walk over the folders has to catch it.
             std::filesystem::rename(d + "/usr/sbin", d + "/sbin-real");
             std::filesystem::create_symlink(d + "/sbin-real", d + "/usr/sbin");
         }},
        {"missing", [](const std::string&, const std::string& p) { std::filesystem::remove(p); }},
        {"a folder", [](const std::string&, const std::string& p) {
             std::filesystem::remove(p);
             std::filesystem::create_directory(p);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Changes to the tree would carry over: without a fresh one, the wrong owner from the
        // first row would make the later rows pass for the wrong reason.
        TearDown();
        SetUp();
        row.spoil(dir, dir + setup.program);
        FakeServiceManager m;
        std::string line, reason;
        // Asked directly as well as through the run, because the run's line is the same for every
        // refusal while the reason tells which check spoke.
        EXPECT_FALSE(CheckRootProgram(dir, setup.program, reason));
        EXPECT_EQ(RunRepair({"install"}, setup, m, line), kRepairProgramRefused) << reason;
        EXPECT_EQ(line, "core_path_missing");
        EXPECT_TRUE(m.Actions().empty());
        // The refusal has to come before the first change, so not even the unit file may appear.
        EXPECT_FALSE(std::filesystem::exists(dir + "/etc/systemd/system/vynvpn-enterprise.service"));
    }
}

TEST_F(RepairCore, TakesOnlyItsOneArgumentVector)
{
    // The match is exact: letter case, a trailing space, an extra argument and an empty first
    // argument are each refused. The empty vector also shows that the size is tested before the
    // first element is read.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"Install"}, {"install", "x"}, {"--help"}, {"install "}, {"", "install"}}) {
        std::string line;
        EXPECT_EQ(RunRepair(args, setup, manager, line), kRepairUsage);
        EXPECT_EQ(line, "usage: vynvpn-repair-service install");
    }
    // One manager serves all the vectors, so this single check covers every pass.
    EXPECT_TRUE(manager.Actions().empty());
}

TEST_F(RepairCore, EachFailingStepHasItsLineAndStatus)
{
    const struct {
        const char* name;
        // Takes the whole fixture because some rows damage the folder tree and others switch a
        // result of the fake manager.
        std::function<void(RepairCore&)> spoil;
        int status;
        const char* line;
    } rows[] = {
        {"unit folder missing", [](RepairCore& t) { std::filesystem::remove_all(t.dir + "/etc/systemd/system"); },
         kRepairWriteFailed, "plist_write_failed"},
        {"unit folder a link",
         [](RepairCore& t) {
             // The target is a usable folder, so the write would succeed if the link were
             // followed. The program's check does not notice, since it walks only the folders
             // above the program.
             std::filesystem::rename(t.dir + "/etc/systemd/system", t.dir + "/elsewhere");
             std::filesystem::create_symlink(t.dir + "/elsewhere", t.dir + "/etc/systemd/system");
         },
         kRepairWriteFailed, "plist_write_failed"},
        {"reload fails", [](RepairCore& t) { t.manager.reload_ok = false; }, kRepairReloadFailed,
         "daemon_reload_failed"},
        {"enable fails", [](RepairCore& t) { t.manager.enable_ok = false; }, kRepairStartFailed, "enable_failed"},
        {"restart fails", [](RepairCore& t) { t.manager.restart_ok = false; }, kRepairStartFailed, "restart_failed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        // SetUp does not renew the manager, so a failure switched on by the row before has to be
        // cleared here, before this row's own change.
        manager.reload_ok = manager.enable_ok = manager.restart_ok = true;
        row.spoil(*this);
        std::string line;
        const int status = RunRepair({"install"}, setup, manager, line);
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(line, row.line);
        // pkexec uses 126 and 127 for its own refusals and errors; a run ending with either could
        // not be told from one that never started.
        EXPECT_NE(status, 126);
        EXPECT_NE(status, 127);
    }
}

TEST(RepairPolicy, LetsTheActiveUserRunTheProgramAfterTheAdministratorsPassword)
{
    // Reads the policy from the source tree, so this test needs neither root nor polkit. A file
    // that cannot be opened gives an empty string, and every expected part below is then reported
    // as absent.
    std::ifstream in(std::string(ZV_SOURCE_ROOT) + "/packaging/polkit/com.zovo.zudadizudid.repair.policy");
    std::stringstream s;
    s << in.rdbuf();
    const std::string p = s.str();
    for (const char* part : {"<allow_any>no</allow_any>", "<allow_inactive>no</allow_inactive>",
                             "<allow_active>auth_admin_keep</allow_active>",
                             "<annotate key=\"org.freedesktop.policykit.exec.path\">/usr/libexec/vynent/"
                             "vynvpn-repair-service</annotate>",
                             "<action id=\"com.zovo.zudadizudid.repair\">"})
        EXPECT_NE(p.find(part), std::string::npos) << part;
    EXPECT_EQ(p.find("allow_gui"), std::string::npos) << "the program needs no display";
}

}  // namespace
