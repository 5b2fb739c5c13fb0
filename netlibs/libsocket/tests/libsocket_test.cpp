/*
 * Exercises the socket library against real loopback listeners and socket pairs, so results depend
 * partly on the system. Listener supplies a port that answers, one that has just closed, or one
 * whose accept queue is full, and Upper records the callbacks it gets. Where the system may behave
 * in more than one way, a test accepts both outcomes or skips itself. Timing checks leave slack on
 * both sides of the expected wait.
 */
#include "netlibs/libsocket/libsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A loopback listener; its port, and the descriptor to accept from.
struct Listener {
    explicit Listener(int backlog)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // On failure the port stays 0, which the tests that need a listener assert against. The
        // bind asks for port 0, so the system picks a free one.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) return;
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener()
    {
        for (int c : fillers) ::close(c);
        if (fd >= 0) ::close(fd);
    }
    // Fills the accept queue until a further connect gets no answer; false if
    // the system kept answering.
    bool StopAnswering()
    {
        // Every attempt's descriptor is kept in fillers, because closing it could let the listener
        // answer again; the destructor closes them all.
        for (int i = 0; i < 16; ++i) {
            int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            fillers.push_back(c);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            // A connect that loopback answers becomes writable almost at once, so 200 ms without
            // readiness means the queue is full.
            if (zovo::isavailable(c, 200, 1) == 0) return true;  // this one's handshake is stuck
        }
        return false;
    }
    int fd = -1;
    uint16_t port = 0;
    std::vector<int> fillers;
};

uint16_t ClosedPort()
{
    Listener l(1);
    return l.port;  // closed again when `l` goes
}

// Records what the stack told the upper stream.
class Upper : public zovo::tcp_stream {
public:
    Upper() : zovo::tcp_stream(AF_INET) {}
    // The 7 is an arbitrary mark, unlike any CONNECT_ code, that shows whose result connect
    // returned.
    int on_connect() override { return ++connects, 7; }
    // Replaces tcp_stream's version without calling it, so an Upper told of a disconnect does not
    // close its own socket.
    int on_disconnect(int code) override { return ++disconnects, last_code = code, 0; }
    int connects = 0, disconnects = 0, last_code = 0;
};

TEST(LibSocket, ClosedLoopbackPortFails)
{
    uint16_t port = ClosedPort();
    CRefObj<zovo::tcp_stream> s(new zovo::tcp_stream(AF_INET));
    int r = zovo::connect(s.get(), "127.0.0.1", port, 2000);
    // A refusal may arrive during the wait or straight from the connect call; only the first is
    // told to the stream and closes its socket.
    if (r == zovo::CONNECT_FAILED) {
        EXPECT_EQ(s->fd(), -1) << "on_disconnect closes the socket";
    } else {
        EXPECT_EQ(r, zovo::CONNECT_REFUSED_AT_ONCE);
        EXPECT_GE(s->fd(), 0) << "the stream is not told";
    }
}

TEST(LibSocket, DisconnectReachesTheUpperStreamWithTheErrorNumber)
{
    uint16_t port = ClosedPort();
    CRefObj<Upper> upper(new Upper);
    CRefObj<zovo::tcp_stream> s(new zovo::tcp_stream(AF_INET));
    s->set_upper(upper.get());
    int r = zovo::connect(s.get(), "127.0.0.1", port, 2000);
    if (r != zovo::CONNECT_FAILED) GTEST_SKIP() << "the system refused the connect at once";
    EXPECT_EQ(upper->disconnects, 1);
    EXPECT_EQ(upper->last_code, ECONNREFUSED);
    EXPECT_EQ(s->fd(), -1);
}

