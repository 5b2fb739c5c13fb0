/*
 * Exercises the settings manager from first load to saved file, with AppScene supplying the
 * settings path, the log and the draining of queued work. A setter changes the live model and logs
 * at once, while the file write and the observer calls come later, so file contents and received
 * calls are checked after scene.drain(). A file to be loaded has to be written before the first
 * manager call, since that call builds the manager and reads the path.
 */
#include "app/foundation/settings/ruz_configuration_manager.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/foundation/tests/app_scene.h"

namespace {

using Lines = std::vector<std::string>;

// Built through encode, so it follows the model's own defaults and format; the literal text is
// pinned in the model tests.
std::string defaults_file()
{
    std::string text;
    RuzConfigurationModel::platformDefault()->encode(&text);
    return text;
}

// Copies the flags at the moment of the call instead of keeping the model, because the manager
// passes its live model and later setters would change what a kept pointer shows.
struct CountingObserver : RuzConfigurationDelegate {
    struct Seen {
        bool onMain;
        bool autoLogon;
        bool advShow;
    };
    std::vector<Seen> calls;
    void onConfigurationChanged(const std::shared_ptr<RuzConfigurationModel>& model) override
    {
        calls.push_back({MainQueue::IsCurrent(), model->autoLogon(), model->advShow()});
    }
};
// Overrides nothing, so it relies on the delegate's callback having a default body: an observer
// may leave changes unhandled.
struct UninterestedObserver : RuzConfigurationDelegate {};

class SettingsFile : public testing::Test {
protected:
    AppScene scene;
};

TEST_F(SettingsFile, NoFileWritesTheTenDefaultsPrivately)
{
    auto manager = RuzConfigurationManager::defaultManager();
    EXPECT_EQ(manager, RuzConfigurationManager::shared());
    EXPECT_EQ(manager->configFileURL(), scene.settingsPath());
    scene.drain();
    EXPECT_EQ(AppScene::read(scene.settingsPath()), defaults_file());
    EXPECT_EQ(AppScene::modeOf(scene.settingsPath()), 0600u);
    EXPECT_EQ(AppScene::modeOf(scene.configFolder() + "/Razeduzo"), 0700u);
    // Compares whole lines in order: load, missing file, folder creation, write. One more
    // [RuzConf] line during the start would fail it too.
    EXPECT_EQ(scene.logged("[RuzConf]"),
              (Lines{"[RuzConf] L142 初始化：加载配置文件 path=" + scene.settingsPath(),
                     "[RuzConf] L145 配置文件不存在，使用平台默认值，首次写入",
                     "[RuzConf] L230 目录已创建：" + scene.configFolder() + "/Razeduzo",
                     "[RuzConf] L234 配置写入成功：" + scene.settingsPath()}));
}

TEST_F(SettingsFile, AFileWithOneKeyIsCompletedAndRewrittenInKeyOrder)
{
    // One known key with a value other than its default, plus one unknown key: the known value
    // must survive and the nine absent ones must come from the defaults.
    AppScene::write(scene.settingsPath(), R"({"httpsVerify": false, "colour": "blue"})");
    auto model = RuzConfigurationManager::defaultManager()->model();
    EXPECT_FALSE(model->httpsVerify());
    EXPECT_TRUE(model->autoLogon());
    EXPECT_TRUE(model->proxyDetection());
    scene.drain();
    auto expected = RuzConfigurationModel::platformDefault();
    expected->setHttpsVerify(false);
    std::string text;
    expected->encode(&text);
    EXPECT_EQ(AppScene::read(scene.settingsPath()), text) << "all ten keys, sorted, the unknown one gone";
    EXPECT_EQ(scene.logged("L176"),
              Lines{"[RuzConf] L176 配置加载成功：autoLogon=true autoConnectAfterLogon=true httpsVerify=false "
                    "usePrivateDomain=false privateDomain=''"});
    EXPECT_FALSE(std::filesystem::exists(scene.settingsPath() + ".bad"));
}

TEST_F(SettingsFile, ARejectedFileIsKeptAsBadAndReplacedByTheDefaults)
{
    // The first two cases pair a wrong type with a valid value that differs from the default. Both
    // httpsVerify false and debugLog true must be lost, which shows that one bad key discards the
    // whole file and nothing is salvaged.
    const std::pair<const char*, std::string> cases[] = {
        {"string for a Boolean", R"({"autoLogon": "yes", "httpsVerify": false})"},
        {"number for a Boolean", R"({"autoLogon": 1, "debugLog": true})"},
        {"array", R"([{"autoLogon": false}])"},
        {"empty file", ""},
        {"no JSON", "autoLogon = false"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // Each case needs a scene of its own, since the manager reads the file when it is built.
        AppScene fresh;
        AppScene::write(fresh.settingsPath(), bytes);
        auto model = RuzConfigurationManager::defaultManager()->model();
        EXPECT_TRUE(model->autoLogon());
        EXPECT_TRUE(model->httpsVerify());
        EXPECT_FALSE(model->debugLog());
        fresh.drain();
        EXPECT_EQ(AppScene::read(fresh.settingsPath()), defaults_file());
        EXPECT_EQ(AppScene::read(fresh.settingsPath() + ".bad"), bytes);
        Lines errors = fresh.logged("L189");
        ASSERT_EQ(errors.size(), 1u);
        // rfind with position 0 can match only at the start, so this is a prefix test; the text
        // after error= is left open.
        EXPECT_EQ(errors[0].rfind("[RuzConf] L189 配置文件解析失败，使用平台默认值并重置。path=" +
                                      fresh.settingsPath() + " error=",
                                  0),
                  0u)
            << errors[0];
        EXPECT_EQ(fresh.levelOf("L189"), "[Error]");
    }
}

TEST_F(SettingsFile, TwoQuickSettersLeaveTheSecondAndWriteOnce)
{
    auto manager = RuzConfigurationManager::defaultManager();
    // Finishes the start's write first. Otherwise it could merge with the setters' write, and the
    // count below would be 1 instead of 2.
    scene.drain();
    RuzConfigurationManager::setAdvShow(true);
    RuzConfigurationManager::setAutoLogon(false);
    scene.drain();
    auto on_disk = RuzConfigurationModel::decode(AppScene::read(scene.settingsPath()));
    ASSERT_TRUE(on_disk);
    EXPECT_TRUE(on_disk->advShow());
    EXPECT_FALSE(on_disk->autoLogon());
    EXPECT_EQ(scene.logged("L234").size(), 2u) << "the start's write and one for both setters";
}

TEST_F(SettingsFile, AFileWhereTheFolderShouldBeLogsTheWriteFailureAndObserversAreStillTold)
{
    // Puts a plain file where the settings folder should be, then where its parent should be, so
    // that creating the folder fails at either level.
    for (const char* blocked : {"/config/Razeduzo", "/config"}) {
        SCOPED_TRACE(blocked);
        AppScene fresh;
        std::filesystem::create_directories(fresh.root());
        AppScene::write(fresh.root() + blocked, "not a folder");
        auto manager = RuzConfigurationManager::defaultManager();
        auto observer = std::make_shared<CountingObserver>();
        RuzConfigurationManager::addObserver(observer);
        RuzConfigurationManager::setAutoLogon(false);
        fresh.drain();
        EXPECT_FALSE(manager->model()->autoLogon()) << "the value stays in memory";
        ASSERT_EQ(observer->calls.size(), 1u);
        Lines failures = fresh.logged("L238");
        // The start's write can fail as well as the setter's, so the number of failures is left
        // open and the last one is examined.
        ASSERT_FALSE(failures.empty());
        EXPECT_EQ(failures.back().rfind("[RuzConf] L238 配置写入失败：path=" + fresh.settingsPath() + " error=", 0), 0u);
        EXPECT_NE(failures.back().find("Not a directory"), std::string::npos) << failures.back();
        EXPECT_EQ(fresh.levelOf("L238"), "[Error]");
        EXPECT_EQ(AppScene::read(fresh.root() + blocked), "not a folder");
    }
}

TEST_F(SettingsFile, ADomainThatIsNoTextIsNotWritten)
{
    RuzConfigurationManager::defaultManager();
    scene.drain();
    // The byte 0xff can't occur in UTF-8, so the snapshot has no file form and the defaults from
    // the start stay on disk.
    RuzConfigurationManager::setPrivateDomain(std::string("bad\xff"));
    scene.drain();
    Lines failures = scene.logged("L215");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "[RuzConf] L215 配置序列化失败：privateDomain is no UTF-8 text");
    EXPECT_EQ(AppScene::read(scene.settingsPath()), defaults_file()) << "the file keeps the last good snapshot";
}

class SettingsManager : public testing::Test {
protected:
    AppScene scene;
};

// Each row gives a setter call, its full log line and a predicate that is applied twice: to the
// live model right after the call, and to the model decoded from disk after the drain. The rows
// share one manager, so their changes pile up.
TEST_F(SettingsManager, SettersLogChangeSaveAndTellTheObservers)
{
    struct Case {
        std::function<void()> call;
        std::string line;
        std::function<bool(const RuzConfigurationModel&)> holds;
    };
    const Case cases[] = {
        {[] { RuzConfigurationManager::setAutoLogon(false); }, "[RuzConf] L282 setAutoLogon → false",
         [](const auto& m) { return !m.autoLogon(); }},
        {[] { RuzConfigurationManager::setAutoConnectVPN(false); }, "[RuzConf] L288 setAutoConnectVPN → false",
         [](const auto& m) { return !m.autoConnectAfterLogon(); }},
        {[] { RuzConfigurationManager::setUsePrivateDomain(true); }, "[RuzConf] L319 setUsePrivateDomain → true",
         [](const auto& m) { return m.usePrivateDomain(); }},
        {[] { RuzConfigurationManager::setAutoStart(false); }, "[RuzConf] L333 setAutoStart → false",
         [](const auto& m) { return !m.autoLaunch(); }},
        {[] { RuzConfigurationManager::setWorkBackground(true); }, "[RuzConf] L339 setWorkBackground → true",
         [](const auto& m) { return m.workBackground(); }},
        {[] { RuzConfigurationManager::setProxyDetection(false); }, "[RuzConf] L345 setProxyDetection → false",
         [](const auto& m) { return !m.proxyDetection(); }},
        {[] { RuzConfigurationManager::openDebugLog(true); }, "[RuzConf] L354 openDebugLog → true",
         [](const auto& m) { return m.debugLog(); }},
        {[] { RuzConfigurationManager::setAdvShow(true); }, "[RuzConf] L365 setAdvShow → true",
         [](const auto& m) { return m.advShow(); }},
        {[] { RuzConfigurationManager::setAdvShow(true); }, "[RuzConf] L365 setAdvShow → true",
         [](const auto& m) { return m.advShow(); }},  // the same value again still logs, saves, tells
    };
    auto manager = RuzConfigurationManager::defaultManager();
    auto observer = std::make_shared<CountingObserver>();
    RuzConfigurationManager::addObserver(observer);
    size_t told = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        c.call();
        EXPECT_TRUE(c.holds(*manager->model())) << "changed at once";
        scene.drain();
        // One more call per setter and none for building the manager: the first row already
        // expects exactly 1.
        EXPECT_EQ(observer->calls.size(), ++told);
        // The prefix "[RuzConf] " is 10 characters long, so substr(10, 5) cuts out a tag such as
        // "L282 " with its space. back() takes the newest match, which matters for the two L365
        // rows.
        EXPECT_EQ(scene.logged(c.line.substr(10, 5)).back(), c.line);
        EXPECT_EQ(scene.levelOf(c.line.substr(10, 5)), "[Info]");
        auto on_disk = RuzConfigurationModel::decode(AppScene::read(scene.settingsPath()));
        ASSERT_TRUE(on_disk);
        EXPECT_TRUE(c.holds(*on_disk));
    }
    EXPECT_EQ(scene.logged("L253"), Lines{"[RuzConf] L253 注册 observer：CountingObserver"});
}

