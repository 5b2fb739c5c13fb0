// links: minivpn_p2p zv_testing
// Frames relayed by the P2P forward server: two acceptors logged in to the
// test server on loopback, 1400-byte frames from one to the other through
// send_fwd (each frame crosses the loopback twice, through the server's
// reliable-UDP stack), beside plain sendto/recvfrom between two sockets in
// the same run. At most kWindow frames are on their way at once. Counters:
//   frames/s     frames the receiving manager got, per second
//   delivered    share of the frames sent that arrived
//   relayed      share of the frames sent that the server passed on
//   stalls       frames that waited 20 ms for a full window to drain
//   vs_raw       frames/s over the raw socket loop of the same run
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_sockets.h"
#include "base/logger/flogger.h"
#include "minivpn/p2p/p2p_acceptor.h"
#include "testing/p2pserver/p2p_forward_server.h"

namespace {

constexpr size_t kFrame = 1400;
constexpr int kFramesPerIteration = 500;
constexpr uint64_t kWindow = 128;

double g_raw_frames_per_second = 0;

class CountingManager : public p2p_acceptor_listener {
public:
    void on_login_p2p_svr(const std::string&, uint16_t, uint32_t fwd_id) override { index.store(fwd_id); }
    void on_login_p2p_svr6(const std::string&, uint16_t, uint32_t) override {}
    void on_login_error_p2p_svr() override {}
    void on_login_error_p2p_svr6() override {}
    void on_disconnect_p2p_svr(uint32_t) override {}
    void on_disconnect_p2p_svr6(uint32_t) override {}
    void on_recv_p2p_svr_fwd(const char*, uint32_t, uint32_t, uint32_t) override
    {
        frames.fetch_add(1, std::memory_order_relaxed);
    }
    void on_send_p2p_fwd_error(uint32_t) override {}
    void on_send_p2p_fwd_error6(uint32_t) override {}
    void on_login_client(uint32_t, uint32_t) override {}
    void on_login_client_ex(uint32_t, uint32_t, bool, const std::string&, uint16_t, uint16_t) override {}
    void on_login_client_ex6(uint32_t, uint32_t, bool, const std::string&, uint16_t) override {}
    void on_disconnect_client(uint32_t, uint32_t) override {}
    void on_disconnect_client_ex(uint32_t, uint32_t, bool) override {}
    void on_recv_client(const char*, uint32_t, uint32_t, uint32_t) override {}
    void on_pong(uint32_t, uint32_t, uint32_t) override {}
    void on_p2p_pong(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void on_p2p_fwd_pong(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void on_sys_error() override {}

    std::atomic<uint32_t> index{0};
    std::atomic<uint64_t> frames{0};
};

// The server and two logged-in clients.
struct Setup {
    Setup()
    {
        flogger::GetInitance()->Flag(LOG_LEVEL_ERROR);
        std::string error;
        ok = server.Start("127.0.0.1", 0, "", &error) && a.init(&ma, 101, 0x7fff, "127.0.0.1", "", 0, 0, true) &&
             b.init(&mb, 202, 0x7fff, "127.0.0.1", "", 0, 0, true) &&
             a.login(server.authority(), "abc") == P2P_OK && b.login(server.authority(), "abc") == P2P_OK;
        for (int i = 0; ok && i < 5000 && (ma.index.load() == 0 || mb.index.load() == 0); ++i) usleep(1000);
        ok = ok && ma.index.load() != 0 && mb.index.load() != 0;
    }
    zv_test::P2PForwardServer server;
    CountingManager ma, mb;
    p2p_acceptor a{64}, b{64};
    bool ok = false;
};

Setup& setup()
{
    static Setup* s = new Setup;
    return *s;
}

void BM_RawSendtoRecvfrom(benchmark::State& state)
{
    const RawUdpRun run = RawUdpLoopback(state, kFrame, kFramesPerIteration);
    g_raw_frames_per_second = run.seconds > 0 ? static_cast<double>(run.got) / run.seconds : 0;
    state.counters["frames/s"] = g_raw_frames_per_second;
    state.counters["delivered"] = run.sent ? static_cast<double>(run.got) / static_cast<double>(run.sent) : 0;
}
BENCHMARK(BM_RawSendtoRecvfrom)->Unit(benchmark::kMillisecond);

void BM_SendFwd(benchmark::State& state)
{
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("the clients did not log in to the forward server");
        return;
    }
    const bool need_ack = state.range(0) != 0;
    const size_t size = static_cast<size_t>(state.range(1));
    const uint32_t to = s.mb.index.load();
    std::vector<char> frame(size, 'f');
    const uint64_t start = s.mb.frames.load();
    const uint64_t relayed_before = s.server.forwards();
    uint64_t sent = 0, stalls = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int i = 0; i < kFramesPerIteration; ++i) {
            // Waits while the window is full, at most 20 ms a frame.
            auto waited = std::chrono::steady_clock::now();
            while (sent - (s.mb.frames.load() - start) >= kWindow &&
                   std::chrono::steady_clock::now() - waited < std::chrono::milliseconds(20))
                std::this_thread::yield();
            if (sent - (s.mb.frames.load() - start) >= kWindow) ++stalls;
            if (s.a.send_fwd(to, frame.data(), static_cast<uint32_t>(size), need_ack) == P2P_OK) ++sent;
        }
    }
    // What is still on its way, within a bound.
    for (int i = 0; i < 200 && s.mb.frames.load() - start < sent; ++i) usleep(1000);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const uint64_t got = s.mb.frames.load() - start;
    const double fps = secs > 0 ? static_cast<double>(got) / secs : 0;
    state.counters["frames/s"] = fps;
    state.counters["delivered"] = sent ? static_cast<double>(got) / static_cast<double>(sent) : 0;
    state.counters["stalls"] = static_cast<double>(stalls);
    state.counters["relayed"] = sent ? static_cast<double>(s.server.forwards() - relayed_before) / static_cast<double>(sent) : 0;
    if (g_raw_frames_per_second > 0) state.counters["vs_raw"] = fps / g_raw_frames_per_second;
}
// (0: straight datagrams, 1: acknowledged sends; frame size)
// Acknowledged 1400-byte frames go before straight ones: those leave the
// session slow for whatever follows.
BENCHMARK(BM_SendFwd)->Args({0, 64})->Args({1, 1400})->Args({0, 1400})->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
