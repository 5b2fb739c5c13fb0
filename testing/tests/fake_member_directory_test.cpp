/*
 * Fills one fake directory with an own address, a member that has a subnet behind it and a route,
 * then asks it through IMemQueryInterface and IBypassInterface. The expectations fix how the flag
 * of GetMacByIP, the subnet mask and the route mask decide an answer.
 */
#include "testing/fakes/fake_member_directory.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

// Gives the address in network byte order, the form in which addresses, masks and gateways are
// passed here.
unsigned ip(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

TEST(FakeMemberDirectory, AnswersLikeTheMemberTables)
{
    zv_test::FakeMemberDirectory dir;
    dir.SetSelf(7, ip("10.0.0.1"), _MACADDR("00-00-07-00-00-00"));
    dir.AddMember({ip("10.0.0.2"), _MACADDR("02-00-00-00-00-02"), ip("192.168.5.0"), ip("255.255.255.0"), "SN2"});
    dir.AddRoute({ip("198.18.0.0"), ip("255.254.0.0"), ip("10.0.0.2")});
    IMemQueryInterface& q = dir;
    _MACADDR mac;
    EXPECT_EQ(q.GetMemberID(), 7u);
    ASSERT_TRUE(q.GetMacByIP(ip("10.0.0.1"), mac));
    EXPECT_EQ(mac.to_string(), "00-00-07-00-00-00");
    EXPECT_FALSE(q.GetMacByIP(ip("10.0.0.1"), mac, false)) << "the own address is not a member";
    EXPECT_FALSE(q.GetMacByIP(ip("192.168.5.9"), mac, true));
    ASSERT_TRUE(q.GetMacByIP(ip("192.168.5.9"), mac, false));
    EXPECT_EQ(mac.to_string(), "02-00-00-00-00-02");
    EXPECT_TRUE(q.GetMacBySN("SN2", mac));
    // A serial number must match whole: a prefix of SN2 finds nothing.
    EXPECT_FALSE(q.GetMacBySN("SN", mac));
    unsigned gw = 0;
    IBypassInterface& b = dir;
    ASSERT_TRUE(b.QueryGatewayByTarget(ip("198.19.1.1"), gw));
    EXPECT_EQ(gw, ip("10.0.0.2"));
    EXPECT_FALSE(b.QueryGatewayByTarget(ip("198.20.0.1"), gw));
}

}  // namespace
