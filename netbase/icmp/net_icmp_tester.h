// Whether a host answers ICMP echo requests, and how fast: a given number
// of echoes of a given payload size, one after the other, counted in a
// report, over IPv4 (create) or ICMPv6 (create6). One thread runs a test;
// another may close the tester meanwhile, which ends the test at its next
// step. Testers on different threads have their own sockets and identifiers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "netbase/icmp/net_icmp_ping.h"

struct net_icmp_ping_test_report {
    std::string host;
    std::string ip;
    uint64_t count = 0;
    uint64_t sent = 0;
    uint64_t received = 0;
    uint64_t rtt_sum = 0;  // milliseconds over the replies
    uint64_t rtt_max = 0;
    uint64_t rtt_min = 0;  // 0 when nothing was received
};

// Answers of ping_test.
constexpr int kIcmpTestOk = 0;
constexpr int kIcmpTestNoContext = 0x7DE001;
constexpr int kIcmpTestUnresolvable = 0x7DE002;
constexpr int kIcmpTestDeadline = 0x7DE003;
constexpr int kIcmpTestBadAddress = 0x7DE004;
constexpr int kIcmpTestPayloadTooLarge = 0x7DE005;
constexpr int kIcmpTestTimeExceeded = 0x7DE006;
constexpr int kIcmpTestFailed = 0x7DE007;

// The tester refuses more payload than this.
constexpr size_t kIcmpTestMaxPayload = 1300;

class net_icmp_tester {
public:
    // Echo sockets from `factory` (IPv4) and `factory6` (ICMPv6); the
    // system's when empty.
    explicit net_icmp_tester(net_icmp_socket_factory factory = {}, net_icmp_socket_factory factory6 = {});
    virtual ~net_icmp_tester();
    net_icmp_tester(const net_icmp_tester&) = delete;
    net_icmp_tester& operator=(const net_icmp_tester&) = delete;

    // Makes the echo context with the next identifier; false when one
    // exists already, the tester was closed, or the socket cannot be made.
    virtual bool create();
    // The same on an ICMPv6 socket; ping_test then resolves IPv6 addresses.
    virtual bool create6();

    // From any thread: the running test sends no further echo, its pending
    // wait ends, and it answers kIcmpTestNoContext; the socket is freed
    // once the test has left it (or with the tester). Nothing without a
    // context.
    virtual void close();

    // 0 when the test ran to its count, else one of the codes above. The
    // report is filled on 0 and on the deadline code only.
    virtual int ping_test(const std::string& host, uint64_t count, size_t payload_size, uint32_t interval_ms,
                          uint32_t timeout_ms, uint32_t deadline_ms, net_icmp_ping_test_report* report);

    bool is_ipv6() const { return !ipv4_; }

private:
    bool open(bool v6);
    // One echo: the round-trip milliseconds, or a negative library code.
    int64_t echo_once(const sockaddr* to, socklen_t to_length, uint16_t sequence, size_t payload_size,
                      uint32_t timeout_ms);
    int run(const std::string& host, uint64_t count, size_t payload_size, uint32_t interval_ms, uint32_t timeout_ms,
            uint32_t deadline_ms, net_icmp_ping_test_report* report);
    // Waits `ms` unless the tester is closed meanwhile; false when closed.
    bool pause(uint32_t ms);

    net_icmp_socket_factory factory_;
    net_icmp_socket_factory factory6_;
    // Guards ctx_ against close on another thread; the test itself reads
    // ctx_ unlocked, as only it or the destructor frees it.
    std::mutex mu_;
    std::condition_variable closed_cv_;
    net_icmp_ping_ctx* ctx_ = nullptr;
    std::atomic<bool> closed_{false};
    std::atomic<bool> running_{false};
    bool ipv4_ = true;
};

// The code of ping_test for a negative library answer.
int net_icmp_test_code(int library_code);
