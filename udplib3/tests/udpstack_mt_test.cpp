// Senders on several threads racing a disconnect: every acknowledged send
// that was taken ends in exactly one OnSendOk or OnSendFailed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "udplib3/udpstack.h"

using talk_base::SocketAddress;

namespace {

class CountingStack : public CUdpStack {
public:
    // The stack's threads end before this object's overrides go.
    ~CountingStack() override
    {
        Hold(false);
        Close();
    }
    void OnConnectOK(CSockItem* item, int) override
    {
        if (item) {
            std::lock_guard<std::mutex> lock(mu);
            peer_key = item->key;
        }
        ++connected;
    }
    void OnDisconnect(CSockItem*, int) override { ++disconnected; }
    void OnRecieve(CSockItem*, const char* data, int length) override
    {
        if (keep_payloads) {
            std::lock_guard<std::mutex> lock(mu);
            payloads.emplace_back(data, static_cast<size_t>(length));
        }
        ++received;
    }
    void OnSendOk(CSockItem*, void* tag, const char*) override { Report(tag); }
    void OnSendFailed(CSockItem*, void* tag, const char*, int, int) override { Report(tag); }
    void OnRecieveUnkownMsg(const SocketAddress&, const char*, int) override {}
    void OnRecieveStraight(CSockItem*, const char* data, int length) override
    {
        const talk_base::Thread* user = getUserThread();
        if (user && user->IsCurrent()) {
            // A test may hold the user thread up.
            std::unique_lock<std::mutex> lock(hold_mu);
            hold_cv.wait(lock, [this] { return !hold; });
        }
        {
            std::lock_guard<std::mutex> lock(mu);
            straight.emplace_back(data, static_cast<size_t>(length));
            if (user && user->IsCurrent()) ++straight_on_user;
        }
        straight_at.store(std::chrono::steady_clock::now().time_since_epoch().count());
        ++straight_count;
    }

    void Report(void* tag)
    {
        std::lock_guard<std::mutex> lock(mu);
        ++reports[reinterpret_cast<uintptr_t>(tag)];
        ++total;
    }
    size_t Total()
    {
        std::lock_guard<std::mutex> lock(mu);
        return total;
    }

    std::atomic<int> connected{0}, disconnected{0}, received{0};
    std::atomic<bool> keep_payloads{false};
    std::vector<std::string> payloads;
    std::vector<std::string> straight;
    size_t straight_on_user = 0;  // straight payloads handed on by the user thread
    std::atomic<int64_t> straight_at{0};
    std::atomic<size_t> straight_count{0};
    SOCK_INDEX2 peer_key;  // of the last connection made (the far side's key on the side that was asked)
    std::mutex hold_mu;
    std::condition_variable hold_cv;
    bool hold = false;  // the user thread waits in OnRecieveStraight while set
    void Hold(bool on)
    {
        {
            std::lock_guard<std::mutex> lock(hold_mu);
            hold = on;
        }
        hold_cv.notify_all();
    }
    std::mutex mu;
    std::map<uintptr_t, int> reports;
    size_t total = 0;
};

template <class F>
bool WaitFor(F done, int limit_ms = 30000)
{
    for (int waited = 0; waited < limit_ms; waited += 5) {
        if (done()) return true;
        usleep(5000);
    }
    return done();
}

}  // namespace

class RacingSenders : public ::testing::TestWithParam<bool> {};

