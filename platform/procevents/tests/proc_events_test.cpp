/*
 * Tests how process starts and exits reach the program, and the /proc readers beside them.
 * Connector datagrams and /proc texts are built by hand for the parsers, and a fake tree drives
 * ProcTree and the polling source. The sources share one order of use: Open, then Wait or WaitFor,
 * which add to a vector the caller owns, and Stop from any thread to end the waiting. Tests that
 * open the real connector run it as root, where events of unrelated processes arrive too.
 */
#include <gtest/gtest.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/process/process_system.h"
#include "platform/procevents/fake_proc_event_source.h"
#include "platform/procevents/fake_proc_tree.h"
#include "platform/procevents/proc_events.h"
#include "platform/procevents/proc_tree.h"

extern char** environ;

namespace {

using namespace zv::platform;

// One connector datagram as the kernel writes it: nlmsghdr, cn_msg, proc_event.
std::vector<unsigned char> Datagram(uint32_t what, std::vector<int32_t> fields, uint32_t idx = CN_IDX_PROC,
                                    uint16_t nl_type = NLMSG_DONE, int cut = 0)
{
    // The event's common head comes before the union that holds the ids, 16 bytes with padding
    // included. A fork with four fields thus has 16 + 16 = 32 bytes of event, and the datagram 16
    // + 20 + 32 = 68.
    const size_t head = offsetof(proc_event, event_data);
    const size_t event_len = head + fields.size() * sizeof(int32_t);
    std::vector<unsigned char> d(NLMSG_HDRLEN + sizeof(cn_msg) + event_len);
    nlmsghdr nl{};
    nl.nlmsg_len = static_cast<uint32_t>(d.size());
    nl.nlmsg_type = nl_type;
    cn_msg cn{};
    cn.id.idx = idx;
    cn.id.val = CN_VAL_PROC;
    cn.len = static_cast<uint16_t>(event_len);
    std::memcpy(d.data(), &nl, sizeof nl);
    std::memcpy(d.data() + NLMSG_HDRLEN, &cn, sizeof cn);
    // The event starts 36 bytes in, where a proc_event need not be aligned, so it is filled by
    // memcpy and not through a typed pointer.
    unsigned char* ev = d.data() + NLMSG_HDRLEN + sizeof cn;
    std::memcpy(ev, &what, sizeof what);
    std::memcpy(ev + head, fields.data(), fields.size() * sizeof(int32_t));
    // Cut last, after the lengths were written, so the headers still promise more bytes than the
    // buffer has.
    d.resize(d.size() - static_cast<size_t>(cut));
    return d;
}

TEST(ProcConnectorParse, KernelMessagesBecomeEvents)
{
    // Fields of a fork: parent's pid and tgid, then the child's pid and tgid.
    auto fork = Datagram(proc_event::PROC_EVENT_FORK, {100, 100, 200, 200});
    auto p = ParseConnectorDatagram(fork.data(), fork.size(), kKernelNetlinkPort);
    ASSERT_EQ(p.events.size(), 1u);
    EXPECT_EQ(p.events[0], ForkEvent(100, 200));

    auto exec = Datagram(proc_event::PROC_EVENT_EXEC, {200, 200});
    p = ParseConnectorDatagram(exec.data(), exec.size(), kKernelNetlinkPort);
    ASSERT_EQ(p.events.size(), 1u);
    EXPECT_EQ(p.events[0], ExecEvent(200));

    // Thread 201 of process 200 ends, so pid and tgid differ and a parser that swapped them would
    // be caught. 256 is a wait status, meaning exit code 1; the exit signal, 17, is not part of
    // the expected event.
    auto exit = Datagram(proc_event::PROC_EVENT_EXIT, {201, 200, 256, 17});
    p = ParseConnectorDatagram(exit.data(), exit.size(), kKernelNetlinkPort);
    ASSERT_EQ(p.events.size(), 1u);
    EXPECT_EQ(p.events[0], ExitEvent(201, 200, 256));

    // Two messages in one datagram, in order.
    std::vector<unsigned char> two = fork;
    // Netlink messages start on 4-byte boundaries. The fork takes 68 bytes, a multiple of 4, so
    // the exec can follow directly without padding.
    two.insert(two.end(), exec.begin(), exec.end());
    p = ParseConnectorDatagram(two.data(), two.size(), kKernelNetlinkPort);
    ASSERT_EQ(p.events.size(), 2u);
    EXPECT_EQ(p.events[1].kind, ProcEventKind::Exec);
}

TEST(ProcConnectorParse, AnythingButTheKernelsWellFormedMessagesIsIgnored)
{
    struct Case {
        const char* what;
        std::vector<unsigned char> data;
        uint32_t sender;
    };
    // The kernel sends from netlink port 0, so the first case is a well-formed exec that is
    // refused for its sender alone. Cutting 6 bytes from a 68-byte fork leaves 62 while the header
    // says 68. The fork with two fields is consistent in its lengths but ends before the child's
    // ids.
    const Case cases[] = {
        {"another sender", Datagram(proc_event::PROC_EVENT_EXEC, {5, 5}), 4242},
        {"another connector", Datagram(proc_event::PROC_EVENT_EXEC, {5, 5}, CN_IDX_PROC + 1), 0},
        {"not NLMSG_DONE", Datagram(proc_event::PROC_EVENT_EXEC, {5, 5}, CN_IDX_PROC, NLMSG_NOOP), 0},
        {"cut short", Datagram(proc_event::PROC_EVENT_FORK, {1, 1, 2, 2}, CN_IDX_PROC, NLMSG_DONE, 6), 0},
        {"event too short for a fork", Datagram(proc_event::PROC_EVENT_FORK, {1, 1}), 0},
        {"pid zero", Datagram(proc_event::PROC_EVENT_EXEC, {0, 0}), 0},
        {"negative pid", Datagram(proc_event::PROC_EVENT_EXIT, {-3, -3, 0}), 0},
        {"empty", {}, 0},
        {"a few bytes", {1, 2, 3}, 0},
    };
    for (const Case& c : cases) {
        auto p = ParseConnectorDatagram(c.data.data(), c.data.size(), c.sender);
        EXPECT_TRUE(p.events.empty()) << c.what;
        EXPECT_FALSE(p.overflow) << c.what;
    }
    // Other process events (uid changes, comm changes) are not starts or exits, and not errors.
    auto comm = Datagram(proc_event::PROC_EVENT_COMM, {5, 5, 0, 0});
    auto p = ParseConnectorDatagram(comm.data(), comm.size(), 0);
    EXPECT_TRUE(p.events.empty());
    EXPECT_EQ(p.ignored, 0u);
}

TEST(ProcConnectorParse, OverrunSaysEventsWereLost)
{
    // An overrun is told by the message type, not by the event inside, so it has to be noticed
    // before the type is refused as something other than NLMSG_DONE.
    auto d = Datagram(proc_event::PROC_EVENT_NONE, {0, 0}, CN_IDX_PROC, NLMSG_OVERRUN);
    auto p = ParseConnectorDatagram(d.data(), d.size(), 0);
    EXPECT_TRUE(p.overflow);
}

TEST(ProcFileParsers, StartTimeIsField22AfterTheName)
{
    struct Case {
        const char* text;
        std::optional<uint64_t> start;
    };
    // The name ends at the last closing parenthesis, and the state after it is field 3, so the
    // start time is the 20th word from there. In the second case, counting from R gives 20 as
    // field 18 and 55 as field 22. A number with trailing letters, 12a, is refused whole rather
    // than read as 12.
    const Case cases[] = {
        {"42 (sleep) S 1 42 42 0 -1 4194560 100 0 0 0 0 0 0 0 20 0 1 0 987654 5734400 229 18446744073709551615", 987654},
        // A name with spaces and parentheses does not move the fields.
        {"7 (a b) c)) R 1 7 7 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 55 0 0", 55},
        {"7 (x) R 1 2 3", std::nullopt},
        {"no parenthesis 1 2 3", std::nullopt},
        {"7 (x) R 1 7 7 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 12a 0", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseStatStartTime(c.text), c.start) << c.text;
}

TEST(ProcFileParsers, CmdlineAndStatusFields)
{
    using V = std::vector<std::string>;
    // The explicit length keeps the embedded zero bytes: 14 + 1 + 3 + 1 = 19. The literal is split
    // because \0 followed directly by 0 would be read as one octal escape. The final zero ends the
    // last argument and does not add an empty one, while two zeros in a row do enclose an empty
    // argument.
    EXPECT_EQ(ParseCmdline(std::string("/usr/bin/sleep\0" "0.3\0", 19)), (V{"/usr/bin/sleep", "0.3"}));
    EXPECT_EQ(ParseCmdline(std::string("a\0\0b", 4)), (V{"a", "", "b"}));
    EXPECT_EQ(ParseCmdline("no terminator"), (V{"no terminator"}));
    EXPECT_TRUE(ParseCmdline("").empty());

    // The Uid line lists real, effective, saved and filesystem ids, so 1000 is the real one and 0
    // the effective one. A line with one number still lacks the effective id and gives no answer.
    const char* status = "Name:\tsleep\nPPid:\t812\nUid:\t1000\t0\t0\t0\n";
    EXPECT_EQ(ParseStatusParentPid(status), 812);
    EXPECT_EQ(ParseStatusEffectiveUid(status), 0);
    EXPECT_EQ(ParseStatusRealUid(status), 1000);
    // Parent 0 is a real answer, as for the first process, and must stay distinct from a missing
    // line.
    EXPECT_EQ(ParseStatusParentPid("PPid:\t0\n"), 0);
    EXPECT_FALSE(ParseStatusParentPid("Name:\tx\n"));
    EXPECT_FALSE(ParseStatusEffectiveUid("Uid:\t5\n"));
    EXPECT_FALSE(ParseStatusEffectiveUid("Uid:\t5\tx\n"));
}

TEST(ProcTreeReads, FakeTreeReadsLikeTheMachines)
{
    FakeProcTree fake;
    fake.Add({.pid = 30, .ppid = 1, .comm = "sleep", .exe = "/usr/bin/sleep", .argv = {"sleep", "1"}, .start = 900,
              .uid = 1000, .euid = 0});
    // Added after pid 30 but expected before it, which shows that Pids sorts. With no exe given,
    // Exe answers an empty string, as the real tree does for a kernel thread.
    fake.Add({.pid = 2, .ppid = 0, .comm = "kthreadd"});
    const ProcTree& t = fake.tree();
    EXPECT_EQ(t.Pids(), (std::vector<int>{2, 30}));
    EXPECT_EQ(t.Comm(30), "sleep");
    EXPECT_EQ(t.Exe(30), "/usr/bin/sleep");
    EXPECT_EQ(t.Exe(2), "");
    EXPECT_EQ(t.ParentPid(30), 1);
    EXPECT_EQ(t.EffectiveUid(30), 0);
    EXPECT_EQ(t.StartTime(30), 900u);
    EXPECT_FALSE(t.Comm(31));
    EXPECT_FALSE(ProcTree("/nonexistent-proc-root").Pids());
}

TEST(ProcTreeReads, MachineTreeKnowsThisProcess)
{
    const ProcTree& t = CurrentProcTree();
    auto pids = t.Pids();
    ASSERT_TRUE(pids);
    // getpid() is certain to be present, which makes this process a stable subject on whatever
    // machine runs the test.
    EXPECT_NE(std::find(pids->begin(), pids->end(), getpid()), pids->end());
    EXPECT_EQ(t.ParentPid(getpid()), getppid());
    EXPECT_FALSE(t.Exe(getpid()).empty());
    EXPECT_TRUE(t.StartTime(getpid()));
}

// The next `count` events of `src` (the poller may split them over two looks), in a fixed order.
std::vector<ProcEvent> NextEvents(IProcEventSource& src, size_t count)
{
    std::vector<ProcEvent> out;
    std::string err;
    // Relies on Wait appending to `out` and not clearing it. The limit of 20 looks ends the loop
    // when the expected events do not come.
    for (int i = 0; i < 20 && out.size() < count; ++i) EXPECT_EQ(src.Wait(out, err), ProcWaitResult::Events) << err;
    // Orders by pid and puts an exit before the other events of the same pid, so a reused pid
    // reads as exit, then exec. Being stable, the sort keeps the source's order for the rest.
    std::stable_sort(out.begin(), out.end(), [](const ProcEvent& a, const ProcEvent& b) {
        return a.pid != b.pid ? a.pid < b.pid : a.kind == ProcEventKind::Exit && b.kind != ProcEventKind::Exit;
    });
    return out;
}

TEST(ProcPoller, NewGoneAndReplacedProcesses)
{
    FakeProcTree fake;
    fake.Add({.pid = 10, .comm = "a", .exe = "/bin/a", .start = 5});
    fake.Add({.pid = 11, .comm = "b", .exe = "/bin/b", .start = 6});
    fake.Add({.pid = 12, .comm = "c", .exe = "/bin/c", .start = 7});
    auto poller = MakeProcPollerSource(fake.tree(), 5);
    std::string err;
    ASSERT_TRUE(poller->Open(err)) << err;

    // What was there at the start is not reported.
    fake.Add({.pid = 13, .comm = "d", .exe = "/bin/d", .start = 8});
    // The poller sees a new pid but not how it came about, so it reports an exec and no fork.
    EXPECT_EQ(NextEvents(*poller, 1), (std::vector<ProcEvent>{ExecEvent(13)}));

    fake.Remove(10);
    fake.Add({.pid = 11, .comm = "b2", .exe = "/bin/b", .start = 99});  // the pid reused
    fake.SetExe(12, "/bin/c2");  // an exec: same start, new image
    // Pid 11 went from start time 6 to 99, hence another process: an exit and an exec. Pid 12 kept
    // start time 7 and changed its image, hence an exec alone. With the exit of 10 that makes four
    // events.
    EXPECT_EQ(NextEvents(*poller, 4), (std::vector<ProcEvent>{ExitEvent(10), ExitEvent(11), ExecEvent(11), ExecEvent(12)}));
}

TEST(ProcPoller, StopEndsAWaitAtOnce)
{
    FakeProcTree fake;
    // With a minute between looks, a wait that ends within five seconds can have been ended by
    // nothing but the stop.
    auto poller = MakeProcPollerSource(fake.tree(), 60000);
    std::string err;
    ASSERT_TRUE(poller->Open(err));
    std::thread stopper([&] {
        // Gives the main thread time to enter Wait, so that the stop has to wake a sleeping
        // waiter.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        poller->Stop();
    });
    auto t0 = std::chrono::steady_clock::now();
    std::vector<ProcEvent> out;
    EXPECT_EQ(poller->Wait(out, err), ProcWaitResult::Stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    stopper.join();
    EXPECT_FALSE(MakeProcPollerSource(ProcTree("/nonexistent-proc-root"))->Open(err));
}

// A bounded wait on each side ends empty-handed by its limit, well before the
// poller's next look, and a stop still ends it at once.
TEST(ProcEventSources, ABoundedWaitEndsByItsLimit)
{
    FakeProcTree fake;
    std::vector<std::unique_ptr<IProcEventSource>> sources;
    sources.push_back(MakeProcPollerSource(fake.tree(), 60000));
    sources.push_back(std::make_unique<FakeProcEventSource>());
    // Without root the connector is left out and the other two sources are still tested.
    if (geteuid() == 0) sources.push_back(MakeProcConnectorSource());
    for (auto& src : sources) {
        SCOPED_TRACE(src->Name());
        std::string err;
        ASSERT_TRUE(src->Open(err)) << err;
        std::vector<ProcEvent> out;
        const auto t0 = std::chrono::steady_clock::now();
        // The connector hears the machine's other processes: a wait may end early with them.
        ProcWaitResult r = src->WaitFor(out, err, std::chrono::milliseconds(30));
        const auto took = std::chrono::steady_clock::now() - t0;
        // A wait that runs out of time also answers Events, with nothing added. Callers must
        // therefore look at the vector and not take Events to mean that something happened.
        EXPECT_EQ(r, ProcWaitResult::Events) << err;
        EXPECT_LT(took, std::chrono::seconds(5));
        if (std::string(src->Name()) != "connector") {
            EXPECT_TRUE(out.empty());
            EXPECT_GE(took, std::chrono::milliseconds(30));
        }
        // Stop comes before the next wait here, so it has to be remembered and not just wake a
        // current waiter.
        src->Stop();
        r = ProcWaitResult::Events;
        // Events that the connector had queued may be delivered before the stop shows, hence the
        // loop. The 30-second limit is far longer than a working stop takes.
        for (int i = 0; i < 1000 && r == ProcWaitResult::Events; ++i) r = src->WaitFor(out, err, std::chrono::seconds(30));
        EXPECT_EQ(r, ProcWaitResult::Stopped);
    }
}

// posix_spawn of `argv`; the child's pid.
pid_t Spawn(std::vector<const char*> argv)
{
    // posix_spawn finds the end of the arguments by the null pointer, and it does no PATH search,
    // so argv[0] must be a path.
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv.data()), environ) != 0) return -1;
    return pid;
}

