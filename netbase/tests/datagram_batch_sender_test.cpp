#include "netbase/datagram_batch_sender.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "base/burst.h"
#include "netbase/tests/loopback_udp.h"
#include "netbase/timeutils.h"

using talk_base::DatagramBatchSender;
using talk_base::SocketAddress;
using netbase_test::LoopbackUdp;

namespace {

std::string Datagram(int index, size_t size)
{
    std::string s = std::to_string(index) + ":";
    s.resize(size, static_cast<char>('a' + index % 26));
    return s;
}

}  // namespace

// Runs of equal sizes (offloaded), a shorter last one, sizes that change,
// an empty datagram and two destinations: each receiver gets its own
// datagrams whole and in order, with offload on and off.
TEST(DatagramBatchSender, EveryDatagramArrivesWholeAndInOrder)
{
    for (const bool offload : {true, false}) {
        SCOPED_TRACE(offload ? "offload" : "one by one");
        LoopbackUdp tx, a, b;
        DatagramBatchSender sender(tx.fd, 1024, false);
        sender.set_offload(offload);
        std::vector<std::string> to_a, to_b;
        const size_t sizes[] = {1300, 1300, 1300, 1300, 1000, 1300, 52, 52, 0, 1424, 1424, 700, 1424};
        int index = 0;
        for (int round = 0; round < 12; ++round) {
            for (size_t size : sizes) {
                const bool for_b = round % 4 == 3 || (index % 11 == 5);
                std::string d = size == 0 ? std::string() : Datagram(index, std::max<size_t>(size, 8));
                ASSERT_EQ(DatagramBatchSender::Result::kQueued,
                          sender.Send(d.data(), d.size(), for_b ? b.address : a.address));
                (for_b ? to_b : to_a).push_back(d);
                ++index;
            }
        }
        sender.Flush();
        EXPECT_EQ(to_a, a.Receive(to_a.size()));
        EXPECT_EQ(to_b, b.Receive(to_b.size()));
        const auto c = sender.counters();
        EXPECT_EQ(static_cast<uint64_t>(index), c.queued);
        EXPECT_EQ(static_cast<uint64_t>(index), c.sent);
        EXPECT_EQ(0u, c.dropped + c.full + c.failed);
        if (offload) {
            EXPECT_GT(c.offloaded, 0u);
            EXPECT_LT(c.calls, static_cast<uint64_t>(index) / 4);
        } else {
            EXPECT_EQ(0u, c.offloaded);
        }
    }
}

TEST(DatagramBatchSender, AFullQueueDropsAndCountsAndTheRestStillGoes)
{
    LoopbackUdp tx, rx;
    DatagramBatchSender sender(tx.fd, 4, false);
    std::vector<std::string> sent;
    for (int i = 0; i < 6; ++i) {
        const std::string d = Datagram(i, 100);
        const auto r = sender.Send(d.data(), d.size(), rx.address);
        if (i < 4) {
            EXPECT_EQ(DatagramBatchSender::Result::kQueued, r);
            sent.push_back(d);
        } else {
            EXPECT_EQ(DatagramBatchSender::Result::kDropped, r);
        }
    }
    EXPECT_EQ(2u, sender.counters().dropped);
    sender.Flush();
    EXPECT_EQ(sent, rx.Receive(4));
    // Room again once written.
    const std::string after = Datagram(9, 60);
    EXPECT_EQ(DatagramBatchSender::Result::kQueued, sender.Send(after.data(), after.size(), rx.address));
    sender.Flush();
    EXPECT_EQ(std::vector<std::string>{after}, rx.Receive(1));
    EXPECT_FALSE(sender.failing());
}

TEST(DatagramBatchSender, RefusesWhatItCannotCarryAndReportsFailingWrites)
{
    LoopbackUdp tx, rx;
    DatagramBatchSender sender(tx.fd, 16, false);
    const std::string big(DatagramBatchSender::kMaxDatagram + 1, 'x');
    EXPECT_EQ(DatagramBatchSender::Result::kRefused, sender.Send(big.data(), big.size(), rx.address));
    // A destination the socket cannot reach (IPv6 on an IPv4 socket): the
    // write fails, is counted and shows as failing until one goes out.
    const std::string d = Datagram(1, 40);
    ASSERT_EQ(DatagramBatchSender::Result::kQueued, sender.Send(d.data(), d.size(), SocketAddress("::1", 9)));
    sender.Flush();
    EXPECT_TRUE(sender.failing());
    EXPECT_NE(0, sender.last_error());
    EXPECT_EQ(1u, sender.counters().failed);
    ASSERT_EQ(DatagramBatchSender::Result::kQueued, sender.Send(d.data(), d.size(), rx.address));
    sender.Flush();
    EXPECT_FALSE(sender.failing());
    EXPECT_EQ(std::vector<std::string>{d}, rx.Receive(1));
    sender.Stop();
    EXPECT_EQ(DatagramBatchSender::Result::kRefused, sender.Send(d.data(), d.size(), rx.address));
}

