#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <map>

#include "core/startup/service_main_linux.h"
#include "core/startup/local_auth_config.h"
#include "core/startup/service_options.h"
#include "localauth/config.h"
#include "localauth/local_auth_sdk.h"
#include "netbase/tests/temp_dir.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "platform/process/fake_process_system.h"
#include "startup_test_util.h"

using startup_test::Argv;
using startup_test::ParseOnly;

namespace {

class Options : public startup_test::RestoresGlobals {
protected:
    netbase_test::TempDir tmp;
};

// One option with a value the check expects to find after parsing.
struct Row {
    const char* long_name;  // null: short form only
    char short_name;        // 0: long form only
    const char* value;      // null: the option takes no argument
    std::function<void(ParseOnly&)> check;
};

// Every form the option can be written in: "--name v", "--name=v", "-x v", "-xv".
std::vector<std::vector<std::string>> forms(const Row& r)
{
    std::vector<std::vector<std::string>> out;
    std::string v = r.value ? r.value : "";
    if (r.long_name) {
        std::string l = std::string("--") + r.long_name;
        if (r.value) {
            out.push_back({l, v});
            out.push_back({l + "=" + v});
        } else {
            out.push_back({l});
        }
    }
    if (r.short_name) {
        std::string s = std::string("-") + r.short_name;
        if (r.value) {
            out.push_back({s, v});
            out.push_back({s + v});
        } else {
            out.push_back({s});
        }
    }
    return out;
}

std::string JoinForms(const std::vector<std::string>& args)
{
    std::string s;
    for (const auto& a : args) s += a + " ";
    return s;
}

TEST_F(Options, EveryRowSetsItsGlobalInEveryForm)
{
    std::string pwfile = tmp.File("pw");
    netbase_test::WriteFile(pwfile, "from-file\n");
    ::chmod(pwfile.c_str(), 0600);
    zvtest::TestCA ca;
    std::string cafile = ca.CAFile();

    const Row rows[] = {
        {"daemon", 'd', nullptr, [](ParseOnly& p) { EXPECT_TRUE(p.IsDaemon()); }},
        {"sn", 's', "1001", [](ParseOnly&) { EXPECT_EQ(g_strSN, "1001"); }},
        {"pwd", 0, "secret", [](ParseOnly&) { EXPECT_EQ(g_strPwd, "secret"); }},
        {"apiaddress", 'i', "api.example.com", [](ParseOnly&) { EXPECT_EQ(GetGlobalString(g_strAPIAddr), "api.example.com"); }},
        {"usehttps", 't', nullptr, [](ParseOnly&) { EXPECT_TRUE(g_bUseHttps); }},
        {"vpnsvrpos", 'v', "relay.example.com:443", [](ParseOnly&) { EXPECT_EQ(g_strVPNSvr, "relay.example.com:443"); }},
        {"vipmask", 'K', nullptr, [](ParseOnly&) { EXPECT_TRUE(g_bPreVentRouteConflict); }},
        {"ipup", 'u', "/s/up", [](ParseOnly&) { EXPECT_EQ(g_strIPUpScriptFileName, "/s/up"); }},
        {"ipdown", 'w', "/s/down", [](ParseOnly&) { EXPECT_EQ(g_strIPDownScriptFileName, "/s/down"); }},
        {"p2pinit", 'n', "/s/p2p", [](ParseOnly&) { EXPECT_EQ(g_strP2PInitScriptFileName, "/s/p2p"); }},
        {"p2ppreconn", 'c', "/s/pre", [](ParseOnly&) { EXPECT_EQ(g_strP2PPreConnScriptFileName, "/s/pre"); }},
        {"p2ppredisconn", 'o', "/s/dis", [](ParseOnly&) { EXPECT_EQ(g_strP2PPreDisconnScriptFileName, "/s/dis"); }},
        {"teskcode", 'O', "code7", [](ParseOnly&) { EXPECT_EQ(g_strTeskcode, "code7"); }},
        {"vncinit", 'C', "/s/vnc", [](ParseOnly&) { EXPECT_EQ(g_strVNCInitScriptFileName, "/s/vnc"); }},
        {"statusfile", 'S', "/run/st", [](ParseOnly&) { EXPECT_EQ(g_strStatusFileName, "/run/st"); }},
        {"logpath", 'p', " \t/var/log/zv \n", [](ParseOnly&) { EXPECT_EQ(g_strLogPath, "/var/log/zv"); }},
        {"logsize", 'z', "1048576", [](ParseOnly&) { EXPECT_EQ(g_nLogMaxSize, 1048576u); }},
        {"logmask", 'k', "0xFFFFFFF7", [](ParseOnly&) { EXPECT_EQ(g_nLogMask, 0xFFFFFFF7u); }},
        {"usersa", 'r', nullptr, [](ParseOnly&) { EXPECT_EQ(g_nUseRsa, 2); }},
        {"localip", 'I', "10.1.2.3", [](ParseOnly&) { EXPECT_EQ(g_strLocalIP, "10.1.2.3"); }},
        {"localmask", 'M', "255.255.0.0", [](ParseOnly&) { EXPECT_EQ(g_strLocalMask, "255.255.0.0"); }},
        {"reconnect", 'P', nullptr, [](ParseOnly&) { EXPECT_FALSE(g_bReconnect); }},
        {"VPNProgress", 'N', "/s/prog", [](ParseOnly&) { EXPECT_EQ(g_strVPNProgressScriptFileName, "/s/prog"); }},
        {"listen", 'l', "eth1", [](ParseOnly&) { EXPECT_EQ(g_strBindAddress, "eth1"); }},
        {"autologinAsRpc", 'A', nullptr, [](ParseOnly&) { EXPECT_TRUE(g_bAutoLoginAsRpc); }},
        {"configfileAsRpc", 'f', "  /etc/zv.ini ", [](ParseOnly&) { EXPECT_EQ(g_strConfigFileName, "/etc/zv.ini"); }},
        {"domain", 'D', "sdwan:sdwan.example.com",
         [](ParseOnly&) { EXPECT_EQ(g_mapCustomDomain, (std::map<std::string, std::string>{{"sdwan", "sdwan.example.com"}})); }},
        {"drivertype", 'T', "1", [](ParseOnly&) { EXPECT_EQ(g_eDriverType, E_DRIVER_TAP); }},
        {"mtu", 0, "1400", [](ParseOnly&) { EXPECT_EQ(g_nVncMtu, 1400); }},
        {"p2pbind", 0, "eth0", [](ParseOnly&) { EXPECT_EQ(g_strP2PBind, "eth0"); }},
        {"p2pbindv6", 0, "eth6", [](ParseOnly&) { EXPECT_EQ(g_strP2PBindIPv6, "eth6"); }},
        {"p2pipv4first", 0, "1", [](ParseOnly&) { EXPECT_EQ(g_strP2PIPv4First, "1"); }},
        {"vncname", 0, "zv0", [](ParseOnly&) { EXPECT_EQ(g_strVncName, "zv0"); }},
        {"noteskaux", 0, nullptr, [](ParseOnly&) { EXPECT_FALSE(g_bRunTeskaux); }},
        {"teskauxpath", 0, "/opt/t", [](ParseOnly&) { EXPECT_EQ(g_strTeskauxFileName, "/opt/t"); }},
        {"teskauxlogpath", 0, "/var/t", [](ParseOnly&) { EXPECT_EQ(g_strTeskauxLogPath, "/var/t"); }},
        {"teskauxpidfilename", 0, "/run/t.pid", [](ParseOnly&) { EXPECT_EQ(g_strTeskauxPidFileName, "/run/t.pid"); }},
        {"teskauxstatusfilename", 0, "/run/t.st",
         [](ParseOnly&) { EXPECT_EQ(g_strTeskauxStatusFileName, "/run/t.st"); }},
        {"nop2pfwd", 0, nullptr, [](ParseOnly&) { EXPECT_TRUE(g_bNoP2PFwd); }},
        {"notcpfwd", 0, nullptr, [](ParseOnly&) { EXPECT_TRUE(g_bNoTCPFwd); }},
        {"p2plocalport", 0, "40000", [](ParseOnly&) { EXPECT_EQ(g_nP2PLocalPort, 40000); }},
        {"p2ptcplocalport", 0, "40001", [](ParseOnly&) { EXPECT_EQ(g_nP2PTCPLocalPort, 40001); }},
        {"loginagent", 0, "agent/1.0",
         [](ParseOnly&) {
             EXPECT_EQ(g_strLoginAgent, "agent/1.0");
             EXPECT_EQ(http::user_agent(), "agent/1.0");
         }},
        {"p2psvrpos", 0, "p2p.example.com:3478", [](ParseOnly&) { EXPECT_EQ(g_strP2PSvr, "p2p.example.com:3478"); }},
        {"p2psvrkey", 0, "k3y", [](ParseOnly&) { EXPECT_EQ(g_strP2PSvrKey, "k3y"); }},
        {"natsvrpos", 0, "nat.example.com", [](ParseOnly&) { EXPECT_EQ(g_strNatSvr, "nat.example.com"); }},
        {"pinginterval", 0, "30000", [](ParseOnly&) { EXPECT_EQ(g_nP2PPingInterval, 30000); }},
        {"mlink", 0, nullptr, [](ParseOnly&) { EXPECT_TRUE(g_bMLink); }},
        {"nostunmbrs", 0, "1000,1001", [](ParseOnly&) { EXPECT_EQ(g_noStunMbrs, (std::set<uint32_t>{1000, 1001})); }},
        {"ua", 0, "ua/2",
         [](ParseOnly&) {
             EXPECT_EQ(http::user_agent(), "ua/2");
             EXPECT_TRUE(g_strLoginAgent.empty());
         }},
        {"tokenhttpport", 0, "9999", [](ParseOnly&) { EXPECT_EQ(g_nTokenHttpPort, 9999); }},
        {"certverify", 0, "false",
         [](ParseOnly&) {
             EXPECT_FALSE(g_bSslAuthCheck);
             EXPECT_FALSE(CSSLctx::GetAuthMode());
         }},
        {"reconval", 0, "7", [](ParseOnly&) { EXPECT_EQ(g_nReconnectDefaultInverval, 7); }},
        {"reconmaxval", 0, "90", [](ParseOnly&) { EXPECT_EQ(g_nReconnectMaxInverval, 90); }},
        {"p2pmirroraddr", 0, "udp_public_ip4,192.0.2.10,50001",
         [](ParseOnly&) {
             ASSERT_EQ(g_presetP2PMirrorAddrs.count(udp_public_ip4), 1u);
             EXPECT_EQ(g_presetP2PMirrorAddrs[udp_public_ip4], std::make_pair(std::string("192.0.2.10"), uint16_t{50001}));
         }},
        {"norpceventnotify", 0, nullptr, [](ParseOnly&) { EXPECT_TRUE(g_bNoRpcEventNotify); }},
        {"norpcloginnotify", 0, nullptr, [](ParseOnly&) { EXPECT_TRUE(g_bNoRpcLoginNotify); }},
        {"eventscriptfile", 0, "/s/ev", [](ParseOnly&) { EXPECT_EQ(g_strEventScriptFile, "/s/ev"); }},
        {"relogin-when-first-login-neterr", 0, nullptr, [](ParseOnly&) { EXPECT_TRUE(g_bReloginWhenFirstLoginNetErr); }},
        {"outputip", 0, "192.0.2.20", [](ParseOnly&) { EXPECT_EQ(g_strOutputIP, "192.0.2.20"); }},
        {"output-ifaces", 0, " eth1 , eth2",
         [](ParseOnly&) { EXPECT_EQ(g_outputInterfaces, (std::vector<std::string>{"eth1", "eth2"})); }},
        {nullptr, 'm', "00:11:22:33:44:55", [](ParseOnly&) { EXPECT_EQ(g_strMac, "00:11:22:33:44:55"); }},
        // The options of this build.
        {"password-file", 0, pwfile.c_str(), [](ParseOnly&) { EXPECT_EQ(g_strPwd, "from-file"); }},
        {"cafile", 0, cafile.c_str(), [&cafile](ParseOnly&) { EXPECT_EQ(CSSLctx::GetCAFile(), cafile); }},
        {"maxmsglen", 0, "131072", [](ParseOnly&) { EXPECT_EQ(kwstream::GetDefaultMaxMessageLength(), 131072u); }},
        {"lockdir", 0, tmp.path().c_str(), [this](ParseOnly&) { EXPECT_EQ(g_strLockDir, tmp.path()); }},
        {"plainhttp", 0, nullptr, [](ParseOnly&) { EXPECT_FALSE(g_bUseHttps); }},
        {"keepalive", 0, "1000", [](ParseOnly&) { EXPECT_EQ(CVpnRelaySettings::KeepAliveIntervalMs(), 1000u); }},
        {"dispatch", 0, "https://api.test:8443",
         [](ParseOnly&) { EXPECT_EQ(CVpnHttpSettings::DispatchGateway(), "https://api.test:8443"); }},
        {"overlay-api", 0, "https://api.test:8443",
         [](ParseOnly&) { EXPECT_EQ(CVpnClientSettings::DirerizBase(), "https://api.test:8443"); }},
        {"upgrade-key", 0, "/etc/vynent/upgrade-key.pem",
         [](ParseOnly&) { EXPECT_EQ(CVpnClientSettings::UpgradeKeyFile(), "/etc/vynent/upgrade-key.pem"); }},
        {"upgrade-dir", 0, "/srv/upgrade",
         [](ParseOnly&) { EXPECT_EQ(CVpnClientSettings::UpgradeDir(), "/srv/upgrade"); }},
        {"upgrade-dpkg-root", 0, "/srv/dpkg-root",
         [](ParseOnly&) {
             EXPECT_EQ(CVpnClientSettings::UpgradeInstaller(),
                       (std::vector<std::string>{"/usr/bin/dpkg", "--root=/srv/dpkg-root", "--force-script-chrootless",
                                                 "--log=/dev/null", "-i"}));
         }},
        {"desktop-app", 0, "/opt/razeduzo/bin/Razeduzo_download",
         [](ParseOnly&) { EXPECT_EQ(CVpnClientSettings::DesktopApplication(), "/opt/razeduzo/bin/Razeduzo_download"); }},
        {"overlay-program", 0, "/opt/overlay/bin",
         [](ParseOnly&) { EXPECT_EQ(DirerizModule::DefaultSettings().binary, "/opt/overlay/bin"); }},
        {"overlay-workdir", 0, "/srv/overlay",
         [](ParseOnly&) { EXPECT_EQ(DirerizModule::DefaultSettings().workdir, "/srv/overlay"); }},
        {"overlay-logdir", 0, "/var/log/ov",
         [](ParseOnly&) { EXPECT_EQ(DirerizModule::DefaultSettings().logdir, "/var/log/ov"); }},
        {"keepalive-timeout", 0, "3000",
         [](ParseOnly&) { EXPECT_EQ(CVpnRelaySettings::KeepAliveTimeoutMs(), 3000u); }},
        {"p2pidletimeout", 0, "3000", [](ParseOnly&) { EXPECT_EQ(udp_service::idle_timeout_ms(), 3000u); }},
        {"probe-target", 0, " 203.0.113.10 , 2001:db8::10",
         [](ParseOnly&) {
             EXPECT_EQ(VpnIPHelper::ProbeTargetV4(), "203.0.113.10");
             EXPECT_EQ(VpnIPHelper::ProbeTargetV6(), "2001:db8::10");
         }},
    };
    for (const Row& row : rows) {
        for (const auto& args : forms(row)) {
            SCOPED_TRACE(JoinForms(args));
            saved_.Restore();
            if (row.long_name && std::string(row.long_name) == "usehttps") g_bUseHttps = false;
            ParseOnly p;
            EXPECT_TRUE(p.ParseArgs(args));
            row.check(p);
        }
    }
}

TEST_F(Options, RpcChangesNothing)
{
    for (const char* form : {"-R", "--rpc"}) {
        ParseOnly p;
        EXPECT_TRUE(p.ParseArgs({form}));
        EXPECT_TRUE(GlobalsSnapshot::Take() == saved_) << form;
        EXPECT_FALSE(p.IsDaemon());
    }
}

TEST_F(Options, UsekaccSaysItIsUnsupportedAndGoesOn)
{
    ::testing::internal::CaptureStderr();
    ParseOnly p;
    EXPECT_TRUE(p.ParseArgs({"--usekacc", "-s", "7"}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "no support kernel accelerate feature\n");
    EXPECT_EQ(g_strSN, "7");
}

std::string HelpText()
{
    ::testing::internal::CaptureStdout();
    ParseOnly().PrintHelp();
    return ::testing::internal::GetCapturedStdout();
}

TEST_F(Options, OptionsThatEndParsingGiveFalse)
{
    struct Case {
        std::vector<std::string> args;
        std::string stdout_starts;
    } cases[] = {
        {{"-W"}, HelpText()},
        {{"--help"}, HelpText()},  // the long form needs an argument
        {{"--no-such-option"}, HelpText()},
        {{"-x"}, HelpText()},
        {{"-s"}, HelpText()},  // missing argument
        {{"-V"}, "4.0.5, date:"},
        {{"--version"}, "4.0.5, date:"},
        {{"--chkbyteorder"}, "machine byte order : little endian\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(JoinForms(c.args));
        ::testing::internal::CaptureStdout();
        ParseOnly p;
        EXPECT_FALSE(p.ParseArgs(c.args));
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.substr(0, c.stdout_starts.size()), c.stdout_starts);
    }
}

TEST_F(Options, VersionLineCarriesTheBuildDate)
{
    ::testing::internal::CaptureStdout();
    ParseOnly p;
    EXPECT_FALSE(p.ParseArgs({"-V"}));
    EXPECT_THAT(::testing::internal::GetCapturedStdout(),
                ::testing::MatchesRegex("4\\.0\\.5, date:[A-Z][a-z][a-z] [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\n"));
}

TEST_F(Options, LowerVTakesTheRelayAddress)
{
    ParseOnly p;
    EXPECT_TRUE(p.ParseArgs({"-v", "relay.example.com"}));
    EXPECT_EQ(g_strVPNSvr, "relay.example.com");
}

TEST_F(Options, HelpWithAnArgumentOrShortEndsTheProcessWithZero)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ParseOnly().ParseArgs({"--help", "x"}), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(ParseOnly().ParseArgs({"-h"}), ::testing::ExitedWithCode(0), "");
}

TEST_F(Options, BadMirrorAddressEndsTheProcessWithOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* bad : {"bogus", "udp_public_ip4,192.0.2.10", "nosuchtype,192.0.2.10,1", "udp_public_ip4,,5",
                            "udp_public_ip4,192.0.2.10,0", "udp_public_ip4,192.0.2.10,65536"}) {
        EXPECT_EXIT(ParseOnly().ParseArgs({"--p2pmirroraddr", bad}), ::testing::ExitedWithCode(1),
                    std::string("wrong p2p preset mirror address value : ") + bad)
            << bad;
    }
}

