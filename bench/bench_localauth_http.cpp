// links: localauth zv_testing
// The loopback server's CheckLoginState route as pages call it, with 1, 8
// and 32 clients on kept-alive and on new connections: requests per second
// and the median and 99th-percentile latency, each beside a plain TLS echo
// route on a server of the same set-up (threads, keep-alive, key pair)
// measured in the same run. Loopback only; every run is bounded in requests
// and time.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "localauth/account_store.h"
#include "localauth/authorize_service.h"
#include "localauth/http_server.h"
#include "localauth/server_tls.h"
#include "localauth/tests/loopback_port.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/webapi/webapi_server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPageKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
// With 32 clients this allows at most 9,600 requests per server in one run; the time limit may end
// it sooner.
constexpr int kRequestsPerClient = 300;
// Checked before each request, not during one, so a request already under way can run past it,
// held back by the client's own read timeout.
constexpr auto kRunLimit = std::chrono::seconds(4);

struct Pki {
    zvtest::TestCA ca{"bench localauth root"};
    zvtest::KeyAndCert leaf = ca.Issue("127.0.0.1", "IP:127.0.0.1,DNS:localhost");
    std::string cert = leaf.CertPem();
    std::string key = zv_test::PrivateKeyPem(leaf.key.get());
};

Pki& GetPki()
{
    // Built once on first use, which is thread-safe, and never deleted, so servers and client
    // threads can hold on to it until the process ends.
    static Pki* p = new Pki;
    return *p;
}

// The service's server on a fresh port with one signed-in account and an
// open sign-on; the path and query a page's check sends.
struct Service {
    int port = 0;
    std::string target;
    bool ok = false;

    Service()
    {
        // Picked first because the listening address, the Host in the signing context and the
        // clients' Host header all have to name the same port.
        port = localauth_test::FreePort();
        localauth::Config c;
        c.server.http.read_timeout = 5000;
        c.server.http.write_timeout = 5000;
        c.server.http.keepalive = true;
        c.server.tls = localauth::TlsSection{GetPki().cert, GetPki().key};
        c.ports = localauth::PortsSection{{"127.0.0.1:" + std::to_string(port)}};
        c.settings.page_key = kPageKey;
        c.settings.sign_word = "zvt";
        c.settings.host_patterns = {"*.vynent.test"};
        localauth::HttpServerOptions o;
        o.service = std::make_shared<localauth::LocalAuthorizeService>(
            nullptr, localauth::SdkMgr(), localauth::AuthorizeSettings{kPageKey, "zvt", {"*.vynent.test"}});
        localauth::SdkMgr().UpdateCurrentAccountInfo(R"({"account":"alice","userid":3001,"client_name":"client_ruz"})");
        ok = !localauth::StartHTTPServer(&c, o);
        // One timestamp feeds both the key and the signature, and the same value goes into the
        // query. The context repeats the Host and Referer that Drive sends, and "rd" matches the
        // query's rd. The target is built once, so every request of a run is identical.
        const int64_t ts = ClockUnixSeconds();
        localauth::RequestContext ctx{Host(port), "https://www.vynent.test/login"};
        const std::string key = localauth::generateSignatureKey(ts, "rd", ctx, "zvt");
        localauth::GlobalSignOnKey().Set(key);
        target = "/login/check-login-state?timestamp=" + std::to_string(ts) + "&signature=" + localauth::TimestampSignature(ts, key) + "&rd=rd";
    }
    ~Service() { localauth::StopHTTPServer(); }
    static std::string Host(int port) { return "localhost.vynent.test:" + std::to_string(port); }
};

// A plain TLS server of the same set-up answering a fixed text.
struct Echo {
    // Declared before srv so that it is destroyed after it. The set-up callback captures this
    // object and attaches the keys while the SSLServer is being constructed, so Load has to come
    // first.
    localauth::ServerKeyPair keys;
    std::unique_ptr<httplib::SSLServer> srv;
    std::thread serving;
    int port = 0;
    std::string target = "/echo";