TEST_P(RacingSenders, EachAcceptedSendEndsInOneReport)
{
    const bool kcp = GetParam();
    CountingStack a, b;
    a.SetKcpSupport(kcp);
    b.SetKcpSupport(kcp);
    uint16_t pa = 0, pb = 0;
    ASSERT_EQ(a.Open(pa, SocketAddress("127.0.0.1", 0)), 0);
    ASSERT_EQ(b.Open(pb, SocketAddress("127.0.0.1", 0)), 0);
    SOCK_INDEX2 key;
    ASSERT_EQ(a.SendConnectMsg(SocketAddress("127.0.0.1", pb), "", &key, nullptr, 3, 90000), 0);
    ASSERT_TRUE(WaitFor([&] { return a.connected.load() == 1 && b.connected.load() == 1; }));

    static const std::string small(200, 's');
    static const std::string big(5000, 'b');
    constexpr int kSenders = 4, kPerSender = 150;
    std::atomic<size_t> accepted{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kPerSender; ++i) {
                const std::string& m = (i % 5 == 0) ? big : small;
                void* tag = reinterpret_cast<void*>(static_cast<uintptr_t>(1 + s * kPerSender + i));
                const int r = a.SendTo(m.data(), static_cast<int>(m.size()), key, tag, true);
                if (r == 0 || r == 0x10010) ++accepted;
            }
        });
    }
    std::thread closer([&] {
        while (!go.load()) std::this_thread::yield();
        usleep(2000);
        a.Disconnect(key);
    });
    go.store(true);
    for (auto& t : senders) t.join();
    closer.join();
    ASSERT_TRUE(WaitFor([&] { return a.Total() >= accepted.load() && a.disconnected.load() == 1; }));
    usleep(20000);  // nothing may be reported twice afterwards
    {
        std::lock_guard<std::mutex> lock(a.mu);
        EXPECT_EQ(a.total, accepted.load());
        for (const auto& [tag, n] : a.reports) EXPECT_EQ(n, 1) << "tag " << tag;
    }
    a.Close();
    b.Close();
}

INSTANTIATE_TEST_SUITE_P(Carriage, RacingSenders, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Kcp" : "Datagrams"; });

namespace {

// Two stacks on loopback with one connection from a to b. Port 0 is the
// stack's own search from port 15000 up, not a fixed port: one a neighbour
// holds only logs "[udpstack] bind ... error" (errno 98) and the next is
// tried.
struct LoopbackPair {
    explicit LoopbackPair(int cipher_mode = 3)
    {
        uint16_t pa = 0, pb = 0;
        ok = a.Open(pa, SocketAddress("127.0.0.1", 0)) == 0 && b.Open(pb, SocketAddress("127.0.0.1", 0)) == 0 &&
             a.SendConnectMsg(SocketAddress("127.0.0.1", pb), "", &key, nullptr, cipher_mode, 90000) == 0 &&
             WaitFor([&] { return a.connected.load() == 1 && b.connected.load() == 1; });
        b.keep_payloads = true;
    }
    CountingStack a, b;
    SOCK_INDEX2 key;
    bool ok = false;
};

std::string Numbered(int i, size_t size)
{
    std::string s = std::to_string(i) + ":";
    s.resize(size, static_cast<char>('a' + i % 26));
    return s;
}

}  // namespace

// Unacknowledged long messages from an application thread while the socket
// thread sends the waiting ones as answers come (its writes held for its
// read batches): every message arrives once and in order, nothing waits
// for a retransmission to be asked again, and a message's fragments and
// closing message share system calls.
TEST(LongMessages, FromTheApplicationAndTheSocketThreadKeepTheirOrder)
{
    LoopbackPair p;
    ASSERT_TRUE(p.ok);
    constexpr int kCount = 3000;
    constexpr int kInFlight = 120;  // below the window and the waiting queue together
    int sent = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sent < kCount && std::chrono::steady_clock::now() < limit) {
        if (sent - p.b.received.load() >= kInFlight) {
            usleep(100);
            continue;
        }
        const std::string m = Numbered(sent, 1436);
        ASSERT_EQ(p.a.SendTo(m.data(), static_cast<int>(m.size()), p.key, nullptr, false), 0);
        ++sent;
    }
    ASSERT_EQ(sent, kCount);
    ASSERT_TRUE(WaitFor([&] { return p.b.received.load() >= kCount; }));
    {
        std::lock_guard<std::mutex> lock(p.b.mu);
        ASSERT_EQ(p.b.payloads.size(), static_cast<size_t>(kCount));
        for (int i = 0; i < kCount; ++i) ASSERT_EQ(p.b.payloads[i], Numbered(i, 1436)) << i;
    }
    EXPECT_EQ(p.a.waiting_dropped(), 0u);
    const auto c = p.a.getUdpSock()->write_counters();
    // Two fragments and a closing message each.
    EXPECT_GE(c.grouped, 3u * kCount);
    EXPECT_LT(c.calls, c.sent / 2) << c.calls << " calls for " << c.sent;
    EXPECT_EQ(c.failed + c.full + c.dropped, 0u);
    const auto cb = p.b.getUdpSock()->write_counters();
    EXPECT_LT(cb.calls, cb.sent) << "statuses share calls";
}

