#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/task.h"
#include "base/tickcount.h"
#include "netbase/resolve/fake_resolver.h"
#include "netlibs/kwstream/sockacceptor.h"
#include "netlibs/kwstream/sockconnector.h"
#include "netlibs/kwstream/tests/loopback.h"
#include "netlibs/reactor/reactor.h"

namespace {

using namespace std::chrono_literals;

// Collects notifications from any thread and lets the test wait for them.
class Waiter : public IBaseStream::IBaseHandler {
public:
    using IBaseHandler::Handle;
    bool Handle(IBaseStream* s, IBaseStream::NotifyType t, IBuffer* b, unsigned long n) override
    {
        // Outside the lock: the reaction may raise further notifications at once.
        if (on_notify) on_notify(s, t, b, n);
        std::lock_guard<std::mutex> l(mu);
        types.push_back(t);
        numbers.push_back(n);
        if (t == IBaseStream::NotifyType_ReadDone && b) data.append(b->GetPointer(), b->GetSize());
        cv.notify_all();
        return true;
    }
    bool WaitFor(IBaseStream::NotifyType t, std::chrono::milliseconds limit = 3000ms)
    {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, limit, [&] { return Count(t) > 0; });
    }
    int Count(IBaseStream::NotifyType t) const
    {
        int c = 0;
        for (auto x : types) c += x == t;
        return c;
    }
    unsigned long NumberOf(IBaseStream::NotifyType t)
    {
        std::lock_guard<std::mutex> l(mu);
        for (size_t i = 0; i < types.size(); ++i)
            if (types[i] == t) return numbers[i];
        return ~0ul;
    }
    std::function<void(IBaseStream*, IBaseStream::NotifyType, IBuffer*, unsigned long)> on_notify;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<IBaseStream::NotifyType> types;
    std::vector<unsigned long> numbers;
    std::string data;
};

uint16_t ClosedPort()
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

class SockStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reactor.SetName("test_reactor");
        ASSERT_TRUE(reactor.Run(1));
    }
    void TearDown() override { reactor.Stop(); }
    CReactor reactor;
};

TEST_F(SockStreamTest, ListeningOnLoopbackPortZeroReportsTheEphemeralPort)
{
    CSockAcceptor acc;
    ASSERT_TRUE(acc.StartListen("127.0.0.1:0", &reactor));
    std::string addr = acc.GetAddress();
    EXPECT_EQ(addr.rfind("127.0.0.1:", 0), 0u) << addr;
    EXPECT_NE(addr, "127.0.0.1:0");
    int first = acc.GetListenSocket();
    EXPECT_TRUE(acc.StartListen("127.0.0.1:0", &reactor));
    EXPECT_EQ(acc.GetListenSocket(), first);
    acc.Stop();
}

