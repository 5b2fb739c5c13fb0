/*
 * Sends datagrams between in-memory sockets over a simulated network and checks what arrives, when
 * and in which order. A test sets the conditions, tap or filter on a MemoryNetwork, binds sockets
 * on a MemorySocketServer built on it, sends, and calls Wait(0, true) to hand what is due to a
 * Sink. Tests about time install a ManualClock first, so that delays pass only when the test
 * advances it. The later tests put a Thread or a MessageQueue on top of the socket server and
 * check that socket reading and message handling share its wait.
 */
#include "netbase/memorysocketserver.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/manual_clock.h"
#include "netbase/asyncpacketsocket.h"
#include "netbase/messagequeue.h"
#include "netbase/thread.h"

using namespace talk_base;

namespace {

// Both vectors grow together in OnPacket, so got[i] came from senders[i].
class Sink : public sigslot::has_slots<> {
public:
    void Watch(AsyncPacketSocket* s) { s->SignalPacketRead.connect(this, &Sink::OnPacket); }
    void OnPacket(AsyncPacketSocket*, const char* data, size_t len, const SocketAddress& from)
    {
        got.emplace_back(data, len);
        senders.push_back(from);
    }
    std::vector<std::string> got;
    std::vector<SocketAddress> senders;
};

// The wrapper takes over the raw socket. A failed bind is reported with EXPECT, because ASSERT
// cannot be used in a function that returns a value; the caller still gets a socket.
std::unique_ptr<AsyncUDPSocket> BoundUdp(MemorySocketServer& ss, const SocketAddress& at)
{
    AsyncSocket* s = ss.CreateAsyncSocket(AF_INET, SOCK_DGRAM);
    EXPECT_EQ(s->Bind(at), 0);
    return std::make_unique<AsyncUDPSocket>(s);
}

}  // namespace

TEST(MemorySocketServer, DeliversDatagramWithSenderAddress)
{
    MemoryNetwork net;
    MemorySocketServer ss(&net);
    auto a = BoundUdp(ss, SocketAddress("127.0.0.1", 4000));
    auto b = BoundUdp(ss, SocketAddress("127.0.0.1", 4001));
    Sink sink;
    sink.Watch(b.get());
    ASSERT_EQ(a->SendTo("hello", 5, b->GetLocalAddress()), 5);
    // A zero wait handles what is already due on this thread and returns without blocking.
    ss.Wait(0, true);
    ASSERT_EQ(sink.got.size(), 1u);
    EXPECT_EQ(sink.got[0], "hello");
    EXPECT_EQ(sink.senders[0], SocketAddress("127.0.0.1", 4000));
}

TEST(MemorySocketServer, SecondBindToTakenPortFails)
{
    MemoryNetwork net;
    MemorySocketServer ss(&net);
    std::unique_ptr<AsyncSocket> a(ss.CreateAsyncSocket(AF_INET, SOCK_DGRAM));
    std::unique_ptr<AsyncSocket> b(ss.CreateAsyncSocket(AF_INET, SOCK_DGRAM));
    std::unique_ptr<AsyncSocket> c(ss.CreateAsyncSocket(AF_INET, SOCK_DGRAM));
    EXPECT_EQ(a->Bind(SocketAddress("0.0.0.0", 5000)), 0);
    EXPECT_NE(b->Bind(SocketAddress("127.0.0.1", 5000)), 0);
    EXPECT_EQ(b->GetError(), EADDRINUSE);
    a.reset();  // closing frees the port
    // The very address that was refused to `b` now binds, which shows that closing `a` released
    // the port.
    EXPECT_EQ(c->Bind(SocketAddress("127.0.0.1", 5000)), 0);
}

TEST(MemorySocketServer, DelayFollowsTheManualClock)
{
    ManualClock clock;
    // Declared after the clock and so destroyed before it; the process clock never refers to a
    // ManualClock that is gone.
    CScopedProcessClock scope(clock);
    MemoryNetwork net;
    // The values are the share of loss, the delay in ms and the jitter in ms.
    net.SetConditions({0.0, 20, 0});
    MemorySocketServer ss(&net);
    auto a = BoundUdp(ss, SocketAddress("127.0.0.1", 4000));
    auto b = BoundUdp(ss, SocketAddress("127.0.0.1", 4001));
    Sink sink;
    sink.Watch(b.get());
    a->SendTo("x", 1, b->GetLocalAddress());
    EXPECT_EQ(net.NextDueMs(), 20);
    ss.Wait(0, true);
    EXPECT_TRUE(sink.got.empty());
    // At 19 ms the datagram is still 1 ms short of its 20; the next step reaches exactly 20, which
    // already counts as due.
    clock.Advance(19);
    ss.Wait(0, true);
    EXPECT_TRUE(sink.got.empty());
    clock.Advance(1);
    ss.Wait(0, true);
    EXPECT_EQ(sink.got.size(), 1u);
}

