/*
 * Drives the plug-in's exported init, start, stop, notify and getData end to end and compares the
 * JSON that comes out as exact text. The fake /proc tree says what each pid runs, events pushed
 * into a scripted source reach the monitor behind start(), and the resulting messages are
 * collected by a tap's threads calling getData. The exports work on process-wide state, gMainLoop
 * and gDataMgr, so the fixture calls init() around each test. A test has to set up its sources
 * before it begins a run, because the monitor gets its source from the factory installed at that
 * time.
 */
#include <gtest/gtest.h>

#include <set>

#include "plugins/procwatch/data_mgr.h"
#include "plugins/procwatch/process_main_loop.h"
#include "plugins/procwatch/tests/plugin_test_support.h"

namespace {

using namespace procwatch_test;
using zv::platform::ExecEvent;
using zv::platform::ExitEvent;
using zv::platform::ForkEvent;

// The count of 3 is that of the processes SetUp puts in the tree, so a change there has to be made
// here and in kListLine too.
const char* const kCountLine =
    R"({"type":"pluginLog","body":{"logLevel":1,"logContent":"[process:refreshCurrProcess]get current process List, count 3"}})";
// The key order differs from that of a change message: here procId comes second and action last.
// kthreadd has no executable in the tree, hence its empty imagePath.
const char* const kListLine =
    R"({"type":"reportProcessChange","body":[)"
    R"({"procName":"systemd","procId":1,"imagePath":"/usr/lib/systemd/systemd","action":"start"},)"
    R"({"procName":"kthreadd","procId":2,"imagePath":"","action":"start"},)"
    R"({"procName":"bash","procId":40,"imagePath":"/usr/bin/bash","action":"start"}]})";

// Nothing is escaped, so names and paths must need no JSON escapes. procId closes the object,
// which lets a search for "procId":90} find a change message without matching 900.
std::string ChangeLine(const char* name, const char* action, const char* path, int pid)
{
    return std::string(R"({"type":"reportProcessChange","body":[{"procName":")") + name + R"(","action":")" + action +
           R"(","imagePath":")" + path + R"(","procId":)" + std::to_string(pid) + "}]}";
}

class PluginExports : public ::testing::Test {
protected:
    // The tree is filled before any start(), so these three make up the first list. Without the
    // init() a run would meet the stop left by the run before it and return at once.
    void SetUp() override
    {
        tree.Add({.pid = 1, .ppid = 0, .comm = "systemd", .exe = "/usr/lib/systemd/systemd", .start = 1});
        tree.Add({.pid = 2, .ppid = 0, .comm = "kthreadd", .start = 2});
        tree.Add({.pid = 40, .ppid = 1, .comm = "bash", .exe = "/usr/bin/bash", .argv = {"-bash"}, .start = 100});
        ASSERT_EQ(init(), 0);
    }
    // Runs after the test body's locals are gone, so start() has been joined by the time the state
    // is reset.
    void TearDown() override { init(); }

    // A fixture member, so it outlives the test's run and stays installed as /proc until the
    // monitor has ended.
    InstalledProcTree tree;
};

TEST_F(PluginExports, CountThenListThenEveryStartAndExit)
{
    // The order of these three matters. They are destroyed in reverse: the run stops and joins
    // start(), which lets getData answer 0, then the tap can join its readers, and last the
    // factories are reset.
    ScriptedSources sources;
    MessageTap tap;
    PluginRun run;
    // The list is out before the tree grows, so 77 and 78 can appear only through their events.
    ASSERT_TRUE(tap.WaitCount(2));
    EXPECT_EQ(tap.Messages()[0], kCountLine);
    EXPECT_EQ(tap.Messages()[1], kListLine);

    auto* source = sources.Latest();
    ASSERT_NE(source, nullptr);
    tree.Add({.pid = 77, .ppid = 40, .comm = "sleep", .exe = "/usr/bin/sleep", .argv = {"sleep", "0.3"}, .start = 500});
    tree.Add({.pid = 78, .ppid = 40, .comm = "cat", .exe = "/usr/bin/cat", .argv = {"cat"}, .start = 501});
    source->Push({ExecEvent(77)});
    source->Push({ExitEvent(999)});                          // never seen: no message
    source->Push({ForkEvent(77, 80, 77), ExitEvent(80, 77)});  // a thread of 77: not a process
    source->Push({ExecEvent(78)});
    // The first exec of 78 has to be read while its link still says cat. Changing the link sooner
    // could turn both of its starts into env.
    ASSERT_TRUE(source->WaitDrained(5000ms));
    tree.SetExe(78, "/usr/bin/env");  // 78 replaces its image
    source->Push({ExecEvent(78)});
    // 78 was last seen as env, so its exit names env and not cat.
    source->Push({ExitEvent(77, 77, 0), ExitEvent(78)});
    ASSERT_TRUE(tap.WaitCount(7));
    const std::vector<std::string> expected = {
        kCountLine,
        kListLine,
        ChangeLine("sleep", "start", "/usr/bin/sleep", 77),
        ChangeLine("cat", "start", "/usr/bin/cat", 78),
        ChangeLine("env", "start", "/usr/bin/env", 78),
        ChangeLine("sleep", "exit", "/usr/bin/sleep", 77),
        ChangeLine("env", "exit", "/usr/bin/env", 78),
    };
    // Two opening lines, three starts and two exits make seven. A message for 999 or for thread 80
    // would shift the list and fail the comparison.
    EXPECT_EQ(tap.Messages(), expected);
    EXPECT_LT(run.StopAndTime(), 100ms);
    tap.Join();
    EXPECT_EQ(tap.Finished(), 1);
    EXPECT_EQ(procwatch::gMainLoop.tableSize(), 0u);  // the table goes with the run
}

