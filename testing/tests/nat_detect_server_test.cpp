// The test NAT-detection server on loopback, asked by a plain UDP socket.
#include "testing/natdetect/nat_detect_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zv_test {
namespace {

// One reply as the asker got it. The sender is kept as "ip:port" text so that it compares directly
// with what `a()`, `b()`, `c()` and `a2()` of the server return.
struct Datagram {
    std::vector<uint8_t> bytes;
    std::string from;
};

class Asker {
public:
    Asker()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        // The bind asked for port 0, so the kernel chose one; reading it back gives `self` the
        // endpoint the server should report.
        socklen_t len = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        self = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    }
    ~Asker() { ::close(fd_); }
    void Ask(unsigned id, const std::string& to)
    {
        uint32_t ip;
        uint16_t port;
        ASSERT_TRUE(NatDetectServer::ParseEndpoint(to, &ip, &port));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        // `ParseEndpoint` yields the address already in network order but the port in host order,
        // so only the port is swapped.
        sa.sin_addr.s_addr = ip;
        sa.sin_port = htons(port);
        // The whole request is the id, high byte first: 0x1001 goes out as 10 01.
        const uint8_t m[2] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
        ::sendto(fd_, m, 2, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    bool Receive(Datagram* d, int ms = 1000)
    {
        pollfd p{fd_, POLLIN, 0};
        // A timeout (0) and a poll error (-1) both count as nothing received, and `d` stays
        // untouched.
        if (::poll(&p, 1, ms) != 1) return false;
        uint8_t buf[256];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return false;
        d->bytes.assign(buf, buf + n);
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        d->from = std::string(text) + ":" + std::to_string(ntohs(from.sin_port));
        return true;
    }
    std::string self;

private:
    int fd_ = -1;
};

// Reads six bytes at `off`: four of address, then the port high byte first, so 1F 90 becomes 8080.
// The caller checks the size beforehand, as nothing here does.
std::string EndpointAt(const std::vector<uint8_t>& b, size_t off)
{
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, b.data() + off, text, sizeof text);
    return std::string(text) + ":" + std::to_string((b[off + 4] << 8) | b[off + 5]);
}

TEST(NatDetectServer, AnswersEachRequestFromItsServer)
{
    NatDetectServer server;
    std::string error;
    ASSERT_TRUE(server.Start({"127.0.0.1:0", "127.0.0.2:0", "127.0.0.3:0", ""}, &error)) << error;
    Asker asker;
    Datagram d;

    asker.Ask(0x1000, server.a());
    ASSERT_TRUE(asker.Receive(&d));
    // Two bytes of id and two endpoints of six bytes: the asker as seen, then server B to ask
    // next.
    ASSERT_EQ(d.bytes.size(), 14u);
    EXPECT_EQ(d.from, server.a());
    EXPECT_EQ((d.bytes[0] << 8) | d.bytes[1], 0x1000);
    EXPECT_EQ(EndpointAt(d.bytes, 2), asker.self);
    EXPECT_EQ(EndpointAt(d.bytes, 8), server.b());

    asker.Ask(0x1001, server.b());
    ASSERT_TRUE(asker.Receive(&d));
    // One endpoint more than the first reply: 2 + 3 * 6 = 20, with the third at offset 14.
    ASSERT_EQ(d.bytes.size(), 20u);
    EXPECT_EQ(d.from, server.b());
    EXPECT_EQ(EndpointAt(d.bytes, 2), asker.self);
    EXPECT_EQ(EndpointAt(d.bytes, 8), server.c());
    EXPECT_EQ(EndpointAt(d.bytes, 14), server.a2());

    asker.Ask(0x1002, server.a());
    std::set<std::string> senders;
    // This one request brings two replies, in either order, hence the set. A repeated sender would
    // leave one entry and fail the comparison.
    for (int i = 0; i < 2 && asker.Receive(&d); ++i) senders.insert(d.from);
    EXPECT_EQ(senders, (std::set<std::string>{server.c(), server.a2()}));

    asker.Ask(0x1003, server.a());
    ASSERT_TRUE(asker.Receive(&d));
    EXPECT_EQ(d.from, server.a());
    EXPECT_EQ((d.bytes[0] << 8) | d.bytes[1], 0x1003);
}

TEST(NatDetectServer, IgnoresRequestsAtTheWrongServerAndRecordsThem)
{
    NatDetectServer server;
    std::string error;
    ASSERT_TRUE(server.Start({"127.0.0.1:0", "127.0.0.2:0", "127.0.0.3:0", ""}, &error)) << error;
    Asker asker;
    // Ids 0x1000 and 0x1001 go to each other's server here, and 0x4242 is one that neither
    // answers.
    asker.Ask(0x1000, server.b());
    asker.Ask(0x1001, server.a());
    asker.Ask(0x4242, server.a());
    Datagram d;
    // The wait also gives the server time to read all three requests before `seen()` is looked at.
    EXPECT_FALSE(asker.Receive(&d, 300));
    // The sockets are read in turn: the order across them is not kept.
    std::set<std::string> seen;
    for (const auto& s : server.seen()) {
        seen.insert(s.at + " " + std::to_string(s.id));
        EXPECT_EQ(s.from, asker.self);
    }
    // The ids appear in decimal: 0x1000 is 4096, 0x1001 is 4097 and 0x4242 is 16962.
    EXPECT_EQ(seen, (std::set<std::string>{"B 4096", "A 4097", "A 16962"}));
}

TEST(NatDetectServer, RefusesAnAddressThatIsNotIpv4WithPort)
{
    NatDetectServer server;
    std::string error;
    // The first address lacks its port, so the error has to name server A.
    EXPECT_FALSE(server.Start({"127.0.0.1", "127.0.0.2:0", "127.0.0.3:0", ""}, &error));
    EXPECT_NE(error.find("server A"), std::string::npos) << error;
}

}  // namespace
}  // namespace zv_test
