// Whole stacks on real loopback sockets through a running reactor: TLS over
// the socket stream, keep-alive closing an idle connection, framed messages.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "netlibs/kwstream/binary_handler.h"
#include "netlibs/kwstream/keepalive.h"
#include "netlibs/kwstream/sockacceptor.h"
#include "netlibs/kwstream/sockconnector.h"
#include "netlibs/kwstream/sslstream.h"
#include "netlibs/kwstream/tests/log_file.h"
#include "netlibs/kwstream/tests/loopback.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "netlibs/kwstream/tests/tls_test_server.h"
#include "netlibs/reactor/reactor.h"

namespace {

using namespace std::chrono_literals;

// Each test builds a stream stack on a loopback connection, lets the fixture's reactor drive it,
// and blocks on a condition variable until a callback has recorded the awaited result. StackEvents
// keeps that record for the connecting side; FramedCounter, put on an accepted socket by
// FramedAcceptor, keeps it for the accepting side. Both write under a mutex and wake the waiter,
// whose predicate runs with the same mutex held. Handlers go on before the connection starts, so
// no notification is missed, and they must stay alive until they are detached or the reactor has
// stopped.
class StackEvents : public IBaseStream::IBaseHandler {
public:
    using IBaseHandler::Handle;
    bool Handle(IBaseStream*, IBaseStream::NotifyType t, IBuffer* b, unsigned long n) override
    {
        std::lock_guard<std::mutex> l(mu);
        if (t == IBaseStream::NotifyType_Connected) ++connected;
        if (t == IBaseStream::NotifyType_Disconnected) {
            ++disconnected;
            code = n;
        }
        // Replaces rather than appends, so data holds the last completed read. The bytes are
        // copied, so the test does not depend on the buffer afterwards.
        if (t == IBaseStream::NotifyType_ReadDone && b) data.assign(b->GetPointer(), b->GetSize());
        cv.notify_all();
        return true;
    }
    // Returns the predicate's value at the limit, so a notification that never comes ends in a
    // failed assertion and not in a hang.
    template <class P>
    bool Wait(P pred, std::chrono::milliseconds limit = 20000ms)
    {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, limit, pred);
    }
    std::mutex mu;
    std::condition_variable cv;
    int connected = 0;
    int disconnected = 0;
    unsigned long code = 0;
    std::string data;
};

class Stack : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(reactor.Run(1));
        // This setting is static and outlives the fixture, while the CA's file is deleted with ca;
        // TearDown therefore replaces the path.
        CSSLctx::SetCAFile(ca.CAFile());
        CSSLctx::SetAuthMode(true);
    }
    void TearDown() override
    {
        reactor.Stop();
        CSSLctx::SetCAFile("");
    }
    // TLS for "localhost" over a new socket stream connecting to `address`.
    CSSLStream* DialTls(CRefObj<CSockStream>& sock, const std::string& address, StackEvents& ev)
    {
        // The TLS layer goes on before the connect so that it is in place when the socket reports
        // its connection. The raw pointer returned here is kept alive by the socket stream, so the
        // caller must hold sock while using it.
        CSSLStream* tls = StreamDecorator<CSSLStream>(sock.get());
        tls->SetHostName("localhost");
        tls->Handler(&ev);
        if (!CSockConnector::Connect(sock.get(), address.c_str(), &reactor, 3000, -1, -1)) return nullptr;
        return tls;
    }
    CReactor reactor;
    zvtest::TestCA ca;
    // Owned by the fixture so that a test ending early (a failed assertion)
    // still stops the reactor before the handler its streams call goes away.
    StackEvents ev;
};

