/*
 * Checks how the account and network models are filled from JSON replies and what they work out
 * from them: default values, lenient conversions, connection texts, Wi-Fi names and whether a
 * notice is due. Most tests build a model with fromJson and compare its fields or getters, often
 * from a table of rows. Some answers also depend on shared state that the fixtures replace: the
 * member index, the provider settings, the bundle language, the wall clock and the stored read
 * dates. That state must be set before the getter is called. The last test covers the host name
 * cut and runs without a fixture.
 */
#include <gtest/gtest.h>

#include <json/json.h>

#include <fstream>

#include "app/api/models/account_models.h"
#include "app/api/models/network_models.h"
#include "app/api/tests/api_test_env.h"
#include "app/api/vpn_member_source.h"
#include "app/foundation/storage/ruz_shared_storage.h"
#include "app/foundation/utils/ruz_verify.h"

namespace {

// Parses the text with jsoncpp's reader directly. A parse error is recorded with the text, and the
// test goes on with what was read.
Json::Value J(const std::string& text)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string err;
    // newCharReader() returns a raw pointer the caller must delete, hence the unique_ptr.
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &err)) << text;
    return v;
}

// Gives each test a fresh environment and an empty fake member index. The member order matters:
// the environment is built first and destroyed last, so the index is swapped in and out while it
// is up.
class ModelsTest : public ::testing::Test {
protected:
    apitest::Env env_;
    std::shared_ptr<FakeVpnMemberSource> members_ = std::make_shared<FakeVpnMemberSource>();
    // Installing during member initialization catches the earlier source in the same step; the
    // destructor puts it back.
    std::shared_ptr<RuzVpnMemberSource> prev_ = RuzVpnMemberSource::install(members_);
    ~ModelsTest() override { RuzVpnMemberSource::install(prev_); }
};

TEST_F(ModelsTest, FillRulesOfTheBase)
{
    struct Row {
        const char* json;
        std::string text;
        int64_t number;
        bool flag;
    };
    // Start values "keep", 99, true: what a key leaves unchanged shows them.
    for (const Row& r : {
             Row{R"({})", "keep", 99, true},
             Row{R"({"t":"x","n":5,"f":false})", "x", 5, false},
             Row{R"({"t":12,"n":"12","f":0})", "12", 12, false},
             Row{R"({"t":1.5,"n":-3,"f":2})", "1.5", -3, true},
             Row{R"({"t":null,"n":null,"f":null})", "", 99, true},
             Row{R"({"t":[1],"n":"x","f":"no"})", "keep", 99, true},
             Row{R"({"t":{},"n":"12x","f":[]})", "keep", 99, true},
             Row{R"({"n":1e300})", "keep", 99, true},
             Row{R"({"n":"99999999999999999999"})", "keep", 99, true},
             Row{R"({"n":7.9})", "keep", 7, true},
         }) {
        const Json::Value d = J(r.json);
        // Set again for each row, so a value filled by one row cannot pass for an unchanged one in
        // the next.
        std::string t = "keep";
        int64_t n = 99;
        bool f = true;
        RuzUserInfoBaseModel::fillText(d, "t", t);
        RuzUserInfoBaseModel::fillInteger(d, "n", n);
        RuzUserInfoBaseModel::fillFlag(d, "f", f);
        EXPECT_EQ(t, r.text) << r.json;
        EXPECT_EQ(n, r.number) << r.json;
        EXPECT_EQ(f, r.flag) << r.json;
    }
    // Not an object at all.
    std::string t = "keep";
    // A keyed lookup in a string or an array is an error in jsoncpp, so the helpers must check the
    // kind of the container before they look for the key.
    RuzUserInfoBaseModel::fillText(Json::Value("t"), "t", t);
    RuzUserInfoBaseModel::fillText(Json::Value(Json::arrayValue), "t", t);
    EXPECT_EQ(t, "keep");
}