// A counted acceptor let go right after it stops lives on in its pending
// accept task until the reactor is done with that task.
TEST_F(SockStreamTest, ACountedAcceptorLetGoAfterStopOutlivesItsAcceptTask)
{
    class Counted : public CSockAcceptor, public CReference {
    public:
        explicit Counted(std::atomic<int>& gone) : gone_(gone) { SetCounted(true); }
        ~Counted() override { ++gone_; }
        long AddRef() override { return AddRefImpl(); }
        long Release() override { return ReleaseImpl(); }

    private:
        std::atomic<int>& gone_;
    };
    std::atomic<int> gone{0};
    for (int i = 0; i < 20; ++i) {
        auto* acc = new Counted(gone);
        acc->AddRef();
        ASSERT_TRUE(acc->StartListen("127.0.0.1:0", &reactor));
        acc->Stop();
        acc->Release();
    }
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (gone.load() < 20 && std::chrono::steady_clock::now() < deadline) {
        // A closed descriptor is noticed at the reactor's next pass.
        reactor.SetTimer(MakeTask([] {}), 0, true);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(gone.load(), 20);
}

TEST_F(SockStreamTest, ListenOnBracketedV6WithoutPortUsesPortZero)
{
    CSockAcceptor acc;
    if (!acc.StartListen("[::1]", &reactor)) GTEST_SKIP() << "no IPv6 loopback here";
    EXPECT_NE(acc.GetPort(), 0);
    acc.Stop();
}

TEST_F(SockStreamTest, ConnectingAClosedPortDisconnectsWithTheRefusedCode)
{
    CRefObj<CSockStream> s(new CSockStream(IBaseStream::StreamType_Connect));
    Waiter w;
    s->Handler(&w);
    std::string target = "127.0.0.1:" + std::to_string(ClosedPort());
    EXPECT_TRUE(CSockConnector::Connect(s.get(), target.c_str(), &reactor, 3000, -1, -1));
    ASSERT_TRUE(w.WaitFor(IBaseStream::NotifyType_Disconnected));
    EXPECT_EQ(w.NumberOf(IBaseStream::NotifyType_Disconnected), 0xE005u);
    EXPECT_EQ(w.Count(IBaseStream::NotifyType_Connected), 0);
    s->Handler(nullptr);
}

TEST_F(SockStreamTest, ConnectWithNoAnswerTimesOutAtItsDeadline)
{
    // A listener whose accept queue is full drops further SYNs on loopback.
    int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(l, 0), 0);
    socklen_t len = sizeof a;
    ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    uint16_t port = ntohs(a.sin_port);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(c);
    }
    std::this_thread::sleep_for(50ms);

    CRefObj<CSockStream> s(new CSockStream(IBaseStream::StreamType_Connect));
    Waiter w;
    s->Handler(&w);
    std::string target = "127.0.0.1:" + std::to_string(port);
    uint64_t start = gettickcount();
    EXPECT_TRUE(CSockConnector::Connect(s.get(), target.c_str(), &reactor, 300, -1, -1));
    ASSERT_TRUE(w.WaitFor(IBaseStream::NotifyType_Disconnected, 5000ms));
    uint64_t took = gettickcount() - start;
    EXPECT_EQ(w.NumberOf(IBaseStream::NotifyType_Disconnected), 0xE004u);
    EXPECT_GE(took, 290u);
    EXPECT_LT(took, 2500u);
    s->Handler(nullptr);
    for (int c : fillers) ::close(c);
    ::close(l);
}

TEST_F(SockStreamTest, DestroyingAConnectedStreamNotifiesOnce)
{
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Waiter w;
    {
        CRefObj<CSockStream> s(new CSockStream(IBaseStream::StreamType_Connect));
        s->SetSocket(sv[0], true);
        s->Handler(&w);
    }
    EXPECT_EQ(w.Count(IBaseStream::NotifyType_Disconnected), 1);
    EXPECT_EQ(w.NumberOf(IBaseStream::NotifyType_Disconnected), 0xC001u);
    Waiter w2;
    {
        CRefObj<CSockStream> s(new CSockStream(IBaseStream::StreamType_Connect));
        s->SetSocket(sv[1], true);
        s->Handler(&w2);
        s->Disconnect(5);
    }
    EXPECT_EQ(w2.Count(IBaseStream::NotifyType_Disconnected), 1);
    EXPECT_EQ(w2.NumberOf(IBaseStream::NotifyType_Disconnected), 5u);
}

TEST_F(SockStreamTest, DescriptorZeroIsARealSocket)
{
    CRefObj<CSockStream> s(new CSockStream(IBaseStream::StreamType_Connect));
    EXPECT_EQ(s->GetSocket(), -1);
}

// Echoes a fixed-size request back, all on the reactor thread.
class EchoAcceptor : public CSockAcceptor {
public:
    explicit EchoAcceptor(uint64_t size) : size_(size)
    {
        handler_.on_notify = [this](IBaseStream* s, IBaseStream::NotifyType t, IBuffer* b, unsigned long) {
            if (t == IBaseStream::NotifyType_ReadDone) {
                s->Write(b, b->GetSize(), IBaseStream::kNoTimeout);
                s->Read(nullptr, size_, IBaseStream::kNoTimeout);
            }
        };
    }
    bool OnAccept(CRefObj<CSockStream> stream) override
    {
        stream->Handler(&handler_);
        streams.push_back(stream);
        stream->Read(nullptr, size_, IBaseStream::kNoTimeout);
        return true;
    }
    ~EchoAcceptor() override
    {
        for (auto& s : streams) {
            s->Handler(nullptr);
            s->Disconnect(0);
        }
    }
    std::vector<CRefObj<CSockStream>> streams;
    Waiter handler_;
    uint64_t size_;
};