TEST_F(Stack, TlsOverTheSocketStreamConnectsOnceAndEchoes)
{
    auto leaf = ca.Issue("server", "DNS:localhost");
    zvtest::TlsTestServer server(leaf);
    CRefObj<CSockStream> sock(new CSockStream(IBaseStream::StreamType_Connect));
    CSSLStream* tls = DialTls(sock, server.address(), ev);
    ASSERT_NE(tls, nullptr);
    // Waiting for either outcome makes a refused handshake fail at the next line at once, not
    // after the 20 second limit.
    ASSERT_TRUE(ev.Wait([&] { return ev.connected > 0 || ev.disconnected > 0; }));
    ASSERT_EQ(ev.connected, 1);
    std::string msg(10000, 'q');
    CRefObj<IBuffer> in = CSSLStream::s_bufAlloc->GetFreeBuffer(msg.size());
    // The read asks for exactly the 10000 bytes written below, so a single ReadDone carries the
    // whole echo.
    tls->Read(in.get(), msg.size(), IBaseStream::kNoTimeout);
    CRefObj<IBuffer> out = cpy2buf(msg.data(), msg.size());
    tls->Write(out.get(), msg.size(), IBaseStream::kNoTimeout);
    ASSERT_TRUE(ev.Wait([&] { return !ev.data.empty(); }));
    EXPECT_EQ(ev.data, msg);
    // Checked again after the exchange: a second connected notification, such as the socket's own
    // passed up besides the TLS one, would make this 2.
    EXPECT_EQ(ev.connected, 1);
    EXPECT_EQ(server.ServerNames(), std::vector<std::string>{"localhost"});
    // Detached first, so the test's own disconnect is not reported to ev.
    tls->Handler(nullptr);
    sock->Disconnect(0);
}

TEST_F(Stack, UntrustedServerOverTheSocketIsRefusedWithTheCertificateCode)
{
    // The leaf is issued for the right name, but by a root other than the one in the fixture's CA
    // file, so the issuer is what the client must refuse.
    zvtest::TestCA other("someone else's root");
    auto leaf = other.Issue("server", "DNS:localhost");
    zvtest::TlsTestServer server(leaf);
    CRefObj<CSockStream> sock(new CSockStream(IBaseStream::StreamType_Connect));
    CSSLStream* tls = DialTls(sock, server.address(), ev);
    ASSERT_NE(tls, nullptr);
    ASSERT_TRUE(ev.Wait([&] { return ev.disconnected > 0; }));
    EXPECT_EQ(ev.code, 0xE033u);
    EXPECT_EQ(ev.connected, 0);
    tls->Handler(nullptr);
}

TEST_F(Stack, IdleConnectionIsClosedByThePassiveKeepAlive)
{
    zvtest::ScopedLogFile log;
    CSockAcceptor acc;  // accepts and leaves the connection silent
    ASSERT_TRUE(acc.StartListen("127.0.0.1:0", &reactor));
    CRefObj<CSockStream> sock(new CSockStream(IBaseStream::StreamType_Connect));
    CPassiveKeepAliveHandler* ka = CPassiveKeepAliveHandler::Decorate(sock.get(), &reactor, 200, nullptr);
    ASSERT_NE(ka, nullptr);
    ka->SetName("test");
    ka->Handler(&ev);
    // Listening on port 0 lets the system pick a free port, which is why the target is built only
    // after StartListen.
    std::string target = "127.0.0.1:" + std::to_string(acc.GetPort());
    ASSERT_TRUE(CSockConnector::Connect(sock.get(), target.c_str(), &reactor, 3000, -1, -1));
    ASSERT_TRUE(ev.Wait([&] { return ev.disconnected > 0; }, 3000ms));
    EXPECT_EQ(ev.code, 0xE007u);
    EXPECT_TRUE(log.Has("[passive:keepalive:test] 127.0.0.1:"));
    EXPECT_TRUE(log.Has("disconnect by keepalive timeout("));
    ka->Handler(nullptr);
    // acc, sock and log are destroyed at the end of this body, before TearDown runs, so the
    // reactor is stopped here; TearDown then calls Stop a second time.
    reactor.Stop();
    acc.Stop();
}

class FramedCounter : public CBinaryHandler<>, public CStreamInterfaceProxy {
public:
    explicit FramedCounter(IBaseStream& inner) : CStreamInterfaceProxy(&inner) {}
    // Called once per complete message, header included: the 20-byte message in the test below is
    // recorded as size 20.
    bool OnReceive(IBuffer* buf) override
    {
        std::lock_guard<std::mutex> l(mu);
        sizes.push_back(buf->GetSize());
        last.assign(buf->GetPointer(), buf->GetSize());
        cv.notify_all();
        return true;
    }
    void OnDisconnect(uint32_t c) override
    {
        std::lock_guard<std::mutex> l(mu);
        code = c;
        cv.notify_all();
    }
    std::mutex mu;
    std::condition_variable cv;
    std::vector<uint64_t> sizes;
    std::string last;
    // Zero means no disconnect yet; the over-size test waits for it to change.
    uint32_t code = 0;
};

