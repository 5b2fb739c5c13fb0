// links: core_network zv_testing OpenSSL::SSL OpenSSL::Crypto
// Throughput of 1400-byte frames on loopback: over a TCP link between two
// members (the frame callback counts them, reading each in place in the
// receive buffer), and through the P2P-TCP server over TLS from one member
// to another; beside raw loopback TCP and a bare OpenSSL TLS loop measured
// in the same run (the baselines: each later result carries its ratio).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/logger/flogger.h"
#include "bench/bench_sockets.h"
#include "core/network/vpn_p2p_tcp_network.h"
#include "core/network/tests/idle_network.h"
#include "netlibs/kwstream/sslctx.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/httpserver/test_http_server.h"
#include "testing/p2pserver/p2p_tcp_server.h"
#include "testing/webapi/webapi_server.h"

namespace {

// Four benchmarks push batches of equal frames one way and wait until the receiver has counted
// every byte of a batch before sending the next. The raw TCP and bare TLS loops are registered
// first and leave their rates in globals. The member link then reports its ratio to raw TCP, and
// the link through the server its ratio to bare TLS. Receivers count on other threads or in
// callbacks, so the totals are atomics that the sending side polls.
constexpr size_t kFrame = 1400;
constexpr int kBatch = 256;  // frames per iteration

// Zero means the baseline has not run, and the later benchmark then leaves its ratio out.
double g_raw_mbps = 0, g_tls_mbps = 0;

// The result is in megabytes of 10^6 bytes, counting frame payload only. An iteration carries 256
// * 1400 = 358400 bytes, so 100 iterations in 0.1 s give 358.4.
double Mbps(benchmark::State& state, std::chrono::steady_clock::duration spent)
{
    const double s = std::chrono::duration<double>(spent).count();
    return s > 0 ? static_cast<double>(state.iterations()) * kBatch * kFrame / s / 1e6 : 0;
}

uint16_t FreePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Both input and output for getsockname: it must hold the size of the buffer before the call.
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A loopback pair of connected TCP sockets.
bool SocketPair(int& a, int& b)
{
    uint16_t port = 0;
    const int l = zv_test::ListenLoopback(0, 0, port);
    a = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (l < 0 || ::connect(a, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
    // The connect has already completed through the listen backlog, so this accept finds the
    // connection waiting.
    b = ::accept(l, nullptr, nullptr);
    ::close(l);
    // Set on a alone, the side that writes the frames, so Nagle's algorithm does not hold back
    // small segments.
    int one = 1;
    ::setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return b >= 0;
}

void BM_RawLoopbackTcp(benchmark::State& state)
{
    int a = -1, b = -1;
    if (!SocketPair(a, b)) {
        state.SkipWithError("no loopback pair");
        return;
    }
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> got{0};
    std::thread reader([&] {
        std::vector<char> buf(65536);
        while (!stop.load()) {
            // A read may hold part of a frame or several, so the reader counts bytes and not
            // frames.
            const ssize_t r = ::recv(b, buf.data(), buf.size(), 0);
            if (r <= 0) break;
            got += static_cast<uint64_t>(r);
        }
    });
    const std::string frame(kFrame, 'r');
    uint64_t sent = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) write_all(a, frame.data(), frame.size());
        // A running total like got: after two iterations it is 716800.
        sent += kBatch * kFrame;
        WaitFor([&] { return got.load() >= sent; });
    }
    g_raw_mbps = Mbps(state, std::chrono::steady_clock::now() - t0);
    state.counters["MB/s"] = g_raw_mbps;
    // The flag ends the reader between reads, and the shutdown wakes it if it is blocked in recv.
    // The descriptor b is closed only after the join, since the reader still uses it.
    stop = true;
    ::shutdown(a, SHUT_RDWR);
    ::close(a);
    reader.join();
    ::close(b);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBatch * kFrame);
}
BENCHMARK(BM_RawLoopbackTcp)->UseRealTime();

