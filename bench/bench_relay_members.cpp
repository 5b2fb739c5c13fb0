// links: zv_testing vpn netlibs netbase zbase OpenSSL::SSL OpenSSL::Crypto
// Several members at once through the test relay over loopback TLS: each
// member sends Ethernet frames (message 0x80007) of four flows to the next
// member in a ring and reads what the one before it sends, all members at the
// same time. The baseline, run first in the same process, is a bare TLS byte
// relay with as many decryptions and encryptions and no framing, routing or
// queues: one thread per member copying from that member's connection to the
// next member's, each direction a connection of its own so no TLS session is
// shared between threads. "vs_bare_relay" is the test relay's throughput over
// the bare relay's (goal 0.9 or more at four members).
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/httpserver/test_http_server.h"
#include "testing/relay/relay_client.h"
#include "testing/relay/relay_server.h"
#include "testing/webapi/webapi_server.h"
#include "vpn/relay/relay_codec.h"

namespace {

using namespace vpnmsg;

constexpr int kFlows = 4;
constexpr int kPerFlow = 16;  // frames of each flow per round
constexpr int kRound = kFlows * kPerFlow;

// Bytes a second of the bare relay, by member count, for the ratio.
std::map<int64_t, double>& BareRates()
{
    static std::map<int64_t, double> m;
    return m;
}

std::string MemberFixture(int members)
{
    std::string s = R"({"accounts": [)";
    for (int i = 0; i < members; ++i) {
        if (i) s += ",";
        s += R"({"account": "m)" + std::to_string(i) + R"(", "hostid": )" + std::to_string(1001 + i) +
             R"(, "session": {"ip": "10.26.0.)" + std::to_string(2 + i) + R"("}, "network": [{"networkid": 5001}]})";
    }
    return s + "]}";
}

// To member `to` (its derived MAC 02:00:00:<id>), flow `flow`.
std::string RingFrame(uint32_t to, int flow, size_t len)
{
    std::string f(len, char('a' + flow));
    const uint8_t dst[6] = {0x02, 0, 0, uint8_t(to >> 16), uint8_t(to >> 8), uint8_t(to)};
    std::memcpy(f.data(), dst, 6);
    std::memset(f.data() + 6, 0x02, 6);
    f[12] = char(0x88);
    f[13] = char(0xB5);
    return f;
}

std::string RoundFor(uint32_t to, size_t len)
{
    std::string round;
    for (int n = 0; n < kPerFlow; ++n)
        for (int flow = 0; flow < kFlows; ++flow) round += FrameMessage(kEthernetFrame, RingFrame(to, flow, len));
    return round;
}

// Runs `rounds` rounds on every member's thread at once, one round ahead:
// send a round, read the one before it. Returns false when any member lost a
// frame.
bool RunRing(std::vector<std::unique_ptr<zv_test::RelayClient>>& send, std::vector<zv_test::RelayClient*>& recv,
             const std::vector<std::string>& round, int rounds)
{
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < send.size(); ++i)
        threads.emplace_back([&, i] {
            zv_test::RelayClient::Message m;
            auto read_round = [&] {
                for (int k = 0; k < kRound && ok.load(); ++k)
                    if (!recv[i]->ReadType(kEthernetFrame, m)) ok = false;
            };
            for (int r = 0; r < rounds && ok.load(); ++r) {
                if (!send[i]->SendRaw(round[i])) ok = false;
                if (r > 0) read_round();
            }
            read_round();
        });
    for (auto& t : threads) t.join();
    return ok.load();
}

constexpr int kRoundsPerIteration = 8;

// The bare relay: connection 2i is member i's way in, 2i+1 its way out;
// thread i copies from 2i to 2(i+1)+1.
class BareTlsRelay {
public:
    bool Start(const zvtest::KeyAndCert& leaf, int members)
    {
        ctx_ = zv_test::NewServerTlsContext(leaf.CertPem(), zv_test::PrivateKeyPem(leaf.key.get()));
        listen_ = zv_test::ListenTcp("127.0.0.1", 0, 0, port_);
        if (!ctx_ || listen_ < 0) return false;
        members_ = members;
        acceptor_ = std::thread([this] {
            for (int k = 0; k < 2 * members_; ++k) {
                int fd = ::accept(listen_, nullptr, nullptr);
                if (fd < 0) return;
                int one = 1;  // as the test relay does
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                SSL* ssl = SSL_new(ctx_);
                SSL_set_fd(ssl, fd);
                if (SSL_accept(ssl) != 1) {
                    SSL_free(ssl);
                    ::close(fd);
                    return;
                }
                fds_.push_back(fd);
                ssls_.push_back(ssl);
            }
            for (int i = 0; i < members_; ++i)
                copiers_.emplace_back([this, i] {
                    SSL* in = ssls_[2 * i];
                    SSL* out = ssls_[2 * ((i + 1) % members_) + 1];
                    std::vector<char> buf(64 * 1024);
                    for (;;) {
                        const int n = SSL_read(in, buf.data(), static_cast<int>(buf.size()));
                        if (n <= 0) return;
                        for (int off = 0; off < n;) {
                            const int w = SSL_write(out, buf.data() + off, n - off);
                            if (w <= 0) return;
                            off += w;
                        }
                    }
                });
        });
        return true;
    }
    uint16_t port() const { return port_; }
    ~BareTlsRelay()
    {
        if (acceptor_.joinable()) acceptor_.join();
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
        for (auto& t : copiers_) t.join();
        for (SSL* s : ssls_) SSL_free(s);
        for (int fd : fds_) ::close(fd);
        if (listen_ >= 0) ::close(listen_);
        if (ctx_) SSL_CTX_free(ctx_);
    }

private:
    SSL_CTX* ctx_ = nullptr;
    int listen_ = -1;
    uint16_t port_ = 0;
    int members_ = 0;
    std::thread acceptor_;
    std::vector<int> fds_;
    std::vector<SSL*> ssls_;
    std::vector<std::thread> copiers_;
};

