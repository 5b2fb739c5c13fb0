// Real TUN and TAP interfaces, each test in a network namespace of its own.
#include "platform/tun/linux_tun.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "testing/netlab/packets.h"
#include "testing/netlab/scoped_netns.h"

namespace zv::platform {
namespace {

using zv_test::Ip;

// Gives each test a private network namespace and an unopened LinuxTun, then checks that the
// host's interfaces are unchanged. Without root the tests are skipped.
class LinuxTunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!zv_test::RunningAsRoot()) GTEST_SKIP() << "needs root for TUN devices and network namespaces";
        // Has to be taken before the namespace is entered, as it is the host's list that TearDown
        // compares with.
        host_links = zv_test::LinkNames();
        netns = std::make_unique<zv_test::ScopedNetns>();
        ASSERT_TRUE(netns->ok()) << netns->error();
    }
    void TearDown() override
    {
        // The device goes first, while its namespace still exists; the namespace must then be left
        // before the host's links can be listed again.
        dev.reset();
        // TearDown also runs after a skipped SetUp, when no namespace was made and there is
        // nothing to compare.
        if (!netns) return;
        netns.reset();
        EXPECT_EQ(zv_test::LinkNames(), host_links) << "the host's interfaces must be as before";
    }
    // `ip -j addr show dev <name>`, parsed.
    Json::Value Addr(const std::string& name)
    {
        std::string out;
        EXPECT_EQ(zv_test::RunProgram({"ip", "-j", "-4", "addr", "show", "dev", name}, &out), 0) << out;
        Json::Value v;
        Json::Reader().parse(out, v);
        // Anything but exactly one interface in the answer gives a null value, so the checks on
        // its fields fail.
        return v.isArray() && v.size() == 1 ? v[0] : Json::Value();
    }

    std::set<std::string> host_links;
    std::unique_ptr<zv_test::ScopedNetns> netns;
    std::unique_ptr<LinuxTun> dev = std::make_unique<LinuxTun>();
};

TEST_F(LinuxTunTest, TunGetsAddressMtuAndUp)
{
    ASSERT_TRUE(dev->Open(TunMode::kTun, "utun%d"));
    // rfind from position 0 can match only at the start, so this asks whether the name begins with
    // utun; the kernel picks the number.
    EXPECT_EQ(dev->Name().rfind("utun", 0), 0u) << dev->Name();
    EXPECT_FALSE(dev->Open(TunMode::kTun, "utun%d"));
    EXPECT_TRUE(dev->SetNonBlocking());
    ASSERT_TRUE(dev->SetAddress(Ip("10.77.0.1"), Ip("255.255.255.0")));
    ASSERT_TRUE(dev->SetMtu(1300));
    ASSERT_TRUE(dev->SetUp());
    Json::Value a = Addr(dev->Name());
    EXPECT_EQ(a["mtu"].asInt(), 1300);
    bool up = false;
    for (const Json::Value& f : a["flags"]) up = up || f.asString() == "UP";
    EXPECT_TRUE(up) << a.toStyledString();
    ASSERT_EQ(a["addr_info"].size(), 1u) << a.toStyledString();
    EXPECT_EQ(a["addr_info"][0]["local"].asString(), "10.77.0.1");
    EXPECT_EQ(a["addr_info"][0]["prefixlen"].asInt(), 24);
}

// Reads until a packet of `proto` comes (bounded), into `out`.
bool ReadProto(LinuxTun& dev, uint8_t proto, zv_test::Bytes& out)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::array<uint8_t, 2048> store{};
    while (std::chrono::steady_clock::now() < end) {
        // Waits in slices of 100 ms so that the five-second limit is looked at even when nothing
        // arrives.
        if (dev.Wait(100) != TunWait::kReadable) continue;
        std::span<uint8_t> buf[1] = {store};
        size_t size[1] = {};
        if (dev.Read(buf, size, 4) != 1) continue;
        // The packet starts at byte 4, after the headroom, and byte 9 of an IPv4 header is the
        // protocol. Packets of other protocols that the host sends by itself are dropped here.
        if (size[0] >= 20 && store[4 + 9] == proto) {
            out.assign(store.begin() + 4, store.begin() + 4 + static_cast<long>(size[0]));
            return true;
        }
    }
    return false;
}