// Sets the TLS cost without any framing or server: one client and one server session on a loopback
// pair, with frames going from client to server.
void BM_BareOpenSslTlsLoop(benchmark::State& state)
{
    zvtest::TestCA ca;
    auto leaf = ca.Issue("bench", "IP:127.0.0.1");
    SSL_CTX* sctx = zv_test::NewServerTlsContext(leaf.CertPem(), zv_test::PrivateKeyPem(leaf.key.get()));
    SSL_CTX* cctx = SSL_CTX_new(TLS_client_method());
    int a = -1, b = -1;
    if (!sctx || !cctx || !SocketPair(a, b)) {
        state.SkipWithError("no TLS set-up");
        return;
    }
    SSL* s = SSL_new(sctx);
    SSL* c = SSL_new(cctx);
    SSL_set_fd(s, b);
    SSL_set_fd(c, a);
    // Both ends block until the handshake is done, so the server's half needs its own thread; in
    // sequence on one thread each would wait for the other.
    std::thread hs([&] { SSL_accept(s); });
    SSL_connect(c);
    hs.join();
    std::atomic<uint64_t> got{0};
    // From here s belongs to this thread and c to the benchmark thread, as one SSL object must not
    // be used by two threads at once.
    std::thread reader([&] {
        std::vector<char> buf(65536);
        for (;;) {
            const int r = SSL_read(s, buf.data(), static_cast<int>(buf.size()));
            if (r <= 0) break;
            got += static_cast<uint64_t>(r);
        }
    });
    const std::string frame(kFrame, 't');
    uint64_t sent = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) SSL_write(c, frame.data(), static_cast<int>(frame.size()));
        sent += kBatch * kFrame;
        WaitFor([&] { return got.load() >= sent; });
    }
    g_tls_mbps = Mbps(state, std::chrono::steady_clock::now() - t0);
    state.counters["MB/s"] = g_tls_mbps;
    ::shutdown(a, SHUT_RDWR);
    // Shutting down the socket makes SSL_read return 0 or less, which ends the reader before its
    // session is freed.
    reader.join();
    // SSL_set_fd leaves the descriptors to the caller, so freeing the sessions does not close them
    // and the two closes below are needed.
    SSL_free(c);
    SSL_free(s);
    ::close(a);
    ::close(b);
    SSL_CTX_free(cctx);
    SSL_CTX_free(sctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBatch * kFrame);
}
BENCHMARK(BM_BareOpenSslTlsLoop)->UseRealTime();

void BM_P2PTcpMemberLink(benchmark::State& state)
{
    flogger::GetInitance()->Flag(LOG_LEVEL_ERROR);
    // Each member runs on its own reactor, so sender and receiver do not share one.
    CReactor ra, rb;
    ra.Run(1);
    rb.Run(1);
    const uint16_t port = FreePort();
    // Declared outside the block below so that the callbacks, which hold references to them, never
    // outlive them.
    std::atomic<uint64_t> got{0};
    std::atomic<uint32_t> link{0};
    {
        // The inner block destroys both managers before their reactors are stopped.
        VpnP2PTcpManager a(ra), b(rb);
        // Only a sends, so only a's link id is needed; b just counts the bytes it receives.
        a.SetTcpLoginCallback([&](uint32_t id, uint32_t) { link = id; });
        b.SetTcpFrameCallback([&](const void*, uint32_t n, uint32_t) { got += n; });
        a.Init(1001);
        b.Init(1002);
        a.SetLocalAddress("127.0.0.2", port);
        a.SetPublicAddress("127.0.0.2", port);
        b.SetLocalAddress("127.0.0.3", port);
        b.SetPublicAddress("127.0.0.3", port);
        if (!a.Start() || !b.Start()) {
            state.SkipWithError("cannot listen");
            return;
        }
        // Each side is handed the other's key and member number: a gets kb with 1002, b gets ka
        // with 1001.
        const bytes_t ka(a.OwnKey().begin(), a.OwnKey().end()), kb(b.OwnKey().begin(), b.OwnKey().end());
        a.Stun("127.0.0.3", port, "", 0, "127.0.0.3", "", port, kb, 1002, 0);
        b.Stun("127.0.0.2", port, "", 0, "127.0.0.2", "", port, ka, 1001, 0);
        // The link comes up asynchronously, and SendP2P needs the id that the login callback
        // stores.
        if (!WaitFor([&] { return link.load() != 0; })) {
            state.SkipWithError("no link");
            return;
        }
        const std::string frame(kFrame, 'p');
        uint64_t sent = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (auto _ : state) {
            for (int i = 0; i < kBatch; ++i) a.SendP2P(link.load(), frame.data(), kFrame);
            sent += kBatch * kFrame;
            // A batch that does not arrive in full ends the run with an error, since a rate over
            // missing frames would not compare with the baseline.
            if (!WaitFor([&] { return got.load() >= sent; })) {
                state.SkipWithError("frames lost");
                break;
            }
        }
        const double mbps = Mbps(state, std::chrono::steady_clock::now() - t0);
        state.counters["MB/s"] = mbps;
        if (g_raw_mbps > 0) state.counters["vs_raw_tcp"] = mbps / g_raw_mbps;
        a.Close();
        b.Close();
    }
    ra.Stop();
    rb.Stop();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBatch * kFrame);
}
BENCHMARK(BM_P2PTcpMemberLink)->UseRealTime();

