// The member detail page's two box requests against the provider's test
// peer over loopback TLS, signed in as alice, read as the page reads them:
// which boxes offer a file share and which of a box's devices are online.
// Then the readers' table over odd replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/api/tests/pipeline_support.h"
#include "app/console/members/ruz_member_member_view_controller.h"

namespace {

using apitest::FailInto;
using apitest::OkInto;
using apitest::Result;

class MemberDetailReplies : public apitest::PeerFixture {
protected:
    void SetUp() override
    {
        PeerFixture::SetUp();
        if (HasFatalFailure()) return;
        env.acc().signIn(peer->api().IssueTokens("alice").first, peer->api().IssueTokens("alice").first);
    }
    Result detail(const std::string& sn)
    {
        Result r;
        services.requestRouterSambaWithSN(sn, OkInto(r), FailInto(r));
        EXPECT_TRUE(Wait(r)) << sn;
        return r;
    }
    Result children(const std::string& sn)
    {
        Result r;
        services.requestRouterSubDeviceWithSN(sn, OkInto(r), FailInto(r));
        EXPECT_TRUE(Wait(r)) << sn;
        return r;
    }
    static std::vector<std::string> Ips(const std::vector<vpnChildMember>& list)
    {
        std::vector<std::string> out;
        for (const auto& c : list) out.push_back(c.name() + "@" + c.ip());
        return out;
    }
    // The program's forms: the web API itself.
    RuzMemberDetailServices services;
};

TEST_F(MemberDetailReplies, EachBoxAnswersItsOwnShareAndOnlineDevices)
{
    struct Case {
        const char* sn;
        bool samba;
        std::vector<std::string> online;
    };
    const Case cases[] = {
        {"ZV0001", true, {"printer@192.168.8.20", "@192.168.8.22"}},
        {"ZV0002", false, {}},
        // A box the peer knows nothing of: the route's common answers.
        {"ZV0404", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sn);
        const Result d = detail(c.sn);
        ASSERT_TRUE(d.ok) << d.message;
        EXPECT_TRUE(d.on_main);
        EXPECT_EQ(RuzMemberDetailSupportsSamba(d.reply), c.samba);
        const Result k = children(c.sn);
        ASSERT_TRUE(k.ok) << k.message;
        EXPECT_EQ(Ips(RuzMemberDetailOnlineChildren(k.reply)), c.online);
    }
}

TEST(MemberDetailReaders, OddRepliesReadAsNoShareAndNoDevices)
{
    struct Case {
        const char* reply;
        bool samba;
        size_t online;
    };
    const Case cases[] = {
        {R"({"modules":["usb","samba"]})", true, 0},
        {R"({"modules":"samba"})", false, 0},
        {R"({"modules":[{"samba":true},1,null]})", false, 0},
        {R"({"modules":["SAMBA"]})", false, 0},
        {R"(["samba"])", false, 0},
        {R"(null)", false, 0},
        {R"({"value":{"online":true}})", false, 0},
        {R"({"value":[{"online":true},{"online":"true"},{"online":1},7,null,{"ip":"1.2.3.4"}]})", false, 1},
        {R"({"value":[{"online":true,"name":{"x":1},"ip":9}]})", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Json::Value v;
        ASSERT_TRUE(Json::Reader().parse(c.reply, v));
        EXPECT_EQ(RuzMemberDetailSupportsSamba(v), c.samba);
        EXPECT_EQ(RuzMemberDetailOnlineChildren(v).size(), c.online);
    }
}

}  // namespace
