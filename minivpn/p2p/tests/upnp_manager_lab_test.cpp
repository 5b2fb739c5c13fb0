// The port mapping against a real UPnP gateway: miniupnpd on natA's LAN
// side, this client on hostA, another device (upnpc) on hostC.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <atomic>
#include <fstream>
#include <thread>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "minivpn/p2p/upnp_manager.h"
#include "testing/netlab/netlab.h"
#include "vpn/machine_code.h"
#include "vpn/tests/log_capture.h"

namespace zv_test::netlab {
namespace {

// The machine code set for the fixture. The manager puts it into the description of its mappings,
// which the first test looks for as "ruz_linux_02:00:00:12:34:56".
constexpr const char* kCode = "02:00:00:12:34:56";

// Polls `done` every 200 ms until it holds or `limit_ms` of real time passed.
template <class F>
bool Eventually(F done, int limit_ms)
{
    // A real clock is used because the conditions here often run a command on another lab host,
    // and that time must count towards the limit.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // A last try after the deadline, so a result that appeared during the final sleep is not
    // missed.
    return done();
}

// Brings up the lab and the gateway for each test, or skips the test when the lab or either of the
// two programs is not available. The manager under test has to be created, closed and destroyed
// inside hostA, because its traffic must come from that host.
class UPnPInTheLab : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        LabOptions o;
        o.nat_a = RouterMode::kPortRestricted;
        const std::string skip = SkipReason(o);
        // A skip leaves SetUp at once, but TearDown still runs, which is why lab and manager are
        // tested for null there.
        if (!skip.empty()) GTEST_SKIP() << skip;
        if (access("/usr/sbin/miniupnpd", X_OK) != 0) GTEST_SKIP() << "needs miniupnpd (miniupnpd-nftables)";
        if (access("/usr/bin/upnpc", X_OK) != 0) GTEST_SKIP() << "needs upnpc (miniupnpc)";
        // Set before any manager exists, so the descriptions carry the known code.
        MachineCode::SetMachineCode(kCode);
        lab = std::make_unique<Lab>(o);
        std::string error;
        ASSERT_TRUE(lab->Up(&error)) << error;
        StartGateway();
    }
    void TearDown() override
    {
        // Destroyed inside hostA, so whatever the manager still sends while closing starts from
        // the right network. The plain reset after it does nothing in that case and covers a
        // manager that is still there.
        if (lab && manager) lab->RunIn("hostA", [&] { manager.reset(); });
        manager.reset();
        // The result so far is passed on, so the lab knows whether the test failed when it deals
        // with its logs.
        if (lab) lab->KeepLogs(HasFailure());
        MachineCode::SetMachineCode("");
        LogCapture::TearDown();
    }
    void StartGateway()
    {
        const std::string rules = lab->run_dir() + "/upnp.nft";
        // The gateway gets a table of its own with three empty chains to put its rules in, and
        // each base chain jumps to one of them. The temporary stream closes at the end of the
        // statement, so the file is complete before nft reads it.
        std::ofstream(rules) << "table inet zvupnp {\n"
                                "  chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }\n"
                                "  chain miniupnpd { }\n"
                                "  chain prerouting { type nat hook prerouting priority -100; policy accept; "
                                "jump prerouting_miniupnpd; }\n"
                                "  chain prerouting_miniupnpd { }\n"
                                "  chain postrouting { type nat hook postrouting priority 100; policy accept; "
                                "jump postrouting_miniupnpd; }\n"
                                "  chain postrouting_miniupnpd { }\n"
                                "}\n";
        std::string out;
        ASSERT_EQ(lab->Exec("natA", {"nft", "-f", rules}, &out), 0) << out;
        // The gateway works only with an external address outside the
        // reserved ranges, which the lab's documentation addresses are in: it
        // is told one that it announces but that nothing in the lab routes.
        const std::string conf = lab->run_dir() + "/miniupnpd.conf";
        // The table name must match the one loaded above. Secure mode lets a device map ports only
        // to its own address, so each host in these tests asks for itself. The allow line covers
        // ports from 1024 up for the LAN, which takes in 45000 to 5000, and the last line refuses
        // the rest.
        std::ofstream(conf) << "ext_ifname=wan0\nlistening_ip=lan0\nport=5555\nenable_natpmp=no\nenable_upnp=yes\n"
                               "secure_mode=yes\nsystem_uptime=yes\next_ip=11.0.0.101\n"
                               "uuid=fc4ec57e-b051-11db-88f8-0060085db3f6\n"
                               "upnp_table_name=zvupnp\nupnp_nat_table_name=zvupnp\n"
                               "allow 1024-65535 10.201.1.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n";
        // With -d the daemon stays in the foreground, so the pid returned is the daemon's own.
        gateway = lab->Spawn("natA", {"miniupnpd", "-d", "-f", conf, "-P", lab->run_dir() + "/miniupnpd.pid"});
        ASSERT_GT(gateway, 0);
    }
    // The gateway's list as another device sees it.
    std::string Listing()
    {
        std::string out;
        lab->Exec("hostC", {"upnpc", "-m", lab->Address("hostC"), "-l"}, &out);
        return out;
    }
    std::unique_ptr<Lab> lab;
    pid_t gateway = -1;
    std::unique_ptr<UPnPManager> manager;
};