TEST(MemorySocketServer, LossDropsAboutTheShareAskedFor)
{
    MemoryNetwork net(7);
    net.SetConditions({0.25, 0, 0});
    MemorySocketServer ss(&net);
    auto a = BoundUdp(ss, SocketAddress("127.0.0.1", 4000));
    auto b = BoundUdp(ss, SocketAddress("127.0.0.1", 4001));
    Sink sink;
    sink.Watch(b.get());
    for (int i = 0; i < 2000; ++i) a->SendTo("p", 1, b->GetLocalAddress());
    ss.Wait(0, true);
    EXPECT_EQ(net.Sent(), 2000u);
    // Without delay one wait brings every survivor, so each of the 2000 datagrams is either in the
    // sink or counted as dropped.
    EXPECT_EQ(sink.got.size() + net.Dropped(), 2000u);
    // The expected count is 2000 × 0.25 = 500. With independent drops the standard deviation is
    // about 19, so the bounds of 400 and 600 lie some five deviations away.
    EXPECT_GT(net.Dropped(), 400u);
    EXPECT_LT(net.Dropped(), 600u);
}

TEST(MemorySocketServer, JitterReordersButLosesNothing)
{
    ManualClock clock;
    CScopedProcessClock scope(clock);
    MemoryNetwork net(3);
    net.SetConditions({0.0, 5, 30});
    MemorySocketServer ss(&net);
    auto a = BoundUdp(ss, SocketAddress("127.0.0.1", 4000));
    auto b = BoundUdp(ss, SocketAddress("127.0.0.1", 4001));
    Sink sink;
    sink.Watch(b.get());
    // The clock stands still during the sends, so all 100 share one send time and a changed order
    // comes from the jitter. The payload is the send index, which the check below compares with
    // the arrival index.
    for (int i = 0; i < 100; ++i) {
        std::string s = std::to_string(i);
        a->SendTo(s.data(), s.size(), b->GetLocalAddress());
    }
    // Ends once nothing is in flight. The cap of 100 steps of 1 ms turns a datagram that never
    // falls due into a failed count instead of an endless loop.
    for (int step = 0; step < 100 && net.InFlight() > 0; ++step) {
        clock.Advance(1);
        ss.Wait(0, true);
    }
    ASSERT_EQ(sink.got.size(), 100u);
    bool reordered = false;
    for (size_t i = 0; i < sink.got.size(); ++i)
        if (sink.got[i] != std::to_string(i)) reordered = true;
    EXPECT_TRUE(reordered);
}

TEST(MemorySocketServer, TapSeesEveryDatagramAndFilterDrops)
{
    MemoryNetwork net;
    MemorySocketServer ss(&net);
    auto a = BoundUdp(ss, SocketAddress("127.0.0.1", 4000));
    auto b = BoundUdp(ss, SocketAddress("127.0.0.1", 7000));
    Sink sink;
    sink.Watch(b.get());
    std::vector<std::string> tapped;
    // The tap runs for a datagram that the filter then refuses, hence two entries here against one
    // in the sink.
    net.SetTap([&](const SocketAddress&, const SocketAddress&, const std::string& bytes) { tapped.push_back(bytes); });
    // Returning true drops the datagram, and it counts in Dropped() just as a random loss does.
    net.SetFilter([](const SocketAddress&, const SocketAddress&, std::string& bytes) { return bytes == "drop"; });
    a->SendTo("keep", 4, b->GetLocalAddress());
    a->SendTo("drop", 4, b->GetLocalAddress());
    ss.Wait(0, true);
    EXPECT_EQ(tapped, (std::vector<std::string>{"keep", "drop"}));
    EXPECT_EQ(sink.got, (std::vector<std::string>{"keep"}));
    EXPECT_EQ(net.Dropped(), 1u);
}

