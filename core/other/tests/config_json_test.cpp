/*
 * Exercises the JSON view of the configuration store in both directions. SetConfigWithJson applies
 * a document to the store's keys, GetConfigWithJson produces one, and the tests compare the result
 * with the getters, the raw keys and the bytes of the file. The fixture gives every test its own
 * directory and a store already bound to a file path in it. Password enciphering is covered here
 * too, because history passwords pass through it on their way in.
 */
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/other/config.h"
#include "core/other/global.h"

namespace {
class ConfigJson : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zvcfgj.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/vynvpn.ini";
        // There is no file yet, so the store starts from its defaults. Loading still matters,
        // since it gives later setters the path they save to.
        c.LoadFile(path);
    }
    void TearDown() override
    {
        // The error_code overload reports a failed removal without throwing, so clean-up cannot
        // end the test run.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string slurp()
    {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    Json::Value doc()
    {
        std::string text;
        c.GetConfigWithJson(text);
        Json::Value v;
        std::string err;
        std::unique_ptr<Json::CharReader> r(Json::CharReaderBuilder().newCharReader());
        // EXPECT is used because ASSERT returns without a value and cannot appear in a function
        // that returns one. After a parse error the caller still gets v, and the test is already
        // marked as failed.
        EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &err)) << err;
        return v;
    }
    std::string dir, path;
    Configure c;
};

// The exact member set of a fresh store. History records and the campaigntm, bubblepop and
// checkoabind objects are absent because they appear once the store holds data for them. A member
// added to the document has to be added here as well.
const std::vector<std::string> kMembers = {
    "username", "password", "mobile", "vpnid", "vpnpwd", "token", "refreshtoken", "refreshtokentime",
    "tokencreatetime", "lastloginmethod", "autorun", "autologin", "rememberpwd", "onlyrunservice", "usersa",
    "broadcast", "md5", "fp0", "fp1", "fp2", "locked", "level", "cloudpwd", "commlist", "service", "server",
    "cloudhistory", "certcheck", "routeconflict", "language", "region", "maintenance", "p2pport",
    "autonetworking", "versionclosureTime", "authsource", "checkproxy", "zovo_token", "zovo_refreshtoken",
    "zovo_refreshtokentime", "zovo_tokencreatetime", "supportpush", "logintime", "showad",
};
// Field names of one history slot; the full member name is "history_", the field and the slot
// number, as in history_token1. The password is not listed because the document does not carry it.
const char* const kHistoryFields[] = {
    "username", "logintime", "vpnid", "token", "refreshtoken", "tokencreatetime", "refreshtokentime",
    "tesktoken", "teskrefreshtoken", "tesktokencreatetime", "teskrefreshtokentime", "loginregion", "loginnet",
};
}  // namespace

TEST_F(ConfigJson, DocumentHasEveryMemberWithItsTypeAndDefault)
{
    Json::Value v = doc();
    std::vector<std::string> names = v.getMemberNames();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              std::set<std::string>(kMembers.begin(), kMembers.end()));
    // Member names in a JSON object are unique, so with equal sets a different size means that
    // kMembers lists a name twice.
    EXPECT_EQ(names.size(), kMembers.size());
    EXPECT_TRUE(v["refreshtokentime"].isUInt64());
    EXPECT_EQ(v["lastloginmethod"].asInt(), 2);
    EXPECT_TRUE(v["autorun"].asBool());
    EXPECT_TRUE(v["certcheck"].asBool());
    EXPECT_FALSE(v["locked"].asBool());
    EXPECT_TRUE(v["fp2"].asBool());
    EXPECT_EQ(v["p2pport"].asInt64(), 0);
    EXPECT_EQ(v["cloudpwd"].asString(), "");
}

TEST_F(ConfigJson, DecipheredPasswordNeverLeavesTheStore)
{
    // The value is stored in enciphered form, as the getter expects it. The getter deciphers it,
    // yet the document must show an empty password member and contain the clear text nowhere else.
    c.SetConfigValue("account", "password", _textEncrypt("my secret", g_strPwdCipherKey));
    EXPECT_EQ(c.GetVPNLoginPwd(), "my secret");
    Json::Value v = doc();
    EXPECT_EQ(v["password"].asString(), "");
    std::string text;
    c.GetConfigWithJson(text);
    EXPECT_EQ(text.find("my secret"), std::string::npos);
}