TEST_F(PluginExports, GetDataBeforeStartWaitsForStop)
{
    MessageTap tap;
    // No message and no finished reader together show that getData is blocked, not that it
    // returned early.
    EXPECT_FALSE(tap.WaitCount(1, 100ms));
    EXPECT_EQ(tap.Finished(), 0);
    EXPECT_EQ(stop(), 0);
    tap.Join();
    EXPECT_EQ(tap.Finished(), 1);
    EXPECT_TRUE(tap.Messages().empty());
}

TEST_F(PluginExports, TwoReadersShareTheMessagesAndBothEnd)
{
    ScriptedSources sources;
    MessageTap tap(2);
    PluginRun run;
    auto* source = sources.Latest();
    ASSERT_NE(source, nullptr);
    for (int pid = 100; pid < 140; ++pid)
        tree.Add({.pid = pid, .ppid = 40, .comm = "true", .exe = "/usr/bin/true", .start = 1000u + pid});
    for (int pid = 100; pid < 140; ++pid) source->Push({ExecEvent(pid), ExitEvent(pid)});
    // 40 pids with a start and an exit each give 80 messages, on top of the two opening ones.
    ASSERT_TRUE(tap.WaitCount(2 + 80));
    auto all = tap.Messages();
    std::set<std::string> distinct(all.begin(), all.end());
    // Pid and action make each message unique, so one handed to both readers would leave the set
    // smaller than the list.
    EXPECT_EQ(distinct.size(), all.size());
    EXPECT_EQ(tap.ByReader(0).size() + tap.ByReader(1).size(), all.size());
    run.StopAndTime();
    tap.Join();
    EXPECT_EQ(tap.Finished(), 2);
}

TEST_F(PluginExports, StartAgainWithoutInitReportsAndReturns)
{
    ScriptedSources sources;
    {
        // The inner scope ends the readers along with the first run, so what the next start()
        // queues stays there to be counted.
        MessageTap tap;
        PluginRun run;
        ASSERT_TRUE(tap.WaitCount(2));
        run.StopAndTime();
    }
    const size_t before = procwatch::gDataMgr.queue.size();
    const auto t0 = std::chrono::steady_clock::now();
    // Called on the test's own thread, which works only because the standing stop makes it return.
    EXPECT_EQ(start(), 0);  // the stop of the last run still stands
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    ASSERT_EQ(procwatch::gDataMgr.queue.size(), before + 2);
    std::vector<std::string> left;
    std::vector<char> buf(4096);
    for (size_t i = 0; i < before + 2; ++i) {
        // len goes in as the buffer's capacity and comes back as the message's length, so it is
        // set anew for each fetch.
        int len = static_cast<int>(buf.size());
        ASSERT_EQ(procwatch::gDataMgr.queue.fetch(buf.data(), &len), 100);
        left.emplace_back(buf.data(), static_cast<size_t>(len));
    }
    EXPECT_EQ(left[before], kCountLine);
    EXPECT_EQ(left[before + 1], kListLine);
    int len = static_cast<int>(buf.size());
    EXPECT_EQ(getData(buf.data(), &len), 0);  // still stopped
}

TEST_F(PluginExports, NotifyWakesTheLoopWithOrWithoutText)
{
    ScriptedSources sources;
    MessageTap tap;
    PluginRun run;
    ASSERT_TRUE(tap.WaitCount(2));
    const int runs = procwatch::gMainLoop.notificationRuns();
    EXPECT_EQ(notify(nullptr), 0);
    EXPECT_TRUE(Eventually([&] { return procwatch::gMainLoop.notificationRuns() > runs; }));
    EXPECT_EQ(notify("{\"any\":1}"), 0);
    // The first notify accounts for runs + 1, so only a further wake-up gets past it.
    EXPECT_TRUE(Eventually([&] { return procwatch::gMainLoop.notificationRuns() > runs + 1; }));
    EXPECT_EQ(tap.Messages().size(), 2u);  // the handler ignores texts
}

