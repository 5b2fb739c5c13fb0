// links: simple_rpc netlibs zbase
// Local RPC costs on loopback: calls per second and their p50/p99 on one call
// connection, beside a raw ping-pong of the same request and reply bytes over
// a plain socket pair (the floor the framework adds to); events per second to
// 1, 16 and 64 subscribed queues, beside writing the same event frames to as
// many plain sockets.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/logger/flogger.h"
#include "simple-rpc/rpc_wire.h"
#include "simple-rpc/rpc_server.h"
#include "simple-rpc/tests/echo_service.h"

namespace {

struct Server {
    Server()
    {
        flogger::GetInitance()->Flag(0);
        server.set_peer_uid_lookup([](int) -> int64_t { return 0; });
        // Every queue of the benchmark belongs to one user: the per-user cap
        // (32 by default) would close the 33rd queue of the 64-subscriber run.
        rpc::server_limits limits;
        limits.max_queue_per_uid = 128;
        server.set_limits(limits);
        server.register_service(0, &service);
        ok = server.start("127.0.0.1", 0, 0);
    }
    ~Server() { server.stop(); }
    rpc::testing::EchoService service;
    rpc::server_default server;
    bool ok = false;
};

void Percentiles(benchmark::State& state, std::vector<double>& us)
{
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_RpcCall(benchmark::State& state)
{
    Server s;
    rpc::wire::blocking_connection c;
    if (!s.ok || !c.connect("127.0.0.1", s.server.call_port(), 3000)) return state.SkipWithError("no server");
    const std::string req = rpc::wire::request_bytes("127.0.0.1", 0, 1, Json::Value(Json::objectValue));
    std::vector<double> us;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        rpc::wire::message_reader::item it;
        if (!c.send(req, 3000) || !c.read(it, 3000)) return state.SkipWithError("call failed");
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    state.SetItemsProcessed(state.iterations());
    Percentiles(state, us);
}
BENCHMARK(BM_RpcCall)->UseRealTime();

// The baseline: the same bytes both ways over a plain socket pair, the answer
// written back by a thread that only reads a request's worth and echoes the reply.
void BM_RawPingPong(benchmark::State& state)
{
    rpc::protocol::message__ reply;
    reply.type = 1;
    reply.body["result_code"] = 0;
    reply.body["return"] = true;
    reply.body["echo"] = Json::Value(Json::objectValue);
    const std::string req = rpc::wire::request_bytes("127.0.0.1", 0, 1, Json::Value(Json::objectValue));
    const std::string rsp = rpc::frame_server_message(reply);
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return state.SkipWithError("socketpair");
    std::thread peer([&] {
        std::vector<char> buf(req.size());
        for (;;) {
            size_t got = 0;
            while (got < req.size()) {
                ssize_t n = ::read(sv[1], buf.data() + got, req.size() - got);
                if (n <= 0) return;
                got += static_cast<size_t>(n);
            }
            if (::write(sv[1], rsp.data(), rsp.size()) != static_cast<ssize_t>(rsp.size())) return;
        }
    });
    std::vector<char> in(rsp.size());
    std::vector<double> us;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (::write(sv[0], req.data(), req.size()) != static_cast<ssize_t>(req.size())) break;
        size_t got = 0;
        while (got < rsp.size()) {
            ssize_t n = ::read(sv[0], in.data() + got, rsp.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    ::shutdown(sv[0], SHUT_RDWR);
    ::close(sv[0]);
    peer.join();
    ::close(sv[1]);
    state.SetItemsProcessed(state.iterations());
    Percentiles(state, us);
}
BENCHMARK(BM_RawPingPong)->UseRealTime();

// Drains a socket in the background, counting bytes.
struct Drain {
    explicit Drain(int fd) : fd(fd), t([this] { Run(); }) {}
    ~Drain()
    {
        stop = true;
        t.join();
    }
    void Run()
    {
        char buf[65536];
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            bytes += static_cast<uint64_t>(n);
        }
    }
    int fd;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> bytes{0};
    std::thread t;
};

void BM_RpcEvents(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Server s;
    if (!s.ok) return state.SkipWithError("no server");
    std::vector<std::unique_ptr<rpc::wire::blocking_connection>> queues;
    rpc::wire::blocking_connection c;
    if (!c.connect("127.0.0.1", s.server.call_port(), 3000)) return state.SkipWithError("no call connection");
    for (int i = 0; i < n; ++i) {
        queues.push_back(std::make_unique<rpc::wire::blocking_connection>());
        rpc::wire::message_reader::item g, r;
        if (!queues.back()->connect("127.0.0.1", s.server.queue_port(), 3000) || !queues.back()->read(g, 3000) ||
            !c.send(rpc::wire::subscribe_bytes("127.0.0.1", 0, g.message.body.asString()), 3000) || !c.read(r, 3000))
            return state.SkipWithError("no subscription");
    }
    std::vector<std::unique_ptr<Drain>> drains;
    for (auto& q : queues) drains.push_back(std::make_unique<Drain>(q->fd()));
    Json::Value p(Json::objectValue);
    p["status"] = 6;
    p["rpc_check"] = "abcdefgh";
    for (auto _ : state) s.service.Fire(100, p);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RpcEvents)->Arg(1)->Arg(16)->Arg(64)->UseRealTime();

// The baseline: the frames of those events, built once, written to as many plain sockets.
void BM_RawEventFrames(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Json::Value p(Json::objectValue);
    p["status"] = 6;
    p["rpc_check"] = "abcdefgh";
    rpc::protocol::message__ m;
    m.type = 1;
    m.body = rpc::protocol::event::make(100, "0x7f00", 1, p);
    std::vector<int> near_ends;
    std::vector<std::unique_ptr<Drain>> drains;
    std::vector<int> far_ends;
    for (int i = 0; i < n; ++i) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return state.SkipWithError("socketpair");
        near_ends.push_back(sv[0]);
        far_ends.push_back(sv[1]);
        drains.push_back(std::make_unique<Drain>(sv[1]));
    }
    for (auto _ : state) {
        // As the server does: one frame per subscriber, rendered per event.
        for (int fd : near_ends) {
            std::string frame = rpc::frame_server_message(m);
            if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) < 0) break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
    for (int fd : near_ends) ::shutdown(fd, SHUT_RDWR);
    drains.clear();
    for (int fd : near_ends) ::close(fd);
    for (int fd : far_ends) ::close(fd);
}
BENCHMARK(BM_RawEventFrames)->Arg(1)->Arg(16)->Arg(64)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
