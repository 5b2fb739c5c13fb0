// The NAT lab proves each router mode behaves as its kind: a UDP socket on
// hostA talks to echo sockets in pub, which report the address they saw
// (the mapping); strangers in pub then send to that mapping unasked
// (the filtering). Sockets are made inside a namespace and used from the
// test's thread: a socket stays in the namespace it was made in.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "testing/netlab/netlab.h"

namespace zv_test::netlab {
namespace {

// A datagram that should arrive gets seconds (a loaded machine delays the
// namespaces' routers); one that should not is listened for briefly.
constexpr int kWaitMs = 5000;
constexpr int kQuietMs = 700;

struct Endpoint {
    std::string ip;
    int port = 0;
    bool operator==(const Endpoint&) const = default;
    std::string str() const { return ip + ":" + std::to_string(port); }
};

class Udp {
public:
    Udp() = default;
    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;
    ~Udp()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    // Bound in the node's namespace (IPv4, or IPv6 when ip holds a colon).
    bool Open(Lab& lab, const std::string& node, const std::string& ip, int port)
    {
        v6_ = ip.find(':') != std::string::npos;
        lab.RunIn(node, [&] {
            fd_ = ::socket(v6_ ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_storage ss{};
            socklen_t len = Fill(ip, port, &ss);
            if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
                ::close(fd_);
                fd_ = -1;
            }
        });
        return fd_ >= 0;
    }
    bool Send(const Endpoint& to, const std::string& text)
    {
        sockaddr_storage ss{};
        socklen_t len = Fill(to.ip, to.port, &ss);
        return ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&ss), len) ==
               static_cast<ssize_t>(text.size());
    }
    // One datagram within the wait, with its sender; false when none came.
    bool Receive(std::string* text, Endpoint* from, int wait_ms = kWaitMs)
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) != 1) return false;
        char buf[512];
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&ss), &len);
        if (n < 0) return false;
        if (text) text->assign(buf, static_cast<std::size_t>(n));
        if (from) *from = From(ss);
        return true;
    }

private:
    socklen_t Fill(const std::string& ip, int port, sockaddr_storage* ss) const
    {
        if (v6_) {
            auto* a = reinterpret_cast<sockaddr_in6*>(ss);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(static_cast<uint16_t>(port));
            ::inet_pton(AF_INET6, ip.c_str(), &a->sin6_addr);
            return sizeof *a;
        }
        auto* a = reinterpret_cast<sockaddr_in*>(ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, ip.c_str(), &a->sin_addr);
        return sizeof *a;
    }
    static Endpoint From(const sockaddr_storage& ss)
    {
        char text[INET6_ADDRSTRLEN] = {};
        if (ss.ss_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
            ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
            return {text, ntohs(a->sin6_port)};
        }
        const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        return {text, ntohs(a->sin_port)};
    }
    int fd_ = -1;
    bool v6_ = false;
};

// Sends from `client` to the echo socket and returns the address the echo
// saw; the echo answers so the reply path is proven too.
Endpoint SeenBy(Udp& client, Udp& echo, const Endpoint& echo_at)
{
    Endpoint seen;
    EXPECT_TRUE(client.Send(echo_at, "ping"));
    std::string text;
    if (!echo.Receive(&text, &seen)) {
        ADD_FAILURE() << "the echo at " << echo_at.str() << " heard nothing";
        return {};
    }
    EXPECT_TRUE(echo.Send(seen, seen.str()));
    Endpoint from;
    EXPECT_TRUE(client.Receive(&text, &from)) << "no answer from " << echo_at.str();
    EXPECT_EQ(from, echo_at);
    EXPECT_EQ(text, seen.str());
    return seen;
}

std::unique_ptr<Lab> StartLab(LabOptions options)
{
    auto lab = std::make_unique<Lab>(std::move(options));
    const std::string skip = SkipReason(lab->options());
    if (!skip.empty()) return nullptr;
    std::string error;
    EXPECT_TRUE(lab->Up(&error)) << error;
    return lab->up() ? std::move(lab) : nullptr;
}

#define START_LAB(var, options)                                                          \
    do {                                                                                 \
        const std::string skip_ = SkipReason(options);                                   \
        if (!skip_.empty()) GTEST_SKIP() << skip_;                                       \
        var = StartLab(options);                                                         \
        ASSERT_NE(var, nullptr);                                                         \
    } while (0)

