// The test P2P forward server on loopback, driven by plain reliable-UDP
// clients that build the messages byte by byte.
#include "testing/p2pserver/p2p_forward_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "netbase/tests/temp_dir.h"
#include "netlibs/kwstream/zovo_msg_head.h"

namespace zv_test {
namespace {

using H = _ZOVO_MSG_HEAD;

// A client whose stack callbacks store what happens under `mu`, while the test thread polls that
// state through `WaitFor`. Call `Connect` first: `Send` uses the key that `OnConnectOK` stores.
class Client : public CUdpStack {
public:
    // The stack's threads end before this object's overrides and members go.
    ~Client() override { Close(); }
    void OnConnectOK(CSockItem* item, int) override
    {
        std::lock_guard<std::mutex> lock(mu);
        // Set under the same lock as `connected`, so whoever sees the flag also finds the key.
        key = item->key;
        connected = true;
    }
    void OnDisconnect(CSockItem*, int) override
    {
        std::lock_guard<std::mutex> lock(mu);
        disconnected = true;
    }
    void OnRecieve(CSockItem*, const char* data, int length) override
    {
        std::lock_guard<std::mutex> lock(mu);
        // Copied, so the message stays readable after the callback returns.
        got.emplace_back(data, static_cast<size_t>(length));
    }
    void OnSendOk(CSockItem*, void*, const char*) override {}
    void OnSendFailed(CSockItem*, void*, const char*, int, int) override {}
    void OnRecieveUnkownMsg(const talk_base::SocketAddress&, const char*, int) override {}
    // Both ways of delivery end in the one list, so `Next` need not know which was used.
    void OnRecieveStraight(CSockItem* item, const char* data, int length) override { OnRecieve(item, data, length); }

