// User-defaults suites on disk, and the bundle's languages and string tables.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/foundation/build_info/ruz_package_option.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/defaults.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/platform/system_log.h"

namespace {

// Owns a temporary folder and removes it with its contents at the end of the scope. Declare it
// before the objects that use the folder, so that they are destroyed first.
struct TempRoot {
    TempRoot()
    {
        // mkdtemp overwrites the X's in place, so the template must be a writable array; the
        // string member copies the result before the array goes.
        char tmpl[] = "/tmp/app_defaults_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempRoot() { std::filesystem::remove_all(path); }
    std::string path;
};

std::string ReadFile(const std::string& p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Defaults, SuitesAreJsonFiles0600InTheDefaultsFolder)
{
    TempRoot root;
    ScopedSeam<Paths> paths(std::make_shared<FakePaths>(root.path));
    // Suites are cached per process, so one opened earlier could still point to another folder.
    Defaults::ForgetAllSuites();
    auto standard = Defaults::Standard();
    EXPECT_EQ(standard->SuiteName(), "com.zovo.teskbox.razeduzo");
    EXPECT_EQ(standard, Defaults::Suite(""));
    ASSERT_TRUE(standard->Set("name", "阿"));
    ASSERT_TRUE(standard->Set("on", true));
    ASSERT_TRUE(standard->Set("n", 42));
    std::string file = root.path + "/config/Razeduzo/defaults/com.zovo.teskbox.razeduzo.json";
    EXPECT_EQ(standard->FilePath(), file);
    struct stat st{};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask 07777 drops the file type bits and leaves the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat((root.path + "/config/Razeduzo/defaults").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A fresh process (forgotten suites) reads the same values back.
    Defaults::ForgetAllSuites();
    auto again = Defaults::Standard();
    EXPECT_EQ(again->String("name"), "阿");
    EXPECT_TRUE(again->Bool("on"));
    EXPECT_EQ(again->Integer("n"), 42);
    EXPECT_FALSE(again->Contains("missing"));
    EXPECT_TRUE(again->Remove("on"));
    EXPECT_FALSE(Defaults::Standard()->Contains("on"));
    // No temporary files stay behind.
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(root.path + "/config/Razeduzo/defaults"))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
    // Drops the cached suite, whose folder goes away with root, before a later test can ask for
    // it.
    Defaults::ForgetAllSuites();
}

TEST(Defaults, ReadingsOfStoredValuesTable)
{
    // An empty folder gives a suite without a file, so its values live in memory.
    Defaults d("memory", "");
    d.Set("yes", "YES");
    d.Set("text1", "1");
    d.Set("no", "no");
    d.Set("zero", 0);
    d.Set("real", 2.5);
    d.Set("num_text", "17");
    EXPECT_TRUE(d.Bool("yes"));
    EXPECT_TRUE(d.Bool("text1"));
    // The fallback true is not used here or for "zero": a stored "no" or 0 counts as a value. Only
    // the missing key takes it.
    EXPECT_FALSE(d.Bool("no", true));
    EXPECT_FALSE(d.Bool("zero", true));
    EXPECT_TRUE(d.Bool("missing", true));
    // 2.5 reads as 2 and the text "17" as 17, while "no" is no number and gives the fallback -1.
    EXPECT_EQ(d.Integer("real"), 2);
    EXPECT_EQ(d.Integer("num_text"), 17);
    EXPECT_EQ(d.Integer("no", -1), -1);
    EXPECT_DOUBLE_EQ(d.Double("real"), 2.5);
    EXPECT_EQ(d.FilePath(), "");
}

TEST(Defaults, DamagedFileIsKeptAsBadAndTheSuiteStartsEmpty)
{
    TempRoot root;
    auto log = std::make_shared<RecordingSystemLog>();
    ScopedSeam<SystemLog> log_scope(log);
    // Three kinds of damage: broken JSON, valid JSON that is no object, and 500 unclosed brackets,
    // which would nest deeply in a parser.
    const std::string bad_texts[] = {"{ not json", "[1,2,3]", std::string(500, '[')};
    for (const auto& text : bad_texts) {
        std::string folder = root.path + "/d";
        // Without this, the .bad file of an earlier round would still lie in the folder.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // Defaults opens the file.
        std::ofstream(folder + "/s.json") << text;
        Defaults d("s", folder);
        EXPECT_TRUE(d.Dictionary().empty());
        EXPECT_EQ(ReadFile(folder + "/s.json.bad"), text);
        EXPECT_FALSE(std::filesystem::exists(folder + "/s.json"));
        d.Set("k", 1);
        Defaults reread("s", folder);
        EXPECT_EQ(reread.Integer("k"), 1);
    }
    EXPECT_EQ(log->Count("damaged suite file"), 3u);
}

TEST(Defaults, SuiteNamesNeverLeaveTheFolder)
{
    EXPECT_EQ(Defaults::FileNameFor("group.com.zovo.x"), "group.com.zovo.x.json");
    // The slashes become underscores, which gives .._.._etc_passwd; a name that starts with a dot,
    // like an empty one, then gets an underscore in front. Dots further in stay.
    EXPECT_EQ(Defaults::FileNameFor("../../etc/passwd"), "_.._.._etc_passwd.json");
    EXPECT_EQ(Defaults::FileNameFor(".hidden"), "_.hidden.json");
    EXPECT_EQ(Defaults::FileNameFor(""), "_.json");
}

TEST(Defaults, ThreadsSetAtOnceAndEveryValueLands)
{
    TempRoot root;
    Defaults d("mt", root.path);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i)
                d.Set("k" + std::to_string(t) + "_" + std::to_string(i), i);
        });
    for (auto& t : threads)
        t.join();
    // Four threads with 20 distinct keys each give 80. A second object reads the file, not the
    // first one's memory, so a save that overwrote another thread's key would show as a smaller
    // count.
    Defaults reread("mt", root.path);
    EXPECT_EQ(reread.Dictionary().size(), 80u);
}

