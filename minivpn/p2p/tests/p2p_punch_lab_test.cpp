// Two engines punching toward each other through the lab's routers. Each
// side logs in to the P2P forward server in pub (its public address and
// port), finds its NAT type with the detection server there, and then the
// test does what the relay's negotiation would: it hands each side the
// other's addresses, member id and key and calls `p2p_acceptor::stun` on
// both. The output tells each pair's story: NAT types, the steps chosen,
// and how long the path took or how the prediction ended.
//
// Runs per pair: ZV_PUNCH_LAB_RUNS (default 5) for the pairs that punch
// plainly, ZV_PUNCH_LAB_TRIES (default 1) for the pairs that predict ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "minivpn/p2p/nat_detect.h"
#include "minivpn/p2p/stun_punch.h"
#include "minivpn/p2p/tests/acceptor_fixture.h"
#include "netbase/thread.h"
#include "testing/natdetect/nat_detect_server.h"
#include "testing/netlab/netlab.h"
#include "testing/p2pserver/p2p_forward_server.h"
#include "vpn/vpn_public_func.h"

namespace zv_test::netlab {
namespace {

using p2ptest::RecordingManager;
using p2ptest::WaitFor;
using Clock = std::chrono::steady_clock;

constexpr unsigned kDetectDeadlineMs = 2500;

int EnvCount(const char* name, int fallback)
{
    const char* v = getenv(name);
    const int n = v ? atoi(v) : 0;
    return n > 0 ? std::min(n, 100) : fallback;
}

long long MsSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

const char* StepName(punch::step_kind k)
{
    switch (k) {
        case punch::step_kind::spray_registered: return "spray with registration";
        case punch::step_kind::spray: return "spray";
        case punch::step_kind::probe_sockets: return "probe sockets";
        case punch::step_kind::plain: break;
    }
    return "plain punch";
}

// One member in a node of the lab: its acceptor runs there (sockets and
// threads made inside the node's namespace).
struct LabMember {
    std::string node;
    uint32_t member_id = 0;
    RecordingManager manager;
    std::unique_ptr<p2p_acceptor> acceptor;
    std::string public_ip, local_ip;
    uint16_t public_port = 0, local_port = 0;
    uint32_t nat = 0;

    ~LabMember() { acceptor.reset(); }
    p2p_stun& engine() { return *acceptor->stun_engine(); }
    std::string Describe() const
    {
        return node + " (member " + std::to_string(member_id) + ", " + punch::nat_type_name(nat) + ", public " +
               public_ip + ":" + std::to_string(public_port) + ", private " + local_ip + ":" +
               std::to_string(local_port) + ")";
    }
};

struct PunchCase {
    RouterMode nat_a, nat_b;
    const char* peer_node;  // hostB, or hostC behind natA as well
    bool predicts;          // a random-port NAT on one side at least: a path is not expected
};

class PunchInTheLab : public LogCapture, public ::testing::WithParamInterface<PunchCase> {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        // Made on this thread, so the thread manager's wrapper is this thread's.
        talk_base::ThreadManager::Instance();
    }
    void TearDown() override
    {
        if (lab) lab->KeepLogs(HasFailure());
        forward.Stop();
        detect.Stop();
        VpnIPHelper::SetProbeTargets("", "");
        LogCapture::TearDown();
    }

    // How often the engines logged `text` so far.
    size_t CountLogged(const std::string& text) const
    {
        const std::string all = logged();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
        return n;
    }

    void Say(const std::string& line)
    {
        printf("[punch lab] %s\n", line.c_str());
        fflush(stdout);
    }

    // The member's acceptor in its node, logged in to the forward server.
    bool Join(LabMember& m, const std::string& node, uint32_t member_id, std::string* error)
    {
        m.node = node;
        m.member_id = member_id;
        bool ok = false;
        if (!lab->RunIn(node, [&] {
                m.acceptor = std::make_unique<p2p_acceptor>(64);
                ok = m.acceptor->init(&m.manager, member_id, 0x7fff, "", "", 0, 0, true);
            }) ||
            !ok) {
            *error = node + ": the acceptor did not start";
            return false;
        }
        if (m.acceptor->login(forward.authority(), "abc") != P2P_OK ||
            !WaitFor([&] { return m.manager.count("login_svr") >= 1; }, 15000)) {
            *error = node + ": no login at the P2P server";
            return false;
        }
        m.acceptor->get_public_address(m.public_ip, m.public_port);
        // What the member reports as its private address: its LAN address
        // and the port its shared service is bound to.
        std::string bound;
        m.acceptor->udp4()->get_local(bound, m.local_port);
        m.local_ip = lab->Address(node);
        return true;
    }

