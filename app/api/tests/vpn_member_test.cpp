// The member and group records filled from the daemon's event dictionaries:
// keys and renames, the address numbers, the MAC bytes, the online-period id,
// the stand-alone member and the archive.
#include "app/api/vpn_member.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/foundation/utils/ruz_verify.h"
#include "base/json_util.h"

namespace {

// A text that does not parse is recorded as a failure with the text itself, but the helper still
// returns, so the checks that follow run on whatever value was left.
Json::Value MemberJson(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(ZvParseJson(text, v)) << text;
    return v;
}

// inet_addr gives the address in network byte order, the form the record keeps its numbers in, so
// the two compare without swapping.
uint32_t Net(const char* dotted) { return ::inet_addr(dotted); }

// Keys are renamed on the way in (is_online to status, mac to macAddr, net_group_id to vgrpid) and
// numbers or flags become text: 7 is kept as "7" and true as "1". The "id" inside "nested" must
// not replace the outer one.
TEST(VpnMemberRecord, ServiceRecordByItsKeys)
{
    const VpnMember m = VpnMember::fromDictionary(
        MemberJson(R"({"id":7,"is_online":true,"ip_address":"10.1.2.3","mac":"0A-1B-2C-3D-4E-5F","hide":true,)"
                   R"("sn":"SN1","name":"box","type":"1","connect_type":4,"force_forward":1,"platform_type":5,)"
                   R"("dev_type":"0","lan_ip":"192.168.1.7","lan_mask":"255.255.255.0","net_group_id":4294967295,)"
                   R"("old_net_group_id":3,"is_move":true,"rpc_check":"x","nested":{"id":99},"list":[1]})"));
    EXPECT_EQ(m._id, "7");
    EXPECT_EQ(m.status(), "1");
    EXPECT_EQ(m.ip(), "10.1.2.3");
    EXPECT_EQ(m.int_ip() & 0xFF, 10u);
    EXPECT_EQ(m.int_ip(), Net("10.1.2.3"));
    EXPECT_EQ(m.macAddr, "0A-1B-2C-3D-4E-5F");
    EXPECT_EQ(m.sn, "SN1");
    EXPECT_EQ(m.name, "box");
    EXPECT_EQ(m.type, "1");
    EXPECT_EQ(m.connect_type, "4");
    EXPECT_EQ(m.force_forward, "1");
    EXPECT_EQ(m.platform_type, "5");
    EXPECT_EQ(m.devType, "0");
    EXPECT_EQ(m.lanIp(), "192.168.1.7");
    EXPECT_EQ(m.lanMask(), "255.255.255.0");
    // 4294967295 is 2^32 - 1, one more than twice the largest signed 32-bit number. Passing it
    // through an int would turn the group id into "-1".
    EXPECT_EQ(m.vgrpid, "4294967295");
    // Nothing of "hide" and the update event's extra keys is kept.
    const Json::Value archived = m.encodeWithCoder();
    for (const char* key : {"hide", "old_net_group_id", "is_move", "rpc_check"})
        EXPECT_FALSE(archived.isMember(key)) << key;
    EXPECT_FALSE(m.reset);
    EXPECT_FALSE(m.isStatic);
    // Nothing but a dictionary fills a record.
    EXPECT_EQ(VpnMember::fromDictionary(MemberJson("[1]"))._id, "");
    // A dictionary under "id" has no text form, so the id stays empty instead of becoming printed
    // JSON.
    EXPECT_EQ(VpnMember::fromDictionary(MemberJson(R"({"id":{"a":1}})"))._id, "");
}

// Each row sets one key on a fresh member and compares one field as text. The name starts as
// "before", so a row can tell a field left alone ("before") from one that was cleared ("").
TEST(VpnMemberRecord, SetValueStepByStep)
{
    const struct {
        const char* key;
        const char* json;  // one value
        const char* field;
        const char* want;
    } rows[] = {
        {"macaddr", "\"AA-00-00-00-00-01\"", "macAddr", "AA-00-00-00-00-01"},
        {"macAddr", "\"AA-00-00-00-00-02\"", "macAddr", "AA-00-00-00-00-02"},
        {"ip", "\"10.0.0.9\"", "ip", "10.0.0.9"},
        {"status", "0", "status", "0"},
        {"is_online", "false", "status", "0"},
        {"net_group_id", "12", "vgrpid", "12"},
        {"vgrpid", "\"13\"", "vgrpid", "13"},
        {"funcs", "3", "funcs", "3"},
        {"nat", "2.5", "nat", "2.5"},
        {"routeDest", "\"10.0.0.0/8\"", "routeDest", "10.0.0.0/8"},
        // A list or a dictionary is no text: the field stays.
        {"name", "[1]", "name", "before"},
        {"name", "{}", "name", "before"},
        // No value clears a text.
        {"name", "null", "name", ""},
        // Numbers and flags that are not text properties are never set by key.
        {"isStatic", "true", "isStatic", "0"},
        {"int_ip", "5", "int_ip", "0"},
        {"businessInfo", "\"x\"", "name", "before"},
    };
    for (const auto& row : rows) {
        VpnMember m;
        m.name = "before";
        // The value is parsed as the only element of a list and taken out again, so that bare
        // scalars such as 0 or null reach the parser inside a whole document.
        m.setValue(row.key, MemberJson(std::string("[") + row.json + "]")[0]);
        // Flags and numbers are turned into text so that one map serves all rows. at() throws for
        // a name that is not listed, so a row that checks another field needs an entry here too.
        const std::map<std::string, std::string> fields = {
            {"macAddr", m.macAddr}, {"ip", m.ip()},       {"status", m.status()},
            {"vgrpid", m.vgrpid},   {"funcs", m.funcs},   {"nat", m.nat},
            {"routeDest", m.routeDest}, {"name", m.name}, {"isStatic", m.isStatic ? "1" : "0"},
            {"int_ip", std::to_string(m.int_ip())}};
        EXPECT_EQ(fields.at(row.field), row.want) << row.key << "=" << row.json;
    }
    // "reset" reads its text's truth; no value leaves it.
    const struct {
        const char* json;
        bool want;
    } resets[] = {{"true", true}, {"1", true}, {"\"yes\"", true}, {"7", true},
                  {"\"0\"", false}, {"false", false}, {"\"no\"", false}};
    for (const auto& r : resets) {
        VpnMember m;
        m.setValue("reset", MemberJson(std::string("[") + r.json + "]")[0]);
        EXPECT_EQ(m.reset, r.want) << r.json;
    }
    // The flag has to start as true here: its default is false, and from there a null that cleared
    // it could not be told from one that left it alone.
    VpnMember kept;
    kept.reset = true;
    kept.setValue("reset", Json::Value());
    EXPECT_TRUE(kept.reset);
}

// An address number has two "no address" values. It is 0 while no text was set or when the text is
// malformed, and 0xFFFFFFFF once an empty text was set.
TEST(VpnMemberRecord, AddressNumbers)
{
    VpnMember never;
    EXPECT_EQ(never.int_ip(), 0u);
    VpnMember empty;
    empty.setIp("");
    EXPECT_EQ(empty.int_ip(), 0xFFFFFFFFu);
    VpnMember bad;
    // inet_addr itself would take the short form "10.1.2" as 10.1.0.2. The record wants four
    // parts, so the number is 0.
    bad.setIp("10.1.2");
    EXPECT_EQ(bad.int_ip(), 0u);

    VpnMember lan;
    lan.setLanIp("192.168.10.7");
    lan.setLanMask("255.255.255.0");
    EXPECT_EQ(lan.int_lanIp(), Net("192.168.10.0"));
    EXPECT_EQ(lan.int_lanMask(), Net("255.255.255.0"));
    EXPECT_TRUE(lan.in_range(Net("192.168.10.200")));
    EXPECT_FALSE(lan.in_range(Net("192.168.11.1")));
    VpnMember zero;
    zero.setLanIp("0.0.0.0");
    zero.setLanMask("255.255.255.0");
    for (const char* a : {"0.0.0.0", "0.0.0.5", "192.168.10.200"}) EXPECT_FALSE(zero.in_range(Net(a))) << a;
    // With address and mask both unset, masking would make any address equal to 0, so a member
    // without a LAN must answer false even for 0.
    EXPECT_FALSE(VpnMember().in_range(0));
}

// The text is split at hyphens, each part is read as hex up to its first other character, and only
// the low eight bits are kept: "1FF" becomes 0xFF and "zz" becomes 0. Parts that are missing stay
// 0. The row with colons has no hyphen at all, so only its leading "0a" is read.
TEST(VpnMemberRecord, MacBytesReadOnce)
{
    const struct {
        const char* mac;
        std::array<uint8_t, 6> bytes;
    } rows[] = {
        {"0A-1B-2C-3D-4E-5F", {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}},
        {"0a:1b:2c:3d:4e:5f", {0x0A, 0, 0, 0, 0, 0}},
        {"1FF-2-3-4-5-6", {0xFF, 2, 3, 4, 5, 6}},
        {"zz-1-2-3-4-5", {0, 0, 0, 0, 0, 0}},
        {"1-2-3", {1, 2, 3, 0, 0, 0}},
    };
    for (const auto& row : rows) {
        VpnMember m;
        m.macAddr = row.mac;
        // This has to stop the test, since the next line dereferences the optional.
        ASSERT_TRUE(m.macAddrData().has_value()) << row.mac;
        EXPECT_EQ(*m.macAddrData(), row.bytes) << row.mac;
    }
    // An empty text gives no bytes, and that answer is not kept: a MAC set afterwards is still
    // read. Only bytes that were really read are held for good.
    VpnMember none;
    EXPECT_FALSE(none.macAddrData().has_value());
    none.macAddr = "01-02-03-04-05-06";
    EXPECT_EQ((*none.macAddrData())[5], 6);
    // Kept: a later text does not reach the bytes.
    none.macAddr = "0F-02-03-04-05-06";
    EXPECT_EQ((*none.macAddrData())[0], 1);
}

TEST(VpnMemberRecord, OnlinePeriodIdEndsWhenOffline)
{
    VpnMember m;
    m.setStatus("1");
    const std::string first = m.memeber_uuid();
    // 36 characters is the usual UUID text, 32 hex digits and 4 hyphens. The loop below checks
    // that its letters are upper case.
    EXPECT_EQ(first.size(), 36u);
    EXPECT_EQ(first, m.memeber_uuid());
    for (const char c : first) EXPECT_FALSE(c >= 'a' && c <= 'z') << first;
    // Setting online again while already online belongs to the same period, so the id must survive
    // it.
    m.setStatus("1");
    EXPECT_EQ(first, m.memeber_uuid());
    m.setStatus("x");  // not a number: offline
    const std::string second = m.memeber_uuid();
    EXPECT_NE(first, second);
    // The member is already offline after "x", yet this still drops the id made since then: each
    // offline status ends the period, whether or not the state changed.
    m.setStatus("0");
    EXPECT_NE(second, m.memeber_uuid());
    // A copy keeps the id of the object it was made from.
    const VpnMember copy(m);
    EXPECT_EQ(copy.memeber_uuid(), m.memeber_uuid());
}

// The business info, the id and the MAC bytes are made at first use, and here two threads ask for
// them on the same member at once. Each round takes a fresh member, because once the parts exist
// there is nothing left to race for.
TEST(VpnMemberRecord, LazyPartsMadeOnceAcrossThreads)
{
    for (int round = 0; round < 20; ++round) {
        VpnMember m;
        m.macAddr = "01-02-03-04-05-06";
        m.setStatus("1");
        // Each thread writes only its own slot, so the arrays need no lock.
        const VpnMemberBusinessInfo* infos[2] = {};
        std::string ids[2];
        std::thread other([&] {
            infos[0] = &m.businessInfo(VpnLocalFacts{});
            ids[0] = m.memeber_uuid();
            (void)m.macAddrData();
        });
        infos[1] = &m.businessInfo(VpnLocalFacts{});
        ids[1] = m.memeber_uuid();
        (void)m.macAddrData();
        // The join must come before the comparisons: it is what makes the other thread's writes to
        // slot 0 visible here.
        other.join();
        // Equal addresses show that both calls got one and the same object, not two with equal
        // content.
        EXPECT_EQ(infos[0], infos[1]);
        EXPECT_EQ(ids[0], ids[1]);
    }
}

// A member can be built from a name and an address alone. It starts online, so it has a period id
// at once, and a missing name is shown as "-".
TEST(VpnMemberRecord, StandAloneMember)
{
    const VpnMember none = VpnMember::memberWithName(std::nullopt, std::nullopt);
    EXPECT_EQ(none.name, "-");
    EXPECT_EQ(none.ip(), "");
    // A missing address behaves like an empty text that was set, hence 0xFFFFFFFF and not the 0 of
    // a member whose address was never touched.
    EXPECT_EQ(none.int_ip(), 0xFFFFFFFFu);
    EXPECT_EQ(none.devType, "0");
    EXPECT_EQ(none.status(), "1");
    EXPECT_EQ(none.type, "0");
    EXPECT_EQ(none.memeber_uuid().size(), 36u);
    const VpnMember typed = VpnMember::memberWithName("nas", "192.168.1.5");
    EXPECT_EQ(typed.name, "nas");
    EXPECT_EQ(typed.int_ip(), Net("192.168.1.5"));
    EXPECT_NE(typed.memeber_uuid(), none.memeber_uuid());
}

TEST(VpnMemberRecord, Description)
{
    VpnMember m = VpnMember::fromDictionary(MemberJson(R"({"id":3,"sn":"S","is_online":1,"ip_address":"10.0.0.3"})"));
    // macData stays 0x0 until the MAC bytes have been read. Fields without a value keep their
    // label, so the text has the same shape for each member.
    EXPECT_EQ(m.description(), "id=3,sn=S,status=1,ip=10.0.0.3,lanIp=,lanMask=,mac=,macData=0x0");
    m.macAddr = "01-02-03-04-05-06";
    (void)m.macAddrData();
    // What follows 0x differs from run to run, so only the part before it is compared, and the
    // next check makes sure it no longer begins with a zero.
    EXPECT_NE(m.description().find("mac=01-02-03-04-05-06,macData=0x"), std::string::npos);
    EXPECT_EQ(m.description().find("macData=0x0"), std::string::npos);
}

TEST(VpnMemberArchive, RoundTripKeepsTextsAndNumbers)
{
    // The quote in "sn" and the control character in "name" are there to test the escaping: both
    // must come back unchanged from the archive.
    auto a = std::make_shared<VpnMember>(VpnMember::fromDictionary(MemberJson(
        R"({"id":7,"sn":"S\"1","name":"n\u0001","dev_type":"0","type":"1","mac":"0A-1B-2C-3D-4E-5F",)"
        R"("ip_address":"10.1.2.3","is_online":true,"lan_ip":"192.168.10.7","lan_mask":"255.255.255.0",)"
        R"("net_group_id":5,"platform_type":3,"reset":1,"connect_type":4})")));
    a->funcs = "f";
    a->nat = "3";
    a->routeDest = "10.0.0.0/8";
    a->isStatic = true;
    // The null entry is skipped and not written as an empty record, which is why exactly one
    // member comes back below.
    const std::optional<std::string> data = VpnMember::dataWithMembers({a, nullptr});
    ASSERT_TRUE(data.has_value());
    // The keys in their archive order.
    const char* order[] = {"\"id\"",    "\"reset\"",  "\"sn\"",    "\"name\"",   "\"devType\"",
                           "\"type\"",  "\"macAddr\"", "\"ip\"",   "\"status\"", "\"lanIp\"",
                           "\"lanMask\"", "\"funcs\"", "\"nat\"",   "\"vgrpid\"", "\"platform_type\"",
                           "\"isStatic\"", "\"routeDest\""};
    // Each search starts where the last key was found, so a key that is out of order is not found
    // and the test stops. The quotes belong to the search text: "type" with its quotes cannot
    // match inside "platform_type".
    size_t at = 0;
    for (const char* key : order) {
        const size_t found = data->find(key, at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    const std::optional<std::vector<VpnMemberRef>> back = VpnMember::membersWithData(*data);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), 1u);
    const VpnMember& b = *back->front();
    EXPECT_EQ(b._id, "7");
    EXPECT_EQ(b.sn, "S\"1");
    EXPECT_EQ(b.name, "n\x01");
    EXPECT_TRUE(b.reset);
    EXPECT_TRUE(b.isStatic);
    EXPECT_EQ(b.vgrpid, "5");
    EXPECT_EQ(b.routeDest, "10.0.0.0/8");
    // Decoded through the setters: the numbers follow the texts.
    EXPECT_EQ(b.int_ip(), a->int_ip());
    EXPECT_EQ(b.int_lanIp(), Net("192.168.10.0"));
    EXPECT_EQ(b.int_lanMask(), a->int_lanMask());
    EXPECT_TRUE(b.in_range(Net("192.168.10.200")));
    // Not archived.
    EXPECT_EQ(b.connect_type, "");
}

