// The socket stream on a running reactor with a blocking peer on the other
// end of a loopback connection: many requests of mixed sizes queued from the
// test's threads while the reactor thread moves the bytes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "netlibs/kwstream/sockconnector.h"
#include "netlibs/kwstream/sockstream.h"
#include "netlibs/kwstream/tests/loopback.h"
#include "netlibs/kwstream/tests/test_data.h"
#include "netlibs/reactor/reactor.h"

namespace {

using namespace std::chrono_literals;

// The stream owns the near socket and works on the reactor thread, while the tests act as the peer
// with plain blocking calls. Handlers may therefore be called on a thread other than the test's,
// and what they share with it needs a mutex or an atomic.
class SockStreamMt : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(reactor.Run(1));
        ASSERT_TRUE(zvtest::ConnectedPair(near_fd, peer, true));
        stream = new CSockStream(IBaseStream::StreamType_Connect);
        stream->SetSocket(near_fd, true);
        stream->SetTracker(&reactor);
    }
    void TearDown() override
    {
        // The handler goes first so that Disconnect has nobody to notify, and the reactor stops
        // before the stream is released, leaving no reactor thread at work on it. The peer is
        // closed here because the stream was never given it.
        stream->Handler(nullptr);
        stream->Disconnect(0);
        reactor.Stop();
        stream.reset();
        if (peer >= 0) ::close(peer);
    }
    // A test's handler lives on its stack: deliveries end before it goes.
    struct Quiesce {
        SockStreamMt* t;
        // Declare it after the handler: locals are destroyed in reverse, so this runs first, also
        // when a failed ASSERT_ returns early. Once the reactor has stopped, its thread makes no
        // further call into the handler.
        ~Quiesce()
        {
            t->stream->Handler(nullptr);
            t->reactor.Stop();
        }
    };

    CReactor reactor;
    int near_fd = -1;
    int peer = -1;
    CRefObj<CSockStream> stream;
};

// Reads of sizes from one byte to hundreds of KiB, kept queued eight at a time
// and re-posted from their completions on the reactor thread.
class Collector : public IBaseStream::IBaseHandler {
public:
    Collector(uint64_t total, unsigned seed) : total_(total), rng_(seed) {}
    void Start(IBaseStream* s)
    {
        // Eight reads go in at the start and each completion posts one more, so eight stay queued
        // until the whole total has been asked for.
        for (int i = 0; i < 8; ++i) Post(s);
    }
    using IBaseHandler::Handle;
    bool Handle(IBaseStream* s, IBaseStream::NotifyType t, IBuffer* b, unsigned long n) override
    {
        if (t == IBaseStream::NotifyType_ReadStep) step_bytes_ += n;
        if (t == IBaseStream::NotifyType_ReadDone && b) {
            {
                std::lock_guard<std::mutex> l(mu_);
                got_.append(b->GetPointer(), b->GetSize());
                ++reads_;
            }
            cv_.notify_all();
            Post(s);
        }
        if (t == IBaseStream::NotifyType_Disconnected) {
            std::lock_guard<std::mutex> l(mu_);
            closed_ = true;
            cv_.notify_all();
        }
        return true;
    }
    bool WaitAll()
    {
        std::unique_lock<std::mutex> l(mu_);
        // A disconnect also ends the wait, so the size is compared again: data cut short gives
        // false. Both checks run with the mutex held.
        return cv_.wait_for(l, 30s, [&] { return got_.size() >= total_ || closed_; }) && got_.size() == total_;
    }
    std::string got()
    {
        std::lock_guard<std::mutex> l(mu_);
        return got_;
    }
    uint64_t step_bytes() const { return step_bytes_.load(); }

private:
    void Post(IBaseStream* s)
    {
        uint64_t n;
        {
            // The size is reserved under the mutex because the test's thread and the reactor
            // thread can both be posting at the start. The last read is cut to fit: with 90 of 100
            // posted, a 50 becomes 10. Otherwise it would wait for bytes that are not coming.
            std::lock_guard<std::mutex> l(mu_);
            if (posted_ >= total_) return;
            n = zvtest::MixedSize(rng_);
            if (n > total_ - posted_) n = total_ - posted_;
            posted_ += n;
        }
        // Called without the mutex, as a read that completes at once would come back into Handle
        // and lock it.
        s->Read(nullptr, n, IBaseStream::kNoTimeout);
    }
    std::mutex mu_;
    std::condition_variable cv_;
    uint64_t total_;
    uint64_t posted_ = 0;
    std::mt19937 rng_;
    std::string got_;
    int reads_ = 0;
    bool closed_ = false;
    std::atomic<uint64_t> step_bytes_{0};
};