    bool Connect(uint16_t server_port)
    {
        uint16_t port = 0;
        // Port 0 lets the stack choose, and `Open` hands the chosen port back through `port`. The
        // login test compares it with the port the server saw.
        if (Open(port, talk_base::SocketAddress("127.0.0.1", 0)) != 0) return false;
        local_port = port;
        SOCK_INDEX2 k;
        if (SendConnectMsg(talk_base::SocketAddress("127.0.0.1", server_port), "", &k, nullptr, 0, 10000) != 0)
            return false;
        return WaitFor([&] { return connected; });
    }
    void Send(const std::vector<uint8_t>& m)
    {
        SOCK_INDEX2 k;
        {
            // The lock covers only the copy of the key; sending without it keeps callbacks from
            // waiting on the send.
            std::lock_guard<std::mutex> lock(mu);
            k = key;
        }
        // Unacknowledged: an acknowledged send keeps the buffer until its report.
        SendTo(reinterpret_cast<const char*>(m.data()), static_cast<int>(m.size()), k, nullptr, false);
    }
    // The next message received of the given type, within the wait.
    bool Next(uint32_t type, std::string* out, int ms = 3000)
    {
        return WaitFor(
            [&] {
                // Takes the oldest match and leaves messages of other types in `got` for later
                // calls. Anything shorter than a head is passed over, since its type can't be
                // read.
                for (auto it = got.begin(); it != got.end(); ++it) {
                    if (it->size() >= H::kSize && H::Type(it->data()) == type) {
                        *out = *it;
                        got.erase(it);
                        return true;
                    }
                }
                return false;
            },
            ms);
    }
    // Polls `done` every 5 ms with `mu` held, so `done` may read the client's fields but must not
    // lock `mu` itself, which would deadlock. With a wait of 0 it returns false without asking.
    bool WaitFor(const std::function<bool()>& done, int ms = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard<std::mutex> lock(mu);
                if (done()) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Guards `key`, `connected`, `disconnected` and `got`, which the callbacks write. `local_port`
    // is set only in `Connect`, on the test's thread.
    std::mutex mu;
    SOCK_INDEX2 key;
    bool connected = false;
    bool disconnected = false;
    std::vector<std::string> got;
    uint16_t local_port = 0;
};

// Body: address, two ports, key length, key, a zero byte, params. The zero comes from the vector's
// fill and isn't counted in the key length; with key "abc" the length is 3 and the params start at
// body offset 12 + 3 + 1 = 16.
std::vector<uint8_t> LoginRequest(const std::string& key, const std::string& params)
{
    std::vector<uint8_t> m(H::kSize + 12 + key.size() + 1 + params.size(), 0);
    H::Write(m.data(), P2PForwardServer::kLoginReq, static_cast<uint32_t>(m.size()));
    uint8_t* b = m.data() + H::kSize;
    const uint32_t ip = htonl(0x0A010203);
    std::memcpy(b, &ip, 4);
    H::Put16(b, 4, 5000);
    H::Put16(b, 6, 31788);
    H::Put32(b, 8, static_cast<uint32_t>(key.size()));
    std::memcpy(b + 12, key.data(), key.size());
    std::memcpy(b + 12 + key.size() + 1, params.data(), params.size());
    return m;
}

// Body: sender index, receiver index, payload length, two zero bytes, member id, payload from
// offset 16. `length_skew` falsifies only the payload length; the total in the head stays true.
std::vector<uint8_t> Forward(uint32_t from, uint32_t to, const std::string& payload, int length_skew = 0)
{
    std::vector<uint8_t> m(H::kSize + 16 + payload.size(), 0);
    H::Write(m.data(), P2PForwardServer::kForward, static_cast<uint32_t>(m.size()));
    // Goes in after `H::Write`, so these four bytes stand whatever the head writer put there.
    std::memcpy(m.data(), "vpn:", 4);
    uint8_t* b = m.data() + H::kSize;
    H::Put32(b, 0, from);
    H::Put32(b, 4, to);
    // "frame" is 5 bytes, so a skew of 1 states 6 and a skew of -1 states 4.
    H::Put16(b, 8, static_cast<uint16_t>(payload.size() + length_skew));
    const uint32_t member = htonl(1001);
    std::memcpy(b + 12, &member, 4);
    std::memcpy(b + 16, payload.data(), payload.size());
    return m;
}

// Each test gets a server of its own on a port the system picks, so client indexes start again at
// 1.
class P2PServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(server.Start("127.0.0.1", 0, "", &error)) << error;
    }
    // A client logged in: its index from the reply.
    uint32_t LogIn(Client& c)
    {
        // Expectations rather than assertions, because gtest's fatal assertions can't be used in a
        // function that returns a value.
        EXPECT_TRUE(c.Connect(server.port()));
        c.Send(LoginRequest("abc", "host=127%2E0%2E0%2E1;p2pindex=0;"));
        std::string reply;
        EXPECT_TRUE(c.Next(P2PForwardServer::kLoginRes, &reply));
        // If no reply came, `reply` is still empty and ends here as index 0, which no accepted
        // login gets.
        if (reply.size() < H::kSize + 16) return 0;
        return H::Get32(reply.data(), H::kSize + 12);
    }
    P2PForwardServer server;
};

TEST_F(P2PServer, LoginAnswersTheSeenAddressTheForwardFlagAndAnIndexPerClient)
{
    Client a;
    ASSERT_TRUE(a.Connect(server.port()));
    a.Send(LoginRequest("abc", "host=127%2E0%2E0%2E1;p2pindex=0;"));
    std::string reply;
    ASSERT_TRUE(a.Next(P2PForwardServer::kLoginRes, &reply));
    ASSERT_EQ(reply.size(), H::kSize + 24u);
    const char* b = reply.data() + H::kSize;
    EXPECT_EQ(H::Get32(b, 0), 0u);
    uint32_t ip;
    std::memcpy(&ip, b + 4, 4);
    EXPECT_EQ(ntohl(ip), 0x7F000001u);
    EXPECT_EQ(H::Get16(b, 8), a.local_port);
    EXPECT_EQ(b[10] & 1, 1);
    EXPECT_EQ(H::Get32(b, 12), 1u);
    Client c;
    EXPECT_EQ(LogIn(c), 2u);
    const auto logins = server.logins();
    ASSERT_EQ(logins.size(), 2u);
    // The login record, unlike the reply, keeps what the client claimed, with the params still
    // percent-encoded.
    EXPECT_EQ(logins[0].local_ip, "10.1.2.3");
    EXPECT_EQ(logins[0].local_port, 5000);
    EXPECT_EQ(logins[0].key_length, 3u);
    EXPECT_EQ(logins[0].params, "host=127%2E0%2E0%2E1;p2pindex=0;");
}

TEST_F(P2PServer, ForwardsByIndexAndAnswersUnknownIndexes)
{
    Client a, c;
    const uint32_t ia = LogIn(a), ic = LogIn(c);
    ASSERT_NE(ia, ic);
    const auto m = Forward(ia, ic, "frame");
    a.Send(m);
    std::string got;
    ASSERT_TRUE(c.Next(P2PForwardServer::kForward, &got));
    EXPECT_EQ(got, std::string(m.begin(), m.end())) << "passed on unchanged";

    // Only two clients have logged in, so index 77 belongs to nobody. The answer goes back to the
    // sender and names the index it could not reach.
    a.Send(Forward(ia, 77, "frame"));
    ASSERT_TRUE(a.Next(P2PForwardServer::kForwardRes, &got));
    ASSERT_EQ(got.size(), H::kSize + 16u);
    EXPECT_EQ(H::Get32(got.data(), H::kSize + 4), 77u);
    EXPECT_EQ(got[H::kSize + 10], 1);
    EXPECT_EQ(server.unknown_receivers(), 1u);
}

// Starts its own server because it needs a record file. The suite name differs from the fixture's
// since gtest doesn't allow `TEST` and `TEST_F` in one suite.
TEST(P2PServerTotals, ForwardsAreCountedByReceiverAndRecordedOnlyWhenTheyMoved)
{
    // Declared before the server, so it is destroyed after it and the record's directory outlasts
    // the server.
    netbase_test::TempDir dir;
    const std::string record = dir.File("p2p.jsonl");
    P2PForwardServer server;
    std::string error;
    ASSERT_TRUE(server.Start("127.0.0.1", 0, record, &error)) << error;
    auto log_in = [&](Client& c) {
        EXPECT_TRUE(c.Connect(server.port()));
        c.Send(LoginRequest("abc", "p2pindex=0;"));
        std::string reply;
        EXPECT_TRUE(c.Next(P2PForwardServer::kLoginRes, &reply));
        return reply.size() < H::kSize + 16 ? 0u : H::Get32(reply.data(), H::kSize + 12);
    };
    Client a, c;
    const uint32_t ia = log_in(a), ic = log_in(c);
    std::string got;
    for (int i = 0; i < 3; ++i) {
        a.Send(Forward(ia, ic, "frame"));
        // Waiting for each arrival ensures that all forwards have passed through the server before
        // the totals are compared.
        ASSERT_TRUE(c.Next(P2PForwardServer::kForward, &got));
    }
    c.Send(Forward(ic, ia, "back"));
    ASSERT_TRUE(a.Next(P2PForwardServer::kForward, &got));
    a.Send(Forward(ia, 77, "nobody"));
    ASSERT_TRUE(a.Next(P2PForwardServer::kForwardRes, &got));
    // The forward to 77 reached no one and so has no entry.
    EXPECT_EQ(server.forwards_by_receiver(), (std::map<uint32_t, uint64_t>{{ia, 1}, {ic, 3}}));

    // Reads the record anew on each call and keeps only the "forwards" lines, so other events in
    // the file don't disturb the comparison.
    auto totals = [&] {
        std::ifstream in(record);
        std::string line, out;
        while (std::getline(in, line))
            if (line.find("\"event\":\"forwards\"") != std::string::npos) out += line + "\n";
        return out;
    };
    server.RecordForwardTotals();
    const std::string first = "{\"event\":\"forwards\",\"to\":" + std::to_string(ia) + ",\"total\":1}\n" +
                              "{\"event\":\"forwards\",\"to\":" + std::to_string(ic) + ",\"total\":3}\n";
    EXPECT_EQ(totals(), first);
    server.RecordForwardTotals();
    EXPECT_EQ(totals(), first) << "nothing moved, nothing recorded";
    a.Send(Forward(ia, ic, "frame"));
    ASSERT_TRUE(c.Next(P2PForwardServer::kForward, &got));
    server.RecordForwardTotals();
    // Only the receiver whose count changed gets a new line, and it holds the running total, 3 + 1
    // = 4, not the increase.
    EXPECT_EQ(totals(), first + "{\"event\":\"forwards\",\"to\":" + std::to_string(ic) + ",\"total\":4}\n");
    server.Stop();
}

TEST_F(P2PServer, ForwardWhoseLengthIsOneOffIsDropped)
{
    Client a, c;
    const uint32_t ia = LogIn(a), ic = LogIn(c);
    a.Send(Forward(ia, ic, "frame", 1));
    a.Send(Forward(ia, ic, "frame", -1));
    // Once both are counted as malformed the server has dealt with them, so the short wait below
    // can't pass merely because they were still on their way.
    ASSERT_TRUE(a.WaitFor([&] { return server.malformed() == 2; }));
    std::string got;
    EXPECT_FALSE(c.Next(P2PForwardServer::kForward, &got, 300));
    EXPECT_EQ(server.forwards(), 0u);
}

TEST_F(P2PServer, ScriptedRefusalSilenceAndRestart)
{
    // Applies to one login only: the reply carries this code as its result and index 0, while the
    // last login below gets result 0 again.
    server.RefuseNext(0x12);
    Client a;
    ASSERT_TRUE(a.Connect(server.port()));
    a.Send(LoginRequest("abc", "host=x;"));
    std::string reply;
    ASSERT_TRUE(a.Next(P2PForwardServer::kLoginRes, &reply));
    EXPECT_EQ(H::Get32(reply.data(), H::kSize), 0x12u);
    EXPECT_EQ(H::Get32(reply.data(), H::kSize + 12), 0u);

    server.SetSilent(true);
    a.Send(LoginRequest("abc", "host=x;"));
    // Silence shows only as a missing reply, so this step takes the full 300 ms.
    EXPECT_FALSE(a.Next(P2PForwardServer::kLoginRes, &reply, 300));
    server.SetSilent(false);
    a.Send(LoginRequest("abc", "host=x;"));
    ASSERT_TRUE(a.Next(P2PForwardServer::kLoginRes, &reply));
    EXPECT_EQ(H::Get32(reply.data(), H::kSize), 0u);

    std::string error;
    ASSERT_TRUE(server.Restart(&error)) << error;
    // `a` was logged in just before, so a count of 0 shows that the restart forgot its clients.
    EXPECT_EQ(server.clients(), 0u);
}

}  // namespace
}  // namespace zv_test
