// The HTTP-DNS resolver against a scripted HTTP-DNS peer on loopback: the
// request's exact bytes, the body forms, the Content-Length limits, the 35
// address cap, the system answer first, and names that are never sent.
#include "netbase/resolve/http_dns_resolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "netbase/resolve/fake_resolver.h"

namespace {

// Accepts connections on 127.0.0.1, records each request's head and answers
// the scripted reply bytes, then closes.
class HttpDnsPeer {
public:
    HttpDnsPeer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port is left at zero, so the system picks a free one. If bind or listen fails, port_
        // stays 0 and no thread starts; SetUp stops the test on that zero, and the destructor
        // copes through its joinable check.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) return;
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, once the socket listens and port_ is set, because Run uses fd_ at once.
        thread_ = std::thread([this] { Run(); });
    }
    ~HttpDnsPeer()
    {
        // Run looks at the flag between polls of 20 ms, so an idle peer ends quickly. The socket
        // is closed after the join, so the thread cannot poll a descriptor that is already gone.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    uint16_t port() const { return port_; }
    void Reply(std::string bytes)
    {
        // The test's thread sets the reply and reads the requests while Run works on both, so mu_
        // guards each access to them.
        std::lock_guard<std::mutex> l(mu_);
        reply_ = std::move(bytes);
    }
    // A given length replaces the true one in the header, so a test can announce more or less than
    // it sends, such as "20" for a body of nine bytes.
    void Body(const std::string& body, const std::string& length = "")
    {
        Reply("HTTP/1.1 200 OK\r\nServer: t\r\nContent-Length: " + (length.empty() ? std::to_string(body.size()) : length) +
              "\r\n\r\n" + body);
    }
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> l(mu_);
        return requests_;
    }

private:
    void Run()
    {
        for (int rounds = 0; !stop_ && rounds < 100000; ++rounds) {
            pollfd p{fd_, POLLIN, 0};
            // The short timeout brings the loop back to the stop_ check even when nobody connects;
            // a blocking accept would hang the destructor.
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string head;
            char buf[512];
            // Reads until the blank line that ends a request head. The bound on rounds and the
            // two-second wait keep a silent client from holding the thread for good; whatever
            // arrived by then is recorded.
            for (int i = 0; i < 200 && head.find("\r\n\r\n") == std::string::npos; ++i) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 2000) <= 0) break;
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, static_cast<size_t>(n));
            }
            std::string reply;
            {
                std::lock_guard<std::mutex> l(mu_);
                // Recorded before the first reply byte goes out, so once Query has received an
                // answer, Requests() already contains the request behind it.
                requests_.push_back(head);
                reply = reply_;
            }
            // Byte by byte for the head, so the reader meets split lines.
            size_t sent = 0;
            while (sent < reply.size()) {
                // The first 40 bytes go out in single sends and the rest in one: a reply of 90
                // bytes takes 40 sends of one byte and then one of 50, unless the socket accepts
                // less.
                const size_t chunk = sent < 40 ? 1 : reply.size() - sent;
                // MSG_NOSIGNAL turns a write to a client that has hung up into an error return; a
                // SIGPIPE would end the whole test program. Tests with oversized replies can meet
                // this case.
                const ssize_t n = ::send(c, reply.data() + sent, chunk, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            ::close(c);
        }
    }
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::string reply_;
    std::vector<std::string> requests_;
};

std::vector<std::string> Addresses(const hostent* h)
{
    std::vector<std::string> out;
    for (char** p = h->h_addr_list; *p; ++p) {
        char b[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, *p, b, sizeof b);
        out.push_back(b);
    }
    return out;
}

class HttpDnsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(peer.port(), 0);
        resolver.server = "127.0.0.1";
        resolver.port = peer.port();
    }
    HttpDnsPeer peer;
    HttpDnsResolver resolver;
    netbase::FakeResolver system;
    // Puts system in place as the system resolver for the length of a test. It is declared after
    // system, to which it points, and is therefore destroyed first.
    netbase::ScopedSystemResolver scoped{&system};
};