TEST_F(Options, CertificateCheckIsClearedOnlyByExactlyFalse)
{
    struct Case {
        const char* value;
        bool verify;
    } cases[] = {{"false", false}, {"FALSE", true}, {"False", true}, {"true", true}, {"0", true}, {"", true}};
    for (const Case& c : cases) {
        saved_.Restore();
        CSSLctx::SetAuthMode(!c.verify);  // Parse must set it either way
        ParseOnly p;
        EXPECT_TRUE(p.ParseArgs({"--certverify", c.value}));
        EXPECT_EQ(g_bSslAuthCheck.load(), c.verify) << c.value;
        EXPECT_EQ(CSSLctx::GetAuthMode(), c.verify) << c.value;
    }
}

TEST_F(Options, LoginAgentAndUaBothSetTheUserAgent)
{
    ParseOnly p;
    EXPECT_TRUE(p.ParseArgs({"--ua", "same/1"}));
    EXPECT_EQ(http::user_agent(), "same/1");
    EXPECT_TRUE(g_strLoginAgent.empty());
    EXPECT_TRUE(p.ParseArgs({"--loginagent", "same/1"}));
    EXPECT_EQ(http::user_agent(), "same/1");
    EXPECT_EQ(g_strLoginAgent, "same/1");
}

TEST_F(Options, DomainValuesAndTheirMessage)
{
    struct Case {
        const char* value;
        std::pair<std::string, std::string> stored;
        bool message;
    } cases[] = {
        {"sdwan:sdwan.example.com", {"sdwan", "sdwan.example.com"}, false},
        {"  client:c.example.com \t", {"client", "c.example.com"}, false},
        {"t:", {"t", ""}, true},
        {":host.example.com", {"", "host.example.com"}, true},
        {"justone", {"", ""}, true},
        {"a:b:c", {"", ""}, true},
    };
    for (const Case& c : cases) {
        saved_.Restore();
        ::testing::internal::CaptureStdout();
        ParseOnly p;
        EXPECT_TRUE(p.ParseArgs({"-D", c.value}));
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.message ? std::string("domain param  shudn't empty: ") + c.value + "\n" : "") << c.value;
        EXPECT_EQ(g_mapCustomDomain, (std::map<std::string, std::string>{c.stored})) << c.value;
    }
}