    // Stands in for the relay: each side learns the other's addresses and key.
    static p2p_errcode Stun(LabMember& from, LabMember& to)
    {
        from.engine().set_local_nat_type(from.nat);
        from.engine().set_peer_nat_type(to.member_id, to.nat);
        return from.acceptor->stun(to.public_ip, to.public_port, "", 0, to.local_ip, "", to.local_port,
                                   to.acceptor->own_key(), to.member_id, 0);
    }

    std::unique_ptr<Lab> lab;
    P2PForwardServer forward;
    NatDetectServer detect;
};

TEST_P(PunchInTheLab, PairBringsUpADirectPathOrPredictsToItsLimits)
{
    const PunchCase c = GetParam();
    LabOptions o;
    o.nat_a = c.nat_a;
    o.nat_b = c.nat_b;
    // Without hairpinning members behind natA meet only over their private
    // addresses.
    o.hairpin_a = false;
    const std::string skip = SkipReason(o);
    if (!skip.empty()) GTEST_SKIP() << skip;
    lab = std::make_unique<Lab>(o);
    std::string error;
    ASSERT_TRUE(lab->Up(&error)) << error;
    // Local addresses are found toward a pub server (the lab has no default route).
    VpnIPHelper::SetProbeTargets(kPubServers[0], kPubServers6[0]);
    bool started = false;
    lab->RunIn("pub", [&] {
        started = forward.Start(kPubServers[0], 7000, "", &error) &&
                  detect.Start({std::string(kPubServers[0]) + ":3478", std::string(kPubServers[1]) + ":3479",
                                std::string(kPubServers[2]) + ":3480", lab->run_dir() + "/natdetect.jsonl"},
                               &error);
    });
    ASSERT_TRUE(started) << error;

    const std::string pair = std::string("natA ") + RouterModeName(c.nat_a) + ", " + c.peer_node + " behind " +
                             (std::string(c.peer_node) == "hostC" ? std::string("natA too")
                                                                  : std::string("natB ") + RouterModeName(c.nat_b));
    Say("== " + pair);
    // The NAT types, once per node: the routers keep their kind.
    uint32_t types[2] = {0, 0};
    const char* nodes[2] = {"hostA", c.peer_node};
    for (int i = 0; i < 2; ++i) {
        nat_detect detector;
        bool ran = false;
        ASSERT_TRUE(lab->RunIn(nodes[i], [&] { ran = detector.start(detect.a(), kDetectDeadlineMs, false, nullptr); }));
        ASSERT_TRUE(ran);
        types[i] = detector.result();
        detector.close();
    }
    ASSERT_NE(types[0], 0u);
    ASSERT_NE(types[1], 0u);
    Say(std::string("NAT types: hostA ") + punch::nat_type_name(types[0]) + ", " + c.peer_node + " " +
        punch::nat_type_name(types[1]));
    Say(std::string("steps: hostA ") + StepName(punch::choose_step(true, true, types[0], types[1])) + ", " +
        c.peer_node + " " + StepName(punch::choose_step(true, true, types[1], types[0])));

    const int runs = c.predicts ? EnvCount("ZV_PUNCH_LAB_TRIES", 1) : EnvCount("ZV_PUNCH_LAB_RUNS", 5);
    std::vector<long long> up_ms;
    int hits = 0;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        LabMember a, b;
        const uint32_t id_a = 1000 + 2 * run, id_b = 1001 + 2 * run;
        ASSERT_TRUE(Join(a, "hostA", id_a, &error)) << error;
        ASSERT_TRUE(Join(b, c.peer_node, id_b, &error)) << error;
        a.nat = types[0];
        b.nat = types[1];
        if (run == 0) {
            Say("  " + a.Describe() + " <-> " + b.Describe());
            if (a.public_ip == b.public_ip)
                Say("  one public address for both: natA does not send it back inside, so the public punches end "
                    "there; the private punches go to " +
                    b.local_ip + ":" + std::to_string(b.local_port) + " and " + a.local_ip + ":" +
                    std::to_string(a.local_port));
        }
        const size_t crossings_before = CountLogged("its login waits for this side's");

        const Clock::time_point t0 = Clock::now();
        ASSERT_EQ(Stun(a, b), P2P_OK);
        // On private addresses a's punch can bring the path up before b is
        // told to punch (the relay tells the two sides one after the other):
        // b then refuses a second punch as a repeat, which is its answer
        // only with the path there.
        const p2p_errcode second = Stun(b, a);
        if (second == P2P_ERR_REPEAT)
            ASSERT_TRUE(WaitFor([&] { return b.manager.count("login_ex") >= 1; }, 1000))
                << "b refused its punch as a repeat without a path to a";
        else
            ASSERT_EQ(second, P2P_OK);
        auto both_up = [&] { return a.manager.count("login_ex") >= 1 && b.manager.count("login_ex") >= 1; };
        auto both_ended = [&] {
            p2p_stun_timer_info ra, rb;
            return a.engine().member_record(id_b, ra) && !ra.busy() && b.engine().member_record(id_a, rb) &&
                   !rb.busy();
        };
        // Plain punches end after 5 sends 200 ms apart, predictions after 64
        // steps 100 ms apart; a path ends them earlier.
        const bool ended = WaitFor([&] { return both_up() || both_ended(); }, c.predicts ? 20000 : 8000);
        ASSERT_TRUE(ended) << "the punches neither ended nor brought up a path";
        if (!both_up()) WaitFor(both_up, 1000);  // a path that came up with the last punch

        if (both_up()) {
            const long long ms = MsSince(t0);
            up_ms.push_back(ms);
            ++hits;
            const auto at_a = a.manager.of("login_ex")[0];
            const auto at_b = b.manager.of("login_ex")[0];
            EXPECT_EQ(at_a.member_id, id_b);
            EXPECT_EQ(at_b.member_id, id_a);
            // Straight frames are not acknowledged: each side sends again,
            // once a second, until both arrived.
            auto crossed = [&] { return a.manager.count("frame") >= 1 && b.manager.count("frame") >= 1; };
            int sends = 0;
            for (int i = 0; i < 5 && !crossed(); ++i) {
                ++sends;
                if (a.manager.count("frame") == 0) {
                    ASSERT_EQ(b.acceptor->send_p2p(at_b.p2p_id, "frame from peer", 15), P2P_OK);
                }
                if (b.manager.count("frame") == 0) {
                    ASSERT_EQ(a.acceptor->send_p2p(at_a.p2p_id, "frame from hostA", 16), P2P_OK);
                }
                WaitFor(crossed, 1000);
            }
            ASSERT_TRUE(crossed()) << "no frame crossed the path";
            EXPECT_EQ(a.manager.of("frame")[0].data, "frame from peer");
            EXPECT_EQ(b.manager.of("frame")[0].data, "frame from hostA");
            // One path at each end, and it is the one each side reported.
            for (LabMember* m : {&a, &b}) {
                std::vector<p2p_connection> paths;
                m->engine().get_p2p_connections(paths);
                EXPECT_EQ(paths.size(), 1u) << m->node << " holds " << paths.size() << " paths";
            }
            if (!c.predicts) {
                EXPECT_EQ(a.acceptor->find_mbr_p2p_id(id_b), static_cast<int>(at_a.p2p_id));
                EXPECT_EQ(b.acceptor->find_mbr_p2p_id(id_a), static_cast<int>(at_b.p2p_id));
            }
            std::string story = "  run " + std::to_string(run + 1) + ": path up after " + std::to_string(ms) +
                                " ms, hostA sees " + at_a.data + " (local port " + std::to_string(at_a.local_port) +
                                "), " + c.peer_node + " sees " + at_b.data;
            if (CountLogged("its login waits for this side's") > crossings_before)
                story += "; both connected at once, hostA's connection (the lower member id) carries the path";
            story += "; frames crossed both ways";
            if (sends > 1) story += " (sent " + std::to_string(sends) + " times)";
            Say(story);
            continue;
        }
        const long long ms = MsSince(t0);
        ASSERT_TRUE(c.predicts) << "no path between " << a.Describe() << " and " << b.Describe();
        // Prediction ran to its limits and let everything go.
        EXPECT_TRUE(WaitFor([&] { return a.engine().prediction_entries(id_b) == 0 &&
                                         b.engine().prediction_entries(id_a) == 0; }, 3000))
            << "probe sockets or prediction services left behind";
        std::string story = "  run " + std::to_string(run + 1) + ": no prediction hit, the punches ended after " +
                            std::to_string(ms) + " ms";
        for (LabMember* m : {&a, &b}) {
            LabMember& other = m == &a ? b : a;
            const punch::step_kind k = punch::choose_step(true, true, m->nat, other.nat);
            const std::string end = "peer_mbr_id(" + std::to_string(other.member_id) +
                                    ") : stun end ==> local nat type(" + punch::nat_type_name(m->nat) +
                                    "), peer nat type(" + punch::nat_type_name(other.nat) + ")";
            EXPECT_TRUE(logged_has(end)) << m->node << " did not end its punch at the limit";
            if (k == punch::step_kind::probe_sockets) {
                EXPECT_EQ(m->engine().probe_count(), 63u);
                story += "; " + m->node + " opened " + std::to_string(m->engine().probe_count()) +
                         " probe sockets on list ports, all released";
            } else if (k == punch::step_kind::spray_registered) {
                // The member's public address and each of the 64 ports
                // sprayed (one of which may be that address's port).
                EXPECT_GE(m->engine().stun_table().size(), 64u);
                EXPECT_LE(m->engine().stun_table().size(), 65u);
                story += "; " + m->node + " sprayed 64 distinct ports, each registered";
            } else if (k == punch::step_kind::spray) {
                story += "; " + m->node + " sprayed 64 ports";
            }
        }
        Say(story);
    }
    if (!up_ms.empty()) {
        std::sort(up_ms.begin(), up_ms.end());
        Say("stun to login: median " + std::to_string(up_ms[up_ms.size() / 2]) + " ms over " +
            std::to_string(up_ms.size()) + " paths (min " + std::to_string(up_ms.front()) + ", max " +
            std::to_string(up_ms.back()) + ")");
    }
    if (c.predicts) {
        Say("prediction hits: " + std::to_string(hits) + " of " + std::to_string(runs));
    } else {
        EXPECT_EQ(hits, runs);
    }
}

