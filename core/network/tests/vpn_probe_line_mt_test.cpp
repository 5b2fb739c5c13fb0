/*
 * Runs VpnProbeLine over an in-memory ICMP network and checks how it ranks lines, when it refuses
 * to start, and how lines marked down leave and return. A test gives hosts their delays, runs a
 * cycle and then asks GetBest. Finished cycles arrive through a callback that appends to a list
 * under a mutex, and tests wait for that list to reach a length. The time rules follow the manual
 * clock, while echoes and waits pass in real time. The last test covers ThreadPool alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/manual_clock.h"
#include "core/network/vpn_probe_line.h"
#include "netbase/resolve/fake_resolver.h"
#include "platform/icmp/fake_icmp_network.h"
#include "vpn/tests/log_capture.h"

using zv::platform::FakeIcmpNetwork;
using zv::platform::IcmpSocketForm;

namespace {

FakeIcmpNetwork::Host Delay(int ms)
{
    FakeIcmpNetwork::Host h;
    h.delay_ms = ms;
    return h;
}

// The echoes' round trips are measured in real time, so lines that must rank
// apart answer far apart: a loaded machine under a sanitizer stretches a
// round trip by tens of milliseconds now and then.
// The lines' hosts live on an in-memory network; the wall clock is a
// manual one, so the 90 s and 900 s rules are stepped, not waited for.
class ProbeLineTest : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        resolver_.Fail("nowhere.test", EAI_NONAME);
        resolver_.Fail("nowhere2.test", EAI_NONAME);
        // The maker holds its own reference to the network, so sockets can still be made for as
        // long as the prober keeps it.
        probe_ = std::make_unique<VpnProbeLine>(
            [net = net_] { return std::make_unique<net_icmp_tester>([net] { return net->MakeSocket(IcmpSocketForm::kPing); }); });
        probe_->SetProbeDoneCallback([this](const std::string& best) {
            std::lock_guard<std::mutex> g(mu_);
            done_.push_back(best);
            cv_.notify_all();
        });
    }
    void TearDown() override
    {
        // The callback uses mu_, cv_ and done_, which are declared after probe_ and so destroyed
        // before it. The prober must therefore go here, while they and the log capture still
        // stand.
        probe_.reset();
        LogCapture::TearDown();
    }
    // Waits (bounded) for the n-th completion and answers its line.
    std::string WaitDone(size_t n = 1)
    {
        std::unique_lock<std::mutex> g(mu_);
        EXPECT_TRUE(cv_.wait_for(g, std::chrono::seconds(20), [&] { return done_.size() >= n; }));
        return done_.size() >= n ? done_[n - 1] : "<none>";
    }
    size_t Completions()
    {
        std::lock_guard<std::mutex> g(mu_);
        return done_.size();
    }
    // One finished cycle over the lines, stopped afterwards as the network core does.
    std::string Cycle(const std::vector<std::string>& lines)
    {
        // Counted before Start, since a quick cycle could finish before a later count. With one
        // completion already listed, the wait is for the second.
        const size_t before = Completions();
        EXPECT_TRUE(probe_->Start(lines));
        const std::string best = WaitDone(before + 1);
        probe_->StopProbe();
        return best;
    }
    void Seconds(int s) { clock_.Advance(static_cast<uint64_t>(s) * 1000); }

    ManualClock clock_;
    // Declared after clock_, so it is destroyed first and never outlives the clock it refers to.
    CScopedProcessClock clock_scope_{clock_};
    netbase::FakeResolver resolver_;
    netbase::ScopedSystemResolver resolver_scope_{&resolver_};
    std::shared_ptr<FakeIcmpNetwork> net_ = FakeIcmpNetwork::Make();
    std::unique_ptr<VpnProbeLine> probe_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> done_;
};

TEST_F(ProbeLineTest, FastestLineWins)
{
    // The fastest host sits in the middle, so neither the first nor the last place in the list can
    // win by position.
    net_->SetHost("10.30.0.1", Delay(240));
    net_->SetHost("10.30.0.2", Delay(20));
    net_->SetHost("10.30.0.3", Delay(120));
    EXPECT_EQ(Cycle({"10.30.0.1:7000", "10.30.0.2:7000", "10.30.0.3:7000"}), "10.30.0.2:7000");
    EXPECT_EQ(probe_->GetBest(), "10.30.0.2:7000");
    EXPECT_EQ(net_->RequestsTo("10.30.0.2"), 4);
    EXPECT_TRUE(logged_has("[VpnProbeLine] SmartProbe probe over, best line is 10.30.0.2:7000"));
}

TEST_F(ProbeLineTest, NoLineAnswersSoTheLastLineOfTheInputIsBest)
{
    // This host's echoes draw a time-exceeded message from another address, which must not count
    // as an answer. The two names beside it do not resolve at all.
    FakeIcmpNetwork::Host exceeded;
    exceeded.time_exceeded_by = "10.30.9.1";
    net_->SetHost("10.30.0.9", exceeded);
    EXPECT_EQ(Cycle({"nowhere.test:7000", "10.30.0.9:7000", "nowhere2.test:7000"}), "nowhere2.test:7000");
    EXPECT_EQ(probe_->GetBest(), "nowhere2.test:7000");
}

TEST_F(ProbeLineTest, LostEchoesCountAsTimeOutsWhenRanking)
{
    // With each loss counted as 2 s, lucky totals 10 + 3 * 2000 = 6010 ms against 44 ms for clean.
    // The plain average skips losses and would put lucky ahead, 10 to 11.
    ProbeInfo lucky("a:1", 4), clean("b:1", 4), silent("c:1", 4);
    lucky.rtt = {10, -1, -1, -1};
    clean.rtt = {11, 11, 11, 11};
    EXPECT_LT(VpnProbeLine::RankTick(clean), VpnProbeLine::RankTick(lucky));
    EXPECT_EQ(lucky.GetAverageTick(), 10);
    EXPECT_EQ(VpnProbeLine::RankTick(silent), ~uint64_t{0}) << "no reply never beats a line with replies";
    EXPECT_EQ(silent.GetAverageTick(), -1);
    EXPECT_LT(VpnProbeLine::RankTick(lucky), VpnProbeLine::RankTick(silent));
}

TEST_F(ProbeLineTest, LossyLineLosesToACleanSlowerOne)
{
    // Three losses in four, each a full 2 s time-out, against a clean line.
    FakeIcmpNetwork::Host lossy = Delay(5);
    // One flag per echo, in order: 5 + 3 * 2000 = 6005 ms against 4 * 30 = 120 ms.
    lossy.lost = {false, true, true, true};
    net_->SetHost("10.30.1.1", lossy);
    net_->SetHost("10.30.1.2", Delay(30));
    EXPECT_EQ(Cycle({"10.30.1.1:7000", "10.30.1.2:7000"}), "10.30.1.2:7000");
}

TEST_F(ProbeLineTest, StartIsRefusedForEmptyListsAndWithin90Seconds)
{
    // Far apart, so a busy machine cannot turn the order round.
    net_->SetHost("10.30.0.1", Delay(5));
    net_->SetHost("10.30.0.2", Delay(60));
    const std::vector<std::string> lines{"10.30.0.1:7000", "10.30.0.2:7000"};
    EXPECT_FALSE(probe_->Start({}));
    EXPECT_TRUE(logged_has("[VpnProbeLine] probe dest empty"));
    // The refused start must not open the 90 s window.
    EXPECT_FALSE(probe_->IsInValidTime());
    Cycle(lines);
    EXPECT_TRUE(probe_->IsInValidTime());
    // At 89 s the window still holds; one more second makes exactly 90, and a start is allowed
    // again.
    Seconds(89);
    EXPECT_FALSE(probe_->Start(lines));
    EXPECT_TRUE(logged_has("[VpnProbeLine] probe frequent"));
    Seconds(1);
    EXPECT_FALSE(probe_->IsInValidTime());
    EXPECT_EQ(Cycle(lines), "10.30.0.1:7000");
}

TEST_F(ProbeLineTest, BestLineBeforeDuringAndAfterACycleAndWithProbingOff)
{
    // Even the faster line needs 150 ms for its first echo, so the checks right after Start meet a
    // running cycle with no line complete.
    net_->SetHost("10.30.0.1", Delay(150));
    net_->SetHost("10.30.0.2", Delay(450));
    probe_->SetBackup("10.30.0.2:7000");
    EXPECT_EQ(probe_->GetBest(), "") << "no cycle yet";
    ASSERT_TRUE(probe_->Start({"10.30.0.1:7000", "10.30.0.2:7000"}));
    EXPECT_EQ(probe_->GetBest(), "") << "while the cycle runs";
    EXPECT_FALSE(probe_->Start({"10.30.0.1:7000"}));
    EXPECT_TRUE(logged_has("[VpnProbeLine] probe not completed, complete=0, total=2"));
    EXPECT_EQ(WaitDone(), "10.30.0.1:7000");
    EXPECT_EQ(probe_->GetBest(), "10.30.0.1:7000");
    // With probing off the backup is answered even though a finished cycle has a better line;
    // while probing was on, the backup was never used, not even before the first cycle.
    probe_->SetProbing(false);
    EXPECT_EQ(probe_->GetBest(), "10.30.0.2:7000") << "the backup";
}

TEST_F(ProbeLineTest, DownLinesStayAsideFor900SecondsAndReturnOneAtATime)
{
    net_->SetHost("10.30.0.1", Delay(10));
    net_->SetHost("10.30.0.2", Delay(120));
    net_->SetHost("10.30.0.3", Delay(240));
    probe_->SetHostDown("10.30.0.1:7000");  // before any cycle: only logged
    EXPECT_TRUE(logged_has("[VpnProbeLine] SetHostDown host 10.30.0.1:7000 down"));
    ASSERT_EQ(Cycle({"10.30.0.1:7000", "10.30.0.2:7000", "10.30.0.3:7000"}), "10.30.0.1:7000");

    // This mark is made at 0 s and the next at 10 s, so the two lines are due back at 900 s and
    // 910 s.
    probe_->SetHostDown("10.30.0.1:7000");
    EXPECT_EQ(probe_->GetBest(), "10.30.0.2:7000");
    Seconds(10);
    probe_->SetHostDown("10.30.0.2:7000");
    EXPECT_EQ(probe_->GetBest(), "10.30.0.3:7000");

    Seconds(889);  // 899 s after the first mark: not yet
    EXPECT_EQ(probe_->GetBest(), "10.30.0.3:7000");
    Seconds(1);
    // No timer brings the line back: the GetBest call itself notices that the 900 s are over.
    EXPECT_EQ(probe_->GetBest(), "10.30.0.1:7000");
    EXPECT_TRUE(logged_has("[VpnProbeLine] _UpdateDown, 10.30.0.1:7000 recovery up"));
    EXPECT_FALSE(logged_has("[VpnProbeLine] _UpdateDown, 10.30.0.2:7000 recovery up")) << "one line per call";
    Seconds(10);
    // The second line is back too, but the first still ranks ahead of it, so only the log shows
    // the return.
    EXPECT_EQ(probe_->GetBest(), "10.30.0.1:7000");
    EXPECT_TRUE(logged_has("[VpnProbeLine] _UpdateDown, 10.30.0.2:7000 recovery up"));
}

TEST_F(ProbeLineTest, MarkingTheLastUsableLineDownBringsTheOthersBack)
{
    net_->SetHost("10.30.0.1", Delay(10));
    net_->SetHost("10.30.0.2", Delay(120));
    ASSERT_EQ(Cycle({"10.30.0.1:7000", "10.30.0.2:7000"}), "10.30.0.1:7000");
    probe_->SetHostDown("10.30.0.1:7000");
    EXPECT_EQ(probe_->GetBest(), "10.30.0.2:7000");
    probe_->SetHostDown("10.30.0.2:7000");  // the only line left
    // The clock has not moved, so it is the lack of a usable line, not the 900 s rule, that brings
    // this one back.
    EXPECT_EQ(probe_->GetBest(), "10.30.0.1:7000");
    probe_->SetHostDown("nowhere:1");  // not listed: nothing moves
    EXPECT_EQ(probe_->GetBest(), "10.30.0.1:7000");
}

TEST_F(ProbeLineTest, AHostNamedWithoutItsPortMarksItsLineDown)
{
    // The network core names a P2P server by its host when its session drops.
    net_->SetHost("10.30.0.1", Delay(10));
    net_->SetHost("10.30.0.2", Delay(120));
    net_->SetHost("10.30.0.3", Delay(240));
    ASSERT_EQ(Cycle({"10.30.0.1:7000", "10.30.0.2:7000", "10.30.0.3:7000"}), "10.30.0.1:7000");
    probe_->SetHostDown("10.30.0.1");
    EXPECT_EQ(probe_->GetBest(), "10.30.0.2:7000");
    probe_->SetHostDown("10.30.0.2:7001");  // another port of that host is another line
    EXPECT_EQ(probe_->GetBest(), "10.30.0.2:7000");
}

TEST_F(ProbeLineTest, StopProbeMidCycleReportsNothingAndAStartAfter90SecondsRuns)
{
    net_->SetHost("10.30.0.1", Delay(300));
    net_->SetHost("10.30.0.2", Delay(10));
    const std::vector<std::string> lines{"10.30.0.1:7000", "10.30.0.2:7000"};
    ASSERT_TRUE(probe_->Start(lines));
    // The first host's echo takes 300 ms, so the cycle is surely unfinished when the stop comes at
    // about 50 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    probe_->StopProbe();
    EXPECT_EQ(WaitDone(), "") << "a stopped cycle reports no line";
    EXPECT_TRUE(logged_has("[VpnProbeLine] SmartProbe stopped"));
    EXPECT_EQ(probe_->GetBest(), "");
    // A stopped cycle no longer counts as running, so the refusal must come from the 90 s rule,
    // which StopProbe leaves in force.
    EXPECT_FALSE(probe_->Start(lines));
    EXPECT_TRUE(logged_has("[VpnProbeLine] probe frequent")) << "the 90 s rule still holds";
    EXPECT_FALSE(logged_has("probe not completed"));
    Seconds(90);
    EXPECT_EQ(Cycle(lines), "10.30.0.2:7000");
    // The stopped cycle called back too, with an empty line, so it counts beside the finished one.
    EXPECT_EQ(Completions(), 2u);
}

TEST_F(ProbeLineTest, StopForgetsTheLastStartAndTheDownLines)
{
    net_->SetHost("10.30.0.1", Delay(10));
    net_->SetHost("10.30.0.2", Delay(120));
    const std::vector<std::string> lines{"10.30.0.1:7000", "10.30.0.2:7000"};
    Cycle(lines);
    probe_->SetHostDown("10.30.0.1:7000");
    // Unlike StopProbe, Stop also drops the start time, so the next cycle runs without the clock
    // being moved.
    probe_->Stop();
    EXPECT_FALSE(probe_->IsInValidTime());
    EXPECT_EQ(Cycle(lines), "10.30.0.1:7000") << "a new session probes at once, with every line";
}

TEST_F(ProbeLineTest, ManualProbeFillsEachRecordInPlace)
{
    net_->SetHost("10.30.0.1", Delay(15));
    std::vector<ProbeInfo> none;
    // An empty list is a success here, while Start refuses one.
    EXPECT_TRUE(probe_->ManualProbe(none, 3));
    EXPECT_TRUE(logged_has("[VpnProbeLine] ManualProbe dest empty"));

    std::vector<ProbeInfo> hosts{ProbeInfo("10.30.0.1:7000", 3), ProbeInfo("nowhere.test", 3),
                                 ProbeInfo("10.30.0.1", 2)};
    ASSERT_TRUE(probe_->ManualProbe(hosts, 3));
    for (int v : hosts[0].rtt) EXPECT_GE(v, 15);
    for (int v : hosts[1].rtt) EXPECT_EQ(v, -1);
    EXPECT_EQ(hosts[2].rtt.size(), 2u) << "no slot beyond the record";
    // Three echoes for the first record and two for the last, whose two slots cap the three asked
    // for.
    EXPECT_EQ(net_->RequestsTo("10.30.0.1"), 5);
    EXPECT_EQ(probe_->GetBest(), "") << "manual probes leave the cycle's results alone";
}

TEST_F(ProbeLineTest, StopEndsAManualProbeAfterItsTasks)
{
    // Run whole, the probe would take 20 s: a stop ends it after the echo in
    // flight (about 1 s), with room for a slow, loaded machine.
    net_->SetHost("10.30.0.1", Delay(1000));
    // Two records on one host run side by side, 20 echoes of 1 s each.
    std::vector<ProbeInfo> hosts{ProbeInfo("10.30.0.1:7000", 20), ProbeInfo("10.30.0.1:7001", 20)};
    // Starts as true, so a false at the end can only be the probe's own answer; it is read after
    // the join.
    bool result = true;
    const auto start = std::chrono::steady_clock::now();
    std::thread t([&] { result = probe_->ManualProbe(hosts, 20); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    probe_->Stop();
    t.join();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(result);
    EXPECT_LT(took, std::chrono::milliseconds(8000));
    EXPECT_TRUE(logged_has("[VpnProbeLine] ManualProbe stopped"));
    // Two tasks with one echo each in flight make 2; the bound leaves room for one more each, far
    // below the 40 of a whole run.
    EXPECT_LE(net_->RequestsTo("10.30.0.1"), 4) << "every task ended after its echo in flight";
    probe_->SetStopped(false);
    std::vector<ProbeInfo> again{ProbeInfo("10.30.0.1", 1)};
    EXPECT_TRUE(probe_->ManualProbe(again, 1));
    EXPECT_NE(again[0].rtt[0], -1);
}

TEST(ThreadPoolTest, RunsQueuedTasksBeforeItEndsAndGivesResults)
{
    std::atomic<int> ran{0};
    std::future<int> f;
    {
        // The block's end destroys the pool, which must first run what is still queued. The
        // counter and the future live outside it, so both can be read once the pool is gone.
        ThreadPool pool(2);
        for (int i = 0; i < 20; ++i) pool.enqueue([&] { ++ran; });
        f = pool.enqueue([] { return 42; });
    }
    EXPECT_EQ(ran.load(), 20);
    EXPECT_EQ(f.get(), 42);
}

}  // namespace