TEST_F(SockStreamTest, EchoThroughTheReactor)
{
    const uint64_t size = 256 * 1024;
    EchoAcceptor acc(size);
    ASSERT_TRUE(acc.StartListen("127.0.0.1:0", &reactor));
    CRefObj<CSockStream> s(new CSockStream(IBaseStream::StreamType_Connect));
    Waiter w;
    std::string data(size, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
    w.on_notify = [&](IBaseStream* st, IBaseStream::NotifyType t, IBuffer*, unsigned long) {
        if (t == IBaseStream::NotifyType_Connected) {
            st->Read(nullptr, size, IBaseStream::kNoTimeout);
            s->Write(data.data(), data.size(), IBaseStream::kNoTimeout);
        }
    };
    s->Handler(&w);
    std::string target = "127.0.0.1:" + std::to_string(acc.GetPort());
    ASSERT_TRUE(CSockConnector::Connect(s.get(), target.c_str(), &reactor, 3000, -1, -1));
    ASSERT_TRUE(w.WaitFor(IBaseStream::NotifyType_ReadDone, 5000ms));
    {
        std::lock_guard<std::mutex> l(w.mu);
        EXPECT_TRUE(w.data == data);
    }
    s->Handler(nullptr);
    s->Disconnect(0);
    reactor.Stop();
    acc.Stop();
}

TEST_F(SockStreamTest, ConnectByNameGoesThroughTheResolver)
{
    netbase::FakeResolver resolver;
    netbase::ScopedSystemResolver scoped(&resolver);
    resolver.Answer("relay.example.test", {"127.0.0.1"});
    EchoAcceptor acc(1);
    ASSERT_TRUE(acc.StartListen("127.0.0.1:0", &reactor));
    CRefObj<CSockStream> s(new CSockStream(IBaseStream::StreamType_Connect));
    Waiter w;
    s->Handler(&w);
    std::string target = "relay.example.test:" + std::to_string(acc.GetPort());
    ASSERT_TRUE(CSockConnector::Connect(s.get(), target.c_str(), &reactor, 3000, -1, -1));
    ASSERT_TRUE(w.WaitFor(IBaseStream::NotifyType_Connected));
    EXPECT_EQ(s->GetPeerName(), "127.0.0.1:" + std::to_string(acc.GetPort()));
    s->Handler(nullptr);
    s->Disconnect(0);
    reactor.Stop();
    acc.Stop();
}

TEST_F(SockStreamTest, ConnectFailuresBeforeTheSocketCarryTheirCodes)
{
    netbase::FakeResolver resolver;
    netbase::ScopedSystemResolver scoped(&resolver);
    resolver.Fail("nowhere.example.test", EAI_NONAME);
    struct Case {
        const char* target;
        unsigned long code;
    } const cases[] = {{"no-port-here", 0xE009}, {"[::1", 0xE009}, {"nowhere.example.test:80", 0xE032}};
    for (const auto& c : cases) {
        CRefObj<CSockStream> s(new CSockStream(IBaseStream::StreamType_Connect));
        Waiter w;
        s->Handler(&w);
        EXPECT_FALSE(CSockConnector::Connect(s.get(), c.target, &reactor, 3000, -1, -1)) << c.target;
        EXPECT_EQ(w.NumberOf(IBaseStream::NotifyType_Disconnected), c.code) << c.target;
        s->Handler(nullptr);
    }
    CRefObj<CSockStream> s(new CSockStream(IBaseStream::StreamType_Connect));
    EXPECT_FALSE(CSockConnector::Connect(s.get(), "127.0.0.1", uint16_t{0}, &reactor, 3000, -1, -1));
    EXPECT_FALSE(s->IsClosed());
}

// Counts accepted streams without touching them.
class CountingAcceptor : public CSockAcceptor {
public:
    bool OnAccept(CRefObj<CSockStream> stream) override
    {
        streams.push_back(stream);
        return true;
    }
    std::vector<CRefObj<CSockStream>> streams;
};

TEST(SockAcceptor, SurvivesAClientThatResetsBeforeAccept)
{
    CountingAcceptor acc;
    ASSERT_TRUE(acc.StartListen("127.0.0.1:0", nullptr));
    int bad = zvtest::DialLoopback(acc.GetPort());
    ASSERT_GE(bad, 0);
    linger lg{1, 0};
    ::setsockopt(bad, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(bad);  // RST while the connection waits in the queue
    int good = zvtest::DialLoopback(acc.GetPort());
    ASSERT_GE(good, 0);
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(acc.Accept());
    EXPECT_TRUE(acc.IsListening());
    ASSERT_GE(acc.streams.size(), 1u);
    ASSERT_EQ(::send(good, "x", 1, 0), 1);
    // The last accepted stream is the good client.
    CRefObj<CSockStream> last = acc.streams.back();
    char c = 0;
    for (int i = 0; i < 100 && ::recv(last->GetSocket(), &c, 1, MSG_DONTWAIT) != 1; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(c, 'x');
    ::close(good);
    acc.Stop();
}

// Makes every accept4 fail with EPERM (what a firewall hook answers), of
// the calling thread or of every thread of the process, those running
// already too. For a child process only: it cannot be undone.
bool RefuseAccepts(bool every_thread)
{
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_accept4, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    if (!every_thread) return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &prog) == 0;
}
bool RefuseAcceptsFromNowOn() { return RefuseAccepts(false); }
bool RefuseAcceptsOfEveryThread() { return RefuseAccepts(true); }

int OpenDescriptors()
{
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A start whose first accept fails closes its listening socket: the port is
// free again and a second start leaks nothing either.
TEST(SockAcceptor, AStartWhoseFirstAcceptFailsClosesItsSocket)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!RefuseAcceptsFromNowOn()) std::_Exit(2);
            const uint16_t port = ClosedPort();
            const int before = OpenDescriptors();
            CSockAcceptor acc;
            for (int i = 0; i < 2; ++i) {
                if (acc.StartListen("127.0.0.1", port, nullptr, false)) std::_Exit(3);
                if (acc.IsListening() || acc.GetListenSocket() >= 0) std::_Exit(4);
            }
            if (OpenDescriptors() != before) std::_Exit(5);
            // Without SO_REUSEADDR a bind fails while any socket still listens there.
            int s = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::_Exit(6);
            ::close(s);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Fails its accepts with `err` from the moment it is armed, `count` times
// (or for ever while `count` is negative), then accepts for real.
class FailingAcceptor : public CSockAcceptor {
public:
    void FailNext(int err, int count)
    {
        err_ = err;
        left_ = count;
    }
    int AcceptSocket(int listen_fd) override
    {
        if (left_ != 0) {
            ++failed;
            if (left_ > 0) --left_;
            errno = err_.load();
            return -1;
        }
        return CSockAcceptor::AcceptSocket(listen_fd);
    }
    bool OnAccept(CRefObj<CSockStream> stream) override
    {
        std::lock_guard<std::mutex> l(mu);
        streams.push_back(stream);
        return true;
    }
    void OnListenStopped(int err) override { stopped_with = err; }
    size_t Accepted()
    {
        std::lock_guard<std::mutex> l(mu);
        return streams.size();
    }
    std::mutex mu;
    std::vector<CRefObj<CSockStream>> streams;
    std::atomic<int> failed{0};
    std::atomic<int> stopped_with{0};

private:
    std::atomic<int> err_{0};
    std::atomic<int> left_{0};
};

template <class F>
bool WaitUntil(F done, std::chrono::milliseconds limit = 3000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    return done();
}

bool PortIsFree(uint16_t port)
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return free;
}

// An accept that fails after the start, on the reactor: a transient error
// (out of descriptors or memory) pauses the listener and it takes the
// waiting connection once the error is over; a fatal one stops it, closes
// its socket and tells its owner, instead of leaving it listening unarmed.
TEST_F(SockStreamTest, ALaterFailedAcceptPausesOnATransientErrorAndStopsOnAFatalOne)
{
    struct Case {
        int err;
        bool transient;
    };
    for (const Case c : {Case{EMFILE, true}, Case{ENFILE, true}, Case{ENOBUFS, true}, Case{ENOMEM, true},
                         Case{ECONNABORTED, true}, Case{EBADF, false}, Case{EINVAL, false}, Case{EPERM, false},
                         Case{ENOTSOCK, false}}) {
        SCOPED_TRACE(std::strerror(c.err));
        FailingAcceptor acc;
        ASSERT_TRUE(acc.StartListen("127.0.0.1:0", &reactor));
        const uint16_t port = acc.GetPort();
        // Passing errors fill a whole round (4096 tries) before the pause.
        acc.FailNext(c.err, c.err == ECONNABORTED ? 5000 : 3);
        int client = zvtest::DialLoopback(port);
        ASSERT_GE(client, 0);
        if (c.transient) {
            EXPECT_TRUE(WaitUntil([&] { return acc.Accepted() == 1; })) << acc.failed.load() << " failed";
            EXPECT_TRUE(acc.IsListening());
            EXPECT_EQ(acc.ListenError(), 0);
            EXPECT_EQ(acc.RetryDelayMs(), 0u) << "the pause starts over once accepting works";
            // And it is armed again: the next connection comes in too.
            int second = zvtest::DialLoopback(port);
            ASSERT_GE(second, 0);
            EXPECT_TRUE(WaitUntil([&] { return acc.Accepted() == 2; }));
            ::close(second);
        } else {
            // The owner hears of it last, once the socket is closed.
            EXPECT_TRUE(WaitUntil([&] { return acc.stopped_with.load() != 0; }));
            EXPECT_FALSE(acc.IsListening());
            EXPECT_EQ(acc.failed.load(), 1) << "no retry on a fatal error";
            EXPECT_EQ(acc.ListenError(), c.err);
            EXPECT_EQ(acc.stopped_with.load(), c.err);
            EXPECT_LT(acc.GetListenSocket(), 0);
            ::close(client);
            client = -1;
            EXPECT_TRUE(WaitUntil([&] { return PortIsFree(port); })) << "the listening socket is closed";
            EXPECT_EQ(acc.Accepted(), 0u);
        }
        if (client >= 0) ::close(client);
        acc.Stop();
    }
}

// While the failures last the pauses double up to the longest one.
TEST_F(SockStreamTest, PausesAfterTransientAcceptErrorsDoubleUpToTheLongest)
{
    FailingAcceptor acc;
    ASSERT_TRUE(acc.StartListen("127.0.0.1:0", nullptr));
    acc.FailNext(EMFILE, -1);
    std::vector<uint64_t> pauses;
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(acc.Accept());
        pauses.push_back(acc.RetryDelayMs());
    }
    const std::vector<uint64_t> want = {50, 100, 200, 400, 800, 1600, 3200, 5000, 5000, 5000};
    EXPECT_EQ(pauses, want);
    EXPECT_TRUE(acc.IsListening());
    acc.FailNext(0, 0);
    EXPECT_TRUE(acc.Accept());
    EXPECT_EQ(acc.RetryDelayMs(), 0u);
    acc.Stop();
}

