// The public-TTL probe of p2p_server_connect: one ICMP echo to this host's
// public address, whose reply left the gateway with TTL 64 and lost one per
// router on the way back, so 64 minus the TTL that arrives is the number of
// routers between this host and its public address.
#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <random>

#include "base/logger/flogger.h"
#include "minivpn/p2p/p2p_server_connect.h"

namespace {

constexpr size_t kEchoSize = 40;
constexpr size_t kReplyBuffer = 1024;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kEchoReply = 0;
// Any fixed text of eight characters.
constexpr char kMarker[8] = {'z', 'v', 'h', 'o', 'p', 'c', 'n', 't'};
// A raw socket sees every ICMP packet of the host: this many unrelated ones
// at most are passed over before the probe gives up.
constexpr int kMaxForeignReplies = 32;

std::atomic<uint16_t> g_probe_seq{0};

uint16_t NextIdentifier()
{
    static std::mutex mu;
    static std::mt19937 gen{std::random_device{}()};
    std::lock_guard<std::mutex> g(mu);
    return static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 65534)(gen));
}

}  // namespace

void p2p_server_connect::check_public_ttl()
{
    if (hop_count_.load() != 0) return;
    std::lock_guard<std::mutex> g(probe_thread_mu_);
    stop_probe_locked();
    probe_stop_.store(false);
    Start(this);
}

void p2p_server_connect::stop_probe()
{
    std::lock_guard<std::mutex> g(probe_thread_mu_);
    stop_probe_locked();
}

void p2p_server_connect::stop_probe_locked()
{
    probe_stop_.store(true);
    {
        std::lock_guard<std::mutex> g(mu_);
        if (probe_) probe_->Shut();
    }
    probe_socket_.store(-1);
    Stop();
}

void p2p_server_connect::Run(talk_base::Thread*)
{
    icmp_factory factory;
    std::string target;
    {
        std::lock_guard<std::mutex> g(mu_);
        factory = icmp_factory_;
        target = public_address_;
    }
    std::shared_ptr<zv::platform::IIcmpSocket> socket = factory ? factory() : nullptr;
    if (!socket || !socket->Open()) {
        LOG_WARN("[p2p_server_connect] can not open the icmp socket for the public ttl probe");
        return;
    }
    {
        std::lock_guard<std::mutex> g(mu_);
        probe_ = socket;
    }
    probe_socket_.store(socket->handle());
    // A stop that came before the socket was known finds it shut here.
    if (!probe_stop_.load()) run_get_public_ttl(*socket, target);
    probe_socket_.store(-1);
    std::lock_guard<std::mutex> g(mu_);
    probe_.reset();
}

uint8_t p2p_server_connect::run_get_public_ttl(zv::platform::IIcmpSocket& socket, const std::string& public_ip)
{
    in_addr target{};
    if (::inet_pton(AF_INET, public_ip.c_str(), &target) != 1) return 0;
    socket.SetReceiveTimeout(kProbeTimeoutMs);
    socket.SetTtl(kProbeTtl);

    uint8_t echo[kEchoSize] = {};
    echo[0] = kEchoRequest;
    const uint16_t id = NextIdentifier();
    const uint16_t seq = g_probe_seq.fetch_add(1);
    std::memcpy(echo + 4, &id, 2);
    std::memcpy(echo + 6, &seq, 2);
    std::memcpy(echo + 8, kMarker, sizeof kMarker);
    const uint16_t sum = zv::platform::InternetChecksum(echo, sizeof echo);
    std::memcpy(echo + 2, &sum, 2);
    if (!socket.SendTo(target.s_addr, echo, sizeof echo)) {
        LOG_WARN("[p2p_server_connect] send the public ttl probe to %s failed", public_ip.c_str());
        return 0;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProbeTimeoutMs);
    uint8_t reply[kReplyBuffer];
    for (int i = 0; i < kMaxForeignReplies && std::chrono::steady_clock::now() < deadline; ++i) {
        uint32_t from = 0;
        const long n = socket.ReceiveFrom(reply, sizeof reply, &from);
        if (n < 0) return 0;
        const size_t header = static_cast<size_t>(reply[0] & 0x0F) * 4;
        // Only our own echo's answer from the address asked counts: anyone
        // may send ICMP to this host.
        if (header < 20 || static_cast<size_t>(n) < header + 8 || from != target.s_addr) continue;
        if (reply[header] != kEchoReply || std::memcmp(reply + header + 4, &id, 2) != 0) continue;
        const uint8_t ttl = reply[8];
        const uint8_t hops = ttl < kProbeTtl ? static_cast<uint8_t>(kProbeTtl - ttl) : 0;
        if (hops) hop_count_.store(hops);
        LOG_INFO("[p2p_server_connect] public ttl probe of %s: ttl %u, hops %u", public_ip.c_str(),
                 static_cast<unsigned>(ttl), static_cast<unsigned>(hops));
        return hops;
    }
    return 0;
}
