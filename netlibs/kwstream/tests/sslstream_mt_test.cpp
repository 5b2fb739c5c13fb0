// TLS over the socket stream on a running reactor against a blocking OpenSSL
// server: the test's threads write and read while the reactor thread carries
// the ciphertext, and every byte arrives once and in order.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/logger/flogger.h"
#include "netlibs/kwstream/sockconnector.h"
#include "netlibs/kwstream/sslstream.h"
#include "netlibs/kwstream/tests/test_data.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "netlibs/kwstream/tests/tls_test_server.h"
#include "netlibs/reactor/reactor.h"

namespace {

using namespace std::chrono_literals;

// Collects completed reads and, when asked, posts the next read from each
// completion (on the reactor thread).
class Reader : public IBaseStream::IBaseHandler {
public:
    Reader(uint64_t total, bool chain) : total_(total), chain_(chain), rng_(31) {}
    using IBaseHandler::Handle;
    bool Handle(IBaseStream* s, IBaseStream::NotifyType t, IBuffer* b, unsigned long) override
    {
        if (t == IBaseStream::NotifyType_ReadDone && b) {
            {
                std::lock_guard<std::mutex> l(mu_);
                got_.append(b->GetPointer(), b->GetSize());
            }
            cv_.notify_all();
            if (chain_) Post(s);
        }
        std::lock_guard<std::mutex> l(mu_);
        if (t == IBaseStream::NotifyType_Connected) connected_ = true;
        if (t == IBaseStream::NotifyType_WriteDone) ++writes_done_;
        if (t == IBaseStream::NotifyType_Disconnected) closed_ = true;
        cv_.notify_all();
        return true;
    }
    // Queues one read of a mixed size; false once everything is asked for.
    bool Post(IBaseStream* s)
    {
        uint64_t n;
        {
            std::lock_guard<std::mutex> l(mu_);
            if (posted_ >= total_) return false;
            n = std::min<uint64_t>(zvtest::MixedSize(rng_), total_ - posted_);
            posted_ += n;
        }
        CRefObj<IBuffer> b = CSSLStream::s_bufAlloc->GetFreeBuffer(n);
        return s->Read(b.get(), n, IBaseStream::kNoTimeout) == 1;
    }
    template <class P>
    bool Wait(P pred)
    {
        std::unique_lock<std::mutex> l(mu_);
        return cv_.wait_for(l, 30s, [&] { return pred() || closed_; }) && pred();
    }
    bool WaitConnected()
    {
        return Wait([&] { return connected_; });
    }
    bool WaitBytes(uint64_t n)
    {
        return Wait([&] { return got_.size() >= n; });
    }
    bool WaitMoreThan(uint64_t n)
    {
        return Wait([&] { return got_.size() > n; });
    }
    bool WaitWrites(int n)
    {
        return Wait([&] { return writes_done_ >= n; });
    }
    std::string got()
    {
        std::lock_guard<std::mutex> l(mu_);
        return got_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    uint64_t total_;
    bool chain_;
    std::mt19937 rng_;
    uint64_t posted_ = 0;
    std::string got_;
    bool connected_ = false;
    bool closed_ = false;
    int writes_done_ = 0;
};

class SslStreamMt : public ::testing::Test {
protected:
    void SetUp() override
    {
        flogger::GetInitance()->Flag(LOG_LEVEL_ERROR);
        CSSLctx::SetCAFile(ca.CAFile());
        CSSLctx::SetAuthMode(true);
        ASSERT_TRUE(reactor.Run(1));
    }
    void TearDown() override
    {
        if (tls) tls->Handler(nullptr);
        if (sock) sock->Disconnect(0);
        reactor.Stop();
        server.reset();
        CSSLctx::SetCAFile("");
    }
    void Dial(zvtest::TlsTestServer::Session session, Reader& reader)
    {
        server = std::make_unique<zvtest::TlsTestServer>(leaf, std::move(session));
        sock = new CSockStream(IBaseStream::StreamType_Connect);
        tls = StreamDecorator<CSSLStream>(sock.get());
        ASSERT_NE(tls, nullptr);
        tls->SetHostName("localhost");
        tls->Handler(&reader);
        ASSERT_TRUE(CSockConnector::Connect(sock.get(), server->address().c_str(), &reactor, 3000, -1, -1));
        ASSERT_TRUE(reader.WaitConnected());
    }

    // A test's reader lives on its stack: deliveries end before it goes.
    struct Quiesce {
        SslStreamMt* t;
        ~Quiesce()
        {
            if (t->tls) t->tls->Handler(nullptr);
            t->reactor.Stop();
        }
    };

    zvtest::TestCA ca;
    zvtest::KeyAndCert leaf = ca.Issue("server", "DNS:localhost");
    CReactor reactor;
    std::unique_ptr<zvtest::TlsTestServer> server;
    CRefObj<CSockStream> sock;
    CSSLStream* tls = nullptr;
};

// A writer thread sends mixed sizes through the echo server while reads of
// other mixed sizes are re-posted from their completions.
TEST_F(SslStreamMt, EchoOfMixedWritesAndReadsKeepsEveryByteInOrder)
{
    const std::string data = zvtest::Pattern(4 << 20, 41);
    Reader reader(data.size(), true);
    Quiesce quiesce{this};
    Dial(zvtest::TlsTestServer::Echo, reader);
    for (int i = 0; i < 8; ++i) reader.Post(tls);
    int writes = 0;
    std::thread writer([&] {
        std::mt19937 rng(43);
        for (size_t off = 0; off < data.size(); ++writes) {
            size_t n = std::min<size_t>(zvtest::MixedSize(rng), data.size() - off);
            CRefObj<IBuffer> b = cpy2buf(data.data() + off, n);
            if (tls->Write(b.get(), n, IBaseStream::kNoTimeout) != 1) return;
            off += n;
        }
    });
    writer.join();
    ASSERT_TRUE(reader.WaitBytes(data.size()));
    EXPECT_TRUE(reader.got() == data);
    EXPECT_TRUE(reader.WaitWrites(writes));
}

// The server sends without pause; the test's thread asks for one read at a
// time while the reactor thread feeds the ciphertext in.
TEST_F(SslStreamMt, ReadsAskedOneByOneFromAnotherThreadGetEveryByte)
{
    const std::string data = zvtest::Pattern(3 << 20, 51);
    Reader reader(data.size(), false);
    Quiesce quiesce{this};
    // The server's thread may still test its loop's end after the last byte
    // arrived and the test returned: it sends from its own copy.
    Dial(
        [data](SSL* ssl) {
            std::mt19937 rng(53);
            for (size_t off = 0; off < data.size();) {
                int n = static_cast<int>(std::min<size_t>(1 + rng() % (100 << 10), data.size() - off));
                if (SSL_write(ssl, data.data() + off, n) != n) return;
                off += static_cast<size_t>(n);
            }
            char end;
            SSL_read(ssl, &end, 1);  // until the client goes
        },
        reader);
    for (int i = 0; i < 100000; ++i) {
        uint64_t before = reader.got().size();
        if (!reader.Post(tls)) break;
        ASSERT_TRUE(reader.WaitMoreThan(before)) << "read " << i;
    }
    ASSERT_TRUE(reader.WaitBytes(data.size()));
    EXPECT_TRUE(reader.got() == data);
}

}  // namespace