TEST_F(SettingsManager, PrivateDomainSetsItsUseByWhetherItIsEmpty)
{
    // Fetched once, yet it shows the later changes, because the setters change the model in place.
    auto model = RuzConfigurationManager::defaultManager()->model();
    RuzConfigurationManager::setUsePrivateDomain(false);
    RuzConfigurationManager::setPrivateDomain(" api.corp.test ");
    EXPECT_EQ(model->privateDomain(), " api.corp.test ") << "no trimming";
    EXPECT_TRUE(model->usePrivateDomain());
    RuzConfigurationManager::setPrivateDomain("");
    EXPECT_FALSE(model->usePrivateDomain());
    EXPECT_EQ(scene.logged("L310"), (Lines{"[RuzConf] L310 setPrivateDomain → ' api.corp.test '",
                                           "[RuzConf] L310 setPrivateDomain → ''"}));
}

TEST_F(SettingsManager, HttpsVerifyOffSyncsTheRequestLayer)
{
    std::vector<bool> ignoreAuth;
    // The sink is set before the manager is built, yet the first value recorded is the setter's: a
    // start with httpsVerify true sends nothing. The value is inverted on its way, so httpsVerify
    // false arrives as ignoreAuth true.
    RuzConfigurationManager::setIgnoreAuthSink([&](bool value) { ignoreAuth.push_back(value); });
    RuzConfigurationManager::defaultManager();
    RuzConfigurationManager::setHttpsVerify(false);
    EXPECT_EQ(ignoreAuth, std::vector<bool>{true});
    Lines lines;
    // Both tags go into one list so that their order is checked too: the setter's line precedes
    // the sync's line.
    for (const std::string& line : scene.logged("[RuzConf] L"))
        if (line.find("L296") != std::string::npos || line.find("L422") != std::string::npos) lines.push_back(line);
    EXPECT_EQ(lines, (Lines{"[RuzConf] L296 setHttpsVerify → false",
                            "[RuzConf] L422 SSL校验同步（macOS）httpsVerify=false → ignoreAuth=true"}));
    RuzConfigurationManager::setHttpsVerify(true);
    EXPECT_EQ(ignoreAuth, (std::vector<bool>{true, false}));
}

