/*
 * Checks the ICMP echo tester against a simulated network, over raw and ping sockets and over IPv4
 * and IPv6, and the packing and parsing functions on hand-made bytes. A test describes how a host
 * behaves, makes a tester, runs ping_test and compares three things: the answer code, the report
 * and the number of requests the host saw. The fixtures install a fake resolver for the host
 * names. Tester and Tester6 pick up the network at the time of the call, so a test that replaces
 * it has to do so first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "netbase/icmp/net_icmp_tester.h"
#include "netbase/resolve/fake_resolver.h"
#include "platform/icmp/fake_icmp_network.h"

using zv::platform::FakeIcmpNetwork;
using zv::platform::IcmpSocketForm;

namespace {

constexpr const char* kHost = "10.20.0.5";

// Lets a table row describe a host in place: `set` changes a few fields of a default host, which
// is then returned.
template <class F>
FakeIcmpNetwork::Host H(F set)
{
    FakeIcmpNetwork::Host h;
    set(h);
    return h;
}

class IcmpTesterTest : public ::testing::TestWithParam<IcmpSocketForm> {
protected:
    void SetUp() override { resolver_.Answer("echo.test", {kHost}); }

    std::unique_ptr<net_icmp_tester> Tester()
    {
        // The network and the socket form are copied into the factory, so replacing `net_` later
        // does not reach a tester already made.
        auto t = std::make_unique<net_icmp_tester>([net = net_, form = GetParam()] { return net->MakeSocket(form); });
        EXPECT_TRUE(t->create());
        return t;
    }
    static int64_t MsSince(std::chrono::steady_clock::time_point t)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
    }

    netbase::FakeResolver resolver_;
    // Has to follow `resolver_`: it points to it and must be destroyed before it.
    netbase::ScopedSystemResolver scope_{&resolver_};
    std::shared_ptr<FakeIcmpNetwork> net_ = FakeIcmpNetwork::Make();
};

TEST_P(IcmpTesterTest, RepliesAreCountedWithTheirRoundTrip)
{
    net_->SetHost(kHost, H([](auto& h) { h.delay_ms = 30; }));
    auto t = Tester();
    net_icmp_ping_test_report r;
    ASSERT_EQ(t->ping_test("echo.test", 3, 100, 0, 1000, 10000, &r), 0);
    EXPECT_EQ(r.host, "echo.test");
    EXPECT_EQ(r.ip, kHost);
    EXPECT_EQ(r.count, 3u);
    EXPECT_EQ(r.sent, 3u);
    EXPECT_EQ(r.received, 3u);
    EXPECT_GE(r.rtt_min, 30u);
    EXPECT_LT(r.rtt_max, 500u);
    // Three replies of at least 30 ms each add up to at least 90.
    EXPECT_GE(r.rtt_sum, 90u);
    EXPECT_EQ(net_->RequestsTo(kHost), 3);
}

// One row of the outcome tables, shared by IPv4 and IPv6. `answer` is what ping_test returns;
// `requests` is what the host saw, which can be lower than `count` when the test ends early.
struct Outcome {
    const char* name;
    FakeIcmpNetwork::Host host;
    uint64_t count;
    size_t payload;
    int answer;
    uint64_t received;  // checked when the report is filled
    int requests;
};

// Adds nothing to the fixture, but gives the table a suite name of its own, which then needs its
// own instantiation below.
class IcmpTesterTable : public IcmpTesterTest {};

TEST_P(IcmpTesterTable, OutcomesOfOneTest)
{
    // In the row with a time exceeded, the first such message ends the test, so 1 of 3 echoes is
    // sent. In the loss row only the first echo is answered; that still gives answer 0, with 1
    // received out of 4 requests. The payload of 1301 is the first size above the limit.
    const Outcome cases[] = {
        {"count zero sends nothing", {}, 0, 100, 0, 0, 0},
        {"payload over 1300 is refused unsent", {}, 2, 1301, kIcmpTestPayloadTooLarge, 0, 0},
        {"time exceeded on the way", H([](auto& h) { h.time_exceeded_by = "10.20.0.1"; }), 3, 32, kIcmpTestTimeExceeded, 0, 1},
        {"three losses in four", H([](auto& h) { h.lost = {false, true, true, true}; }), 4, 32, 0, 1, 4},
        {"a reply with other data is no reply", H([](auto& h) { h.wrong_payload = true; }), 2, 32, 0, 0, 2},
        {"foreign messages first", H([](auto& h) { h.foreign_before = 3; h.foreign_gap_ms = 5; }), 2, 32, 0, 2, 2},
        {"IPv4 options in front of the reply", H([](auto& h) { h.ip_options = 8; }), 2, 32, 0, 2, 2},
    };
    for (const Outcome& c : cases) {
        SCOPED_TRACE(c.name);
        net_ = FakeIcmpNetwork::Make();
        net_->SetHost(kHost, c.host);
        auto t = Tester();
        net_icmp_ping_test_report r;
        // A marker that a failed test must leave standing, since the report is filled only for a
        // test that got under way.
        r.host = "untouched";
        EXPECT_EQ(t->ping_test(kHost, c.count, c.payload, 0, 300, 10000, &r), c.answer);
        if (c.answer == 0) {
            EXPECT_EQ(r.sent, c.count);
            EXPECT_EQ(r.received, c.received);
            // With no reply there is no smallest round trip, and the report must show 0 instead of
            // a leftover start value.
            if (c.received == 0) {
                EXPECT_EQ(r.rtt_min, 0u);
            }
        } else {
            EXPECT_EQ(r.host, "untouched") << "the report is left as it was";
        }
        EXPECT_EQ(net_->RequestsTo(kHost), c.requests);
    }
}

TEST_P(IcmpTesterTest, SilentHostCostsOneTimeOutPerEcho)
{
    net_->SetHost(kHost, H([](auto& h) { h.silent = true; }));
    auto t = Tester();
    net_icmp_ping_test_report r;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(t->ping_test(kHost, 4, 100, 0, 200, 10000, &r), 0);
    const int64_t took = MsSince(start);
    // Four time-outs of 200 ms make 800; 10 ms are allowed for rounding. The upper bound is twice
    // that, so a second wait per echo would show.
    EXPECT_GE(took, 790);
    EXPECT_LT(took, 1600);
    EXPECT_EQ(r.sent, 4u);
    EXPECT_EQ(r.received, 0u);
    EXPECT_EQ(r.rtt_min, 0u);
}

TEST_P(IcmpTesterTest, ForeignMessagesDoNotStretchTheWait)
{
    // A message of someone else every 50 ms, for longer than the time-out.
    net_->SetHost(kHost, H([](auto& h) { h.silent = true; h.foreign_before = 20; h.foreign_gap_ms = 50; }));
    auto t = Tester();
    net_icmp_ping_test_report r;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(t->ping_test(kHost, 1, 16, 0, 200, 10000, &r), 0);
    // The other messages arrive for 20 × 50 = 1000 ms. If each one started the 200 ms wait afresh,
    // the echo would last longer than that whole second.
    EXPECT_LT(MsSince(start), 450) << "the echo ends at its time-out counted from the send";
    EXPECT_EQ(r.received, 0u);
}

TEST_P(IcmpTesterTest, AReplyAfterTheDeadlineIsCountedThenTheTestEnds)
{
    net_->SetHost(kHost, H([](auto& h) { h.delay_ms = 120; }));
    auto t = Tester();
    net_icmp_ping_test_report r;
    // The whole test has 100 ms but the reply takes 120, within its own time-out of 1000. The
    // deadline does not cut the wait short: it is applied after the reply, and the report is
    // filled in spite of the error code.
    EXPECT_EQ(t->ping_test(kHost, 5, 32, 0, 1000, 100, &r), kIcmpTestDeadline);
    EXPECT_EQ(r.received, 1u);
    EXPECT_EQ(r.sent, 1u);
    // The count asked for, not the number sent before the deadline.
    EXPECT_EQ(r.count, 5u);
    EXPECT_EQ(net_->RequestsTo(kHost), 1);
}

TEST_P(IcmpTesterTest, UnresolvableHostSendsNothing)
{
    resolver_.Fail("nowhere.test", EAI_NONAME);
    auto t = Tester();
    net_icmp_ping_test_report r;
    r.host = "untouched";
    EXPECT_EQ(t->ping_test("nowhere.test", 2, 32, 0, 200, 1000, &r), kIcmpTestUnresolvable);
    EXPECT_EQ(r.host, "untouched");
}

TEST_P(IcmpTesterTest, SecondCreateFailsAndTheFirstContextStays)
{
    net_->SetHost(kHost, {});
    auto t = Tester();
    EXPECT_FALSE(t->create());
    // The refused second create does not open another socket either.
    EXPECT_EQ(net_->SocketsOpened(), 1);
    net_icmp_ping_test_report r;
    EXPECT_EQ(t->ping_test(kHost, 1, 8, 0, 500, 1000, &r), 0);
    EXPECT_EQ(r.received, 1u);
}

TEST_P(IcmpTesterTest, NoContextWhenTheSocketIsRefused)
{
    net_->RefuseOpen(true);
    // Made directly, because Tester() expects create to succeed.
    net_icmp_tester t([net = net_, form = GetParam()] { return net->MakeSocket(form); });
    EXPECT_FALSE(t.create());
    // The missing context is answered before the report is needed, so a null report is accepted
    // here.
    EXPECT_EQ(t.ping_test(kHost, 1, 8, 0, 100, 100, nullptr), kIcmpTestNoContext);
}

TEST_P(IcmpTesterTest, TestersOnOneHostDoNotTakeEachOthersReplies)
{
    net_->SetHost(kHost, H([](auto& h) { h.delay_ms = 10; }));
    auto a = Tester();
    auto b = Tester();
    net_icmp_ping_test_report ra, rb;
    // Both contexts are already open on the same network, but the two tests run one after the
    // other.
    EXPECT_EQ(a->ping_test(kHost, 2, 16, 0, 500, 5000, &ra), 0);
    EXPECT_EQ(b->ping_test(kHost, 2, 16, 0, 500, 5000, &rb), 0);
    EXPECT_EQ(ra.received, 2u);
    EXPECT_EQ(rb.received, 2u);
}

INSTANTIATE_TEST_SUITE_P(BothForms, IcmpTesterTest, ::testing::Values(IcmpSocketForm::kRaw, IcmpSocketForm::kPing),
                         [](const auto& info) { return info.param == IcmpSocketForm::kRaw ? "Raw" : "Ping"; });
// Instantiating the base suite does not cover the derived one; without this the table would not
// run.
INSTANTIATE_TEST_SUITE_P(BothForms, IcmpTesterTable, ::testing::Values(IcmpSocketForm::kRaw, IcmpSocketForm::kPing),
                         [](const auto& info) { return info.param == IcmpSocketForm::kRaw ? "Raw" : "Ping"; });

TEST(IcmpEcho, PackedRequestCarriesIdentifierSequenceAndAValidChecksum)
{
    const uint8_t payload[] = {'A', 'B', 'C'};
    uint8_t out[16];
    // 8 bytes of header and 3 of payload make 11.
    ASSERT_EQ(pack_net_icmp_echo(0x1234, 0x11D7, payload, 3, out, sizeof out), 11);
    // Type 8 with code 0 is an echo request. The identifier and the sequence follow at bytes 4 to
    // 7, high byte first.
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[4], 0x12);
    EXPECT_EQ(out[5], 0x34);
    EXPECT_EQ(out[6], 0x11);
    EXPECT_EQ(out[7], 0xD7);
    // The Internet checksum of a message that already contains its correct checksum is 0. The odd
    // length of 11 also covers the padding of the last byte.
    EXPECT_EQ(zv::platform::InternetChecksum(out, 11), 0);
    uint8_t big[1400];
    // 8 + 1351 = 1359 bytes would fit into the buffer of 1400, so the refusal is about the payload
    // limit and not about room.
    EXPECT_EQ(pack_net_icmp_echo(1, 1, big, 1351, big, sizeof big), kIcmpPingPayloadTooLarge);
}

TEST(IcmpEcho, ShortOrMalformedRawMessagesAreErrorsNotCrashes)
{
    const zv::platform::IcmpReceipt receipt;
    net_icmp_reply r;
    // 0x45 announces IPv4 with a header of 5 × 4 = 20 bytes, but there are only 12.
    const uint8_t short_packet[12] = {0x45};
    EXPECT_EQ(parse_net_icmp_reply(IcmpSocketForm::kRaw, receipt, short_packet, sizeof short_packet, &r), -1);
    // The low half of 0x4F gives 15 × 4 = 60 bytes of header, while the call passes a length of
    // 30.
    uint8_t bad_ihl[40] = {0x4F};  // header longer than the packet
    EXPECT_EQ(parse_net_icmp_reply(IcmpSocketForm::kRaw, receipt, bad_ihl, 30, &r), -1);
    // A time exceeded whose quote is cut short is not ours.
    uint8_t cut[20 + 8 + 10] = {0x45};
    // Byte 20 is the ICMP type right after the IP header, and 11 is time exceeded. The quote has
    // 10 bytes, less than an IPv4 header, so the message cannot be matched to an echo. That gives
    // 0 with kOther, whereas a broken IP header gives -1.
    cut[20] = 11;
    EXPECT_EQ(parse_net_icmp_reply(IcmpSocketForm::kRaw, receipt, cut, sizeof cut, &r), 0);
    EXPECT_EQ(r.kind, net_icmp_reply::kOther);
    // Ping form: a bare message shorter than a header is nothing.
    EXPECT_EQ(parse_net_icmp_reply(IcmpSocketForm::kPing, receipt, short_packet, 4, &r), 0);
    EXPECT_EQ(r.kind, net_icmp_reply::kOther);
}

// ICMPv6: the same outcomes over create6, both socket forms.
class Icmp6TesterTable : public ::testing::TestWithParam<IcmpSocketForm> {
protected:
    void SetUp() override { resolver_.Answer("echo6.test", {kHost6}); }
    // The first factory, for IPv4, stays empty; create6 takes its socket from the second.
    std::unique_ptr<net_icmp_tester> Tester6()
    {
        auto t = std::make_unique<net_icmp_tester>(net_icmp_socket_factory{},
                                                   [net = net_, form = GetParam()] { return net->MakeSocket6(form); });
        EXPECT_TRUE(t->create6());
        EXPECT_TRUE(t->is_ipv6());
        return t;
    }
    static constexpr const char* kHost6 = "fd00:20::5";
    netbase::FakeResolver resolver_;
    netbase::ScopedSystemResolver scope_{&resolver_};
    std::shared_ptr<FakeIcmpNetwork> net_ = FakeIcmpNetwork::Make();
};

TEST_P(Icmp6TesterTable, OutcomesOfOneTest)
{
    const Outcome cases[] = {
        {"every echo answered", H([](auto& h) { h.delay_ms = 5; }), 3, 32, 0, 3, 3},
        {"time exceeded on the way", H([](auto& h) { h.time_exceeded_by = "fd00:20::1"; }), 3, 32, kIcmpTestTimeExceeded, 0, 1},
        {"three losses in four", H([](auto& h) { h.lost = {false, true, true, true}; }), 4, 32, 0, 1, 4},
        {"a reply with other data is no reply", H([](auto& h) { h.wrong_payload = true; }), 2, 32, 0, 0, 2},
        {"foreign messages first", H([](auto& h) { h.foreign_before = 3; h.foreign_gap_ms = 5; }), 2, 32, 0, 2, 2},
        {"payload over 1300 is refused unsent", {}, 2, 1301, kIcmpTestPayloadTooLarge, 0, 0},
    };
    for (const Outcome& c : cases) {
        SCOPED_TRACE(c.name);
        net_ = FakeIcmpNetwork::Make();
        net_->SetHost(kHost6, c.host);
        auto t = Tester6();
        net_icmp_ping_test_report r;
        // Runs by name, unlike the IPv4 table, so the check of `ip` below also covers the lookup
        // of an IPv6 address.
        EXPECT_EQ(t->ping_test("echo6.test", c.count, c.payload, 0, 300, 10000, &r), c.answer);
        if (c.answer == 0) {
            EXPECT_EQ(r.ip, kHost6);
            EXPECT_EQ(r.sent, c.count);
            EXPECT_EQ(r.received, c.received);
        }
        EXPECT_EQ(net_->RequestsTo(kHost6), c.requests);
    }
}

TEST_P(Icmp6TesterTable, AnIpv4OnlyNameDoesNotResolveForAnIpv6Test)
{
    // The name does exist, but only with an IPv4 address, so the answer is the same as for an
    // unknown name.
    resolver_.Answer("v4only.test", {"10.20.0.5"});
    auto t = Tester6();
    net_icmp_ping_test_report r;
    EXPECT_EQ(t->ping_test("v4only.test", 1, 8, 0, 100, 1000, &r), kIcmpTestUnresolvable);
}

TEST_P(Icmp6TesterTable, AnIpv4SocketMakesNoIpv6Context)
{
    // The IPv6 factory hands out an IPv4 socket on purpose; create6 has to notice the wrong family
    // and refuse it.
    net_icmp_tester t(net_icmp_socket_factory{}, [net = net_, form = GetParam()] { return net->MakeSocket(form); });
    EXPECT_FALSE(t.create6());
}

INSTANTIATE_TEST_SUITE_P(BothForms, Icmp6TesterTable, ::testing::Values(IcmpSocketForm::kRaw, IcmpSocketForm::kPing),
                         [](const auto& info) { return info.param == IcmpSocketForm::kRaw ? "Raw" : "Ping"; });

TEST(IcmpEcho, Icmp6RepliesAreReadWithinTheirLength)
{
    const zv::platform::IcmpReceipt receipt;
    net_icmp_reply r;
    // Type 129 is an ICMPv6 echo reply, with identifier 0x1234 and sequence 7. Of the 10 bytes 8
    // are header, which leaves a payload of 2. There is no IP header in front, as an ICMPv6 socket
    // delivers the bare message.
    const uint8_t reply[] = {129, 0, 0, 0, 0x12, 0x34, 0x00, 0x07, 'a', 'b'};
    ASSERT_EQ(parse_net_icmp6_reply(receipt, reply, sizeof reply, &r), 0);
    EXPECT_EQ(r.kind, net_icmp_reply::kEchoReply);
    EXPECT_EQ(r.identifier, 0x1234);
    EXPECT_EQ(r.sequence, 7);
    EXPECT_EQ(r.payload_length, 2u);
    // Shorter than a header, or a time exceeded quoting less than an IPv6
    // header and an echo request: nothing of ours.
    EXPECT_EQ(parse_net_icmp6_reply(receipt, reply, 7, &r), 0);
    EXPECT_EQ(r.kind, net_icmp_reply::kOther);
    // Type 3 is the ICMPv6 time exceeded. Its 8 bytes of header are followed by a quoted IPv6
    // header of 40 and only 4 of the 8 bytes of an echo header.
    uint8_t cut[8 + 40 + 4] = {3};
    cut[8] = 0x60;
    // Byte 6 of the quoted header names the next protocol, and 58 is ICMPv6. With the version set
    // as well, the length is what rules this quote out.
    cut[8 + 6] = 58;
    EXPECT_EQ(parse_net_icmp6_reply(receipt, cut, sizeof cut, &r), 0);
    EXPECT_EQ(r.kind, net_icmp_reply::kOther);
    // An IPv4 echo reply's type means nothing on an ICMPv6 socket.
    const uint8_t v4[] = {0, 0, 0, 0, 0x12, 0x34, 0, 1};
    EXPECT_EQ(parse_net_icmp6_reply(receipt, v4, sizeof v4, &r), 0);
    EXPECT_EQ(r.kind, net_icmp_reply::kOther);
    // No buffer at all is an error, while a message that is merely too short counts as someone
    // else's.
    EXPECT_EQ(parse_net_icmp6_reply(receipt, nullptr, 0, &r), -1);
}

TEST(IcmpEcho, PackedIcmp6RequestIsType128WithTheChecksumLeftToTheKernel)
{
    const uint8_t payload[] = {'x'};
    uint8_t out[16];
    ASSERT_EQ(pack_net_icmp6_echo(0x0102, 0x0304, payload, 1, out, sizeof out), 9);
    EXPECT_EQ(out[0], 128);
    // The ICMPv6 checksum also covers the source and destination addresses, which this function is
    // not given, so the field stays 0.
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[4], 0x01);
    EXPECT_EQ(out[7], 0x04);
}

TEST(IcmpEcho, EachContextTakesTheNextIdentifier)
{
    const uint16_t id = global_icmp_id_.load();
    net_icmp_tester a([] { return FakeIcmpNetwork::Make()->MakeSocket(IcmpSocketForm::kRaw); });
    ASSERT_TRUE(a.create());
    // The cast matters at the wrap: after 65535 the sum is 65536, which the 16-bit counter holds
    // as 0.
    EXPECT_EQ(global_icmp_id_.load(), static_cast<uint16_t>(id + 1));
}

}  // namespace