TEST(MemorySocketServer, ThreadWakesForDatagramFromAnotherThread)
{
    MemoryNetwork net;
    auto ss_owner = std::make_unique<MemorySocketServer>(&net);
    MemorySocketServer* ss = ss_owner.get();
    // Declared after the server it waits on, so the thread object is destroyed first.
    auto t_owner = std::make_unique<Thread>(ss);
    Thread& t = *t_owner;
    // The sender lives on a second server over the same network, so the arrival has to wake the
    // first server out of a wait held by another thread.
    MemorySocketServer ss_send(&net);
    std::unique_ptr<AsyncSocket> raw(ss->CreateAsyncSocket(AF_INET, SOCK_DGRAM));
    ASSERT_EQ(raw->Bind(SocketAddress("127.0.0.1", 4100)), 0);
    AsyncUDPSocket reader(raw.release());
    // Atomic because the slot runs on the started thread while the test polls the value from its
    // own.
    std::atomic<int> got{0};
    struct Counter : sigslot::has_slots<> {
        std::atomic<int>* n;
        void On(AsyncPacketSocket*, const char*, size_t, const SocketAddress&) { ++*n; }
    } counter;
    counter.n = &got;
    // Connected before the thread starts, so the slot list is not changed while that thread may be
    // reading the socket.
    reader.SignalPacketRead.connect(&counter, &Counter::On);
    ASSERT_TRUE(t.Start());
    auto sender = BoundUdp(ss_send, SocketAddress("127.0.0.1", 4101));
    sender->SendTo("z", 1, SocketAddress("127.0.0.1", 4100));
    // At most 400 × 5 ms = 2 s, and less as soon as the datagram is counted.
    for (int i = 0; i < 400 && got.load() == 0; ++i) usleep(5000);
    // The thread has to stop before `reader` and `counter` go out of scope, since it calls into
    // both.
    t.Stop();
    EXPECT_EQ(got.load(), 1);
}

// Delayed messages fall due on the process clock: stepping a ManualClock runs
// them in simulated time, and nothing runs early.
TEST(MessageQueueClock, DelayedMessagesFollowTheManualClock)
{
    ManualClock clock;
    CScopedProcessClock scope(clock);
    MemoryNetwork net;
    MemorySocketServer ss(&net);
    MessageQueue q(&ss);
    struct H : MessageHandler {
        std::vector<uint32_t> ids;
        void OnMessage(Message* m) override { ids.push_back(m->message_id); }
    } h;
    // The later message is posted first, so the delivery order 1, 2 must come from the due times.
    q.PostDelayed(45100, &h, 2);
    q.PostDelayed(50, &h, 1);
    auto drain = [&] {
        Message m;
        while (q.Get(&m, 0)) q.Dispatch(&m);
    };
    drain();
    EXPECT_TRUE(h.ids.empty());
    EXPECT_EQ(q.GetDelay(), 50);
    clock.Advance(50);
    drain();
    EXPECT_EQ(h.ids, (std::vector<uint32_t>{1}));
    // 50 + 45049 = 45099, 1 ms before message 2 is due; the last step of 1 ms makes it 45100.
    clock.Advance(45049);
    drain();
    EXPECT_EQ(h.ids.size(), 1u);
    clock.Advance(1);
    drain();
    EXPECT_EQ(h.ids, (std::vector<uint32_t>{1, 2}));
}

// A queue that always has a message ready (a handler that posts itself
// again at once, as a timer that falls due faster than it is handled) still
// reads its sockets between the messages, instead of only once it runs dry.
TEST(MessageQueueIo, SocketsAreReadWhileMessagesKeepComing)
{
    MemoryNetwork net;
    MemorySocketServer ss(&net);
    MessageQueue q(&ss);
    auto a = BoundUdp(ss, SocketAddress("127.0.0.1", 4200));
    auto b = BoundUdp(ss, SocketAddress("127.0.0.1", 4201));
    Sink sink;
    sink.Watch(b.get());
    // Keeps the queue busy by posting itself until it has run 1000 times. `ran_when_read` stays -1
    // until a run finds the datagram in the sink, and then holds how many runs had finished before
    // that one.
    struct Again : MessageHandler {
        MessageQueue* q = nullptr;
        int ran = 0;
        int ran_when_read = -1;
        Sink* sink = nullptr;
        void OnMessage(Message*) override
        {
            if (ran_when_read < 0 && !sink->got.empty()) ran_when_read = ran;
            // Counts first and then decides, so the run that reaches 1000 posts nothing and the
            // loop below can end.
            if (++ran < 1000) q->Post(this, 1);
        }
    } again;
    again.q = &q;
    again.sink = &sink;
    // Posted before the datagram is sent, so the queue already has work when the socket becomes
    // readable.
    q.Post(&again, 1);
    ASSERT_EQ(a->SendTo("answer", 6, b->GetLocalAddress()), 6);
    Message m;
    // Twice the number of runs, which leaves room for calls of Get that return no message.
    for (int i = 0; i < 2000 && again.ran < 1000; ++i) {
        if (q.Get(&m, 0)) q.Dispatch(&m);
    }
    ASSERT_EQ(again.ran, 1000);
    ASSERT_EQ(sink.got, (std::vector<std::string>{"answer"}));
    EXPECT_GE(again.ran_when_read, 0) << "read only once the messages stopped";
    // The datagram must be read within 64 messages. A read only at the end would leave -1 and fail
    // the check above.
    EXPECT_LE(again.ran_when_read, 64);
}