TEST_F(SettingsManager, ASinkRegisteredAfterTheStartGetsTheSyncedValue)
{
    // Verification is off in the file and is synced while no sink is set. The result has to be
    // kept and handed over once, at registration.
    AppScene::write(scene.settingsPath(), R"({"httpsVerify": false})");
    RuzConfigurationManager::syncSSLVerification();
    std::vector<bool> ignoreAuth;
    RuzConfigurationManager::setIgnoreAuthSink([&](bool value) { ignoreAuth.push_back(value); });
    EXPECT_EQ(ignoreAuth, std::vector<bool>{true});
}

TEST_F(SettingsManager, ObserversAreToldOnTheMainQueueAfterTheSettersReturn)
{
    auto observer = std::make_shared<CountingObserver>();
    auto uninterested = std::make_shared<UninterestedObserver>();
    RuzConfigurationManager::addObserver(observer);
    RuzConfigurationManager::addObserver(observer);  // held once
    RuzConfigurationManager::addObserver(uninterested);
    RuzConfigurationManager::setAutoLogon(false);
    RuzConfigurationManager::setAdvShow(true);
    EXPECT_TRUE(observer->calls.empty());
    scene.drain();
    // Two setters give two calls; an observer held twice would have received four.
    ASSERT_EQ(observer->calls.size(), 2u);
    for (const auto& seen : observer->calls) {
        EXPECT_TRUE(seen.onMain);
        EXPECT_FALSE(seen.autoLogon) << "the live model, with both changes";
        EXPECT_TRUE(seen.advShow);
    }
    // A strong pointer in the manager's list would keep the observer alive after reset(). The
    // setter and drain that follow also make the manager notify while the list's observer is
    // already gone.
    std::weak_ptr<CountingObserver> weak = observer;
    observer.reset();
    RuzConfigurationManager::setAutoLogon(true);
    scene.drain();
    EXPECT_TRUE(weak.expired()) << "a released observer is not held by the list";
}