// Two mappings are asked for, one on a free external port and one on a port that another device
// already holds. The first must appear and go away again on Close; the second must be left to its
// holder.
TEST_F(UPnPInTheLab, MappingIsMadeUnderOurDescriptionAndRemovedOnClose)
{
    const std::string desc = std::string("ruz_linux_") + kCode;
    const std::string host_a = lab->Address("hostA");
    const std::string host_c = lab->Address("hostC");
    std::string out;
    // Another device holds 45001 for itself.
    ASSERT_TRUE(Eventually(
        [&] { return lab->Exec("hostC", {"upnpc", "-m", host_c, "-e", "other", "-a", host_c, "6000", "45001", "UDP"},
                               &out) == 0 && Listing().find("45001") != std::string::npos; },
        15000))
        << out << Listing();

    // AddNat only hands in the request here; whether a mapping was made is read later from the
    // gateway's listing and the log.
    ASSERT_TRUE(lab->RunIn("hostA", [&] {
        manager = std::make_unique<UPnPManager>();
        manager->AddNat(45000, host_a.c_str(), 5000, "UDP");
        manager->AddNat(45001, host_a.c_str(), 5001, "UDP");
    }));
    ASSERT_TRUE(Eventually(
        [&] {
            const std::string l = Listing();
            // Both the target and the description must be there: 45000 has to lead to port 5000 on
            // hostA and carry this client's name.
            return l.find("45000->" + host_a + ":5000") != std::string::npos && l.find(desc) != std::string::npos;
        },
        20000))
        << Listing();
    EXPECT_TRUE(logged_has("[upnpmanager] UPNP discovery OK, device: "));
    {
        // The mapping's lease is finite: the listing ends its line with the seconds left.
        const std::string l = Listing();
        const size_t at = l.find("45000->");
        ASSERT_NE(at, std::string::npos);
        // Cuts out the text from "45000->" to the end of that line; on a last line without a
        // newline the length is too large and substr stops at the end of the text.
        const std::string line = l.substr(at, l.find('\n', at) - at);
        // Takes the word after the last space, so a line ending in " 3599" gives 3599. A word that
        // is not a number gives 0 and fails the next check, as would a mapping without a time
        // limit listed as 0.
        const long left = std::atol(line.substr(line.rfind(' ') + 1).c_str());
        EXPECT_GT(left, 0) << line;
        EXPECT_LE(left, kUpnpLeaseSeconds) << line;
    }
    // Finding the port taken is reported in the log, and hostC's entry is checked again after
    // Close.
    EXPECT_TRUE(Eventually([&] { return logged_has("[upnpmanager] external port 45001 is held"); }, 10000));

    ASSERT_TRUE(lab->RunIn("hostA", [&] { manager->Close(); }));
    // Read once, without polling: the mapping must be gone by the time Close returns.
    const std::string after = Listing();
    // The arrow is part of the search, so only 45000 as an external port matches.
    EXPECT_EQ(after.find("45000->"), std::string::npos) << after;
    EXPECT_NE(after.find("45001->" + host_c + ":6000"), std::string::npos) << "another device's mapping stays\n"
                                                                           << after;
}

