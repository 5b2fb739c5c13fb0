// The account's device members and SIM cards as the device and SIM answers
// give them: key mapping, derived ranks and the gift and trial rules.
#include <gtest/gtest.h>

#include <memory>

#include "app/api/fake_acc_mgr.h"
#include "app/api/models/product_member_model.h"
#include "app/api/models/sim_iccid_info.h"
#include "base/json_util.h"

namespace {

// A parse error is recorded without ending the test; the caller still gets a value, so later
// checks may fail as well.
Json::Value DeviceJson(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(ZvParseJson(text, v)) << text;
    return v;
}

RuzProductMemberModel Device(const std::string& text)
{
    return RuzProductMemberModel::initWithDictionary(DeviceJson(text));
}

// One answer mixes JSON types on purpose: numbers and booleans become text in the text fields,
// while null, lists and dictionaries leave them empty.
TEST(ProductMemberRecord, KeysFillTheirFieldsAsText)
{
    const RuzProductMemberModel m = Device(
        R"({"devicetype":1,"vpnid":"V1","clientid":4321,"sn":null,"networkid":12,"state":1,"memo":"desk",)"
        R"("is_online":true,"platform":"windows","networklicenseid":"77x","useAction":3,"status":"ONLINE",)"
        R"("mobile":["not","text"],"ip":{"a":1},"isowner":true,"unknown":"x","virtualip":"10.26.0.2"})");
    EXPECT_EQ(m.devicetype, "1");
    EXPECT_EQ(m.vpnid, "V1");
    EXPECT_EQ(m.clientid, "4321");
    // A null must not turn into the word "null".
    EXPECT_EQ(m.sn, "");
    EXPECT_EQ(m.networkid, "12");
    EXPECT_EQ(m.state, "1");
    EXPECT_EQ(m.memo, "desk");
    EXPECT_TRUE(m.is_online);
    EXPECT_EQ(m.platform(), "windows");
    // The answer gives the platform by name alone; the number is derived from it.
    EXPECT_EQ(m.platformType(), 1);
    // The number is read from the leading digits, so "77x" gives 77.
    EXPECT_EQ(m.networklicenseid, 77);
    EXPECT_EQ(m.useAction, 3);
    EXPECT_EQ(m.isowner, "1");
    // Lists and dictionaries are no text: the fields stay empty.
    EXPECT_EQ(m.mobile, "");
    EXPECT_EQ(m.ip, "");
    // A client is known by its VPN id; a box is known by its serial number, as
    // NamesAddressesAndAvailability shows.
    EXPECT_EQ(m.key(), "V1");
    EXPECT_EQ(m.adress_ip(), "10.26.0.2");
    EXPECT_EQ(m.name(), "desk");
    // A missing card list leaves the optional unset, which is not the same as an empty list.
    EXPECT_FALSE(m.simIccids.has_value());
    // Nothing but a dictionary fills a record.
    EXPECT_EQ(Device("[1,2]").devicetype, "");
    EXPECT_EQ(Device("\"x\"").key(), "");
}

// The flag is computed from two fields: `state` must read as true and `networkid` must not be
// empty. Thus state 1 with network 12 allows VPN, while state 1 with an empty network, or network
// 12 with state 0, does not.
TEST(ProductMemberRecord, VpnAllowedOnlyInANetwork)
{
    const struct {
        const char* json;
        bool allowed;
    } rows[] = {
        {R"({"state":"1"})", false},
        {R"({"state":1,"networkid":""})", false},
        {R"({"state":1,"networkid":12})", true},
        {R"({"state":"true","networkid":"12"})", true},
        {R"({"state":0,"networkid":12})", false},
        {R"({"networkid":12})", false},
        // The answer's own flag is overruled.
        {R"({"vpnAvalible":true})", false},
    };
    for (const auto& row : rows) EXPECT_EQ(Device(row.json).vpnAvalible, row.allowed) << row.json;
}

// Three conditions hold together: device type 1, a non-empty VPN id equal to the account's, and a
// platform that is not a foreign one. A missing platform does not rule the device out, as the
// first row shows.
TEST(ProductMemberRecord, LocalOnlyForThisAccountsClientOnThisPlatform)
{
    const struct {
        const char* json;
        const char* account;
        bool local;
    } rows[] = {
        {R"({"devicetype":"1","vpnid":"V"})", "V", true},
        {R"({"devicetype":"1","vpnid":"V","platform":"mac"})", "V", true},
        {R"({"devicetype":"1","vpnid":"V","platform":"windows"})", "V", false},
        {R"({"devicetype":"1","vpnid":"W"})", "V", false},
        {R"({"devicetype":"2","vpnid":"V"})", "V", false},
        {R"({"devicetype":"0","vpnid":"V"})", "V", false},
        // An empty VPN id names nobody, not this machine.
        {R"({"devicetype":"1"})", "", false},
        // The answer's own mark does not count.
        {R"({"devicetype":"2","islocal":true,"vpnid":"V"})", "V", false},
    };
    for (const auto& row : rows) EXPECT_EQ(Device(row.json).islocal(row.account), row.local) << row.json;

    // The plain form asks the account manager, which has no VPN id here.
    auto acc = std::make_shared<FakeAccMgr>();
    // install() hands back the manager that was there before. It has to be put back at the end, or
    // later tests in this process would go on asking the fake.
    const auto prev = RuzAccMgr::install(acc);
    EXPECT_FALSE(Device(R"({"devicetype":"1","vpnid":""})").islocal());
    RuzAccMgr::install(prev);
}

// Both levels are sums of separate weights. For the client level: 64 local, 32 online, 16 a
// platform given, 8 VPN allowed, 4 status ONLINE; the first row has them all, 96 + 16 + 8 + 4 =
// 124. For the member level: 64 local, 2 VPN allowed, and a presence weight of 8 for type 1, 16
// for type 2 and 32 for a box, which also gets its fixed 4.
TEST(ProductMemberRecord, ClientAndMemberLevels)
{
    const struct {
        const char* json;
        int64_t client;
        int64_t member;
    } rows[] = {
        // Online local Mac client with VPN allowed and reported online.
        {R"({"devicetype":1,"vpnid":"V","is_online":true,"platform":"mac","networkid":1,"state":1,"status":"ONLINE"})",
         96 + 16 + 8 + 4, 64 + 8 + 2},
        {R"({"devicetype":1,"vpnid":"V","is_online":false})", 64, 64},
        {R"({"devicetype":1,"vpnid":"W","is_online":true})", 32, 8},
        {R"({"devicetype":2,"vpnid":"W","is_online":false,"platformType":1})", 16, 0},
        // Only the online flag makes a client online for its client level.
        {R"({"devicetype":2,"vpnid":"W","status":"ONLINE"})", 4, 16},
        {R"({"devicetype":2,"vpnid":"W","is_online":true,"networkid":3,"state":1})", 32 + 8, 16 + 2},
        // Boxes: no client level; present when up, plus their own 4.
        {R"({"devicetype":0,"sn":"B","is_online":true,"networkid":1,"state":1})", 0, 32 + 4 + 2},
        {R"({"devicetype":0,"sn":"B"})", 0, 4},
        {R"({"devicetype":0,"sn":"B","networkid":1,"state":1})", 0, 4 + 2},
        {R"({"devicetype":"7","sn":"B","status":"ONLINE"})", 0, 32 + 4},
    };
    for (const auto& row : rows) {
        // Levels are asked for account "V", so the type 1 rows with that VPN id count as local and
        // those with "W" do not. Type "7" in the last row is ranked like a box.
        const RuzProductMemberModel m = Device(row.json);
        EXPECT_EQ(m.clientLevel("V"), row.client) << row.json;
        EXPECT_EQ(m.memberLevel("V"), row.member) << row.json;
    }
}

// The display name is the memo when there is one. Without it a box falls back to its model, but a
// client shows "-" even if it has a model.
TEST(ProductMemberRecord, NamesAddressesAndAvailability)
{
    EXPECT_EQ(Device(R"({"devicetype":0,"model":"R300","memo":""})").name(), "R300");
    EXPECT_EQ(Device(R"({"devicetype":1,"model":"R300"})").name(), "-");
    EXPECT_EQ(Device(R"({"devicetype":0,"sn":"S","vpnid":"V","ip":"192.168.1.1"})").key(), "S");
    // With both addresses present a box shows its own `ip`, not the virtual one.
    EXPECT_EQ(Device(R"({"devicetype":0,"ip":"192.168.1.1","virtualip":"10.0.0.1"})").adress_ip(), "192.168.1.1");
    // Status ONLINE gives 2 even without the online flag; the flag alone gives 1.
    EXPECT_EQ(Device(R"({"status":"ONLINE"})").memberAvalible(), 2u);
    EXPECT_EQ(Device(R"({"is_online":1})").memberAvalible(), 1u);
    // The text "no" reads as false, not as true for being non-empty.
    EXPECT_EQ(Device(R"({"is_online":"no"})").memberAvalible(), 0u);
}

// Setting a known name updates the number and the other way round. An unknown value is stored on
// its own side and leaves the other side as it was, so the two can differ: after "beos" the number
// is still 5 from "linux", and after 7 the name is still "ios".
TEST(ProductMemberRecord, PlatformNameAndNumberFollowEachOther)
{
    RuzProductMemberModel m;
    m.setPlatform("linux");
    EXPECT_EQ(m.platformType(), 5);
    m.setPlatform("beos");
    EXPECT_EQ(m.platform(), "beos");
    EXPECT_EQ(m.platformType(), 5);
    m.setPlatformType(2);
    EXPECT_EQ(m.platform(), "ios");
    m.setPlatformType(7);
    EXPECT_EQ(m.platformType(), 7);
    EXPECT_EQ(m.platform(), "ios");
    // The number may arrive as text and still sets the name.
    EXPECT_EQ(Device(R"({"platformType":"4"})").platform(), "mac");
}

// The copy is partial: serial number, VPN id, VPN flag and card list go over, while memo, online
// flag and device type return to their defaults. Code that needs those must read the original.
TEST(ProductMemberRecord, CopyCarriesIdentityVpnFlagAndCards)
{
    RuzProductMemberModel m = Device(
        R"({"devicetype":0,"sn":"S","vpnid":"V","networkid":1,"state":1,"memo":"m","is_online":true,)"
        R"("simIccids":[{"iccid":"8986"},7,{"iccid":"8987"}]})");
    ASSERT_TRUE(m.simIccids.has_value());
    // Three entries were given, but the bare 7 is no dictionary and is dropped.
    ASSERT_EQ(m.simIccids->size(), 2u);
    const RuzProductMemberModel c = m.copyWithZone();
    EXPECT_EQ(c.sn, "S");
    EXPECT_EQ(c.vpnid, "V");
    // The flag is carried over as a value; the fields checked here do not include the network or
    // state it was derived from.
    EXPECT_TRUE(c.vpnAvalible);
    EXPECT_EQ(c.simIccids, m.simIccids);
    EXPECT_EQ(c.memo, "");
    EXPECT_FALSE(c.is_online);
    EXPECT_EQ(c.devicetype, "");
    // The copy's list is its own.
    m.simIccids->clear();
    EXPECT_EQ(c.simIccids->size(), 2u);
    // An unset list stays unset in the copy and does not become an empty one.
    EXPECT_FALSE(Device(R"({"sn":"S"})").copyWithZone().simIccids.has_value());
}

RuzSimIccidInfo Sim(const std::string& text) { return RuzSimIccidInfo::initWithDictionary(DeviceJson(text)); }

// Each key has its own target type, and odd input is converted instead of refused. Numbers are cut
// toward zero (2.9 gives 2), true counts as 1, text is read up to its first non-digit ("5x" gives
// 5), and lists or null give 0.
TEST(SimIccidRecord, ConversionsOfEachKey)
{
    const RuzSimIccidInfo s = Sim(
        R"({"is_give_package":"Yes","user_id":"42","iccid":89860012,"type":"3","operator":2.9,"status_id":true,)"
        R"("realname_status_id":[1],"usage_flow":1.5,"package_name":{"a":1},"mode":"5x","package_start_time":100,)"
        R"("package_end_time":"99999999999999999999","total_flow":"10G","pending_package_count":null})");
    EXPECT_TRUE(s.isGivePackage);
    // Tells an answer that had the key from one that left it out, which `userId` alone cannot do.
    EXPECT_TRUE(s.hasUserIdField);
    EXPECT_EQ(s.userId, 42);
    EXPECT_EQ(s.iccid, "89860012");
    EXPECT_EQ(s.type, 3);
    EXPECT_EQ(s.operatorType, 2);
    EXPECT_EQ(s.statusId, 1);
    EXPECT_EQ(s.realnameStatusId, 0);
    EXPECT_EQ(s.usageFlow, "1.5");
    // Unlike the device record, which leaves such fields empty, a dictionary is kept here as its
    // JSON text.
    EXPECT_EQ(s.packageName, R"({"a":1})");
    EXPECT_EQ(s.mode, 5);
    EXPECT_EQ(s.packageStartTime, 100);
    // A number too large for 64 bits is clamped to the maximum and does not wrap round.
    EXPECT_EQ(s.packageEndTime, INT64_MAX);
    EXPECT_EQ(s.totalFlow, "10G");
    EXPECT_EQ(s.pendingPackageCount, 0);
    // A list fills nothing, so the record equals a default one.
    EXPECT_EQ(Sim("[1]"), RuzSimIccidInfo());
}

// Text and numbers follow different rules for the gift flag: as text "Yes", "TRUE" and "1" count
// but "2" does not, whereas the number 3 does, being non-zero.
TEST(SimIccidRecord, GiftFlagAndUsageFallback)
{
    const struct {
        const char* json;
        bool gift;
        const char* usage;
    } rows[] = {
        {R"({"is_give_package":"Yes"})", true, ""},   {R"({"is_give_package":"TRUE"})", true, ""},
        {R"({"is_give_package":"1"})", true, ""},     {R"({"is_give_package":"2"})", false, ""},
        {R"({"is_give_package":0})", false, ""},      {R"({"is_give_package":3})", true, ""},
        {R"({"is_give_package":null})", false, ""},   {R"({"usageFlow":"5M"})", false, "5M"},
        {R"({"usage_flow":"1M","usageFlow":"5M"})", false, "1M"},
        // Present but null: no text, and the older key is not asked.
        {R"({"usage_flow":null,"usageFlow":"5M"})", false, ""},
    };
    for (const auto& row : rows) {
        const RuzSimIccidInfo s = Sim(row.json);
        EXPECT_EQ(s.isGivePackage, row.gift) << row.json;
        EXPECT_EQ(s.usageFlow, row.usage) << row.json;
    }
}

// The trial is disabled when the card names a user other than the account; a missing, null or zero
// user, or an empty account, leaves it open. The offer shows for a gift card whose trial is open
// and whose mode is not 5, or else for a waiting package with no package name. So user 43 with two
// waiting packages is offered to account 42, and a package named "P" ends that.
TEST(SimIccidRecord, TrialAndGiftOffer)
{
    const struct {
        const char* json;
        const char* account;
        bool trialDisabled;
        bool gift;
    } rows[] = {
        {R"({"user_id":42,"is_give_package":true})", "42", false, true},
        {R"({"user_id":43,"is_give_package":true})", "42", true, false},
        {R"({"is_give_package":true})", "42", false, true},
        {R"({"user_id":null,"is_give_package":true})", "42", false, true},
        {R"({"user_id":0,"is_give_package":true})", "42", false, true},
        {R"({"user_id":43,"is_give_package":true})", "", false, true},
        {R"({"user_id":42,"is_give_package":true,"mode":5})", "42", false, false},
        // A waiting package and none active: offered even for another's card.
        {R"({"user_id":43,"pending_package_count":2})", "42", true, true},
        {R"({"user_id":43,"pending_package_count":2,"package_name":"P"})", "42", true, false},
        {R"({"pending_package_count":0,"is_give_package":false})", "42", false, false},
    };
    for (const auto& row : rows) {
        const RuzSimIccidInfo s = Sim(row.json);
        EXPECT_EQ(s.isClaimTrialDisabled(row.account), row.trialDisabled) << row.json;
        EXPECT_EQ(s.shouldShowSimGiftOffer(row.account), row.gift) << row.json;
    }
    // The plain forms ask the account manager ("77" in the fake).
    auto acc = std::make_shared<FakeAccMgr>();
    const auto prev = RuzAccMgr::install(acc);
    // User 78 differs from the fake's 77, so the trial is closed; the next two lines use 77 and
    // find it open.
    EXPECT_TRUE(Sim(R"({"user_id":78})").isClaimTrialDisabled());
    EXPECT_FALSE(Sim(R"({"user_id":77,"is_give_package":1})").isClaimTrialDisabled());
    EXPECT_TRUE(Sim(R"({"user_id":77,"is_give_package":1})").shouldShowSimGiftOffer());
    RuzAccMgr::install(prev);
}

}  // namespace