// Three models read the same key and must agree on it: numbers become text, so 12 gives "12", and
// a missing key, null or an array gives an empty string. The first two offer it through a getter,
// the notice as a plain field.
TEST_F(ModelsTest, NetworkIdGetters)
{
    struct Row {
        const char* json;
        std::string want;
    };
    for (const Row& r : {Row{R"({"networkid":12})", "12"}, Row{R"({"networkid":7})", "7"},
                         Row{R"({"networkid":null})", ""}, Row{R"({})", ""}, Row{R"({"networkid":"n-1"})", "n-1"},
                         Row{R"({"networkid":[1]})", ""}}) {
        EXPECT_EQ(RuzNetGroupModel::fromJson(J(r.json)).networkid(), r.want) << r.json;
        EXPECT_EQ(RuzNetWorkModel::fromJson(J(r.json)).networkid(), r.want) << r.json;
        EXPECT_EQ(VnyUserNoticeModel::fromJson(J(r.json), "a").networkid, r.want) << r.json;
    }
    const RuzNetWorkModel w = RuzNetWorkModel::fromJson(
        J(R"({"name":"home","type":3,"isdefault":true,"isdelete":0,"userid":5,"extra":1})"));
    EXPECT_EQ(w.name, "home");
    EXPECT_EQ(w.type, 3);
    EXPECT_TRUE(w.isdefault);
    EXPECT_FALSE(w.isdelete);
    EXPECT_EQ(w.userid, "5");
    // Keys the model has no field for stay reachable through originalData.
    EXPECT_EQ(w.originalData["extra"].asInt(), 1);
}

// The flag starts as true, and only an explicit false or 0 turns it off. A missing key, null or a
// reply that is no object leaves it on.
TEST_F(ModelsTest, DnsIgnoreDefaultsToYes)
{
    EXPECT_TRUE(RuzDnsModel::fromJson(J(R"({"dns":["1.1.1.1"]})")).ignore_dns);
    EXPECT_FALSE(RuzDnsModel::fromJson(J(R"({"ignore_dns":false})")).ignore_dns);
    EXPECT_FALSE(RuzDnsModel::fromJson(J(R"({"ignore_dns":0})")).ignore_dns);
    EXPECT_TRUE(RuzDnsModel::fromJson(J(R"({"ignore_dns":null})")).ignore_dns);
    const RuzDnsModel m = RuzDnsModel::fromJson(J(R"({"dns":["8.8.8.8"],"domains":"x","network_id":4})"));
    EXPECT_EQ(m.dns()[0].asString(), "8.8.8.8");
    // "domains" came as a string, not a list, so the getter gives null instead of passing the
    // string on.
    EXPECT_TRUE(m.domains().isNull());
    EXPECT_EQ(m.network_id(), "4");
    EXPECT_TRUE(RuzDnsModel::fromJson(Json::Value("not an object")).ignore_dns);
}

// Group ids are read more loosely than by the fill helpers: the leading number of a text counts,
// so " 8 groups" gives 8 and "12abc" gives 12, and a text without one gives 0. List elements that
// are neither text nor number are dropped, which is why [3,"7","x",null] ends as 3, 7, 0. A value
// that is no list gives no groups.
TEST_F(ModelsTest, DevopsConstruction)
{
    struct Row {
        const char* json;
        std::vector<int64_t> groups;
        int64_t device_group;
    };
    for (const Row& r : {
             Row{R"({"member_group_ids":[3,"7","x",null],"device_group_id":"12"})", {3, 7, 0}, 12},
             Row{R"({"member_group_ids":[" 8 groups",4.9,"-"],"device_group_id":"12abc"})", {8, 4, 0}, 12},
             Row{R"({"member_group_ids":[],"device_group_id":12})", {}, 12},
             Row{R"({"member_group_ids":"3"})", {}, 0},
             Row{R"({"member_group_ids":[true,{},[1],"-2"],"device_group_id":"x"})", {-2}, 0},
             Row{R"({"device_group_id":null})", {}, 0},
             Row{R"({})", {}, 0},
         }) {
        const RuzDevopsModel m = RuzDevopsModel::fromJson(J(r.json));
        EXPECT_EQ(m.member_group_ids, r.groups) << r.json;
        EXPECT_EQ(m.device_group_id, r.device_group) << r.json;
        // The two converted keys are taken out of originalData, so the typed fields are the one
        // place to read them.
        EXPECT_FALSE(m.originalData.isMember("member_group_ids"));
        EXPECT_FALSE(m.originalData.isMember("device_group_id"));
    }
    const RuzDevopsModel m = RuzDevopsModel::fromJson(
        J(R"({"client_id":"9","is_online":1,"member":"SN1","member_id":4,"name":"box","virtual_ip":"10.0.0.2","lan_ip":"192.168.1.2","network_id":8,"model":"X1","member_type_id":2})"));
    // The getters convert as they read: the text "9" comes back as the number 9, and the number 1
    // as true.
    EXPECT_EQ(m.client_id(), 9);
    EXPECT_TRUE(m.is_online());
    EXPECT_EQ(m.member(), "SN1");
    EXPECT_EQ(m.member_id(), 4);
    EXPECT_EQ(m.member_type_id(), 2);
    EXPECT_EQ(m.network_id(), 8);
    EXPECT_EQ(m.name(), "box");
    EXPECT_EQ(m.model(), "X1");
    EXPECT_EQ(m.virtual_ip(), "10.0.0.2");
    EXPECT_EQ(m.lan_ip(), "192.168.1.2");
    // Even a bare number as reply leaves an object in originalData, so keyed getters have
    // something valid to look in.
    EXPECT_TRUE(RuzDevopsModel::fromJson(Json::Value(5)).originalData.isObject());
}