TEST_F(Options, LaterDomainOfTheSameTypeWins)
{
    ParseOnly p;
    EXPECT_TRUE(p.ParseArgs({"-D", "sdwan:first.example.com", "--domain=client:c.example.com", "-D",
                             "sdwan:second.example.com"}));
    EXPECT_EQ(g_mapCustomDomain, (std::map<std::string, std::string>{{"client", "c.example.com"},
                                                                      {"sdwan", "second.example.com"}}));
}

TEST_F(Options, MemberIdsAreReadLikeAtoi)
{
    ParseOnly p;
    EXPECT_TRUE(p.ParseArgs({"--nostunmbrs", "1000,abc,1002"}));
    EXPECT_EQ(g_noStunMbrs, (std::set<uint32_t>{1000, 0, 1002}));
}

TEST(ParseIntLikeAtoi, GivesAtoisResultAndClampsBeyondInt)
{
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"12", 12},       {"12abc", 12},        {"abc", 0},          {"", 0},
        {"  42", 42},     {"-7", -7},           {"+5", 5},           {"0x10", 0},
        {"2147483647", INT_MAX}, {"2147483648", INT_MAX}, {"99999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN}, {"-99999999999", INT_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseIntLikeAtoi(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(ParseIntLikeAtoi(nullptr), 0);
}