struct ModeCase {
    RouterMode mode;
    bool mapping_stable;       // the same mapping toward two servers
    bool other_address_in;     // a stranger's datagram gets in
    bool other_port_in;        // a datagram from the contacted address, another port, gets in
};

class RouterModes : public ::testing::TestWithParam<ModeCase> {
protected:
    void TearDown() override
    {
        if (lab) lab->KeepLogs(HasFailure());
    }
    std::unique_ptr<Lab> lab;
};

TEST_P(RouterModes, MapAndFilterAsTheirKind)
{
    const ModeCase c = GetParam();
    LabOptions o;
    o.nat_a = c.mode;
    START_LAB(lab, o);

    const Endpoint s1{kPubServers[0], 7000}, s2{kPubServers[1], 7000};
    Udp echo1, echo2, stranger, same_address, host;
    ASSERT_TRUE(echo1.Open(*lab, "pub", s1.ip, s1.port));
    ASSERT_TRUE(echo2.Open(*lab, "pub", s2.ip, s2.port));
    ASSERT_TRUE(stranger.Open(*lab, "pub", kPubServers[2], 9000));
    ASSERT_TRUE(same_address.Open(*lab, "pub", s1.ip, 7002));
    ASSERT_TRUE(host.Open(*lab, "hostA", "0.0.0.0", 40000));

    const Endpoint m1 = SeenBy(host, echo1, s1);
    const Endpoint m2 = SeenBy(host, echo2, s2);
    if (c.mode == RouterMode::kRoute) {
        EXPECT_EQ(m1, (Endpoint{lab->Address("hostA"), 40000}));
    } else {
        EXPECT_EQ(m1.ip, kNatAOutside);
        EXPECT_EQ(m2.ip, kNatAOutside);
    }
    EXPECT_EQ(m1 == m2, c.mapping_stable) << m1.str() << " and " << m2.str();

    std::string text;
    Endpoint from;
    ASSERT_TRUE(stranger.Send(m1, "unasked"));
    EXPECT_EQ(host.Receive(&text, &from, c.other_address_in ? kWaitMs : kQuietMs), c.other_address_in) << "from another address to " << m1.str();
    ASSERT_TRUE(same_address.Send(m1, "unasked"));
    EXPECT_EQ(host.Receive(&text, &from, c.other_port_in ? kWaitMs : kQuietMs), c.other_port_in) << "from the contacted address, another port";
    if (c.other_port_in) {
        EXPECT_EQ(from, (Endpoint{s1.ip, 7002}));
    }
    // The contacted endpoint itself always gets through.
    ASSERT_TRUE(echo1.Send(m1, "again"));
    EXPECT_TRUE(host.Receive(&text, &from));
}

INSTANTIATE_TEST_SUITE_P(NatLab, RouterModes,
                         ::testing::Values(ModeCase{RouterMode::kRoute, true, true, true},
                                           ModeCase{RouterMode::kFullCone, true, true, true},
                                           ModeCase{RouterMode::kAddressRestricted, true, false, true},
                                           ModeCase{RouterMode::kPortRestricted, true, false, false},
                                           ModeCase{RouterMode::kSymmetric, false, false, false}),
                         [](const auto& info) {
                             std::string n = RouterModeName(info.param.mode);
                             n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                             return n;
                         });

class NatLab : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (lab) lab->KeepLogs(HasFailure());
    }
    std::unique_ptr<Lab> lab;
};

