// links: minivpn_p2p OpenSSL::Crypto
// Frames between two P2P acceptors on loopback through send_p2p (straight
// datagrams over a logged-in reliable-UDP session), 64/512/1400-byte frames
// from 1 and 4 sender threads, beside what the same run measures for
// plain sendto/recvfrom between two sockets and for the bare ChaCha20-Poly1305
// pass over each frame. Counters:
//   frames/s, MB/s   frames the receiving manager got, per second
//   delivered        share of the frames sent that arrived (straight sends
//                    are unacknowledged)
//   vs_raw           MB/s over the raw socket loop of the same size
//   allocs/frame     heap allocations on the sending thread per send_p2p
// and the event loop's queue_in_loop rate beside a plain mutex and
// condition-variable queue (vs_condvar).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_sockets.h"
#include "base/logger/flogger.h"
#include "minivpn/p2p/p2p_acceptor.h"

namespace {

// Two comparisons run here, each with its baseline registered first. The raw UDP loop stores its
// MB/s by frame size in baselines(), and BM_SendP2p, sending through one shared pair of acceptors,
// divides its own figure by it. The condition-variable queue likewise leaves its rate in
// condvar_rate() for BM_QueueInLoop. The replaced global operator new counts into this
// thread-local, so each sender thread can measure its own allocations without seeing those of
// other threads.
thread_local uint64_t t_allocs = 0;

}  // namespace

