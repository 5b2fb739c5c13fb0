/*
 * Runs the batch sender with several calling threads over real loopback UDP sockets. In the first
 * test producers stamp their datagrams, the sender writes them, and a reader thread checks the
 * order while the counters must add up. The second calls Stop in the middle of the sending. UDP
 * may lose datagrams, so the tests demand order and complete accounting, not full delivery.
 * Producers are joined before the final counters are read.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "netbase/datagram_batch_sender.h"
#include "netbase/tests/loopback_udp.h"
#include "netbase/timeutils.h"

using talk_base::DatagramBatchSender;
using talk_base::SocketAddress;
using netbase_test::LoopbackUdp;

namespace {

// Placed at the start of a datagram. seq counts from 1, so 0 in the reader's table means nothing
// has arrived from that producer. It goes in and out by memcpy, since a char buffer need not be
// aligned for it.
struct Stamp {
    uint32_t producer;
    uint32_t seq;
};

}  // namespace

// Several threads send at once while the writer thread writes: what arrives
// keeps each sender's order, and every datagram is accounted for.
TEST(DatagramBatchSenderThreads, ConcurrentSendersKeepTheirOrder)
{
    constexpr uint32_t kProducers = 4;
    constexpr uint32_t kEach = 400;
    LoopbackUdp tx_socket, rx_socket;
    const int tx = tx_socket.fd, rx = rx_socket.fd;
    const SocketAddress rx_addr = rx_socket.address;
    // Only the reader thread touches this after it starts, so it needs no lock.
    std::vector<uint32_t> last(kProducers, 0);
    std::atomic<bool> in_order{true};
    std::atomic<uint64_t> received{0};
    std::atomic<bool> done{false};
    DatagramBatchSender::Counters c;
    {
        DatagramBatchSender sender(tx, 256);
        std::thread reader([&] {
            char buf[2048];
            const uint32_t start = talk_base::Time();
            // The time limit makes sure that the join below returns even if done is never seen.
            while (talk_base::TimeSince(start) < 10000) {
                pollfd p{rx, POLLIN, 0};
                const int r = ::poll(&p, 1, 20);
                if (r <= 0) {
                    // Looked at only when poll finds nothing, so datagrams already waiting are
                    // read before the thread ends.
                    if (done.load()) return;
                    continue;
                }
                for (;;) {
                    const ssize_t n = ::recv(rx, buf, sizeof buf, MSG_DONTWAIT);
                    // An empty socket gives -1. Without the cast, -1 would be converted to a huge
                    // unsigned number and pass as a full datagram.
                    if (n < static_cast<ssize_t>(sizeof(Stamp))) break;
                    Stamp s;
                    std::memcpy(&s, buf, sizeof s);
                    // A gap is allowed, a repeat or step back is not: 5 after 3 passes, 3 after 5
                    // fails. The producer is tested first so that a bad one never indexes the
                    // table.
                    if (s.producer >= kProducers || s.seq <= last[s.producer]) in_order.store(false);
                    if (s.producer < kProducers) last[s.producer] = s.seq;
                    received.fetch_add(1);
                }
            }
        });
        std::vector<std::thread> producers;
        for (uint32_t p = 0; p < kProducers; ++p) {
            // p is captured by value because the loop changes it while the threads run.
            producers.emplace_back([&, p] {
                char d[600] = {};
                for (uint32_t i = 1; i <= kEach; ++i) {
                    const Stamp s{p, i};
                    std::memcpy(d, &s, sizeof s);
                    // Sizes alternate in runs, as full frames and short ones do.
                    sender.Send(d, (i / 8) % 2 ? sizeof d : 64, rx_addr);
                    if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        }
        for (auto& t : producers) t.join();
        sender.Stop();  // writes what is left first
        c = sender.counters();
        const uint32_t start = talk_base::Time();
        // Gives the reader time to catch up, but with a limit, since lost datagrams would keep
        // received below sent for good.
        while (received.load() < c.sent && talk_base::TimeSince(start) < 3000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        done.store(true);
        reader.join();
    }
    EXPECT_TRUE(in_order.load());
    // The results of Send are not checked above; instead the 4 * 400 = 1600 calls must all show up
    // as queued or dropped.
    EXPECT_EQ(uint64_t{kProducers} * kEach, c.queued + c.dropped);
    EXPECT_EQ(c.queued, c.sent + c.full + c.failed);
    EXPECT_EQ(0u, c.failed);
    EXPECT_GT(received.load(), 0u);
    EXPECT_LE(received.load(), c.sent);
}

// Stop while others send: it returns, and every later Send is refused.
TEST(DatagramBatchSenderThreads, StopWhileSending)
{
    LoopbackUdp tx_socket, rx_socket;
    const SocketAddress rx_addr = rx_socket.address;
    {
        DatagramBatchSender sender(tx_socket.fd, 64);
        std::atomic<bool> stopped{false};
        std::atomic<bool> refused_after_stop{true};
        std::vector<std::thread> producers;
        for (int p = 0; p < 3; ++p) {
            producers.emplace_back([&] {
                const char d[100] = {};
                for (int i = 0; i < 2000; ++i) {
                    // Read before Send. Read afterwards, it could be true for a datagram accepted
                    // just before Stop, and the test would fail wrongly.
                    const bool was_stopped = stopped.load();
                    const auto r = sender.Send(d, sizeof d, rx_addr);
                    if (was_stopped && r != DatagramBatchSender::Result::kRefused) refused_after_stop.store(false);
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        sender.Stop();
        // Set only once Stop has returned, so a producer that sees it knows its next Send must be
        // refused.
        stopped.store(true);
        for (auto& t : producers) t.join();
        EXPECT_TRUE(refused_after_stop.load());
        const auto c = sender.counters();
        EXPECT_EQ(c.queued, c.sent + c.full + c.failed);
    }
}
