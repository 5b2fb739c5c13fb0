// The merges of the post-logon information's answers by themselves: an
// answer of the wrong kind changes nothing, except that list fields become
// empty and the pending login approval none.
#include <gtest/gtest.h>

#include "app/login/ruz_info_query_merge.h"

namespace {

// A holder with every field the merges write already set.
RuzAccApiData Filled()
{
    // One dictionary serves all the merges, as each picks out the keys it knows. The values differ
    // from the defaults, so a later check can tell a kept field from a reset one.
    RuzAccApiData d;
    Json::Value dict(Json::objectValue);
    dict["name"] = "kept";
    dict["vpnid"] = "kept-vpn";
    dict["dialog_url"] = "https://dialog.example.test/";
    RuzInfoQueryMerge::serviceInfo(d, dict);
    RuzInfoQueryMerge::accountInfo(d, dict);
    RuzInfoQueryMerge::notice(d, dict, "alice");
    RuzInfoQueryMerge::dnsInfo(d, dict);
    RuzInfoQueryMerge::expiryWarning(d, dict);
    RuzInfoQueryMerge::zovoService(d, dict);
    RuzInfoQueryMerge::wechatBinding(d, dict);
    RuzInfoQueryMerge::promotion(d, dict);
    Json::Value one(Json::arrayValue);
    one.append(dict);
    // The shapes differ by query: the network list is a bare array, the network group sits under
    // "network", and the devices, recommendations and members under "list".
    RuzInfoQueryMerge::networkList(d, one);
    Json::Value groups(Json::objectValue);
    groups["network"] = one;
    RuzInfoQueryMerge::networkGroup(d, groups);
    Json::Value listed(Json::objectValue);
    listed["list"] = one;
    RuzInfoQueryMerge::historyDevices(d, listed);
    RuzInfoQueryMerge::recommend(d, listed);
    RuzInfoQueryMerge::devopsMembers(d, listed);
    RuzInfoQueryMerge::otherClientLogonStatus(d, dict);
    return d;
}

TEST(InfoQueryMerge, AnAnswerOfTheWrongKindChangesNothingButEmptiesTheLists)
{
    const RuzAccApiData before = Filled();
    // Guards the test itself: if a field were unset from the start, the checks below that it is
    // still set would say nothing about the merge under test.
    ASSERT_TRUE(before.hasServiceModel && before.hasAccountModel && before.noticeModel && before.dnsModel &&
                before.exptips && before.zovoServiceModel && before.wechatBindModel && before.promotion &&
                before.networkModel && before.netgroupModel && before.oathVerifyModel);
    ASSERT_EQ(before.deviceList().size(), 1u);
    // None of these is an object. The empty array has the right kind for network_list but holds no
    // network, which is why that pair gets its own check below.
    const Json::Value wrong[] = {Json::Value(), Json::Value(7), Json::Value("text"), Json::Value(Json::arrayValue),
                                 Json::Value(true)};
    const char* const names[] = {"service_info",   "account_info",   "notice",         "dns_info",
                                 "service_expiry_warning", "zovo_service", "wechat_binding", "promotion",
                                 "network_list",   "network_group",  "history_devices", "recommend",
                                 "devops_members", "devops_device_groups", "devops_vpnid_groups",
                                 "other_client_logon_status", "zovo_auth"};
    // Five answers against seventeen names give 85 pairs. A pair starts from a new copy of the
    // filled holder, so the effect of one merge cannot hide that of another.
    for (const Json::Value& answer : wrong)
        for (const char* name : names) {
            RuzAccApiData d = before;
            // The result tells whether the name is known, not whether the answer was usable: it is
            // true for each wrong answer here and false for "product_members" further down.
            ASSERT_TRUE(RuzInfoQueryMerge::byName(name, answer, "alice", d)) << name;
            const std::string what = std::string(name) + " with " + answer.toStyledString();
            EXPECT_EQ(d.hasServiceModel, before.hasServiceModel) << what;
            EXPECT_EQ(d.accountModel.vpnid, "kept-vpn") << what;
            EXPECT_TRUE(d.noticeModel && d.dnsModel && d.exptips && d.zovoServiceModel && d.wechatBindModel &&
                        d.promotion && d.netgroupModel)
                << what;
            EXPECT_EQ(d.promotion->dialog_url, "https://dialog.example.test/") << what;
            if (std::string(name) == "history_devices")
                EXPECT_TRUE(d.devices && d.deviceList().empty()) << what;
            else
                EXPECT_EQ(d.devices, before.devices) << what;
            if (std::string(name) == "recommend") EXPECT_TRUE(d.recommends && d.recommendList().empty()) << what;
            if (std::string(name) == "devops_members")
                EXPECT_TRUE(d.devopsChannelData && d.devopsChannelData->members().empty()) << what;
            if (std::string(name) == "other_client_logon_status")
                EXPECT_FALSE(d.oathVerifyModel) << what;
            else
                EXPECT_TRUE(d.oathVerifyModel) << what;
            if (std::string(name) == "network_list" && answer.isArray())
                EXPECT_TRUE(d.networkModel) << "an empty list keeps the network";
        }
    RuzAccApiData d;
    EXPECT_FALSE(RuzInfoQueryMerge::byName("product_members", Json::Value(), "alice", d))
        << "the product members merge themselves";
}

TEST(InfoQueryMerge, ThePromotionKeepsWhatItsAnswerDoesNotName)
{
    RuzAccApiData d;
    RuzUserPromotion earlier;
    earlier.guide_url = "https://guide.example.test/";
    earlier.dialog_url = "old";
    d.promotion = earlier;
    // The answer names neither guide_url nor dialog_url, and the two are treated differently:
    // guide_url keeps its earlier value, while dialog_url is replaced by an empty string.
    Json::Value answer(Json::objectValue);
    answer["banner_url"] = "https://banner.example.test/";
    answer["end_ttl"] = 3600;
    answer["height"] = "120";
    RuzInfoQueryMerge::promotion(d, answer);
    ASSERT_TRUE(d.promotion);
    EXPECT_EQ(d.promotion->guide_url, "https://guide.example.test/");
    EXPECT_EQ(d.promotion->dialog_url, "") << "a missing key is none";
    EXPECT_EQ(d.promotion->banner_url, "https://banner.example.test/");
    // Values are converted to the field's type: the number 3600 becomes the text "3600", and the
    // text "120" below becomes the number 120.
    EXPECT_EQ(d.promotion->end_ttl, "3600");
    EXPECT_EQ(d.promotion->height, 120);
}

TEST(InfoQueryMerge, TheFirstNetworkOfSeveralIsMarkedAsOneOfMany)
{
    Json::Value list(Json::arrayValue);
    Json::Value a(Json::objectValue), b(Json::objectValue);
    a["name"] = "home";
    b["name"] = "office";
    list.append(a);
    RuzAccApiData d;
    // Merged twice into the same holder: with one network the flag stays false, and with two the
    // first, "home", is still the one kept but is flagged.
    RuzInfoQueryMerge::networkList(d, list);
    ASSERT_TRUE(d.networkModel);
    EXPECT_FALSE(d.networkModel->multi_network);
    list.append(b);
    RuzInfoQueryMerge::networkList(d, list);
    EXPECT_EQ(d.networkModel->name, "home");
    EXPECT_TRUE(d.networkModel->multi_network);
}

TEST(InfoQueryMerge, DeviceGroupsNeedTheirGroupObjectAndVpnidGroupsADictionary)
{
    Json::Value devices;
    // Of three entries just the first survives: the second has a text for its group and the third
    // is no object. A group id given as the text "12" does not spoil the entry.
    Json::Reader().parse(R"({"list":[{"group":{"id":"12","pid":0,"name":"racks"}},{"group":"x"},3]})", devices);
    Json::Value vpnids;
    // Here the entry itself is the group, without a nested "group" object, so the text and the
    // null are dropped and "ops" remains.
    Json::Reader().parse(R"({"list":[{"group_id":4,"parent_id":1,"name":"ops"},"x",null]})", vpnids);
    RuzAccApiData d;
    RuzInfoQueryMerge::devopsDeviceGroups(d, devices);
    RuzInfoQueryMerge::devopsVpnidGroups(d, vpnids);
    ASSERT_TRUE(d.devopsChannelData);
    ASSERT_EQ(d.devopsChannelData->deviceGroupList().size(), 1u);
    EXPECT_EQ(d.devopsChannelData->deviceGroupList()[0].name, "racks");
    ASSERT_EQ(d.devopsChannelData->vpnidGroupList().size(), 1u);
    EXPECT_EQ(d.devopsChannelData->vpnidGroupList()[0].group_id, 4);
    // A failed query empties its own list only.
    RuzInfoQueryMerge::devopsDeviceGroupsFailed(d);
    EXPECT_TRUE(d.devopsChannelData->deviceGroupList().empty());
    // Both group lists live in the same devopsChannelData, so handling one failure by resetting
    // that whole object would lose "ops".
    EXPECT_EQ(d.devopsChannelData->vpnidGroupList().size(), 1u);
}

}  // namespace
