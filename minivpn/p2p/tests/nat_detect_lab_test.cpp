// NAT detection in the lab: the detection server in pub (A, B, C and A'),
// the detector on a host behind each router mode, and the result naming
// the router's kind.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "minivpn/p2p/nat_detect.h"
#include "netbase/thread.h"
#include "testing/natdetect/nat_detect_server.h"
#include "testing/netlab/netlab.h"
#include "vpn/vpn_public_func.h"

namespace zv_test::netlab {
namespace {

// Long enough for a reply to cross the lab, short enough that the kinds a
// timer ends (address- and port-restricted) keep the suite quick.
constexpr unsigned kDeadlineMs = 2500;

struct DetectCase {
    const char* node;
    RouterMode mode;
    nat_type_t expect;
};

class NatDetectInTheLab : public ::testing::TestWithParam<DetectCase> {
protected:
    // The thread manager wraps the thread that first asks for it and frees
    // that wrapper at exit; made here, that is this thread, not a node's.
    void SetUp() override { talk_base::ThreadManager::Instance(); }
    void TearDown() override
    {
        if (lab) lab->KeepLogs(HasFailure());
        // The probe target is the server's address, so the local address
        // toward it is what a host without NAT shows the server.
        VpnIPHelper::SetProbeTargets("", "");
    }
    std::unique_ptr<Lab> lab;
};

TEST_P(NatDetectInTheLab, FindsTheRoutersKind)
{
    const DetectCase c = GetParam();
    LabOptions o;
    o.nat_a = c.mode;
    o.hairpin_a = false;
    const std::string skip = SkipReason(o);
    if (!skip.empty()) GTEST_SKIP() << skip;
    lab = std::make_unique<Lab>(o);
    std::string error;
    ASSERT_TRUE(lab->Up(&error)) << error;

    NatDetectServer server;
    bool started = false;
    lab->RunIn("pub", [&] {
        started = server.Start({std::string(kPubServers[0]) + ":3478", std::string(kPubServers[1]) + ":3479",
                                std::string(kPubServers[2]) + ":3480", lab->run_dir() + "/natdetect.jsonl"},
                               &error);
    });
    ASSERT_TRUE(started) << error;
    VpnIPHelper::SetProbeTargets(kPubServers[0], kPubServers6[0]);

    nat_detect detector;
    bool ran = false;
    // The blocking form: the detector's socket and thread live in the node.
    ASSERT_TRUE(lab->RunIn(c.node, [&] { ran = detector.start(server.a(), kDeadlineMs, false, nullptr); }));
    ASSERT_TRUE(ran);
    EXPECT_EQ(detector.result(), c.expect);
    detector.close();
    server.Stop();
}

INSTANTIATE_TEST_SUITE_P(NatLab, NatDetectInTheLab,
                         ::testing::Values(DetectCase{"pub", RouterMode::kRoute, NAT_TYPE_NO_NAT},
                                           DetectCase{"hostA", RouterMode::kRoute, NAT_TYPE_NO_NAT},
                                           DetectCase{"hostA", RouterMode::kFullCone, NAT_TYPE_FULL_CONE},
                                           DetectCase{"hostA", RouterMode::kAddressRestricted,
                                                      NAT_TYPE_ADDR_RESTRICTED_CONE},
                                           DetectCase{"hostA", RouterMode::kPortRestricted,
                                                      NAT_TYPE_PORT_RESTRICTED_CONE},
                                           DetectCase{"hostA", RouterMode::kSymmetric, NAT_TYPE_SYMMETRIC}),
                         [](const auto& info) {
                             std::string n = std::string(info.param.node) + "_" + RouterModeName(info.param.mode);
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

}  // namespace
}  // namespace zv_test::netlab