// The connection state is not part of the reply: the model looks up its "member" value in the
// shared index. The entry found must also carry that same name itself, so an empty or different
// one counts as not connected. Types 1 and 4 read as direct, 0 and 5 as relayed.
TEST_F(ModelsTest, DevopsConnectionFromTheMemberIndex)
{
    // Built once, before any index exists, and asked again after each change below. The state
    // therefore has to be looked up on every call and not kept in the model.
    const RuzDevopsModel m = RuzDevopsModel::fromJson(J(R"({"member":"SN1"})"));
    env_.bundle().SetLanguages({"en"});
    // No index yet.
    EXPECT_FALSE(m.isConnected());
    EXPECT_EQ(m.conntectTypeString(), "Not connected");
    struct Row {
        std::map<std::string, VpnMember> index;
        bool connected;
        std::string text;
    };
    for (const Row& r : {
             Row{{}, false, "Not connected"},
             Row{{{"SN2", {"SN2", 1}}}, false, "Not connected"},
             Row{{{"SN1", {"SN1", 5}}}, true, "Relayed"},
             Row{{{"SN1", {"SN1", 1}}}, true, "Direct (P2P)"},
             Row{{{"SN1", {"SN1", 4}}}, true, "Direct (P2P)"},
             Row{{{"SN1", {"SN1", 0}}}, true, "Relayed"},
             Row{{{"SN1", {"", 1}}}, false, "Not connected"},
             Row{{{"SN1", {"SN9", 1}}}, false, "Not connected"},
         }) {
        members_->set(r.index);
        EXPECT_EQ(m.isConnected(), r.connected) << r.text;
        EXPECT_EQ(m.conntectTypeString(), r.text);
    }
    // The text is fetched in the current language at each call, so the same model answers in
    // Chinese after the switch.
    env_.bundle().SetLanguages({"zh-Hans"});
    members_->set({{"SN1", {"SN1", 4}}});
    EXPECT_EQ(m.conntectTypeString(), "直连(P2P)");
}