TEST_F(SettingsManager, DebugLogSurvivesARestartAndLetsDebugLinesThrough)
{
    RuzConfigurationManager::defaultManager();
    RuzLogManager::Debug("[Test] hidden debug line");
    EXPECT_FALSE(RuzConfigurationManager::isBonusEggEnabled());
    RuzConfigurationManager::openDebugLog(true);
    EXPECT_TRUE(RuzConfigurationManager::isBonusEggEnabled());
    RuzLogManager::Debug("[Test] visible debug line");
    // No drain precedes the restart, so the change to debugLog has to reach the file by the time
    // the manager is built again.
    scene.restart();
    EXPECT_TRUE(RuzConfigurationManager::isBonusEggEnabled()) << "read back from the file";
    RuzLogManager::Debug("[Test] debug line after the restart");
    EXPECT_TRUE(scene.logged("hidden debug line").empty());
    EXPECT_EQ(scene.logged("visible debug line").size(), 1u);
    EXPECT_EQ(scene.levelOf("visible debug line"), "[Debug]");
    EXPECT_EQ(scene.logged("after the restart").size(), 1u);
    RuzConfigurationManager::openDebugLog(false);
    RuzLogManager::Debug("[Test] off again");
    EXPECT_TRUE(scene.logged("off again").empty());
}

TEST_F(SettingsManager, SetModelReplacesWithoutSavingOrTelling)
{
    auto manager = RuzConfigurationManager::defaultManager();
    auto observer = std::make_shared<CountingObserver>();
    RuzConfigurationManager::addObserver(observer);
    scene.drain();
    // Taken after a drain, so the start's write is already in and a later difference could only
    // follow from setModel.
    std::string before = AppScene::read(scene.settingsPath());
    auto replacement = RuzConfigurationModel::platformDefault();
    replacement->setAdvShow(true);
    manager->setModel(replacement);
    scene.drain();
    // Compares pointers: the manager holds the given object itself, not a copy.
    EXPECT_EQ(manager->model(), replacement);
    EXPECT_TRUE(observer->calls.empty());
    EXPECT_EQ(AppScene::read(scene.settingsPath()), before);
    manager->dumpToLog();
    // The description spans several lines while the log is searched line by line, so only its
    // first line carries the tag.
    EXPECT_EQ(scene.logged("L432"), Lines{"[RuzConf] L432 当前配置快照：RuzConfigurationModel {"});
}

}  // namespace