std::vector<PunchCase> Cases()
{
    const RouterMode cones[] = {RouterMode::kFullCone, RouterMode::kAddressRestricted, RouterMode::kPortRestricted};
    std::vector<PunchCase> out;
    for (RouterMode a : cones)
        for (RouterMode b : cones) out.push_back({a, b, "hostB", false});
    out.push_back({RouterMode::kSymmetric, RouterMode::kFullCone, "hostB", false});
    out.push_back({RouterMode::kSymmetric, RouterMode::kAddressRestricted, "hostB", false});
    out.push_back({RouterMode::kPortRestricted, RouterMode::kRoute, "hostC", false});
    out.push_back({RouterMode::kSymmetric, RouterMode::kPortRestricted, "hostB", true});
    out.push_back({RouterMode::kSymmetric, RouterMode::kSymmetric, "hostB", true});
    return out;
}

INSTANTIATE_TEST_SUITE_P(NatLab, PunchInTheLab, ::testing::ValuesIn(Cases()), [](const auto& info) {
    std::string n = std::string(RouterModeName(info.param.nat_a)) + "_" +
                    (std::string(info.param.peer_node) == "hostC" ? std::string("hostC")
                                                                  : RouterModeName(info.param.nat_b));
    for (char& ch : n)
        if (ch == '-') ch = '_';
    return n;
});

}  // namespace
}  // namespace zv_test::netlab
