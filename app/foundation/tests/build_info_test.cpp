// The build options file's two readers and what the build information makes
// of them: region and identifiers, beta flag, version texts, user agent.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/foundation/build_info/region_config.h"
#include "app/foundation/build_info/ruz_app_build_info.h"
#include "app/foundation/build_info/ruz_package_option.h"
#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/platform/system_log.h"
#include "app/foundation/runtime/runtime.h"

namespace {

// `global` and `mainland` are separate expectations because a region can be neither: "Global"
// expects false for both.
struct RegionCase {
    const char* what;
    std::string text;
    std::string region;
    bool global, mainland;
};

TEST(RegionConfig, RegionLinesTable)
{
    // The row with bad bytes starts with a well-formed region line and still expects the default:
    // one invalid sequence discards the whole text, not just its own line.
    const RegionCase cases[] = {
        {"blanks around the equals sign", "region = global\n", "global", true, false},
        {"capitals are another region", "region=Global\n", "Global", false, false},
        {"comment, no value, no key are skipped", "#region=global\nregion=\n=global\n", "mainland", false, true},
        {"the later line counts", "region=global\nregion=mainland\n", "mainland", false, true},
        {"CRLF reads as LF", "region=global\r\napp_group_teskbox=g\r\n", "global", true, false},
        {"tabs and no-break spaces trimmed", "\tregion\t=\u00a0global \n", "global", true, false},
        {"a Unicode line separator ends a line", "x=1\u2028region=global", "global", true, false},
        {"no UTF-8: empty table", "region=global\n\xff\xfe", "mainland", false, true},
        {"empty file", "", "mainland", false, true},
    };
    for (const auto& c : cases) {
        auto table = RegionConfig::ParseTable(c.text);
        auto it = table.find("region");
        // The default is supplied here, not by ParseTable, so a row that expects "mainland" passes
        // whether the key is absent or holds that very word.
        std::string region = it == table.end() ? "mainland" : it->second;
        EXPECT_EQ(region, c.region) << c.what;
        // These compare the parsed text itself, with case counting; the class's own region members
        // are exercised in the test on the bundle's file.
        EXPECT_EQ(region == "global", c.global) << c.what;
        EXPECT_EQ(region == "mainland", c.mainland) << c.what;
    }
}

// Installs a fake bundle with the given config.txt and a recording system log. The region table
// and the shared package options are reset at both ends, so that one case's file does not answer
// for the next. Passing nullopt stands for a bundle without the file, which differs from an empty
// one.
struct BundleScope {
    explicit BundleScope(std::optional<std::string> config_txt)
        : bundle(std::make_shared<FakeBundle>()), scope(bundle), log(std::make_shared<RecordingSystemLog>()),
          log_scope(log)
    {
        bundle->SetResource("config.txt", std::move(config_txt));
        bundle->SetString("en", "ABOUT_RUZ_VIEW_CONTROLLER_VERSION", "Version %@");
        bundle->SetString("en", "ABOUT_RUZ_VIEW_CONTROLLER_VERSION_BETA", "Version %@ beta");
        bundle->SetString("en", "APPNAME", "Razeduzo");
        RegionConfig::reloadForTesting();
        RuzPackageOption::resetSharedForTesting();
    }
    ~BundleScope()
    {
        RegionConfig::reloadForTesting();
        RuzPackageOption::resetSharedForTesting();
    }
    // Each object is declared before the scope that installs it: the constructor's list uses them
    // in this order, and on destruction the scope is undone before its object is released.
    std::shared_ptr<FakeBundle> bundle;
    ScopedSeam<Bundle> scope;
    std::shared_ptr<RecordingSystemLog> log;
    ScopedSeam<SystemLog> log_scope;
};

TEST(RegionConfig, MembersReadTheBundlesFileWithDefaults)
{
    {
        BundleScope b("ext_bundle_id=a=b\nregion=global\n");
        // Only the first equals sign separates key and value, so the rest of the line, "a=b", is
        // the value.
        EXPECT_EQ(RegionConfig::extensionBundleId(), "a=b");
        EXPECT_TRUE(RegionConfig::isRegionGlobal());
        // The file names no group, so this and the next two lines check defaults, which hold with
        // the global region too.
        EXPECT_EQ(RegionConfig::appGroupName(), "group.com.zovo.teskbox.razeduzo");
        EXPECT_EQ(RegionConfig::appBundleId(), "com.zovo.teskbox.razeduzo");
        EXPECT_EQ(RegionConfig::vpnDisplayName(), "Razeduzo");
    }
    {
        BundleScope b(std::nullopt);
        EXPECT_EQ(RegionConfig::regionCode(), "mainland");
        EXPECT_EQ(RegionConfig::extensionBundleId(), "com.zovo.teskbox.razeduzo.Teskbox");
    }
    {
        // \xc3 opens a two-byte sequence and \x28 cannot continue it, so the text is not UTF-8 and
        // the valid region line before it is lost as well.
        BundleScope b(std::string("region=global\n\xc3\x28"));
        EXPECT_EQ(RegionConfig::regionCode(), "mainland");
        // The complaint must appear exactly once, so a repeated report would fail here.
        EXPECT_EQ(b.log->Count("config.txt is not UTF-8"), 1u);
    }
}

// `text` is nullopt for a missing file. The expected values then equal those of a file that sets
// neither key: no beta and an empty version.
struct OptionCase {
    const char* what;
    std::optional<std::string> text;
    bool beta;
    std::string version;
};

// The same file is read here by other rules than RegionConfig's. A line with a second equals sign
// is dropped, so "display_version=2.1=rc" leaves the earlier 2.0 standing, while RegionConfig
// would keep such a value. The beta flag accepts certain spellings only: YES, Yes, yes and 1
// count, TRUE does not.
TEST(RuzPackageOption, ReaderTable)
{
    const OptionCase cases[] = {
        {"plain", "is_beta=false\ndisplay_version=2.1.0\n", false, "2.1.0"},
        {"YES is beta", "is_beta=YES\n", true, ""},
        {"Yes is beta", "is_beta=Yes\n", true, ""},
        {"1 is beta", "is_beta=1\n", true, ""},
        {"TRUE is not", "is_beta=TRUE\n", false, ""},
        {"blanks around =", "display_version = 2.1.0\n", false, "2.1.0"},
        {"two = ignored", "display_version=2.0\ndisplay_version=2.1=rc\n", false, "2.0"},
        {"CRLF trimmed", "is_beta=yes\r\ndisplay_version=2.1.0\r\n", true, "2.1.0"},
        {"last wins", "display_version=1\ndisplay_version=2\n", false, "2"},
        {"no file", std::nullopt, false, ""},
        {"no UTF-8", std::string("display_version=2.1.0\n\xff"), false, ""},
    };
    // Takes what the reader may report about a row, such as the one that is not UTF-8, in place of
    // the real system log.
    ScopedSeam<SystemLog> log(std::make_shared<RecordingSystemLog>());
    for (const auto& c : cases) {
        // Built straight from the text, so neither the bundle nor the shared instance plays a
        // part.
        RuzPackageOption o(c.text);
        EXPECT_EQ(o.is_beta(), c.beta) << c.what;
        EXPECT_EQ(o.display_version(), c.version) << c.what;
    }
}

struct BuildInfoCase {
    const char* what;
    std::string config;
    std::string display, config_version, user_agent;
};

TEST(RuzAppBuildInfo, VersionsAndUserAgentTable)
{
    const BuildInfoCase cases[] = {
        {"release", "display_version=2.1.0\n", "Version 2.1", "2.1.0", "ZudadizuDid/2.1.0 (mac; x64; local)"},
        {"release, four pieces", "display_version=2.1.0.15\n", "Version 2.1", "2.1.0.15",
         "ZudadizuDid/2.1.0.15 (mac; x64; local)"},
        {"release, two pieces shown whole", "display_version=2.1\n", "Version 2.1", "2.1",
         "ZudadizuDid/2.1 (mac; x64; local)"},
        {"beta", "is_beta=yes\ndisplay_version=2.1.0\n", "Version 2.1.0 beta", "2.1.0",
         "ZudadizuDid/2.1.0 (mac; x64; local/develop)"},
        {"beta, four pieces", "is_beta=1\ndisplay_version=2.1.0.15\n", "Version 2.1.0 beta", "2.1.0.15",
         "ZudadizuDid/2.1.0.15 (mac; x64; local/develop)"},
        {"CRLF file", "display_version=2.1.0\r\n", "Version 2.1", "2.1.0", "ZudadizuDid/2.1.0 (mac; x64; local)"},
    };
    // Default-made settings supply the platform part of the user agent, so the expected texts do
    // not depend on an installed file.
    ScopedSeam<ProviderSettings> provider(std::make_shared<ProviderSettings>());
    for (const auto& c : cases) {
        // Made anew in each turn, because its constructor resets the cached options; without that
        // a row could be answered from the file of the row before.
        BundleScope b(c.config);
        EXPECT_EQ(RuzAppBuildInfo::displayVersion(), c.display) << c.what;
        EXPECT_EQ(RuzAppBuildInfo::configVersion(), c.config_version) << c.what;
        EXPECT_EQ(RuzAppBuildInfo::userAgent(), c.user_agent) << c.what;
        EXPECT_STREQ(RuzAppBuildInfo::userAgentCString(), c.user_agent.c_str()) << c.what;
    }
}

// The pointer from the first scope is read again after that scope has ended and after a second
// call has produced another text. One shared buffer, overwritten by each call, would fail the last
// check.
TEST(RuzAppBuildInfo, UserAgentCStringLivesForTheProcess)
{
    ScopedSeam<ProviderSettings> provider(std::make_shared<ProviderSettings>());
    const char* first;
    {
        BundleScope b("display_version=3.0.0\n");
        first = RuzAppBuildInfo::userAgentCString();
    }
    {
        BundleScope b("display_version=4.0.0\n");
        EXPECT_STREQ(RuzAppBuildInfo::userAgentCString(), "ZudadizuDid/4.0.0 (mac; x64; local)");
    }
    EXPECT_STREQ(first, "ZudadizuDid/3.0.0 (mac; x64; local)");
}

// With no file the version is empty but the user agent keeps its shape, with nothing between the
// slash and the blank. Only the shown version logs the expected line.
TEST(RuzAppBuildInfo, NoFileGivesEmptyVersionAndLogsLine96)
{
    char tmpl[] = "/tmp/app_buildinfo_XXXXXX";
    std::string root = mkdtemp(tmpl);
    ScopedManualRuntime rt;
    ScopedSeam<Paths> paths(std::make_shared<FakePaths>(root));
    ScopedSeam<ProviderSettings> provider(std::make_shared<ProviderSettings>());
    BundleScope b(std::nullopt);
    // Comes after the runtime and the paths are replaced, so that the new logger writes under this
    // test's folder.
    RuzLogManager::resetSharedForTesting();
    EXPECT_EQ(RuzAppBuildInfo::userAgent(), "ZudadizuDid/ (mac; x64; local)");
    EXPECT_EQ(RuzAppBuildInfo::displayVersion(), "");
    EXPECT_FALSE(RuzAppBuildInfo::isBeta());
    // Queued work has to run before the log is read back, or the line might not be there yet.
    rt->RunUntilIdle();
    std::string log = RuzLogManager::getAllLogsContent();
    EXPECT_NE(log.find("[Info] [RuzAppBuildInfo] L96 displayVersion：版本号为空，返回空字符串\n"), std::string::npos)
        << log;
    // The logger is dropped while its folder still exists; only then is the folder removed.
    RuzLogManager::resetSharedForTesting();
    std::filesystem::remove_all(root);
}

TEST(ProviderSettings, ShippedFileAndBadInput)
{
    auto shipped = ProviderSettings::FromJson(R"({"user_agent_platform": "mac; x64; local", "n": 1})");
    ASSERT_TRUE(shipped);
    EXPECT_EQ(shipped->UserAgentPlatform(), "mac; x64; local");
    // A number is not turned into text: "n" holds 1, so the fallback comes back.
    EXPECT_EQ(shipped->String("n", "fallback"), "fallback");
    std::string error;
    // Well-formed JSON is not enough; the top level must be an object.
    EXPECT_FALSE(ProviderSettings::FromJson("[1]", &error));
    EXPECT_FALSE(ProviderSettings::FromJson("{", &error));
    EXPECT_FALSE(error.empty());
    // The bundle's own provider.json (the compiled-in resources).
    ScopedSeam<Bundle> bundle(std::make_shared<QtBundle>());
    EXPECT_EQ(ProviderSettings::FromBundle()->UserAgentPlatform(), "mac; x64; local");
}

// The package's configuration file stands in for the bundle's settings only
// when root alone may write it.
TEST(ProviderSettings, TheInstalledFileOnlyWhenRootsAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file of root's and one of another user's";
    ScopedSeam<Bundle> bundle(std::make_shared<QtBundle>());
    char tmpl[] = "/tmp/provider_installed_XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string file = dir + "/provider.json";
    // The mode is set by a separate chmod because the umask limits the mode at creation: with a
    // umask of 022, a requested 0666 would end as 0644 and the row would test nothing.
    auto write = [&](const std::string& text, mode_t mode) {
        std::ofstream(file, std::ios::trunc) << text;
        ::chmod(file.c_str(), mode);
    };
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string platform;  // what the settings say
    };
    // The files that must be ignored but can be parsed name a platform of their own, "evil" or
    // "linked", so a wrongly accepted one shows in the failure message. The other refused rows
    // fall back to the bundle's text.
    const Case cases[] = {
        {"none", [&] { std::filesystem::remove(file); }, "mac; x64; local"},
        {"root's", [&] { write(R"({"user_agent_platform": "linux; x64; private"})", 0644); }, "linux; x64; private"},
        {"writable by others", [&] { write(R"({"user_agent_platform": "evil"})", 0666); }, "mac; x64; local"},
        {"not root's", [&] {
             write(R"({"user_agent_platform": "evil"})", 0644);
             // The mode stays 0644, so the owner alone decides this row. A failed ASSERT leaves
             // only the lambda; the loop still goes on to its check.
             ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
         }, "mac; x64; local"},
        {"damaged", [&] { write("{\"user_agent_platform\": ", 0644); }, "mac; x64; local"},
        {"no object", [&] { write("[1]", 0644); }, "mac; x64; local"},
        {"a link", [&] {
             std::filesystem::remove(file);
             // The target is a regular file made by root with valid content, which leaves the link
             // itself as the reason for refusal.
             std::ofstream(dir + "/real.json") << R"({"user_agent_platform": "linked"})";
             std::filesystem::create_symlink(dir + "/real.json", file);
         }, "mac; x64; local"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        // The path is passed in, so the real installed file is neither read nor changed.
        EXPECT_EQ(ProviderSettings::FromInstalledOrBundle(file)->UserAgentPlatform(), c.platform);
        // Each row needs a clean start: writing over an existing file keeps its owner, and writing
        // through a link would change the target. For a link, remove takes the link only.
        std::filesystem::remove(file);
    }
    // Compares the fixed path as text; nothing is opened there.
    EXPECT_STREQ(ProviderSettings::InstalledPath(), "/etc/Razeduzo/provider.json");
    std::filesystem::remove_all(dir);
}

TEST(FormatWithText, ReplacesTextArguments)
{
    EXPECT_EQ(FormatWithText("Version %@", "2.1"), "Version 2.1");
    // The numbered form "%1$@" takes the same argument as "%@", and "%%" yields a single percent
    // sign.
    EXPECT_EQ(FormatWithText("%1$@ (%%)", "x"), "x (%)");
    // An argument the format does not ask for is dropped without a trace.
    EXPECT_EQ(FormatWithText("no argument", "x"), "no argument");
}

}  // namespace
