/*
 * Exercises the socket server, its sockets and the packet socket built on them with real loopback
 * traffic. A test makes its own server, creates sockets from it, connects small recorder objects
 * to their signals and then calls Wait itself, so the handlers run on the test's thread and the
 * recorders need no locking. Assertions read the recorders between passes. The server is declared
 * before the sockets made from it, so it is destroyed after them. Tests that depend on a kernel
 * feature or a descriptor limit skip when it is lacking.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "netbase/asyncpacketsocket.h"
#include "netbase/physicalsocketserver.h"
#include "netbase/timeutils.h"

using namespace talk_base;

namespace {

// Port 0 lets the kernel pick a free port, so tests cannot collide over a fixed one. The port
// really given is read back with GetLocalAddress after Bind.
const SocketAddress kLoopbackAny("127.0.0.1", 0);

// Counts signals without noting which socket raised them, so a test uses one recorder per socket
// it wants to tell apart. The has_slots base disconnects on destruction, which lets a recorder die
// before the socket it watches.
class Events : public sigslot::has_slots<> {
public:
    void OnReadable(AsyncSocket*) { ++readable; }
    void OnWritable(AsyncSocket*) { ++writable; }
    void OnConnected(AsyncSocket*) { ++connected; }
    void OnClosed(AsyncSocket*, int err)
    {
        ++closed;
        close_error = err;
    }
    void Watch(AsyncSocket* s)
    {
        s->SignalReadable.connect(this, &Events::OnReadable);
        s->SignalWritable.connect(this, &Events::OnWritable);
        s->SignalConnected.connect(this, &Events::OnConnected);
        s->SignalClosed.connect(this, &Events::OnClosed);
    }
    // close_error starts at -1 because 0 is a real outcome, an orderly close. A test can therefore
    // tell "closed without error" from "never closed".
    int readable = 0, writable = 0, connected = 0, closed = 0, close_error = -1;
};

// Runs bounded passes until the condition holds.
template <class F>
bool PumpUntil(PhysicalSocketServer& ss, F done, int max_ms = 2000)
{
    uint32_t start = Time();
    // The condition is tested before the time limit, so one that already holds needs no pass, and
    // one met by the last pass still counts as success even if that pass ran past max_ms.
    while (!done()) {
        if (TimeSince(start) > max_ms) return false;
        // The 10 ms cap brings control back to the condition even when no socket has an event. It
        // also means a failing test overruns max_ms only by about one pass plus the time its
        // handlers take.
        ss.Wait(10, true);
    }
    return true;
}

}  // namespace

TEST(PhysicalSocketServer, WaitZeroReturnsAtOnce)
{
    PhysicalSocketServer ss;
    uint32_t start = Time();
    EXPECT_TRUE(ss.Wait(0, true));
    // The bound is loose on purpose: it tells an immediate return from a real wait without failing
    // on a busy machine.
    EXPECT_LT(TimeSince(start), 100);
}

TEST(PhysicalSocketServer, TwoWakeUpsEndOneWait)
{
    PhysicalSocketServer ss;
    // Both wake-ups come before anyone waits, so they must be remembered. The next Wait has no
    // timeout and would hang if they were lost, and it must use up both, or the 50 ms wait after
    // it would end early.
    ss.WakeUp();
    ss.WakeUp();
    EXPECT_TRUE(ss.Wait(-1, false));  // ended by the wake-up
    uint32_t start = Time();
    EXPECT_TRUE(ss.Wait(50, false));  // nothing left in the pipe: times out
    // Ten milliseconds of slack allow for coarse clocks and rounding in the timeout.
    EXPECT_GE(TimeSince(start), 40);
}

TEST(PhysicalSocketServer, WaitWithoutIoIgnoresReadySockets)
{
    PhysicalSocketServer ss;
    std::unique_ptr<AsyncSocket> s(ss.CreateAsyncSocket(SOCK_DGRAM));
    ASSERT_TRUE(s);
    Events ev;
    ev.Watch(s.get());
    ASSERT_EQ(0, s->Bind(kLoopbackAny));
    // A fresh UDP socket has room to send, so it is ready for writing from the start. With the
    // second argument false that readiness must go unreported, and the next pass, with true, must
    // deliver it exactly once.
    ss.Wait(0, false);
    EXPECT_EQ(0, ev.writable);
    ss.Wait(0, true);
    EXPECT_EQ(1, ev.writable);
}

TEST(PhysicalSocketServer, PeerShutdownFiresClosedWithErrorZero)
{
    PhysicalSocketServer ss;
    std::unique_ptr<AsyncSocket> listener(ss.CreateAsyncSocket(SOCK_STREAM));
    ASSERT_TRUE(listener);
    ASSERT_EQ(0, listener->Bind(kLoopbackAny));
    ASSERT_EQ(0, listener->Listen(4));
    Events lev;
    lev.Watch(listener.get());

    std::unique_ptr<AsyncSocket> client(ss.CreateAsyncSocket(SOCK_STREAM));
    Events cev;
    cev.Watch(client.get());
    // The result is not checked because a non-blocking connect normally finishes later. The
    // connected signal awaited below is the proof that it worked.
    client->Connect(listener->GetLocalAddress());
    // Both ends are awaited: Accept needs a connection in the queue, and Send needs a client whose
    // connect has finished.
    ASSERT_TRUE(PumpUntil(ss, [&] { return lev.readable > 0 && cev.connected > 0; }));
    std::unique_ptr<Socket> server(listener->Accept(nullptr));
    ASSERT_TRUE(server);
    // Accept returns the base type, which is cast down to reach the signals. The cast is
    // unchecked, so it relies on Accept producing an AsyncSocket.
    auto* aserver = static_cast<AsyncSocket*>(server.get());
    Events sev;
    sev.Watch(aserver);

    ASSERT_EQ(5, client->Send("hello", 5));
    ASSERT_TRUE(PumpUntil(ss, [&] { return sev.readable > 0; }));
    char buf[16];
    // The five bytes are drained before the client closes, so the next readable event on this
    // socket can only mean the end of the stream.
    EXPECT_EQ(5, server->Recv(buf, sizeof(buf)));

    client->Close();
    // Either report is accepted: a closed signal straight away, or a second readable event that
    // has to be followed by a Recv before the close is signalled.
    ASSERT_TRUE(PumpUntil(ss, [&] { return sev.closed > 0 || sev.readable > 1; }));
    if (sev.closed == 0) {
        // The shutdown showed as readable first: Recv turns it into would-block.
        EXPECT_EQ(-1, server->Recv(buf, sizeof(buf)));
        EXPECT_EQ(EWOULDBLOCK, server->GetError());
        // The would-block result above does not end the matter: the closed signal must still
        // arrive in a later pass.
        ASSERT_TRUE(PumpUntil(ss, [&] { return sev.closed > 0; }));
    }
    // Zero marks an orderly shutdown by the peer. The recorder's initial -1 would show here if no
    // close had been recorded.
    EXPECT_EQ(0, sev.close_error);
    EXPECT_EQ(Socket::CS_CLOSED, server->GetState());
}

TEST(PhysicalSocketServer, UnsupportedOptionsReturnMinusOne)
{
    PhysicalSocketServer ss;
    std::unique_ptr<AsyncSocket> s(ss.CreateAsyncSocket(SOCK_DGRAM));
    int v = 0;
    EXPECT_EQ(-1, s->GetOption(Socket::OPT_IPV6_V6ONLY, &v));
    EXPECT_EQ(-1, s->SetOption(Socket::OPT_DSCP, 1));
    // 7 is no option, yet still a value of the type (a larger one would be
    // undefined behaviour, which clang's UBSan reports).
    EXPECT_EQ(-1, s->SetOption(static_cast<Socket::Option>(7), 1));
    EXPECT_EQ(0, s->SetOption(Socket::OPT_RCVBUF, 65536));
    EXPECT_EQ(0, s->GetOption(Socket::OPT_RCVBUF, &v));
    // At least, not equal: Linux doubles the requested receive buffer to cover its own
    // bookkeeping, so asking for 65536 can read back as 131072.
    EXPECT_GE(v, 65536);
}

namespace {
// Closes the other socket from inside its own readable handler.
class Closer : public sigslot::has_slots<> {
public:
    void OnReadable(AsyncSocket* s)
    {
        ++calls;
        char b[8];
        // The datagram is taken off the queue first, so this socket does not stay readable and
        // call the handler again in the next pass.
        s->RecvFrom(b, sizeof(b), nullptr);
        if (victim) victim->Close();
    }
    // A plain pointer that owns nothing. The sockets are declared before the closers in the test,
    // so they outlive them.
    AsyncSocket* victim = nullptr;
    int calls = 0;
};
}  // namespace

TEST(PhysicalSocketServer, SocketClosedByAHandlerIsSkippedInThatPass)
{
    PhysicalSocketServer ss;
    std::unique_ptr<AsyncSocket> a(ss.CreateAsyncSocket(SOCK_DGRAM)), b(ss.CreateAsyncSocket(SOCK_DGRAM));
    ASSERT_EQ(0, a->Bind(kLoopbackAny));
    ASSERT_EQ(0, b->Bind(kLoopbackAny));
    Closer ca, cb;
    // Each closer targets the other socket, so the test works whichever of the two the server
    // serves first.
    ca.victim = b.get();
    cb.victim = a.get();
    a->SignalReadable.connect(&ca, &Closer::OnReadable);
    b->SignalReadable.connect(&cb, &Closer::OnReadable);
    std::unique_ptr<AsyncSocket> sender(ss.CreateAsyncSocket(SOCK_DGRAM));
    ASSERT_EQ(1, sender->SendTo("x", 1, a->GetLocalAddress()));
    ASSERT_EQ(1, sender->SendTo("y", 1, b->GetLocalAddress()));
    // Gives both datagrams time to arrive, so that both sockets are ready in the single pass that
    // follows. With only one ready, the pass would not show that the closed one is skipped.
    usleep(20000);
    ss.Wait(0, true);
    // The sum is checked because the order is open. A result of 2 would mean the server still
    // called the handler of a socket closed earlier in the same pass.
    EXPECT_EQ(1, ca.calls + cb.calls);  // whichever ran first closed the other
    // A second pass shows that the skipped event was dropped and not merely put off.
    ss.Wait(0, true);
    EXPECT_EQ(1, ca.calls + cb.calls);
}

TEST(PhysicalSocketServer, DescriptorsAbove1023StillGetEvents)
{
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    // The duplicate below asks for descriptor 1030 or higher, so the limit must lie above that,
    // and 1100 leaves some room. A low limit belongs to the machine, hence a skip and not a
    // failure.
    if (rl.rlim_cur < 1100) GTEST_SKIP() << "descriptor limit too low to reach 1024";
    PhysicalSocketServer ss;
    int raw = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(raw, 0);
    // F_DUPFD_CLOEXEC returns the lowest free descriptor not below 1030, which gets a high number
    // without opening a thousand files. 1024 is the size of a select() descriptor set on Linux, so
    // a wait built on select could not watch this one.
    int high = ::fcntl(raw, F_DUPFD_CLOEXEC, 1030);
    ::close(raw);
    ASSERT_GE(high, 1024);
    // From here on the descriptor is used only through the wrapper; the test does not close it
    // itself.
    std::unique_ptr<AsyncSocket> s(ss.WrapSocket(high));
    ASSERT_EQ(0, s->Bind(kLoopbackAny));
    Events ev;
    ev.Watch(s.get());
    std::unique_ptr<AsyncSocket> sender(ss.CreateAsyncSocket(SOCK_DGRAM));
    ASSERT_EQ(3, sender->SendTo("abc", 3, s->GetLocalAddress()));
    ASSERT_TRUE(PumpUntil(ss, [&] { return ev.readable > 0; }));
}

TEST(PhysicalSocketServer, EstimateMtuNeedsAPeer)
{
    PhysicalSocketServer ss;
    std::unique_ptr<AsyncSocket> s(ss.CreateAsyncSocket(SOCK_DGRAM));
    ASSERT_EQ(0, s->Bind(kLoopbackAny));
    // Connecting a UDP socket sends nothing and only fixes its peer, so nothing has to listen on
    // port 9.
    ASSERT_EQ(0, s->Connect(SocketAddress("127.0.0.1", 9)));
    uint16_t mtu = 7;
    EXPECT_EQ(0, s->EstimateMTU(&mtu));
    EXPECT_EQ(7, mtu);
}

namespace {
// Keeps the three lists in step: entry i of each belongs to the same datagram. Payloads are copied
// with an explicit size, so they outlast the callback's buffer and may be empty or hold zero
// bytes.
class Packets : public sigslot::has_slots<> {
public:
    void OnPacket(AsyncPacketSocket*, const char* data, size_t size, const SocketAddress& from)
    {
        sizes.push_back(size);
        payloads.emplace_back(data, size);
        senders.push_back(from);
    }
    std::vector<size_t> sizes;
    std::vector<std::string> payloads;
    std::vector<SocketAddress> senders;
};
}  // namespace

TEST(AsyncUDPSocket, DeliversWholeDatagramsWithTheSender)
{
    PhysicalSocketServer ss;
    std::unique_ptr<AsyncSocket> rxs(ss.CreateAsyncSocket(SOCK_DGRAM));
    ASSERT_EQ(0, rxs->Bind(kLoopbackAny));
    AsyncUDPSocket rx(rxs.release());
    std::unique_ptr<AsyncSocket> txs(ss.CreateAsyncSocket(SOCK_DGRAM));
    ASSERT_EQ(0, txs->Bind(kLoopbackAny));
    // Read now because release() on the next line empties txs, and the sender's address is needed
    // for the checks at the end.
    const SocketAddress tx_addr = txs->GetLocalAddress();
    AsyncUDPSocket tx(txs.release());
    Packets p;
    rx.SignalPacketRead.connect(&p, &Packets::OnPacket);

    // An empty datagram is valid in UDP. It must arrive as a packet of size 0 and not be mistaken
    // for an error or the end of a stream, and sending it successfully returns 0 bytes.
    EXPECT_EQ(0, tx.SendTo("", 0, rx.GetLocalAddress()));
    EXPECT_EQ(4, tx.SendTo("ping", 4, rx.GetLocalAddress(), DSCP_EF));
    ASSERT_TRUE(PumpUntil(ss, [&] { return p.sizes.size() >= 2; }));
    EXPECT_EQ(0u, p.sizes[0]);
    EXPECT_EQ("ping", p.payloads[1]);
    EXPECT_EQ(tx_addr, p.senders[0]);
    EXPECT_EQ(tx_addr, p.senders[1]);
    EXPECT_EQ(AsyncPacketSocket::STATE_BOUND, rx.GetState());
}

TEST(AsyncUDPSocket, ReceiveFailureEmitsNothingAndStaysArmed)
{
    PhysicalSocketServer ss;
    std::unique_ptr<AsyncSocket> s(ss.CreateAsyncSocket(SOCK_DGRAM));
    ASSERT_EQ(0, s->Bind(kLoopbackAny));
    // Kept so the test can raise the readable signal by hand after release() has handed the socket
    // to the packet socket.
    AsyncSocket* raw = s.get();
    const SocketAddress addr = s->GetLocalAddress();
    AsyncUDPSocket u(s.release());
    Packets p;
    u.SignalPacketRead.connect(&p, &Packets::OnPacket);
    raw->SignalReadable(raw);  // readable with nothing there: the receive fails
    EXPECT_TRUE(p.sizes.empty());
    EXPECT_EQ(EWOULDBLOCK, u.GetError());
    std::unique_ptr<AsyncSocket> tx(ss.CreateAsyncSocket(SOCK_DGRAM));
    // A real datagram after the failed read shows that the failure did not stop the socket from
    // watching for input.
    ASSERT_EQ(2, tx->SendTo("ok", 2, addr));
    ASSERT_TRUE(PumpUntil(ss, [&] { return !p.sizes.empty(); }));
    EXPECT_EQ("ok", p.payloads[0]);
}

TEST(PhysicalSocketServer, PendingDatagramErrorIsReportedAsClose)
{
    PhysicalSocketServer ss;
    std::unique_ptr<AsyncSocket> dead(ss.CreateAsyncSocket(SOCK_DGRAM));
    // Binding and then destroying this socket yields a port number that was free a moment ago and
    // now has no listener.
    ASSERT_EQ(0, dead->Bind(kLoopbackAny));
    const SocketAddress dead_addr = dead->GetLocalAddress();
    dead.reset();  // the port now answers with ICMP port-unreachable
    std::unique_ptr<AsyncSocket> s(ss.CreateAsyncSocket(SOCK_DGRAM));
    ASSERT_EQ(0, s->Bind(kLoopbackAny));
    // The connect matters: Linux passes ICMP errors back to a UDP socket as a matter of course
    // only when it has a fixed peer.
    ASSERT_EQ(0, s->Connect(dead_addr));
    Events ev;
    ev.Watch(s.get());
    // This send succeeds because the refusal comes back only after the datagram has left. The
    // error is then pending on the socket until the server picks it up.
    ASSERT_EQ(1, s->Send("x", 1));
    ASSERT_TRUE(PumpUntil(ss, [&] { return ev.closed > 0; }));
    EXPECT_EQ(ECONNREFUSED, ev.close_error);
}

TEST(AsyncUDPSocket, DestroyedPacketSocketIsNeverHeardFromAgain)
{
    PhysicalSocketServer ss;
    Packets p;
    SocketAddress addr;
    {
        std::unique_ptr<AsyncSocket> s(ss.CreateAsyncSocket(SOCK_DGRAM));
        ASSERT_EQ(0, s->Bind(kLoopbackAny));
        // The address has to be copied out of the block, since both the socket and its wrapper are
        // gone by the time it is used.
        addr = s->GetLocalAddress();
        AsyncUDPSocket u(s.release());
        u.SignalPacketRead.connect(&p, &Packets::OnPacket);
    }
    std::unique_ptr<AsyncSocket> tx(ss.CreateAsyncSocket(SOCK_DGRAM));
    tx->SendTo("late", 4, addr);
    // An event that must not happen cannot be waited for, so three passes of up to 5 ms give a
    // stray delivery its chance.
    for (int i = 0; i < 3; ++i) ss.Wait(5, true);
    EXPECT_TRUE(p.sizes.empty());
}

namespace {
// Sends `payloads` from a fresh socket of `ss` to `to`, one datagram each.
void SendAll(PhysicalSocketServer& ss, const SocketAddress& to, const std::vector<std::string>& payloads)
{
    std::unique_ptr<AsyncSocket> tx(ss.CreateAsyncSocket(SOCK_DGRAM));
    // Binding first gives all datagrams of one call the same known source port.
    ASSERT_EQ(0, tx->Bind(kLoopbackAny));
    // A failing ASSERT leaves only this helper, and the calling test goes on to its own checks. An
    // empty payload expects a return of 0. Datagrams already sent stay queued at the receiver
    // after tx is destroyed.
    for (const std::string& p : payloads) ASSERT_EQ(static_cast<int>(p.size()), tx->SendTo(p.data(), p.size(), to));
}
}  // namespace

TEST(AsyncUDPSocket, ACoalescedReadIsCutBackIntoTheDatagramsItJoined)
{
    PhysicalSocketServer ss;
    std::unique_ptr<AsyncSocket> rxs(ss.CreateAsyncSocket(SOCK_DGRAM));
    ASSERT_EQ(0, rxs->Bind(kLoopbackAny));
    AsyncUDPSocket rx(rxs.release());
    if (!rx.EnableCoalescedReads()) GTEST_SKIP() << "the kernel has no UDP receive offload";
    Packets p;
    rx.SignalPacketRead.connect(&p, &Packets::OnPacket);
    const SocketAddress to = rx.GetLocalAddress();

    // Ten datagrams of 1,000 bytes and a shorter last one in one segmented
    // send (the kernel keeps them together up to a coalescing reader), then
    // a lone one and an empty one.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    std::string run;
    // Ten blocks of 1,000 bytes and one of 321 make 10,321 bytes. Each block has its own letter,
    // 'a' to 'k', so a cut in the wrong place or a swapped order shows in the comparison.
    for (int i = 0; i < 11; ++i) run += std::string(i < 10 ? 1000 : 321, static_cast<char>('a' + i));
    sockaddr_storage addr{};
    const auto addr_len = static_cast<socklen_t>(to.ToSockAddrStorage(&addr));
    iovec iov{run.data(), run.size()};
    msghdr m{};
    m.msg_name = &addr;
    m.msg_namelen = addr_len;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    // The cmsghdr member gives the byte buffer the alignment that the control message macros need.
    union {
        char buf[CMSG_SPACE(sizeof(uint16_t))];
        cmsghdr align;
    } control{};
    m.msg_control = control.buf;
    m.msg_controllen = sizeof control.buf;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = 103;  // UDP_SEGMENT
    // CMSG_LEN leaves out the trailing padding that CMSG_SPACE, used for the buffer size,
    // includes. The header wants the former and msg_controllen the latter.
    c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    const uint16_t segment = 1000;
    std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
    // The send counts as offloaded only if all 10,321 bytes were accepted in one call. Any other
    // result is taken as a kernel without the feature.
    const bool offload = ::sendmsg(fd, &m, 0) == static_cast<ssize_t>(run.size());
    ::close(fd);
    if (!offload) GTEST_SKIP() << "the kernel has no UDP segmentation offload";
    // These come from a different socket and so from another source port, which keeps them out of
    // the run's flow. They check that ordinary datagrams still pass while coalescing is on.
    SendAll(ss, to, {"lone", ""});

    ASSERT_TRUE(PumpUntil(ss, [&] { return p.sizes.size() >= 13; }));
    // 11 pieces plus 2 single datagrams. The pump stops at 13 or more, so this exact check catches
    // a run cut into too many pieces.
    ASSERT_EQ(p.sizes.size(), 13u);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(p.payloads[i], std::string(i < 10 ? 1000 : 321, static_cast<char>('a' + i))) << i;
        EXPECT_EQ(p.senders[i], p.senders[0]);
    }
    EXPECT_EQ(p.payloads[11], "lone");
    EXPECT_EQ(p.sizes[12], 0u);
    EXPECT_EQ(rx.joined_reads(), 1u) << "the run came up in one read";
    EXPECT_EQ(rx.truncated(), 0u);
}

TEST(PhysicalSocket, BatchReadFlagsACutDatagramAndGoesOnWithTheNext)
{
    PhysicalSocketServer ss;
    std::unique_ptr<AsyncSocket> rx(ss.CreateAsyncSocket(SOCK_DGRAM));
    ASSERT_EQ(0, rx->Bind(kLoopbackAny));
    // Measured against the 8-byte buffers below, the sizes 3, 20, 5 and 0 give a fit, a cut,
    // another fit and an empty datagram.
    SendAll(ss, rx->GetLocalAddress(), {"abc", std::string(20, 'x'), "defgh", ""});
    char bufs[8][8];
    RecvSlot slots[8];
    std::vector<RecvSlot> got;
    std::vector<std::string> bytes;
    const uint32_t start = Time();
    while (got.size() < 4 && TimeSince(start) < 2000) {
        // The slots are set up afresh each round because a call writes its results into them. The
        // buffers are reused too, which is why the bytes are copied out before the next call.
        for (int i = 0; i < 8; ++i) slots[i] = RecvSlot{bufs[i], sizeof bufs[i], 0, false, SocketAddress()};
        const int n = rx->RecvFromBatch(slots, 8);
        // When nothing is waiting n is -1, so this loop does nothing and the outer one tries again
        // until its two seconds are up.
        for (int i = 0; i < n; ++i) {
            got.push_back(slots[i]);
            bytes.emplace_back(bufs[i], slots[i].length);
        }
    }
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ("abc", bytes[0]);
    EXPECT_FALSE(got[0].truncated);
    EXPECT_TRUE(got[1].truncated);
    // The length of a cut datagram is what fitted: the first 8 of its 20 bytes. The other 12 are
    // gone and must not turn up as the start of the next slot.
    EXPECT_EQ(std::string(8, 'x'), bytes[1]);
    EXPECT_EQ("defgh", bytes[2]);
    EXPECT_FALSE(got[2].truncated);
    EXPECT_EQ(0u, got[3].length);
    EXPECT_FALSE(got[3].truncated);
    EXPECT_EQ(got[0].from, got[3].from);
    // Nothing left: a would-block failure, as a single read reports it.
    EXPECT_EQ(-1, rx->RecvFromBatch(slots, 8));
    EXPECT_EQ(EWOULDBLOCK, rx->GetError());
}

TEST(AsyncUDPSocket, DeliversEveryWaitingDatagramInOrderInFewReadEvents)
{
    PhysicalSocketServer ss;
    std::unique_ptr<AsyncSocket> rxs(ss.CreateAsyncSocket(SOCK_DGRAM));
    ASSERT_EQ(0, rxs->Bind(kLoopbackAny));
    AsyncSocket* raw = rxs.get();
    AsyncUDPSocket rx(rxs.release());
    Packets p;
    rx.SignalPacketRead.connect(&p, &Packets::OnPacket);
    Events ev;
    // A second listener on the same signal the packet socket uses, so it counts the read events
    // behind the packets.
    raw->SignalReadable.connect(&ev, &Events::OnReadable);

    // More than one read event takes, small enough for the default buffer.
    constexpr int kCount = 100;
    std::vector<std::string> sent;
    for (int i = 0; i < kCount; ++i) {
        std::string s = std::to_string(i) + ":";
        // Lengths run from 4 to 203: i = 1 gives 4 + 97 = 101, and i = 3 gives 4 + 291 % 200 = 95.
        // The minimum of 4 leaves even "99:" whole, so each datagram keeps its number.
        s.resize(4 + (i * 97) % 200, static_cast<char>('a' + i % 26));
        sent.push_back(s);
    }
    SendAll(ss, rx.GetLocalAddress(), sent);
    ASSERT_TRUE(PumpUntil(ss, [&] { return p.payloads.size() >= sent.size(); }));
    // Comparing the whole lists checks count, order and content at once.
    EXPECT_EQ(sent, p.payloads);
    EXPECT_EQ(0u, rx.truncated());
    // A read event takes up to kMaxPerWake of what waits, not one datagram.
    EXPECT_LT(ev.readable, kCount / 2);
}

namespace {
// Datagrams emitted, and how many had been when each read event was done.
class Batches : public sigslot::has_slots<> {
public:
    void OnPacket(AsyncPacketSocket*, const char*, size_t, const SocketAddress&) { ++packets; }
    // Stores the running total, not the size of the batch. Batches of 60, 60 and 30 would be
    // stored as 60, 120 and 150.
    void OnDone(AsyncUDPSocket*) { done_after.push_back(packets); }
    size_t packets = 0;
    std::vector<size_t> done_after;
};
}  // namespace

// Each read event ends in one done signal after its datagrams (a reader
// that held its replies meanwhile writes them there): none is emitted after
// the last signal, and no signal comes inside a batch.
TEST(AsyncUDPSocket, SaysWhenTheDatagramsOfAReadEventWereEmitted)
{
    PhysicalSocketServer ss;
    std::unique_ptr<AsyncSocket> rxs(ss.CreateAsyncSocket(SOCK_DGRAM));
    ASSERT_EQ(0, rxs->Bind(kLoopbackAny));
    AsyncSocket* raw = rxs.get();
    AsyncUDPSocket rx(rxs.release());
    Batches b;
    rx.SignalPacketRead.connect(&b, &Batches::OnPacket);
    rx.SignalReadDone.connect(&b, &Batches::OnDone);
    Events ev;
    raw->SignalReadable.connect(&ev, &Events::OnReadable);
    std::vector<std::string> sent(150, std::string(100, 'd'));
    SendAll(ss, rx.GetLocalAddress(), sent);
    // The condition is looked at only between passes, so the done signal of the last batch has
    // been raised by the time this returns.
    ASSERT_TRUE(PumpUntil(ss, [&] { return b.packets >= sent.size(); }));
    ASSERT_FALSE(b.done_after.empty());
    EXPECT_EQ(b.done_after.back(), sent.size());
    // One done signal per readable event, no more and no fewer.
    EXPECT_EQ(b.done_after.size(), static_cast<size_t>(ev.readable));
    EXPECT_GT(b.done_after.size(), 1u) << "more than kMaxPerWake waited";
    for (size_t i = 1; i < b.done_after.size(); ++i) {
        EXPECT_GE(b.done_after[i], b.done_after[i - 1]);
        // The difference between neighbouring totals is the size of one batch, which must not
        // exceed the limit per event.
        EXPECT_LE(b.done_after[i] - b.done_after[i - 1], AsyncUDPSocket::kMaxPerWake);
    }
}

TEST(AsyncUDPSocket, DropsAndCountsADatagramLongerThanItsBuffer)
{
    PhysicalSocketServer ss;
    std::unique_ptr<AsyncSocket> rxs(ss.CreateAsyncSocket(SOCK_DGRAM));
    ASSERT_EQ(0, rxs->Bind(kLoopbackAny));
    // The second argument sets a 16-byte receive buffer, so the limit can be tested with tiny
    // datagrams.
    AsyncUDPSocket rx(rxs.release(), 16);
    Packets p;
    rx.SignalPacketRead.connect(&p, &Packets::OnPacket);
    // 17 bytes is one too many and 16 just fits, which pins the limit from both sides.
    SendAll(ss, rx.GetLocalAddress(), {"short", std::string(17, 'y'), std::string(16, 'z'), "after"});
    // Only three of the four are expected. As "after" was sent last, its arrival shows that the
    // reader got past the oversized one.
    ASSERT_TRUE(PumpUntil(ss, [&] { return p.payloads.size() >= 3; }));
    EXPECT_EQ((std::vector<std::string>{"short", std::string(16, 'z'), "after"}), p.payloads);
    EXPECT_EQ(1u, rx.truncated());
}

namespace {
// Closes its socket on the first datagram.
class CloseOnFirst : public sigslot::has_slots<> {
public:
    explicit CloseOnFirst(AsyncUDPSocket* s) : socket(s) {}
    void OnPacket(AsyncPacketSocket*, const char* data, size_t size, const SocketAddress&)
    {
        payloads.emplace_back(data, size);
        // Runs while the packet socket is still handing out the batch, so the socket closes
        // underneath its own read loop.
        socket->Close();
    }
    AsyncUDPSocket* socket;
    std::vector<std::string> payloads;
};
}  // namespace

TEST(AsyncUDPSocket, AHandlerClosingTheSocketEndsTheBatch)
{
    PhysicalSocketServer ss;
    std::unique_ptr<AsyncSocket> rxs(ss.CreateAsyncSocket(SOCK_DGRAM));
    ASSERT_EQ(0, rxs->Bind(kLoopbackAny));
    AsyncUDPSocket rx(rxs.release());
    CloseOnFirst h(&rx);
    rx.SignalPacketRead.connect(&h, &CloseOnFirst::OnPacket);
    SendAll(ss, rx.GetLocalAddress(), {"one", "two", "three"});
    ASSERT_TRUE(PumpUntil(ss, [&] { return !h.payloads.empty(); }));
    // Further passes give "two" and "three" the chance to appear if the batch, or a later event,
    // went on after the close.
    for (int i = 0; i < 5; ++i) ss.Wait(5, true);
    EXPECT_EQ(std::vector<std::string>{"one"}, h.payloads);
}