class FramedAcceptor : public CSockAcceptor {
public:
    bool OnAccept(CRefObj<CSockStream> stream) override
    {
        // The layer must be on the stream before the base class's OnAccept runs, or the first
        // notification would pass it by. The pointer is atomic because the test thread polls it.
        framed = StreamDecorator<FramedCounter>(stream.get());
        // Holding the stream keeps the framed layer alive for the test's raw pointer. A further
        // connection would replace both, so each test dials once.
        stream_ = stream;
        return CSockAcceptor::OnAccept(stream);  // the connected notification starts reading
    }
    ~FramedAcceptor() override
    {
        if (stream_) stream_->Disconnect(0);
    }
    std::atomic<FramedCounter*> framed{nullptr};
    CRefObj<CSockStream> stream_;
};

TEST_F(Stack, FramedMessagesOverASocketIncludingFiveMiB)
{
    FramedAcceptor acc;
    ASSERT_TRUE(acc.StartListen("127.0.0.1:0", &reactor));
    int c = zvtest::DialLoopback(acc.GetPort());
    ASSERT_GE(c, 0);
    // 5 * 1048576 + 20 = 5242900 bytes; the length written into the header counts the whole
    // message, not just what follows the header.
    std::string big(5 * 1024 * 1024 + 20, 'b');
    _ZOVO_MSG_HEAD::Write(big.data(), 0x80007, static_cast<uint32_t>(big.size()));
    std::string small(20, '\0');
    _ZOVO_MSG_HEAD::Write(small.data(), 0x80007, 20);
    // A blocking send of 5 MiB can stall until the other side reads, so it runs on its own thread
    // while the test waits for the messages.
    std::thread writer([&] {
        // Joined into one run of bytes, so message boundaries need not match the sends and the
        // framing has to find them from the lengths.
        std::string all = small + big;
        size_t off = 0;
        while (off < all.size()) {
            ssize_t w = ::send(c, all.data() + off, all.size() - off, MSG_NOSIGNAL);
            if (w <= 0) break;
            off += static_cast<size_t>(w);
        }
    });
    // Wait until the acceptor has made its handler.
    for (int i = 0; i < 200 && !acc.framed; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_NE(acc.framed, nullptr);
    {
        std::unique_lock<std::mutex> l(acc.framed.load()->mu);
        ASSERT_TRUE(acc.framed.load()->cv.wait_for(l, 10s, [&] { return acc.framed.load()->sizes.size() >= 2; }));
        EXPECT_EQ(acc.framed.load()->sizes[0], 20u);
        EXPECT_EQ(acc.framed.load()->sizes[1], big.size());
        // Compared inside EXPECT_TRUE so that a failure does not print 5 MiB of text.
        EXPECT_TRUE(acc.framed.load()->last == big);
    }
    writer.join();
    ::close(c);
    reactor.Stop();
    acc.Stop();
}

TEST_F(Stack, OverSizeLengthOverASocketDisconnects)
{
    FramedAcceptor acc;
    ASSERT_TRUE(acc.StartListen("127.0.0.1:0", &reactor));
    int c = zvtest::DialLoopback(acc.GetPort());
    ASSERT_GE(c, 0);
    for (int i = 0; i < 200 && !acc.framed; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_NE(acc.framed, nullptr);
    std::string h(20, '\0');
    // The header claims 2147483647 bytes but only 20 are sent, so the disconnect has to come from
    // the length itself and not from data received later.
    _ZOVO_MSG_HEAD::Write(h.data(), 0x80007, 0x7FFFFFFF);
    ASSERT_EQ(::send(c, h.data(), h.size(), MSG_NOSIGNAL), 20);
    {
        std::unique_lock<std::mutex> l(acc.framed.load()->mu);
        ASSERT_TRUE(acc.framed.load()->cv.wait_for(l, 5s, [&] { return acc.framed.load()->code != 0; }));
        EXPECT_EQ(acc.framed.load()->code, 0xE034u);
    }
    ::close(c);
    reactor.Stop();
    acc.Stop();
}

}  // namespace
