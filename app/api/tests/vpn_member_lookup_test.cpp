// The member indexes' flat table: the later of one key wins, emplace keeps
// the first, lookups by any text, growth past many thousands of keys, and
// keys whose storage the table keeps.
#include <gtest/gtest.h>

#include <map>

#include "app/api/vpn_member.h"

namespace {

VpnMemberRef LookupMember(const std::string& id, const std::string& mac)
{
    auto m = std::make_shared<VpnMember>();
    m->_id = id;
    m->macAddr = mac;
    return m;
}

TEST(VpnMemberLookup, LaterWinsEmplaceKeepsAndLookupsMiss)
{
    VpnMemberLookup t;
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.find("x"), t.end());
    const auto a = LookupMember("1", "02-00-00-00-00-01"), b = LookupMember("2", "02-00-00-00-00-01");
    const auto c = LookupMember("3", "02-00-00-00-00-03");
    t.insert_or_assign(a->macAddr, a);
    t.insert_or_assign(c->macAddr, c);
    t.insert_or_assign(b->macAddr, b);
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(t.at(std::string("02-00-00-00-00-01")), b);
    // The key is now b's own text: a may go.
    EXPECT_EQ(t.find("02-00-00-00-00-01")->first.data(), b->macAddr.data());
    EXPECT_EQ(t.count("02-00-00-00-00-03"), 1u);
    EXPECT_EQ(t.count(""), 0u);
    EXPECT_THROW(t.at("nope"), std::out_of_range);
    const auto [it, added] = t.emplace(c->macAddr, a);
    EXPECT_FALSE(added);
    EXPECT_EQ(it->second, c);
    // In the order keys were first added.
    ASSERT_EQ(t.end() - t.begin(), 2);
    EXPECT_EQ(t.begin()->second, b);
}

TEST(VpnMemberLookup, GrowsPastManyKeysAndKeepsForeignKeys)
{
    std::vector<VpnMemberRef> members;
    VpnMemberLookup t;
    for (int i = 0; i < 20000; ++i) {
        members.push_back(LookupMember(std::to_string(i), ""));
        t.insert_or_assign(members.back()->_id, members.back());
    }
    EXPECT_EQ(t.size(), 20000u);
    for (int i = 0; i < 20000; i += 997) EXPECT_EQ(t.at(std::to_string(i))->_id, std::to_string(i));
    EXPECT_EQ(t.find("20000"), t.end());

    VpnMemberLookup foreign;
    {
        auto keys = std::make_shared<const std::map<std::string, VpnMemberRef>>(
            std::map<std::string, VpnMemberRef>{{"k1", members[1]}, {"k2", members[2]}});
        foreign.keepAlive(keys);
        for (const auto& [k, m] : *keys) foreign.insert_or_assign(k, m);
    }
    EXPECT_EQ(foreign.at("k2"), members[2]);
    const VpnMemberLookup copy = foreign;
    EXPECT_EQ(copy.at("k1"), members[1]);
}

}  // namespace