// The Wi-Fi name is a fixed prefix plus the MAC address in lower case without colons. The password
// is the MD5 of that name followed by a suffix, taken from the provider settings when present and
// otherwise from the built-in default.
TEST_F(ModelsTest, ProductWifiDefaults)
{
    RuzProductModel box = RuzProductModel::fromJson(J(R"({"mac":"AA:BB:CC:DD:EE:FF","memo":"m","sn":"S","statuscode":3})"));
    EXPECT_EQ(box.ssid(), "teskapp-aabbccddeeff");
    EXPECT_EQ(box.password(), RuzVerify::_md5String(std::string("teskapp-aabbccddeeff") + RuzProductModel::kDefaultWifiSuffix));
    // Pins the length of the built-in suffix, since a stray character in it would change each
    // default password.
    EXPECT_EQ(std::string(RuzProductModel::kDefaultWifiSuffix).size(), 11u);
    // Without a MAC address the name is empty, prefix included, and the password is the MD5 of the
    // suffix alone.
    const RuzProductModel none = RuzProductModel::fromJson(J("{}"));
    EXPECT_EQ(none.ssid(), "");
    EXPECT_EQ(none.password(), RuzVerify::_md5String(RuzProductModel::kDefaultWifiSuffix));
    Json::Value settings = apitest::Env::DefaultSettings();
    settings[RuzProductModel::kWifiSuffixSetting] = "TestSuffix1";
    env_.SetSettings(settings);
    // `box` was made before the settings changed, so the suffix must be read at each call. The
    // name itself stays the same.
    EXPECT_EQ(box.password(), RuzVerify::_md5String("teskapp-aabbccddeeffTestSuffix1"));
    EXPECT_EQ(box.password().size(), 32u);
    struct Row {
        const char* json;
        bool init;
    };
    // Only the value 1 counts, as number or text; 2 does not, though it would pass as a true flag
    // elsewhere.
    for (const Row& r : {Row{R"({"initializationFromInitGet":1})", true}, Row{R"({"initializationFromInitGet":"1"})", true},
                         Row{R"({"initializationFromInitGet":2})", false}, Row{R"({})", false},
                         Row{R"({"initializationFromInitGet":null})", false}})
        EXPECT_EQ(RuzProductModel::fromJson(J(r.json)).isInitialized(), r.init) << r.json;
    box.isowner = true;
    // Pins the exact log form: flags print as 1 or 0, the missing model as nothing, and the
    // missing initializationFromInitGet as "(null)".
    EXPECT_EQ(box.description(),
              "****memo:m,sn:S,model:,isowner:1,isbinded:0,isInitialized:0,online:0,statuscode:3,"
              "initializationFromInitGet:(null)****");
}

// The type is recognised by a prefix that includes the dash: "2fa-x" gives "2fa", but "2fa" alone
// gives nothing, and neither does "xmca-", where the mark is not at the start. The display name
// prefers client_name and falls back to device_name.
TEST_F(ModelsTest, AuthVerifyTypeAndName)
{
    struct Row {
        const char* json;
        std::string type, name;
    };
    for (const Row& r : {
             Row{R"({"action":"2fa-x","client_name":"mac","device_name":"d"})", "2fa", "mac"},
             Row{R"({"action":"mca-x","device_name":"d"})", "mca", "d"},
             Row{R"({"action":"2fa"})", "", ""},
             Row{R"({"action":"xmca-"})", "", ""},
             Row{R"({"action":7})", "", ""},
         }) {
        const RuzAuthVerifyModel m = RuzAuthVerifyModel::fromJson(J(r.json));
        EXPECT_EQ(m.type(), r.type) << r.json;
        EXPECT_EQ(m.displayName(), r.name) << r.json;
    }
    const RuzAuthVerifyModel m = RuzAuthVerifyModel::fromJson(
        J(R"({"timestamp":"1700000000","expired_time":1700000060,"code":"1234","mqtt_client_id":"c","member":"m","location":"l","platform":"p"})"));
    EXPECT_EQ(m.timestamp(), 1700000000);
    EXPECT_EQ(m.expired_time(), 1700000060);
    EXPECT_EQ(m.code(), "1234");
    EXPECT_EQ(m.mqtt_client_id(), "c");
}

// The icon comes from the "icons" dictionary alone; the older "icon" key is not used as a
// fallback, even when "icons" is missing or empty.
TEST_F(ModelsTest, RecommendationIcon)
{
    RuzRecommendedModel one = RuzRecommendedModel::fromJson(J(R"({"icons":{"dark":"d.png"},"icon":"old","type":"2"})"));
    EXPECT_EQ(one.icon(), "d.png");
    EXPECT_EQ(one.type, 2);
    RuzRecommendedModel none = RuzRecommendedModel::fromJson(J(R"({"icon":"old.png"})"));
    EXPECT_EQ(none.icon(), "");
    RuzRecommendedModel empty = RuzRecommendedModel::fromJson(J(R"({"icons":{},"icon":"old.png"})"));
    EXPECT_EQ(empty.icon(), "");
    // The greatest key wins: jsoncpp keeps members sorted.
    RuzRecommendedModel two = RuzRecommendedModel::fromJson(J(R"({"icons":{"light":"l.png","dark":"d.png"}})"));
    EXPECT_EQ(two.icon(), "l.png");
    // "z" is the last key, so its empty value is the answer; the search does not go back to the
    // filled "a".
    RuzRecommendedModel blank = RuzRecommendedModel::fromJson(J(R"({"icons":{"a":"a.png","z":""},"icon":"old"})"));
    EXPECT_EQ(blank.icon(), "");
    // A value that is not text gives an empty icon rather than "5".
    RuzRecommendedModel odd = RuzRecommendedModel::fromJson(J(R"({"icons":{"a":5}})"));
    EXPECT_EQ(odd.icon(), "");
}