TEST_F(SockStreamMt, ManySmallAndLargeReadsDeliverEveryByteInOrder)
{
    const std::string data = zvtest::Pattern(8 << 20, 3);
    Collector c(data.size(), 5);
    Quiesce quiesce{this};
    stream->Handler(&c);
    std::thread sender([&] {
        std::mt19937 rng(17);
        for (size_t off = 0; off < data.size();) {
            // Sends of 1 byte to 256 KiB cut the data at places unrelated to the read sizes. send
            // may take less than asked, so the offset moves by what it returned.
            size_t n = std::min<size_t>(data.size() - off, 1 + rng() % (256 << 10));
            ssize_t w = ::send(peer, data.data() + off, n, MSG_NOSIGNAL);
            if (w <= 0) break;
            off += static_cast<size_t>(w);
        }
    });
    c.Start(stream.get());
    bool all = c.WaitAll();
    // Joined before the ASSERT_ below can return, as destroying a thread that is still joinable
    // ends the process.
    sender.join();
    ASSERT_TRUE(all);
    EXPECT_TRUE(c.got() == data);
    EXPECT_EQ(c.step_bytes(), data.size());
}

// Messages carry their producer, number and length; two threads queue them at
// once. Each write leaves whole and in its thread's order, and each is
// completed exactly once.
// After a read that came back short the stream arms its watch instead of
// asking the socket again; bytes that come later still complete the read.
TEST_F(SockStreamMt, TheRestOfAShortReadArrivesThroughTheWatch)
{
    class Parts : public IBaseStream::IBaseHandler {
    public:
        using IBaseHandler::Handle;
        bool Handle(IBaseStream*, IBaseStream::NotifyType t, IBuffer* b, unsigned long n) override
        {
            std::lock_guard<std::mutex> l(mu);
            if (t == IBaseStream::NotifyType_ReadStep) steps += n;
            if (t == IBaseStream::NotifyType_ReadDone && b) done.append(b->GetPointer(), b->GetSize());
            cv.notify_all();
            return true;
        }
        std::mutex mu;
        std::condition_variable cv;
        uint64_t steps = 0;
        std::string done;
    } parts;
    Quiesce q{this};
    stream->Handler(&parts);
    const std::string first(10, 'a'), rest(90, 'b');
    // This read asks for 100 bytes and serves the first round; the loop queues another after
    // rounds 0 and 1, so none is left waiting at the end.
    stream->Read(nullptr, 100, IBaseStream::kNoTimeout);
    for (int round = 0; round < 3; ++round) {
        {
            std::lock_guard<std::mutex> l(parts.mu);
            parts.steps = 0;
            parts.done.clear();
        }
        ASSERT_EQ(::send(peer, first.data(), first.size(), 0), static_cast<ssize_t>(first.size()));
        {
            // The short part is in: the stream waits for the rest.
            std::unique_lock<std::mutex> l(parts.mu);
            ASSERT_TRUE(parts.cv.wait_for(l, 5s, [&] { return parts.steps >= first.size(); }));
            // 10 of 100 bytes raise a step but no ReadDone, so the second send is what must wake
            // the stream.
            EXPECT_TRUE(parts.done.empty());
        }
        ASSERT_EQ(::send(peer, rest.data(), rest.size(), 0), static_cast<ssize_t>(rest.size()));
        std::unique_lock<std::mutex> l(parts.mu);
        ASSERT_TRUE(parts.cv.wait_for(l, 5s, [&] { return !parts.done.empty(); }));
        EXPECT_EQ(parts.done, first + rest);
        l.unlock();
        if (round < 2) stream->Read(nullptr, 100, IBaseStream::kNoTimeout);
    }
}

