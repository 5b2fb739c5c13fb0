/*
 * Drives stacks through connecting, key exchange, data, keep-alive and disconnecting in simulated
 * time, checking both the callbacks they record and the datagrams on the wire. A typical test
 * creates a Sim, taps it if it looks at datagrams, joins two stacks with Pair, calls Connect and
 * then runs the clock until the handshake is over. Faults come from a network filter, which may
 * rewrite a datagram in place, repairing its CRC, or return true to drop it. The recorded
 * datagrams are cleared when a test wants to count from a later point. The manager tests use a
 * single stack and create connections directly.
 */
#include "udplib3/udpstack_connection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "udplib3/tests/udp_sim.h"
#include "udplib3/udpstack.h"

using namespace udptest;
using namespace udpwire;
using talk_base::SocketAddress;

namespace {

// Two open stacks, a being the side that connects. The stacks belong to the Sim, which must
// outlive this object.
struct Pair {
    explicit Pair(Sim& sim, bool kcp = false, bool enc_a = true, bool enc_b = true) : sim(sim)
    {
        a = sim.AddStack(0, kcp, enc_a);
        b = sim.AddStack(0, kcp, enc_b);
        EXPECT_TRUE(sim.Open(a, 15200));
        EXPECT_TRUE(sim.Open(b, 15300));
    }
    // Starts the handshake and fills key; 0 means the request was taken, not that the connection
    // is up. The caller has to run the simulation before either side reports it.
    int Connect(int mode, const std::string& psk = "")
    {
        return a->SendConnectMsg(b->getAddress(), psk, &key, nullptr, mode, 90000);
    }
    udpstack_connection_ptr ConnA() { return a->getConnectionMan()->find(key); }
    // b has a key of its own, taken from the first connection it reported, so there is nothing to
    // look up until b has connected.
    udpstack_connection_ptr ConnB()
    {
        if (b->connected.empty()) return nullptr;
        return b->getConnectionMan()->find(b->connected[0]->key);
    }
    Sim& sim;
    RecordingStack* a;
    RecordingStack* b;
    SOCK_INDEX2 key;
};

std::vector<uint8_t> Kinds(const Sim& sim)
{
    std::vector<uint8_t> k;
    for (const auto& t : sim.tapped) k.push_back(t.kind());
    return k;
}

// The result points into sim.tapped, so it must not be used after that vector grows or is cleared.
const Tapped* FirstOfKind(const Sim& sim, uint8_t kind)
{
    for (const auto& t : sim.tapped)
        if (t.kind() == kind) return &t;
    return nullptr;
}

const uint8_t* Bytes(const Tapped* t)
{
    return reinterpret_cast<const uint8_t*>(t->bytes.data());
}

}  // namespace

// One cipher mode, with an optional preshared key, and what it should show on the wire.
struct HandshakeCase {
    const char* name;
    int mode;
    const char* psk;
    size_t expect_cipher_len;  // of a 10-byte message
    // Expected first byte of the request's option block: 3 for mode 3, 1 for the other modes
    // tested.
    uint8_t connect_caps;
};