TEST(DatagramBatchSender, ItsThreadWritesWithoutBeingAsked)
{
    LoopbackUdp tx, rx;
    DatagramBatchSender sender(tx.fd);
    std::vector<std::string> sent;
    {
        zv::Burst burst;  // outside one, each would leave at once on this thread
        for (int i = 0; i < 200; ++i) {
            sent.push_back(Datagram(i, 1200));
            ASSERT_EQ(DatagramBatchSender::Result::kQueued, sender.Send(sent.back().data(), 1200, rx.address));
        }
    }
    EXPECT_EQ(sent, rx.Receive(sent.size()));
    sender.Stop();  // with nothing left, at once
    EXPECT_EQ(200u, sender.counters().sent);
}

// A datagram with nothing ahead of it leaves before Send returns, on the
// caller's thread; those sent inside a burst go to the writer thread, which
// takes them as one batch; the order sent is the order received.
// Both ways, a datagram given in two parts (header and payload) leaves as
// one, joined.
TEST(DatagramBatchSender, ALoneDatagramLeavesAtOnceAndABurstsGoToTheWriter)
{
    LoopbackUdp tx, rx;
    DatagramBatchSender sender(tx.fd);
    std::vector<std::string> sent{Datagram(0, 300)};
    ASSERT_EQ(DatagramBatchSender::Result::kQueued,
              sender.Send(sent[0].data(), 24, sent[0].data() + 24, sent[0].size() - 24, rx.address));
    auto c = sender.counters();
    EXPECT_EQ(1u, c.sent) << "written before Send returned";
    EXPECT_EQ(1u, c.at_once);
    {
        zv::Burst burst;
        for (int i = 1; i <= 20; ++i) {
            sent.push_back(Datagram(i, 1200));
            const std::string& d = sent.back();
            ASSERT_EQ(DatagramBatchSender::Result::kQueued,
                      i % 2 ? sender.Send(d.data(), d.size(), rx.address)
                            : sender.Send(d.data(), 24, d.data() + 24, d.size() - 24, rx.address));
        }
    }
    EXPECT_EQ(sent, rx.Receive(sent.size()));
    sender.Stop();
    c = sender.counters();
    EXPECT_EQ(21u, c.queued);
    EXPECT_EQ(21u, c.sent);
    EXPECT_EQ(1u, c.at_once) << "a burst's datagrams are the writer's";
}

// A group leaves before WriteGroup returns, on the caller's thread, in order
// and in one system call per kBatch datagrams, to the addresses each names;
// one the kernel refuses is counted and the rest still go; once stopped
// nothing is written.
TEST(DatagramBatchSender, AGroupLeavesAtOnceInOrderInFewCalls)
{
    LoopbackUdp tx, a, b;
    DatagramBatchSender sender(tx.fd);
    sockaddr_storage to_a{}, to_b{}, to_v6{};
    const auto len_a = static_cast<socklen_t>(a.address.ToSockAddrStorage(&to_a));
    const auto len_b = static_cast<socklen_t>(b.address.ToSockAddrStorage(&to_b));
    const auto len_v6 = static_cast<socklen_t>(SocketAddress("::1", 9).ToSockAddrStorage(&to_v6));
    const size_t count = DatagramBatchSender::kBatch + 6;
    std::vector<std::string> bytes, want_a, want_b;
    std::vector<DatagramBatchSender::Outgoing> group;
    for (size_t i = 0; i < count; ++i) bytes.push_back(Datagram(static_cast<int>(i), i % 3 == 0 ? 1424 : 60 + i));
    for (size_t i = 0; i < count; ++i) {
        const bool for_b = i % 4 == 1;
        (for_b ? want_b : want_a).push_back(bytes[i]);
        group.push_back({bytes[i].data(), bytes[i].size(), for_b ? &to_b : &to_a, for_b ? len_b : len_a});
    }
    EXPECT_EQ(static_cast<int>(count), sender.WriteGroup(group.data(), group.size()));
    auto c = sender.counters();
    EXPECT_EQ(count, c.sent) << "written before WriteGroup returned";
    EXPECT_EQ(2u, c.calls);
    EXPECT_EQ(count, c.grouped);
    EXPECT_EQ(want_a, a.Receive(want_a.size()));
    EXPECT_EQ(want_b, b.Receive(want_b.size()));

    // The middle one unreachable (IPv6 on an IPv4 socket).
    std::vector<DatagramBatchSender::Outgoing> three{group[0], group[2], group[3]};
    three[1].to = &to_v6;
    three[1].to_len = len_v6;
    EXPECT_EQ(2, sender.WriteGroup(three.data(), three.size()));
    c = sender.counters();
    EXPECT_EQ(1u, c.failed);
    EXPECT_EQ(c.queued, c.sent + c.full + c.failed);
    EXPECT_EQ((std::vector<std::string>{bytes[0], bytes[3]}), a.Receive(2));

    sender.Stop();
    EXPECT_EQ(-1, sender.WriteGroup(group.data(), 1));
    EXPECT_EQ(c.sent, sender.counters().sent);
}
