/*
 * Sends ICMP echoes one at a time over a single context and sums up their round trips. create or
 * create6 must succeed before ping_test, which goes through run to echo_once, where one echo is
 * sent and incoming messages are sifted until its own reply or the timeout. The mutex covers the
 * handover of ctx_: a close on another thread frees the context only when no test runs, and
 * otherwise leaves that to ping_test. Nothing resets closed_, so a closed tester cannot be opened
 * again.
 */
#include "netbase/icmp/net_icmp_tester.h"

#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "netbase/nethelpers.h"

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock is untouched by changes of the wall clock, so those cannot bend a round trip or
// the deadline.
uint64_t NowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

// Capital letters A to Y.
void FillPayload(uint8_t* out, size_t n)
{
    // Seeded anew for each echo, so a payload left over from another one is very unlikely to
    // match.
    std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<int> dist(1, 100000);
    // The 100000 possible draws split evenly over the 25 remainders, 4000 each, so the letters are
    // equally likely. Remainder 0 gives 65 (A), remainder 24 gives 89 (Y).
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(65 + dist(gen) % 25);
}

// Whether a reply's sender is the echo's target, in either family.
bool SameAddress(const sockaddr* from, socklen_t from_length, const sockaddr* to)
{
    if (from->sa_family != to->sa_family) return false;
    if (to->sa_family == AF_INET6) {
        // The length has to fit the family before the address is read. Port and scope take no part
        // in the comparison.
        if (from_length != sizeof(sockaddr_in6)) return false;
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(from)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(to)->sin6_addr, 16) == 0;
    }
    return from_length == sizeof(sockaddr_in) &&
           reinterpret_cast<const sockaddr_in*>(from)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(to)->sin_addr.s_addr;
}

}  // namespace

int net_icmp_test_code(int library_code)
{
    switch (library_code) {
    case kIcmpPingNoContext: return kIcmpTestNoContext;
    // run steps over timeouts before it converts a code, so the deadline answer of ping_test comes
    // from the clock check in run, not from this case.
    case kIcmpPingTimeout: return kIcmpTestDeadline;
    case kIcmpPingPayloadTooLarge: return kIcmpTestPayloadTooLarge;
    case kIcmpPingBadAddress: return kIcmpTestBadAddress;
    case kIcmpPingTimeExceeded: return kIcmpTestTimeExceeded;
    default: return kIcmpTestFailed;
    }
}

net_icmp_tester::net_icmp_tester(net_icmp_socket_factory factory, net_icmp_socket_factory factory6)
    : factory_(std::move(factory)), factory6_(std::move(factory6))
{
}

// Takes no lock, so a running test must have left ping_test before the tester is destroyed.
net_icmp_tester::~net_icmp_tester() { destroy_net_icmp_ping(ctx_); }

bool net_icmp_tester::create() { return open(false); }

bool net_icmp_tester::create6() { return open(true); }

bool net_icmp_tester::open(bool v6)
{
    {
        std::lock_guard<std::mutex> g(mu_);
        if (ctx_ || closed_.load()) return false;
    }
    // The socket is made outside the lock: a close meanwhile finds no
    // context and does nothing, as without one.
    const uint16_t id = global_icmp_id_.fetch_add(1);
    net_icmp_ping_ctx* made = v6 ? create_net_icmp_ping6(id, factory6_) : create_net_icmp_ping(id, factory_);
    if (!made) return false;
    std::lock_guard<std::mutex> g(mu_);
    // Both conditions are tested again, since another thread may have opened the tester, or opened
    // and closed it, while the lock was free. The context made here is then surplus and is
    // destroyed instead of installed.
    if (ctx_ || closed_.load()) {
        destroy_net_icmp_ping(made);
        return false;
    }
    ctx_ = made;
    ipv4_ = !v6;
    return true;
}

void net_icmp_tester::close()
{
    std::lock_guard<std::mutex> g(mu_);
    if (!ctx_) return;
    // Set under mu_, so pause cannot find the flag unset and then miss the notification below.
    closed_.store(true);
    // Shut wakes a wait on the socket; the descriptor stays until the test
    // has left it, so its number is never reused under a read.
    ctx_->socket->Shut();
    closed_cv_.notify_all();
    // ping_test sets and clears running_ under the same lock, so just one side destroys the
    // context: this one when idle, ping_test when a test is under way.
    if (!running_.load()) {
        destroy_net_icmp_ping(ctx_);
        ctx_ = nullptr;
    }
}

bool net_icmp_tester::pause(uint32_t ms)
{
    std::unique_lock<std::mutex> g(mu_);
    // The wait releases mu_, which lets close in. With the predicate a spurious wake-up goes on
    // waiting, and the result is true only if closed_ was set.
    return !closed_cv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return closed_.load(); });
}