class Handshake : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(Handshake, ConnectsBothWaysAndCarriesAckedData)
{
    const HandshakeCase& c = GetParam();
    Sim sim;
    sim.Tap();
    Pair p(sim);
    // The initiator passes its preshared key with the connect call, while the responder must know
    // it before the request arrives.
    if (*c.psk) p.b->SetPresharedKey(c.psk);
    ASSERT_EQ(p.Connect(c.mode, c.psk), 0);
    sim.RunFor(100);
    ASSERT_EQ(p.a->connected.size(), 1u);
    ASSERT_EQ(p.b->connected.size(), 1u);
    // The flag tells the two ends apart: 0 on the side that asked, 1 on the side that was asked.
    EXPECT_EQ(p.a->incoming_flags[0], 0);
    EXPECT_EQ(p.b->incoming_flags[0], 1);
    const std::vector<uint8_t> kinds = Kinds(sim);
    // Stops here if the handshake was cut short, since the next lines index three entries.
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds[0], UDP_CONNECT);
    EXPECT_EQ(kinds[1], UDP_CONNECT_RES);
    EXPECT_EQ(kinds[2], UDP_CONNECT_OK);

    // Option blocks: the request's capability, then 3 back and 1 to confirm.
    auto opt = [&](uint8_t kind) {
        const Tapped* t = FirstOfKind(sim, kind);
        EXPECT_NE(t, nullptr);
        // The option block is the last four bytes before the CRC, and its first byte is the one
        // compared below. In a 60-byte datagram with a 2-byte CRC the block is bytes 54 to 57.
        const size_t end = t->bytes.size() - kCrcSize;
        return std::string(t->bytes.substr(end - 4, 4));
    };
    EXPECT_EQ(static_cast<uint8_t>(opt(UDP_CONNECT)[0]), c.connect_caps);
    EXPECT_EQ(static_cast<uint8_t>(opt(UDP_CONNECT_RES)[0]), 3);
    EXPECT_EQ(static_cast<uint8_t>(opt(UDP_CONNECT_OK)[0]), 1);
    EXPECT_EQ(Bytes(FirstOfKind(sim, UDP_CONNECT))[6], c.mode);
    // Byte 21 of the request is 1 only when a cipher mode and a preshared key come together, which
    // here is the last case alone.
    EXPECT_EQ(Bytes(FirstOfKind(sim, UDP_CONNECT))[21], (*c.psk && c.mode) ? 1 : 0);
    EXPECT_EQ(Get16(Bytes(FirstOfKind(sim, UDP_CONNECT_OK)) + 22), kConnConnecting);

    const char msg_a[] = "0123456789";
    int tag_a = 1, tag_b = 2;
    // Forgets the handshake so that the searches below see only what the send causes.
    sim.tapped.clear();
    ASSERT_EQ(p.a->SendTo(msg_a, 10, p.key, &tag_a, true), 0);
    sim.RunFor(100);
    ASSERT_EQ(p.b->received, (std::vector<std::string>{"0123456789"}));
    // Tags are compared as pointers, so the address of a local is enough to identify a send and
    // its value plays no part.
    ASSERT_EQ(p.a->sent_ok, (std::vector<void*>{&tag_a}));
    const Tapped* data = FirstOfKind(sim, UDP_DATA);
    ASSERT_NE(data, nullptr);
    // The header carries the length after encryption. Ten bytes stay 10 in mode 0, are padded to a
    // 16-byte block by AES, and grow by 16 to 26 with mode 3.
    EXPECT_EQ(DecodeHeader(Bytes(data)).payload_len, c.expect_cipher_len);
    if (c.mode != 0) {
        EXPECT_EQ(data->bytes.find("0123456789"), std::string::npos);
    }

    ASSERT_EQ(p.b->SendTo("abc", 3, p.b->connected[0]->key, &tag_b, true), 0);
    sim.RunFor(100);
    EXPECT_EQ(p.a->received, (std::vector<std::string>{"abc"}));
    EXPECT_EQ(p.b->sent_ok, (std::vector<void*>{&tag_b}));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Handshake,
    ::testing::Values(HandshakeCase{"Plain", 0, "", 10, 1}, HandshakeCase{"Aes1", 1, "", 16, 1},
                      HandshakeCase{"Aes2", 2, "", 16, 1}, HandshakeCase{"ChaCha", 3, "", 26, 3},
                      HandshakeCase{"PresharedKey", 1, "0123456789abcdef0123456789abcdef", 16, 1}),
    [](const ::testing::TestParamInfo<HandshakeCase>& i) { return std::string(i.param.name); });