TEST_F(Options, NumbersBeyondTheirGlobalAreClampedNotWrapped)
{
    ParseOnly p;
    EXPECT_TRUE(p.ParseArgs({"--p2plocalport", "70000", "--p2ptcplocalport", "-1", "-z", "-5"}));
    EXPECT_EQ(g_nP2PLocalPort, 65535);
    EXPECT_EQ(g_nP2PTCPLocalPort, 0);
    EXPECT_EQ(g_nLogMaxSize, 0u);
    EXPECT_TRUE(p.ParseArgs({"--mtu", "abc", "--reconval", "12s"}));
    EXPECT_EQ(g_nVncMtu, 0);
    EXPECT_EQ(g_nReconnectDefaultInverval, 12);
}

TEST_F(Options, LogMaskTakesAnyBase)
{
    struct Case {
        const char* text;
        uint64_t mask;
    } cases[] = {{"15", 15}, {"0x1F", 31}, {"010", 8}, {"7junk", 7}, {"junk", 0}};
    for (const Case& c : cases) {
        ParseOnly p;
        EXPECT_TRUE(p.ParseArgs({"-k", c.text}));
        EXPECT_EQ(g_nLogMask, c.mask) << c.text;
    }
}

TEST_F(Options, ParsingTwiceStartsAfresh)
{
    ParseOnly p;
    EXPECT_TRUE(p.ParseArgs({"-s", "first", "-t"}));
    EXPECT_TRUE(p.ParseArgs({"-s", "second"}));
    EXPECT_EQ(g_strSN, "second");
}