// The gateway is made unreachable and then reachable again while it keeps its mapping. The client
// must notice both changes, delete the old entry and add it anew.
TEST_F(UPnPInTheLab, AGatewayCutOffAndBackHasOurOldMappingDeletedThenAddedAgain)
{
    const std::string host_a = lab->Address("hostA");
    ASSERT_TRUE(lab->RunIn("hostA", [&] {
        // Cycles of 120 steps of 10 ms.
        manager = std::make_unique<UPnPManager>(UPnPManager::GatewayFactory{}, 10);
        manager->AddNat(45010, host_a.c_str(), 5010, "UDP");
    }));
    ASSERT_TRUE(Eventually([&] { return Listing().find("45010->" + host_a) != std::string::npos; }, 20000))
        << Listing();
    std::string out;
    const std::string cut = lab->run_dir() + "/cut.nft";
    // The input hook sees only packets meant for the router itself, so hosts on the LAN lose the
    // gateway service while the router's forwarding is not touched. The listing from hostC fails
    // too for as long as this table exists.
    std::ofstream(cut) << "table inet zvcut {\n  chain input { type filter hook input priority -10; policy accept; "
                          "iifname \"lan0\" drop; }\n}\n";
    ASSERT_EQ(lab->Exec("natA", {"nft", "-f", cut}, &out), 0) << out;
    // The cut must last until the client has noticed it; lifted sooner, there would be no change
    // back to wait for.
    ASSERT_TRUE(Eventually([&] { return logged_has("[upnpmanager] upnp open status change  1 to 0"); }, 20000));
    ASSERT_EQ(lab->Exec("natA", {"nft", "delete", "table", "inet", "zvcut"}, &out), 0) << out;
    ASSERT_TRUE(Eventually([&] { return logged_has("[upnpmanager] upnp open status change  0 to 1"); }, 20000));
    // Deleted, then added again (the listing alone cannot tell: the mapping
    // stayed on the gateway while it was cut off).
    auto after_back = [&](const std::string& first, const std::string& then) {
        const std::string log = logged();
        const size_t back = log.find("[upnpmanager] close2Open, clear all old nat data");
        // If the client has not reopened yet, a stays at npos and the check fails instead of
        // searching from the start.
        const size_t a = back == std::string::npos ? back : log.find(first, back);
        return a != std::string::npos && log.find(then, a) != std::string::npos;
    };
    // The first pair shows that the old entry was recognised by its description and port, and the
    // second that it was deleted before the new one was added.
    EXPECT_TRUE(Eventually(
        [&] { return after_back("[upnpmanager] find old upnp nat unit desc:ruz_linux_", "external port:45010"); },
        10000));
    EXPECT_TRUE(Eventually(
        [&] { return after_back("[upnp] del_port_mapping external port 45010", "[upnp] add_port_mapping ok"); },
        10000));
    // Whatever was deleted along the way, the mapping has to be there at the end.
    EXPECT_NE(Listing().find("45010->" + host_a), std::string::npos);
}

