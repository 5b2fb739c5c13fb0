/*
 * Checks how ProcInfo turns process events and the contents of /proc into the Process records it
 * hands to a callback. The fixture's tests push fork, exec and exit events into a scripted source,
 * let a fake /proc tree answer for each pid, wait until the source is drained and compare the
 * records. A fork is held back for kForkExecGrace so that an exec can take its place, and several
 * tests turn on that delay. Records can arrive on the monitor's thread, so the lists that collect
 * them are guarded by a mutex. One test runs on the kernel's own connector and needs root.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "plugins/procwatch/proc_info.h"
#include "plugins/procwatch/tests/plugin_test_support.h"

// POSIX leaves it to the program to declare this; SpawnQuiet passes it on so that children inherit
// the environment.
extern char** environ;

namespace {

using namespace procwatch;
using namespace procwatch_test;
using zv::platform::ExecEvent;
using zv::platform::ExitEvent;
using zv::platform::ForkEvent;

// A started monitor on the scripted source, keeping every record it hands on.
class MonitorOnScript : public ::testing::Test {
protected:
    // Does not start the monitor: a test may first have to change the sources. 40 being a child of
    // 1 is what gives its children the ancestors {40, 1}.
    void SetUp() override
    {
        tree.Add({.pid = 1, .ppid = 0, .comm = "systemd", .exe = "/usr/lib/systemd/systemd", .start = 1});
        tree.Add({.pid = 40, .ppid = 1, .comm = "bash", .exe = "/usr/bin/bash", .argv = {"bash"}, .start = 100});
    }
    // Processes added to the tree after this call are the new ones a test reports on. goEasy is
    // passed on to ProcInfo::init and leaves the signing information out of the records.
    void Start(bool goEasy = false)
    {
        info = ProcInfo::init(goEasy);
        ASSERT_NE(info, nullptr);
        // The callback gets a reference, so the record is copied to keep it past the call.
        info->start([this](Process& p) {
            std::lock_guard<std::mutex> l(mu);
            seen.push_back(p);
        });
        // Asked for after start(), since the factory is called for a started monitor. The pointer
        // is borrowed and holds only while that monitor runs.
        source = sources.Latest();
        ASSERT_NE(source, nullptr);
    }
    // The callback uses mu and seen, so the monitor has to end before the fixture's members go. A
    // test may have stopped it already, so stop() must bear a second call.
    void TearDown() override
    {
        if (info) info->stop();
    }
    // The records handed on once the source's script has been played.
    std::vector<Process> Seen()
    {
        // Drained means the pushed events have been handled, not that a held fork has been
        // reported; for that a test uses SeenAtLeast or waits out the grace.
        EXPECT_TRUE(source->WaitDrained(5000ms));
        std::lock_guard<std::mutex> l(mu);
        return seen;
    }
    // The records once there are at least `n` (bounded).
    std::vector<Process> SeenAtLeast(size_t n)
    {
        // Polls the list because a held fork is reported by the passing of time, which draining
        // the script does not show.
        EXPECT_TRUE(Eventually([&] {
            std::lock_guard<std::mutex> l(mu);
            return seen.size() >= n;
        })) << "fewer than " << n << " records";
        std::lock_guard<std::mutex> l(mu);
        return seen;
    }

    // Tree and sources are declared before info, so they are built first and destroyed last, and a
    // monitor never outlives what it reads.
    InstalledProcTree tree;
    ScriptedSources sources;
    std::shared_ptr<ProcInfo> info;
    zv::platform::FakeProcEventSource* source = nullptr;
    std::mutex mu;
    std::vector<Process> seen;
};

TEST_F(MonitorOnScript, AForkIsTheChildWithTheParentFromTheEvent)
{
    Start();
    // The child still runs its parent's image; its status names another parent.
    tree.Add({.pid = 77, .ppid = 1, .comm = "bash", .exe = "/usr/bin/bash", .argv = {"bash"}, .start = 500, .uid = 1000});
    // Taken before the push, so the time measured cannot come out shorter than the grace.
    const auto t0 = std::chrono::steady_clock::now();
    source->Push({ForkEvent(40, 77)});
    // No exec follows: the fork is reported once its grace has passed.
    auto s = SeenAtLeast(1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, ProcInfo::kForkExecGrace);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type, AUE_FORK);
    EXPECT_EQ(s[0].pid, 77);
    // 40 comes from the fork event; the child's status in the tree says 1.
    EXPECT_EQ(s[0].ppid, 40);
    EXPECT_EQ(s[0].uid, 1000u);
    EXPECT_EQ(s[0].path, "/usr/bin/bash");
    // Nearest first: the parent from the event, then that parent's own parent from the tree.
    EXPECT_EQ(s[0].ancestors, (std::vector<int>{40, 1}));
    ASSERT_TRUE(s[0].binary);
    EXPECT_EQ(s[0].binary->name, "bash");
    // Signing information is present even though its status says unsupported; only goEasy leaves
    // it out.
    ASSERT_TRUE(s[0].signingInfo);
    EXPECT_EQ(s[0].signingInfo->signatureStatus, kSignatureUnsupported);
}

TEST_F(MonitorOnScript, AnExecTakesItsFieldsFromProc)
{
    Start();
    tree.Add({.pid = 77, .ppid = 40, .comm = "sleep", .exe = "/usr/bin/sleep", .argv = {"sleep", "0.3"}, .start = 500,
              .uid = 1000, .euid = 0});
    source->Push({ExecEvent(77)});
    auto s = Seen();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type, AUE_EXECVE);
    // The exec event carries just the pid, so the parent is read from the tree.
    EXPECT_EQ(s[0].ppid, 40);
    EXPECT_EQ(s[0].uid, 0u);  // the effective user
    EXPECT_EQ(s[0].arguments, (std::vector<std::string>{"sleep", "0.3"}));
    EXPECT_EQ(s[0].binary->path, "/usr/bin/sleep");
}

TEST_F(MonitorOnScript, APathOnDevOrNoneGivesWayToTheFirstArgument)
{
    Start();
    tree.Add({.pid = 78, .ppid = 40, .comm = "script", .exe = "/dev/fd/3", .argv = {"/opt/tool/run.sh", "-x"}, .start = 5});
    // No executable link and no arguments: nothing to report.
    tree.Add({.pid = 79, .ppid = 40, .comm = "kworker", .start = 6});
    source->Push({ExecEvent(78), ExecEvent(79)});
    auto s = Seen();
    // One record for two execs: 78 falls back to its first argument, while 79 has neither a link
    // nor arguments and is dropped.
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].pid, 78);
    EXPECT_EQ(s[0].path, "/opt/tool/run.sh");
    EXPECT_EQ(s[0].binary->name, "run.sh");
}

TEST_F(MonitorOnScript, AnExecWhoseParentIsGoneTakesTheLastForksParent)
{
    Start();
    tree.Add({.pid = 81, .ppid = 40, .comm = "bash", .exe = "/usr/bin/bash", .start = 7});
    source->Push({ForkEvent(40, 81)});
    // The fork has to be taken in before the tree changes, because its event is the only later
    // source for the parent.
    ASSERT_TRUE(source->WaitDrained(5000ms));
    // By the exec, the status that named the parent cannot be read any more.
    tree.Remove(81);
    tree.Add({.pid = 81, .ppid = 40, .comm = "make", .exe = "/usr/bin/make", .argv = {"make"}, .start = 7});
    std::filesystem::remove(std::filesystem::path(tree.root()) / "81" / "status");
    source->Push({ExecEvent(81)});
    auto s = Seen();
    ASSERT_EQ(s.size(), 1u);  // the exec is the child's one start
    EXPECT_EQ(s[0].type, AUE_EXECVE);
    EXPECT_EQ(s[0].path, "/usr/bin/make");
    // With the status file gone, 40 can only have been kept from the fork event.
    EXPECT_EQ(s[0].ppid, 40);
}

// A fork followed by an exec is one program run: one start, named by the
// program the exec ran, whether the exec comes in the fork's batch or later.
TEST_F(MonitorOnScript, AForkThenItsExecIsOneStartOfTheNewProgram)
{
    Start();
    tree.Add({.pid = 77, .ppid = 40, .comm = "bash", .exe = "/usr/bin/bash", .argv = {"bash"}, .start = 500});
    tree.Add({.pid = 78, .ppid = 40, .comm = "bash", .exe = "/usr/bin/bash", .argv = {"bash"}, .start = 501});
    source->Push({ForkEvent(40, 77)});
    source->Push({ForkEvent(40, 78)});
    ASSERT_TRUE(source->WaitDrained(5000ms));
    // Both children now run their own programs.
    tree.Remove(77);
    // The start time stays 500 across the exec: it is the same process with a new image.
    tree.Add({.pid = 77, .ppid = 40, .comm = "sleep", .exe = "/usr/bin/sleep", .argv = {"sleep", "1"}, .start = 500});
    tree.Remove(78);
    tree.Add({.pid = 78, .ppid = 40, .comm = "env", .exe = "/usr/bin/env", .argv = {"env"}, .start = 501});
    // Both execs must arrive within the grace of their forks, or the forks would be reported as
    // starts of bash. One batch in this order also fixes that 77 comes before 78 in the records.
    source->Push({ExecEvent(77), ExecEvent(78)});
    // Past the grace: no late start of either fork.
    std::this_thread::sleep_for(ProcInfo::kForkExecGrace + 100ms);
    auto s = Seen();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].type, AUE_EXECVE);
    EXPECT_EQ(s[0].pid, 77);
    EXPECT_EQ(s[0].path, "/usr/bin/sleep");
    EXPECT_EQ(s[0].binary->name, "sleep");
    EXPECT_EQ(s[0].ppid, 40);
    EXPECT_EQ(s[1].pid, 78);
    EXPECT_EQ(s[1].binary->name, "env");
}

// A child that ends without an exec ran its parent's program: its start
// comes at once, before its exit.
TEST_F(MonitorOnScript, AForkThatEndsWithoutAnExecIsReportedBeforeItsExit)
{
    Start();
    tree.Add({.pid = 77, .ppid = 40, .comm = "bash", .exe = "/usr/bin/bash", .argv = {"bash"}, .start = 500});
    // The exit sits in the fork's own batch, so no grace passes between them. The last argument is
    // the exit code, which comes back as 3 in the second record.
    source->Push({ForkEvent(40, 77), ExitEvent(77, 77, 3)});
    // Draining is enough here, since the exit releases the held fork without waiting for the
    // grace.
    auto s = Seen();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].type, AUE_FORK);
    EXPECT_EQ(s[0].pid, 77);
    EXPECT_EQ(s[0].path, "/usr/bin/bash");
    EXPECT_EQ(s[0].ancestors, (std::vector<int>{40, 1}));
    EXPECT_EQ(s[1].type, AUE_EXIT);
    EXPECT_EQ(s[1].exit, 3u);
}

// Lost events may have held an exec: every held fork is reported before the resync.
TEST_F(MonitorOnScript, AnOverflowReportsTheHeldForks)
{
    Start();
    tree.Add({.pid = 77, .ppid = 40, .comm = "bash", .exe = "/usr/bin/bash", .argv = {"bash"}, .start = 500});
    source->Push({ForkEvent(40, 77)});
    source->PushOverflow();
    auto s = Seen();
    // At least one, because the resync that follows may add records of its own; only the first is
    // pinned down.
    ASSERT_GE(s.size(), 1u);
    EXPECT_EQ(s[0].type, AUE_FORK);
    EXPECT_EQ(s[0].pid, 77);
}

TEST_F(MonitorOnScript, AnExecGoneFromProcIsNamedByTheExecNotices)
{
    Start();
    auto* files = sources.LatestExecFiles();
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(info->execFileSourceName(), "scripted exec files");
    // 90 left /proc before its exec was read; 77 is there, and /proc's word holds.
    files->Set(90, "/usr/bin/true");
    files->Set(77, "/usr/bin/env");
    tree.Add({.pid = 77, .ppid = 40, .comm = "sleep", .exe = "/usr/bin/sleep", .argv = {"sleep"}, .start = 500});
    // The fork of 90 finds no image, its exec is named by the notices as /usr/bin/true, and its
    // exit drops the entry. 77 is in the tree, so it is reported as sleep although the notices say
    // env.
    source->Push({ForkEvent(40, 90), ExecEvent(90), ExitEvent(90), ExecEvent(77)});
    auto s = Seen();
    ASSERT_EQ(s.size(), 3u);  // the fork of a gone child has no image to report
    EXPECT_EQ(s[0].type, AUE_EXECVE);
    EXPECT_EQ(s[0].pid, 90);
    EXPECT_EQ(s[0].path, "/usr/bin/true");
    EXPECT_EQ(s[0].binary->name, "true");
    EXPECT_TRUE(s[0].arguments.empty());  // gone: nothing else to read
    EXPECT_EQ(s[1].type, AUE_EXIT);
    EXPECT_FALSE(files->known(90));  // its exit let the entry go
    EXPECT_EQ(s[2].path, "/usr/bin/sleep");
    // Asked at every exec, so the kernel's queue is taken in as it fills.
    EXPECT_EQ(files->lookups(), 2);
}

TEST_F(MonitorOnScript, WithoutExecNoticesAGoneExecIsNotReported)
{
    // Has to come before Start(), as the flag is read when the factory makes the source.
    sources.SetExecFilesOpen(false);
    Start();
    EXPECT_EQ(info->sourceName(), "scripted");
    EXPECT_EQ(info->execFileSourceName(), "");
    tree.Add({.pid = 77, .ppid = 40, .comm = "sleep", .exe = "/usr/bin/sleep", .start = 500});
    // 91 is not in the tree, so nothing can name it. 77 behind it shows that the monitor carries
    // on after dropping such an exec.
    source->Push({ExecEvent(91), ExecEvent(77)});
    auto s = Seen();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].pid, 77);
}

TEST(ProcInfoPoller, NeedsNoExecNotices)
{
    InstalledProcTree tree;
    tree.Add({.pid = 1, .ppid = 0, .comm = "systemd", .exe = "/usr/lib/systemd/systemd", .start = 1});
    // The event source fails to open, which is what sends ProcInfo to its poller.
    ScriptedSources sources(false);
    auto info = ProcInfo::init(true);
    ASSERT_NE(info, nullptr);
    info->start([](Process&) {});
    EXPECT_EQ(info->sourceName(), "poller");
    EXPECT_EQ(info->execFileSourceName(), "");
    // Null because the factory for exec notices was never called, not because opening them failed.
    EXPECT_EQ(sources.LatestExecFiles(), nullptr);
    info->stop();
}

TEST_F(MonitorOnScript, ThreadsAreNotProcesses)
{
    Start();
    // The group id tells threads apart: 41 belongs to group 40, so its fork and exit give nothing,
    // while the exit of 40 in group 40 is the process itself, with code 9.
    source->Push({ForkEvent(40, 41, 40), ExitEvent(41, 40), ExitEvent(40, 40, 9)});
    auto s = Seen();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type, AUE_EXIT);
    EXPECT_EQ(s[0].pid, 40);
    EXPECT_EQ(s[0].exit, 9u);
}

TEST_F(MonitorOnScript, GoEasySkipsTheSigningInformation)
{
    Start(true);
    tree.Add({.pid = 77, .ppid = 40, .comm = "sleep", .exe = "/usr/bin/sleep", .start = 500});
    source->Push({ExecEvent(77)});
    auto s = Seen();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_FALSE(s[0].signingInfo);
}

TEST_F(MonitorOnScript, NoCallbackAfterStop)
{
    Start();
    // After this the source pointer is no longer valid, so the test calls the handlers directly
    // instead of pushing events.
    info->stop();
    tree.Add({.pid = 77, .ppid = 40, .comm = "sleep", .exe = "/usr/bin/sleep", .start = 500});
    Process p;
    p.pid = 77;
    p.path = "/usr/bin/sleep";
    info->handleProcessStart(p);
    info->handleProcessExit(p);
    std::lock_guard<std::mutex> l(mu);
    EXPECT_TRUE(seen.empty());
}

TEST_F(MonitorOnScript, AppEventsAndTheCurrentProcesses)
{
    Start();
    tree.Add({.pid = 60, .ppid = 40, .comm = "gedit", .exe = "/usr/bin/gedit", .start = 600});
    info->appEvent("NSWorkspaceDidLaunchApplicationNotification", 60);
    info->appEvent("NSWorkspaceDidLaunchApplicationNotification", 61);  // no such process
    info->appEvent("NSWorkspaceDidTerminateApplicationNotification", 60);
    {
        std::lock_guard<std::mutex> l(mu);
        // Checked without any wait: appEvent hands its record on before it returns. 61 adds
        // nothing, leaving the launch and the end of 60.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].path, "/usr/bin/gedit");
        EXPECT_EQ(seen[1].type, AUE_EXIT);
    }
    auto all = info->currentProcesses();
    // 1, 40 and 60: the termination notice did not take 60 out of the tree, and the listing goes
    // by the tree.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]->pid, 1);
    EXPECT_TRUE(all[2]->signingInfo);
}

// The kernel's connector, its events held back until the test lets them
// through: what it spawned has been reaped by then, as a busy monitor finds it.
class GatedConnector : public zv::platform::IProcEventSource {
public:
    // The gate is shared because the monitor owns this object while the test keeps the handle that
    // opens it.
    explicit GatedConnector(std::shared_ptr<std::atomic<bool>> open) : open_(std::move(open)) {}
    bool Open(std::string& error) override { return inner_->Open(error); }
    zv::platform::ProcWaitResult Wait(std::vector<zv::platform::ProcEvent>& out, std::string& error) override
    {
        // The batch is taken from the kernel first and held afterwards, so the events are real but
        // reach the monitor late. The hold lasts at most 10000 sleeps of 1 ms, some ten seconds or
        // a little more.
        auto r = inner_->Wait(out, error);
        // Bounded: a test that never opens the gate still ends.
        for (int i = 0; i < 10000 && !*open_ && !stopped_; ++i) std::this_thread::sleep_for(1ms);
        // A stop wins over a batch in hand, which is then not handled.
        return stopped_ ? zv::platform::ProcWaitResult::Stopped : r;
    }
    void Stop() override
    {
        // Set before the inner source is stopped, so that a Wait woken by it already sees the flag
        // and answers Stopped.
        stopped_ = true;
        inner_->Stop();
    }
    const char* Name() const override { return "connector"; }

private:
    std::unique_ptr<zv::platform::IProcEventSource> inner_ = zv::platform::MakeProcConnectorSource();
    std::shared_ptr<std::atomic<bool>> open_;
    std::atomic<bool> stopped_{false};
};

// Starts a program with its standard output sent to /dev/null and returns its pid, or -1 on
// failure. The first argument must be a path, since posix_spawn does not search PATH. The caller
// has to reap the child with waitpid.
pid_t SpawnQuiet(std::vector<std::string> args)
{
    std::vector<char*> argv;
    // The pointers lead into args, a copy owned by this call, which lives until posix_spawn has
    // returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns an error number rather than setting errno, and pid is not to be relied
    // on after a failure, hence the reset to -1.
    if (posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&quiet);
    return pid;
}

// The kernel names executables by their resolved path, so where /bin links to /usr/bin, /bin/true
// has to be compared as /usr/bin/true. An unresolvable path gives an empty string.
std::string RealPathOf(const char* p)
{
    char buf[PATH_MAX];
    return realpath(p, buf) ? buf : "";
}

TEST(ProcInfoOnKernel, ExecsGoneBeforeTheyAreReadAreNamedAsProcExeWouldHave)
{
    if (geteuid() != 0) GTEST_SKIP() << "the process connector and the exec notices need root";
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zv-procinfo-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string script = (dir / "quick.sh").string();
    // The temporary stream closes at the end of this statement. A file still open for writing
    // could not be executed (ETXTBSY).
    std::ofstream(script) << "#!/bin/sh\nexit 0\n";
    ::chmod(script.c_str(), 0755);

    struct Run {
        bool notices;
        const char* what;
    };
    for (const Run run : {Run{true, "with the exec notices"}, Run{false, "without them"}}) {
        SCOPED_TRACE(run.what);
        auto gate = std::make_shared<std::atomic<bool>>(false);
        SetProcEventSourceFactory([gate] { return std::make_unique<GatedConnector>(gate); });
        // A factory that returns null leaves the monitor without exec notices; in the other round
        // the default one stays in place.
        if (!run.notices) SetExecFileSourceFactory([] { return nullptr; });
        auto info = ProcInfo::init(true);
        ASSERT_NE(info, nullptr);
        std::mutex mu;
        std::map<int, std::string> started;
        info->start([&](Process& p) {
            std::lock_guard<std::mutex> l(mu);
            // Only execs are kept, so a fork reported for a child cannot pass for a start of its
            // program.
            if (p.type == AUE_EXECVE) started[p.pid] = p.path;
        });
        EXPECT_EQ(info->sourceName(), "connector");
        EXPECT_EQ(info->execFileSourceName(), run.notices ? "fanotify" : "");
        const pid_t plain = SpawnQuiet({"/bin/true"});
        const pid_t scripted = SpawnQuiet({script});
        ASSERT_GT(plain, 0);
        ASSERT_GT(scripted, 0);
        // Both children are reaped before the gate opens, so /proc has no entry for them when
        // their execs are handled, and only the notices can name them.
        waitpid(plain, nullptr, 0);
        waitpid(scripted, nullptr, 0);
        *gate = true;
        if (run.notices) {
            EXPECT_TRUE(Eventually([&] {
                std::lock_guard<std::mutex> l(mu);
                return started.count(plain) && started.count(scripted);
            }));
            std::lock_guard<std::mutex> l(mu);
            EXPECT_EQ(started[plain], RealPathOf("/bin/true"));
            EXPECT_EQ(started[scripted], RealPathOf("/bin/sh"));  // a script's executable is its interpreter
        } else {
            // A marker that lives until seen: everything before it was handled by then.
            const pid_t marker = SpawnQuiet({"/usr/bin/sleep", "30"});
            ASSERT_GT(marker, 0);
            EXPECT_TRUE(Eventually([&] {
                std::lock_guard<std::mutex> l(mu);
                return started.count(marker) != 0;
            }));
            ::kill(marker, SIGKILL);
            waitpid(marker, nullptr, 0);
            std::lock_guard<std::mutex> l(mu);
            // That something was not reported cannot be waited for; the marker's later exec having
            // arrived is what makes the zero meaningful.
            EXPECT_EQ(started.count(plain), 0u);  // as before: gone, so not reported
            EXPECT_EQ(started.count(scripted), 0u);
        }
        // The callback refers to mu and started, which end with this round, so the monitor must
        // stop first.
        info->stop();
        // Back to the default factories, so that neither this round's gate nor its missing notices
        // reach later tests.
        SetProcEventSourceFactory(nullptr);
        SetExecFileSourceFactory(nullptr);
    }
    std::filesystem::remove_all(dir);
}

TEST(ProcInfoRecords, OnlyTheFiveEventTypesCount)
{
    for (uint16_t t : {AUE_EXIT, AUE_FORK, AUE_EXEC, AUE_EXECVE, AUE_POSIX_SPAWN}) EXPECT_TRUE(ProcInfo::shouldProcessRecord(t)) << t;
    for (uint16_t t : {uint16_t{0}, uint16_t{3}, uint16_t{72}, uint16_t{43191}}) EXPECT_FALSE(ProcInfo::shouldProcessRecord(t)) << t;
    // Child 2 leads its own group and counts as a process. Child 3 in group 2 is a thread, so its
    // fork, like its exit, maps to AUE_NULL.
    EXPECT_EQ(ProcInfo::recordType(ForkEvent(1, 2)), AUE_FORK);
    EXPECT_EQ(ProcInfo::recordType(ForkEvent(1, 3, 2)), AUE_NULL);
    EXPECT_EQ(ProcInfo::recordType(ExitEvent(3, 2)), AUE_NULL);
}

}  // namespace