TEST_F(Options, PasswordIsWipedFromTheArguments)
{
    for (std::vector<std::string> args : {std::vector<std::string>{"-s", "1001", "--pwd", "secret"},
                                          std::vector<std::string>{"--pwd=secret", "-t"},
                                          std::vector<std::string>{"--pw", "secret"}}) {
        Argv a(args);
        ParseOnly p;
        EXPECT_TRUE(p.Parse(a.argc(), a.argv()));
        EXPECT_EQ(g_strPwd, "secret");
        EXPECT_EQ(a.Joined().find("secret"), std::string::npos) << a.Joined();
    }
}

TEST_F(Options, PasswordIsWipedWhenParsingFails)
{
    Argv a({"--pwd", "secret", "-W"});
    ::testing::internal::CaptureStdout();
    ParseOnly p;
    EXPECT_FALSE(p.Parse(a.argc(), a.argv()));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(a.Joined().find("secret"), std::string::npos);
}

TEST_F(Options, HttpsIsTheDefaultAndPlainHttpMustBeAsked)
{
    ParseOnly p;
    EXPECT_TRUE(p.ParseArgs({}));
    EXPECT_TRUE(g_bUseHttps);
    EXPECT_TRUE(p.ParseArgs({"-t", "--plainhttp"}));
    EXPECT_FALSE(g_bUseHttps);
    EXPECT_TRUE(p.ParseArgs({"--plainhttp", "-t"}));
    EXPECT_TRUE(g_bUseHttps);
}