TEST_F(ConfigJson, ReadingTheDocumentWritesNothing)
{
    c.SetRememberPwd(true);
    // With the file gone, a save made while building the document would create it again and be
    // noticed below. The setting itself survives in memory.
    std::filesystem::remove(path);
    Json::Value v = doc();
    EXPECT_TRUE(v["rememberpwd"].asBool());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ConfigJson, HistorySlotsWithoutAUserNameAreLeftOut)
{
    ASSERT_TRUE(c.SetLoginRecord("history_username1", "alice"));
    ASSERT_TRUE(c.SetLoginRecord("history_token1", "t1"));
    // Slot 2 gets a token and a loginnet but no user name, so the whole slot must be missing. Slot
    // 1 has a user name, so its unset fields appear too, as empty strings.
    ASSERT_TRUE(c.SetLoginRecord("history_token2", "orphan"));
    ASSERT_TRUE(c.SetLoginRecord("history_loginnet2", "net"));
    Json::Value v = doc();
    for (const char* f : kHistoryFields) {
        EXPECT_TRUE(v.isMember(std::string("history_") + f + "1")) << f;
        EXPECT_FALSE(v.isMember(std::string("history_") + f + "2")) << f;
    }
    EXPECT_EQ(v["history_token1"].asString(), "t1");
    EXPECT_EQ(v["history_vpnid1"].asString(), "");
}

TEST_F(ConfigJson, HistoryPasswordIsStoredEnciphered)
{
    ASSERT_TRUE(c.SetConfigWithJson(R"({"history_password1": "pa55word"})"));
    std::string stored = c.GetConfigValue("history", "password1", "");
    // The text is padded to 128 bytes before enciphering, and Base64 turns 128 bytes into 43
    // groups of 4 characters, which is 172 whatever the password's length.
    EXPECT_EQ(stored.size(), 172u);
    EXPECT_EQ(slurp().find("pa55word"), std::string::npos);
    EXPECT_EQ(_textDecrypt(stored, g_strPwdCipherKey), "pa55word");
    // The history record itself is never read back in clear.
    EXPECT_FALSE(doc().isMember("history_password1"));
}

TEST_F(ConfigJson, EncipheredFormIsTheOneOlderFilesHold)
{
    // Computed independently: "secret", zero-padded to 128 bytes, under the
    // default key.
    const std::string known =
        "MjmySJJYoxPzMJiN+H0PpPMwmI34fQ+k8zCYjfh9D6TzMJiN+H0PpPMwmI34fQ+k8zCYjfh9D6TzMJiN+H0PpPMwmI34fQ+k"
        "8zCYjfh9D6TzMJiN+H0PpPMwmI34fQ+k8zCYjfh9D6TzMJiN+H0PpPMwmI34fQ+k8zCYjfh9D6Q=";
    EXPECT_EQ(_textEncrypt("secret", kDefaultPwdCipherKey), known);
    EXPECT_EQ(_textDecrypt(known, kDefaultPwdCipherKey), "secret");
    EXPECT_NE(_textDecrypt(known, "another key"), "secret");
    // Text that is not valid Base64 deciphers to an empty string, so a damaged value reads like a
    // missing one.
    EXPECT_EQ(_textDecrypt("not base64!", kDefaultPwdCipherKey), "");
}