// A device on hostC that answers SSDP searches with the given description
// locations, and HTTP listeners that count who connects to them.
class SsdpImpostor {
public:
    // Has to be called inside the host it plays, since a socket stays in the network it was
    // created in; the thread can then serve it from there. The outcome is kept for ok(), and the
    // thread starts even if binding or joining failed.
    void Start(const std::string& own_ip, std::vector<std::string> locations)
    {
        locations_ = std::move(locations);
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // The address stays zero, which means any: searches are sent to the multicast group, and a
        // socket bound to the host's own address would not receive them.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(1900);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ip_mreq m{};
        inet_pton(AF_INET, "239.255.255.250", &m.imr_multiaddr);
        // Joins the group on the interface that has this address, so the searches are heard on the
        // LAN side.
        inet_pton(AF_INET, own_ip.c_str(), &m.imr_interface);
        ok_ = ok_ && ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
        thread_ = std::thread([this] { Answer(); });
    }
    void Stop()
    {
        // Flag, join, close, in this order: the thread must have stopped using the descriptor
        // before it is closed. It looks at the flag at least every 100 ms while idle.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }
    int searches() const { return searches_.load(); }

private:
    void Answer()
    {
        // Besides the flag, the number of turns ends the loop, after about 30 s at most when
        // nothing arrives.
        for (int turns = 0; turns < 300 && !stop_; ++turns) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[1500];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // The text must begin with M-SEARCH; other SSDP traffic on the group, such as
            // announcements, is neither counted nor answered.
            if (n <= 0 || std::string(buf, static_cast<size_t>(n)).find("M-SEARCH") != 0) continue;
            ++searches_;
            // One search gets a separate reply for each location, sent straight back to the
            // searcher. The replies come from this host even when the location names another one.
            for (const std::string& loc : locations_) {
                const std::string reply = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n"
                                          "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                                          "USN: uuid:00000000-0000-0000-0000-000000000001::"
                                          "urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                                          "EXT:\r\nLOCATION: " +
                                          loc + "\r\n\r\n";
                ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
            }
        }
    }
    std::vector<std::string> locations_;
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> searches_{0};
    std::thread thread_;
};

