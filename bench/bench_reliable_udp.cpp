// links: udplib3 netbase zbase
// Goodput of 8 MiB over a 20 ms round trip at 0 %, 1 % and 5 % loss for the
// reliable-UDP carriages: the KCP stream, the pseudo-TCP stream, big packets
// (one 64 KiB message in flight) and stop-and-wait (one acknowledged 1358-byte
// datagram in flight, stopped after 10 s), with retransmissions and the p99
// latency of a message from SendTo to OnRecieve.
//
// Two series:
//  - BM_Memory: both stacks on the in-memory network on the simulated clock
//    (any user); the baseline of each row is the pseudo-TCP stream at the same
//    loss, measured in the same run (vs_pseudotcp).
//  - BM_Link: over a veth pair between two namespaces with netem on both ends,
//    run by bench/reliable_udp.sh as root; the receivers are this program
//    started with --serve=ADDRESS in the other namespace. Kernel TCP over the
//    same link comes first and every row gives its ratio to it (vs_tcp).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/logger/flogger.h"
#include "base/manual_clock.h"
#include "netbase/memorysocketserver.h"
#include "udplib3/tests/memory_stack.h"
#include "udplib3/udpstack.h"

namespace {

using talk_base::SocketAddress;

constexpr size_t kTotal = 8 * 1024 * 1024;
constexpr size_t kMessage = 64 * 1024;
constexpr size_t kStopAndWaitMessage = 1358;
constexpr uint32_t kOneWayMs = 10;
constexpr int kCipherMode = 1;
// Stop-and-wait moves one datagram per round trip: it is stopped here.
constexpr double kStopAndWaitCapS = 10.0;
// Any other carriage that has not finished by then is reported as stalled.
constexpr double kCapS = 120.0;
// Messages handed to the stack ahead of their OnSendOk.
constexpr int kAhead = 16;
constexpr uint16_t kTcpPort = 15601;

enum Carriage { kKcp, kPseudoTcp, kBigPackets, kStopAndWait, kCarriages };
const char* const kNames[] = {"kcp", "pseudotcp", "bigpackets", "stopandwait"};
// Receiver ports of the --serve side, one stack per carriage.
const uint16_t kPorts[] = {15610, 15611, 15612, 15613};

bool g_simulated = false;

int64_t NowUs()
{
    if (g_simulated) return static_cast<int64_t>(ClockTickMs()) * 1000;
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

size_t MessageSize(Carriage c)
{
    return c == kStopAndWait ? kStopAndWaitMessage : kMessage;
}

// Data datagrams a carriage needs for `messages` messages of `size` bytes
// with no loss; what the sender wrote beyond that it wrote again.
uint64_t NeededDatagrams(Carriage c, uint64_t messages, size_t size)
{
    const uint64_t framed = messages * (size + 4);
    switch (c) {
    case kKcp:
        return (framed + 1337) / 1338;
    case kPseudoTcp:
        return (framed + 1275) / 1276;
    case kBigPackets:
        return messages * ((size + 16 + 1311) / 1312 + 1);
    default:
        return messages;
    }
}

int64_t P99(std::vector<int64_t> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

// Messages: 'D' + 8-byte send time + filler; 'F' asks for the report; the
// report is 'R' + p99 (us, 8 bytes) + bytes received (8 bytes).
struct Report {
    int64_t p99_us = 0;
    uint64_t bytes = 0;
};

// The in-memory socket server of a stack on the in-memory network (made
// before the stack, gone after it); none for the system's sockets.
struct MaybeMemoryServer {
    explicit MaybeMemoryServer(talk_base::MemoryNetwork* net)
    {
        if (net) server = std::make_unique<talk_base::MemorySocketServer>(net);
    }
    std::unique_ptr<talk_base::MemorySocketServer> server;
};

// Both ends in one class: a receiver answers 'F' with its report; a sender
// keeps kAhead messages in the stack until it has sent what it was asked to.
// The stack may call back from inside SendTo, so the lock is re-entrant.
class BenchStack : private MaybeMemoryServer, public CUdpStack {
public:
    BenchStack(talk_base::MemoryNetwork* net, Carriage c)
        : MaybeMemoryServer(net), CUdpStack(server.get()), carriage_(c)
    {
        SetKcpSupport(c == kKcp);
        SetPseudoTcpMode(c == kPseudoTcp);
        if (net) SetThreadsStartedByOpen(false);
    }
    ~BenchStack() override { Close(); }
    talk_base::MemorySocketServer* memory_server() { return server.get(); }

    void OnConnectOK(CSockItem* item, int) override
    {
        std::lock_guard<std::recursive_mutex> l(mu_);
        connected_ = true;
        peer_ = item->key;
        cv_.notify_all();
    }
    void OnDisconnect(CSockItem*, int) override
    {
        std::lock_guard<std::recursive_mutex> l(mu_);
        disconnected_ = true;
        cv_.notify_all();
    }
    void OnRecieve(CSockItem* item, const char* data, int length) override
    {
        if (length < 1) return;
        std::lock_guard<std::recursive_mutex> l(mu_);
        if (data[0] == 'D' && length >= 9) {
            int64_t sent;
            std::memcpy(&sent, data + 1, 8);
            latencies_.push_back(NowUs() - sent);
            received_ += static_cast<uint64_t>(length);
        } else if (data[0] == 'F') {
            char r[17] = {'R'};
            const int64_t p99 = P99(latencies_);
            std::memcpy(r + 1, &p99, 8);
            std::memcpy(r + 9, &received_, 8);
            latencies_.clear();
            received_ = 0;
            reply_.assign(r, sizeof r);
            SendTo(reply_.data(), static_cast<int>(reply_.size()), item->key, nullptr, true);
        } else if (data[0] == 'R' && length >= 17) {
            std::memcpy(&report_.p99_us, data + 1, 8);
            std::memcpy(&report_.bytes, data + 9, 8);
            reported_ = true;
            cv_.notify_all();
        }
    }
    void OnSendOk(CSockItem*, void* tag, const char*) override
    {
        std::lock_guard<std::recursive_mutex> l(mu_);
        if (tag != &payload_) return;
        acked_ += MessageSize(carriage_);
        --outstanding_;
        FillLocked();
    }
    void OnSendFailed(CSockItem*, void* tag, const char*, int, int) override
    {
        std::lock_guard<std::recursive_mutex> l(mu_);
        if (tag == &payload_) failed_ = true;
        cv_.notify_all();
    }
    void OnRecieveUnkownMsg(const SocketAddress&, const char*, int) override {}
    void OnRecieveStraight(CSockItem*, const char*, int) override {}

    // Sender side: starts sending `messages` messages on the connection.
    void Start(uint64_t messages, double cap_s)
    {
        std::lock_guard<std::recursive_mutex> l(mu_);
        payloads_.assign(static_cast<size_t>(kAhead), std::string(MessageSize(carriage_), 'x'));
        for (auto& p : payloads_) p[0] = 'D';
        to_send_ = messages;
        started_us_ = NowUs();
        cap_us_ = static_cast<int64_t>(cap_s * 1e6);
        FillLocked();
    }
    // Whether every message was sent (or the cap passed) and nothing is outstanding.
    bool SendDone()
    {
        std::lock_guard<std::recursive_mutex> l(mu_);
        FillLocked();
        return failed_ || (outstanding_ == 0 && (sent_ == to_send_ || NowUs() - started_us_ >= cap_us_));
    }
    void AskReport()
    {
        static const char fin = 'F';
        SendTo(&fin, 1, peer_, nullptr, true);
    }
    template <class Pred>
    bool WaitFor(Pred p, double seconds)
    {
        std::unique_lock<std::recursive_mutex> l(mu_);
        return cv_.wait_for(l, std::chrono::duration<double>(seconds), [&] { return p(); });
    }

    bool connected_ = false, disconnected_ = false, reported_ = false, failed_ = false;
    SOCK_INDEX2 peer_;
    Report report_;
    uint64_t acked_ = 0, sent_ = 0;
    std::recursive_mutex mu_;
    std::condition_variable_any cv_;

private:
    void FillLocked()
    {
        while (outstanding_ < (carriage_ == kStopAndWait ? 1 : kAhead) && sent_ < to_send_ &&
               NowUs() - started_us_ < cap_us_) {
            std::string& p = payloads_[sent_ % payloads_.size()];
            const int64_t now = NowUs();
            std::memcpy(p.data() + 1, &now, 8);
            // The tag marks bench payloads; the buffer is only read until OnSendOk.
            if (SendTo(p.data(), static_cast<int>(p.size()), peer_, &payload_, true) != 0) {
                failed_ = true;
                return;
            }
            ++sent_;
            ++outstanding_;
        }
    }

    Carriage carriage_;
    std::vector<std::string> payloads_;
    int payload_ = 0;
    std::string reply_;
    std::vector<int64_t> latencies_;
    uint64_t received_ = 0;
    uint64_t to_send_ = 0;
    int outstanding_ = 0;
    int64_t started_us_ = 0, cap_us_ = 0;
};

struct Result {
    bool ok = false;
    double seconds = 0;
    uint64_t bytes = 0;
    uint64_t datagrams = 0;
    int64_t p99_us = 0;
    uint64_t messages = 0;
};

void SetCounters(benchmark::State& state, Carriage c, const Result& r, double baseline_mibps, const char* ratio)
{
    const double mib = 1024.0 * 1024.0;
    const double goodput = r.seconds > 0 ? r.bytes / r.seconds / mib : 0;
    const uint64_t needed = NeededDatagrams(c, r.bytes / MessageSize(c), MessageSize(c));
    state.counters["MiBps"] = goodput;
    state.counters[ratio] = baseline_mibps > 0 ? goodput / baseline_mibps : 0;
    state.counters["retransmits"] = static_cast<double>(r.datagrams > needed ? r.datagrams - needed : 0);
    state.counters["p99_ms"] = r.p99_us / 1000.0;
    state.counters["MiB"] = r.bytes / mib;
    state.counters["seconds"] = r.seconds;
}

// --- in-memory series --------------------------------------------------------

struct MemoryWorld {
    explicit MemoryWorld(double loss, Carriage c) : scope(clock), net(7), a(&net, c), b(&net, c)
    {
        g_simulated = true;
        net.SetConditions({loss, kOneWayMs, 0});
        uint16_t pa = 15200, pb = 15300;
        a.Open(pa, SocketAddress("127.0.0.1", 0));
        b.Open(pb, SocketAddress("127.0.0.1", 0));
        sender = a.getAddress();
        net.SetTap([this](const SocketAddress& from, const SocketAddress&, const std::string& bytes) {
            if (from == sender && bytes.size() > 5 && bytes[5] != 7) ++datagrams;
        });
    }
    ~MemoryWorld() { g_simulated = false; }
    void Pump()
    {
        for (int i = 0; i < 1000; ++i) {
            const size_t done = udptest::PumpStackThreads(a, *a.memory_server(), 100000) +
                                udptest::PumpStackThreads(b, *b.memory_server(), 100000);
            if (done == 0 && net.NextDueMs() != 0) return;
        }
    }
    int NextDelay(BenchStack& s)
    {
        int best = -1;
        for (talk_base::Thread* t : {s.getSocketThread(), s.getUserThread(), s.getEventThread()}) {
            if (!t) continue;
            const int d = t->GetDelay();
            if (d >= 0 && (best < 0 || d < best)) best = d;
        }
        return best;
    }
    // Steps the simulated clock from deadline to deadline until done() or the limit.
    template <class F>
    bool RunUntil(F done, uint64_t limit_ms)
    {
        const uint64_t end = clock.TickMs() + limit_ms;
        while (clock.TickMs() < end) {
            Pump();
            if (done()) return true;
            int64_t next = net.NextDueMs();
            for (BenchStack* s : {&a, &b}) {
                const int d = NextDelay(*s);
                if (d >= 0 && (next < 0 || d < next)) next = d;
            }
            clock.Advance(static_cast<uint64_t>(std::clamp<int64_t>(next, 1, 1000)));
        }
        return done();
    }

    ManualClock clock;
    CScopedProcessClock scope;
    talk_base::MemoryNetwork net;
    BenchStack a, b;
    SocketAddress sender;
    uint64_t datagrams = 0;
};

Result RunMemory(Carriage c, double loss)
{
    Result r;
    MemoryWorld w(loss, c);
    SOCK_INDEX2 key;
    if (w.a.SendConnectMsg(w.b.getAddress(), "", &key, nullptr, kCipherMode, 90000) != 0) return r;
    if (!w.RunUntil([&] { return w.a.connected_ && w.b.connected_; }, 30000)) return r;
    const uint64_t messages = kTotal / MessageSize(c);
    const double cap = c == kStopAndWait ? kStopAndWaitCapS : kCapS;
    const int64_t start = NowUs();
    w.datagrams = 0;
    w.a.Start(messages, cap);
    if (!w.RunUntil([&] { return w.a.SendDone(); }, static_cast<uint64_t>(cap * 1000) + 1000)) return r;
    w.a.AskReport();
    if (!w.RunUntil([&] { return w.a.reported_; }, 30000)) return r;
    r.seconds = (NowUs() - start) / 1e6;
    r.bytes = w.a.acked_;
    r.p99_us = w.a.report_.p99_us;
    r.datagrams = w.datagrams;
    r.ok = !w.a.failed_;
    return r;
}

std::map<int, double> g_memory_pseudotcp;

void BM_Memory(benchmark::State& state)
{
    const auto c = static_cast<Carriage>(state.range(0));
    const int loss = static_cast<int>(state.range(1));
    Result r;
    for (auto _ : state) {
        r = RunMemory(c, loss / 100.0);
        if (!r.ok) {
            state.SkipWithError("transfer did not finish");
            return;
        }
    }
    const double mibps = r.seconds > 0 ? r.bytes / r.seconds / (1024.0 * 1024.0) : 0;
    if (c == kPseudoTcp) g_memory_pseudotcp[loss] = mibps;
    state.SetLabel(std::string(kNames[c]) + " loss " + std::to_string(loss) + "%");
    SetCounters(state, c, r, g_memory_pseudotcp[loss], "vs_pseudotcp");
}

// Pseudo-TCP first at each loss: it is the row's baseline.
void MemoryArgs(benchmark::internal::Benchmark* b)
{
    for (int loss : {0, 1, 5})
        for (int c : {kPseudoTcp, kKcp, kBigPackets, kStopAndWait}) b->Args({c, loss});
}
BENCHMARK(BM_Memory)->Apply(MemoryArgs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- namespace series --------------------------------------------------------

std::string g_peer;  // receiver address of the link series
int g_loss = -1;     // loss of the link, as netem was set up by the script
double g_tcp_mibps = 0;

uint64_t UdpOutDatagrams()
{
    // Counted per namespace: the sender's namespace holds only the sender.
    std::ifstream f("/proc/self/net/snmp");
    std::string line, header;
    while (std::getline(f, line)) {
        if (line.rfind("Udp:", 0) != 0) continue;
        if (header.empty()) {
            header = line;
            continue;
        }
        std::istringstream hs(header), vs(line);
        std::string name, value;
        while (hs >> name && vs >> value)
            if (name == "OutDatagrams") return std::stoull(value);
        return 0;
    }
    return 0;
}

Result RunLinkUdp(Carriage c)
{
    Result r;
    BenchStack a(nullptr, c);
    uint16_t port = 0;
    if (a.Open(port, SocketAddress("0.0.0.0", 0)) != 0) return r;
    SOCK_INDEX2 key;
    if (a.SendConnectMsg(SocketAddress(g_peer, kPorts[c]), "", &key, nullptr, kCipherMode, 90000) != 0) return r;
    if (!a.WaitFor([&] { return a.connected_ || a.disconnected_; }, 30) || !a.connected_) return r;
    const uint64_t messages = kTotal / MessageSize(c);
    const double cap = c == kStopAndWait ? kStopAndWaitCapS : kCapS;
    const uint64_t out0 = UdpOutDatagrams();
    const int64_t start = NowUs();
    a.Start(messages, cap);
    for (int i = 0; i < static_cast<int>(cap * 100) + 100 && !a.SendDone(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    a.AskReport();
    if (!a.WaitFor([&] { return a.reported_ || a.disconnected_; }, 30) || !a.reported_) return r;
    r.seconds = (NowUs() - start) / 1e6;
    r.datagrams = UdpOutDatagrams() - out0;
    r.bytes = a.acked_;
    r.p99_us = a.report_.p99_us;
    r.ok = !a.failed_;
    a.Disconnect(key);
    return r;
}

bool WriteAll(int fd, const char* p, size_t n)
{
    while (n) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool ReadAll(int fd, char* p, size_t n)
{
    while (n) {
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

Result RunLinkTcp()
{
    Result r;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return r;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kTcpPort);
    ::inet_pton(AF_INET, g_peer.c_str(), &to.sin_addr);
    timeval tv{static_cast<time_t>(kCapS), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return r;
    }
    std::string msg(kMessage, 'x');
    const int64_t start = NowUs();
    bool ok = true;
    for (size_t i = 0; ok && i < kTotal / kMessage; ++i) {
        const int64_t now = NowUs();
        std::memcpy(msg.data(), &now, 8);
        ok = WriteAll(fd, msg.data(), msg.size());
    }
    char rep[16];
    ok = ok && ReadAll(fd, rep, sizeof rep);
    r.seconds = (NowUs() - start) / 1e6;
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0) r.datagrams = info.tcpi_total_retrans;
    ::close(fd);
    if (!ok) return r;
    std::memcpy(&r.p99_us, rep, 8);
    std::memcpy(&r.bytes, rep + 8, 8);
    r.ok = r.bytes == kTotal;
    return r;
}

void BM_Link(benchmark::State& state)
{
    if (g_peer.empty()) {
        state.SkipWithError("needs the namespace link: run bench/reliable_udp.sh as root");
        return;
    }
    const int c = static_cast<int>(state.range(0));
    Result r;
    for (auto _ : state) r = c == kCarriages ? RunLinkTcp() : RunLinkUdp(static_cast<Carriage>(c));
    if (!r.ok) {
        state.SkipWithError("transfer did not finish");
        return;
    }
    const double mib = 1024.0 * 1024.0;
    const double mibps = r.seconds > 0 ? r.bytes / r.seconds / mib : 0;
    state.SetLabel(std::string(c == kCarriages ? "tcp" : kNames[c]) + " loss " + std::to_string(g_loss) + "%");
    if (c == kCarriages) {
        g_tcp_mibps = mibps;
        state.counters["MiBps"] = mibps;
        state.counters["vs_tcp"] = 1.0;
        state.counters["retransmits"] = static_cast<double>(r.datagrams);
        state.counters["p99_ms"] = r.p99_us / 1000.0;
        state.counters["MiB"] = r.bytes / mib;
        state.counters["seconds"] = r.seconds;
        return;
    }
    SetCounters(state, static_cast<Carriage>(c), r, g_tcp_mibps, "vs_tcp");
}
// Kernel TCP first: it is the baseline of the rows after it.
BENCHMARK(BM_Link)
    ->Arg(kCarriages)
    ->Arg(kKcp)
    ->Arg(kPseudoTcp)
    ->Arg(kBigPackets)
    ->Arg(kStopAndWait)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// --- receiver side (--serve=ADDRESS) -----------------------------------------

void ServeTcp(int listener)
{
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        std::vector<int64_t> latencies;
        std::string msg(kMessage, '\0');
        uint64_t bytes = 0;
        while (bytes < kTotal && ReadAll(fd, msg.data(), msg.size())) {
            int64_t sent;
            std::memcpy(&sent, msg.data(), 8);
            latencies.push_back(NowUs() - sent);
            bytes += msg.size();
        }
        char rep[16];
        const int64_t p99 = P99(latencies);
        std::memcpy(rep, &p99, 8);
        std::memcpy(rep + 8, &bytes, 8);
        WriteAll(fd, rep, sizeof rep);
        ::close(fd);
    }
}

int Serve(const std::string& address)
{
    std::vector<std::unique_ptr<BenchStack>> stacks;
    for (int c = 0; c < kCarriages; ++c) {
        auto s = std::make_unique<BenchStack>(nullptr, static_cast<Carriage>(c));
        uint16_t port = kPorts[c];
        if (s->Open(port, SocketAddress(address, 0)) != 0 || port != kPorts[c]) {
            std::fprintf(stderr, "cannot bind %s:%u\n", address.c_str(), kPorts[c]);
            return 1;
        }
        stacks.push_back(std::move(s));
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(kTcpPort);
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 4) != 0) {
        std::fprintf(stderr, "cannot listen on %s:%u\n", address.c_str(), kTcpPort);
        return 1;
    }
    std::printf("serving on %s\n", address.c_str());
    std::fflush(stdout);
    ServeTcp(listener);  // until the script stops this process
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> rest;
    std::string serve;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--serve=", 0) == 0) {
            serve = a.substr(8);
        } else if (a.rfind("--peer=", 0) == 0) {
            g_peer = a.substr(7);
        } else if (a.rfind("--loss=", 0) == 0) {
            g_loss = std::stoi(a.substr(7));
        } else {
            rest.push_back(argv[i]);
        }
    }
    flogger::GetInitance()->Flag(0);
    if (!serve.empty()) return Serve(serve);
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