TEST_F(Options, MaxMessageLengthOutsideItsRangeIsRefused)
{
    for (const char* bad : {"65535", "1073741825", "abc", "-1", "", "100k", " 70000", "18446744073709551616"}) {
        ::testing::internal::CaptureStderr();
        ParseOnly p;
        EXPECT_FALSE(p.ParseArgs({"--maxmsglen", bad})) << bad;
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("--maxmsglen"), std::string::npos) << bad;
        EXPECT_EQ(kwstream::GetDefaultMaxMessageLength(), saved_.max_message_length);
    }
    for (uint64_t good : {kMinMaxMessageLength, kMaxMaxMessageLength}) {
        ParseOnly p;
        EXPECT_TRUE(p.ParseArgs({"--maxmsglen", std::to_string(good)}));
        EXPECT_EQ(kwstream::GetDefaultMaxMessageLength(), good);
    }
}

TEST_F(Options, KeepAliveSettingsDefaultToTheRelaysCustomAndRefuseValuesOutOfRange)
{
    EXPECT_EQ(CVpnRelaySettings::KeepAliveIntervalMs(), 60000u);
    EXPECT_EQ(CVpnRelaySettings::KeepAliveTimeoutMs(), 100000u);
    for (const char* option : {"--keepalive", "--keepalive-timeout"}) {
        for (const char* bad : {"99", "86400001", "abc", "-1", "", "5s", " 1000"}) {
            ::testing::internal::CaptureStderr();
            ParseOnly p;
            EXPECT_FALSE(p.ParseArgs({option, bad})) << option << " " << bad;
            EXPECT_NE(::testing::internal::GetCapturedStderr().find(option), std::string::npos) << bad;
            EXPECT_EQ(CVpnRelaySettings::KeepAliveIntervalMs(), saved_.keepalive_interval_ms);
            EXPECT_EQ(CVpnRelaySettings::KeepAliveTimeoutMs(), saved_.keepalive_timeout_ms);
        }
    }
}

TEST_F(Options, P2PIdleTimeoutDefaultsTo90SecondsAndRefusesValuesOutOfRange)
{
    EXPECT_EQ(udp_service::idle_timeout_ms(), 90000u);
    for (const char* bad : {"499", "3600001", "abc", "-1", "", "3s"}) {
        ::testing::internal::CaptureStderr();
        ParseOnly p;
        EXPECT_FALSE(p.ParseArgs({"--p2pidletimeout", bad})) << bad;
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("--p2pidletimeout"), std::string::npos) << bad;
        EXPECT_EQ(udp_service::idle_timeout_ms(), 90000u) << bad;
    }
}

TEST_F(Options, ProbeTargetIsALiteralAddressOfEachFamily)
{
    // Without the IPv6 part that one keeps its default.
    ParseOnly p;
    EXPECT_TRUE(p.ParseArgs({"--probe-target", "203.0.113.10"}));
    EXPECT_EQ(VpnIPHelper::ProbeTargetV4(), "203.0.113.10");
    EXPECT_EQ(VpnIPHelper::ProbeTargetV6(), "2400:3200::1");
    saved_.Restore();
    for (const char* bad : {"", "api.test", "2001:db8::10", "203.0.113.10,203.0.113.11", "203.0.113.10,", "1.2.3"}) {
        ::testing::internal::CaptureStderr();
        ParseOnly q;
        EXPECT_FALSE(q.ParseArgs({"--probe-target", bad})) << bad;
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("--probe-target"), std::string::npos) << bad;
        EXPECT_EQ(VpnIPHelper::ProbeTargetV4(), saved_.probe_target_v4) << bad;
        EXPECT_EQ(VpnIPHelper::ProbeTargetV6(), saved_.probe_target_v6) << bad;
    }
}

TEST_F(Options, DispatchIsAnHttpsBaseAddressOnly)
{
    for (const char* option : {"--dispatch", "--overlay-api"}) {
        for (const char* bad : {"http://api.test", "api.test:8443", "https://", "https://h/path", "https://u@h", ""}) {
            ::testing::internal::CaptureStderr();
            ParseOnly p;
            EXPECT_FALSE(p.ParseArgs({option, bad})) << bad;
            EXPECT_NE(::testing::internal::GetCapturedStderr().find(option), std::string::npos) << bad;
            EXPECT_EQ(CVpnHttpSettings::DispatchGateway(), saved_.dispatch_gateway);
            EXPECT_EQ(CVpnClientSettings::DirerizBase(), saved_.direriz_base);
        }
    }
}

TEST_F(Options, OverlayPathsAreAbsoluteOnly)
{
    for (const char* option : {"--overlay-program", "--overlay-workdir", "--overlay-logdir"}) {
        for (const char* bad : {"relative/bin", "", " ", "./x"}) {
            ::testing::internal::CaptureStderr();
            ParseOnly p;
            EXPECT_FALSE(p.ParseArgs({option, bad})) << option << " " << bad;
            EXPECT_NE(::testing::internal::GetCapturedStderr().find(option), std::string::npos) << bad;
            EXPECT_EQ(GlobalsSnapshot::Take(), saved_) << option << " " << bad;
        }
    }
}