TEST(ProcConnector, SeesAChildsForkExecAndExit)
{
    if (geteuid() != 0) GTEST_SKIP() << "the process connector needs root";
    // Opened before the child starts; the connector does not report what happened earlier. The
    // child may be reaped before the first Wait, as its events are held in the socket until read.
    auto src = MakeProcConnectorSource();
    std::string err;
    ASSERT_TRUE(src->Open(err)) << err;
    pid_t child = Spawn({"/bin/true"});
    ASSERT_GT(child, 0);
    int status = 0;
    waitpid(child, &status, 0);

    bool fork = false, exec = false, exit = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(fork && exec && exit) && std::chrono::steady_clock::now() < deadline) {
        std::vector<ProcEvent> out;
        // The machine is busy with others' processes too: the wait returns often.
        ProcWaitResult r = src->Wait(out, err);
        ASSERT_NE(r, ProcWaitResult::Failed) << err;
        for (const auto& e : out) {
            // For a fork, tgid is the child's and parent_tgid this process's, so one filter on
            // tgid covers the three kinds.
            if (e.tgid != child) continue;
            // The flags gather over several batches, since fork, exec and exit may arrive in
            // separate waits.
            fork |= e.kind == ProcEventKind::Fork && e.parent_tgid == getpid() && e.pid == child;
            exec |= e.kind == ProcEventKind::Exec;
            exit |= e.kind == ProcEventKind::Exit && e.pid == child;
        }
    }
    EXPECT_TRUE(fork);
    EXPECT_TRUE(exec);
    EXPECT_TRUE(exit);

    // Stops from a second thread while this one is reading, which is how a real reader is shut
    // down.
    std::thread stopper([&] { src->Stop(); });
    std::vector<ProcEvent> out;
    // Events may still be queued; the stop shows within a few waits.
    ProcWaitResult r = ProcWaitResult::Events;
    for (int i = 0; i < 1000 && r == ProcWaitResult::Events; ++i) r = src->Wait(out, err);
    EXPECT_EQ(r, ProcWaitResult::Stopped);
    stopper.join();
}

TEST(ProcConnector, ScriptedFakePlaysItsSteps)
{
    FakeProcEventSource fake;
    fake.Push({ForkEvent(1, 2)});
    fake.PushOverflow();
    fake.PushFailure("gone");
    // The fake plays one pushed step per Wait, in the order pushed. The overflow and the failure
    // add no events, and the failure's text arrives in err. Stop is called after the script has
    // run out, and the wait that follows answers Stopped.
    std::vector<ProcEvent> out;
    std::string err;
    EXPECT_EQ(fake.Wait(out, err), ProcWaitResult::Events);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(fake.Wait(out, err), ProcWaitResult::Overflow);
    EXPECT_EQ(fake.Wait(out, err), ProcWaitResult::Failed);
    EXPECT_EQ(err, "gone");
    fake.Stop();
    EXPECT_EQ(fake.Wait(out, err), ProcWaitResult::Stopped);
}

}  // namespace