TEST(LibSocket, ConnectsReadsAndWritesOverLoopback)
{
    Listener l(4);
    ASSERT_NE(l.port, 0);
    CRefObj<Upper> upper(new Upper);
    CRefObj<zovo::tcp_stream> s(new zovo::tcp_stream(AF_INET));
    s->set_upper(upper.get());
    EXPECT_EQ(zovo::connect(s.get(), "localhost", l.port, 2000), 7) << "on_connect's result";
    EXPECT_EQ(upper->connects, 1);
    int peer = ::accept(l.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(::fcntl(s->fd(), F_GETFL) & O_NONBLOCK, 0) << "back in blocking mode";
    EXPECT_EQ(s->write("ping", 4), 4);
    char buf[8] = {};
    ASSERT_EQ(::recv(peer, buf, sizeof buf, 0), 4);
    // The peer has sent nothing yet, so the full 100 ms pass and the result is 0.
    EXPECT_EQ(zovo::readable(s->fd(), 100), 0);
    ASSERT_EQ(::send(peer, "pong", 4, 0), 4);
    EXPECT_EQ(zovo::readable(s->fd(), 1000), 1);
    EXPECT_EQ(s->read(buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "pong");
    ::close(peer);
    EXPECT_EQ(s->read(buf, sizeof buf), 0);
    // A write to the closed connection fails instead of raising SIGPIPE.
    int w = 0;
    // The first write after the peer closed can still succeed, because the peer's reset arrives
    // only in answer to it; the loop repeats until the error shows.
    for (int i = 0; i < 100 && w >= 0; ++i) w = s->write("x", 1);
    EXPECT_EQ(w, -1);
}

TEST(LibSocket, ConnectWithoutAnswerTimesOutAfterItsWaits)
{
    Listener l(0);
    ASSERT_NE(l.port, 0);
    if (!l.StopAnswering()) GTEST_SKIP() << "loopback kept answering with a full accept queue";
    CRefObj<Upper> s(new Upper);
    auto start = Clock::now();
    EXPECT_EQ(zovo::connect(s.get(), "127.0.0.1", l.port, 2500), zovo::CONNECT_TIMEOUT);
    long took = ms_since(start);
    // The wait runs as 1000, 1000 and 500 ms; the lower bound allows 50 ms for coarse clocks.
    EXPECT_GE(took, 2450);
    EXPECT_LT(took, 4000);
    EXPECT_EQ(s->disconnects, 0) << "a time-out is not told to the stream";
    EXPECT_GE(s->fd(), 0);
}

TEST(LibSocket, WaitEndsAsSoonAsTheDescriptorIsReady)
{
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto start = Clock::now();
    // 1300 ms takes one full second and a 300 ms remainder, so both parts of the split are
    // covered.
    EXPECT_EQ(zovo::isavailable(sv[0], 1300, 0), 0);
    long idle = ms_since(start);
    EXPECT_GE(idle, 1250);
    EXPECT_LT(idle, 2500);

    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        (void)!::write(sv[1], "x", 1);
    });
    start = Clock::now();
    EXPECT_EQ(zovo::readable(sv[0], 2500), 1);
    // The byte arrives after about 150 ms. The bound is below one second, so a wait that slept out
    // its first slice would fail.
    EXPECT_LT(ms_since(start), 900);
    writer.join();
    EXPECT_EQ(zovo::isavailable(sv[0], 0, 1), 1) << "writable";
    ::close(sv[0]);
    ::close(sv[1]);
    EXPECT_EQ(zovo::isavailable(-1, 10, 0), -1);
}

TEST(LibSocket, DescriptorsAbove1023CanBeWaitedFor)
{
    rlimit rl{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
    // The duplicate below needs a number of at least 1050, which the descriptor limit must allow.
    if (rl.rlim_cur < 1100) GTEST_SKIP() << "descriptor limit below 1100";
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // F_DUPFD_CLOEXEC takes the lowest free number from 1050 up, beyond the 1024 descriptors a
    // select set holds.
    int high = ::fcntl(sv[0], F_DUPFD_CLOEXEC, 1050);
    ASSERT_GE(high, 1050);
    ASSERT_EQ(::write(sv[1], "x", 1), 1);
    EXPECT_EQ(zovo::readable(high, 500), 1);
    ::close(high);
    ::close(sv[0]);
    ::close(sv[1]);
}

TEST(LibSocket, EmptyOrMissingHostFails)
{
    CRefObj<Upper> s(new Upper);
    EXPECT_EQ(zovo::connect(s.get(), "", 80, 100), -1);
    EXPECT_EQ(zovo::connect(s.get(), nullptr, 80, 100), -1);
    // Bad arguments are turned away before the stream is touched, so this -1 comes without a
    // disconnect and the socket stays open.
    EXPECT_EQ(s->disconnects, 0);
    EXPECT_GE(s->fd(), 0);
}

TEST(LibSocket, AddressIsResolvedWhenBuilt)
{
    zovo::address a("localhost", 8080);
    ASSERT_TRUE(a.resolved());
    // The resolver may put either loopback family first.
    EXPECT_TRUE(a.ip() == "127.0.0.1" || a.ip() == "::1") << a.ip();
    EXPECT_EQ(a.endpoint(), a.ip() + ":8080");
    EXPECT_EQ(a.sockaddr().port(), 8080);
    zovo::address lit("127.0.0.1", 1);
    EXPECT_EQ(lit.endpoint(), "127.0.0.1:1");
}

}  // namespace