TEST_F(PluginExports, WithoutTheConnectorThePollerReports)
{
    // With false the source refuses to open, and its error text is what the warning below quotes
    // in brackets.
    ScriptedSources sources(false);
    MessageTap tap;
    PluginRun run;
    ASSERT_TRUE(tap.WaitCount(3));
    auto m = tap.Messages();
    EXPECT_EQ(m[0], kCountLine);
    EXPECT_EQ(m[1], kListLine);
    EXPECT_EQ(m[2], R"({"type":"pluginLog","body":{"logLevel":2,"logContent":"[ProcessMonitor::monitor] no process )"
                    R"(connector (no connector in this test), polling /proc every 250 ms"}})");
    tree.Add({.pid = 90, .ppid = 40, .comm = "sleep", .exe = "/usr/bin/sleep", .argv = {"sleep", "1"}, .start = 900});
    // Waiting for the start before removing 90 matters: a process that comes and goes between two
    // polls is never seen.
    EXPECT_EQ(tap.WaitFor("\"procId\":90}", 3), ChangeLine("sleep", "start", "/usr/bin/sleep", 90));
    tree.Remove(90);
    EXPECT_EQ(tap.WaitFor("\"action\":\"exit\"", 3), ChangeLine("sleep", "exit", "/usr/bin/sleep", 90));
    // A stop the poller missed would wait out its 250 ms period; 200 ms tells
    // that from the wake-up of the poller's and the loop's threads, which took
    // up to 151 ms on a loaded machine under the sanitizers (the stop after
    // a listing of its tree, where the scripted source's stop needs none).
    EXPECT_LT(run.StopAndTime(), 200ms);
}

TEST_F(PluginExports, LostEventsAreMadeUpFromProc)
{
    ScriptedSources sources;
    MessageTap tap;
    PluginRun run;
    ASSERT_TRUE(tap.WaitCount(2));
    auto* source = sources.Latest();
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(source->WaitDrained(5000ms));  // the monitor has its list of the living and waits
    // Neither change is pushed as an event, so only a comparison with /proc after the overflow can
    // find them.
    tree.Remove(40);
    tree.Add({.pid = 91, .ppid = 1, .comm = "env", .exe = "/usr/bin/env", .argv = {"env"}, .start = 910});
    source->PushOverflow();
    ASSERT_TRUE(tap.WaitCount(5)) << ::testing::PrintToString(tap.Messages());
    auto m = tap.Messages();
    EXPECT_EQ(m[2], R"({"type":"pluginLog","body":{"logLevel":2,"logContent":"[ProcessMonitor::monitor] the kernel )"
                    R"(dropped process events, resyncing from /proc"}})");
    // The resync reports those that are gone before those that are new.
    EXPECT_EQ(m[3], ChangeLine("bash", "exit", "/usr/bin/bash", 40));
    EXPECT_EQ(m[4], ChangeLine("env", "start", "/usr/bin/env", 91));
}

TEST_F(PluginExports, ALastingErrorEndsTheMonitorNotTheRun)
{
    ScriptedSources sources;
    MessageTap tap;
    PluginRun run;
    ASSERT_TRUE(tap.WaitCount(2));
    auto* source = sources.Latest();
    ASSERT_NE(source, nullptr);
    source->PushFailure("socket gone");
    EXPECT_EQ(tap.WaitFor("socket gone", 2),
              R"({"type":"pluginLog","body":{"logLevel":2,"logContent":"[ProcessMonitor::monitor] process events failed: socket gone"}})");
    // The monitor's thread has ended: nothing waits on the source any more.
    EXPECT_FALSE(source->WaitDrained(50ms));
    EXPECT_LT(run.StopAndTime(), 100ms);
}

TEST_F(PluginExports, AnEmptyTableGivesAnEmptyBody)
{
    // Emptied before the run starts, so that the first listing already finds nothing; the body is
    // then still an array.
    tree.Remove(1);
    tree.Remove(2);
    tree.Remove(40);
    ScriptedSources sources;
    MessageTap tap;
    PluginRun run;
    ASSERT_TRUE(tap.WaitCount(2));
    EXPECT_EQ(tap.Messages()[0],
              R"({"type":"pluginLog","body":{"logLevel":1,"logContent":"[process:refreshCurrProcess]get current process List, count 0"}})");
    EXPECT_EQ(tap.Messages()[1], R"({"type":"reportProcessChange","body":[]})");
}

}  // namespace