TEST_F(HttpDnsTest, TwoAddressesAndTheirTimeToLive)
{
    peer.Body("1.1.1.1;2.2.2.2,300");
    std::vector<std::string> ips;
    int32_t ttl = 0;
    ASSERT_TRUE(resolver.Query("www.example.com", ips, ttl));
    EXPECT_EQ(ips, (std::vector<std::string>{"1.1.1.1", "2.2.2.2"}));
    EXPECT_EQ(ttl, 300);
    ASSERT_EQ(peer.Requests().size(), 1u);
    // Compared byte for byte: the name goes into the dn parameter, ttl=1 follows, and User-Agent
    // is the one header.
    EXPECT_EQ(peer.Requests()[0], "GET /d?dn=www.example.com&ttl=1 HTTP/1.1\r\nUser-Agent: kdns 0.1\r\n\r\n");
    int source = -1;
    hostent* h = resolver.Resolve("www.example.com", source, true);
    ASSERT_TRUE(h);
    // Source 1 means the answer came from HTTP-DNS; a system answer gives 0.
    EXPECT_EQ(source, 1);
    EXPECT_STREQ(h->h_name, "www.example.com");
    EXPECT_EQ(h->h_addrtype, AF_INET);
    EXPECT_EQ(h->h_length, 4);
    EXPECT_EQ(h->h_aliases[0], nullptr);
    auto got = Addresses(h);
    // Resolve's order is left open here, so the texts are sorted before the comparison. Query
    // above has to keep the order of the body.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"1.1.1.1", "2.2.2.2"}));
}