TEST_F(ModelsTest, SmallModels)
{
    const RuzDeviceModel d = RuzDeviceModel::fromJson(
        J(R"({"deviceid":"42","devicename":"pc","istrust":true,"clientip":"1.2.3.4","member":5,"unknown":1})"));
    EXPECT_EQ(d.deviceid, 42);
    EXPECT_EQ(d.devicename, "pc");
    EXPECT_TRUE(d.istrust);
    EXPECT_EQ(d.member, "5");
    // Unlike the network model, this one does not keep the reply, so the "unknown" key is lost.
    EXPECT_TRUE(d.originalData.isNull());
    const RuzUserPromotion p =
        RuzUserPromotion::fromJson(J(R"({"dialog_url":"https://d","banner_url":null,"end_ttl":3600,"height":"120"})"));
    EXPECT_EQ(p.dialog_url, "https://d");
    EXPECT_EQ(p.banner_url, "");
    // The field is text, so the number 3600 becomes "3600", while height goes the other way, from
    // "120" to 120.
    EXPECT_EQ(p.end_ttl, "3600");
    EXPECT_EQ(p.height, 120);
    EXPECT_EQ(p.guide_url, "");
    const ZovoWechatBindingModel w = ZovoWechatBindingModel::fromJson(J(R"({"is_bound":1,"hide_until":"99"})"));
    EXPECT_TRUE(w.is_bound);
    EXPECT_EQ(w.hide_until, 99);
    const RuzP2pServerInfo s = RuzP2pServerInfo::fromJson(J(R"({"host":"p.example","key":"k","line":2})"));
    EXPECT_EQ(s.host, "p.example");
    EXPECT_EQ(s.line, "2");
}

// Adds a helper for the notice tests, which depend on a read date stored per account.
class NoticeTest : public ModelsTest {
protected:
    // Records a read date for "alice" at `at` (local time text).
    void ReadAt(const std::string& at)
    {
        // `at` must be a valid time, since the parsed result is dereferenced at once.
        const int64_t t = *VnyUserNoticeModel::parseLocalTime(at);
        // parseLocalTime gives seconds and the clock takes milliseconds. The clock has to be set
        // before setIsread, which stamps the current time.
        env_.rt().SetWallClockMs(t * 1000);
        // The model is thrown away at once; what remains is the read date stored under "alice".
        VnyUserNoticeModel::fromJson(J("{}"), "alice").setIsread(true);
    }
};

// With a read date on record, a notice shows only if its time is strictly later: 10:00:00 against
// 10:00:00 stays hidden, 10:00:01 shows. An empty updatetime hands over to createtime. A time that
// cannot be read, such as 31 February, hides the notice once a read date exists but shows it when
// there is none. A notice marked read in the reply stays hidden either way.
TEST_F(NoticeTest, NeedShowAgainstTheReadDate)
{
    struct Row {
        std::string json;
        bool read_before;
        bool want;
    };
    for (const Row& r : {
             Row{R"({"updatetime":"2024-03-02 10:00:00"})", false, true},
             Row{R"({"updatetime":"2024-03-02 10:00:00"})", true, true},
             Row{R"({"updatetime":"2024-02-29 10:00:00"})", true, false},
             Row{R"({"updatetime":"2024-03-01 10:00:00"})", true, false},
             Row{R"({"updatetime":"","createtime":"2024-03-01 10:00:01"})", true, true},
             Row{R"({"createtime":"2024-02-01 10:00:00"})", true, false},
             Row{R"({"updatetime":"yesterday"})", true, false},
             Row{R"({"updatetime":"2024-02-31 10:00:00"})", true, false},
             Row{R"({"updatetime":"yesterday"})", false, true},
             Row{R"({"updatetime":"2024-03-02 10:00:00","isread":true})", false, false},
         }) {
        // Drops the dates stored by the row before, or every later row would count as read.
        RuzSharedStorage::sharedDefaults()->Remove(VnyUserNoticeModel::kReadDatesKey);
        if (r.read_before) ReadAt("2024-03-01 10:00:00");
        const VnyUserNoticeModel n = VnyUserNoticeModel::fromJson(J(r.json), "alice");
        EXPECT_EQ(n.needShow(), r.want) << r.json << " read " << r.read_before;
        // Another account's read date does not count.
        const VnyUserNoticeModel other = VnyUserNoticeModel::fromJson(J(r.json), "bob");
        // "bob" has no stored date in any row, so only the reply's own isread flag can hide the
        // notice from him.
        EXPECT_EQ(other.needShow(), !other.isread()) << r.json;
    }
}

TEST_F(NoticeTest, MarkingReadWritesTheStore)
{
    // The odd 456 milliseconds show that the stored date is cut to whole seconds, 1700000123.
    env_.rt().SetWallClockMs(1700000123456);
    VnyUserNoticeModel n = VnyUserNoticeModel::fromJson(J(R"({"noticeid":3,"updatetime":"2020-01-01 00:00:00"})"), "alice");
    EXPECT_EQ(n.noticeid, "3");
    n.setIsread(false);
    // Marking as unread writes nothing, so the store does not even gain the key.
    EXPECT_FALSE(RuzSharedStorage::sharedDefaults()->Contains(VnyUserNoticeModel::kReadDatesKey));
    n.setIsread(true);
    EXPECT_TRUE(n.isread());
    // Clears the flag on the model only; the date stored by the call before stays.
    n.setIsread(false);
    EXPECT_FALSE(n.isread());
    EXPECT_FALSE(n.needShow());  // 2020 is before the read date
    // Reads the file itself and not the defaults object, which proves the date has reached the
    // disk by now without a separate save call.
    std::ifstream in(RuzSharedStorage::sharedDefaults()->FilePath());
    std::stringstream ss;
    ss << in.rdbuf();
    const Json::Value file = J(ss.str());
    EXPECT_EQ(file[VnyUserNoticeModel::kReadDatesKey]["alice"].asInt64(), 1700000123);
    // A "vpnip" in the reply replaces the constructor's key.
    EXPECT_EQ(VnyUserNoticeModel::fromJson(J(R"({"vpnip":"carol"})"), "alice").vpnip, "carol");
}

// A trailing ".local" or ".lan" goes, while "host.example.com" stays whole. "a.local.b" loses only
// the part after its last dot, and ".local" leaves an empty name.
TEST(VpnMemberSourceTest, HostNameCut)
{
    struct Row {
        std::string raw, want;
    };
    for (const Row& r : {Row{"mybox.local", "mybox"}, Row{"office.lan", "office"}, Row{"host", "host"},
                         Row{"host.example.com", "host.example.com"}, Row{"a.local.b", "a.local"}, Row{"", ""},
                         Row{".local", ""}}) {
        auto fake = std::make_shared<FakeIPSegmentConfig>(r.raw);
        auto prev = VYNIPSegmentConfig::install(fake);
        EXPECT_EQ(VYNIPSegmentConfig::hostName(), r.want) << r.raw;
        // One call of hostName() must ask the system exactly once; the fake is new for each row,
        // so the count starts at 0.
        EXPECT_EQ(fake->reads(), 1);
        VYNIPSegmentConfig::install(prev);
    }
    // Uses the real class, so the machine running the test has to have a host name.
    EXPECT_FALSE(VYNIPSegmentConfig().systemHostName().empty());
    // With no fake installed, the default source has no index and answers null, which callers must
    // expect.
    EXPECT_EQ(RuzVpnMemberSource::shared()->memberSource_sn(), nullptr);
}

}  // namespace