// A lone long message on an idle connection is answered at once: the
// receiver's status, held while it handled the read batch, leaves as the
// batch ends, not with some later one or a retransmission.
TEST(LongMessages, ALoneOneIsAnsweredAtOnce)
{
    LoopbackPair p;
    ASSERT_TRUE(p.ok);
    const std::string m = Numbered(1, 1436);
    double fastest_ms = 1e9;
    for (int i = 0; i < 20; ++i) {
        const size_t before = p.a.Total();
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(p.a.SendTo(m.data(), static_cast<int>(m.size()), p.key, nullptr, false), 0);
        for (int k = 0; k < 50000 && p.a.Total() == before; ++k) usleep(20);
        ASSERT_GT(p.a.Total(), before);
        fastest_ms = std::min(
            fastest_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        usleep(2000);
    }
    // The last status may reach a before b's handler has counted its message.
    EXPECT_TRUE(WaitFor([&] { return p.b.received.load() >= 20; }));
    EXPECT_EQ(p.b.received.load(), 20);
    // Far above a loopback round trip, below the first retransmission a
    // held status would wait for on a loaded machine.
    EXPECT_LT(fastest_ms, 3.0);
}

// A lone straight datagram on an idle connection reaches the other side's
// handler at once, both ways: the thread that read it hands it on (as the
// encrypted form always is) instead of leaving it for the user thread to
// wake up to. Round trips 20 ms apart, each half from the send to the
// handler on the other side. A Release build takes about 100 us here, an
// ASan build about 500 us; the bound on the median (5 ms) leaves room for
// a sanitizer build on two loaded cores and still catches a timer tick or
// a delayed acknowledgement on the way. What shows a hand-over to the user
// thread, which costs a wake-up each way, is the thread that handed the
// datagrams on.
// A run sent back to back still arrives whole and in order while the user
// thread takes part in it.
class IdleConnection : public ::testing::TestWithParam<int> {};

TEST_P(IdleConnection, ALoneStraightDatagramIsHandedOnAtOnceAndARunKeepsItsOrder)
{
    using Clock = std::chrono::steady_clock;
    LoopbackPair p(GetParam());
    ASSERT_TRUE(p.ok);
    SOCK_INDEX2 back;
    {
        std::lock_guard<std::mutex> lock(p.b.mu);
        back = p.b.peer_key;
    }
    constexpr size_t kRounds = 21;
    std::vector<double> trips;
    for (size_t i = 0; i < kRounds; ++i) {
        double us = 0;
        for (CountingStack* to : {&p.b, &p.a}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(to == &p.b ? 20 : 2));
            const size_t before = to->straight_count.load();
            const std::string m = Numbered(static_cast<int>(i), 84);
            const Clock::time_point sent = Clock::now();
            CountingStack& from = to == &p.b ? p.a : p.b;
            ASSERT_EQ(from.SendToStraight(m.data(), static_cast<int>(m.size()), to == &p.b ? p.key : back), 0);
            ASSERT_TRUE(WaitFor([&] { return to->straight_count.load() > before; }, 5000)) << i;
            us += std::chrono::duration<double, std::micro>(Clock::time_point(Clock::duration(to->straight_at.load())) -
                                                            sent)
                      .count();
        }
        trips.push_back(us);
    }
    std::sort(trips.begin(), trips.end());
    std::printf("lone straight datagram round trip: min %.0f us, median %.0f us, max %.0f us\n", trips.front(),
                trips[kRounds / 2], trips.back());
    EXPECT_LT(trips[kRounds / 2], 5000.0);
    for (CountingStack* s : {&p.a, &p.b}) {
        std::lock_guard<std::mutex> lock(s->mu);
        ASSERT_EQ(s->straight.size(), kRounds);
        // A keep-alive answered on the user thread at that moment sends one there.
        EXPECT_LE(s->straight_on_user, 2u);
    }

    constexpr int kRun = 300;
    for (int i = 0; i < kRun; ++i) {
        const std::string m = Numbered(i, 200);
        ASSERT_EQ(p.a.SendToStraight(m.data(), static_cast<int>(m.size()), p.key), 0);
    }
    ASSERT_TRUE(WaitFor([&] { return p.b.straight_count.load() >= kRounds + kRun; }, 10000));
    std::lock_guard<std::mutex> lock(p.b.mu);
    ASSERT_EQ(p.b.straight.size(), kRounds + kRun);
    for (int i = 0; i < kRun; ++i) ASSERT_EQ(p.b.straight[kRounds + i], Numbered(i, 200)) << i;
}