// A tracker whose timer has its owner's acceptor stopped from another thread
// while a retry is being armed: where a reactor thread may be when the
// owner stops the listener, and frees it once Stop has returned.
class StopWhileArming : public ITCPTaskTracker, public ITimer {
public:
    explicit StopWhileArming(CSockAcceptor& acc) : acc_(acc) {}
    ~StopWhileArming() override
    {
        if (stopper_.joinable()) stopper_.join();
    }
    bool AddTask(CTCPTask&) override { return true; }
    bool SetTimer(ITask* task, uint64_t, bool) override
    {
        CRefObj<ITask> hold(task);
        if (!stopper_.joinable()) {
            stopper_ = std::thread([this] {
                acc_.Stop();
                stopped = true;
            });
            // Long enough for a Stop that does not wait for the arming.
            WaitUntil([&] { return stopped.load(); }, 300ms);
        }
        std::lock_guard<std::mutex> l(mu_);
        armed_.push_back(hold);
        return true;
    }
    bool KillTimer(ITask* task) override
    {
        std::lock_guard<std::mutex> l(mu_);
        std::erase_if(armed_, [task](const CRefObj<ITask>& t) { return t.get() == task; });
        return true;
    }
    size_t Armed()
    {
        if (stopper_.joinable()) stopper_.join();
        std::lock_guard<std::mutex> l(mu_);
        return armed_.size();
    }
    std::atomic<bool> stopped{false};

private:
    CSockAcceptor& acc_;
    std::thread stopper_;
    std::mutex mu_;
    std::vector<CRefObj<ITask>> armed_;
};