TEST_F(ConfigJson, PasswordsLongerThan128BytesAreRefused)
{
    // Exactly 128 bytes fill the padded block and are still accepted; 129 and 130 are refused and
    // leave no key behind.
    const std::string p128(128, 'p');
    ASSERT_TRUE(c.SetLoginRecord("history_password1", p128));
    EXPECT_EQ(_textDecrypt(c.GetConfigValue("history", "password1", ""), g_strPwdCipherKey), p128);

    EXPECT_FALSE(c.SetLoginRecord("history_password2", std::string(130, 'q')));
    EXPECT_FALSE(c.HasKey("history", "password2"));
    std::string err;
    // The autorun member is valid on its own. Because the password beside it is refused, it must
    // not be applied either, and autorun keeps its default of true.
    EXPECT_FALSE(c.SetConfigWithJson(R"({"autorun": false, "history_password3": ")" + std::string(129, 'r') + "\"}",
                                     &err));
    EXPECT_NE(err.find("history_password3"), std::string::npos) << err;
    EXPECT_TRUE(c.IsAutoRun());
}

TEST_F(ConfigJson, ZeroOrEmptyHistoryValueDeletesIt)
{
    c.SetLoginRecord("history_logintime2", "1700000000");
    ASSERT_TRUE(c.HasKey("history", "logintime2"));
    ASSERT_TRUE(c.SetConfigWithJson(R"({"history_logintime2": "0"})"));
    EXPECT_FALSE(c.HasKey("history", "logintime2"));
}

TEST_F(ConfigJson, OnlyNamesBeginningWithHistoryUnderscoreAreRecords)
{
    for (const char* n : {"historyx_a", "hist_a", "myhistory_a", "a_history", "historya"}) {
        EXPECT_FALSE(c.SetLoginRecord(n, "v")) << n;
        // The preset value shows that a refused name leaves the output string untouched instead of
        // clearing it.
        std::string out = "kept";
        c.GetLoginRecord(n, out);
        EXPECT_EQ(out, "kept") << n;
    }
    EXPECT_FALSE(c.GetConfigValue("history", "a", "").size());
    // Unknown members are skipped and do not fail the document, even when their value is an
    // object. This differs from a known member of the wrong type, which rejects everything.
    EXPECT_TRUE(c.SetConfigWithJson(R"({"historyx_a": "v", "unknown": {"an": "object"}})"));
    EXPECT_FALSE(c.HasKey("history", "a"));
}

TEST_F(ConfigJson, MembersAreAppliedToTheirKeys)
{
    const char* text = R"({
        // comments are allowed
        "username": "carol", "mobile": "", "vpnid": "v1", "vpnpwd": "vp",
        "lastloginmethod": 3, "level": 4, "p2pport": 40000, "p2ptcpport": 40001,
        "autorun": false, "autologin": false, "usersa": true, "fp1": false, "rememberpwd": true,
        "locked": true, "certcheck": false, "maintenance": true,
        "language": "en", "region": "overseas", "commlist": "c", "cloudhistory": "h", "server": "s",
        "token": "tok", "logintime": "1700000000", "versionclosureTime": "0",
        "zovo_token": "z", "authsource": "as", "cloudpwd": "dropped",
        "messagetime": "m1=5", "scene": "s1=6",
        "checkoabind": "oa=7", "bubblepop": "b=notanumber", "campaigntm": "cp=8",
        "history_username1": "carol"
    })";
    std::string err;
    ASSERT_TRUE(c.SetConfigWithJson(text, &err)) << err;
    EXPECT_EQ(c.GetVPNLoginUserName(), "carol");
    // An empty mobile is kept as a key with an empty value, unlike the "0" given for
    // versionclosureTime, which deletes its key.
    EXPECT_TRUE(c.HasKey("account", "mobile"));
    EXPECT_EQ(c.GetVPNLoginVPNID(), "v1");
    EXPECT_EQ(c.GetLastLoginMethod(), 3u);
    EXPECT_EQ(c.GetConfigValue("account", "level", 0), 4);
    EXPECT_EQ(c.GetConfigValue("base", "p2ptcpport", 0), 40001);
    EXPECT_FALSE(c.IsAutoRun());
    EXPECT_FALSE(c.IsAutoLogin());
    EXPECT_TRUE(c.IsUseRsa());
    EXPECT_EQ(g_nUseRsa, 1);
    EXPECT_FALSE(c.IsNewFunction(1));
    EXPECT_TRUE(c.IsRememberPwd());
    EXPECT_TRUE(c.GetConfigValue("base", "locked", false));
    EXPECT_TRUE(c.IsMaintenanceVersion());
    EXPECT_EQ(c.GetRegion(), "overseas");
    EXPECT_EQ(c.GetCloudHistory(), "h");
    EXPECT_EQ(c.GetVPNToken(), "tok");
    EXPECT_EQ(c.GetLoginTime(), 1700000000u);
    EXPECT_FALSE(c.HasKey("account", "versionclosureTime"));
    EXPECT_EQ(c.GetAuthSourceCode(), "as");
    // The getter answers whether the given time is news. The document has already stored 5 for m1,
    // so asking with the same pair gives false.
    EXPECT_FALSE(c.GetMessageCreateTime("m1=5"));
    EXPECT_FALSE(c.GetSceneCreateTime("s1=6"));
    // The text "oa=7" is split at the equals sign into a key and a number in the section named
    // after the member. For bubblepop the value is not a number, so no key is written, though the
    // document as a whole still succeeds.
    EXPECT_EQ(c.GetConfigValue("checkoabind", "oa", ""), "7");
    EXPECT_FALSE(c.HasKey("bubblepop", "b"));
    EXPECT_EQ(c.GetConfigValue("campaigntm", "cp", ""), "8");
    EXPECT_EQ(slurp().find("dropped"), std::string::npos);
    // g_nUseRsa is shared by the whole process, so it is put back for the tests that follow.
    c.SetUseRsa(false);

    Json::Value v = doc();
    // On the way out these sections become nested objects with numeric values, not the "key=value"
    // strings used on the way in.
    EXPECT_EQ(v["checkoabind"]["oa"].asUInt64(), 7u);
    EXPECT_EQ(v["campaigntm"]["cp"].asUInt64(), 8u);
    EXPECT_FALSE(v.isMember("bubblepop"));
    EXPECT_EQ(v["history_username1"].asString(), "carol");
}

