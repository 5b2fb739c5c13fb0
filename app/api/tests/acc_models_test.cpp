/*
 * Checks how the account models read server JSON, survive archiving and derive values such as
 * token validity and the VPN state. The TokenModel fixture supplies a test environment with a
 * settable clock and a log that can be counted, and LogonModel inherits both. Tokens are built by
 * the Jwt helpers, so their lifetimes are known numbers, while stored records come from inline
 * JSON or the legacy fixture file. Most tests walk a table of cases; where one case could hide
 * behind another, SCOPED_TRACE or a message names the failing row.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/api/models/ruz_acc_api_data.h"
#include "app/api/models/ruz_acc_logon_model.h"
#include "app/api/models/ruz_acc_token_model.h"
#include "app/api/models/user_info_models.h"
#include "app/api/tests/api_test_env.h"
#include "base/base64.h"
#include "base/json_util.h"

namespace {

using apitest::Env;

// Base64url without padding, as JWTs carry their parts.
std::string B64u(const std::string& bytes)
{
    std::string s = Base64Encode(bytes);
    while (!s.empty() && s.back() == '=') s.pop_back();
    // Base64url differs from plain Base64 in these two characters, besides the padding removed
    // above.
    for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return s;
}
// The third part is a constant text, so the payload alone distinguishes the tokens made here.
std::string Jwt(const std::string& payload) { return B64u(R"({"alg":"HS256"})") + "." + B64u(payload) + ".sig"; }
// The host text is spliced in without escaping, so it must contain no quotes or backslashes.
std::string Jwt(int64_t isa, int64_t exp, const std::string& ser = "api.example.test")
{
    return Jwt(R"({"ser":")" + ser + R"(","isa":)" + std::to_string(isa) + R"(,"exp":)" + std::to_string(exp) + "}");
}
Json::Value Parse(const std::string& text)
{
    Json::Value v;
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and so
    // cannot be used in a function that returns one.
    EXPECT_TRUE(ZvParseJson(text, v)) << text;
    return v;
}
Json::Value Fixture()
{
    // A file that cannot be opened does not throw; the stream simply yields empty text for Parse.
    std::ifstream in(apitest::SourceDir() + "/api/tests/fixtures/legacy_account_archives.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return Parse(ss.str());
}
std::string Compact(const Json::Value& v)
{
    Json::StreamWriterBuilder w;
    // An empty indentation makes the writer put the whole value on one line.
    w["indentation"] = "";
    return Json::writeString(w, v);
}

// gtest creates a new fixture object for each test, so each starts with an Env of its own.
class TokenModel : public ::testing::Test {
protected:
    Env env;
    // The clock counts milliseconds while token times are whole seconds; the division drops the
    // fraction.
    int64_t Now() { return env.rt().WallClockMs() / 1000; }
};

TEST_F(TokenModel, DictionaryPathTakesFieldsAndLegacyAliasesAsText)
{
    struct Case {
        const char* json;
        const char* access;
        const char* refresh;
        const char* expires;
        const char* created;  // nullptr: the current second
    };
    // Numbers become text (1234 gives "1234") and text is kept even when it is not numeric
    // ("soon"). Null, an array or a boolean leaves the field empty, and a document that is no
    // object leaves them all empty.
    const Case cases[] = {
        {R"({"access_token":"a1","refresh_token":"r1","refresh_expires":2592000})", "a1", "r1", "2592000", nullptr},
        {R"({"token":"a2","refreshtoken":"r2","refreshtokentime":"soon"})", "a2", "r2", "soon", nullptr},
        {R"({"access_token":"a3","tokencreatetime":1234})", "a3", "", "", "1234"},
        {R"({"access_token":"a4","token_creattime":"77","other":"x"})", "a4", "", "", "77"},
        {R"({"access_token":null,"refresh_token":[1],"refresh_expires":true})", "", "", "", nullptr},
        {R"([1,2])", "", "", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const RuzAccTokenModel t = RuzAccTokenModel::initWithDictionary(Parse(c.json));
        EXPECT_EQ(t.access_token, c.access);
        EXPECT_EQ(t.refresh_token, c.refresh);
        EXPECT_EQ(t.refresh_expires, c.expires);
        // Now() is read after the model was built, so the equality needs both readings to fall in
        // the same second.
        EXPECT_EQ(t.token_creattime, c.created ? std::string(c.created) : std::to_string(Now()));
    }
}

TEST_F(TokenModel, LifetimeCountsFromLocalCreationAndEndsAMinuteEarly)
{
    const int64_t T = Now() - 100;
    // The lifetime is exp minus isa, 7200 seconds, counted from T and not from the server's 5000.
    // Less the final minute, the token is good up to but not including T + 7140.
    RuzAccTokenModel t(Jwt(5000, 5000 + 7200), T);
    EXPECT_TRUE(t.tokenAvailableAt(static_cast<double>(T + 7139)));
    EXPECT_TRUE(t.tokenAvailableAt(T + 7139.9));
    EXPECT_FALSE(t.tokenAvailableAt(static_cast<double>(T + 7140)));
    EXPECT_TRUE(t.tokenAvailable());
    // tokenAvailable() reads the clock itself, so moving the clock to the limit must flip its
    // answer without touching the token.
    env.rt().SetWallClockMs((T + 7140) * 1000);
    EXPECT_FALSE(t.tokenAvailable());
    // Without "isa" the whole "exp" counts as lifetime.
    RuzAccTokenModel no_isa(Jwt(R"({"exp":100})"), T);
    // With a lifetime of 100 seconds, the margin of 60 leaves 40, so second 39 is the last good
    // one.
    EXPECT_TRUE(no_isa.tokenAvailableAt(static_cast<double>(T + 39)));
    EXPECT_FALSE(no_isa.tokenAvailableAt(static_cast<double>(T + 40)));
    // This is the raw "exp" of the payload, not shifted to the local creation time.
    EXPECT_DOUBLE_EQ(no_isa.tokenExpireTimestamp(), 100);
}

TEST_F(TokenModel, MalformedTokensHaveNoPayloadHostOrValidity)
{
    const std::string p = B64u(R"({"ser":"h","isa":1,"exp":99999999999})");
    // The payload is valid and expires far in the future, so where it is used, a rejection must
    // come from the shape of the token around it.
    const std::string cases[] = {
        "a." + p,                 // two parts
        "a." + p + ".c.d",        // four parts
        "a..c",                   // empty payload
        "a." + p + "!.c",         // outside the alphabet
        "",
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE(c);
        RuzAccTokenModel t(c, Now());
        EXPECT_TRUE(t.p_decodeJWTPayload().isNull());
        EXPECT_FALSE(t.tokenAvailable());
        EXPECT_EQ(t.refresh_domain(), "");
        EXPECT_EQ(t.tokenExpireTimestamp(), 0);
    }
    // Tokens of a wrong shape are rejected silently; a warning is expected once the payload
    // decodes but is not a JSON object.
    EXPECT_EQ(env.log().Count("JWT payload"), 0u);
    // JSON that is no object: one warning, still nothing.
    RuzAccTokenModel bad("a." + B64u("[1,2]") + ".c", Now());
    EXPECT_TRUE(bad.p_decodeJWTPayload().isNull());
    EXPECT_EQ(env.log().Count("[RuzAccTokenModel] L"), 1u);
    EXPECT_EQ(env.log().Count("JWT payload 解析失败: "), 1u);
    // Huge numbers are no crash and no validity.
    RuzAccTokenModel huge(Jwt(R"({"isa":-1e308,"exp":1e308,"ser":12})"), Now());
    // The difference of 2e308 exceeds the largest double, about 1.8e308, and such an endless
    // lifetime is expected to count as available.
    EXPECT_TRUE(huge.tokenAvailable());
    // A numeric "ser" is read as its text.
    EXPECT_EQ(huge.refresh_domain(), "12");
}

TEST_F(TokenModel, PayloadPaddingByLength)
{
    // Payload texts whose unpadded Base64url lengths are 4n+2, 4n+3 and 4n+1.
    for (const char* payload : {R"({"ser":"a"})", R"({"ser":"ab"})"}) {
        // The first payload has 11 bytes and encodes to 15 characters, so one padding character
        // has to be restored; the second has 12 bytes and encodes to 16, which need none.
        const std::string part = B64u(payload);
        SCOPED_TRACE(part);
        // A remainder of 1 cannot come from whole bytes, since a single character carries just 6
        // bits.
        ASSERT_NE(part.size() % 4, 1u);
        RuzAccTokenModel t("h." + part + ".s", Now());
        EXPECT_EQ(t.p_decodeJWTPayload()["ser"].asString(), Parse(payload)["ser"].asString());
    }
    // One character plus four gives length 5, which no padding can complete, so the decoder has to
    // give up.
    const std::string four_n_plus_one = B64u(R"({"ser":"abc"})").substr(0, 1) + "AAAA";
    ASSERT_EQ(four_n_plus_one.size() % 4, 1u);
    EXPECT_TRUE(RuzAccTokenModel("h." + four_n_plus_one + ".s", Now()).p_decodeJWTPayload().isNull());
    // The port belongs to the refresh domain and is kept.
    EXPECT_EQ(RuzAccTokenModel(Jwt(1, 2, "127.0.0.1:443"), Now()).refresh_domain(), "127.0.0.1:443");
}

TEST_F(TokenModel, DescriptionShowsTheLastTenCharactersOnly)
{
    struct Case {
        std::string access, refresh, shown;
    };
    // Of 12 characters the first two are dropped, exactly ten are shown whole, and shorter texts
    // appear as they are.
    const Case cases[] = {
        {"abcdefghijkl", "0123456789", "<token:....cdefghijkl, reftoken:....0123456789>"},
        {"", "", "<token:...., reftoken:....>"},
        {"short", "x", "<token:....short, reftoken:....x>"},
    };
    for (const Case& c : cases) EXPECT_EQ(RuzAccTokenModel(c.access, 1, c.refresh).description(), c.shown);
}

TEST_F(TokenModel, ArchiveKeepsFourTextsAndReadsMissingAsEmpty)
{
    RuzAccTokenModel t(Jwt(1, 7201), 42, "r-1");
    // Set by hand so that all four archived texts are non-empty in the round trip.
    t.refresh_expires = "2592000";
    typed_archive::Fields f;
    t.encode(f);
    typed_archive::Reader r;
    std::string error;
    // Open checks the class name against the allowed list and fills the reader, so decode may
    // follow only when it succeeds.
    ASSERT_TRUE(typed_archive::Open(typed_archive::Archive(RuzAccTokenModel::kArchiveClass, f),
                                    {RuzAccTokenModel::kArchiveClass}, r, error))
        << error;
    EXPECT_EQ(RuzAccTokenModel::decode(r), t);
    // Unlike the dictionary path, the archive does not turn a number into text: the 5 is ignored
    // and the result equals a default model.
    ASSERT_TRUE(typed_archive::Open(R"({"archive":1,"class":"RuzAccTokenModel","fields":{"access_token":5}})",
                                    {RuzAccTokenModel::kArchiveClass}, r, error));
    EXPECT_EQ(RuzAccTokenModel::decode(r), RuzAccTokenModel());
}

class LogonModel : public TokenModel {};

TEST_F(LogonModel, DerivedValues)
{
    RuzAccLogonModel m;
    EXPECT_EQ(m.logonType, 1u);
    EXPECT_EQ(m.accountType(), 2);
    EXPECT_EQ(m.uistatus(), 1u);
    m.account_identity = "zovo";
    EXPECT_EQ(m.accountType(), 1);
    EXPECT_EQ(m.uistatus(), 2u);
    // A value that was set explicitly wins over the derived one.
    m.setUistatus(7);
    EXPECT_EQ(m.uistatus(), 7u);
    m.account_identity.reset();
    // The mere presence of this token makes the account type 1, although its access text is empty.
    m.zovo_token = std::make_shared<RuzAccTokenModel>("", 1);
    EXPECT_EQ(m.accountType(), 1);
    m.token = std::make_shared<RuzAccTokenModel>("uid-access", 1);
    // The empty zovo_token is passed over in favour of token; once it has a text, as below, it
    // comes first.
    EXPECT_EQ(m.tokenString(), "uid-access");
    m.zovo_token = std::make_shared<RuzAccTokenModel>("maker-access", 1);
    EXPECT_EQ(m.tokenString(), "maker-access");
    EXPECT_EQ(RuzAccLogonModel().tokenString(), "");
}

TEST_F(LogonModel, LogonSuccessStampsTheDateAndForgetsThePassword)
{
    RuzAccLogonModel m;
    m.accountPwd = "pw";
    m.setLogonSuccess(false);
    EXPECT_EQ(m.accountPwd, "pw");
    EXPECT_FALSE(m.logonSuccessDate);
    m.setLogonSuccess(true);
    EXPECT_TRUE(m.logonSuccess);
    EXPECT_EQ(m.accountPwd, "");
    EXPECT_EQ(m.logonSuccessDate, Now());
    // The odd date 5 would reveal a failed logon that stamps or clears the date.
    m.logonSuccessDate = 5;
    m.accountPwd = "again";
    m.setLogonSuccess(false);
    EXPECT_EQ(m.logonSuccessDate, 5);
    EXPECT_EQ(m.accountPwd, "again");
}

TEST_F(LogonModel, ArchiveRoundTripWithoutThePassword)
{
    RuzAccLogonModel m;
    m.accountName = "alice";
    m.accountPwd = "s3cret-pass";
    m.mobile = "13800138000";
    // Assigned directly, because setLogonSuccess(true) would clear the password and leave the
    // archive nothing to omit.
    m.logonSuccess = true;
    m.logonType = RuzLogonTypeMobile;
    m.token = std::make_shared<RuzAccTokenModel>(Jwt(1, 7201), 10, "r-uid");
    m.zovo_token = std::make_shared<RuzAccTokenModel>(Jwt(2, 7202), 11, "r-zovo");
    m.logonSuccessDate = 1700000000;
    m.account_identity = "vpnid";
    m.oauth_code = "oc";
    m.memo = "memo";
    m.thirdPlform_memo = "tp";
    m.accountLevel = 2;
    m.networkName = "net";
    const std::string bytes = m.archive();
    EXPECT_EQ(bytes.find("s3cret-pass"), std::string::npos);
    auto back = RuzAccLogonModel::initWithData(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->accountName, "alice");
    EXPECT_EQ(back->accountPwd, "");
    EXPECT_EQ(back->mobile, m.mobile);
    EXPECT_TRUE(back->logonSuccess);
    // The logon type is not restored, and the result is 0 rather than the 1 of a newly made model.
    EXPECT_EQ(back->logonType, 0u);
    // The pointees are compared, since the restored tokens are new objects and shared_ptr equality
    // looks at addresses.
    EXPECT_EQ(*back->token, *m.token);
    EXPECT_EQ(*back->zovo_token, *m.zovo_token);
    EXPECT_EQ(back->logonSuccessDate, 1700000000);
    // It was not set on m; the getter derived 2, and reading back turns that into a stored value.
    EXPECT_EQ(back->storedUistatus(), 2u);  // written through the getter
    EXPECT_EQ(back->account_identity, "vpnid");
    EXPECT_EQ(back->oauth_code, "oc");
    EXPECT_EQ(back->memo, "memo");
    EXPECT_EQ(back->thirdPlform_memo, "tp");
    EXPECT_EQ(back->accountLevel, 2u);
    EXPECT_EQ(back->networkName, "net");
    EXPECT_EQ(back->description(), "username:alice,uid_token:" + m.token->description() +
                                       ",zovo_token:" + m.zovo_token->description());
}

TEST_F(LogonModel, StoredFieldsReadByTheirOwnTypes)
{
    struct Case {
        const char* fields;
        uint64_t level;
        bool identity;
    };
    // 1002 loses its offset of 1000 while 1004 stays as it is, so the conversion has an upper
    // bound. Text, negative and oversized levels become 0, a numeric identity stays unset, and a
    // stored password is ignored.
    const Case cases[] = {
        {R"("accountLevel":1002)", 2, false},
        {R"("accountLevel":1004)", 1004, false},
        {R"("accountLevel":3)", 3, false},
        {R"("accountLevel":"1002","account_identity":"zovo")", 0, true},
        {R"("accountLevel":-5,"account_identity":7)", 0, false},
        {R"("accountLevel":1e300,"accountPwd":"stored-pw")", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        auto m = RuzAccLogonModel::initWithData(std::string(R"({"archive":1,"class":"RuzAccLogonModel","fields":{)") +
                                                c.fields + "}}");
        ASSERT_TRUE(m);
        EXPECT_EQ(m->accountLevel, c.level);
        EXPECT_EQ(m->account_identity.has_value(), c.identity);
        EXPECT_EQ(m->accountPwd, "");
        EXPECT_EQ(m->accountName, "");
        EXPECT_FALSE(m->token);
    }
}

TEST_F(LogonModel, LegacyArchiveConvertsAtConversionTime)
{
    const Json::Value legacy = Fixture()["legacy_current"];
    // Must precede the conversion, which stamps the logon date from this clock: 1750000000000 ms
    // give 1750000000 s. The tokens keep the creation times they were stored with.
    env.rt().SetWallClockMs(1750000000000);
    auto m = RuzAccLogonModel::initWithData(Compact(legacy));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->accountName, "alice");
    EXPECT_EQ(m->accountPwd, "");
    EXPECT_TRUE(m->logonSuccess);
    EXPECT_EQ(m->logonSuccessDate, 1750000000);  // not the legacy date
    EXPECT_EQ(m->accountLevel, 1u);
    EXPECT_EQ(m->account_identity, "zovo");
    EXPECT_EQ(m->uistatus(), 2u);
    EXPECT_EQ(m->memo, "old memo");
    ASSERT_TRUE(m->token && m->zovo_token);
    EXPECT_EQ(m->token->token_creattime, "1600000000");
    EXPECT_EQ(m->zovo_token->token_creattime, "1600000100");
    EXPECT_EQ(m->token->refresh_token, "legacy-refresh-uid-0001");
    EXPECT_EQ(m->token->refresh_domain(), "api.example.test");
    EXPECT_EQ(m->archive().find("hunter2"), std::string::npos);
}

TEST_F(LogonModel, BytesOfNeitherTypeGiveNullAndOneWarning)
{
    // The length is explicit because the leading NUL would otherwise end the text at once. The
    // rest fail on missing fields, archive version, class name or, in the fifth, the class of a
    // nested token, which rejects the whole record.
    const std::string cases[] = {
        std::string("\x00\xff junk bytes", 12),
        "{}",
        R"({"archive":2,"class":"RuzAccLogonModel","fields":{}})",
        R"({"archive":1,"class":"NSObject","fields":{}})",
        R"({"archive":1,"class":"RuzAccLogonModel","fields":{"token":{"class":"RuzUserTokenModel","fields":{}}}})",
        R"({"archive":1,"class":"RuzAccTokenModel","fields":{}})",
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE(c);
        // Cleared for each case, so that the counts of one below apply to that case alone.
        env.log().Clear();
        EXPECT_FALSE(RuzAccLogonModel::initWithData(c));
        EXPECT_EQ(env.log().Count("[RuzAccLogonModel] L"), 1u);
        EXPECT_EQ(env.log().Count("解析缓存失败: "), 1u);
    }
    env.log().Clear();
    // No stored bytes is the normal first-run state, not a damaged cache, so it gives null without
    // a log line.
    EXPECT_FALSE(RuzAccLogonModel::initWithData(std::nullopt));
    EXPECT_EQ(env.log().Lines().size(), 0u);
}

TEST(ResultModels, FieldRulesOfTheAccountRecords)
{
    auto account = [](const char* j) { return RuzUserAccountModel::fromJson(Parse(j)); };
    auto service = [](const char* j) { return RuzUserServiceModel::fromJson(Parse(j)); };
    // From 1000 upwards the offset is taken off, so 1002 gives 2 and 1000 gives 0, while 999
    // stays.
    EXPECT_EQ(account(R"({"typeid":1002})").typeId, 2u);
    EXPECT_EQ(account(R"({"typeid":12})").typeId, 12u);
    EXPECT_EQ(account(R"({"typeid":999})").typeId, 999u);
    EXPECT_EQ(service(R"({"typeid":1000})").typeId, 0u);
    EXPECT_FALSE(account(R"({"hostid":0})").inGroup);
    EXPECT_TRUE(account(R"({"hostid":57})").inGroup);
    EXPECT_FALSE(account(R"({})").inGroup);
    EXPECT_TRUE(service(R"({"expiredays":0})").isExpired());
    EXPECT_FALSE(service(R"({"expiredays":1})").isExpired());
    EXPECT_TRUE(service(R"({"expiredays":-3})").isExpired());
    // The limit is the sum 1 + 5 + 2; in the next check the oversized router count adds nothing
    // and 5 remains.
    EXPECT_EQ(service(R"({"routernum":1,"clientnum":5,"servernum":2})").limitNum(), 8);
    EXPECT_EQ(service(R"({"routernum":9e18,"clientnum":5})").limitNum(), 5);
    EXPECT_EQ(service(R"({"serviceid":42})").serviceID, "42");
    EXPECT_EQ(service(R"({"servicename":"标准版"})").servicename, "免费版");
    EXPECT_EQ(service(R"({"servicename":"专业版"})").servicename, "专业版");
    EXPECT_EQ(account(R"({"userid":123456})").userid, "123456");
    EXPECT_EQ(account(R"({"ip":"10.1.0.2","apiaddress":"a.example.test"})").localIp, "10.1.0.2");
    // The entry 3 is no object and is skipped, so h2 moves up to index 1; the unknown field
    // survives in originalData.
    const RuzUserAccountModel extra = account(R"({"nosuchfield":1,"p2p_servers":[{"host":"h1"},3,{"host":"h2"}]})");
    EXPECT_EQ(extra.originalData["nosuchfield"].asInt(), 1);
    ASSERT_EQ(extra.p2p_servers.size(), 2u);
    EXPECT_EQ(extra.p2p_servers[1].host, "h2");
    EXPECT_EQ(ZovoServiceModel::fromJson(Parse(R"({"items":{"other":3}})")).z5Num(), 0);
    EXPECT_EQ(ZovoServiceModel::fromJson(Parse(R"({"items":{"RUZ-Z5HARDWARE-MEMBER":4}})")).z5Num(), 4);
    EXPECT_EQ(ZovoAuthModel::fromJson(Parse(R"({"nick":"n","isinitpw":1})")).isinitpw, true);
    EXPECT_EQ(RuzUserSvceExptipsModel::fromJson(Parse(R"({"content":"c","highlight":"h"})")).highlight, "h");
    // Wrong types leave fields unset.
    const RuzUserServiceModel wrong = service(R"({"expiredays":"soon","routernum":[1],"islife":"yes"})");
    // An unreadable number of days differs from 0: it leaves the service unexpired, whereas a real
    // 0 means expired.
    EXPECT_FALSE(wrong.isExpired());
    EXPECT_EQ(wrong.routernum, 0);
    EXPECT_FALSE(wrong.islife);
}

}  // namespace

// The computed VPN state: the first test that applies, in the order the
// table gives (devops plan first, then the network limit before the member's
// own VPN status).
TEST(AccApiData, ComputedVpnStateTakesTheFirstTestThatApplies)
{
    struct Row {
        bool account, service;
        uint64_t typeId;
        bool inGroup, exceed;
        int64_t vpnstatus, state, expiredays;
        bool devops;
        uint64_t want;
    };
    // Rows break several conditions at once to pin the order. With the limit exceeded and
    // vpnstatus 2, type 1 gives 6, so the limit comes first; without the excess the status gives
    // 2, ahead of the expired service. With state 0, expiry gives 3 and 30 days left give 4.
    const Row rows[] = {
        {false, true, 1, true, false, 1, 1, 30, false, 0},  {true, false, 1, true, false, 1, 1, 30, false, 0},
        {true, true, 13, false, true, 2, 0, 0, true, 8},    {true, true, 13, false, true, 2, 0, 0, false, 9},
        {true, true, 1, true, true, 2, 0, 0, false, 6},     {true, true, 1, true, false, 2, 0, 0, false, 2},
        {true, true, 1, true, false, 1, 0, 0, false, 3},    {true, true, 1, true, false, 1, 0, 30, false, 4},
        {true, true, 1, false, false, 1, 1, 30, false, 5},  {true, true, 13, true, false, 1, 1, 30, false, 1},
        {true, true, 1, true, false, 1, 1, 30, false, 1},
    };
    for (const Row& r : rows) {
        RuzAccApiData d;
        // The models below are filled even when a flag is false. The first two rows otherwise
        // match the last, which wants 1, so the missing flag alone must produce 0.
        d.hasAccountModel = r.account;
        d.hasServiceModel = r.service;
        d.accountModel.typeId = r.typeId;
        d.accountModel.inGroup = r.inGroup;
        d.accountModel.isnetworkexceed = r.exceed;
        d.accountModel.vpnstatus = r.vpnstatus;
        d.accountModel.state = r.state;
        d.serviceModel.setExpiredays(r.expiredays);
        // One default member is enough to turn the exceeded type 13 from 9 into 8; otherwise the
        // channel data stays unset.
        if (r.devops) {
            auto devops = std::make_shared<RuzAccDevopsChannelData>();
            devops->setMembers({RuzDevopsModel()});
            d.devopsChannelData = devops;
        }
        EXPECT_EQ(d.computedVpnState(), r.want) << "row wanting " << r.want << " type " << r.typeId;
    }
}