TEST(Connection, OverlongPublicKeyIsRefusedWithDisconnectRes)
{
    Sim sim;
    sim.Tap();
    Pair p(sim);
    // The request leaves with its key length field rewritten to 1371.
    sim.net.SetFilter([](const SocketAddress&, const SocketAddress&, std::string& b) {
        if (b.size() > 26 && static_cast<uint8_t>(b[5]) == UDP_CONNECT) {
            Put16(reinterpret_cast<uint8_t*>(b.data()) + kHeaderSize, 1371);
            FixCrc(b);
        }
        return false;
    });
    ASSERT_EQ(p.Connect(1), 0);
    sim.RunFor(100);
    // The refusal takes the place of the connect response, so the initiator closes with reason 1
    // and neither side ever reports a connection.
    EXPECT_EQ(sim.CountKind(UDP_CONNECT_RES), 0u);
    EXPECT_EQ(sim.CountKind(UDP_DISCONNECT_RES), 1u);
    ASSERT_EQ(p.a->disconnects.size(), 1u);
    EXPECT_EQ(p.a->disconnects[0].reason, 1);
    EXPECT_TRUE(p.a->connected.empty());
    EXPECT_TRUE(p.b->connected.empty());
}

// One 16-bit field of a handshake message overwritten in transit, and the side that should notice
// it.
struct KeyFault {
    const char* name;
    uint8_t kind;     // the message rewritten on the way
    size_t offset;    // payload offset of the bytes changed
    uint16_t value;   // written there (16 bits)
    // Faults in the response are found by the initiator; faults in the request or the confirmation
    // are found by the responder.
    bool initiator_closes;
};

class FailedKeyStep : public ::testing::TestWithParam<KeyFault> {};