TEST_F(ConfigJson, DocumentWithOneBadMemberChangesNothing)
{
    // Gives the file a known content, so the comparisons below can show that it stays the same
    // byte for byte.
    c.SetVPNToken("before");
    const std::string before = slurp();
    struct Case {
        const char* text;
        const char* member;
    } cases[] = {
        {R"({"authsource": "a", "autorun": "yes", "token": "after"})", "autorun"},
        {R"({"authsource": "a", "level": "four"})", "level"},
        {R"({"authsource": "a", "token": {"x": 1}})", "token"},
        {R"({"authsource": "a", "campaigntm": {"cp": 8}})", "campaigntm"},
        {R"({"authsource": "a", "history_token1": [1]})", "history_token1"},
    };
    for (const auto& k : cases) {
        std::string err;
        EXPECT_FALSE(c.SetConfigWithJson(k.text, &err)) << k.text;
        EXPECT_NE(err.find(std::string("\"") + k.member + "\""), std::string::npos) << err;
        EXPECT_EQ(c.GetVPNToken(), "before");
        EXPECT_TRUE(c.GetAuthSourceCode().empty());
        EXPECT_EQ(slurp(), before);
    }
    std::string err;
    EXPECT_FALSE(c.SetConfigWithJson("{not json", &err));
    // This is valid JSON, but the top level must be an object, and the error text has to say so.
    EXPECT_FALSE(c.SetConfigWithJson("[1, 2]", &err));
    EXPECT_NE(err.find("object"), std::string::npos);
    EXPECT_EQ(slurp(), before);
}

TEST_F(ConfigJson, NullValuesReadAsEmptyFalseOrZero)
{
    c.SetVPNToken("tok");
    ASSERT_TRUE(c.SetConfigWithJson(R"({"token": null, "autorun": null, "level": null})"));
    EXPECT_FALSE(c.HasKey("account", "token"));
    EXPECT_FALSE(c.IsAutoRun());
    // The fallback of 9 tells the cases apart: 0 means that null was stored as zero, while 9 would
    // mean that the key is absent. Likewise autorun defaults to true, so false proves that its
    // null was applied.
    EXPECT_EQ(c.GetConfigValue("account", "level", 9), 0);
}