// Out of line, so the compiler never pairs an inlined free with a new.
[[gnu::noinline]] void* operator new(size_t n)
{
    ++t_allocs;
    // malloc(0) may return null, but operator new must not, so a request for zero bytes asks for
    // one.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so it has to go back through free.
[[gnu::noinline]] void operator delete(void* p) noexcept
{
    std::free(p);
}
// The sized form is replaced too, so that deletes which pass a size also end in free.
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

namespace {

// Split evenly among the senders: 1 thread sends 2000 frames, 4 threads send 500 each.
constexpr int kFramesPerIteration = 2000;

// Holds MB/s by frame size, such as "1400"; Report writes and reads it.
std::map<std::string, double>& baselines()
{
    static std::map<std::string, double> m;
    return m;
}

// Two callbacks matter here: the client login, which supplies the session id for sending, and the
// receive callback, which counts. The rest are empty because the interface has to be filled in.
class CountingManager : public p2p_acceptor_listener {
public:
    void on_login_p2p_svr(const std::string&, uint16_t, uint32_t) override {}
    void on_login_p2p_svr6(const std::string&, uint16_t, uint32_t) override {}
    void on_login_error_p2p_svr() override {}
    void on_login_error_p2p_svr6() override {}
    void on_disconnect_p2p_svr(uint32_t) override {}
    void on_disconnect_p2p_svr6(uint32_t) override {}
    void on_recv_p2p_svr_fwd(const char*, uint32_t, uint32_t, uint32_t) override {}
    void on_send_p2p_fwd_error(uint32_t) override {}
    void on_send_p2p_fwd_error6(uint32_t) override {}
    void on_login_client(uint32_t p2p_id, uint32_t) override { sid.store(p2p_id); }
    void on_login_client_ex(uint32_t, uint32_t, bool, const std::string&, uint16_t, uint16_t) override {}
    void on_login_client_ex6(uint32_t, uint32_t, bool, const std::string&, uint16_t) override {}
    void on_disconnect_client(uint32_t, uint32_t) override {}
    void on_disconnect_client_ex(uint32_t, uint32_t, bool) override {}
    void on_recv_client(const char*, uint32_t length, uint32_t, uint32_t) override
    {
        // The counters are only compared and subtracted, so relaxed increments suffice.
        frames.fetch_add(1, std::memory_order_relaxed);
        bytes.fetch_add(length, std::memory_order_relaxed);
    }
    void on_pong(uint32_t, uint32_t, uint32_t) override {}
    void on_p2p_pong(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void on_p2p_fwd_pong(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void on_sys_error() override {}

    std::atomic<uint32_t> sid{0};
    std::atomic<uint64_t> frames{0}, bytes{0};
};

// Two acceptors with one logged-in path from a to b.
struct Pair {
    // Logs the two acceptors in to each other without a server and leaves the outcome in ok;
    // callers must check ok before using a session id.
    Pair()
    {
        flogger::GetInitance()->Flag(LOG_LEVEL_ERROR);
        ok = a.init(&ma, 101, 0x7fff, "127.0.0.2", "", 0, 3, true) && b.init(&mb, 202, 0x7fff, "127.0.0.3", "", 0, 3, true);
        if (!ok) return;
        std::string ip;
        uint16_t pa = 0, pb = 0;
        // The ports are read back from the sockets after init, since each side needs the other's
        // actual port.
        a.udp4()->get_local(ip, pa);
        b.udp4()->get_local(ip, pb);
        // Each side's table gets the other's address, id and key before the connect: a learns 202
        // with b's key, b learns 101 with a's key.
        a.stun_engine()->stun_table().add(combind_ip_port(2, "127.0.0.3", pb), 202, b.own_key(), true);
        b.stun_engine()->stun_table().add(combind_ip_port(2, "127.0.0.2", pa), 101, a.own_key(), true);
        uint32_t sid = 0;
        ok = a.udp4()->connect("127.0.0.3", pb, 3, sid, 2, "") == P2P_OK;
        // Login finishes asynchronously on both sides. The loop polls up to 5000 times with 1 ms
        // sleeps, so a login that never comes ends in ok being false after some seconds.
        for (int i = 0; ok && i < 5000 && (ma.sid.load() == 0 || mb.sid.load() == 0); ++i) usleep(1000);
        ok = ok && ma.sid.load() != 0 && mb.sid.load() != 0;
    }
    // Declared before the acceptors, so the managers are destroyed after them; the acceptors are
    // given pointers to these objects.
    CountingManager ma, mb;
    p2p_acceptor a{64}, b{64};
    bool ok = false;
};

// Built on first use and shared by every size and sender combination, so the login is done once.
// It is never deleted, so no acceptor is torn down during static destruction.
Pair& pair()
{
    static Pair* p = new Pair;
    return *p;
}

// A null base marks the run as a baseline, and its MB/s is stored under key. Otherwise base is put
// in front of key to find the stored value, and vs_raw is left out if there is none.
void Report(benchmark::State& state, const std::string& key, uint64_t frames, uint64_t sent, uint64_t bytes,
            double seconds, const char* base)
{
    const double mbps = seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0;
    state.counters["frames/s"] = seconds > 0 ? static_cast<double>(frames) / seconds : 0;
    state.counters["MB/s"] = mbps;
    if (sent) state.counters["delivered"] = static_cast<double>(frames) / static_cast<double>(sent);
    if (!base) {
        baselines()[key] = mbps;
    } else {
        auto it = baselines().find(std::string(base) + key);
        if (it != baselines().end() && it->second > 0) state.counters["vs_raw"] = mbps / it->second;
    }
}

void BM_RawSendtoRecvfrom(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    const RawUdpRun run = RawUdpLoopback(state, size, kFramesPerIteration);
    Report(state, std::to_string(size), run.got, run.sent, run.bytes, run.seconds, nullptr);
}
BENCHMARK(BM_RawSendtoRecvfrom)->Arg(64)->Arg(512)->Arg(1400)->Unit(benchmark::kMillisecond);

// Key and iv are set again in every pass, so the figure includes the per-frame set-up as well as
// the encryption.
void BM_BareChaCha20Poly1305(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> key(32, 7), iv(12, 1), in(size, 'c'), out(size + 16), tag(16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n = 0, m = 0;
        EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key.data(), iv.data());
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(size));
        EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
        // The tag exists only after EncryptFinal, so this call cannot move up.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag.data());
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_BareChaCha20Poly1305)->Arg(64)->Arg(512)->Arg(1400);

void BM_SendP2p(benchmark::State& state)
{
    Pair& p = pair();
    if (!p.ok) {
        state.SkipWithError("the two acceptors did not log in");
        return;
    }
    const size_t size = static_cast<size_t>(state.range(0));
    const int senders = static_cast<int>(state.range(1));
    const uint32_t sid = p.ma.sid.load();
    const std::string frame(size, 'f');
    uint64_t sent = 0, allocs = 0, calls = 0;
    // The pair outlives each run and its counters keep growing, so this run's share is the
    // difference from these starting values.
    const uint64_t frames0 = p.mb.frames.load(), bytes0 = p.mb.bytes.load();
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::vector<std::thread> threads;
        std::atomic<uint64_t> ok{0}, thread_allocs{0};
        for (int s = 0; s < senders; ++s) {
            // Capturing the locals by reference works because every thread is joined within the
            // same iteration.
            threads.emplace_back([&] {
                // The difference covers just this thread's send loop; allocations on the
                // acceptors' own threads do not enter it.
                const uint64_t before = t_allocs;
                for (int i = 0; i < kFramesPerIteration / senders; ++i) {
                    if (p.a.send_p2p(sid, frame.data(), static_cast<uint32_t>(size)) == P2P_OK) ++ok;
                    if (i % 32 == 31) std::this_thread::yield();  // let the receiver keep up
                }
                thread_allocs += t_allocs - before;
            });
        }
        for (auto& t : threads) t.join();
        sent += ok.load();
        allocs += thread_allocs.load();
        // Counts attempts, whereas sent counts accepted frames, so allocs/frame is per call to
        // send_p2p, successful or not.
        calls += static_cast<uint64_t>(kFramesPerIteration / senders * senders);
        // What is still in flight arrives within a moment.
        const uint64_t want = frames0 + sent;
        // Bounded at 200 sleeps of 0.5 ms because straight datagrams can be lost and the count
        // might never reach want. The wait is part of the measured time.
        for (int i = 0; i < 200 && p.mb.frames.load() < want; ++i) usleep(500);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Report(state, std::to_string(size), p.mb.frames.load() - frames0, sent, p.mb.bytes.load() - bytes0, s,
           "");
    state.counters["allocs/frame"] = calls ? static_cast<double>(allocs) / static_cast<double>(calls) : 0;
}
// Six runs in all. Real time is used because the sending happens on other threads, which the main
// thread's CPU time would miss.
BENCHMARK(BM_SendP2p)
    ->ArgsProduct({{64, 512, 1400}, {1, 4}})
    ->ArgNames({"size", "senders"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Stays 0 until BM_CondVarQueue has run, which BM_QueueInLoop takes as no baseline.
double& condvar_rate()
{
    static double r = 0;
    return r;
}

void BM_CondVarQueue(benchmark::State& state)
{
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> q;
    std::atomic<uint64_t> ran{0};
    bool stop = false;
    std::thread consumer([&] {
        std::unique_lock<std::mutex> l(mu);
        for (;;) {
            // The predicate covers spurious wakeups and a notify that came before the consumer
            // began to wait.
            cv.wait(l, [&] { return stop || !q.empty(); });
            // Stop counts only once the queue is empty, so functions already posted still run.
            if (q.empty() && stop) return;
            auto f = std::move(q.front());
            q.pop_front();
            // The lock is released while the function runs, so the producer can go on posting, and
            // is taken again before the queue is next examined.
            l.unlock();
            f();
            l.lock();
        }
    });
    uint64_t posted = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> g(mu);
            q.emplace_back([&] { ran.fetch_add(1, std::memory_order_relaxed); });
        }
        // Notifying after the lock is released lets the woken consumer take it without first
        // blocking on the producer.
        cv.notify_one();
        ++posted;
    }
    while (ran.load() < posted) std::this_thread::yield();
    // The clock stops after the last function has run, so the rate covers execution and not just
    // posting.
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    {
        // Setting stop under the mutex keeps the change from falling between the consumer's
        // predicate check and its sleep, where the notify would be lost.
        std::lock_guard<std::mutex> g(mu);
        stop = true;
    }
    cv.notify_one();
    consumer.join();
    condvar_rate() = static_cast<double>(posted) / s;
    state.counters["funcs/s"] = condvar_rate();
}
BENCHMARK(BM_CondVarQueue)->UseRealTime();

void BM_QueueInLoop(benchmark::State& state)
{
    p2p::event_loop loop;
    loop.run();
    std::atomic<uint64_t> ran{0};
    uint64_t posted = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The function refers to the local ran, so the wait below must see all of them finish
        // before the loop stops and the locals go away.
        loop.queue_in_loop([&] { ran.fetch_add(1, std::memory_order_relaxed); });
        ++posted;
    }
    while (ran.load() < posted) std::this_thread::yield();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    loop.stop();
    const double rate = static_cast<double>(posted) / s;
    state.counters["funcs/s"] = rate;
    if (condvar_rate() > 0) state.counters["vs_condvar"] = rate / condvar_rate();
    // A value below 1 means one wakeup served several functions: 250 wakeups for 1000 functions
    // give 0.25.
    state.counters["wakeups/func"] = posted ? static_cast<double>(loop.wakeups()) / static_cast<double>(posted) : 0;
}
BENCHMARK(BM_QueueInLoop)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