TEST_P(FailedKeyStep, ClosesWithReasonFiveAndNoPlaintext)
{
    const KeyFault& f = GetParam();
    Sim sim;
    sim.Tap();
    Pair p(sim);
    sim.net.SetFilter([&f](const SocketAddress&, const SocketAddress&, std::string& b) {
        // The size check keeps the two written bytes inside the datagram. Each datagram of that
        // kind is rewritten, so a retransmission cannot repair the handshake.
        if (b.size() > kHeaderSize + f.offset + 2 && static_cast<uint8_t>(b[5]) == f.kind) {
            Put16(reinterpret_cast<uint8_t*>(b.data()) + kHeaderSize + f.offset, f.value);
            FixCrc(b);
        }
        return false;
    });
    ASSERT_EQ(p.Connect(1), 0);
    sim.RunFor(200);
    // Only the side that finds the fault is checked for reason 5; the other may learn of it
    // differently.
    RecordingStack* closer = f.initiator_closes ? p.a : p.b;
    ASSERT_FALSE(closer->disconnects.empty());
    EXPECT_EQ(closer->disconnects[0].reason, 5);
    EXPECT_GE(sim.CountKind(UDP_DISCONNECT), 1u);
    // No data can go out in the clear: a send is refused or never connects.
    char msg[] = "secret-data";
    p.a->SendTo(msg, 11, p.key, nullptr, true);
    sim.RunFor(200);
    for (const auto& t : sim.tapped) EXPECT_EQ(t.bytes.find("secret-data"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailedKeyStep,
    ::testing::Values(KeyFault{"ResponseKeyLengthOverflow", UDP_CONNECT_RES, 0, 1300, true},
                      KeyFault{"ResponsePemUnreadable", UDP_CONNECT_RES, 6, 0x4141, true},
                      KeyFault{"ResponseEncryptedKeyEmpty", UDP_CONNECT_RES, 2, 0, true},
                      KeyFault{"ResponseWrongPlainLength", UDP_CONNECT_RES, 4, 31, true},
                      KeyFault{"ConfirmEncryptedKeyEmpty", UDP_CONNECT_OK, 0, 0, false},
                      KeyFault{"ConfirmWrongPlainLength", UDP_CONNECT_OK, 2, 31, false},
                      KeyFault{"ConfirmKeyBytesCorrupt", UDP_CONNECT_OK, 10, 0x5a5a, false},
                      KeyFault{"RequestPemUnreadable", UDP_CONNECT, 6, 0x4141, false}),
    [](const ::testing::TestParamInfo<KeyFault>& i) { return std::string(i.param.name); });

TEST(Connection, CipherAskedOfResponderWithoutEncryptionCloses)
{
    Sim sim;
    sim.Tap();
    Pair p(sim, false, true, /*enc_b=*/false);
    ASSERT_EQ(p.Connect(1), 0);
    sim.RunFor(200);
    // The initiator asked for a cipher and must not fall back to plaintext, so it closes with
    // reason 5 without reporting a connection.
    EXPECT_TRUE(p.a->connected.empty());
    ASSERT_EQ(p.a->disconnects.size(), 1u);
    EXPECT_EQ(p.a->disconnects[0].reason, 5);
    EXPECT_EQ(sim.CountKind(UDP_DATA), 0u);
}

TEST(Connection, PresharedKeyUnknownToResponderEndsWithReasonTwo)
{
    Sim sim;
    Pair p(sim);
    // b is never given this key. Reason 2 is also what a side reports when its peer disconnects,
    // as in the disconnect test further down.
    ASSERT_EQ(p.Connect(1, "0123456789abcdef0123456789abcdef"), 0);
    sim.RunFor(200);
    ASSERT_EQ(p.a->disconnects.size(), 1u);
    EXPECT_EQ(p.a->disconnects[0].reason, 2);
    EXPECT_TRUE(p.b->connected.empty());
}

TEST(Connection, UnansweredConnectIsWritten33TimesAndAbandonedAt45100)
{
    Sim sim;
    sim.Tap();
    RecordingStack* a = sim.AddStack(0, false, false);
    ASSERT_TRUE(sim.Open(a, 15200));
    SOCK_INDEX2 key;
    const uint64_t start = sim.clock.TickMs();
    // No stack is open on port 15999, so each request goes unanswered.
    ASSERT_EQ(a->SendConnectMsg(SocketAddress("127.0.0.1", 15999), "", &key, nullptr, 0, 90000), 0);
    // Stops 1 ms short of the deadline, and the next single millisecond must bring the close,
    // which pins it to exactly 45100.
    sim.RunFor(45099);
    EXPECT_TRUE(a->disconnects.empty());
    sim.RunFor(1);
    ASSERT_EQ(a->disconnects.size(), 1u);
    EXPECT_EQ(a->disconnects[0].reason, 5);
    EXPECT_EQ(sim.CountKind(UDP_CONNECT), 33u);
    // Giving up still sends a disconnect, as the last datagram, and removes the connection from
    // the manager.
    EXPECT_EQ(sim.tapped.back().kind(), UDP_DISCONNECT);
    EXPECT_EQ(sim.tapped.back().tick - start, 45100u);
    EXPECT_EQ(a->getConnectionMan()->find(key), nullptr);
}

TEST(Connection, UnacknowledgedDataFailsWithCode30AndReasonFive)
{
    Sim sim;
    Pair p(sim);
    ASSERT_EQ(p.Connect(0), 0);
    sim.RunFor(100);
    ASSERT_EQ(p.a->connected.size(), 1u);
    sim.net.SetFilter([](const SocketAddress&, const SocketAddress&, std::string& b) {
        // Only acknowledgements are lost. The data itself gets through, so the sender keeps
        // retransmitting something b already has.
        return b.size() > 5 && static_cast<uint8_t>(b[5]) == UDP_ACK_RES;
    });
    int tag = 5, tag2 = 6;
    ASSERT_EQ(p.a->SendTo("x", 1, p.key, &tag, true), 0);
    ASSERT_EQ(p.a->SendTo("y", 1, p.key, &tag2, true), 0);  // waits behind the first
    sim.RunFor(60000);
    ASSERT_EQ(p.a->failed.size(), 2u);
    EXPECT_EQ(p.a->failed[0].tag, &tag);
    EXPECT_EQ(p.a->failed[0].code, 30);
    // The second send never left, as b receives just "x", yet it must still be reported as failed
    // when the connection closes, after the first.
    EXPECT_EQ(p.a->failed[1].tag, &tag2);
    ASSERT_EQ(p.a->disconnects.size(), 1u);
    EXPECT_EQ(p.a->disconnects[0].reason, 5);
    EXPECT_TRUE(p.a->sent_ok.empty());
    EXPECT_EQ(p.b->received, (std::vector<std::string>{"x"}));  // delivered once, retransmits acked again
}

TEST(Connection, RetransmittedDataIsDeliveredOnceAndAckedTwice)
{
    Sim sim;
    sim.Tap();
    Pair p(sim);
    ASSERT_EQ(p.Connect(1), 0);
    sim.RunFor(100);
    bool dropped = false;
    sim.net.SetFilter([&](const SocketAddress&, const SocketAddress&, std::string& b) {
        // Loses the first acknowledgement alone. The retransmission that follows is a duplicate to
        // b, which must acknowledge it again without delivering it again.
        if (!dropped && b.size() > 5 && static_cast<uint8_t>(b[5]) == UDP_ACK_RES) {
            dropped = true;
            return true;
        }
        return false;
    });
    sim.tapped.clear();
    int tag = 1;
    ASSERT_EQ(p.a->SendTo("once", 4, p.key, &tag, true), 0);
    sim.RunFor(1000);
    EXPECT_EQ(p.b->received, (std::vector<std::string>{"once"}));
    // The tap also records the datagram the filter dropped, hence two: the lost one and the one
    // that arrived.
    EXPECT_EQ(sim.CountKind(UDP_ACK_RES), 2u);
    EXPECT_EQ(p.a->sent_ok.size(), 1u);
}

TEST(Connection, UnackedDataIsDeliveredWhateverItsSequenceAndNeverAcked)
{
    Sim sim;
    sim.Tap();
    Pair p(sim);
    ASSERT_EQ(p.Connect(0), 0);
    sim.RunFor(100);
    sim.tapped.clear();
    // An acknowledged send stays in flight (its acknowledgements are lost).
    sim.net.SetFilter([](const SocketAddress&, const SocketAddress&, std::string& b) {
        return b.size() > 5 && static_cast<uint8_t>(b[5]) == UDP_ACK_RES;
    });
    int t1 = 1, t2 = 2;
    ASSERT_EQ(p.a->SendTo("acked", 5, p.key, &t1, true), 0);
    ASSERT_EQ(p.a->SendTo("loose", 5, p.key, &t2, false), 0);
    sim.RunFor(10);
    EXPECT_EQ(p.b->received, (std::vector<std::string>{"acked", "loose"}));
    // A send without acknowledgement is reported as sent without an answer from b, so its tag is
    // here while the first send is still in flight.
    EXPECT_EQ(p.a->sent_ok, (std::vector<void*>{&t2}));
    // Every copy of the acknowledged one is answered; the loose one never.
    EXPECT_EQ(sim.CountKind(UDP_ACK_RES), sim.CountKind(UDP_DATA));
    EXPECT_EQ(sim.CountKind(UDP_DATA_NOACK), 1u);
}

// A long unacknowledged message that must wait behind the one in flight is
// the stack's to keep: its caller reuses the buffer at once (the P2P client
// builds each forward in a local vector). Waiting ones are bounded: past the
// limit the oldest goes, counted.
TEST(Connection, WaitingLongUnackedMessagesAreCopiedInOrderAndBounded)
{
    Sim sim;
    Pair p(sim);
    ASSERT_EQ(p.Connect(1), 0);
    sim.RunFor(100);
    ASSERT_EQ(p.b->connected.size(), 1u);
    // Each text is unique and long: text(27) is 2000 letters b followed by 27, 2002 bytes in all.
    auto text = [](int i) { return std::string(2000, static_cast<char>('a' + i % 26)) + std::to_string(i); };
    std::string buf;
    for (int i = 0; i < 3; ++i) {
        buf = text(i);
        ASSERT_EQ(p.a->SendTo(buf.data(), static_cast<int>(buf.size()), p.key, nullptr, false), 0);
        // Overwrites the buffer right after the send. Had the stack kept the pointer instead of a
        // copy, b would receive X characters.
        buf.assign(buf.size(), 'X');
    }
    sim.RunFor(100);
    EXPECT_EQ(p.b->received, (std::vector<std::string>{text(0), text(1), text(2)}));

    // The answers held back, the first stays in flight with a window sent
    // ahead of it while the rest wait.
    p.b->received.clear();
    sim.net.SetFilter([](const SocketAddress&, const SocketAddress&, std::string& b) {
        return b.size() > 5 && static_cast<uint8_t>(b[5]) == UDP_BIGPACK_RES;
    });
    const int extra = 40;
    const int window = static_cast<int>(udpstack_connection::kBigWindow);
    // One message in flight, a full window after it, a full waiting queue, and 40 more that cannot
    // fit.
    const int total = 1 + window + static_cast<int>(udpstack_connection::kMaxWaitingUnacked) + extra;
    for (int i = 0; i < total; ++i) {
        buf = text(i);
        ASSERT_EQ(p.a->SendTo(buf.data(), static_cast<int>(buf.size()), p.key, nullptr, false), 0);
        buf.assign(buf.size(), 'X');
    }
    udpstack_connection_ptr a = p.ConnA();
    ASSERT_NE(a, nullptr);
    // Nothing was pumped since the sends, so the drops must be counted within SendTo itself. The
    // connection, the stack and the stack's drop figures have to agree.
    EXPECT_EQ(a->waiting_dropped(), static_cast<uint64_t>(extra));
    EXPECT_EQ(p.a->waiting_dropped(), static_cast<uint64_t>(extra));
    EXPECT_EQ(p.a->drops().waiting, static_cast<uint64_t>(extra)) << "the state dump's figure";
    // Lets the answers through again so that the window moves and the waiting messages drain.
    sim.net.SetFilter(nullptr);
    sim.RunFor(5000);
    ASSERT_EQ(p.b->received.size(), udpstack_connection::kMaxWaitingUnacked + 1 + udpstack_connection::kBigWindow);
    for (int i = 0; i <= window; ++i) EXPECT_EQ(p.b->received[i], text(i)) << i;
    // Messages 0 to window had already been sent and survive; the 40 lost ones are the oldest of
    // those waiting. Were the window 8, texts 0 to 8 would arrive, 9 to 48 would be missing and
    // the next would be 49.
    EXPECT_EQ(p.b->received[window + 1], text(window + 1 + extra));
    EXPECT_EQ(p.b->received.back(), text(total - 1));
}

TEST(Connection, DuplicateEncryptedConnectMakesOneConnection)
{
    Sim sim;
    sim.Tap();
    Pair p(sim);
    std::string request;
    sim.net.SetFilter([&](const SocketAddress&, const SocketAddress&, std::string& b) {
        // Keeps the first request as it was sent, to be replayed later.
        if (request.empty() && static_cast<uint8_t>(b[5]) == UDP_CONNECT) request = b;
        return false;
    });
    ASSERT_EQ(p.Connect(1), 0);
    sim.PumpAll();
    ASSERT_FALSE(request.empty());
    // Hands the saved request to b's socket as if it came from a again. b must match it to the
    // connection it already has: no second entry in the manager and no second response.
    p.b->sock()->OnParsePacket(request.data(), request.size(), p.a->getAddress());
    sim.RunFor(100);
    EXPECT_EQ(p.b->getConnectionMan()->size(), 1u);
    EXPECT_EQ(sim.CountKind(UDP_CONNECT_RES), 1u);
}

TEST(Connection, IdleCheckEvery18000ClosesAfterSilence)
{
    Sim sim;
    Pair p(sim);
    const uint64_t start = sim.clock.TickMs();
    ASSERT_EQ(p.Connect(0), 0);
    sim.RunFor(1);
    ASSERT_EQ(p.a->connected.size(), 1u);
    // From here each datagram is dropped in both directions, so neither side hears from the other.
    sim.net.SetFilter([](const SocketAddress&, const SocketAddress&, std::string&) { return true; });
    // The last answer came at the start; at 90 000 the idle time is not yet
    // over 90 000, so the sixth check (108 000) closes.
    sim.RunFor(107998 - (sim.clock.TickMs() - start));
    EXPECT_TRUE(p.a->disconnects.empty());
    sim.RunFor(3);
    ASSERT_EQ(p.a->disconnects.size(), 1u);
    EXPECT_EQ(p.a->disconnects[0].reason, 5);
}

TEST(Connection, KeepAliveMeasuresRttAndResponderReportsNone)
{
    Sim sim;
    Pair p(sim);
    p.a->SetKeepaliveInterval(1000);
    sim.net.SetConditions({0.0, 7, 0});
    ASSERT_EQ(p.Connect(0), 0);
    sim.RunFor(100);
    ASSERT_EQ(p.b->connected.size(), 1u);
    // The first keep-alive is not due until 1000 ms, so there is no measurement yet and -1 is
    // returned.
    EXPECT_EQ(p.a->getKeepaliveRTT(p.key), -1);
    sim.RunFor(1100);
    // The network delays each datagram by 7 ms, so the way there and back makes 14.
    EXPECT_EQ(p.a->getKeepaliveRTT(p.key), 14);
    EXPECT_EQ(p.b->getKeepaliveRTT(p.b->connected[0]->key), -1);
    // Keep-alives keep an otherwise idle link up.
    sim.RunFor(200000);
    EXPECT_TRUE(p.a->disconnects.empty());
}

TEST(Connection, DisconnectEndsWithReasonOneHereAndTwoThere)
{
    Sim sim;
    Pair p(sim);
    ASSERT_EQ(p.Connect(3), 0);
    sim.RunFor(100);
    ASSERT_EQ(p.a->Disconnect(p.key), 0);
    sim.RunFor(100);
    ASSERT_EQ(p.a->disconnects.size(), 1u);
    // Reason 1 marks the side that called Disconnect and reason 2 the side that was told; both
    // managers must end up empty.
    EXPECT_EQ(p.a->disconnects[0].reason, 1);
    ASSERT_EQ(p.b->disconnects.size(), 1u);
    EXPECT_EQ(p.b->disconnects[0].reason, 2);
    EXPECT_EQ(p.a->getConnectionMan()->size(), 0u);
    EXPECT_EQ(p.b->getConnectionMan()->size(), 0u);
}

TEST(Connection, StraightDatagramsNeedNoAckAndCarryNoCrc)
{
    Sim sim;
    sim.Tap();
    Pair p(sim);
    ASSERT_EQ(p.Connect(1), 0);
    sim.RunFor(100);
    sim.tapped.clear();
    ASSERT_EQ(p.a->SendToStraight("hi!", 3, p.key), 0);
    sim.RunFor(10);
    EXPECT_EQ(p.b->straight, (std::vector<std::string>{"hi!"}));
    // One datagram in all, which also shows that b sent no acknowledgement.
    ASSERT_EQ(sim.tapped.size(), 1u);
    EXPECT_EQ(Get16(Bytes(&sim.tapped[0]) + 22), kStraightMark);
    // The three bytes are padded to one 16-byte block, and the datagram ends right there.
    EXPECT_EQ(sim.tapped[0].bytes.size(), kHeaderSize + 16);  // AES block, no CRC
}

TEST(Connection, UndecryptablePayloadsAreDroppedUnackedAndEightClose)
{
    Sim sim;
    sim.Tap();
    Pair p(sim);
    ASSERT_EQ(p.Connect(1), 0);
    sim.RunFor(100);
    sim.net.SetFilter([](const SocketAddress&, const SocketAddress&, std::string& b) {
        // A ciphertext cut short of a whole block can never decrypt. (Flipping
        // a byte of the block instead passes the padding check about once in
        // 256 keys, and the run then "receives" garbage.)
        if (static_cast<uint8_t>(b[5]) == UDP_DATA) {
            auto* d = reinterpret_cast<uint8_t*>(b.data());
            // Offset 8 of the header holds the payload length. The 7-byte text makes a 16-byte
            // block, so the header now claims 15.
            Put16(d + 8, static_cast<uint16_t>(Get16(d + 8) - 1));
            FixCrc(b);
        }
        return false;
    });
    int tag = 1;
    ASSERT_EQ(p.a->SendTo("garbled", 7, p.key, &tag, true), 0);
    sim.RunFor(5000);
    EXPECT_TRUE(p.b->received.empty());
    // Without an acknowledgement a keeps retransmitting, and each copy is cut short in the same
    // way. These repeated failures are what bring b to close with reason 5.
    EXPECT_EQ(sim.CountKind(UDP_ACK_RES), 0u);
    ASSERT_EQ(p.b->disconnects.size(), 1u);
    EXPECT_EQ(p.b->disconnects[0].reason, 5);
}

TEST(Connection, TrafficCountersAndWindows)
{
    Sim sim;
    Pair p(sim);
    ASSERT_EQ(p.Connect(0), 0);
    sim.RunFor(100);
    ASSERT_TRUE(p.a->SetTrafficResetInterval(p.key, 1));
    ASSERT_EQ(p.a->SendTo("12345", 5, p.key, nullptr, true), 0);
    sim.RunFor(100);
    auto conn = p.ConnA();
    ASSERT_NE(conn, nullptr);
    // The counters hold message bytes without headers or CRC: "12345" counts 5 on each side.
    EXPECT_EQ(conn->bytes_sent(), 5u);
    auto connb = p.ConnB();
    ASSERT_NE(connb, nullptr);
    EXPECT_EQ(connb->bytes_received(), 5u);
}

TEST(ConnectionManager, DeletedConnectionsAreKept20Seconds)
{
    Sim sim;
    RecordingStack* a = sim.AddStack(0, false, false);
    ASSERT_TRUE(sim.Open(a, 15200));
    udpstack_connection_manager* mgr = a->getConnectionMan();
    SOCK_INDEX2 k;
    k.local_port = 1;
    k.remote_port = 2;
    k.ip = talk_base::IPAddress(0x7f000001);
    auto c = mgr->create_connection(k, true, 0, "", SocketAddress("127.0.0.1", 2));
    // The manager picks the id, so the connection is addressed by c->key and not by the k passed
    // in. A second delete of the same key finds nothing and returns false.
    ASSERT_TRUE(mgr->del(c->key));
    EXPECT_FALSE(mgr->del(c->key));
    EXPECT_EQ(mgr->find(c->key), nullptr);
    // Drops the test's own reference, leaving the deleted connection to the manager.
    c.reset();
    sim.RunFor(19000);
    mgr->create_connection(k, true, 0, "", SocketAddress("127.0.0.1", 2));
    // Checked on both sides of the limit: still waiting after 19 s, gone after 21 s.
    EXPECT_EQ(mgr->waiting_delete(), 1u);
    sim.RunFor(2000);
    mgr->create_connection(k, true, 0, "", SocketAddress("127.0.0.1", 2));
    EXPECT_EQ(mgr->waiting_delete(), 0u);
}

TEST(ConnectionManager, IdsWrapAfter255AndSkipTakenKeys)
{
    Sim sim;
    RecordingStack* a = sim.AddStack(0, false, false);
    ASSERT_TRUE(sim.Open(a, 15200));
    udpstack_connection_manager* mgr = a->getConnectionMan();
    SOCK_INDEX2 k;
    k.local_port = 1;
    k.remote_port = 2;
    k.ip = talk_base::IPAddress(0x7f000001);
    // Holds a reference to each connection for the whole test, so that an id becomes free through
    // del and not through an object going away.
    std::vector<udpstack_connection_ptr> held;
    for (int i = 0; i < 256; ++i) {
        held.push_back(mgr->create_connection(k, true, 0, "", SocketAddress("127.0.0.1", 2)));
        ASSERT_NE(held.back(), nullptr);
        // Ids are handed out in order from 0 to 255, and the counter then stands at 0 again.
        EXPECT_EQ(held.back()->key.id, static_cast<uint32_t>(i));
    }
    EXPECT_EQ(mgr->next_id(), 0);
    // All 256 keys are taken: no connection, rather than a second one on a key.
    EXPECT_EQ(mgr->create_connection(k, true, 0, "", SocketAddress("127.0.0.1", 2)), nullptr);
    // Frees one key although the object is still held. The search for a free id passes the taken
    // 0, 1 and 2 and settles on 3.
    mgr->del(held[3]->key);
    auto again = mgr->create_connection(k, true, 0, "", SocketAddress("127.0.0.1", 2));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->key.id, 3u);
}
