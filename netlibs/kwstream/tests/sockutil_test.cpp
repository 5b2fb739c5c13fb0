/*
 * Exercises the address parsers, the listening socket and the sorting of accept errors, mostly
 * through tables of inputs. The two parsers follow different rules, so each has its own table: a
 * bare "[::1]" fails in one and gives port 0 in the other.
 */
#include "netlibs/kwstream/sockutil.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct HostPortCase {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
};

TEST(SockAddressText, ConnectorFormsParse)
{
    // The split is at the last colon, so "h:80:81" gives host "h:80" and port 81. The port wraps
    // at 16 bits: 70000 - 65536 = 4464, and the parse still succeeds.
    const HostPortCase cases[] = {
        {"[::1]:8080", true, "::1", 8080},
        {"[::1]", false, "", 0},
        {"[::1", false, "", 0},
        {"h:80:81", true, "h:80", 81},
        {"127.0.0.1:443", true, "127.0.0.1", 443},
        {"example.test:70000", true, "example.test", 4464},
        {"nocolon", false, "", 0},
        {"", false, "", 0},
        {nullptr, false, "", 0},
    };
    for (const auto& c : cases) {
        std::string host;
        uint16_t port = 0;
        bool ok = kwstream::get_ip_port(c.text, host, port);
        EXPECT_EQ(ok, c.ok) << (c.text ? c.text : "(null)");
        if (ok && c.ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

TEST(SockAddressText, ListenFormsParse)
{
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    } const cases[] = {
        {"127.0.0.1:0", true, "127.0.0.1", 0},
        {"[::1]", true, "::1", 0},
        {"[::1]:9000", true, "::1", 9000},
        {"[::1", false, "", 0},
        {"0.0.0.0:80:81", true, "0.0.0.0", 80},
        {"nocolon", false, "", 0},
        {nullptr, false, "", 0},
    };
    for (const auto& c : cases) {
        std::string host;
        // Starting at -1 shows that the parser itself wrote the 0 expected for "[::1]".
        int port = -1;
        bool ok = kwstream::ParseListenText(c.text, host, port);
        EXPECT_EQ(ok, c.ok) << (c.text ? c.text : "(null)");
        if (ok && c.ok) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
}

TEST(SockListen, LoopbackPortZeroGetsAnEphemeralPort)
{
    // Port 0 lets the kernel choose, so the real port has to be read back with getsockname.
    int s = kwstream::ListenSock("127.0.0.1", 0, false, -1, -1);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
    EXPECT_NE(ntohs(a.sin_port), 0);
    ::close(s);
}

TEST(SockListen, NonLiteralAddressFails)
{
    EXPECT_EQ(kwstream::ListenSock("not-an-address", 0, false, -1, -1), -1);
}

TEST(SockAccept, TransientErrorsPass)
{
    for (int e : {ECONNABORTED, EINTR, EPROTO, ENOBUFS, ENOMEM, ENETDOWN, ENOPROTOOPT, EHOSTDOWN, ENONET, EHOSTUNREACH, ENETUNREACH}) EXPECT_TRUE(kwstream::AcceptErrorPasses(e)) << e;
    for (int e : {EBADF, EINVAL, ENOTSOCK, EMFILE}) EXPECT_FALSE(kwstream::AcceptErrorPasses(e)) << e;
}

}  // namespace
