// links: core_network zv_testing
// Frames through the overlay link on loopback: sendDireriz to the test
// overlay in echo mode, which sends every byte back, and the link hands each
// returned frame to the network (which counts it); 64- and 1400-byte
// frames. Beside it, raw loopback TCP through the same kind of echo, with the
// same framed messages, measured in the same run (the baseline: each overlay
// result carries its ratio to the raw one of its size).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/logger/flogger.h"
#include "bench/bench_sockets.h"
#include "core/network/tests/idle_network.h"
#include "core/network/vpn_direriz.h"
#include "testing/httpserver/test_http_server.h"
#include "testing/overlay/test_overlay.h"

namespace {

// The raw TCP benchmark is registered first and leaves its frame rate in g_raw_fps under the frame
// size; the overlay benchmark then looks up the same size to form its ratio. Both send kBatch
// frames and wait until the whole batch has come back before the next iteration, so the time
// covers complete round trips. In the overlay run the callbacks only update atomics in
// CountingNetwork and Keep, which the benchmark function polls.
constexpr int kBatch = 256;  // frames per iteration
constexpr size_t kHead = 20;

std::map<int64_t, double> g_raw_fps;

// Rates count payload in one direction, without the kHead bytes. For example, 10 iterations are
// 2560 frames; in 0.5 s that is 5120 frames/s, or about 0.33 MB/s for 64-byte frames. It must run
// after the state loop, when iterations() is final.
void Report(benchmark::State& state, size_t frame, std::chrono::steady_clock::duration spent, double* fps_out)
{
    const double s = std::chrono::duration<double>(spent).count();
    const double frames = static_cast<double>(state.iterations()) * kBatch;
    const double fps = s > 0 ? frames / s : 0;
    state.counters["frames/s"] = fps;
    state.counters["MB/s"] = fps * static_cast<double>(frame) / 1e6;
    if (fps_out) *fps_out = fps;
    state.SetBytesProcessed(static_cast<int64_t>(frames) * static_cast<int64_t>(frame));
}

class CountingNetwork : public IdleNetwork {
public:
    CountingNetwork() : IdleNetwork(7) {}
    bool OnReceiveEthernetFrame(const void*, unsigned long, IBuffer*, uint32_t, uint16_t, uint8_t) override
    {
        // Relaxed order is enough, since the reader uses nothing but the count itself.
        got.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    std::atomic<uint64_t> got{0};
};

// A conn of 0 stands for no connection; the benchmark waits for it to become non-zero and then
// sends with that id.
class Keep : public direriz_listener {
public:
    int on_direriz_connect(uint32_t id, int, uint32_t, const std::string&) override
    {
        conn.store(id);
        return 0;
    }
    void on_direriz_disconnect(uint32_t, uint32_t) override { conn.store(0); }
    std::atomic<uint32_t> conn{0};
};

void BM_RawLoopbackTcpEcho(benchmark::State& state)
{
    const size_t frame = static_cast<size_t>(state.range(0));
    uint16_t port = 0;
    const int l = zv_test::ListenLoopback(0, 0, port);
    // The kernel completes this connect through the listen backlog, so one thread can connect
    // first and accept afterwards.
    const int a = zv_test::ConnectTcp("127.0.0.1:" + std::to_string(port));
    const int b = l >= 0 ? ::accept(l, nullptr, nullptr) : -1;
    if (l >= 0) ::close(l);
    if (a < 0 || b < 0) {
        state.SkipWithError("no loopback pair");
        return;
    }
    int one = 1;
    ::setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // TCP keeps no message boundaries, so the echo returns whatever each recv delivers. It ends
    // when recv reports end of stream or an error, or when a write fails.
    std::thread echo([&] {
        std::vector<char> buf(256 * 1024);
        for (;;) {
            const ssize_t r = ::recv(b, buf.data(), buf.size(), 0);
            if (r <= 0 || !write_all(b, buf.data(), static_cast<size_t>(r))) break;
        }
    });
    // The same message the link writes: a header, then the frame.
    std::string message(kHead + frame, 'r');
    // Room for a whole echoed batch, headers included: 84 * 256 = 21504 bytes for 64-byte frames.
    std::vector<char> back(message.size() * kBatch);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) write_all(a, message.data(), message.size());
        read_all(a, back.data(), back.size());
    }
    Report(state, frame, std::chrono::steady_clock::now() - t0, &g_raw_fps[state.range(0)]);
    ::shutdown(a, SHUT_RDWR);
    // The shutdown above ends the echo thread's blocking recv. Both descriptors stay open until
    // the join, because the thread still uses b.
    echo.join();
    ::close(a);
    ::close(b);
}
BENCHMARK(BM_RawLoopbackTcpEcho)->Arg(64)->Arg(1400)->UseRealTime();

void BM_OverlayLinkEcho(benchmark::State& state)
{
    const size_t frame = static_cast<size_t>(state.range(0));
    flogger::GetInitance()->Flag(0);
    zv_test::TestOverlay overlay;
    zv_test::OverlayOptions o;
    o.listen_port = 0;
    o.echo = true;
    o.echo_member = 9;
    std::string error;
    CReactor reactor;
    reactor.SetName("bench_overlay");
    if (!overlay.Start(o, error) || !reactor.Run(1)) {
        state.SkipWithError("no overlay");
        return;
    }
    CountingNetwork network;
    Keep listener;
    VpnDireRiz::Settings settings;
    settings.listen_port = 0;
    // The overlay was started with listen_port 0, so its port can be read only after Start has
    // succeeded.
    settings.overlay_port = overlay.port();
    settings.peer_uid = static_cast<int64_t>(::getuid());
    auto link = std::make_unique<VpnDireRiz>(reactor, &network, &listener, settings);
    link->Start();
    // The 9 is the same member number as echo_member above.
    link->addConnectTask(9, "echo", false);
    // The id that sendDireriz needs arrives through the listener callback, so nothing can be sent
    // before this wait succeeds.
    if (!WaitFor([&] { return listener.conn.load() != 0; })) {
        state.SkipWithError("no overlay connection");
        return;
    }
    const uint32_t id = listener.conn.load();
    const std::string bytes(frame, 'o');
    uint64_t sent = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) link->sendDireriz(id, bytes.data(), static_cast<uint32_t>(bytes.size()));
        sent += kBatch;
        // Both counts are running totals: the third iteration waits for 768 frames, not 256.
        if (!WaitFor([&] { return network.got.load() >= sent; })) {
            state.SkipWithError("frames lost");
            break;
        }
    }
    double fps = 0;
    Report(state, frame, std::chrono::steady_clock::now() - t0, &fps);
    const auto raw = g_raw_fps.find(state.range(0));
    // Without a raw result for this size, as when a filter skips that benchmark, the ratio is left
    // out.
    if (raw != g_raw_fps.end() && raw->second > 0) state.counters["ratio_to_raw"] = fps / raw->second;
    // The link goes first, while the reactor, network and listener it was given still exist.
    link->Stop();
    link.reset();
    reactor.Stop();
    overlay.Stop();
}
BENCHMARK(BM_OverlayLinkEcho)->Arg(64)->Arg(1400)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
