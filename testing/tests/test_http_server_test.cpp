/*
 * Drives the scripted HTTP server as a client would, over loopback sockets and with hand-written
 * request bytes. Each server test starts its own server, queues replies or sets a handler before
 * the request goes out, and then compares both the bytes that come back and what the server
 * recorded. Plain sockets are read with bounded polls, so a server that stays quiet fails a check
 * and does not hang the run. The frame functions are also tested alone, on strings. In the
 * WebSocket tests a ScriptPeer is shared between the server, which calls it, and the test, which
 * queues texts and reads what arrived.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/httpserver/test_http_server.h"
#include "testing/httpserver/websocket_frames.h"

namespace {

int Connect(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Over a connected socket: a TLS handshake (SNI "localhost"), `request`
// written, and what comes back until `want` bytes arrived or the peer ends.
// False when the handshake fails.
bool TlsExchange(int fd, const std::string& request, size_t want, std::string& got)
{
    // A new client context does not verify the peer's certificate by default, so the handshake
    // needs no test CA here, and its success says nothing about the chain.
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    // The descriptor is only lent to OpenSSL: SSL_free leaves it open, and the caller still has to
    // close it.
    SSL_set_fd(ssl, fd);
    // Must come before SSL_connect, as the name travels in the first handshake message.
    SSL_set_tlsext_host_name(ssl, "localhost");
    const bool shaken = SSL_connect(ssl) == 1;
    if (shaken) {
        SSL_write(ssl, request.data(), static_cast<int>(request.size()));
        char buf[4096];
        while (got.size() < want) {
            // Blocks until data arrives. A result of 0 or less means the peer ended or the read
            // failed; `got` then stays shorter than `want` and the caller's comparison shows it.
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    return shaken;
}

// Reads until `want` bytes arrived, the peer closed, or tries x 20 ms passed.
std::string ReadSome(int fd, size_t want, int tries = 100)
{
    std::string out;
    char buf[4096];
    // With the default of 100 tries an idle socket costs about 2 seconds. The result can be longer
    // than `want`, since one recv takes whatever is there, up to 4096 bytes.
    for (int i = 0; i < tries && out.size() < want; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        long n = ::recv(fd, buf, sizeof buf, 0);
        // An end of stream and an error are treated alike: what came before is returned, so an
        // empty result alone does not tell a quiet peer from a closed one.
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Waits up to about 2 seconds for an orderly end of stream. A pending byte or a reset makes it
// false, so replies must be read off the socket before this is asked.
bool PeerClosed(int fd)
{
    char c;
    for (int i = 0; i < 100; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        return ::recv(fd, &c, 1, 0) == 0;
    }
    return false;
}

// Both requests go out in one send, so the server has to find the border itself: Content-Length 3
// ends the first after "abc", and the next byte starts "GET /b". The replies must come back in the
// order they were pushed, on the same connection.
TEST(TestHttpServer, RecordsTheExactBytesAndAnswersFromTheScriptInOrder)
{
    zv_test::TestHttpServer server;
    std::string error;
    ASSERT_TRUE(server.Start({}, error)) << error;
    server.Push(zv_test::ScriptedReply::Make(200, "one"));
    server.Push(zv_test::ScriptedReply::Make(404, "two", {{"X-A", "1"}}));
    int fd = Connect(server.port());
    ASSERT_GE(fd, 0);
    std::string req1 = "POST /a?x=1 HTTP/1.1\r\nHost: h\r\nX-Z: z\r\nContent-Length: 3\r\n\r\nabc";
    std::string req2 = "GET /b HTTP/1.1\r\nHost: h\r\n\r\n";
    std::string both = req1 + req2;
    ASSERT_EQ(::send(fd, both.data(), both.size(), 0), static_cast<long>(both.size()));
    std::string want1 = zv_test::ScriptedReply::Make(200, "one").raw;
    std::string want2 = zv_test::ScriptedReply::Make(404, "two", {{"X-A", "1"}}).raw;
    // Asking for exactly the summed length ends the read as soon as both replies are in, without
    // waiting for the connection to close.
    EXPECT_EQ(ReadSome(fd, want1.size() + want2.size()), want1 + want2);
    ::close(fd);
    auto got = server.Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].raw, req1);
    EXPECT_EQ(got[0].method_text, "POST");
    EXPECT_EQ(got[0].path, "/a");
    EXPECT_EQ(got[0].query, "x=1");
    EXPECT_EQ(got[0].body, "abc");
    // Headers keep their order and spelling: Host is at 0, X-Z at 1. The lookup by name on the
    // next line ignores case.
    EXPECT_EQ(got[0].headers[1].first, "X-Z");
    EXPECT_EQ(got[0].header("x-z"), "z");
    EXPECT_EQ(got[1].raw, req2);
    EXPECT_EQ(got[1].connection, 1);
    EXPECT_EQ(server.Connections(), 1);
}

// Covers two ways of giving no answer: the connection is dropped after the request, or it is held
// open in silence until the test has it closed.
TEST(TestHttpServer, SilentDropAndIdleCloseBehaviours)
{
    zv_test::TestHttpServer server;
    std::string error;
    ASSERT_TRUE(server.Start({}, error)) << error;
    server.Push(zv_test::ScriptedReply::CloseNoReply());
    int fd = Connect(server.port());
    std::string req = "GET / HTTP/1.1\r\n\r\n";
    ::send(fd, req.data(), req.size(), 0);
    EXPECT_TRUE(PeerClosed(fd));
    ::close(fd);

    server.Push(zv_test::ScriptedReply::Silent());
    fd = Connect(server.port());
    ::send(fd, req.data(), req.size(), 0);
    // The count includes the dropped request above, so 2 means that the silent one has arrived.
    // Without this wait, the quiet read below could pass before the server had seen anything.
    ASSERT_TRUE(server.WaitForRequests(2, 2000));
    // Ten tries of 20 ms give a stray reply about 200 ms to show up.
    EXPECT_EQ(ReadSome(fd, 1, 10), "");
    server.CloseIdleConnections();
    EXPECT_TRUE(PeerClosed(fd));
    ::close(fd);
}

// Content-Length says one body byte while chunked coding says the body runs to the zero chunk, so
// the end of the request is ambiguous. The server answers 400 and does not record it.
TEST(TestHttpServer, RefusesARequestWithBothBodyLengths)
{
    zv_test::TestHttpServer server;
    std::string error;
    ASSERT_TRUE(server.Start({}, error)) << error;
    int fd = Connect(server.port());
    std::string req = "POST / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n";
    ::send(fd, req.data(), req.size(), 0);
    // Twelve bytes are just the length of "HTTP/1.1 400"; the rest of the reply does not matter.
    std::string got = ReadSome(fd, 12);
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 400");
    EXPECT_EQ(server.ReceivedCount(), 0u);
    ::close(fd);
}

TEST(TestHttpServer, ServesHttpsAndRecordsTheServerName)
{
    zvtest::TestCA ca;
    zvtest::KeyAndCert leaf = ca.Issue("localhost", "DNS:localhost,IP:127.0.0.1");
    zv_test::TestHttpServer server;
    zv_test::TestHttpServer::Options opt;
    opt.tls = true;
    // The options take raw pointers. `leaf` is declared before `server`, so it is destroyed after
    // it and the pointers stay valid for the server's whole life.
    opt.cert = leaf.cert.get();
    opt.key = leaf.key.get();
    std::string error;
    ASSERT_TRUE(server.Start(opt, error)) << error;
    EXPECT_EQ(server.url("/x"), "https://127.0.0.1:" + std::to_string(server.port()) + "/x");
    server.Push(zv_test::ScriptedReply::Make(200, "secure"));
    int fd = Connect(server.port());
    std::string req = "GET /s HTTP/1.1\r\nHost: localhost\r\n\r\n";
    std::string want = zv_test::ScriptedReply::Make(200, "secure").raw;
    std::string got;
    ASSERT_TRUE(TlsExchange(fd, req, want.size(), got));
    EXPECT_EQ(got, want);
    ::close(fd);
    auto r = server.Received();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].tls);
    // The recorded name is the one TlsExchange sent in the handshake, not the Host header; `raw`
    // below holds the decrypted request.
    EXPECT_EQ(r[0].server_name, "localhost");
    EXPECT_EQ(r[0].raw, req);
}

// A client on a busy machine may be seconds late with its handshake: it is
// still served. A stop does not wait for a handshake that never comes.
TEST(TestHttpServer, ALateHandshakeIsServedAndStopEndsOneThatNeverComes)
{
    zvtest::TestCA ca;
    zvtest::KeyAndCert leaf = ca.Issue("localhost", "DNS:localhost,IP:127.0.0.1");
    zv_test::TestHttpServer server;
    zv_test::TestHttpServer::Options opt;
    opt.tls = true;
    opt.cert = leaf.cert.get();
    opt.key = leaf.key.get();
    std::string error;
    ASSERT_TRUE(server.Start(opt, error)) << error;
    server.Push(zv_test::ScriptedReply::Make(200, "late"));
    int late = Connect(server.port());
    ASSERT_GE(late, 0);
    // The TCP connection is already up and only the TLS handshake is held back, so a handshake
    // limit of 6 seconds or less in the server would fail this test.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    std::string req = "GET /late HTTP/1.1\r\nHost: localhost\r\n\r\n";
    std::string want = zv_test::ScriptedReply::Make(200, "late").raw;
    std::string got;
    ASSERT_TRUE(TlsExchange(late, req, want.size(), got));
    EXPECT_EQ(got, want);
    ::close(late);

    int silent = Connect(server.port());
    ASSERT_GE(silent, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // connect() can return before the server has accepted the connection. Stopping earlier might
    // find no pending handshake to end, so the test first waits until the second connection is
    // counted.
    while (server.Connections() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server.Connections(), 2);
    const auto start = std::chrono::steady_clock::now();
    server.Stop();
    // The bound is far above what a stop should need, to allow for a loaded machine, yet a stop
    // that waited for the client would still exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(PeerClosed(silent));
    ::close(silent);
}

}  // namespace

namespace {

using zv_test::WebSocketTake;

// A WebSocket peer that records what it got and sends what the test queues.
class ScriptPeer final : public zv_test::WebSocketPeer {
public:
    void OnText(const std::string& text) override
    {
        std::lock_guard<std::mutex> l(mu);
        got.push_back(text);
    }
    // Hands over the whole queue in one swap; whatever the caller's vector held lands in `queued`,
    // so it should come in empty. Returning false asks for a close after these texts. Both are
    // read under one lock, so the close cannot overtake the last text.
    bool Outgoing(std::vector<std::string>& texts) override
    {
        std::lock_guard<std::mutex> l(mu);
        texts.swap(queued);
        return !closing;
    }
    void OnClosed() override { closed = true; }
    std::vector<std::string> Got()
    {
        std::lock_guard<std::mutex> l(mu);
        return got;
    }
    // The flag is overwritten on each call, so `close` belongs on the last text: a later call
    // without it would take the request back.
    void Queue(const std::string& t, bool close = false)
    {
        std::lock_guard<std::mutex> l(mu);
        queued.push_back(t);
        closing = close;
    }
    std::mutex mu;
    std::vector<std::string> got, queued;
    bool closing = false;
    // Atomic because OnClosed sets it without taking `mu` while the test polls it.
    std::atomic<bool> closed{false};
};

// Server frames read off the socket until `n` arrived or time ran out.
std::vector<zv_test::WebSocketFrame> ServerFrames(int fd, std::string& buffer, size_t n)
{
    std::vector<zv_test::WebSocketFrame> out;
    for (int i = 0; i < 150 && out.size() < n; ++i) {
        // A server frame is unmasked: mask it to reuse the client-side parser.
        while (buffer.size() >= 2) {
            const size_t len7 = static_cast<unsigned char>(buffer[1]) & 0x7F;
            // A 7-bit length up to 125 is the length itself; 126 means two more length bytes, 127
            // means eight. A 300-byte payload has 126, then 0x01 0x2C: 1 * 256 + 44 = 300, with a
            // header of 4 bytes.
            const size_t head = len7 == 126 ? 4 : len7 == 127 ? 10 : 2;
            if (buffer.size() < head) break;
            size_t len = len7;
            if (len7 >= 126) {
                len = 0;
                for (size_t k = 2; k < head; ++k) len = (len << 8) | static_cast<unsigned char>(buffer[k]);
            }
            if (buffer.size() < head + len) break;
            zv_test::WebSocketFrame f;
            f.fin = (static_cast<unsigned char>(buffer[0]) & 0x80) != 0;
            f.opcode = static_cast<unsigned char>(buffer[0]) & 0x0F;
            f.payload = buffer.substr(head, len);
            buffer.erase(0, head + len);
            out.push_back(f);
        }
        if (out.size() >= n) break;
        buffer += ReadSome(fd, 1, 1);
    }
    return out;
}

}  // namespace

TEST(WebSocketFrames, AcceptValueAndFramesOfEachLengthClass)
{
    // The handshake example of RFC 6455.
    EXPECT_EQ(zv_test::WebSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // The sizes sit on both sides of each change of header form: 125 and 126, 65535 and 65536,
    // plus the empty payload.
    for (size_t n : {size_t{0}, size_t{5}, size_t{125}, size_t{126}, size_t{65535}, size_t{65536}}) {
        SCOPED_TRACE(n);
        const std::string payload(n, 'x');
        // The trailing "rest" shows that the parser removes its own frame and nothing after it.
        std::string buffer = zv_test::WebSocketClientFrame(zv_test::kWsText, payload, 0x37FA213D) + "rest";
        zv_test::WebSocketFrame f;
        // Every prefix short of the whole frame asks for more.
        std::string part = buffer.substr(0, buffer.size() - 5);
        // Cutting 5 bytes drops "rest" and the frame's last byte, so exactly one byte is missing.
        EXPECT_EQ(zv_test::TakeClientFrame(part, f), WebSocketTake::kNeedMore);
        ASSERT_EQ(zv_test::TakeClientFrame(buffer, f), WebSocketTake::kFrame);
        EXPECT_TRUE(f.fin);
        EXPECT_EQ(f.opcode, zv_test::kWsText);
        EXPECT_EQ(f.payload, payload);
        EXPECT_EQ(buffer, "rest");
        const std::string server = zv_test::WebSocketServerFrame(zv_test::kWsText, payload);
        // For example 126 bytes of payload make a frame of 130, and 65536 make 65546, as no mask
        // key is added.
        EXPECT_EQ(server.size(), payload.size() + (n < 126 ? 2 : n <= 65535 ? 4 : 10));
        EXPECT_EQ(static_cast<unsigned char>(server[1]) & 0x80, 0) << "a server never masks";
    }
}

TEST(WebSocketFrames, WhatNoClientSendsIsRefused)
{
    std::string unmasked = zv_test::WebSocketServerFrame(zv_test::kWsText, "heart");
    std::string reserved = zv_test::WebSocketClientFrame(zv_test::kWsText, "x", 1);
    // Sets one of the reserved bits, which must be zero unless an extension was agreed on.
    reserved[0] = static_cast<char>(reserved[0] | 0x40);
    std::string opcode = zv_test::WebSocketClientFrame(0x3, "x", 1);
    // Control frames may carry at most 125 bytes and may not be split; the next line breaks the
    // second rule by clearing the final flag.
    std::string long_ping = zv_test::WebSocketClientFrame(zv_test::kWsPing, std::string(126, 'p'), 1);
    std::string split_ping = zv_test::WebSocketClientFrame(zv_test::kWsPing, "p", 1, false);
    std::string huge = zv_test::WebSocketClientFrame(zv_test::kWsBinary, std::string(2048, 'b'), 1);
    for (std::string* bad : {&unmasked, &reserved, &opcode, &long_ping, &split_ping}) {
        zv_test::WebSocketFrame f;
        EXPECT_EQ(zv_test::TakeClientFrame(*bad, f), WebSocketTake::kBad);
    }
    zv_test::WebSocketFrame f;
    // This frame is well formed; only its 2048 bytes against the limit of 1024 passed here make it
    // bad.
    EXPECT_EQ(zv_test::TakeClientFrame(huge, f, 1024), WebSocketTake::kBad);
}

TEST(TestHttpServer, ServesAWebSocketTextsPingsAndTheClose)
{
    zv_test::TestHttpServer server;
    std::string error;
    ASSERT_TRUE(server.Start({}, error)) << error;
    auto peer = std::make_shared<ScriptPeer>();
    server.SetHandler([peer](const zv_test::ReceivedRequest& r) {
        return r.path == "/ws" ? zv_test::ScriptedReply::WebSocket(peer) : zv_test::ScriptedReply::Make(404);
    });
    // A request that asks for no upgrade gets 400.
    int plain = Connect(server.port());
    const std::string get = "GET /ws HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(plain, get.data(), get.size(), 0);
    EXPECT_EQ(ReadSome(plain, 12).substr(0, 12), "HTTP/1.1 400");
    ::close(plain);

    int fd = Connect(server.port());
    const std::string upgrade =
        "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    // The first frame rides with the request.
    const std::string first = upgrade + zv_test::WebSocketClientFrame(zv_test::kWsText, "heart", 0x01020304);
    ::send(fd, first.data(), first.size(), 0);
    std::string reply = ReadSome(fd, 129);
    const size_t head = reply.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos) << reply;
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 101");
    EXPECT_NE(reply.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos);
    // The read may have picked up frame bytes behind the blank line. They have to stay in front of
    // what ServerFrames reads next.
    std::string buffer = reply.substr(head + 4);

    // A message in two fragments, and a ping answered with its payload.
    const std::string more = zv_test::WebSocketClientFrame(zv_test::kWsText, "hea", 7, false) +
                             zv_test::WebSocketClientFrame(zv_test::kWsContinuation, "rt", 9) +
                             zv_test::WebSocketClientFrame(zv_test::kWsPing, "p-1", 11);
    ::send(fd, more.data(), more.size(), 0);
    auto pong = ServerFrames(fd, buffer, 1);
    ASSERT_EQ(pong.size(), 1u);
    EXPECT_EQ(pong[0].opcode, zv_test::kWsPong);
    EXPECT_EQ(pong[0].payload, "p-1");
    // One "heart" came with the upgrade, the other was joined from "hea" and "rt" into a single
    // OnText call. No extra wait is made: the ping was sent after the fragments, so its pong shows
    // they were handled.
    EXPECT_EQ(peer->Got(), (std::vector<std::string>{"heart", "heart"}));

    // The server's texts, then its close.
    peer->Queue(R"({"statuscode":202})");
    peer->Queue(R"({"statuscode":403})", true);
    auto frames = ServerFrames(fd, buffer, 3);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].payload, R"({"statuscode":202})");
    EXPECT_EQ(frames[1].payload, R"({"statuscode":403})");
    EXPECT_EQ(frames[2].opcode, zv_test::kWsClose);
    EXPECT_EQ(frames[2].payload, zv_test::WebSocketClosePayload(1000));
    // The server waits for the client's close before it ends the connection.
    EXPECT_EQ(ReadSome(fd, 1, 10), "");
    const std::string bye = zv_test::WebSocketClientFrame(zv_test::kWsClose, zv_test::WebSocketClosePayload(1000), 13);
    ::send(fd, bye.data(), bye.size(), 0);
    EXPECT_TRUE(PeerClosed(fd));
    ::close(fd);
    // OnClosed may run a little after the socket's end is seen here, so the flag is polled for up
    // to about a second.
    for (int i = 0; i < 100 && !peer->closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(peer->closed);
}

// Each row is one client frame and the status code the server must close with: the client's own
// 1001 comes back, a binary frame gets 1003 for unsupported data, and a continuation with no
// message begun gets 1002 for a protocol error.
TEST(TestHttpServer, AWebSocketClientsCloseIsEchoedAndABinaryFrameRefused)
{
    zv_test::TestHttpServer server;
    std::string error;
    ASSERT_TRUE(server.Start({}, error)) << error;
    auto peer = std::make_shared<ScriptPeer>();
    server.SetHandler([peer](const zv_test::ReceivedRequest&) { return zv_test::ScriptedReply::WebSocket(peer); });
    // "WebSocket" is spelled with capitals here, so the upgrade must match without regard to case.
    const std::string upgrade = "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: AQIDBAUGBwgJCgsMDQ4PEA==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    const std::pair<std::string, uint16_t> rows[] = {
        {zv_test::WebSocketClientFrame(zv_test::kWsClose, zv_test::WebSocketClosePayload(1001), 5), 1001},
        {zv_test::WebSocketClientFrame(zv_test::kWsBinary, "b", 5), 1003},
        {zv_test::WebSocketClientFrame(zv_test::kWsContinuation, "c", 5), 1002},
    };
    for (const auto& [frame, code] : rows) {
        SCOPED_TRACE(code);
        int fd = Connect(server.port());
        ::send(fd, upgrade.data(), upgrade.size(), 0);
        std::string reply = ReadSome(fd, 129);
        const size_t head = reply.find("\r\n\r\n");
        ASSERT_NE(head, std::string::npos);
        std::string buffer = reply.substr(head + 4);
        ::send(fd, frame.data(), frame.size(), 0);
        auto frames = ServerFrames(fd, buffer, 1);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].opcode, zv_test::kWsClose);
        EXPECT_EQ(frames[0].payload, zv_test::WebSocketClosePayload(code));
        // For the two refused frames the client never sends a close of its own, and the server
        // ends the connection all the same.
        EXPECT_TRUE(PeerClosed(fd));
        ::close(fd);
    }
    // All rows share the one peer, so this shows that no refused or closing frame reached OnText.
    EXPECT_TRUE(peer->Got().empty());
}
