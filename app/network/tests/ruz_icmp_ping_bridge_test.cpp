// The ping bridge over the in-memory ICMP network: the checks and the error
// table, the report's figures, cancelling a running and a queued test. The
// main and ping queues are the manual runtime's, so outcomes arrive only
// when the test drains it.
#include <gtest/gtest.h>

#include <QObject>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/runtime/runtime.h"
#include "app/network/icmp/ruz_icmp_ping_bridge.h"
#include "platform/icmp/fake_icmp_network.h"

using zv::platform::FakeIcmpNetwork;
using zv::platform::IcmpSocketForm;

namespace {

constexpr const char* kTarget = "10.26.0.3";
constexpr const char* kTarget6 = "fd00:26::3";

// Keeps the two pointers of one outcome at the same index, so results[i] and errors[i] describe
// the same test and one of them is null. The tests count outcomes before indexing, because index 0
// does not exist until the queue has been drained.
class RecordingPingDelegate : public QObject, public RuzIcmpPingBridgeDelegate {
public:
    void icmpPingBridge(RuzIcmpPingBridge*, const std::shared_ptr<RuzIcmpPingResult>& result,
                        const std::shared_ptr<RuzIcmpPingError>& error) override
    {
        results.push_back(result);
        errors.push_back(error);
    }
    size_t outcomes() const { return results.size(); }
    std::vector<std::shared_ptr<RuzIcmpPingResult>> results;
    std::vector<std::shared_ptr<RuzIcmpPingError>> errors;
};

// A tester whose test ends as scripted, without a socket.
class ScriptedTester : public net_icmp_tester {
public:
    ScriptedTester(int code, net_icmp_ping_test_report report) : code_(code), report_(std::move(report)) {}
    bool create() override { return true; }
    bool create6() override { return true; }
    // Records the request first, then hands back the scripted report and code without waiting. The
    // recorded values mean something only after the bridge's queued run has been drained.
    int ping_test(const std::string& host, uint64_t count, size_t payload, uint32_t interval, uint32_t timeout,
                  uint32_t deadline, net_icmp_ping_test_report* report) override
    {
        asked = {host, count, payload, interval, timeout, deadline};
        if (report) *report = report_;
        return code_;
    }
    struct Asked {
        std::string host;
        uint64_t count = 0;
        size_t payload = 0;
        uint32_t interval = 0, timeout = 0, deadline = 0;
    } asked;

private:
    int code_;
    net_icmp_ping_test_report report_;
};

// Lets a table row build its host inline: the callable changes just the fields that matter to the
// row and the others keep their defaults.
template <class F>
FakeIcmpNetwork::Host HostWith(F set)
{
    FakeIcmpNetwork::Host h;
    set(h);
    return h;
}

class IcmpPingBridgeTest : public ::testing::Test {
protected:
    // The factory captures net_ by value, so a bridge stays on the network that was current when
    // it was built. A test that swaps net_ has to do so before calling this, or its echoes go to
    // the old network.
    std::shared_ptr<RuzIcmpPingBridge> Bridge()
    {
        auto b = std::make_shared<RuzIcmpPingBridge>();
        b->setTesterFactory([net = net_] {
            return std::make_shared<net_icmp_tester>([net] { return net->MakeSocket(IcmpSocketForm::kPing); },
                                                     [net] { return net->MakeSocket6(IcmpSocketForm::kPing); });
        });
        b->setDelegate(&delegate_);
        return b;
    }
    // Polls every 2 ms and gives up after 5 s with false, so a run that sends nothing fails its
    // test instead of hanging it. It is called from a second thread while the test's own thread is
    // blocked in the run.
    bool WaitForRequests(const std::string& ip, int n)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (net_->RequestsTo(ip) < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Declared first and so destroyed last, after the delegate and the network that queued work
    // may refer to.
    ScopedManualRuntime rt_;
    std::shared_ptr<FakeIcmpNetwork> net_ = FakeIcmpNetwork::Make();
    RecordingPingDelegate delegate_;
};

TEST_F(IcmpPingBridgeTest, RefusedRequestsAreReportedAsynchronouslyWithoutASocket)
{
    struct Case {
        const char* name;
        std::string host;
        int64_t count, interval, timeout;
        const char* text;  // null: accepted
    };
    // The bounds differ by field: count and time-out must be at least 1, while the interval may be
    // 0 and is refused only below that. The accepted row guards against a check that treats all
    // three alike.
    const Case cases[] = {
        {"empty host", "", 10, 500, 2000, "Host cannot be empty"},
        {"count zero", kTarget, 0, 500, 2000, "Invalid parameters"},
        {"negative count", kTarget, -1, 500, 2000, "Invalid parameters"},
        {"time-out zero", kTarget, 1, 500, 0, "Invalid parameters"},
        {"negative interval", kTarget, 1, -1, 2000, "Invalid parameters"},
        {"interval zero is accepted", kTarget, 1, 0, 200, nullptr},
    };
    net_->SetHost(kTarget, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_.results.clear();
        delegate_.errors.clear();
        // The network is shared by all rows, so the socket count is taken per row. A refused row
        // must leave it unchanged, which shows that the checks come before any socket is made.
        const int opened = net_->SocketsOpened();
        auto bridge = Bridge();
        bridge->startPingWithHost(c.host, c.count, c.interval, c.timeout);
        EXPECT_EQ(delegate_.outcomes(), 0u) << "never from inside the start call";
        rt_->RunUntilIdle();
        ASSERT_EQ(delegate_.outcomes(), 1u);
        if (c.text) {
            ASSERT_TRUE(delegate_.errors[0]);
            EXPECT_FALSE(delegate_.results[0]);
            // A cancelled test is reported with this same code further down, so the code alone
            // does not tell a refused request from a cancelled one; here the text is checked as
            // well.
            EXPECT_EQ(delegate_.errors[0]->code, 0x7DE001u);
            EXPECT_EQ(delegate_.errors[0]->domain, "com.zovo.icmp.ping");
            EXPECT_EQ(delegate_.errors[0]->localizedDescription, c.text);
            EXPECT_EQ(delegate_.errors[0]->localizedFailureReason, c.text);
            EXPECT_EQ(net_->SocketsOpened(), opened);
        } else {
            ASSERT_TRUE(delegate_.results[0]);
            EXPECT_EQ(delegate_.results[0]->successCount, 1);
        }
    }
}

TEST_F(IcmpPingBridgeTest, TestsEndAsResultsOrErrorsOfTheTable)
{
    struct Case {
        const char* name;
        bool refuse_open;
        FakeIcmpNetwork::Host host;
        int64_t count;
        uint32_t code;  // 0: a result
        const char* text;
        int64_t actual, success, loss;
    };
    // The loss is a whole percentage of the echoes sent, cut off and not rounded: one lost of
    // three is 1 * 100 / 3 = 33. Silence is not an error: ten unanswered echoes end as a result
    // with 100 percent loss, whereas a refused socket or a time-exceeded answer ends as an error.
    const Case cases[] = {
        {"socket refused", true, {}, 3, 0x7DE007, "Failed to create ICMP context", 0, 0, 0},
        {"time exceeded", false, HostWith([](auto& h) { h.time_exceeded_by = "10.26.0.1"; }), 3, 0x7DE006,
         "Ping failed with error code: 0x7de006", 0, 0, 0},
        {"ten silent", false, HostWith([](auto& h) { h.silent = true; }), 10, 0, nullptr, 10, 0, 100},
        {"one of three lost", false, HostWith([](auto& h) { h.lost = {false, true, false}; }), 3, 0, nullptr, 3, 2,
         33},
        {"every echo answered", false, HostWith([](auto& h) { h.delay_ms = 2; }), 4, 0, nullptr, 4, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new network for each row keeps a refusal or a silent host from reaching the next one.
        // It has to come before Bridge(), which captures it.
        net_ = FakeIcmpNetwork::Make();
        net_->RefuseOpen(c.refuse_open);
        net_->SetHost(kTarget, c.host);
        delegate_.results.clear();
        delegate_.errors.clear();
        auto bridge = Bridge();
        // With no interval and 30 ms to wait, the ten silent echoes have an overall limit of 10 *
        // (0 + 30) = 300 ms, which keeps the row quick.
        bridge->startPingWithHost(kTarget, c.count, 0, 30);
        rt_->RunUntilIdle();
        ASSERT_EQ(delegate_.outcomes(), 1u);
        EXPECT_FALSE(bridge->currentTester()) << "no tester between tests";
        if (c.code) {
            ASSERT_TRUE(delegate_.errors[0]);
            EXPECT_EQ(delegate_.errors[0]->code, c.code);
            EXPECT_EQ(delegate_.errors[0]->localizedDescription, c.text);
            continue;
        }
        ASSERT_TRUE(delegate_.results[0]);
        const RuzIcmpPingResult& r = *delegate_.results[0];
        EXPECT_EQ(r.domain, kTarget);
        EXPECT_EQ(r.ip, kTarget);
        // testCount is what was asked for and actualCount what was sent. They agree in these rows,
        // but part when a deadline ends the test early.
        EXPECT_EQ(r.testCount, c.count);
        EXPECT_EQ(r.actualCount, c.actual);
        EXPECT_EQ(r.successCount, c.success);
        EXPECT_EQ(r.lostCount(), c.actual - c.success);
        EXPECT_EQ(r.lossRate(), c.loss);
        // Without a reply there is no round trip to measure, so the average must not divide by
        // zero and the minimum must read 0, not some large starting value.
        if (c.success == 0) {
            EXPECT_EQ(r.avgDelay(), 0u);
            EXPECT_EQ(r.maxDelay, 0u);
            EXPECT_EQ(r.minDelay, 0u);
        }
    }
}

TEST_F(IcmpPingBridgeTest, AnIpv6TestGoesOverIcmpv6)
{
    // An empty host description answers every echo. The requests counted at the IPv6 address show
    // that the run used the factory's second socket maker, not the IPv4 one.
    net_->SetHost(kTarget6, {});
    auto bridge = Bridge();
    bridge->startPing6WithHost(kTarget6, 2, 0, 200);
    rt_->RunUntilIdle();
    ASSERT_EQ(delegate_.outcomes(), 1u);
    ASSERT_TRUE(delegate_.results[0]);
    EXPECT_EQ(delegate_.results[0]->ip, kTarget6);
    EXPECT_EQ(delegate_.results[0]->successCount, 2);
    EXPECT_EQ(net_->RequestsTo(kTarget6), 2);
}

TEST(IcmpPingResult, FiguresDerivedFromTheReport)
{
    struct Case {
        const char* name;
        uint64_t count, sent, received, sum, max, min;
        int64_t lost, loss;
        uint64_t avg;
    };
    // Average delay divides by replies and loss divides by echoes sent: 13 / 3 gives 4, and with
    // one of three lost 10 / 2 gives 5. In the row with nothing sent, the ten echoes asked for do
    // not count as lost: 0 - 0 is 0, and both quotients are 0.
    const Case cases[] = {
        {"replies of 3, 4 and 6 ms", 3, 3, 3, 13, 6, 3, 0, 0, 4},
        {"one of three lost truncates to 33", 3, 3, 2, 10, 6, 4, 1, 33, 5},
        {"ten silent", 10, 10, 0, 0, 0, 0, 10, 100, 0},
        {"nothing sent divides by nothing", 10, 0, 0, 0, 0, 0, 0, 0, 0},
        {"three of ten lost", 10, 10, 7, 70, 20, 12, 3, 30, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net_icmp_ping_test_report report;
        report.host = "bob";
        report.ip = "10.26.0.3";
        report.count = c.count;
        report.sent = c.sent;
        report.received = c.received;
        report.rtt_sum = c.sum;
        report.rtt_max = c.max;
        report.rtt_min = c.min;
        const RuzIcmpPingResult r = RuzIcmpPingBridge::_convertReport(report);
        EXPECT_EQ(r.domain, "bob");
        EXPECT_EQ(r.ip, "10.26.0.3");
        EXPECT_EQ(r.totalDelay, c.sum);
        EXPECT_EQ(r.maxDelay, c.max);
        EXPECT_EQ(r.minDelay, c.min);
        EXPECT_EQ(r.lostCount(), c.lost);
        EXPECT_EQ(r.lossRate(), c.loss);
        EXPECT_EQ(r.avgDelay(), c.avg);
    }
}

TEST_F(IcmpPingBridgeTest, ADeadlineBeforeTheCountIsAResultOfTheEchoesSent)
{
    net_icmp_ping_test_report report;
    report.host = kTarget;
    report.ip = kTarget;
    report.count = 10;
    report.sent = 7;
    report.received = 7;
    report.rtt_sum = 70;
    // The tester reports that its time ran out after seven of ten echoes. The bridge must treat
    // this code as a result, with loss measured against the seven sent, so the three never sent do
    // not turn into 30 percent loss.
    auto tester = std::make_shared<ScriptedTester>(kIcmpTestDeadline, report);
    auto bridge = Bridge();
    // Replaces the factory that Bridge() installed. It returns the same object each time, so the
    // test can still read what was asked of it after the run.
    bridge->setTesterFactory([tester] { return tester; });
    bridge->startPingWithHost(kTarget, 10, 500, 2000);
    rt_->RunUntilIdle();
    ASSERT_EQ(delegate_.outcomes(), 1u);
    ASSERT_TRUE(delegate_.results[0]);
    EXPECT_EQ(delegate_.results[0]->actualCount, 7);
    EXPECT_EQ(delegate_.results[0]->lossRate(), 0);
    // What the bridge asked of the tester: 32 bytes, the overall limit.
    EXPECT_EQ(tester->asked.host, kTarget);
    EXPECT_EQ(tester->asked.count, 10u);
    EXPECT_EQ(tester->asked.payload, 32u);
    EXPECT_EQ(tester->asked.interval, 500u);
    EXPECT_EQ(tester->asked.timeout, 2000u);
    EXPECT_EQ(tester->asked.deadline, 25000u);
}

// The limit is count * (interval + timeout) in milliseconds: 10 * (500 + 2000) = 25000. Two
// million such echoes would need 5,000,000,000, above the 32-bit maximum of 4,294,967,295, so the
// value stops there. In the last case even the sum exceeds 64 bits, so the arithmetic has to
// saturate and not wrap to a short limit.
TEST(IcmpPingBridgeDeadline, HeldToThirtyTwoBits)
{
    EXPECT_EQ(RuzIcmpPingBridge::deadlineFor(10, 500, 2000), 25000u);
    EXPECT_EQ(RuzIcmpPingBridge::deadlineFor(10, 0, 2000), 20000u);
    EXPECT_EQ(RuzIcmpPingBridge::deadlineFor(2000000, 500, 2000), 0xFFFFFFFFu);
    EXPECT_EQ(RuzIcmpPingBridge::deadlineFor(INT64_MAX, INT64_MAX, INT64_MAX), 0xFFFFFFFFu);
}

TEST_F(IcmpPingBridgeTest, CancelDuringATestStopsItsEchoes)
{
    for (const bool clear_delegate : {false, true}) {
        SCOPED_TRACE(clear_delegate ? "the delegate cleared after the cancel" : "the delegate kept");
        net_ = FakeIcmpNetwork::Make();
        net_->SetHost(kTarget, HostWith([](auto& h) { h.silent = true; }));
        delegate_.results.clear();
        delegate_.errors.clear();
        auto bridge = Bridge();
        bridge->startPingWithHost(kTarget, 10, 500, 2000);
        // The cancel needs its own thread, since this one is blocked inside the run. Waiting for
        // the first request makes sure the test is really under way; a cancel sent earlier would
        // exercise the queued case instead.
        std::thread owner([&] {
            if (WaitForRequests(kTarget, 1)) bridge->cancel();
        });
        const auto start = std::chrono::steady_clock::now();
        // The run, on this thread: it blocks until the cancel wakes it.
        EXPECT_TRUE(rt_->PumpOne());
        owner.join();
        // Uncancelled, the silent test could last up to its 25 s limit, so finishing within 3 s
        // shows that the cancel cut the wait short.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        // The run has ended but its outcome is still waiting on the main queue. Clearing the
        // delegate at this point must suppress it, so the delegate has to be looked up at
        // delivery, not remembered from the start.
        if (clear_delegate) bridge->setDelegate(nullptr);
        rt_->RunUntilIdle();
        EXPECT_EQ(net_->RequestsTo(kTarget), 1) << "no echo after the cancel";
        if (clear_delegate) {
            EXPECT_EQ(delegate_.outcomes(), 0u);
            continue;
        }
        ASSERT_EQ(delegate_.outcomes(), 1u);
        ASSERT_TRUE(delegate_.errors[0]);
        EXPECT_EQ(delegate_.errors[0]->code, 0x7DE001u);
    }
}

// A cancel applies to the starts made before it, including those still waiting in the queue, and
// not to one made after it. A single flag cleared by the next start would wrongly revive the two
// queued runs.
TEST_F(IcmpPingBridgeTest, CancelWhileQueuedEndsThoseRunsWithoutASocketAndALaterStartRuns)
{
    net_->SetHost(kTarget, {});
    auto bridge = Bridge();
    bridge->cancel();  // nothing runs: nothing to cancel
    bridge->startPingWithHost(kTarget, 10, 500, 2000);
    bridge->startPingWithHost(kTarget, 10, 500, 2000);
    bridge->cancel();
    bridge->startPingWithHost(kTarget, 1, 0, 500);
    rt_->RunUntilIdle();
    // Cancelled runs still report, one outcome for each start and in start order, so the first two
    // entries are errors and the third is the result.
    ASSERT_EQ(delegate_.outcomes(), 3u);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(delegate_.errors[i]) << i;
        EXPECT_EQ(delegate_.errors[i]->code, 0x7DE001u);
    }
    ASSERT_TRUE(delegate_.results[2]);
    EXPECT_EQ(delegate_.results[2]->successCount, 1);
    // One socket and one request in total both belong to the last run, so the cancelled ones ended
    // before opening anything.
    EXPECT_EQ(net_->SocketsOpened(), 1);
    EXPECT_EQ(net_->RequestsTo(kTarget), 1);
}

TEST_F(IcmpPingBridgeTest, AnObjectThatIsNoDelegateGetsNothing)
{
    net_->SetHost(kTarget, {});
    QObject plain;
    auto bridge = Bridge();
    // This replaces the recorder with a QObject that lacks the delegate interface. The empty host
    // makes the bridge produce an outcome at once, without a ping, and that outcome must be
    // dropped quietly.
    bridge->setDelegate(&plain);
    bridge->startPingWithHost("", 1, 0, 100);
    EXPECT_NO_FATAL_FAILURE(rt_->RunUntilIdle());
    EXPECT_EQ(delegate_.outcomes(), 0u);
}

}  // namespace