// A stop that meets the arming of a retry leaves nothing armed: a retry
// armed after it would call the acceptor after its owner let go of it.
TEST(SockAcceptor, AStopWhileARetryIsArmedLeavesNoRetryBehind)
{
    FailingAcceptor acc;
    StopWhileArming tracker(acc);
    acc.FailNext(EMFILE, -1);
    ASSERT_TRUE(acc.StartListen("127.0.0.1", 0, &tracker, false));
    EXPECT_EQ(tracker.Armed(), 0u);
    EXPECT_TRUE(tracker.stopped.load());
    EXPECT_FALSE(acc.IsListening());
}

// The accepts of a running listener refused for real from some moment on
// (in a child: the filter cannot be undone): the reactor's accept stops the
// listener and closes its socket, and its owner hears why.
TEST(SockAcceptor, ALaterRefusedAcceptOnTheReactorStopsTheListener)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CReactor reactor;
            if (!reactor.Run(1)) std::_Exit(2);
            FailingAcceptor acc;
            if (!acc.StartListen("127.0.0.1:0", &reactor)) std::_Exit(3);
            const uint16_t port = acc.GetPort();
            // Every thread's accepts from here on: the reactor's thread
            // inherits nothing, so the filter goes on the whole process.
            if (!RefuseAcceptsOfEveryThread()) std::_Exit(4);
            int client = zvtest::DialLoopback(port);
            if (client < 0) std::_Exit(5);
            // The owner hears of it last, once the socket is closed.
            if (!WaitUntil([&] { return acc.stopped_with.load() != 0; })) std::_Exit(6);
            if (acc.IsListening() || acc.GetListenSocket() >= 0) std::_Exit(9);
            if (acc.ListenError() != EPERM || acc.stopped_with.load() != EPERM) std::_Exit(7);
            ::close(client);
            if (!WaitUntil([&] { return PortIsFree(port); })) std::_Exit(8);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Echoes; its next accept after FailOnce fails as when the process has no