TEST_F(Options, UpgradePathsAreAbsoluteOnlyAndNoKeyByDefault)
{
    CVpnClientSettings::Reset();
    EXPECT_EQ(CVpnClientSettings::UpgradeKeyFile(), "");
    for (const char* option : {"--upgrade-key", "--upgrade-dir", "--upgrade-dpkg-root"}) {
        for (const char* bad : {"upgrade-key.pem", "", " ", "./x"}) {
            ::testing::internal::CaptureStderr();
            ParseOnly p;
            EXPECT_FALSE(p.ParseArgs({option, bad})) << option << " " << bad;
            EXPECT_NE(::testing::internal::GetCapturedStderr().find(option), std::string::npos) << bad;
        }
    }
    EXPECT_EQ(CVpnClientSettings::UpgradeKeyFile(), "");
    EXPECT_EQ(CVpnClientSettings::UpgradeDir(), CVpnClientSettings::kDefaultUpgradeDir);
    EXPECT_EQ(CVpnClientSettings::UpgradeInstaller(), (std::vector<std::string>{"/usr/bin/dpkg", "-i"}));
}

TEST_F(Options, DesktopAppIsAnAbsolutePathAndDefaultsToTheInstalledProgram)
{
    CVpnClientSettings::Reset();
    EXPECT_EQ(CVpnClientSettings::DesktopApplication(), "/usr/bin/Razeduzo_download");
    for (const char* bad : {"Razeduzo_download", "", " ", "./x", "/usr/bin/x;reboot"}) {
        ::testing::internal::CaptureStderr();
        ParseOnly p;
        EXPECT_FALSE(p.ParseArgs({"--desktop-app", bad})) << bad;
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("--desktop-app"), std::string::npos) << bad;
        EXPECT_EQ(CVpnClientSettings::DesktopApplication(), "/usr/bin/Razeduzo_download") << bad;
    }
}

TEST_F(Options, CAFileWithoutACertificateIsRefused)
{
    std::string text = tmp.File("not-a-cert.pem");
    netbase_test::WriteFile(text, "just words\n");
    std::string key = tmp.File("key.pem");
    {
        zvtest::PkeyPtr k = zvtest::MakeKey();
        FILE* f = std::fopen(key.c_str(), "w");
        ASSERT_NE(f, nullptr);
        PEM_write_PrivateKey(f, k.get(), nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
    }
    for (const std::string& path : {text, key, tmp.File("missing.pem")}) {
        ::testing::internal::CaptureStderr();
        ParseOnly p;
        EXPECT_FALSE(p.ParseArgs({"--cafile", path})) << path;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "no certificate in CA file " + path + "\n");
        EXPECT_EQ(CSSLctx::GetCAFile(), saved_.ca_file);
    }
}

TEST_F(Options, LockDirMovesTheSingleInstanceLock)
{
    ServiceMainLinux s;
    EXPECT_EQ(s.SingletonLockPath(), "/tmp/vynvpnsvr_mutex");
    EXPECT_EQ(s.RpcLockPath(), "/tmp/vynvpnsvr_rpc_mutex");
    Argv a({"--lockdir", tmp.path()});
    EXPECT_TRUE(s.Parse(a.argc(), a.argv()));
    EXPECT_EQ(s.SingletonLockPath(), tmp.path() + "/vynvpnsvr_mutex");
    EXPECT_EQ(s.RpcLockPath(), tmp.path() + "/vynvpnsvr_rpc_mutex");

    ::testing::internal::CaptureStderr();
    ParseOnly p;
    EXPECT_FALSE(p.ParseArgs({"--lockdir", tmp.File("no-such-folder")}));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("is not a folder"), std::string::npos);
}

TEST(ShellUi, OnlyAnOrdinaryUsersProcessOfTheProductCounts)
{
    struct Case {
        const char* what;
        zv::platform::ProcessEntry process;
        bool shell;
    };
    const int self = static_cast<int>(::getpid());
    const Case cases[] = {
        {"the desktop application", {4001, 1000, "Razeduzo_vynvpn"}, true},
        {"the enterprise shell", {4002, 1000, "vynenterprise-ui"}, true},
        {"the same, run by root", {4003, 0, "vynvpn-ui"}, false},
        {"an unknown owner", {4004, zv::platform::kNoUid, "vynvpn-ui"}, false},
        {"another daemon of a user", {4005, 1000, "vynvpn-enterprise"}, false},
        {"the admin client", {4006, 1000, "vynvpn-cli"}, false},
        {"this process", {self, 1000, "vynvpn-ui"}, false},
        {"an unrelated program", {4007, 1000, "bash"}, false},
    };
    zv::platform::FakeProcessSystem procs;
    zv::platform::SetProcessSystem(&procs);
    ServiceMainLinux s;
    for (const Case& c : cases) {
        procs.processes = {{1, 0, "systemd"}, c.process};
        EXPECT_EQ(s.IsShellUIExist(), c.shell) << c.what;
    }
    procs.processes.clear();
    EXPECT_FALSE(s.IsShellUIExist()) << "no process at all";
    zv::platform::SetProcessSystem(nullptr);
}