// A network core that only counts what reaches it.
class CountingCore : public IdleNetwork {
public:
    using IdleNetwork::IdleNetwork;
    bool OnReceiveEthernetFrame(const void*, unsigned long n, IBuffer*, uint32_t, uint16_t, uint8_t) override
    {
        // Adds the frame's length, not 1, because the benchmark compares it with the bytes sent.
        got += n;
        return true;
    }
    std::atomic<uint64_t> got{0};
};

void BM_P2PTcpServerLinkTls(benchmark::State& state)
{
    flogger::GetInitance()->Flag(LOG_LEVEL_ERROR);
    zvtest::TestCA ca;
    auto leaf = ca.Issue("bench", "IP:127.0.0.1");
    // The CA file is a static setting of CSSLctx, made before either member connects, so that the
    // leaf issued by this test CA can be verified.
    CSSLctx::SetCAFile(ca.CAFile());
    zv_test::P2PTcpServer server;
    zv_test::P2PTcpServer::Options o;
    o.cert_pem = leaf.CertPem();
    o.key_pem = zv_test::PrivateKeyPem(leaf.key.get());
    std::string error;
    if (!server.Start(o, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    CReactor ra, rb;
    ra.Run(1);
    rb.Run(1);
    {
        // The cores are declared before the networks that point to them, so they are destroyed
        // after them.
        CountingCore ca_core(1001), cb_core(1002);
        VpnP2PTcpNetwork a(ra, &ca_core), b(rb, &cb_core);
        a.GetTcpP2PManager().Init(1001);
        b.GetTcpP2PManager().Init(1002);
        const std::string at = server.authority();
        a.ConnectServer(at, "k", "", 0, 0, true);
        b.ConnectServer(at, "k", "", 0, 0, true);
        // Both logins are needed: a must be able to send, and b must have the forward index that a
        // sends to.
        if (!WaitFor([&] { return a.IsLogin() && b.IsLogin(); })) {
            // There is no return here, so a failed login still passes through the Close and Stop
            // calls below.
            state.SkipWithError("no login");
        } else {
            // The server relays by this index, so it is read only after b has logged in.
            const uint32_t dst = b.GetFwdIndex();
            const std::string frame(kFrame, 's');
            uint64_t sent = 0;
            const auto t0 = std::chrono::steady_clock::now();
            for (auto _ : state) {
                for (int i = 0; i < kBatch; ++i) a.SendFwdTcp(dst, frame.data(), kFrame);
                sent += kBatch * kFrame;
                if (!WaitFor([&] { return cb_core.got.load() >= sent; })) {
                    state.SkipWithError("frames lost");
                    break;
                }
            }
            const double mbps = Mbps(state, std::chrono::steady_clock::now() - t0);
            state.counters["MB/s"] = mbps;
            // The baseline is the TLS loop and not raw TCP, so the ratio shows what framing and
            // relaying cost beyond encryption.
            if (g_tls_mbps > 0) state.counters["vs_bare_tls"] = mbps / g_tls_mbps;
        }
        a.Close();
        b.Close();
    }
    ra.Stop();
    rb.Stop();
    server.Stop();
    CSSLctx::SetCAFile("");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBatch * kFrame);
}
BENCHMARK(BM_P2PTcpServerLinkTls)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
