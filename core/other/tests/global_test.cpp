/*
 * Pins the starting values of the process-wide option variables and checks the routine that masks
 * a password in an argument vector. The default tests read the globals directly, so they hold only
 * while nothing earlier in the same process has changed them; the one test that writes a global
 * puts the old value back. The masking tests build a writable argument vector from strings, pass
 * it in, and compare both the returned count and every argument afterwards.
 */
#include "core/other/global.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

TEST(GlobalOptions, DefaultsBeforeParsing)
{
    EXPECT_EQ(g_strLogPath, "log");
    EXPECT_EQ(g_nLogMask, 0xFFFFFFFFu);
    EXPECT_EQ(g_nLogMaxSize, 16u * 1024 * 1024);
    EXPECT_EQ(g_strRegion, "mainland");
    EXPECT_EQ(g_nVncMtu, 1300);
    EXPECT_EQ(g_nMaxPreStun, 10);
    EXPECT_EQ(g_strVncName, "zovo_vnc");
    EXPECT_EQ(g_eDriverType, E_DRIVER_TUN);
    // Pins the number besides the enumerator: renumbering the enum would pass the comparison above
    // but fail here.
    EXPECT_EQ(static_cast<int32_t>(g_eDriverType), 2);
    EXPECT_TRUE(g_bReconnect);
    EXPECT_TRUE(g_bSslAuthCheck);
    EXPECT_FALSE(g_bStopApp);
    EXPECT_TRUE(g_bUseHttps);
    EXPECT_EQ(g_strLockDir, "/tmp");
    EXPECT_EQ(g_nUseRsa, 0);
    EXPECT_EQ(g_nP2PLocalPort, 0);
    EXPECT_EQ(g_nP2PTCPLocalPort, 0);
    EXPECT_EQ(g_strAPIAddr, kDefaultAPIAddr);
    EXPECT_FALSE(g_strAPIAddr.empty());
    EXPECT_TRUE(g_strSN.empty());
    EXPECT_TRUE(g_strPwd.empty());
    EXPECT_TRUE(g_strConfigFileName.empty());
    EXPECT_TRUE(g_mapCustomDomain.empty());
    EXPECT_TRUE(g_noStunMbrs.empty());
    EXPECT_TRUE(g_presetP2PMirrorAddrs.empty());
    EXPECT_TRUE(g_outputInterfaces.empty());
}

TEST(GlobalOptions, DefaultsOfOptionsNothingReads)
{
    EXPECT_EQ(g_strStatusFileName, "/tmp/rerivuvuro_status");
    EXPECT_EQ(g_strVPNProgressScriptFileName, "vpnprogress.d");
    EXPECT_TRUE(g_bRunTeskaux);
    EXPECT_EQ(g_strTeskauxLogPath, "/tmp");
    EXPECT_EQ(g_strTeskauxPidFileName, "/tmp/teskaux_pid");
    EXPECT_EQ(g_strTeskauxStatusFileName, "/tmp/teskaux_status");
    EXPECT_EQ(g_nP2PPingInterval, 600000);
    EXPECT_EQ(g_nTokenHttpPort, 9876);
    EXPECT_EQ(g_nReconnectDefaultInverval, 5);
    EXPECT_EQ(g_nReconnectMaxInverval, 60);
    EXPECT_FALSE(g_bRouteGuard);
    EXPECT_EQ(g_nQuicPort, 1);
}

TEST(GlobalOptions, PasswordCipherKeyDefaultsToTheStoredFilesKey)
{
    EXPECT_EQ(g_strPwdCipherKey, kDefaultPwdCipherKey);
    // Catches a change of the key's length, which the comparison above would miss if both of its
    // sides changed together.
    EXPECT_EQ(std::strlen(kDefaultPwdCipherKey), 26u);
}

TEST(GlobalOptions, GuardedStringsReadBackWhatWasSet)
{
    // Saved first because the default test expects "mainland"; a leftover "overseas" would fail it
    // in a shuffled or repeated run.
    std::string saved = GetGlobalString(g_strRegion);
    SetGlobalString(g_strRegion, "overseas");
    EXPECT_EQ(GetGlobalString(g_strRegion), "overseas");
    SetGlobalString(g_strRegion, saved);
    EXPECT_EQ(g_strRegion, "mainland");
}

namespace {
// Writable argument memory laid out like a real argv.
struct Argv {
    // Takes the strings by value and moves them into the store before any pointer is collected.
    // The pointers aim into store's own strings, so store must not grow afterwards, and a copy of
    // this struct would still point into the source's strings.
    explicit Argv(std::vector<std::string> args) : store(std::move(args))
    {
        for (auto& s : store) ptrs.push_back(s.data());
        // C ends argv with a null pointer; argc() counts store, so this entry is not included.
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(store.size()); }
    char** argv() { return ptrs.data(); }
    std::vector<std::string> store;
    std::vector<char*> ptrs;
};
}  // namespace

TEST(HidePasswordArguments, WipesEveryFormOfThePasswordOption)
{
    struct Case {
        std::vector<std::string> in;
        std::vector<std::string> out;
        // Expected return value: how many password values were found. An empty value counts too,
        // as the "--pwd=" row shows, while a final "--pwd" with no value after it gives 0.
        int wiped;
    } cases[] = {
        {{"vynvpn", "-s", "1001", "--pwd", "secret"}, {"vynvpn", "-s", "1001", "--pwd", "xxxxxx"}, 1},
        {{"vynvpn", "--pwd=hunter2", "-t"}, {"vynvpn", "--pwd=xxxxxxx", "-t"}, 1},
        {{"vynvpn", "--pw", "abc"}, {"vynvpn", "--pw", "xxx"}, 1},
        {{"vynvpn", "--pw=abc"}, {"vynvpn", "--pw=xxx"}, 1},
        {{"vynvpn", "--pwd", "a", "--pwd", "bb"}, {"vynvpn", "--pwd", "x", "--pwd", "xx"}, 2},
        {{"vynvpn", "--pwd="}, {"vynvpn", "--pwd="}, 1},
        // Not the password option, or no longer options at all.
        {{"vynvpn", "--p2psvrpos", "host"}, {"vynvpn", "--p2psvrpos", "host"}, 0},
        {{"vynvpn", "--pwdx", "keep"}, {"vynvpn", "--pwdx", "keep"}, 0},
        {{"vynvpn", "-p", "logdir"}, {"vynvpn", "-p", "logdir"}, 0},
        {{"vynvpn", "--", "--pwd", "keep"}, {"vynvpn", "--", "--pwd", "keep"}, 0},
        {{"vynvpn", "--pwd"}, {"vynvpn", "--pwd"}, 0},
    };
    for (auto& c : cases) {
        // The constructor receives a copy, so masking in place leaves c.in intact for the failure
        // labels, which need at least two arguments in each row.
        Argv a(c.in);
        EXPECT_EQ(HidePasswordArguments(a.argc(), a.argv()), c.wiped) << c.in[1];
        for (size_t i = 0; i < c.out.size(); ++i) EXPECT_STREQ(a.argv()[i], c.out[i].c_str()) << c.in[1];
    }
}

TEST(HidePasswordArguments, NullArgumentVectorIsHarmless)
{
    EXPECT_EQ(HidePasswordArguments(0, nullptr), 0);
}
