// links: netlibs netbase zbase OpenSSL::SSL OpenSSL::Crypto
// Stream stack throughput on loopback: echo through the socket stream and
// through TLS over it on a running reactor, beside plain blocking sockets
// (the baseline); TLS in memory; framed messages per second.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logger/flogger.h"
#include "bench/bench_sockets.h"
#include "netlibs/kwstream/binary_handler.h"
#include "netlibs/kwstream/sockconnector.h"
#include "netlibs/kwstream/tests/tls_test_server.h"
#include "netlibs/reactor/reactor.h"
#include "netlibs/kwstream/sslstream.h"
#include "netlibs/kwstream/streamdecorator.h"
#include "netlibs/kwstream/tests/mem_tls_server.h"
#include "netlibs/kwstream/tests/pipe_stream.h"
#include "netlibs/kwstream/tests/test_pki.h"

namespace {

// A blocking echo server on a loopback port, one connection.
struct BlockingEcho {
    // The address is bound with port 0, so the kernel picks a free port and getsockname reads it
    // back into port. The socket is listening before the thread starts, so a client may connect as
    // soon as the constructor returns, even if accept has not run yet.
    BlockingEcho()
    {
        listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        th = std::thread([this] {
            int c = ::accept(listen_fd, nullptr, nullptr);
            if (c < 0) return;
            // Without TCP_NODELAY a short tail of an echo could be held back until earlier data is
            // acknowledged, and the round would measure that delay.
            int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::vector<char> buf(65536);
            // Each piece goes back as it arrives, whatever its length, so one message may return
            // in several parts. The loop ends when the client closes (recv gives 0) or a call
            // fails.
            for (;;) {
                ssize_t r = ::recv(c, buf.data(), buf.size(), 0);
                if (r <= 0 || !write_all(c, buf.data(), static_cast<size_t>(r))) break;
            }
            ::close(c);
        });
    }
    ~BlockingEcho()
    {
        // The thread leaves its loop only once the connection is gone, so the client's end must be
        // closed before this object is destroyed, or the join blocks.
        th.join();
        ::close(listen_fd);
    }
    int listen_fd = -1;
    uint16_t port = 0;
    std::thread th;
};

void BM_BlockingSocketEcho(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    BlockingEcho server;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("connect failed");
        ::close(fd);
        return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> out(size, 'x'), in(size);
    for (auto _ : state) {
        // Nothing is read until the whole message is sent, so early pieces of the echo wait in the
        // socket buffers meanwhile. A size far beyond those buffers could leave both sides blocked
        // in send.
        if (!write_all(fd, out.data(), size) || !read_all(fd, in.data(), size)) {
            state.SkipWithError("echo failed");
            break;
        }
    }
    ::close(fd);
    // Each payload is counted once although it travels both ways: 1,000 rounds of 4,096 bytes
    // report 4,096,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
// Wall time is used because part of each round is spent in the server's thread, which this
// thread's CPU time would leave out.
BENCHMARK(BM_BlockingSocketEcho)->Arg(4096)->Arg(65536)->UseRealTime();

// Counts completed reads and lets the benchmark wait for the next one.
class ReadWaiter : public IBaseStream::IBaseHandler {
public:
    using IBaseHandler::Handle;
    // Notifications can come from the reactor while the benchmark's thread waits, so the counters
    // change only under mu, and every event wakes the waiter to check its condition again.
    bool Handle(IBaseStream*, IBaseStream::NotifyType t, IBuffer*, unsigned long) override
    {
        std::lock_guard<std::mutex> l(mu);
        if (t == IBaseStream::NotifyType_ReadDone) ++reads;
        if (t == IBaseStream::NotifyType_Connected) connected = true;
        if (t == IBaseStream::NotifyType_Disconnected) closed = true;
        cv.notify_all();
        return true;
    }
    // n is the total since construction, not the reads of one round. A disconnect ends the wait
    // early, and the second test then decides: true if the nth read had already completed, false
    // otherwise or after 10 seconds.
    bool WaitReads(int n)
    {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, std::chrono::seconds(10), [&] { return reads >= n || closed; }) && reads >= n;
    }
    bool WaitConnected()
    {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, std::chrono::seconds(10), [&] { return connected || closed; }) && connected;
    }
    std::mutex mu;
    std::condition_variable cv;
    int reads = 0;
    bool connected = false;
    bool closed = false;
};