// descriptor left.
class EchoAcceptorFailingOnce : public EchoAcceptor {
public:
    EchoAcceptorFailingOnce() : EchoAcceptor(1) {}
    void FailOnce() { fail_ = true; }
    int AcceptSocket(int listen_fd) override
    {
        if (fail_.exchange(false)) {
            errno = EMFILE;
            return -1;
        }
        return CSockAcceptor::AcceptSocket(listen_fd);
    }

private:
    std::atomic<bool> fail_{false};
};

// The child's side of the test below: its exit code says how far it got.
// Connections wait on an echoing listener while the process has no
// descriptor left, then the descriptors come back: every connection must
// be served within the bound.
int ServeConnectionsAcrossDescriptorExhaustion()
{
    constexpr int kClients = 6;
    constexpr rlim_t kLimit = 256;
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 2;
    lim.rlim_cur = std::min(kLimit, lim.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return 2;
    CReactor reactor;
    if (!reactor.Run(1)) return 3;
    EchoAcceptorFailingOnce acc;
    if (!acc.StartListen("127.0.0.1:0", &reactor)) return 3;
    const uint16_t port = acc.GetPort();

    // One echo with descriptors to spare, after a pause for a failed accept,
    // and that connection closed again, so the reactor watches nothing but
    // the listener when they run out. The sanitizers' type checks need a
    // pipe the first time they meet a type: this takes each of them once,
    // along the path taken below (the armed accept fails on the reactor).
    {
        acc.FailOnce();
        int warm = zvtest::DialLoopback(port);
        char c = 'w';
        if (warm < 0 || ::send(warm, &c, 1, 0) != 1 || ::recv(warm, &c, 1, 0) != 1 || c != 'w') return 4;
        ::close(warm);
        if (!acc.handler_.WaitFor(IBaseStream::NotifyType_Disconnected)) return 4;
        // The task that reported it is let go after the report, and a post
        // after its run: the second of two posts of one kind runs once the
        // first and that task are gone.
        std::atomic<bool> passed[2] = {};
        for (auto& p : passed)
            if (!reactor.SetTimer(MakeTask([&p] { p = true; }), 0, true)) return 4;
        if (!WaitUntil([&] { return passed[1].load(); })) return 4;
    }

    int clients[kClients];
    for (int& c : clients)
        if ((c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) < 0) return 5;
    std::vector<int> hog;
    for (rlim_t i = 0; i < kLimit; ++i) {
        int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        hog.push_back(fd);
    }
    if (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0 || errno != EMFILE) return 6;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int c : clients)
        if (::connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) return 7;
    // The listener pauses and tries again at least twice while nothing is
    // free; whatever the worker lets go of meanwhile it may take back.
    WaitUntil([&] { return acc.RetryDelayMs() >= 4 * CSockAcceptor::kRetryFirstMs; }, 3000ms);
    for (int fd : hog) ::close(fd);

    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (int c : clients) {
        pollfd p{c, POLLOUT, 0};
        if (::poll(&p, 1, 1000) != 1) return 8;
        char x = 'x';
        if (::send(c, &x, 1, MSG_NOSIGNAL) != 1) return 8;
    }
    int echoed = 0;
    bool got[kClients] = {};
    while (echoed < kClients && std::chrono::steady_clock::now() < deadline) {
        for (int i = 0; i < kClients; ++i) {
            char x = 0;
            if (!got[i] && ::recv(clients[i], &x, 1, MSG_DONTWAIT) == 1 && x == 'x') {
                got[i] = true;
                ++echoed;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    for (int c : clients) ::close(c);
    acc.Stop();
    reactor.Stop();
    return echoed == kClients ? 0 : 10 + echoed;
}

// The descriptor limit is lowered in a child, where running out of them
// harms no other test.
TEST(SockAcceptor, ConnectionsWaitingWhileDescriptorsRunOutAreServedOnceTheyAreBack)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(ServeConnectionsAcrossDescriptorExhaustion()), ::testing::ExitedWithCode(0), "");
}

int NoDelayOf(int fd)
{
    int v = -1;
    socklen_t len = sizeof v;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len) == 0 ? (v != 0) : -1;
}

TEST(SockStreamOptions, NoDelaySettingReachesTheSocketNowAndLater)
{
    int a = -1, b = -1, c = -1, d = -1;
    ASSERT_TRUE(zvtest::ConnectedPair(a, b, true));
    ASSERT_TRUE(zvtest::ConnectedPair(c, d, true));
    ::close(b);
    ::close(d);
    CRefObj<CSockStream> s(new CSockStream(IBaseStream::StreamType_Connect));
    s->SetSocket(a, true);
    EXPECT_EQ(NoDelayOf(a), 0);  // left as the socket came
    EXPECT_TRUE(s->SetNoDelay(true));
    EXPECT_EQ(NoDelayOf(a), 1);
    s->SetSocket(c, true);  // the setting follows the stream to its next socket
    EXPECT_EQ(NoDelayOf(c), 1);
    EXPECT_TRUE(s->SetNoDelay(false));
    EXPECT_EQ(NoDelayOf(c), 0);
}

}  // namespace