TEST_F(NatLab, HairpinOnNatAReachesAnInsidePeerByItsMapping)
{
    LabOptions o;
    o.nat_a = RouterMode::kPortRestricted;
    o.nat_b = RouterMode::kSymmetric;
    START_LAB(lab, o);
    const Endpoint s1{kPubServers[0], 7000};
    Udp echo, a, c;
    ASSERT_TRUE(echo.Open(*lab, "pub", s1.ip, s1.port));
    ASSERT_TRUE(a.Open(*lab, "hostA", "0.0.0.0", 41000));
    ASSERT_TRUE(c.Open(*lab, "hostC", "0.0.0.0", 41001));
    const Endpoint mc = SeenBy(c, echo, s1);
    const Endpoint ma = SeenBy(a, echo, s1);

    ASSERT_TRUE(a.Send(mc, "over the hairpin"));
    std::string text;
    Endpoint from;
    ASSERT_TRUE(c.Receive(&text, &from)) << "hostC did not hear hostA through " << mc.str();
    EXPECT_EQ(text, "over the hairpin");
    EXPECT_EQ(from.ip, kNatAOutside) << "hostC sees hostA's public side";
    ASSERT_TRUE(c.Send(from, "back"));
    ASSERT_TRUE(a.Receive(&text, &from));
    EXPECT_EQ(from, mc);
    (void)ma;
}

TEST_F(NatLab, RouterModesOnBothSidesMeetOnPub)
{
    // hostA behind full cone reaches hostB behind port-restricted once both
    // have sent: the hole-punching situation.
    LabOptions o;
    o.nat_a = RouterMode::kFullCone;
    o.nat_b = RouterMode::kPortRestricted;
    START_LAB(lab, o);
    const Endpoint s1{kPubServers[0], 7000};
    Udp echo, a, b;
    ASSERT_TRUE(echo.Open(*lab, "pub", s1.ip, s1.port));
    ASSERT_TRUE(a.Open(*lab, "hostA", "0.0.0.0", 42000));
    ASSERT_TRUE(b.Open(*lab, "hostB", "0.0.0.0", 42001));
    const Endpoint ma = SeenBy(a, echo, s1), mb = SeenBy(b, echo, s1);
    EXPECT_EQ(mb.ip, kNatBOutside);
    ASSERT_TRUE(b.Send(ma, "punch"));  // gets in: full cone
    std::string text;
    Endpoint from;
    ASSERT_TRUE(a.Receive(&text, &from));
    EXPECT_EQ(from, mb);
    ASSERT_TRUE(a.Send(mb, "answer"));  // gets in: natB saw b send to ma
    ASSERT_TRUE(b.Receive(&text, &from));
    EXPECT_EQ(from, ma);
}

TEST_F(NatLab, Ipv6IsRoutedWithoutTranslation)
{
    LabOptions o;
    o.nat_a = RouterMode::kSymmetric;
    o.nat_b = RouterMode::kSymmetric;
    START_LAB(lab, o);
    const Endpoint s1{kPubServers6[0], 7000};
    Udp echo, a, b;
    ASSERT_TRUE(echo.Open(*lab, "pub", s1.ip, s1.port));
    ASSERT_TRUE(a.Open(*lab, "hostA", "::", 43000));
    ASSERT_TRUE(b.Open(*lab, "hostB", "::", 43001));
    EXPECT_EQ(SeenBy(a, echo, s1), (Endpoint{lab->Address6("hostA"), 43000}));
    ASSERT_TRUE(a.Send({lab->Address6("hostB"), 43001}, "direct"));
    std::string text;
    Endpoint from;
    ASSERT_TRUE(b.Receive(&text, &from));
    EXPECT_EQ(from, (Endpoint{lab->Address6("hostA"), 43000}));
}

int ReplyTtl(Lab& lab, const std::string& node, const std::string& to)
{
    std::string out;
    EXPECT_EQ(lab.Exec(node, {"ping", "-c", "1", "-W", "2", to}, &out), 0) << out;
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("ttl=([0-9]+)"))) return -1;
    return std::stoi(m[1]);
}

TEST_F(NatLab, ExtraRouterBeforeHostBAddsOneHop)
{
    LabOptions o;
    o.nat_a = RouterMode::kPortRestricted;
    o.nat_b = RouterMode::kPortRestricted;
    o.extra_router_b = true;
    START_LAB(lab, o);
    EXPECT_EQ(ReplyTtl(*lab, "hostA", kNatAOutside), 64);
    EXPECT_EQ(ReplyTtl(*lab, "hostB", kNatBOutside), 63);
    EXPECT_EQ(lab->PublicAddress("hostB"), kNatBOutside);
    EXPECT_EQ(ReplyTtl(*lab, "hostB", kPubServers[0]), 62);
}