// One echo round per iteration through the stream stack on a running
// reactor: the socket stream alone, or TLS over it.
void EchoThroughStack(benchmark::State& state, bool tls_on)
{
    const size_t size = static_cast<size_t>(state.range(0));
    flogger::GetInitance()->Flag(LOG_LEVEL_ERROR);
    CReactor reactor;
    reactor.Run(1);
    zvtest::TestCA ca;
    auto leaf = ca.Issue("server", "DNS:localhost");
    CSSLctx::SetCAFile(ca.CAFile());
    // Just one of the two servers is created. Both pointers are declared before the stream, so the
    // server is destroyed after the stream's reference is released.
    std::unique_ptr<BlockingEcho> plain;
    std::unique_ptr<zvtest::TlsTestServer> tls_server;
    std::string target;
    if (tls_on) {
        tls_server = std::make_unique<zvtest::TlsTestServer>(leaf);
        target = tls_server->address();
    } else {
        plain = std::make_unique<BlockingEcho>();
        target = "127.0.0.1:" + std::to_string(plain->port);
    }
    CRefObj<CSockStream> sock(new CSockStream(IBaseStream::StreamType_Connect));
    // top is the outermost stream, and reads, writes and the handler go through it. Connecting and
    // disconnecting still act on the socket stream underneath.
    IBaseStream* top = sock.get();
    if (tls_on) {
        CSSLStream* t = StreamDecorator<CSSLStream>(sock.get());
        // This has to match the DNS name the leaf was issued for.
        t->SetHostName("localhost");
        top = t;
    }
    ReadWaiter w;
    // Set before connecting, so that the connected notification cannot be missed. The waiter lives
    // on this stack frame, which is why the handler is cleared before leaving.
    top->Handler(&w);
    if (!CSockConnector::Connect(sock.get(), target.c_str(), &reactor, 3000, -1, -1) || !w.WaitConnected()) {
        state.SkipWithError("connect failed");
        top->Handler(nullptr);
        reactor.Stop();
        return;
    }
    std::string data(size, 'z');
    int n = 0;
    for (auto _ : state) {
        // Taking the buffer and copying the payload happen inside the timed loop, so their cost is
        // part of the result.
        CRefObj<IBuffer> in = CSSLStream::s_bufAlloc->GetFreeBuffer(size);
        // The read is posted before the write, so a buffer is already waiting when the echo
        // arrives.
        top->Read(in.get(), size, IBaseStream::kNoTimeout);
        CRefObj<IBuffer> out = cpy2buf(data.data(), size);
        top->Write(out.get(), size, IBaseStream::kNoTimeout);
        // n grows with the waiter's running total: the third round waits for reads to reach 3.
        if (!w.WaitReads(++n)) {
            state.SkipWithError("echo stalled");
            break;
        }
    }
    top->Handler(nullptr);
    // Closing the connection here lets the plain echo server's thread finish, which its destructor
    // waits for when this function returns.
    sock->Disconnect(0);
    reactor.Stop();
    CSSLctx::SetCAFile("");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_SockStreamEcho(benchmark::State& state) { EchoThroughStack(state, false); }
void BM_TlsOverSockStreamEcho(benchmark::State& state) { EchoThroughStack(state, true); }
BENCHMARK(BM_SockStreamEcho)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_TlsOverSockStreamEcho)->Arg(4096)->Arg(65536)->UseRealTime();