TEST_F(SockStreamMt, WritesFromTwoThreadsArriveWholeAndInOrderPerThread)
{
    constexpr int kPerThread = 1500;
    std::atomic<int> done{0};
    class Counter : public IBaseStream::IBaseHandler {
    public:
        explicit Counter(std::atomic<int>& d) : d_(d) {}
        using IBaseHandler::Handle;
        bool Handle(IBaseStream*, IBaseStream::NotifyType t, IBuffer*, unsigned long) override
        {
            if (t == IBaseStream::NotifyType_WriteDone) d_.fetch_add(1);
            return true;
        }
        std::atomic<int>& d_;
    } counter(done);
    Quiesce quiesce{this};
    stream->Handler(&counter);

    uint64_t expected = 0;
    std::vector<std::vector<std::string>> sent(2);
    for (int p = 0; p < 2; ++p) {
        std::mt19937 rng(100 + p);
        for (int i = 0; i < kPerThread; ++i) {
            // About one message in eight is large, up to 12 + 65535 bytes, and the others are 12
            // to 75. The least is 12 so that the three-word header fits.
            uint32_t len = 12 + (rng() % 8 == 0 ? rng() % (64 << 10) : rng() % 64);
            // The body repeats the producer's letter, so body bytes taken for a header would give
            // a number far above 1 and fail the check on head[0].
            std::string m(len, static_cast<char>('a' + p));
            uint32_t head[3] = {static_cast<uint32_t>(p), static_cast<uint32_t>(i), len};
            std::memcpy(m.data(), head, sizeof head);
            sent[p].push_back(m);
            expected += len;
        }
    }
    std::string received;
    std::thread reader([&] {
        std::vector<char> buf(1 << 20);
        while (received.size() < expected) {
            ssize_t r = ::recv(peer, buf.data(), buf.size(), 0);
            if (r <= 0) break;
            received.append(buf.data(), static_cast<size_t>(r));
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < 2; ++p)
        producers.emplace_back([&, p] {
            for (auto& m : sent[p]) stream->Write(m.data(), m.size(), IBaseStream::kNoTimeout);
        });
    for (auto& t : producers) t.join();
    reader.join();
    ASSERT_EQ(received.size(), expected);
    int next[2] = {0, 0};
    // Walks the messages by the length in each header. The number must be the next one for that
    // producer, so a lost, repeated or swapped message shows here, and the compare covers the
    // message's whole content.
    for (size_t off = 0; off < received.size();) {
        uint32_t head[3];
        std::memcpy(head, received.data() + off, sizeof head);
        ASSERT_LT(head[0], 2u) << "at " << off;
        const uint32_t p = head[0];
        ASSERT_EQ(head[1], static_cast<uint32_t>(next[p])) << "producer " << p;
        ASSERT_EQ(received.compare(off, head[2], sent[p][next[p]]), 0) << "producer " << p << " message " << next[p];
        ++next[p];
        off += head[2];
    }
    EXPECT_EQ(next[0], kPerThread);
    EXPECT_EQ(next[1], kPerThread);
    // The peer can have the last bytes before their WriteDone has been delivered, so the count
    // gets about five seconds to arrive.
    for (int i = 0; i < 5000 && done.load() < 2 * kPerThread; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(done.load(), 2 * kPerThread);
}

}  // namespace

namespace {

class Sink : public IBaseStream::IBaseHandler {
public:
    using IBaseHandler::Handle;
    bool Handle(IBaseStream*, IBaseStream::NotifyType t, IBuffer* b, unsigned long) override
    {
        if (t == IBaseStream::NotifyType_ReadDone && b) {
            std::lock_guard<std::mutex> l(mu_);
            got_.append(b->GetPointer(), b->GetSize());
        }
        return true;
    }
    std::string got()
    {
        std::lock_guard<std::mutex> l(mu_);
        return got_;
    }

private:
    std::mutex mu_;
    std::string got_;
};

// Polls about every millisecond for up to five seconds and tests the condition at least once. The
// condition runs on the caller's thread, so what it shares with the reactor thread must be atomic
// or locked.
template <class P>
bool Eventually(P pred)
{
    auto end = std::chrono::steady_clock::now() + 5s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

// A stream given a new socket while a read waits on the old one: the old
// number goes to another connection at once. Each stream then gets its own
// socket's bytes and nothing of the other's, and the first stream's read on
// its new socket does not wait for the newcomer's traffic.
TEST_F(SockStreamMt, SocketReplacedWhileWatchedKeepsItsNumbersNewOwnerApart)
{
    Sink a_sink, b_sink;
    CRefObj<CSockStream> other;
    struct Quiet {
        // Does the work of Quiesce for two streams. It is declared after the sinks and `other`, so
        // it runs before they are destroyed on each way out of the test.
        std::function<void()> f;
        ~Quiet() { f(); }
    } quiet{[&] {
        stream->Handler(nullptr);
        if (other) other->Handler(nullptr);
        reactor.Stop();
    }};
    stream->Handler(&a_sink);
    stream->Read(nullptr, 4, IBaseStream::kNoTimeout);
    const int number = near_fd;
    std::atomic<bool> passed{false};
    reactor.SetTimer(MakeTask([&] { passed = true; }), 0, true);
    ASSERT_TRUE(Eventually([&] { return passed.load(); }));  // the read's watch is armed

    int a2 = -1, a2_peer = -1;
    ASSERT_TRUE(zvtest::ConnectedPair(a2, a2_peer, true));
    stream->SetSocket(a2, true);  // closes `number`
    int b = -1, b_peer = -1;
    ASSERT_TRUE(zvtest::ConnectedPair(b, b_peer, true));
    if (b != number) {
        // The pair's listening socket can take the freed number first, so b may have come out with
        // another. dup2 puts it on the old number; the non-blocking flag comes along, since it
        // belongs to the open socket and not to the number.
        ASSERT_EQ(::dup2(b, number), number);
        ::close(b);
        b = number;
    }
    other = new CSockStream(IBaseStream::StreamType_Connect);
    other->SetSocket(b, true);
    other->SetTracker(&reactor);
    other->Handler(&b_sink);

    // The old watch let go of the stream it held.
    EXPECT_TRUE(Eventually([&] { return stream->RefCount() == 1; }));
    // Sent while the other connection is still silent, so the read that follows can be finished by
    // this socket's bytes alone.
    ASSERT_EQ(::send(a2_peer, "aaaa", 4, MSG_NOSIGNAL), 4);
    stream->Read(nullptr, 4, IBaseStream::kNoTimeout);
    ASSERT_TRUE(Eventually([&] { return a_sink.got() == "aaaa"; })) << "got \"" << a_sink.got() << "\"";

    other->Read(nullptr, 4, IBaseStream::kNoTimeout);
    ASSERT_EQ(::send(b_peer, "bbbb", 4, MSG_NOSIGNAL), 4);
    ASSERT_TRUE(Eventually([&] { return b_sink.got() == "bbbb"; }));
    // Used again as a marker, giving the reactor a further turn in which bytes delivered to the
    // wrong sink would show up.
    passed = false;
    reactor.SetTimer(MakeTask([&] { passed = true; }), 0, true);
    ASSERT_TRUE(Eventually([&] { return passed.load(); }));
    EXPECT_EQ(a_sink.got(), "aaaa");

    other->Disconnect(0);
    ::close(a2_peer);
    ::close(b_peer);
}

// The reactor thread writes a stream's names when its connect completes; the
// owner reads them on its own thread meanwhile (as the P2P connector does
// right after starting a connect).
TEST(SockStreamNamesMt, NamesReadWhileTheConnectCompletesOnTheReactor)
{
    CReactor reactor;
    ASSERT_TRUE(reactor.Run(1));
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0 lets the system choose a free port; getsockname below reads it back for the target
    // address.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 64), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string target = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    for (int round = 0; round < 20; ++round) {
        CRefObj<CSockStream> s(new CSockStream(IBaseStream::StreamType_Connect));
        ASSERT_TRUE(CSockConnector::Connect(s.get(), target.c_str(), &reactor, 3000, -1, -1));
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // No sleep in this loop, so the names are read over and over while the reactor thread
        // fills them in. It ends when the stream is connected and both names are set, or after
        // five seconds.
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string local = s->GetStreamName();
            const std::string peer = s->GetPeerName();
            if (s->IsConnect() && !peer.empty() && !local.empty()) break;
        }
        EXPECT_EQ(s->GetPeerName(), target) << "round " << round;
        // The local port is chosen by the system, so just the address is compared.
        EXPECT_EQ(s->GetStreamName().rfind("127.0.0.1:", 0), 0u) << s->GetStreamName();
        // Takes this round's connection off the listener, so twenty rounds do not pile up in its
        // queue.
        int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted >= 0) ::close(accepted);
        s->Disconnect(0);
    }
    reactor.Stop();
    ::close(listener);
}