// Accepts TCP connections on ip:port, counting them; each gets `reply`.
class CountingHttp {
public:
    // Returns false without starting a thread when the port cannot be bound; Stop can still be
    // called then. Once it returns true, clients can connect, because the kernel queues them until
    // the thread accepts.
    bool Start(const std::string& ip, uint16_t port, std::string reply)
    {
        reply_ = std::move(reply);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0) return false;
        thread_ = std::thread([this] { Serve(); });
        return true;
    }
    void Stop()
    {
        // The same order as in SsdpImpostor::Stop, but a client being served can hold up the join
        // for about another second.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    int connections() const { return connections_.load(); }

private:
    void Serve()
    {
        for (int turns = 0; turns < 300 && !stop_; ++turns) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            // Counted on accept, before anything is read, so even a client that connects and asks
            // for nothing is noticed.
            ++connections_;
            char buf[2048];
            pollfd q{c, POLLIN, 0};
            // The request is read but not looked at, so each path gets the same reply. Reading
            // first also matters for the close: closing with unread input can reset the connection
            // and lose the reply. The send that follows suppresses SIGPIPE, which would end the
            // test process when a client hangs up in the middle of a long body.
            if (::poll(&q, 1, 1000) > 0) (void)::recv(c, buf, sizeof buf, 0);
            (void)::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }
    std::string reply_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// Only captures the log; its test brings up a lab of its own and needs no UPnP daemon, as the
// listeners above play that part.
class UPnPDiscoveryInTheLab : public LogCapture {};

// Offers three descriptions that must each be turned down for a different reason: one lies outside
// the LAN, one is local but names a control address outside it, and one is local in both respects
// but too long. Discovery must therefore find nothing, and the connection counts show which of
// them were fetched.
TEST_F(UPnPDiscoveryInTheLab, OnlyTheLocalGatewaysOwnDescriptionIsFetched)
{
    const std::string skip = SkipReason(LabOptions{});
    if (!skip.empty()) GTEST_SKIP() << skip;
    Lab lab{LabOptions{}};
    std::string error;
    ASSERT_TRUE(lab.Up(&error)) << error;
    const std::string host_a = lab.Address("hostA");
    const std::string host_c = lab.Address("hostC");
    // A description on the LAN whose control URL names a host outside it.
    const std::string xml =
        "<?xml version=\"1.0\"?><root><device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1"
        "</deviceType><deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
        "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
        "<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
        "<controlURL>http://" +
        std::string(kPubServers[0]) + ":5000/ctl</controlURL></service></serviceList></device></deviceList>"
                                      "</device></deviceList></device></root>";
    // Content-Length is the true size of the body, so the long description announces its length
    // honestly.
    auto http = [](const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    };
    const std::string reply = http(xml);
    // A sound local description, but longer than any gateway's.
    std::string big = xml;
    const std::string own_control = "http://" + host_c + ":5001/ctl";
    big.replace(big.find("http://" + std::string(kPubServers[0])), std::string("http://").size() +
                std::string(kPubServers[0]).size() + std::string(":5000/ctl").size(), own_control);
    // The 6 is the length of "<root>", so the filler goes right behind that tag. It adds 70 x 1024
    // = 71680 bytes, more than the limit of 65536, and sits before the control URL, so the size
    // alone is reason to refuse the text.
    big.insert(big.find("<root>") + 6, "<!--" + std::string(70 * 1024, 'x') + "-->");
    SsdpImpostor ssdp;
    CountingHttp lan, outside, oversized;
    bool lan_ok = false, outside_ok = false, big_ok = false;
    // RunIn tells whether the lab could run the code, while the flag carries the result of Start
    // itself, so both are checked.
    ASSERT_TRUE(lab.RunIn("pub", [&] { outside_ok = outside.Start(kPubServers[0], 5000, reply); }));
    // The listeners run before the responder, so each address on the LAN already accepts
    // connections when the first search is answered.
    ASSERT_TRUE(lab.RunIn("hostC", [&] {
        lan_ok = lan.Start(host_c, 5000, reply);
        big_ok = oversized.Start(host_c, 5001, http(big));
        ssdp.Start(host_c, {"http://" + std::string(kPubServers[0]) + ":5000/rootDesc.xml",
                            "http://" + host_c + ":5000/rootDesc.xml", "http://" + host_c + ":5001/rootDesc.xml"});
    }));
    ASSERT_TRUE(lan_ok && outside_ok && big_ok && ssdp.ok());
    // Starts as true, so the test fails if discovery does not overwrite it.
    bool found = true;
    ASSERT_TRUE(lab.RunIn("hostA", [&] {
        upnpnat nat;
        nat.init(5, 1);
        found = nat.discovery(host_a, nullptr, true);
    }));
    // The threads are joined before the counters are read, so the numbers below are final.
    ssdp.Stop();
    lan.Stop();
    outside.Stop();
    oversized.Stop();
    // Shows that the search reached the impostor; otherwise no connections outside would prove
    // nothing.
    EXPECT_GE(ssdp.searches(), 1);
    EXPECT_FALSE(found) << "no description both local and naming its own host";
    EXPECT_EQ(outside.connections(), 0) << "a description outside the subnet is never fetched";
    // The local description was fetched, so it was turned down for its content and not because it
    // could not be reached.
    EXPECT_GE(lan.connections(), 1) << "the local one is";
    EXPECT_GE(oversized.connections(), 1);
    // The connection count shows only that the long description was asked for; this line shows
    // that its size was the reason it was dropped.
    EXPECT_TRUE(logged_has("[upnp] description http://" + host_c + ":5001/rootDesc.xml is over 65536 bytes, not read"));
    lab.KeepLogs(::testing::Test::HasFailure());
}

}  // namespace
}  // namespace zv_test::netlab
