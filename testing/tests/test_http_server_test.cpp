#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/httpserver/test_http_server.h"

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
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, "localhost");
    const bool shaken = SSL_connect(ssl) == 1;
    if (shaken) {
        SSL_write(ssl, request.data(), static_cast<int>(request.size()));
        char buf[4096];
        while (got.size() < want) {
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
    for (int i = 0; i < tries && out.size() < want; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        long n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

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
    EXPECT_EQ(ReadSome(fd, want1.size() + want2.size()), want1 + want2);
    ::close(fd);
    auto got = server.Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].raw, req1);
    EXPECT_EQ(got[0].method_text, "POST");
    EXPECT_EQ(got[0].path, "/a");
    EXPECT_EQ(got[0].query, "x=1");
    EXPECT_EQ(got[0].body, "abc");
    EXPECT_EQ(got[0].headers[1].first, "X-Z");
    EXPECT_EQ(got[0].header("x-z"), "z");
    EXPECT_EQ(got[1].raw, req2);
    EXPECT_EQ(got[1].connection, 1);
    EXPECT_EQ(server.Connections(), 1);
}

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
    ASSERT_TRUE(server.WaitForRequests(2, 2000));
    EXPECT_EQ(ReadSome(fd, 1, 10), "");
    server.CloseIdleConnections();
    EXPECT_TRUE(PeerClosed(fd));
    ::close(fd);
}

TEST(TestHttpServer, RefusesARequestWithBothBodyLengths)
{
    zv_test::TestHttpServer server;
    std::string error;
    ASSERT_TRUE(server.Start({}, error)) << error;
    int fd = Connect(server.port());
    std::string req = "POST / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n";
    ::send(fd, req.data(), req.size(), 0);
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
    while (server.Connections() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server.Connections(), 2);
    const auto start = std::chrono::steady_clock::now();
    server.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(PeerClosed(silent));
    ::close(silent);
}

}  // namespace