// The TLS stream's own cost: encrypt, send through an in-memory pair to a TLS
// echo server, decrypt the answer.
class Sink : public IBaseStream::IBaseHandler {
public:
    using IBaseHandler::Handle;
    // No lock here, unlike ReadWaiter: the benchmark reads these fields directly after its calls
    // and relies on notifications arriving within them.
    bool Handle(IBaseStream*, IBaseStream::NotifyType t, IBuffer*, unsigned long) override
    {
        if (t == IBaseStream::NotifyType_ReadDone) ++reads;
        if (t == IBaseStream::NotifyType_Connected) connected = true;
        return true;
    }
    int reads = 0;
    bool connected = false;
};

void BM_TlsStreamEchoInMemory(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    flogger::GetInitance()->Flag(LOG_LEVEL_ERROR);  // the handshake's debug line per run
    zvtest::TestCA ca;
    auto leaf = ca.Issue("server", "DNS:localhost");
    CSSLctx::SetCAFile(ca.CAFile());
    CRefObj<zvtest::PipeStream> near_(new zvtest::PipeStream()), far_(new zvtest::PipeStream());
    zvtest::PipeStream::Join(*near_, *far_);
    // The echo server is attached to the far end before the near end connects, so it is there to
    // answer the handshake.
    zvtest::MemTlsServer server(*far_, leaf, true);
    CSSLStream* tls = StreamDecorator<CSSLStream>(near_.get());
    tls->SetHostName("localhost");
    Sink sink;
    tls->Handler(&sink);
    near_->Connect();
    // There is no waiting: the handshake has to be complete by the time Connect returns.
    if (!sink.connected) {
        state.SkipWithError("handshake failed");
        return;
    }
    std::string data(size, 'y');
    for (auto _ : state) {
        CRefObj<IBuffer> in = CSSLStream::s_bufAlloc->GetFreeBuffer(size);
        // Taken before the read is posted, so a completion at any point in the round is counted.
        int before = sink.reads;
        tls->Read(in.get(), size, IBaseStream::kNoTimeout);
        CRefObj<IBuffer> out = cpy2buf(data.data(), size);
        tls->Write(out.get(), size, IBaseStream::kNoTimeout);
        // Exactly one read must complete per round. With before at 4, a count still at 4 means the
        // echo did not come back in full, and 6 would mean an extra completion.
        if (sink.reads != before + 1) {
            state.SkipWithError("echo incomplete");
            break;
        }
    }
    CSSLctx::SetCAFile("");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_TlsStreamEchoInMemory)->Arg(4096)->Arg(65536)->UseRealTime();

// Combines the framing handler with a stream proxy so that it can be stacked on a pipe like any
// other decorator; each OnReceive call counts as one message.
class CountingFramed : public CBinaryHandler<>, public CStreamInterfaceProxy {
public:
    explicit CountingFramed(IBaseStream& inner) : CStreamInterfaceProxy(&inner) {}
    bool OnReceive(IBuffer*) override
    {
        ++messages;
        return true;
    }
    int64_t messages = 0;
};

void BM_FramedMessages(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    CRefObj<zvtest::PipeStream> near_(new zvtest::PipeStream()), far_(new zvtest::PipeStream());
    zvtest::PipeStream::Join(*near_, *far_);
    CountingFramed* framed = StreamDecorator<CountingFramed>(near_.get());
    near_->Connect();
    // 64 messages per feed, as a socket read would bring them.
    std::string one(size, 'm');
    // The header overwrites the first bytes of the message, and the length passed is that of the
    // whole string, header included. A size smaller than the header would write past the string.
    _ZOVO_MSG_HEAD::Write(one.data(), 0x80007, static_cast<uint32_t>(size));
    std::string burst;
    // The burst holds whole messages only, so every feed starts at a header: 64 of 100 bytes make
    // 6,400 bytes, 64 of 1,400 make 89,600.
    for (int i = 0; i < 64; ++i) burst += one;
    for (auto _ : state) near_->Feed(burst.data(), burst.size());
    // Items are the messages actually delivered to OnReceive, while the bytes below are those fed
    // in. Ten iterations give 640 items if every message gets through.
    state.SetItemsProcessed(framed->messages);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(burst.size()));
}
BENCHMARK(BM_FramedMessages)->Arg(100)->Arg(1400);

}  // namespace

BENCHMARK_MAIN();