TEST(VpnMemberArchive, ForeignDataGivesNone)
{
    // No members gives no data at all, not an archive with an empty list.
    EXPECT_FALSE(VpnMember::dataWithMembers({}).has_value());
    for (const char* data : {"", "x", "[]", "{}", R"({"members":{}})", R"({"members":"a"})", "{\"members\":[", "7"})
        EXPECT_FALSE(VpnMember::membersWithData(data).has_value()) << data;
    // Wrong types read as the defaults.
    const auto odd = VpnMember::membersWithData(R"({"members":[1,{"id":5,"ip":7,"reset":"yes","status":[1]}]})");
    // The archive reader is stricter than setValue. The entry 1 is no dictionary and is dropped.
    // The number 5 is no text, so the id stays empty where setValue would have stored "5", and
    // "yes" does not set reset. The ip reads as an empty text and still goes through its setter,
    // hence 0xFFFFFFFF.
    ASSERT_TRUE(odd.has_value());
    ASSERT_EQ(odd->size(), 1u);
    EXPECT_EQ(odd->front()->_id, "");
    EXPECT_EQ(odd->front()->int_ip(), 0xFFFFFFFFu);
    EXPECT_FALSE(odd->front()->reset);
}

TEST(VgroupRecord, IdParentAndAccessGroups)
{
    const Vgroup g = Vgroup::fromDictionary(
        MemberJson(R"({"id":7,"pid":"1","name":"ops","access_groups":"3,4,,5","old_pid":2,"is_moved":true})"));
    EXPECT_EQ(g._id, "7");
    EXPECT_EQ(g.parent, "1");
    EXPECT_EQ(g.name, "ops");
    // The list is split at each comma and empty parts are kept, so "3,4,,5" gives four entries.
    EXPECT_EQ(g.accessArray, (std::vector<std::string>{"3", "4", "", "5"}));
    EXPECT_EQ(g.description(), "id = 7, name = ops, parent = 1, accessArray = (3,4,,5)");
    EXPECT_EQ(Vgroup::fromDictionary(MemberJson(R"({"access_list":"9"})")).accessArray, std::vector<std::string>{"9"});
    EXPECT_EQ(Vgroup::fromDictionary(MemberJson(R"({"access_groups":"3,5"})")).accessArray,
              (std::vector<std::string>{"3", "5"}));
    // An empty text leaves the list as it was.
    Vgroup kept;
    kept.accessArray = {"1"};
    kept.setValue("access_groups", Json::Value(""));
    EXPECT_EQ(kept.accessArray, std::vector<std::string>{"1"});
    // An empty text must give an empty list and not a list holding one empty entry, which is what
    // a plain split would return.
    EXPECT_TRUE(Vgroup::fromDictionary(MemberJson(R"({"id":1,"access_groups":""})")).accessArray.empty());
}