TEST_F(LinuxTunTest, OffloadsAreOnAndPacketsPassWholeBothWays)
{
    ASSERT_TRUE(dev->Open(TunMode::kTun, "utun%d"));
    EXPECT_TRUE(dev->Offloads());
    ASSERT_TRUE(dev->SetAddress(Ip("10.77.0.1"), Ip("255.255.255.0")));
    ASSERT_TRUE(dev->SetMtu(1300));
    ASSERT_TRUE(dev->SetUp());
    EXPECT_EQ(Addr(dev->Name())["txqlen"].asUInt(), LinuxTun::kTxQueueLength);

    // An echo request written in is answered out of the device.
    const zv_test::Bytes request = zv_test::Ipv4(Ip("10.77.0.2"), Ip("10.77.0.1"), 1, zv_test::Icmp(8, 9, 1, 56));
    std::span<const uint8_t> packets[1] = {request};
    int err = 0;
    ASSERT_EQ(dev->Write(packets, 0, &err), 1) << std::strerror(err);
    zv_test::Bytes reply;
    ASSERT_TRUE(ReadProto(*dev, 1, reply)) << "no answer to the echo request";
    // An echo reply carries the request's data back, so the sizes match.
    ASSERT_EQ(reply.size(), request.size());
    EXPECT_EQ(reply[20], 0) << "an echo reply";
    // Summing a message together with its own checksum field folds to 0 when that checksum is
    // right.
    EXPECT_EQ(zv_test::Checksum(reply.data() + 20, reply.size() - 20), 0);

    // A datagram of the host leaves with a complete checksum.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(4000);
    to.sin_addr.s_addr = Ip("10.77.0.2");
    const char data[333] = "offloaded";
    ASSERT_EQ(::sendto(fd, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(sizeof data));
    ::close(fd);
    zv_test::Bytes udp;
    ASSERT_TRUE(ReadProto(*dev, 17, udp)) << "the datagram did not come out";
    // 20 bytes of IPv4 header, 8 of UDP header and 333 of data make 361; the whole array is sent,
    // zeros after the text included.
    ASSERT_EQ(udp.size(), 20 + 8 + sizeof data);
    // The pseudo-header that UDP's checksum covers: both addresses from bytes 12 to 19 of the IP
    // header, a zero, the protocol and the UDP length, here 341.
    uint8_t pseudo[12];
    std::memcpy(pseudo, &udp[12], 8);
    pseudo[8] = 0;
    pseudo[9] = 17;
    zv_test::PutBe16(pseudo + 10, static_cast<uint16_t>(udp.size() - 20));
    EXPECT_EQ(zv_test::Checksum(udp.data() + 20, udp.size() - 20, zv_test::SumWords(pseudo, 12)), 0);
    EXPECT_EQ(dev->RefusedReads(), 0u);
}

TEST_F(LinuxTunTest, NonContiguousMaskIsRefused)
{
    ASSERT_TRUE(dev->Open(TunMode::kTun, "utun%d"));
    EXPECT_FALSE(dev->SetAddress(Ip("10.77.0.1"), Ip("255.0.255.0")));
    // The mask is refused before any request goes to the kernel, so the interface is left without
    // an address.
    EXPECT_EQ(Addr(dev->Name())["addr_info"].size(), 0u);
}

TEST_F(LinuxTunTest, ClosingRemovesTheInterfaceAndNothingIsReadWhileIdle)
{
    // TAP is opened without virtio-net headers, so this test takes the base class's read path.
    ASSERT_TRUE(dev->Open(TunMode::kTap, "utun%d"));
    // A copy, because Close empties the device's name and it is still needed afterwards.
    const std::string name = dev->Name();
    EXPECT_EQ(zv_test::LinkNames().count(name), 1u);
    std::array<uint8_t, 2048> store{};
    std::span<uint8_t> buf[1] = {store};
    size_t size[1] = {};
    EXPECT_EQ(dev->Read(buf, size, 0), 0) << "a down interface has nothing to read";
    dev->Close();
    EXPECT_EQ(zv_test::LinkNames().count(name), 0u);
    // An empty name gives index 0, so ChangeLink returns -1 without asking the kernel.
    EXPECT_FALSE(dev->SetMtu(1300)) << "no name once closed";
}

// A TCP connection of the host's with a peer this test plays through the
// device: the peer's data segments, written as one batch, are merged into one
// write, and the host's socket reads every byte in order.
TEST_F(LinuxTunTest, ABatchOfSegmentsIsMergedAndTheHostsTcpReadsItWhole)
{
    ASSERT_TRUE(dev->Open(TunMode::kTun, "utun%d"));
    ASSERT_TRUE(dev->Offloads());
    ASSERT_TRUE(dev->SetAddress(Ip("10.77.0.1"), Ip("255.255.255.0")));
    ASSERT_TRUE(dev->SetUp());
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(5201);
    at.sin_addr.s_addr = Ip("10.77.0.1");
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(listener, 1), 0);

    zv_test::Tcp4 peer;
    peer.src = Ip("10.77.0.2");
    peer.dst = Ip("10.77.0.1");
    peer.sport = 40000;
    peer.dport = 5201;
    peer.seq = 1000;
    peer.flags = 0x02;  // SYN
    // Writes a batch through the device and expects every packet to be taken. A batch of one goes
    // down the single-packet path and is never merged.
    auto write = [&](const std::vector<zv_test::Bytes>& batch) {
        std::vector<std::span<const uint8_t>> spans(batch.begin(), batch.end());
        int err = 0;
        EXPECT_EQ(dev->Write(spans, 0, &err), static_cast<int>(batch.size())) << std::strerror(err);
    };
    write({zv_test::Tcp4Segment(peer)});
    zv_test::Bytes syn_ack;
    ASSERT_TRUE(ReadProto(*dev, 6, syn_ack)) << "no answer to the SYN";
    // Byte 33 holds the TCP flags, 13 bytes into the header that follows 20 bytes of IPv4; 0x12 is
    // SYN and ACK together.
    ASSERT_EQ(syn_ack[33] & 0x12, 0x12) << "a SYN-ACK";
    // A SYN takes up one sequence number, so data starts at 1001, and the host's own SYN is
    // acknowledged with its number plus one.
    peer.seq = 1001;
    peer.ack = zv_test::Be32(&syn_ack[24]) + 1;
    peer.flags = 0x10;
    write({zv_test::Tcp4Segment(peer)});

    constexpr size_t kSegments = 20, kSize = 500;
    std::vector<zv_test::Bytes> batch;
    std::string sent;
    for (size_t i = 0; i < kSegments; ++i) {
        zv_test::Tcp4 seg = peer;
        // Segments follow on without a gap: number 3 starts at 1001 + 1500 = 2501. A gap would end
        // the run and more than one write would be made.
        seg.seq = peer.seq + static_cast<uint32_t>(i * kSize);
        seg.ip_id = static_cast<uint16_t>(i + 1);
        // PSH is set on the last segment only, because it ends a run.
        seg.flags = i + 1 == kSegments ? 0x18 : 0x10;
        seg.payload.resize(kSize);
        // Letters follow the position in the whole stream, so segments in the wrong order change
        // the text: segment 1 starts with g, since 500 leaves 6 when divided by 26.
        for (size_t b = 0; b < kSize; ++b) seg.payload[b] = static_cast<uint8_t>('a' + (i * kSize + b) % 26);
        sent.append(seg.payload.begin(), seg.payload.end());
        batch.push_back(zv_test::Tcp4Segment(seg));
    }
    write(batch);
    // The SYN and the ACK went out alone and don't count; the 20 data segments make the one merged
    // write.
    EXPECT_EQ(dev->MergedWrites(), 1u);

    const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(conn, 0) << std::strerror(errno);
    // Bounds each recv to five seconds, so lost data fails the comparison below instead of hanging
    // the test.
    timeval tv{5, 0};
    ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    char buf[4096];
    // TCP keeps no message borders, so the 10000 bytes may arrive in several pieces; a timeout or
    // a closed connection ends the loop.
    while (got.size() < sent.size()) {
        const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, sent);
    ::close(conn);
    ::close(listener);
}

}  // namespace
}  // namespace zv::platform
