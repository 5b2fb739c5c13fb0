// The member and group records filled from the daemon's event dictionaries,
// and what a member screen derives from a member.
#include "app/api/vpn_member.h"

#include <gtest/gtest.h>

namespace {

Json::Value MemberJson(const std::string& text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

TEST(VpnMemberRecord, EveryKnownKeyAsItsText)
{
    const VpnMember m = VpnMember::fromDictionary(
        MemberJson(R"({"id":12,"sn":"SN1","name":"box","type":3,"connect_type":"4","force_forward":true,)"
              R"("platform_type":2,"dev_type":0,"macaddr":"02:00:00:00:00:01","lan_ip":"192.168.1.7",)"
              R"("lan_mask":"255.255.255.0","is_online":1,"ip_address":"10.26.0.9","net_group_id":5,)"
              R"("unknown":"x","nested":{"id":99},"list":[1]})"));
    EXPECT_EQ(m._id, "12");
    EXPECT_EQ(m.sn, "SN1");
    EXPECT_EQ(m.type, "3");
    EXPECT_EQ(m.connect_type, 4);
    EXPECT_EQ(m.force_forward, "1");
    EXPECT_EQ(m.platform_type, "2");
    EXPECT_EQ(m.devType, "0");
    EXPECT_EQ(m.macAddr, "02:00:00:00:00:01");
    EXPECT_EQ(m.status, "1");
    EXPECT_EQ(m.ip, "10.26.0.9");
    EXPECT_EQ(m.netGroupId, "5");
    // Nothing but a dictionary fills a record.
    EXPECT_EQ(VpnMember::fromDictionary(MemberJson("[1]"))._id, "");
    EXPECT_EQ(VpnMember::fromDictionary(MemberJson(R"({"id":{"a":1}})"))._id, "");
}

TEST(VpnMemberRecord, IntegersOfLooseValues)
{
    const struct {
        const char* json;
        int64_t value;
    } rows[] = {{"5", 5}, {"-3", -3}, {"\"42abc\"", 42}, {"\" -7\"", -7}, {"\"x\"", 0}, {"true", 1},
                {"2.9", 2}, {"1e300", INT64_MAX}, {"18446744073709551615", INT64_MAX}, {"null", 0}, {"[1]", 0},
                {"\"99999999999999999999999\"", INT64_MAX}, {"\"-99999999999999999999999\"", INT64_MIN}};
    for (const auto& row : rows) EXPECT_EQ(VpnIntegerOf(MemberJson(std::string("[") + row.json + "]")[0]), row.value) << row.json;
}

TEST(VgroupRecord, IdParentAndAccessGroups)
{
    const Vgroup g = Vgroup::fromDictionary(MemberJson(R"({"id":7,"pid":"1","name":"ops","access_groups":"3,4,,5"})"));
    EXPECT_EQ(g._id, "7");
    EXPECT_EQ(g.parent, "1");
    EXPECT_EQ(g.name, "ops");
    EXPECT_EQ(g.accessArray, (std::vector<std::string>{"3", "4", "", "5"}));
    EXPECT_EQ(Vgroup::fromDictionary(MemberJson(R"({"access_list":"9"})")).accessArray, std::vector<std::string>{"9"});
    EXPECT_TRUE(Vgroup::fromDictionary(MemberJson(R"({"id":1})")).accessArray.empty());
}

TEST(VpnMemberBusiness, LevelsLocalHostAndSegmentConflicts)
{
    const std::vector<std::pair<std::string, std::string>> local = {{"192.168.1.20", "255.255.255.0"}};
    const struct {
        const char* dev;
        const char* online;
        const char* lan;
        const char* mask;
        bool conflict;
        int64_t level;
    } rows[] = {
        {"0", "1", "192.168.1.7", "255.255.255.0", true, 3},   {"0", "0", "192.168.1.7", "255.255.255.0", false, 3},
        {"0", "1", "192.168.2.7", "255.255.255.0", false, 3},  {"0", "1", "192.168.0.0", "255.255.0.0", true, 3},
        {"1", "1", "192.168.1.7", "255.255.255.0", false, 1},  {"2", "1", "", "", false, 2},
        {"5", "1", "bad", "255.0.0.0", false, 0},
    };
    for (const auto& row : rows) {
        VpnMember m;
        m.devType = row.dev;
        m.status = row.online;
        m.lanIp = row.lan;
        m.lanMask = row.mask;
        m.ip = "10.26.0.2";
        const VpnMemberBusinessInfo info = VpnMemberBusinessInfo::compute(m, "10.26.0.2", local);
        EXPECT_EQ(info.segmentConflict, row.conflict) << row.dev << " " << row.lan << "/" << row.mask;
        EXPECT_EQ(info.compareLevel, row.level) << row.dev;
        EXPECT_TRUE(info.localHost);
    }
}

}  // namespace