// Transit times in ms of datagrams from one socket to another, each sent
// once the one before it arrived (a lost one is not counted).
std::vector<double> TransitMs(Udp& from, Udp& to, const Endpoint& to_at, int samples)
{
    std::vector<double> ms;
    std::string text;
    for (int i = 0; i < samples; ++i) {
        const auto sent = std::chrono::steady_clock::now();
        if (!from.Send(to_at, "t" + std::to_string(i))) continue;
        // The lab's namespaces share the machine's clock.
        if (to.Receive(&text, nullptr))
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
    }
    return ms;
}

double Least(const std::vector<double>& v) { return v.empty() ? -1 : *std::min_element(v.begin(), v.end()); }
double Spread(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
}

// A socket in hostA and one in pub, the two ends of a path over hostA's link.
struct HostAndServer {
    Endpoint host_at{"10.201.1.2", 44000}, server_at{kPubServers[0], 7000};
    Udp host, server;
    bool Open(Lab& lab)
    {
        host_at.ip = lab.Address("hostA");
        return host.Open(lab, "hostA", host_at.ip, host_at.port) &&
               server.Open(lab, "pub", server_at.ip, server_at.port);
    }
};

TEST_F(NatLab, ShapedLinkDelaysBothWays)
{
    LabOptions o;
    o.shapes["hostA-natA"] = LinkShape{.delay_ms = 40};
    START_LAB(lab, o);
    HostAndServer p;
    ASSERT_TRUE(p.Open(*lab));
    const std::vector<double> out = TransitMs(p.host, p.server, p.server_at, 5);
    const std::vector<double> back = TransitMs(p.server, p.host, p.host_at, 5);
    ASSERT_EQ(out.size(), 5u);
    ASSERT_EQ(back.size(), 5u);
    // What a shaped link promises is the asked delay in each direction: the
    // line prober's lab test ranks lines 20, 40 and 80 ms away, the scenes
    // are measured over it. So never less than asked (wirefilter counts
    // whole ms: 1 ms less is its rounding), and well short of twice it,
    // which a shape applied at both ends of the link would give. The least
    // of five is the link's own delay: a busy machine adds ms to some
    // samples, not 20 ms to all of them.
    for (const auto& [way, ms] : {std::pair{"hostA to pub", out}, std::pair{"pub to hostA", back}}) {
        EXPECT_GE(Least(ms), 39.0) << way;
        EXPECT_LT(Least(ms), 60.0) << way;
        std::cout << way << ": least " << Least(ms) << " ms, spread " << Spread(ms) << " ms of " << ms.size() << "\n";
    }
    // The same link for ping, as a user of the lab measures it: two legs,
    // each up to 1 ms early.
    std::string text;
    ASSERT_EQ(lab->Exec("hostA", {"ping", "-c", "3", "-i", "0.2", "-W", "2", kPubServers[0]}, &text), 0) << text;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("= ([0-9.]+)/"))) << text;
    EXPECT_GE(std::stod(m[1]), 78.0) << text;
    EXPECT_LT(std::stod(m[1]), 120.0) << text;
    std::cout << "ping: least round trip " << m[1] << " ms of 3\n";
}

TEST_F(NatLab, ShapedLinkJittersWithinItsBounds)
{
    LabOptions o;
    o.shapes["hostA-natA"] = LinkShape{.delay_ms = 30, .jitter_ms = 10};
    START_LAB(lab, o);
    HostAndServer p;
    ASSERT_TRUE(p.Open(*lab));
    for (int way = 0; way < 2; ++way) {
        const std::vector<double> ms = way == 0 ? TransitMs(p.host, p.server, p.server_at, 10)
                                                : TransitMs(p.server, p.host, p.host_at, 10);
        ASSERT_EQ(ms.size(), 10u);
        // No frame is early past the jitter (1 ms: wirefilter's rounding);
        // delays drawn from 20 to 40 ms spread over more than 5 ms in ten
        // samples but once in many thousand runs.
        EXPECT_GE(Least(ms), 19.0) << "way " << way;
        EXPECT_GE(Spread(ms), 5.0) << "way " << way;
    }
}