int64_t net_icmp_tester::echo_once(const sockaddr* to, socklen_t to_length, uint16_t sequence, size_t payload_size,
                                   uint32_t timeout_ms)
{
    if (payload_size > kIcmpTestMaxPayload) return kIcmpPingPayloadTooLarge;
    if (closed_.load()) return kIcmpPingNoContext;
    uint8_t sent[kIcmpTestMaxPayload];
    FillPayload(sent, payload_size);
    // Counted from before the send: a thread held up right after it must
    // not make the round trip look shorter than it was.
    const uint64_t start = NowMs();
    const int n = send_net_icmp_ping_echo(ctx_, to, to_length, sequence, sent, payload_size);
    // A close can itself make the send fail, so it is reported ahead of the library's code.
    if (n < 0) return closed_.load() ? kIcmpPingNoContext : n;
    uint8_t got[kIcmpTestMaxPayload];
    for (;;) {
        // The whole echo waits `timeout_ms` from its send, however many
        // foreign messages arrive meanwhile.
        const uint64_t spent = NowMs() - start;
        if (closed_.load()) return kIcmpPingNoContext;
        if (spent >= timeout_ms) return kIcmpPingTimeout;
        sockaddr_storage from{};
        socklen_t from_length = sizeof from;
        uint16_t seq = 0;
        // Only the rest of the time is waited: with a timeout of 1000 and a foreign message after
        // 300 ms, the next wait is 700. The check above keeps this value above zero.
        const int r = recv_net_icmp_ping_reply(ctx_, reinterpret_cast<sockaddr*>(&from), &from_length, &seq, got,
                                               sizeof got, static_cast<int>(timeout_ms - spent));
        if (closed_.load()) return kIcmpPingNoContext;
        if (r == kIcmpPingTimeExceeded) {
            // The sender is not compared, because such a message comes from a router on the way.
            // The sequence number tells whether it concerns this echo.
            if (seq == sequence) return r;
            continue;
        }
        if (r < 0) return r;
        // A late reply to an earlier echo that timed out carries the older number and is dropped
        // here.
        if (seq != sequence || !SameAddress(reinterpret_cast<const sockaddr*>(&from), from_length, to)) continue;
        if (static_cast<size_t>(r) != payload_size || (payload_size && std::memcmp(got, sent, payload_size) != 0))
            continue;
        return static_cast<int64_t>(NowMs() - start);
    }
}

int net_icmp_tester::ping_test(const std::string& host, uint64_t count, size_t payload_size, uint32_t interval_ms,
                               uint32_t timeout_ms, uint32_t deadline_ms, net_icmp_ping_test_report* report)
{
    {
        std::lock_guard<std::mutex> g(mu_);
        if (!ctx_ || closed_.load()) return kIcmpTestNoContext;
        // Set in the same locked step as the check, so a close either came before it or sees a
        // running test and leaves the context alone.
        running_.store(true);
    }
    const int answer = run(host, count, payload_size, interval_ms, timeout_ms, deadline_ms, report);
    std::lock_guard<std::mutex> g(mu_);
    running_.store(false);
    // Closed meanwhile: the test has left the socket, which goes now.
    if (closed_.load()) {
        destroy_net_icmp_ping(ctx_);
        ctx_ = nullptr;
        return kIcmpTestNoContext;
    }
    return answer;
}

int net_icmp_tester::run(const std::string& host, uint64_t count, size_t payload_size, uint32_t interval_ms,
                         uint32_t timeout_ms, uint32_t deadline_ms, net_icmp_ping_test_report* report)
{
    const int family = ipv4_ ? AF_INET : AF_INET6;
    talk_base::IPAddress address;
    if (!talk_base::ResolveHostname(host.c_str(), nullptr, address, ipv4_ ? AF_INET : AF_INET6, ipv4_) ||
        address.family() != family)
        return kIcmpTestUnresolvable;
    const std::string ip = address.ToString();
    sockaddr_storage storage{};
    const sockaddr* to = ip_str_to_sockaddr_by_net_icmp_ping_ctx(ctx_, ip.c_str(), &storage, sizeof storage);
    if (!to) return kIcmpTestBadAddress;
    const socklen_t to_length = ipv4_ ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);

    net_icmp_ping_test_report r;
    r.host = host;
    r.ip = ip;
    r.count = count;
    const uint64_t start = NowMs();
    int answer = kIcmpTestOk;
    uint64_t i = 0;
    for (; i < count; ++i) {
        const uint16_t sequence = global_icmp_seq_.fetch_add(1);
        const int64_t rtt = echo_once(to, to_length, sequence, payload_size, timeout_ms);
        // A lost echo still counts as sent, and the next one follows without a pause or a deadline
        // check.
        if (rtt == kIcmpPingTimeout) continue;
        if (rtt < 0) return net_icmp_test_code(static_cast<int>(rtt));
        const uint64_t ms = static_cast<uint64_t>(rtt);
        ++r.received;
        r.rtt_sum += ms;
        if (ms > r.rtt_max) r.rtt_max = ms;
        // rtt_min starts at 0, so the first reply has to set it. Round trips of 12, 9 and 15 end
        // with sum 36, maximum 15 and minimum 9.
        if (r.received == 1 || ms < r.rtt_min) r.rtt_min = ms;
        if (NowMs() - start > deadline_ms) {
            answer = kIcmpTestDeadline;
            // The break skips the loop's own increment: stopping in the round with i = 2 means
            // three echoes were sent.
            ++i;
            break;
        }
        if (interval_ms && !pause(interval_ms)) return kIcmpTestNoContext;
    }
    r.sent = answer == kIcmpTestOk ? count : i;
    if (report) *report = r;
    return answer;
}