TEST_F(HttpDnsTest, BodyForms)
{
    struct Case {
        const char* body;
        bool ok;
        std::vector<std::string> ips;
        int32_t ttl;
    };
    // The comma separates the addresses from the time to live, and a body without one fails. An
    // empty piece between two semicolons is kept as an empty text, while one after the last
    // semicolon is dropped. A time that is no number reads as 0.
    const std::vector<Case> cases = {
        {",60", true, {}, 60},
        {"1.1.1.1;;2.2.2.2,60", true, {"1.1.1.1", "", "2.2.2.2"}, 60},
        {"1.1.1.1;2.2.2.2;,7", true, {"1.1.1.1", "2.2.2.2"}, 7},
        {"1.1.1.1;2.2.2.2", false, {}, 0},
        {"1.1.1.1,x", true, {"1.1.1.1"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        peer.Body(c.body);
        std::vector<std::string> ips;
        int32_t ttl = -1;
        EXPECT_EQ(resolver.Query("a.b", ips, ttl), c.ok);
        if (c.ok) {
            EXPECT_EQ(ips, c.ips);
            EXPECT_EQ(ttl, c.ttl);
        }
    }
}

TEST_F(HttpDnsTest, ContentLengthLimits)
{
    std::vector<std::string> ips;
    int32_t ttl = 0;
    peer.Body("", "0");
    EXPECT_FALSE(resolver.Query("a.b", ips, ttl));
    // Eight characters plus 1016 nines make 1024 bytes, the largest body accepted; the same text
    // with one more nine fails.
    std::string big = "1.2.3.4," + std::string(1024 - 8, '9');
    ASSERT_EQ(big.size(), 1024u);
    peer.Body(big);
    EXPECT_TRUE(resolver.Query("a.b", ips, ttl));
    EXPECT_EQ(ips, std::vector<std::string>{"1.2.3.4"});
    peer.Body(big + "9");
    EXPECT_FALSE(resolver.Query("a.b", ips, ttl));
    peer.Reply("HTTP/1.1 200 OK\r\n\r\n1.1.1.1,5");
    EXPECT_FALSE(resolver.Query("a.b", ips, ttl)) << "no Content-Length";
    // The header promises 20 bytes but the peer closes after nine. The partial body has to be
    // refused, although it would parse.
    peer.Body("1.1.1.1,5", "20");
    EXPECT_FALSE(resolver.Query("a.b", ips, ttl)) << "a short body";
    // The length of 9 is correct here, so the overlong header line before it is the one thing that
    // can make the query fail.
    peer.Reply("HTTP/1.1 200 OK\r\nX: " + std::string(1100, 'a') + "\r\nContent-Length: 9\r\n\r\n1.1.1.1,5");
    EXPECT_FALSE(resolver.Query("a.b", ips, ttl)) << "a header line over 1024 bytes";
}

TEST_F(HttpDnsTest, FortyAddressesGiveThirtyFiveAndBadTextsAreSkipped)
{
    std::string body;
    std::set<std::string> all;
    for (int i = 1; i <= 40; ++i) {
        const std::string ip = "10.0.0." + std::to_string(i);
        all.insert(ip);
        body += ip + ";";
    }
    peer.Body(body + ",60");
    int source = -1;
    hostent* h = resolver.Resolve("a.b", source, true);
    ASSERT_TRUE(h);
    const auto got = Addresses(h);
    EXPECT_EQ(got.size(), 35u);
    // Which 35 of the 40 are chosen is left open; each just has to be one of those sent.
    for (const auto& ip : got) EXPECT_TRUE(all.count(ip)) << ip;
    // Query reports the pieces as texts, even empty ones, but Resolve has to turn them into
    // addresses and drops what does not convert.
    peer.Body("1.1.1.1;;nonsense;2.2.2.2,60");
    h = resolver.Resolve("a.b", source, true);
    ASSERT_TRUE(h);
    auto two = Addresses(h);
    std::sort(two.begin(), two.end());
    EXPECT_EQ(two, (std::vector<std::string>{"1.1.1.1", "2.2.2.2"}));
    peer.Body(",60");
    h = resolver.Resolve("a.b", source, true);
    // A valid reply without addresses is still an answer: the entry is not null and its list is
    // empty.
    ASSERT_TRUE(h);
    EXPECT_TRUE(Addresses(h).empty());
}

TEST_F(HttpDnsTest, TheSystemAnswerSendsNoRequest)
{
    system.Answer("sys.example", {"10.7.7.7"});
    peer.Body("1.1.1.1,60");
    int source = -1;
    // With false as the last argument the system is asked first. Its answer ends the lookup with
    // source 0, and the peer sees no request.
    hostent* h = resolver.Resolve("sys.example", source, false);
    ASSERT_TRUE(h);
    EXPECT_EQ(source, 0);
    EXPECT_EQ(Addresses(h), std::vector<std::string>{"10.7.7.7"});
    EXPECT_TRUE(peer.Requests().empty());
    // Unknown to the system: HTTP-DNS answers.
    h = resolver.Resolve("other.example", source, false);
    ASSERT_TRUE(h);
    EXPECT_EQ(source, 1);
    EXPECT_EQ(peer.Requests().size(), 1u);
}

TEST_F(HttpDnsTest, BadNamesAndServersSendNothing)
{
    peer.Body("1.1.1.1,60");
    std::vector<std::string> ips;
    int32_t ttl = 0;
    // The name is put into the request line as it is, so a space, an ampersand, a line break or a
    // slash could change the request. Such names are refused, as are an empty one and one of 67
    // characters; 66 is the longest accepted.
    for (const std::string& name : {std::string(""), std::string("a b"), std::string("a&dn=b"),
                                    std::string("x\r\nHost: y"), std::string(67, 'a'), std::string("a/b")})
        EXPECT_FALSE(resolver.Query(name, ips, ttl)) << name;
    EXPECT_TRUE(resolver.Query(std::string(66, 'a'), ips, ttl));
    // 7 is a value Resolve does not report elsewhere in these tests, so finding it afterwards
    // shows that a refused name leaves source untouched.
    int source = 7;
    EXPECT_EQ(resolver.Resolve(std::string(67, 'a'), source, true), nullptr);
    EXPECT_EQ(source, 7);
    EXPECT_EQ(peer.Requests().size(), 1u);
    // The server has to be a full dotted IPv4 address. A host name, a three-part address, the zero
    // address and the broadcast address are refused before anything is sent, so the request count
    // stays at one.
    for (const char* server : {"", "0.0.0.0", "255.255.255.255", "localhost", "1.2.3"}) {
        resolver.server = server;
        EXPECT_FALSE(resolver.Query("a.b", ips, ttl)) << server;
    }
    EXPECT_EQ(peer.Requests().size(), 1u);
}

TEST_F(HttpDnsTest, NothingListeningFails)
{
    HttpDnsResolver r;
    r.server = "127.0.0.1";
    {
        // Borrows a port the system has just given out. When the block ends the peer closes its
        // socket, so the query below finds no listener there.
        HttpDnsPeer gone;
        r.port = gone.port();
    }
    std::vector<std::string> ips;
    int32_t ttl = 0;
    EXPECT_FALSE(r.Query("a.b", ips, ttl));
}

}  // namespace
