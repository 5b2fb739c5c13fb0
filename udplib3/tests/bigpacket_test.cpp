/*
 * Sends messages too long for one datagram between two simulated stacks and checks how they are
 * cut, acknowledged, repeated and put together again. BigPair makes the connected pair. A test
 * then installs a network filter, which can lose a datagram by returning true or change it in
 * place, and a tap, which records what is sent. Simulated time moves only when the test runs the
 * simulation, so sends are queued first and results read after a run. Several tests keep a
 * captured datagram, alter it and feed it straight to the receiver's socket.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "udplib3/tests/udp_sim.h"
#include "udplib3/udpstack.h"
#include "udplib3/udpstack_connection.h"

using namespace udptest;
using namespace udpwire;
using talk_base::SocketAddress;

namespace {

// Two stacks joined by one connection that a opened, with key naming it for a's sends. The run of
// 50 ms lets the handshake finish before a test adds its filter or tap, so neither sees it. The
// checks are EXPECT because the ASSERT macros return from the function and cannot be used in a
// constructor.
struct BigPair {
    explicit BigPair(Sim& sim, int mode = 0) : sim(sim)
    {
        a = sim.AddStack(0);
        b = sim.AddStack(0);
        EXPECT_TRUE(sim.Open(a, 15200));
        EXPECT_TRUE(sim.Open(b, 15300));
        EXPECT_EQ(a->SendConnectMsg(b->getAddress(), "", &key, nullptr, mode, 90000), 0);
        sim.RunFor(50);
        EXPECT_EQ(b->connected.size(), 1u);
    }
    Sim& sim;
    RecordingStack* a;
    RecordingStack* b;
    SOCK_INDEX2 key;
};

// The pointers refer to elements of sim.tapped, so collect them after the run whose datagrams are
// wanted.
std::vector<const Tapped*> OfKind(const Sim& sim, uint8_t kind)
{
    std::vector<const Tapped*> out;
    for (const auto& t : sim.tapped)
        if (t.kind() == kind) out.push_back(&t);
    return out;
}

// Reads the 16-bit auxiliary field at offset 22 of the header, which in a fragment is its index.
uint16_t AuxOf(const Tapped* t)
{
    return Get16(reinterpret_cast<const uint8_t*>(t->bytes.data()) + 22);
}

}  // namespace

// A message length and the payload sizes expected for it, in sending order.
struct FragmentCase {
    size_t length;
    std::vector<size_t> fragments;
};

class BigPacketFragments : public ::testing::TestWithParam<FragmentCase> {};

TEST_P(BigPacketFragments, CutInto1312ByteFragments)
{
    Sim sim;
    BigPair p(sim);
    sim.Tap();
    std::string msg(GetParam().length, 'q');
    int tag = 1;
    ASSERT_EQ(p.a->SendTo(msg.data(), static_cast<int>(msg.size()), p.key, &tag, true), 0);
    sim.RunFor(50);
    auto parts = OfKind(sim, UDP_BIGPACK_PART);
    ASSERT_EQ(parts.size(), GetParam().fragments.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        const Header h = DecodeHeader(reinterpret_cast<const uint8_t*>(parts[i]->bytes.data()));
        EXPECT_EQ(h.header_len, 28);
        EXPECT_EQ(h.option_len, 1);
        EXPECT_EQ(h.aux, i);
        EXPECT_EQ(h.payload_len, GetParam().fragments[i]);
        // The four bytes after the first 24 of the header carry the length of the whole message,
        // the same in each fragment.
        EXPECT_EQ(Get32(reinterpret_cast<const uint8_t*>(parts[i]->bytes.data()) + 24), msg.size());
    }
    EXPECT_EQ(OfKind(sim, UDP_BIGPACK_OVER).size(), 1u);
    EXPECT_EQ(p.b->received, (std::vector<std::string>{msg}));
    EXPECT_EQ(p.a->sent_ok, (std::vector<void*>{&tag}));
}

// An exact multiple, 2624 = 2 * 1312, must not add an empty fragment; 4000 leaves 64 bytes after
// three full ones, and 1359 leaves 47 after one.
INSTANTIATE_TEST_SUITE_P(Table, BigPacketFragments,
                         ::testing::Values(FragmentCase{1359, {1312, 47}}, FragmentCase{2624, {1312, 1312}},
                                           FragmentCase{4000, {1312, 1312, 1312, 64}}));

TEST(BigPacket, IncompleteStatusResendsExactlyTheMissingFragments)
{
    Sim sim;
    BigPair p(sim);
    sim.Tap();
    // Fragments 1 and 3 are lost the first time.
    int seen[4] = {0, 0, 0, 0};
    // seen[i] is raised only for indexes 1 and 3, so each is lost on its first pass and let
    // through on the next.
    sim.net.SetFilter([&](const SocketAddress&, const SocketAddress&, std::string& b) {
        if (static_cast<uint8_t>(b[5]) != UDP_BIGPACK_PART) return false;
        const uint16_t i = Get16(reinterpret_cast<const uint8_t*>(b.data()) + 22);
        return (i == 1 || i == 3) && seen[i]++ == 0;
    });
    std::string msg(4000, '\0');
    // The byte pattern differs from one fragment to the next, so a fragment put in the wrong place
    // would change the message.
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<char>(i * 7);
    int tag = 1;
    ASSERT_EQ(p.a->SendTo(msg.data(), static_cast<int>(msg.size()), p.key, &tag, true), 0);
    sim.RunFor(100);
    auto parts = OfKind(sim, UDP_BIGPACK_PART);
    std::vector<uint16_t> order;
    for (auto* t : parts) order.push_back(AuxOf(t));
    // The tap also records datagrams the filter then loses, so the list shows all four first sends
    // and after them only the two repeats.
    EXPECT_EQ(order, (std::vector<uint16_t>{0, 1, 2, 3, 1, 3}));
    auto status = OfKind(sim, UDP_BIGPACK_RES);
    ASSERT_GE(status.size(), 2u);
    const uint8_t* s0 = reinterpret_cast<const uint8_t*>(status[0]->bytes.data()) + kHeaderSize;
    // 0 says the packet is still incomplete; once it is complete the status starts with 1.
    EXPECT_EQ(Get32(s0), 0u);
    EXPECT_EQ(Get16(s0 + 6), 1);
    EXPECT_EQ(Get32(s0 + 8), 0x5u);  // bits 0 and 2
    EXPECT_EQ(p.b->received, (std::vector<std::string>{msg}));
    EXPECT_EQ(p.a->sent_ok.size(), 1u);
}

TEST(BigPacket, RepeatedEndMarkerAfterCompletionIsAnsweredCompleteAndDeliversNothing)
{
    // As sent, and with the straight-datagram mark as its auxiliary value: a
    // receiver that took the latter for a straight datagram would leave the
    // big packet unanswered until the sender gives the connection up.
    for (const bool mark : {false, true}) {
        SCOPED_TRACE(mark ? "auxiliary value 0xABCD" : "as sent");
        Sim sim;
        BigPair p(sim);
        std::string over;
        // Keeps a copy of the first end marker and loses nothing, so the message is delivered
        // normally before the marker is replayed.
        sim.net.SetFilter([&](const SocketAddress&, const SocketAddress&, std::string& b) {
            if (static_cast<uint8_t>(b[5]) == UDP_BIGPACK_OVER && over.empty()) over = b;
            return false;
        });
        std::string msg(3000, 'z');
        ASSERT_EQ(p.a->SendTo(msg.data(), static_cast<int>(msg.size()), p.key, nullptr, true), 0);
        sim.RunFor(50);
        ASSERT_EQ(p.b->received.size(), 1u);
        // The tap starts only now, so the one status counted below is the answer to the replayed
        // marker.
        sim.Tap();
        if (mark) {
            Put16(reinterpret_cast<uint8_t*>(over.data()) + 22, kStraightMark);
            // The changed field no longer matches the checksum; without a new one the test would
            // not reach the code it is about.
            FixCrc(over);
        }
        p.b->sock()->OnParsePacket(over.data(), over.size(), p.a->getAddress());
        sim.RunFor(10);
        ASSERT_EQ(OfKind(sim, UDP_BIGPACK_RES).size(), 1u);
        EXPECT_EQ(Get32(reinterpret_cast<const uint8_t*>(OfKind(sim, UDP_BIGPACK_RES)[0]->bytes.data()) + kHeaderSize),
                  1u);
        EXPECT_EQ(p.b->received.size(), 1u);
    }
}

TEST(BigPacket, FragmentBeyondTheCountOrOfTheWrongLengthIsIgnored)
{
    Sim sim;
    BigPair p(sim);
    std::string part;
    // Holds back the fragments and end markers while keeping a copy of the first fragment, so b
    // has no part of the message when the altered copies arrive.
    sim.net.SetFilter([&](const SocketAddress&, const SocketAddress&, std::string& b) {
        if (static_cast<uint8_t>(b[5]) == UDP_BIGPACK_PART && part.empty()) part = b;
        return static_cast<uint8_t>(b[5]) == UDP_BIGPACK_PART || static_cast<uint8_t>(b[5]) == UDP_BIGPACK_OVER;
    });
    std::string msg(1359, 'k');
    ASSERT_EQ(p.a->SendTo(msg.data(), static_cast<int>(msg.size()), p.key, nullptr, true), 0);
    sim.PumpAll();
    ASSERT_FALSE(part.empty());
    sim.net.SetFilter(nullptr);
    sim.Tap();
    std::string beyond = part;
    // 1359 bytes make two fragments, with indexes 0 and 1, so 2 is the first index out of range.
    Put16(reinterpret_cast<uint8_t*>(beyond.data()) + 22, 2);  // index == fragment count
    FixCrc(beyond);
    p.b->sock()->OnParsePacket(beyond.data(), beyond.size(), p.a->getAddress());
    EXPECT_TRUE(sim.tapped.empty());
    // Fragment 1 is 47 bytes: a full-size copy under its index is refused.
    std::string wrong = part;
    Put16(reinterpret_cast<uint8_t*>(wrong.data()) + 22, 1);
    FixCrc(wrong);
    p.b->sock()->OnParsePacket(wrong.data(), wrong.size(), p.a->getAddress());
    EXPECT_TRUE(sim.tapped.empty());
    // The sender's own retransmissions still complete the packet.
    sim.RunFor(2000);
    EXPECT_EQ(p.b->received, (std::vector<std::string>{msg}));
}

TEST(BigPacket, EncryptedPacketThatDoesNotDecryptIsAskedForAgainNotDeliveredEmpty)
{
    // ChaCha carries a tag, so a changed byte is caught (AES-ECB has none).
    Sim sim;
    BigPair p(sim, 3);
    int corrupt = 1;
    sim.net.SetFilter([&](const SocketAddress&, const SocketAddress&, std::string& b) {
        if (static_cast<uint8_t>(b[5]) == UDP_BIGPACK_PART && corrupt > 0 &&
            Get16(reinterpret_cast<const uint8_t*>(b.data()) + 22) == 1) {
            --corrupt;
            // Offset 40 lies beyond the 28 header bytes, in the payload. The checksum is made
            // valid again so that only the cipher's tag can notice the change.
            b[40] ^= 0x11;
            FixCrc(b);
        }
        return false;
    });
    std::string msg(2000, 'e');
    int tag = 3;
    ASSERT_EQ(p.a->SendTo(msg.data(), static_cast<int>(msg.size()), p.key, &tag, true), 0);
    sim.RunFor(500);
    EXPECT_EQ(p.b->received, (std::vector<std::string>{msg}));
    EXPECT_EQ(p.a->sent_ok, (std::vector<void*>{&tag}));
}

TEST(BigPacket, OverLimitIsRefused)
{
    Sim sim;
    BigPair p(sim);
    std::string small(10, 'x');
    // Only ten bytes stand behind the claimed length, so the refusal has to come before the data
    // is read.
    EXPECT_EQ(p.a->SendTo(small.data(), 13770753, p.key, nullptr, true), 0x10012);
}

TEST(BigPacket, SequenceThroughTheStraightMarkKeepsTheConnection)
{
    // Acknowledged messages take the send sequence to just below 0xABCD;
    // the big packets around it complete, none of their end markers carries
    // the mark, and the connection stays.
    Sim sim;
    BigPair p(sim);
    const std::string small(16, 's');
    // The vector gets its full size at once because the address of each element serves as a tag
    // and must not move while sends are pending.
    std::vector<int> tags(kStraightMark - 3);
    for (int& t : tags) ASSERT_EQ(p.a->SendTo(small.data(), static_cast<int>(small.size()), p.key, &t, true), 0);
    ASSERT_TRUE(sim.RunUntil([&] { return p.a->sent_ok.size() == tags.size(); }, 600000, 1000));
    sim.Tap();
    std::vector<std::string> big;
    for (int i = 0; i < 6; ++i) big.emplace_back(2000, static_cast<char>('a' + i));
    const size_t before = p.b->received.size();
    for (const std::string& m : big) ASSERT_EQ(p.a->SendTo(m.data(), static_cast<int>(m.size()), p.key, nullptr, true), 0);
    sim.RunFor(500);
    // This has to be an ASSERT: the comparison below reads big.size() entries from position before
    // on and would run past the end if any were absent.
    ASSERT_EQ(p.b->received.size(), before + big.size());
    EXPECT_TRUE(std::equal(big.begin(), big.end(), p.b->received.begin() + static_cast<std::ptrdiff_t>(before)));
    std::vector<uint32_t> seqs;
    for (const Tapped* t : OfKind(sim, UDP_BIGPACK_OVER)) {
        const Header h = DecodeHeader(reinterpret_cast<const uint8_t*>(t->bytes.data()));
        EXPECT_NE(h.aux, kStraightMark) << "seq " << h.seq;
        seqs.push_back(h.seq);
    }
    // Shows that the run really crossed the mark: one end marker had 0xABCD as its sequence
    // number, while the loop found the value in no auxiliary field.
    EXPECT_NE(std::find(seqs.begin(), seqs.end(), uint32_t{kStraightMark}), seqs.end());
    EXPECT_EQ(p.b->connected.size(), 1u);
    EXPECT_TRUE(p.a->disconnects.empty());
    EXPECT_TRUE(p.b->disconnects.empty());
    EXPECT_TRUE(p.a->failed.empty());
}

// A run of long messages goes out as a window ahead of the first one's
// answer; whatever of the window is lost, every message arrives once and in
// order, every sender gets its one report in order, and the connection stays.
namespace {

// One row of the loss table. The name becomes the suffix of the test's name, so it is limited to
// letters, digits and underscores; now_ms counts from the start of the sends, not from the start
// of the simulation.
struct BigWindowLoss {
    const char* name;
    // Decides for one datagram (its kind, its sequence, how many of that kind
    // went before) whether the network loses it.
    std::function<bool(uint8_t kind, uint32_t seq, int nth_of_kind, uint64_t now_ms)> lose;
};

class BigPacketWindow : public ::testing::TestWithParam<BigWindowLoss> {};

}  // namespace

TEST_P(BigPacketWindow, EveryMessageArrivesOnceInOrderWhateverIsLost)
{
    for (const bool acked : {true, false}) {
        SCOPED_TRACE(acked ? "acknowledged" : "unacknowledged");
        Sim sim;
        BigPair p(sim);
        // Counts datagrams by kind from zero, and anew for the acknowledged and the unacknowledged
        // pass, so both meet the same loss rule.
        std::map<uint8_t, int> seen;
        const uint64_t start = sim.clock.TickMs();
        sim.net.SetFilter([&](const SocketAddress&, const SocketAddress&, std::string& b) {
            // A datagram shorter than the header cannot be decoded, so it passes without being
            // counted.
            if (b.size() < kHeaderSize) return false;
            const Header h = DecodeHeader(reinterpret_cast<const uint8_t*>(b.data()));
            return GetParam().lose(h.kind, h.seq, seen[h.kind]++, sim.clock.TickMs() - start);
        });
        constexpr int kMessages = 40;
        std::vector<std::string> sent;
        std::vector<int> tags(kMessages);
        for (int i = 0; i < kMessages; ++i) {
            // Each length is different and above 1312, so each message takes two fragments and a
            // swapped or repeated one shows. When the vector grows, these long strings move
            // without moving their bytes, so pointers already given to SendTo stay valid.
            sent.push_back(std::string(1500 + i, static_cast<char>('a' + i % 26)));
            ASSERT_EQ(p.a->SendTo(sent.back().data(), static_cast<int>(sent.back().size()), p.key, &tags[i], acked), 0);
        }
        udpstack_connection_ptr conn = p.a->getConnectionMan()->find(p.key);
        ASSERT_NE(conn, nullptr);
        // One message is in flight as the current one and kBigWindow more are sent ahead of its
        // answer. No simulated time has passed yet, so the sends alone must have filled the
        // window.
        EXPECT_EQ(conn->big_in_flight(), 1 + udpstack_connection::kBigWindow) << "the window fills at once";
        ASSERT_TRUE(sim.RunUntil([&] { return p.a->sent_ok.size() == kMessages; }, 60000));
        EXPECT_EQ(p.b->received, sent);
        std::vector<void*> in_order;
        for (int& t : tags) in_order.push_back(&t);
        // Reports are compared by tag address, so a missing, doubled or reordered one fails, in
        // the unacknowledged pass too.
        EXPECT_EQ(p.a->sent_ok, in_order);
        EXPECT_EQ(conn->big_in_flight(), 0u);
        EXPECT_EQ(conn->state, kConnConnected);
        EXPECT_EQ(conn->waiting_dropped(), 0u);
    }
}

// nth counts from 0, so nth == 1 is the second datagram of its kind. In the last rule seq * 7
// leaves no remainder and 31 leaves 3, so the rule holds when nth % 7 is 1: the second, ninth,
// sixteenth and so on of each kind are lost.
INSTANTIATE_TEST_SUITE_P(
    Table, BigPacketWindow,
    ::testing::Values(
        BigWindowLoss{"nothing_lost", [](uint8_t, uint32_t, int, uint64_t) { return false; }},
        BigWindowLoss{"every_status_of_the_first_window_lost",
                   [](uint8_t kind, uint32_t, int, uint64_t now) { return kind == UDP_BIGPACK_RES && now < 30; }},
        BigWindowLoss{"a_fragment_of_the_first_lost_once",
                   [](uint8_t kind, uint32_t, int nth, uint64_t) { return kind == UDP_BIGPACK_PART && nth == 1; }},
        BigWindowLoss{"the_closing_message_of_one_sent_ahead_lost_once",
                   [](uint8_t kind, uint32_t, int nth, uint64_t) { return kind == UDP_BIGPACK_OVER && nth == 5; }},
        BigWindowLoss{"a_fragment_in_the_middle_of_the_window_lost_once",
                   [](uint8_t kind, uint32_t, int nth, uint64_t) { return kind == UDP_BIGPACK_PART && nth == 13; }},
        BigWindowLoss{"one_in_seven_of_everything_lost",
                   [](uint8_t, uint32_t seq, int nth, uint64_t) { return (nth * 31 + seq * 7) % 7 == 3; }}),
    [](const ::testing::TestParamInfo<BigWindowLoss>& i) { return std::string(i.param.name); });

// A path whose round trip grows a little at a time (a queue filling up)
// moves the first retransmission out ahead of the answers, so none is sent
// twice; once the path is quick again it comes back down to the handshake's.
TEST(BigPacket, TheRetransmissionDelayFollowsTheRoundTripOfTheAnswers)
{
    Sim sim;
    sim.net.SetConditions({0.0, 5, 0});
    BigPair p(sim);
    sim.Tap();
    udpstack_connection_ptr conn = p.a->getConnectionMan()->find(p.key);
    ASSERT_NE(conn, nullptr);
    const uint32_t base = conn->base_delay();
    EXPECT_EQ(conn->RetransmitDelay(), base);
    const std::string m(1500, 'r');
    int sent = 0;
    // Sends one message and waits for its report before the next, so each answer gives a round
    // trip of its own. The step of 1 ms keeps the wait from overshooting. A failed ASSERT leaves
    // only this lambda, not the test.
    auto send_one = [&] {
        const size_t before = p.a->sent_ok.size();
        ASSERT_EQ(p.a->SendTo(m.data(), static_cast<int>(m.size()), p.key, nullptr, true), 0);
        ++sent;
        ASSERT_TRUE(sim.RunUntil([&] { return p.a->sent_ok.size() > before; }, 5000, 1));
    };
    // The one-way time rises by 1 ms after every three messages, from 5 to 60, so the round trip
    // grows from about 10 to 120 ms in steps small enough for the delay to keep ahead.
    for (uint32_t one_way = 5; one_way <= 60; one_way += 1) {
        sim.net.SetConditions({0.0, one_way, 0});
        for (int i = 0; i < 3; ++i) send_one();
    }
    EXPECT_GT(conn->RetransmitDelay(), 120u) << "beyond the round trip now";
    // Each message has one end marker, so an equal count means that none was repeated.
    EXPECT_EQ(sim.CountKind(UDP_BIGPACK_OVER), static_cast<size_t>(sent)) << "nothing was asked about again";
    sim.net.SetConditions({0.0, 5, 0});
    // Sixty quick answers at about 10 ms must bring the delay from above 120 to below 40, though
    // never under the base it started from.
    for (int i = 0; i < 60; ++i) send_one();
    EXPECT_LT(conn->RetransmitDelay(), 40u);
    EXPECT_GE(conn->RetransmitDelay(), base);
    EXPECT_EQ(p.b->received.size(), static_cast<size_t>(sent));
}