// The long names as they stood before this build added its own; every
// abbreviation that named one of them alone must still name it.
const char* const kOriginalLongNames[] = {
    "daemon", "sn", "pwd", "apiaddress", "usehttps", "vpnsvrpos", "vipmask", "ipup", "ipdown", "p2pinit",
    "p2ppreconn", "p2ppredisconn", "teskcode", "vncinit", "statusfile", "logpath", "logsize", "logmask", "usersa",
    "rpc", "localip", "localmask", "reconnect", "VPNProgress", "listen", "autologinAsRpc", "configfileAsRpc",
    "domain", "drivertype", "version", "mtu", "p2pbind", "p2pbindv6", "p2pipv4first", "vncname", "noteskaux",
    "teskauxpath", "teskauxlogpath", "teskauxpidfilename", "teskauxstatusfilename", "chkbyteorder", "nop2pfwd",
    "notcpfwd", "p2plocalport", "p2ptcplocalport", "loginagent", "p2psvrpos", "p2psvrkey", "natsvrpos",
    "pinginterval", "mlink", "nostunmbrs", "ua", "tokenhttpport", "certverify", "usekacc", "reconval",
    "reconmaxval", "p2pmirroraddr", "norpceventnotify", "norpcloginnotify", "eventscriptfile",
    "relogin-when-first-login-neterr", "outputip", "output-ifaces", "help",
};

int OptionValue(const std::string& name)
{
    for (const option* o = ServiceLongOptions(); o->name; ++o)
        if (name == o->name) return o->val;
    return -1;
}

// What getopt_long makes of "--<prefix> x" with the daemon's table.
int Resolve(const std::string& prefix)
{
    Argv a({"--" + prefix, "x"});
    optind = 0;
    opterr = 0;
    int index = 0;
    int c = ::getopt_long(a.argc(), a.argv(), kServiceShortOptions, ServiceLongOptions(), &index);
    opterr = 1;
    optind = 0;
    return c;
}

TEST(OptionTable, HasTheSixtySixRowsAndNineteenOfThisBuild)
{
    EXPECT_EQ(sizeof kOriginalLongNames / sizeof kOriginalLongNames[0], 66u);
    EXPECT_EQ(ServiceLongOptionCount(), 85u);
    for (const char* name : kOriginalLongNames) EXPECT_NE(OptionValue(name), -1) << name;
    std::set<int> values;
    for (const option* o = ServiceLongOptions(); o->name; ++o) {
        EXPECT_EQ(o->flag, nullptr) << o->name;
        EXPECT_TRUE(values.insert(o->val).second) << o->name << " shares its value";
    }
}

TEST(OptionTable, EveryUniqueAbbreviationStaysUnique)
{
    int checked = 0;
    for (const char* target : kOriginalLongNames) {
        const std::string full = target;
        for (size_t len = 1; len <= full.size(); ++len) {
            const std::string prefix = full.substr(0, len);
            int matches = 0;
            bool exact_other = false;
            for (const char* other : kOriginalLongNames) {
                if (std::string(other).starts_with(prefix)) ++matches;
                if (prefix == other && full != other) exact_other = true;
            }
            bool names_target = !exact_other && (matches == 1 || prefix == full);
            if (!names_target) continue;
            EXPECT_EQ(Resolve(prefix), OptionValue(full)) << "--" << prefix << " no longer means --" << full;
            ++checked;
        }
    }
    EXPECT_GT(checked, 300);
    EXPECT_EQ(Resolve("pw"), kOptPwd);
    EXPECT_EQ(Resolve("pa"), kOptPasswordFile);
}

}  // namespace

namespace {

TEST_F(Options, LocalAuthConfigIsTakenOnlyFromARootFileNobodyElseWrites)
{
    const std::string doc = R"({"server":{"http":{}},"service":{"clientapi":{},"userauth":{}}})";
    const std::string path = tmp.path() + "/localauth.json";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(doc.c_str(), f);
    std::fclose(f);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ParseOnly p;
    EXPECT_TRUE(p.ParseArgs({"--localauth-config", path}));
    EXPECT_FALSE(LocalAuthConfigRefused());
    EXPECT_EQ(localauth::DefaultConfigDocument(), doc);

    const std::string link = tmp.path() + "/link.json";
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string file;
    };
    const Case cases[] = {
        {"group-writable", [&] { ::chmod(path.c_str(), 0664); }, path},
        {"other-writable", [&] { ::chmod(path.c_str(), 0646); }, path},
        {"another owner", [&] {
             ::chmod(path.c_str(), 0600);
             (void)::chown(path.c_str(), 65534, 65534);
         }, path},
        {"a link", [&] { (void)::chown(path.c_str(), 0, 0); }, link},
        {"missing", [] {}, tmp.path() + "/none.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        ::testing::internal::CaptureStderr();
        ParseOnly q;
        EXPECT_TRUE(q.ParseArgs({"--localauth-config", c.file}));
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("the local authorization service stays off"),
                  std::string::npos);
        EXPECT_TRUE(LocalAuthConfigRefused());
        EXPECT_EQ(localauth::DefaultConfigDocument(), localauth::Config::BuiltInDocument());
    }
    // Each start reads the option afresh.
    ParseOnly r;
    EXPECT_TRUE(r.ParseArgs({"-s", "alice"}));
    EXPECT_FALSE(LocalAuthConfigRefused());
}

}  // namespace