// Datagrams from one socket that reach the other, of `count` sent 2 ms apart.
int Arriving(Udp& from, Udp& to, const Endpoint& to_at, int count)
{
    for (int i = 0; i < count; ++i) {
        from.Send(to_at, "l" + std::to_string(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    int got = 0;
    std::string text;
    // The last one is due in a few ms: a second without one ends the count.
    while (got < count && to.Receive(&text, nullptr, 1000)) ++got;
    return got;
}

TEST_F(NatLab, ShapedLinkLosesAboutWhatIsAsked)
{
    LabOptions o;
    o.shapes["hostA-natA"] = LinkShape{.loss_percent = 30};
    START_LAB(lab, o);
    HostAndServer p;
    ASSERT_TRUE(p.Open(*lab));
    // 200 datagrams at 30% loss: 140 expected, 6.5 the standard deviation.
    // Five of it either side fails once in a million runs, and still tells
    // the asked loss from none (200) and from the loss applied twice on the
    // way (98 expected).
    const int out = Arriving(p.host, p.server, p.server_at, 200);
    const int back = Arriving(p.server, p.host, p.host_at, 200);
    for (const auto& [way, got] : {std::pair{"hostA to pub", out}, std::pair{"pub to hostA", back}}) {
        EXPECT_GE(got, 108) << way;
        EXPECT_LE(got, 172) << way;
    }
}

bool InNamespace(pid_t pid, const std::string& ns)
{
    struct stat a, b;
    return ::stat(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), &a) == 0 &&
           ::stat(("/run/netns/" + ns).c_str(), &b) == 0 && a.st_ino == b.st_ino;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool WaitFor(const std::function<bool()>& done, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

TEST_F(NatLab, SpawnEntersTheNodeAndStopsByPid)
{
    START_LAB(lab, LabOptions{});
    pid_t sleeper = lab->Spawn("hostB", {"sleep", "30"});
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(WaitFor([&] { return InNamespace(sleeper, lab->Namespace("hostB")); }, 5));
    EXPECT_EQ(lab->Stop(sleeper, 5), 128 + SIGTERM);
    EXPECT_EQ(lab->Stop(sleeper, 5), -1) << "a pid is stopped once";

    const std::string log = lab->run_dir() + "/view.log";
    pid_t view = lab->Spawn("hostA", {"cat", "/etc/hosts"}, SpawnOptions{true, log});
    ASSERT_GT(view, 0);
    // Its end, not its output: cat has written before it exits, and a Stop
    // in between would end it by signal. Not reaped, so Stop gives the status.
    ASSERT_TRUE(WaitFor(
        [&] {
            siginfo_t info{};
            return ::waitid(P_PID, static_cast<id_t>(view), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == view;
        },
        5))
        << ReadFile(log);
    EXPECT_NE(ReadFile(log).find(std::string(kPubServers[0]) + " api.test relay.test"), std::string::npos) << ReadFile(log);
    EXPECT_EQ(lab->Stop(view, 5), 0);
    const std::string tmp_log = lab->run_dir() + "/tmp.log";
    pid_t ls = lab->Spawn("hostA", {"ls", "-A", "/tmp", "/run"}, SpawnOptions{true, tmp_log});
    ASSERT_GT(ls, 0);
    EXPECT_TRUE(WaitFor([&] { return ::waitpid(ls, nullptr, WNOHANG) != 0; }, 5));
    EXPECT_EQ(ReadFile(tmp_log), "/run:\n\n/tmp:\n") << "a private /tmp and /run start empty";
}

// The processes a run's state lists.
std::vector<pid_t> StatePids(const std::string& prefix)
{
    std::vector<pid_t> pids;
    std::istringstream in(ReadFile(StateFile(prefix)));
    std::string word;
    while (in >> word)
        if (word == "pid" && in >> word) pids.push_back(static_cast<pid_t>(std::stol(word)));
    return pids;
}

// Ended: no such process, or one that only waits to be reaped.
bool Gone(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto paren = stat.rfind(") ");
    return stat.empty() || (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0);
}

TEST_F(NatLab, DownLeavesNoNamespaceProcessOrState)
{
    LabOptions o;
    o.shapes["natB-pub"] = LinkShape{.delay_ms = 5};
    START_LAB(lab, o);
    const std::string prefix = lab->prefix();
    pid_t sleeper = lab->Spawn("pub", {"sleep", "30"});
    ASSERT_GT(sleeper, 0);
    const std::vector<pid_t> pids = StatePids(prefix);
    EXPECT_EQ(pids.size(), 3u) << "the hub, the wirefilter and the sleeper";
    EXPECT_TRUE(std::filesystem::exists(ShaperDir(prefix)));
    lab->Down();
    for (const auto& node : Nodes(lab->options()))
        EXPECT_NE(::access(("/run/netns/" + prefix + node).c_str(), F_OK), 0) << node;
    EXPECT_NE(::access(StateFile(prefix).c_str(), F_OK), 0);
    for (pid_t pid : pids) EXPECT_TRUE(Gone(pid)) << pid;
    EXPECT_FALSE(std::filesystem::exists(lab->run_dir()));
    EXPECT_FALSE(std::filesystem::exists(ShaperDir(prefix)));
}

TEST_F(NatLab, AShapeNamesALinkOfTheLab)
{
    LabOptions o;
    o.shapes["hostB-rtB"] = LinkShape{.delay_ms = 5};
    const std::string skip = SkipReason(o);
    if (!skip.empty()) GTEST_SKIP() << skip;
    Lab unknown(o);
    std::string error;
    EXPECT_FALSE(unknown.Up(&error)) << "rtB is there only with the extra router";
    EXPECT_NE(error.find("hostB-rtB"), std::string::npos) << error;
    // With it, the link behind rtB is shaped like any other.
    o.extra_router_b = true;
    START_LAB(lab, o);
    std::string out;
    EXPECT_EQ(lab->Exec("hostB", {"ping", "-c", "1", "-W", "2", "10.201.3.1"}, &out), 0) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("time=([0-9.]+) ms"))) << out;
    // 5 ms each way, each leg up to 1 ms early.
    EXPECT_GE(std::stod(m[1]), 8.0) << out;
}

TEST(LinkShapeText, ParsesAsZvNetlabTakesIt)
{
    struct Case {
        const char* text;
        bool ok;
        LinkShape shape;
    };
    const Case cases[] = {
        {"40,0,0", true, {.delay_ms = 40}},
        {"20+5,1.5,800", true, {.delay_ms = 20, .loss_percent = 1.5, .rate_kbit = 800, .jitter_ms = 5}},
        {"0,100,0", true, {.loss_percent = 100}},
        {"40", false, {}},
        {"40,0", false, {}},
        {"40,0,0,", false, {}},
        {"40,0,0x", false, {}},
        {"-1,0,0", false, {}},
        {"10+20,0,0", false, {}},
        {"10,101,0", false, {}},
        {"10,0,-5", false, {}},
        {"a,0,0", false, {}},
    };
    for (const Case& c : cases) {
        LinkShape s{.delay_ms = 7};
        EXPECT_EQ(ParseLinkShape(c.text, &s), c.ok) << c.text;
        const LinkShape want = c.ok ? c.shape : LinkShape{.delay_ms = 7};
        EXPECT_EQ(s.delay_ms, want.delay_ms) << c.text;
        EXPECT_EQ(s.jitter_ms, want.jitter_ms) << c.text;
        EXPECT_EQ(s.loss_percent, want.loss_percent) << c.text;
        EXPECT_EQ(s.rate_kbit, want.rate_kbit) << c.text;
    }
}

// zv_netlab up --hold as a process of its own, hostB's link shaped; its
// output lands in `out`. It ends with this object, or with the test's
// process: a test that stops half-way leaves no lab held for ever.
class Holder {
public:
    Holder(const std::string& prefix, const std::string& out)
    {
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(1);
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::execl(ZV_NETLAB_BIN, ZV_NETLAB_BIN, "up", "--hold", "--prefix", prefix.c_str(), "--nat",
                    "port-restricted,symmetric", "--shape", "hostB-natB=5,0,0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder()
    {
        if (pid_ <= 0) return;
        // SIGTERM takes its lab down; SIGKILL leaves the lab to the next sweep.
        ::kill(pid_, SIGTERM);
        if (!WaitFor([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 10)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Sends the signal and reaps it: its wait status.
    int End(int sig)
    {
        int status = 0;
        ::kill(pid_, sig);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

// A lab comes up within its own bounds (links, shapers, reachability, each
// ten seconds at most); this only keeps a hung start from holding the test,
// with room for a loaded machine's slow start.
constexpr int kHolderReadySeconds = 60;

class NatLabRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        LabOptions o;
        o.nat_a = RouterMode::kPortRestricted;
        const std::string skip = SkipReason(o);
        if (!skip.empty()) GTEST_SKIP() << skip;
        std::filesystem::create_directories("netlab-runs");
    }
};

TEST_F(NatLabRuns, KilledRunIsSweptAtTheNextStart)
{
    const std::string prefix = "zvnl" + std::to_string(::getpid()) + "n900";
    const std::string out = "netlab-runs/" + prefix + ".out";
    Holder holder(prefix, out);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(out).find("ready") != std::string::npos; }, kHolderReadySeconds))
        << ReadFile(out);
    EXPECT_NE(ReadFile(out).find(prefix + "hostA"), std::string::npos) << "up names its nodes";
    // A process the dead run leaves behind in one of its namespaces.
    pid_t stray = ::fork();
    if (stray == 0) {
        ::execl(ZV_NETLAB_BIN, ZV_NETLAB_BIN, "exec", "--prefix", prefix.c_str(), "hostA", "--", "sleep", "60",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_TRUE(WaitFor([&] { return InNamespace(stray, prefix + "hostA"); }, 5));
    const std::vector<pid_t> shapers = StatePids(prefix);
    EXPECT_EQ(shapers.size(), 2u) << "the hub and the wirefilter of hostB's link";
    holder.End(SIGKILL);
    // Other tests' labs start side by side with this one, and every start
    // sweeps dead runs: the dead run's lock, held here while its leftovers
    // are looked at, keeps them off it. Only a start in the instant between
    // the holder's death and this lock can have swept it first.
    const int lock = ::open(LockFile(prefix).c_str(), O_RDONLY | O_CLOEXEC);
    if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0 &&
        ::access(StateFile(prefix).c_str(), F_OK) == 0) {
        EXPECT_EQ(::access(("/run/netns/" + prefix + "natA").c_str(), F_OK), 0) << "SIGKILL leaves the namespaces";
        EXPECT_TRUE(InNamespace(stray, prefix + "hostA")) << "and the process in them";
    } else {
        std::cout << "note: the killed run was swept by a lab that started meanwhile\n";
    }
    if (lock >= 0) ::close(lock);

    Lab next;
    std::string error;
    ASSERT_TRUE(next.Up(&error)) << error;
    EXPECT_NE(::access(("/run/netns/" + prefix + "natA").c_str(), F_OK), 0);
    EXPECT_NE(::access(StateFile(prefix).c_str(), F_OK), 0);
    EXPECT_FALSE(std::filesystem::exists(ShaperDir(prefix)));
    // SIGKILL lands at once; the orphans' end is their new parent's to see.
    for (pid_t pid : shapers) EXPECT_TRUE(WaitFor([&] { return Gone(pid); }, 5)) << pid;
    int status = 0;
    ASSERT_EQ(::waitpid(stray, &status, 0), stray);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(NatLabRuns, SigtermTakesTheLabDown)
{
    const std::string prefix = "zvnl" + std::to_string(::getpid()) + "n901";
    const std::string out = "netlab-runs/" + prefix + ".out";
    Holder holder(prefix, out);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(out).find("ready") != std::string::npos; }, kHolderReadySeconds))
        << ReadFile(out);
    const std::vector<pid_t> shapers = StatePids(prefix);
    EXPECT_EQ(shapers.size(), 2u) << "the hub and the wirefilter of hostB's link";
    const int status = holder.End(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const char* node : {"pub", "natA", "natB", "hostA", "hostB", "hostC"})
        EXPECT_NE(::access(("/run/netns/" + prefix + node).c_str(), F_OK), 0) << node;
    EXPECT_NE(::access(StateFile(prefix).c_str(), F_OK), 0);
    EXPECT_FALSE(std::filesystem::exists(ShaperDir(prefix)));
    for (pid_t pid : shapers) EXPECT_TRUE(Gone(pid)) << pid;
}

}  // namespace
}  // namespace zv_test::netlab