    Echo()
    {
        keys.Load(GetPki().cert, GetPki().key);
        srv = std::make_unique<httplib::SSLServer>([this](SSL_CTX& ctx) { return keys.Attach(&ctx); });
        // The server takes ownership of the pool returned here.
        srv->new_task_queue = [] { return new httplib::ThreadPool(static_cast<size_t>(localauth::kDefaultServerThreads)); };
        srv->set_keep_alive_max_count(static_cast<size_t>(localauth::kDefaultKeepAliveRequests));
        srv->set_keep_alive_timeout(localauth::kDefaultIdleSeconds);
        srv->set_tcp_nodelay(true);
        srv->Get("/echo", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"ok":true})", "application/json");
        });
        port = localauth_test::FreePort();
        srv->bind_to_port("127.0.0.1", port);
        serving = std::thread([this] { srv->listen_after_bind(); });
        // Waits about two seconds at most for the accept loop, so that start-up time does not
        // count in the echo figures.
        for (int i = 0; i < 2000 && !srv->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Echo()
    {
        // Stopping makes listen_after_bind return, which lets the join finish; destroying a thread
        // that is still joinable would terminate the program.
        srv->stop();
        serving.join();
    }
};

struct Figures {
    double rps = 0;
    double p50_us = 0;
    double p99_us = 0;
    int failed = 0;
};

// Runs one thread per client, each sending its next request only after the last has been answered,
// then merges the latencies. If no request succeeds, the rate and percentiles stay 0 and only the
// failure count is filled in.
Figures Drive(int port, const std::string& target, const std::string& host, int clients, bool keep_alive)
{
    // Each client appends only to its own vector, so no lock is needed; the vectors are read after
    // the threads are joined.
    std::vector<std::vector<double>> lat(static_cast<size_t>(clients));
    std::atomic<int> failed{0};
    const auto start = Clock::now();
    const auto deadline = start + kRunLimit;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            httplib::Headers h = {{"Host", host}, {"Referer", "https://www.vynent.test/login"}};
            std::unique_ptr<httplib::SSLClient> cli;
            for (int i = 0; i < kRequestsPerClient && Clock::now() < deadline; ++i) {
                // True on the first pass, after a failure, and on every pass without keep-alive.
                // The connection is opened inside Get, so the latency of a new connection includes
                // its TCP and TLS handshakes.
                if (!cli || !keep_alive) {
                    cli = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
                    cli->set_ca_cert_path(GetPki().ca.CAFile().c_str());
                    cli->enable_server_certificate_verification(true);
                    cli->set_keep_alive(keep_alive);
                    cli->set_read_timeout(5, 0);
                }
                const auto t0 = Clock::now();
                auto r = cli->Get(target.c_str(), h);
                const auto t1 = Clock::now();
                if (!r || r->status != 200) {
                    // Failures add no latency sample and do not count towards the request rate.
                    // Dropping the client makes the next pass start on a new connection.
                    ++failed;
                    cli.reset();
                    continue;
                }
                lat[static_cast<size_t>(c)].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            }
        });
    }
    for (auto& t : threads) t.join();
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
    Figures f;
    f.failed = failed.load();
    if (all.empty()) return f;
    std::sort(all.begin(), all.end());
    f.rps = static_cast<double>(all.size()) / secs;
    // Indexes into the sorted samples: 9,600 of them give all[4800] for the median and all[9504]
    // for the 99th percentile; a single sample gives all[0] for both.
    f.p50_us = all[all.size() / 2];
    f.p99_us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    return f;
}

void BM_CheckLoginState(benchmark::State& state)
{
    const int clients = static_cast<int>(state.range(0));
    const bool keep_alive = state.range(1) != 0;
    Figures svc, echo;
    for (auto _ : state) {
        {
            // The inner block destroys the service, and so stops its server, before the echo
            // server starts; the two never compete for the CPU.
            Service s;
            if (!s.ok) {
                state.SkipWithError("the server did not start");
                return;
            }
            svc = Drive(s.port, s.target, Service::Host(s.port), clients, keep_alive);
        }
        Echo e;
        echo = Drive(e.port, e.target, "127.0.0.1", clients, keep_alive);
    }
    state.counters["req_per_s"] = svc.rps;
    state.counters["p50_us"] = svc.p50_us;
    state.counters["p99_us"] = svc.p99_us;
    state.counters["echo_req_per_s"] = echo.rps;
    state.counters["echo_p50_us"] = echo.p50_us;
    state.counters["echo_p99_us"] = echo.p99_us;
    // Below 1 the service handles fewer requests per second than the echo; 0 also stands for an
    // echo run with no successes.
    state.counters["ratio"] = echo.rps > 0 ? svc.rps / echo.rps : 0;
    state.counters["failed"] = svc.failed + echo.failed;
    state.SetLabel(keep_alive ? "keep-alive" : "new connections");
}

// Six runs, three client counts by two connection modes. One iteration is enough because each
// already sends many requests, and real time is used because the work happens on other threads.
BENCHMARK(BM_CheckLoginState)
    ->ArgsProduct({{1, 8, 32}, {1, 0}})
    ->ArgNames({"clients", "keepalive"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