TEST(VgroupRecord, ArchiveRoundTrip)
{
    auto g = std::make_shared<Vgroup>(Vgroup::fromDictionary(MemberJson(R"({"id":7,"pid":1,"name":"a\"b","access_groups":"3,5"})")));
    const auto data = Vgroup::dataWithGroups({g});
    ASSERT_TRUE(data.has_value());
    EXPECT_LT(data->find("\"id\""), data->find("\"name\""));
    EXPECT_LT(data->find("\"parent\""), data->find("\"accessArray\""));
    const auto back = Vgroup::groupsWithData(*data);
    // The size is read only when there is a value, and the test stops here otherwise, because the
    // next line uses the first group.
    ASSERT_TRUE(back && back->size() == 1u);
    // The description holds the id, name, parent and access list, so one comparison covers them
    // all, the quote in the name included.
    EXPECT_EQ(back->front()->description(), g->description());
    EXPECT_FALSE(Vgroup::groupsWithData("{}").has_value());
}

// Text is read like strtoll reads it: leading spaces, a sign, then digits up to the first other
// character, so "42abc" gives 42 and "x" gives 0. Fractions are cut off, 2.9 to 2. Values beyond
// 64 bits stop at the nearest limit instead of wrapping: 18446744073709551615 would otherwise
// become -1.
TEST(VpnMemberRecord, IntegersOfLooseValues)
{
    const struct {
        const char* json;
        int64_t value;
    } rows[] = {{"5", 5}, {"-3", -3}, {"\"42abc\"", 42}, {"\" -7\"", -7}, {"\"x\"", 0}, {"true", 1},
                {"2.9", 2}, {"1e300", INT64_MAX}, {"18446744073709551615", INT64_MAX}, {"null", 0}, {"[1]", 0},
                {"\"99999999999999999999999\"", INT64_MAX}, {"\"-99999999999999999999999\"", INT64_MIN}};
    for (const auto& row : rows)
        EXPECT_EQ(VpnIntegerOf(MemberJson(std::string("[") + row.json + "]")[0]), row.value) << row.json;
    // Printing with the default six significant digits would give 1.23457e+06, so the text form
    // has to keep more of them.
    EXPECT_EQ(VpnTextOf(MemberJson("[1234567.5]")[0]), "1234567.5");
}

}  // namespace