TEST(Bundle, PreferredLanguagesFromTheEnvironmentTable)
{
    // Entries of LANGUAGE come before the locale: in the third row zh_TW gives zh-Hant, then en,
    // then en-US from LANG. In the LC_ALL row the @euro suffix falls away, and LANG still follows
    // as a second choice.
    struct Case {
        std::map<std::string, std::string> env;
        std::vector<std::string> expected;
    } cases[] = {
        {{}, {"en"}},
        {{{"LANG", "zh_CN.UTF-8"}}, {"zh-Hans"}},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "zh_TW:en"}}, {"zh-Hant", "en", "en-US"}},
        {{{"LANG", "C"}, {"LANGUAGE", "zh_CN"}}, {"en"}},  // LANGUAGE needs a real locale
        {{{"LC_ALL", "de_DE@euro"}, {"LANG", "zh_CN"}}, {"de-DE", "zh-Hans"}},
        {{{"LC_MESSAGES", "zh_SG"}}, {"zh-Hans"}},
    };
    for (const auto& c : cases) {
        auto held = c.env;
        EnvLookup env = [&held](const char* n) -> const char* {
            // The returned pointer belongs to the map entry, so held has to outlive the use of
            // env.
            auto it = held.find(n);
            return it == held.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(PreferredLanguagesFrom(env), c.expected);
    }
    // de-DE has no table and is passed over, and zh-Hant is served by the zh-Hans table. Without a
    // match the result is en.
    EXPECT_EQ(TableLanguageFor({"de-DE", "zh-Hant"}), "zh-Hans");
    EXPECT_EQ(TableLanguageFor({"fr"}), "en");
}

TEST(Bundle, StringTablesAndLookupRules)
{
    std::map<std::string, std::string> t;
    EXPECT_TRUE(ParseStringsTable("/* c */ \"A\" = \"x \\\"q\\\"\\n\";\n// line\n\"B\"=\"y\";", t));
    EXPECT_EQ(t["A"], "x \"q\"\n");
    EXPECT_EQ(t["B"], "y");
    std::map<std::string, std::string> bad;
    // These three texts each lack one needed part: the final semicolon, the equals sign, the end
    // of the comment.
    EXPECT_FALSE(ParseStringsTable("\"A\" = \"x\"", bad));
    EXPECT_FALSE(ParseStringsTable("\"A\" \"x\";", bad));
    EXPECT_FALSE(ParseStringsTable("/* open", bad));

    // The compiled-in tables.
    EnvLookup zh = [](const char* n) -> const char* { return std::string(n) == "LANG" ? "zh_CN.UTF-8" : nullptr; };
    EnvLookup en = [](const char* n) -> const char* { return std::string(n) == "LANG" ? "en_GB.UTF-8" : nullptr; };
    QtBundle zh_bundle(zh), en_bundle(en);
    EXPECT_EQ(zh_bundle.LocalizedString("APPNAME"), "Razeduzo");
    EXPECT_EQ(zh_bundle.LocalizedString("ABOUT_RUZ_VIEW_CONTROLLER_VERSION"), "版本 %@");
    EXPECT_EQ(en_bundle.LocalizedString("ABOUT_RUZ_VIEW_CONTROLLER_VERSION"), "Version %@");
    // An unknown key comes back as itself unless the caller gives a fallback.
    EXPECT_EQ(en_bundle.LocalizedString("NO_SUCH_KEY"), "NO_SUCH_KEY");
    EXPECT_EQ(en_bundle.LocalizedString("NO_SUCH_KEY", "fallback"), "fallback");
    EXPECT_EQ(en_bundle.Identifier(), "com.zovo.teskbox.razeduzo");
    // One version setting: the bundle's and the build options' version are the same.
    ASSERT_TRUE(en_bundle.ReadResource("config", "txt"));
    const std::string shown = RuzPackageOption(en_bundle.ReadResource("config", "txt")).display_version();
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(en_bundle.InfoString("CFBundleShortVersionString"), shown);
    EXPECT_EQ(en_bundle.InfoString("CFBundleVersion"), shown + ".1");
    // A name that climbs out of the resource folder gives nothing, although the same name without
    // the dots was read above.
    EXPECT_FALSE(en_bundle.ReadResource("../config", "txt"));
    EXPECT_FALSE(en_bundle.ReadResource("missing", "txt"));
}

}  // namespace
