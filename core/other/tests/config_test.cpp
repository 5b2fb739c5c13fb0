/*
 * Tests the store behind Configure: defaults, the layout of its INI file, how saves behave and the
 * typed getters and setters. LoadFile binds a store to a path, even if no file exists there yet,
 * and from then on a setter changes memory and saves the file; a store without a path works in
 * memory alone. Many tests therefore check a value twice, through a getter and in the file's text.
 * Two pieces of state outlive a store, the global g_nUseRsa and the process umask, and the tests
 * that change them set them back.
 */
#include "core/other/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/other/atomic_file.h"
#include "core/other/global.h"

namespace {
// Provides a fresh directory and a path in it, but no store, because several tests must write the
// file before the first LoadFile.
class ConfigStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zvcfg.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/vynvpn.ini";
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    static std::string slurp(const std::string& p)
    {
        std::ifstream f(p, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    static void write(const std::string& p, const std::string& text, mode_t mode = 0644)
    {
        // The temporary stream closes at the end of this statement, so the text is on file before
        // the mode is changed. The explicit chmod gives the exact mode, which creation alone would
        // not, as the umask applies there.
        std::ofstream(p, std::ios::binary) << text;
        ::chmod(p.c_str(), mode);
    }
    static mode_t mode_of(const std::string& p)
    {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        // Masks off the file type bits and keeps the permission bits, so results compare directly
        // with values such as 0600.
        return st.st_mode & 07777;
    }
    bool exists(const std::string& p) { return std::filesystem::exists(p); }

    std::string dir, path;
};
}  // namespace

TEST_F(ConfigStore, FreshStoreGivesTheDefaults)
{
    Configure c;
    EXPECT_FALSE(c.LoadFile(path));  // no file yet
    EXPECT_TRUE(c.IsAutoRun());
    EXPECT_TRUE(c.IsAutoLogin());
    EXPECT_TRUE(c.IsAutoNetWorking());
    EXPECT_TRUE(c.IsMd5Pwd());
    EXPECT_TRUE(c.IsNewFunction(0));
    EXPECT_TRUE(c.IsNewFunction(7));
    EXPECT_FALSE(c.IsRememberPwd());
    EXPECT_FALSE(c.GetNeedShowAdvertisment());
    EXPECT_FALSE(c.IsSupportPushLogin());
    EXPECT_FALSE(c.IsMaintenanceVersion());
    EXPECT_FALSE(c.IsOnlyRunService());
    EXPECT_FALSE(c.IsUseRsa());
    EXPECT_FALSE(c.IsBroadcast());
    EXPECT_FALSE(c.IsCheckProxy());
    EXPECT_FALSE(c.IsServiceMachine());
    EXPECT_EQ(c.GetLastLoginMethod(), 2u);
    EXPECT_EQ(c.GetLoginTime(), 0u);
    EXPECT_EQ(c.GetTokenCreateTime(), 0u);
    EXPECT_EQ(c.GetRefreshTokenTime(), 0u);
    EXPECT_EQ(c.GetVersionClosureTime(), 0u);
    EXPECT_EQ(c.GetZovoTokenCreateTime(), 0u);
    EXPECT_TRUE(c.GetVPNToken().empty());
    EXPECT_TRUE(c.GetRegion().empty());
    EXPECT_TRUE(c.GetVPNLoginPwd().empty());
    // Reading defaults must not create the file.
    EXPECT_FALSE(exists(path));
    // The first setter creates the file.
    EXPECT_TRUE(c.SetAutoRun(false));
    EXPECT_TRUE(exists(path));
    EXPECT_EQ(c.GetFilePath(), path);
}

TEST_F(ConfigStore, FileLayoutIsKeyEqualsValueWithTwoEmptyLinesBetweenSections)
{
    Configure c;
    c.LoadFile(path);
    c.SetVPNLoginUserName("alice");
    c.SetVPNToken("tok");
    c.SetAutoRun(true);
    c.SetLastLoginMethod(Configure::LOGIN_METHOD_WECHAT);
    // Sections and keys stand in the order in which they were first set, not sorted. The two empty
    // lines separate sections and do not follow the last one. autorun is written although true is
    // also its default.
    EXPECT_EQ(slurp(path), "[account]\nusername=alice\ntoken=tok\nlastLoginMethod=3\n\n\n[base]\nautorun=true\n");
}

TEST_F(ConfigStore, ZeroOrEmptyTimeDeletesItsKey)
{
    Configure c;
    c.LoadFile(path);
    ASSERT_TRUE(c.SetLoginTime("1700000000"));
    EXPECT_EQ(c.GetLoginTime(), 1700000000u);
    ASSERT_TRUE(c.SetLoginTime("0"));
    EXPECT_FALSE(c.HasKey("account", "logintime"));
    EXPECT_EQ(c.GetLoginTime(), 0u);
    c.SetVersionClosureTime("12");
    // An empty string deletes the key just as "0" does, so the getter falls back to 0 in both
    // cases.
    c.SetVersionClosureTime("");
    EXPECT_FALSE(c.HasKey("account", "versionclosureTime"));
    EXPECT_EQ(slurp(path).find("logintime"), std::string::npos);
}

TEST_F(ConfigStore, EmptyTokenDeletesWhileEmptyMobileIsWritten)
{
    Configure c;
    c.LoadFile(path);
    c.SetVPNToken("abc");
    c.SetVPNToken("");
    EXPECT_FALSE(c.HasKey("account", "token"));
    // Whether an empty value deletes or is stored depends on the setter: token and authsource lose
    // their key, while mobile and server keep one with nothing after the equals sign.
    c.SetLoginMobileID("");
    EXPECT_TRUE(c.HasKey("account", "mobile"));
    EXPECT_NE(slurp(path).find("mobile=\n"), std::string::npos);
    c.SetServerAddress("");
    EXPECT_TRUE(c.HasKey("base", "server"));
    c.SetAuthSourceCode("x");
    c.SetAuthSourceCode("");
    EXPECT_FALSE(c.HasKey("base", "authsource"));
}

TEST_F(ConfigStore, LoadingRemovesStoredPasswordsAndRewritesTheFile)
{
    write(path, "[account]\nusername=bob\npassword=c2VjcmV0\nvpnpwd=plain\n");
    Configure c;
    ASSERT_TRUE(c.LoadFile(path));
    EXPECT_EQ(c.GetVPNLoginUserName(), "bob");
    EXPECT_TRUE(c.GetVPNLoginVPNPwd().empty());
    // No setter has run, so it is LoadFile itself that drops both password keys and saves the file
    // again.
    EXPECT_EQ(slurp(path), "[account]\nusername=bob\n");
}

TEST_F(ConfigStore, SectionsAndKeysMatchInAnyCase)
{
    write(path, "[ACCOUNT]\nToken=TheToken\n\n\n[Base]\nAutoRun=false\n");
    Configure c;
    ASSERT_TRUE(c.LoadFile(path));
    EXPECT_EQ(c.GetVPNToken(), "TheToken");
    EXPECT_FALSE(c.IsAutoRun());
    c.SetVPNToken("new");
    // Replaced in place, spelling of the file kept.
    EXPECT_NE(slurp(path).find("[ACCOUNT]\nToken=new\n"), std::string::npos);
}

TEST_F(ConfigStore, FileIsOwnerOnlyAfterEverySave)
{
    write(path, "[base]\nautorun=true\n", 0644);
    // With a umask of 0 nothing is masked from new files, so the 0600 seen below must come from
    // the save itself. The old umask is restored later because it belongs to the whole process.
    mode_t old = ::umask(0);
    Configure c;
    ASSERT_TRUE(c.LoadFile(path));
    // The file was written as 0644 and has only been loaded, so loading alone already narrows its
    // mode.
    EXPECT_EQ(mode_of(path), 0600u);
    ::chmod(path.c_str(), 0666);
    c.SetAutoRun(false);
    EXPECT_EQ(mode_of(path), 0600u);
    ::umask(old);
    // No temporary file is left behind.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST_F(ConfigStore, FailedSaveIsReportedAndTheValueStaysInMemory)
{
    Configure c;
    // The parent folder does not exist, so the save cannot succeed. The setter returns false for
    // that, but the new value is not rolled back.
    c.LoadFile(dir + "/missing-folder/vynvpn.ini");
    EXPECT_FALSE(c.SetVPNToken("tok"));
    EXPECT_EQ(c.GetVPNToken(), "tok");

    Configure mem;  // no file at all: memory only, nothing to fail
    EXPECT_TRUE(mem.SetVPNToken("tok"));
}

namespace {
// Ends the process at once, without destructors or buffered output being flushed, much as a crash
// would. Exit code 0 marks that the hook was reached.
[[noreturn]] void die_before_rename(const char*) { ::_exit(0); }
}  // namespace

TEST_F(ConfigStore, SaveInterruptedAfterTheTemporaryFileLeavesTheOldFileWhole)
{
    write(path, "[account]\ntoken=old\n", 0600);
    // The hook ends the process it runs in, so the save happens in a child. The hook is set in the
    // child's memory and does not affect the parent's later saves.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Configure c;
        c.LoadFile(path);
        // Installed after LoadFile, so a save made during loading could not trigger it and be
        // mistaken for the setter's save.
        SetAtomicWriteHookForTest(die_before_rename);
        c.SetVPNToken(std::string(4096, 'n'));
        ::_exit(1);  // not reached: the hook ends the process first
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Code 0 comes from the hook and 1 from the line after the setter, so this proves that the
    // save was really cut short and the unchanged file below means something.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(path), "[account]\ntoken=old\n");
    Configure after;
    ASSERT_TRUE(after.LoadFile(path));
    EXPECT_EQ(after.GetVPNToken(), "old");
}

TEST_F(ConfigStore, RememberPasswordStoresTheValueGiven)
{
    Configure c;
    c.LoadFile(path);
    ASSERT_TRUE(c.SetRememberPwd(true));
    EXPECT_TRUE(c.IsRememberPwd());
    EXPECT_TRUE(c.IsRememberPwd());  // reading does not consume it
    EXPECT_NE(slurp(path).find("rememberpwd=true"), std::string::npos);
    c.SetRememberPwd(false);
    EXPECT_FALSE(c.IsRememberPwd());
}

TEST_F(ConfigStore, UseRsaAlsoSetsTheGlobal)
{
    Configure c;
    // This store has no path, so the change stays in memory, yet the global follows it. Setting
    // false again also restores the global for other tests.
    c.SetUseRsa(true);
    EXPECT_EQ(g_nUseRsa, 1);
    EXPECT_TRUE(c.IsUseRsa());
    c.SetUseRsa(false);
    EXPECT_EQ(g_nUseRsa, 0);
}

TEST_F(ConfigStore, TrafficAddsUpOnTheSameDayAndResetsOnAnother)
{
    Configure c;
    c.LoadFile(path);
    const long long before = std::time(nullptr);
    ASSERT_TRUE(c.SetTrafficData("vpn1", 10, 20));
    ASSERT_TRUE(c.SetTrafficData("vpn1", 1, 2));
    std::string v = c.GetConfigValue("traffic", "vpn1", "");
    // A record holds the two sums and a time, separated by colons: 10 + 1 and 20 + 2 give
    // "11:22:". That prefix is six characters long, so the time starts at offset 6.
    ASSERT_EQ(v.rfind("11:22:", 0), 0u) << v;
    EXPECT_GE(std::atoll(v.c_str() + 6), before);
    uint64_t a = 99, b = 99;
    // The return value tells whether the record was reset, not whether it was found. A record of
    // the same day gives false and still fills both outputs.
    EXPECT_FALSE(c.GetTrafficData("vpn1", a, b));
    EXPECT_EQ(a, 11u);
    EXPECT_EQ(b, 22u);

    // A record from two days ago.
    const long long old = std::time(nullptr) - 2 * 86400;
    c.SetConfigValue("traffic", "vpn1", "11:22:" + std::to_string(old));
    // Reading a record from another day also writes: it returns true, gives zeros and replaces the
    // stored sums with "0:0:" and a time.
    EXPECT_TRUE(c.GetTrafficData("vpn1", a, b));
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(c.GetConfigValue("traffic", "vpn1", "").rfind("0:0:", 0), 0u);

    // Set on another day starts the day afresh.
    c.SetConfigValue("traffic", "vpn1", "5:6:" + std::to_string(old));
    // The old 5 and 6 must not be added, so the record becomes 1:2 and not 6:8.
    c.SetTrafficData("vpn1", 1, 2);
    EXPECT_EQ(c.GetConfigValue("traffic", "vpn1", "").rfind("1:2:", 0), 0u);

    // Missing or malformed: untouched, false.
    a = b = 7;
    EXPECT_FALSE(c.GetTrafficData("none", a, b));
    // The time field is missing, which makes the record malformed. Reading it leaves the outputs
    // at 7.
    c.SetConfigValue("traffic", "bad", "1:2");
    EXPECT_FALSE(c.GetTrafficData("bad", a, b));
    EXPECT_EQ(a, 7u);
    c.SetTrafficData("bad", 3, 4);  // malformed counts as today with zeros
    EXPECT_EQ(c.GetConfigValue("traffic", "bad", "").rfind("3:4:", 0), 0u);
}

TEST_F(ConfigStore, KeyValueSettersTakeOnlyWholeNumbers)
{
    Configure c;
    c.LoadFile(path);
    // In turn: digits followed by letters, an empty value, no equals sign, a number too large for
    // 64 bits, and an empty key.
    for (const char* bad : {"k=12ab", "k=", "no equals", "k=99999999999999999999", "=x"}) {
        EXPECT_FALSE(c.SetCampaignTm(bad)) << bad;
    }
    EXPECT_FALSE(exists(path));  // nothing was written
    std::map<std::string, int64_t> m;
    // With nothing stored the getter returns false, so a caller can tell an empty section from a
    // filled one.
    EXPECT_FALSE(c.GetCampaignTm(m));
    ASSERT_TRUE(c.SetCampaignTm("spring=1700000000"));
    ASSERT_TRUE(c.SetCampaignTm("autumn=-5"));
    ASSERT_TRUE(c.GetCampaignTm(m));
    EXPECT_EQ(m["spring"], 1700000000);
    EXPECT_EQ(m["autumn"], -5);
    ASSERT_TRUE(c.SetBubbleShowed("b1=3"));
    std::map<std::string, int> bm;
    ASSERT_TRUE(c.GetBubbleShowed(bm));
    EXPECT_EQ(bm["b1"], 3);
    ASSERT_TRUE(c.SetWeChatOaExpiredTm("oa=42"));
    std::map<std::string, int64_t> om;
    ASSERT_TRUE(c.GetWeChatOaExpiredTm(om));
    EXPECT_EQ(om["oa"], 42);
}

TEST_F(ConfigStore, MessageAndSceneTimes)
{
    Configure c;
    // True means that the time is news: nothing is stored for m1 yet. Once 100 is stored, 100
    // gives false and 101 gives true.
    EXPECT_TRUE(c.GetMessageCreateTime("m1=100"));
    c.SetMessageCreateTime("m1=100");
    EXPECT_FALSE(c.GetMessageCreateTime("m1=100"));
    EXPECT_TRUE(c.GetMessageCreateTime("m1=101"));

    const uint64_t t = 1700000000;
    EXPECT_TRUE(c.GetSceneCreateTime("s1=" + std::to_string(t)));
    c.SetSceneCreateTime("s1=" + std::to_string(t));
    // A scene counts as news again after more than 604800 seconds, which is 7 * 86400. With
    // 1700000000 stored, 1700604800 still gives false and 1700604801 gives true; a time before the
    // stored one gives true as well.
    EXPECT_FALSE(c.GetSceneCreateTime("s1=" + std::to_string(t + 604800)));
    EXPECT_TRUE(c.GetSceneCreateTime("s1=" + std::to_string(t + 604801)));
    EXPECT_TRUE(c.GetSceneCreateTime("s1=" + std::to_string(t - 1)));
}

TEST_F(ConfigStore, TokenSetIsWrittenOnlyWhenItChanges)
{
    Configure c;
    c.LoadFile(path);
    // The order is access token, refresh token, creation time and refresh time. The file text
    // checked below confirms it, with 86400 under refreshtokentime.
    VpnTokenInfo t{"acc", "ref", 1700000000, 86400};
    ASSERT_TRUE(c.SetTokenInfo(t));
    VpnTokenInfo back;
    c.GetTokenInfo(back);
    EXPECT_EQ(back, t);
    EXPECT_NE(slurp(path).find("refreshtokentime=86400\ntokencreatetime=1700000000"), std::string::npos);

    // Unchanged: no save at all (the removed file is not written again).
    std::filesystem::remove(path);
    ASSERT_TRUE(c.SetTokenInfo(t));
    EXPECT_FALSE(exists(path));
    // One changed field is enough to cause a save, which brings the removed file back.
    t.strRefreshToken = "ref2";
    ASSERT_TRUE(c.SetTokenInfo(t));
    EXPECT_NE(slurp(path).find("refreshtoken=ref2"), std::string::npos);

    VpnTokenInfo z{"zt", "zr", 5, 6};
    c.SetZovoTokenInfo(z);
    VpnTokenInfo zb;
    c.GetZovoTokenInfo(zb);
    EXPECT_EQ(zb, z);
    zb.clear();
    EXPECT_EQ(zb, VpnTokenInfo{});
}

TEST_F(ConfigStore, GenericAccessorsReadTheIniRules)
{
    Configure c;
    // The L suffix makes this a number and not text; it reads back as the same value, 4660 in
    // decimal.
    c.SetConfigValue("base", "p2pport", 0x1234L);
    EXPECT_EQ(c.GetConfigValue("base", "p2pport", 0), 0x1234);
    c.SetConfigValue("base", "hex", "0x10");
    EXPECT_EQ(c.GetConfigValue("base", "hex", 0), 16);
    c.SetConfigValue("base", "word", "abc");
    // Text that is not a number gives the caller's default instead of 0.
    EXPECT_EQ(c.GetConfigValue("base", "word", 7), 7);
    for (const char* t : {"yes", "on", "1", "True"}) {
        c.SetConfigValue("base", "flag", t);
        // The default passed is the opposite of the expected result, here and in the next loop, so
        // the answer can only come from the stored word.
        EXPECT_TRUE(c.GetConfigValue("base", "flag", false)) << t;
    }
    for (const char* f : {"no", "off", "0", "false"}) {
        c.SetConfigValue("base", "flag", f);
        EXPECT_FALSE(c.GetConfigValue("base", "flag", true)) << f;
    }
    c.SetConfigValue("base", "flag", "maybe");
    EXPECT_TRUE(c.GetConfigValue("base", "flag", true));
    c.SetConfigValue("base", "empty", "");
    // A key with an empty value still counts as present; the default is for keys that do not
    // exist.
    EXPECT_TRUE(c.HasKey("base", "empty"));
    EXPECT_EQ(c.GetConfigValue("base", "absent", "dflt"), "dflt");
}

TEST(ConfigureInstance, IsOneProcessWideStore)
{
    // Both calls must return the same address, so that callers throughout the process share one
    // set of values.
    EXPECT_EQ(&Configure::instance(), &Configure::instance());
}