void ReportRate(benchmark::State& state, double seconds, size_t frame, int members, bool bare)
{
    const double bytes = double(state.iterations()) * kRoundsPerIteration * kRound * double(frame) * members;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    const double rate = seconds > 0 ? bytes / seconds : 0;
    state.counters["MB/s"] = rate / 1e6;
    if (bare) {
        BareRates()[members * 100000 + int64_t(frame)] = rate;
    } else if (auto it = BareRates().find(members * 100000 + int64_t(frame)); it != BareRates().end() && it->second > 0) {
        state.counters["vs_bare_relay"] = rate / it->second;
    }
}

// The benchmark's loop over RunRing, and its figures.
void TimeRing(benchmark::State& state, std::vector<std::unique_ptr<zv_test::RelayClient>>& send,
              std::vector<zv_test::RelayClient*>& recv, const std::vector<std::string>& round, size_t frame,
              int members, bool bare)
{
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!RunRing(send, recv, round, kRoundsPerIteration)) {
            state.SkipWithError("lost");
            break;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    ReportRate(state, seconds, frame, members, bare);
}

void BM_BareTlsByteRelayRing(benchmark::State& state)
{
    const int members = static_cast<int>(state.range(0));
    const size_t frame = static_cast<size_t>(state.range(1));
    zvtest::TestCA ca;
    auto leaf = ca.Issue("relay", "DNS:localhost,IP:127.0.0.1");
    BareTlsRelay relay;
    if (!relay.Start(leaf, members)) {
        state.SkipWithError("the bare relay did not start");
        return;
    }
    std::vector<std::unique_ptr<zv_test::RelayClient>> ways;
    for (int k = 0; k < 2 * members; ++k) {
        ways.push_back(std::make_unique<zv_test::RelayClient>());
        if (!ways.back()->Connect(relay.port(), "localhost")) {
            state.SkipWithError("connect");
            return;
        }
    }
    std::vector<std::unique_ptr<zv_test::RelayClient>> send;
    std::vector<zv_test::RelayClient*> recv;
    std::vector<std::string> round;
    for (int i = 0; i < members; ++i) {
        send.push_back(std::move(ways[2 * i]));
        recv.push_back(ways[2 * i + 1].get());
        round.push_back(RoundFor(1001 + uint32_t((i + 1) % members), frame));
    }
    TimeRing(state, send, recv, round, frame, members, true);
    for (int i = 0; i < members; ++i) {
        send[i]->Close();
        ways[2 * i + 1]->Close();
    }
}

void BM_TestRelayRing(benchmark::State& state)
{
    const int members = static_cast<int>(state.range(0));
    const size_t frame = static_cast<size_t>(state.range(1));
    zvtest::TestCA ca;
    auto leaf = ca.Issue("relay", "DNS:localhost,IP:127.0.0.1");
    zv_test::RelayServer relay;
    zv_test::RelayServer::Options o;
    o.cert_pem = leaf.CertPem();
    o.key_pem = zv_test::PrivateKeyPem(leaf.key.get());
    o.keep_records = false;
    o.io_threads = static_cast<unsigned>(state.range(2));
    std::string error;
    if (!relay.LoadFixtureText(MemberFixture(members), error) || !relay.Start(o, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<std::unique_ptr<zv_test::RelayClient>> send;
    std::vector<zv_test::RelayClient*> recv;
    std::vector<std::string> round;
    zv_test::RelayClient::Message m;
    for (int i = 0; i < members; ++i) {
        send.push_back(std::make_unique<zv_test::RelayClient>());
        const std::string name = "m" + std::to_string(i);
        if (!send.back()->Connect(relay.port(), "localhost") ||
            !send.back()->Join("h", 5001, 1001 + uint32_t(i), Base64Encode("key-" + name)) ||
            !send.back()->ReadType(kJoinGroupRes, m)) {
            state.SkipWithError("join failed");
            return;
        }
        recv.push_back(send.back().get());
        round.push_back(RoundFor(1001 + uint32_t((i + 1) % members), frame));
    }
    TimeRing(state, send, recv, round, frame, members, false);
    state.counters["dropped"] = static_cast<double>(relay.stats().frames_dropped);
}

}  // namespace

// Members, frame bytes (and the test relay's TLS threads); the bare relay
// first, so its figure is there for the ratio.
BENCHMARK(BM_BareTlsByteRelayRing)->Args({2, 1300})->Args({4, 1300})->UseRealTime();
BENCHMARK(BM_TestRelayRing)->Args({2, 1300, 4})->Args({4, 1300, 1})->Args({4, 1300, 4})->UseRealTime();

BENCHMARK_MAIN();