namespace {

// Holds a thread in a message of its own until let go (a socket thread held
// so reads nothing while datagrams queue up for it in its socket).
class ThreadGate : public talk_base::MessageHandler {
public:
    void Close(talk_base::Thread* t)
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            closed_ = true;
            entered_ = false;
        }
        t->Post(this);
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return entered_; });
    }
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            closed_ = false;
        }
        cv_.notify_all();
    }
    void OnMessage(talk_base::Message*) override
    {
        std::unique_lock<std::mutex> lock(mu_);
        entered_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return !closed_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool closed_ = false, entered_ = false;
};

}  // namespace

// A user thread that falls behind a fast sender: what waits for it is
// bounded, the rest is counted as dropped, and what it hands on comes whole
// and in order once it goes on. The sender's runs reach b's socket thread
// as runs whatever the machine's load: its socket thread is held while each
// run is sent and let go to read it whole before the next (a loaded machine
// would else spread a run into lone datagrams, each handed on at once by the
// socket thread, and the user thread would never fall behind).
TEST(UserBacklog, ASenderFasterThanTheUserThreadFindsTheSurplusCountedNotQueued)
{
    ThreadGate gate;  // outlives the stacks' threads, and is open before they stop
    LoopbackPair p(0);
    struct OpenAtEnd {
        ThreadGate& g;
        ~OpenAtEnd() { g.Open(); }
    } open_at_end{gate};
    ASSERT_TRUE(p.ok);
    p.b.Hold(true);
    constexpr size_t kBound = CUdpStack::kMaxUserBacklog;
    constexpr int kRun = 256;  // far inside the socket buffers
    constexpr int kSent = static_cast<int>(kBound) + 3000;
    const uint64_t read_before = p.b.drops().user_straight;
    for (int i = 0; i < kSent;) {
        gate.Close(p.b.getSocketThread());
        for (const int end = std::min(kSent, i + kRun); i < end; ++i) {
            const std::string m = Numbered(i, 120);
            ASSERT_EQ(p.a.SendToStraight(m.data(), static_cast<int>(m.size()), p.key), 0);
        }
        gate.Open();
        ASSERT_TRUE(WaitFor([&] { return p.b.drops().user_straight - read_before >= uint64_t(i); }, 10000))
            << "read " << p.b.drops().user_straight - read_before << " of " << i << "; sender "
            << p.a.drops().writer.dropped << " dropped";
    }
    const UdpStackDrops d = p.b.drops();
    EXPECT_EQ(d.user_straight - read_before, uint64_t(kSent));
    size_t at_once = 0;  // handed on by the socket thread, each alone
    {
        std::lock_guard<std::mutex> lock(p.b.mu);
        at_once = p.b.straight.size();
    }
    // Only before the user thread had any: the first of the first run, or
    // a few more where the machine held the socket thread up between them.
    EXPECT_GE(at_once, 1u);
    EXPECT_LT(at_once, size_t(kRun));
    // Everything read: handed on at once, waiting (the bound, whole), or
    // counted, and nothing handed on past the bound meanwhile.
    EXPECT_EQ(d.user_behind, uint64_t(kSent) - at_once - kBound);
    p.b.Hold(false);
    ASSERT_TRUE(WaitFor([&] { return p.b.straight_count.load() >= at_once + kBound; }, 10000));
    usleep(20000);  // nothing more may come
    std::lock_guard<std::mutex> lock(p.b.mu);
    EXPECT_EQ(p.b.straight.size(), at_once + kBound) << "none lost without a count, none past the bound";
    EXPECT_EQ(p.b.straight_on_user, kBound);
    EXPECT_EQ(p.b.drops().user_behind, d.user_behind);
    int last = -1;
    for (const std::string& m : p.b.straight) {
        ASSERT_EQ(m.size(), 120u);
        const int n = std::stoi(m);
        ASSERT_GT(n, last) << "in order";
        ASSERT_EQ(m, Numbered(n, 120));
        last = n;
    }
}

INSTANTIATE_TEST_SUITE_P(Ciphers, IdleConnection, ::testing::Values(0, 3),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param ? "Encrypted" : "Plain"; });
