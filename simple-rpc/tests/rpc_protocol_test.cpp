/*
 * Checks the RPC wire format on plain strings, with no server running. Messages are framed and
 * compared with bytes written out in full, so a change of member order, indentation or header
 * order fails here. In the other direction, texts and cut-up byte streams are read back into
 * messages.
 */
#include <gtest/gtest.h>

#include "base/urlcode.h"
#include "simple-rpc/rpc_wire.h"
#include "simple-rpc/rpc_protocol.h"

namespace {

// The URL-encoded form of the JSON text at the end of the next test: "{" is %7B, a line end %0A, a
// space %20, and the minus of -1 is %2D.
const char kGreetingBody[] =
    "%7B%0A%20%20%20%22body%22%20%3A%20%220x7f00%22%2C%0A%20%20%20%22channel%22%20%3A%20%2D1%2C%0A%20%20%20"
    "%22type%22%20%3A%201%0A%7D%0A";

TEST(RpcProtocol, GreetingOfQueue0x7f00IsTheFixedBytes)
{
    rpc::protocol::message__ m;
    m.type = 1;
    m.channel = -1;
    m.body = rpc::queue_key_text(0x7f00);
    std::string expect = std::string("HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nContent-Type: text/json\r\n"
                                     "Content-Length: 131\r\n\r\n") +
                         kGreetingBody;
    // sizeof also counts the closing NUL, hence the -1. The 131 is the Content-Length above: it
    // counts encoded bytes, not those of the JSON text.
    EXPECT_EQ(sizeof kGreetingBody - 1, 131u);
    EXPECT_EQ(rpc::frame_server_message(m), expect);
    rpc::json_oarchiver o;
    o << m;
    EXPECT_EQ(o.str(), "{\n   \"body\" : \"0x7f00\",\n   \"channel\" : -1,\n   \"type\" : 1\n}\n");
}

TEST(RpcProtocol, ClientFramingNamesTheHostTheAgentAndTheBodyLength)
{
    std::string bytes = rpc::wire::request_bytes("127.0.0.1", 0, 10, Json::Value(Json::objectValue));
    std::string text = "{\n   \"body\" : \n   {\n      \"action\" : 10,\n      \"parameters\" : {}\n   },\n"
                       "   \"channel\" : 0,\n   \"type\" : 0\n}\n";
    // Encoded by the library itself, so this test fixes the headers and the JSON layout; the
    // escapes are fixed by the greeting test.
    std::string body = url_encode(text);
    EXPECT_EQ(bytes, "POST /rpccall HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                     "User-Agent: rpcclient/1.0 (web)\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST(RpcProtocol, ReaderAcceptsAnyLayoutAndRejectsNonEnvelopes)
{
    struct Case {
        const char* text;
        bool ok;
        int type, channel;
    };
    // Missing members read as 0 and a leading comment is accepted. A type or channel that is text,
    // a fraction, an object or too large for an int is refused. In the refused rows the two
    // numbers are not looked at.
    const Case cases[] = {
        {"{\"type\":2,\"channel\":5,\"body\":null}", true, 2, 5},
        {"// note\n{ \"channel\" : 1 }", true, 0, 1},
        {"{}", true, 0, 0},
        {"", false, 0, 0},
        {"[1,2]", false, 0, 0},
        {"\"text\"", false, 0, 0},
        {"{\"type\":\"0\"}", false, 0, 0},
        {"{\"channel\":1.5}", false, 0, 0},
        {"{\"type\":{}}", false, 0, 0},
        {"{\"type\":99999999999}", false, 0, 0},
    };
    for (const Case& c : cases) {
        rpc::protocol::message__ m;
        bool ok = true;
        try {
            // Any other exception type would escape the catch and fail the test.
            rpc::json_iarchiver(c.text) >> m;
        } catch (const rpc::exception& e) {
            ok = false;
            EXPECT_STREQ(e.what(), "serialize error");
        }
        EXPECT_EQ(ok, c.ok) << c.text;
        if (ok) {
            EXPECT_EQ(m.type, c.type) << c.text;
            EXPECT_EQ(m.channel, c.channel) << c.text;
        }
    }
}

TEST(RpcProtocol, MessageReaderCutsPiecesIntoMessages)
{
    rpc::protocol::message__ a, b;
    a.type = b.type = 1;
    a.body = "first";
    b.body = Json::Value(Json::objectValue);
    // Space, plus and percent all change under URL encoding, so a missing or doubled decoding step
    // would show in this value.
    b.body["x"] = "a b+c%";
    std::string all = rpc::frame_server_message(a) + rpc::frame_server_message(b);
    // Every cut of the bytes gives the same two messages.
    for (size_t cut = 0; cut <= all.size(); cut += 7) {
        // A new reader for each cut, so nothing is left over from the last one. With cut 0 the
        // first feed is empty and must still succeed.
        rpc::wire::message_reader r;
        ASSERT_TRUE(r.feed(all.data(), cut));
        ASSERT_TRUE(r.feed(all.data() + cut, all.size() - cut));
        rpc::wire::message_reader::item x, y, z;
        ASSERT_TRUE(r.next(x));
        ASSERT_TRUE(r.next(y));
        EXPECT_FALSE(r.next(z));
        EXPECT_EQ(x.message.body.asString(), "first");
        EXPECT_EQ(y.message.body["x"].asString(), "a b+c%");
        EXPECT_EQ(x.status, 200);
    }
}

TEST(RpcProtocol, QueueKeysAreLowerCaseHex)
{
    EXPECT_EQ(rpc::queue_key_text(0x7f00), "0x7f00");
    // The top bit is set, so the key must be handled as an unsigned 64-bit number to print all 16
    // digits.
    EXPECT_EQ(rpc::queue_key_text(0xABCDEF0123456789ull), "0xabcdef0123456789");
}

}  // namespace
