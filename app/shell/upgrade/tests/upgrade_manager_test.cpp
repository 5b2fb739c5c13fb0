// The upgrade manager against the provider's test peer over loopback TLS and
// the scripted fake daemon over the local RPC: the version check and what it
// keeps, the package and signature fetched into the private cache folder,
// the MD5 check, the install request and the refusals that leave nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "app/api/tests/pipeline_support.h"
#include "app/foundation/build_info/ruz_package_option.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/service/tests/fake_daemon_link.h"
#include "app/shell/upgrade/file_digest.h"
#include "app/shell/upgrade/ruz_upgrade_manager.h"
#include "testing/fakes/fake_rpc_daemon.h"
#include "testing/httpserver/test_http_server.h"

namespace {

namespace fs = std::filesystem;
using zv_test::ScriptedReply;
using zv_test::TestHttpServer;

// Opening truncates, so an existing file is replaced whole; the parent folder has to exist
// already, which is why tests that plant files first create the download folder.
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A missing file reads as an empty string, so a comparison with non-empty bytes also proves that
// the file is there.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// std::toupper takes a value in the range of unsigned char; without the inner cast a negative char
// would be undefined behaviour.
std::string Upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A small Debian-looking package: what the probes and the digest see.
std::string PackageBytes()
{
    // The bytes are the same on each call, so a test can write this locally and have its MD5 match
    // the package the peer publishes. The letters repeat every 26: i = 25 gives 'z' and i = 26
    // gives 'a' again.
    std::string s = "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n";
    for (int i = 0; i < 3000; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

// Records which blocks of one download have run. With both flags false nothing has been reported
// yet, which is what the takeover and cancel tests look for; done() serves as the predicate for
// env.Until.
struct Outcome {
    bool success = false;
    bool failed = false;
    RuzUpgradeErrorPtr error;
    std::vector<double> fractions;
    bool done() const { return success || failed; }
};

// Joins the two outside parties of an upgrade: the peer, which answers the check and serves the
// files, and the fake daemon, whose request log shows what was sent for installing. Every test
// starts with a fresh manager and configuration, no stored upgrade information and a published
// package with its signature.
class Upgrade : public apitest::PeerFixture {
protected:
    void SetUp() override
    {
        PeerFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // looked for here before env and peer are used.
        if (HasFatalFailure()) return;
        RuzPackageOption::sharedInstance().setDisplay_version("2.1.0");
        RuzConfigurationManager::resetDefaultManagerForTesting();
        // The manager is a shared instance; without the reset, information kept by one test would
        // be visible in the next.
        RuzUpgradeManager::resetSharedForTesting();
        pkgDir = env.dir() + "/published";
        fs::create_directories(pkgDir);
        pkg = pkgDir + "/zv-upgrade.deb";
        WriteFile(pkg, PackageBytes());
        // The signature is published beside the package under the same name plus ".sig"; removing
        // it is how a later test produces a missing signature.
        WriteFile(pkg + ".sig", "signature bytes");
        peer->api().SetUpgradePackage(pkg);
        daemon.AddMethods({"ConfigSetConfigWithJson", "GetRunningStatus", "CheckRpcServerInit", "UpgradePkg"});
        ASSERT_TRUE(daemon.Start());
        acceptor = service_test::StartFakeDaemonLink(daemon, &queue);
        // The link comes up asynchronously; an install request can only be expected once the
        // acceptor is ready.
        ASSERT_TRUE(env.Until([&] { return acceptor->isReady(); }, 10000));
        token = NotificationCenter::Default().AddObserver(
            "RuzUpgradeInfoDidUpdateNotification", nullptr, [this](const Notification& n) { posted.push_back(n.userInfo); });
    }
    // The observer goes first because its block captures this fixture. The manager is reset and
    // the link cleared before the loop is drained, so work they leave queued runs while the
    // fixture's objects still exist. The base is torn down last because env is used until then.
    void TearDown() override
    {
        token.reset();
        RuzUpgradeManager::resetSharedForTesting();
        if (acceptor) acceptor->clearLink();
        RuzRpcVpnManager::installAcceptor(nullptr);
        env.rt().RunUntilIdle();
        RuzConfigurationManager::resetDefaultManagerForTesting();
        RuzPackageOption::resetSharedForTesting();
        PeerFixture::TearDown();
    }
    std::shared_ptr<RuzUpgradeManager> M() { return RuzUpgradeManager::sharedManager(); }
    // A version check that succeeds.
    void Check()
    {
        // Both locals are captured by reference, so this must not return before the block has run;
        // the wait below sees to that in the passing case.
        bool done = false;
        M()->queryVersionUpgrade([&](const Json::Value&, const std::optional<RuzUpgradeCheckFailure>& f) {
            EXPECT_FALSE(f.has_value());
            done = true;
        });
        ASSERT_TRUE(env.Until([&] { return done; }));
        ASSERT_TRUE(M()->upgradeInfo());
    }
    // Starts a manual download and returns at once. The blocks write into the caller's Outcome by
    // reference, so it has to stay alive until the download has ended, been cancelled or been
    // taken over.
    void Download(Outcome& o)
    {
        M()->downloadPackageWithProgress([&o](double f) { o.fractions.push_back(f); }, [&o] { o.success = true; },
                                         [&o](const RuzUpgradeErrorPtr& e) {
                                             o.failed = true;
                                             o.error = e;
                                         });
    }
    // Reads the daemon's whole request log, so the list grows over a test and a second phase must
    // compare with an earlier count.
    std::vector<Json::Value> Installs()
    {
        std::vector<Json::Value> out;
        for (auto& r : daemon.Requests())
            if (r.method == "UpgradePkg") out.push_back(r.parameters);
        return out;
    }
    // Whether an install request arrives within `ms`.
    bool InstallArrives(int64_t ms) { return env.Until([&] { return !Installs().empty(); }, ms); }
    // With the error code a missing folder gives an empty list instead of an exception. Directory
    // order is unspecified, hence the sort before comparing.
    std::vector<std::string> FolderFiles()
    {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(RuzUpgradeManager::downloadFolder(), ec))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Puts information straight into the manager without asking the peer, so a download can be
    // pointed at an address the peer would not hand out.
    void Offer(const std::string& url, const std::string& md5)
    {
        Json::Value info(Json::objectValue);
        info["versionno"] = "4.0.6";
        info["version"]["downloadurl"] = url;
        info["version"]["md5"] = md5;
        M()->_setUpgradeInfoAndNotify(&info);
    }
    // The digest result is dereferenced directly, so the path must name a readable file.
    std::string Md5Of(const std::string& path) { return RuzDigestFile(path, "md5")->hex; }

    zv_test::FakeRpcDaemon daemon;
    // The acceptor is started with a pointer to this queue; declared before the acceptor, it is
    // destroyed after it.
    rpc::queue_client queue;
    std::shared_ptr<RuzOcRpcAcceptor> acceptor;
    std::string pkgDir, pkg;
    NotificationToken token;
    // The userInfo of each update notification in order of arrival; a successful check adds one
    // and a failed check adds none.
    std::vector<Json::Value> posted;
};

// One answer is followed through three outlets: the completion block, the information the manager
// keeps, and the notification to observers.
TEST_F(Upgrade, TheCheckSendsTheRunningVersionWithoutATokenAndKeepsTheAnswer)
{
    Json::Value got;
    bool done = false;
    M()->queryVersionUpgrade([&](const Json::Value& info, const std::optional<RuzUpgradeCheckFailure>& f) {
        got = info;
        EXPECT_FALSE(f);
        done = true;
    });
    ASSERT_TRUE(env.Until([&] { return done; }));
    EXPECT_EQ(got["versionno"].asString(), "4.0.6");
    EXPECT_EQ(got["version"]["md5"].asString(), Md5Of(pkg));
    EXPECT_EQ(got["version"]["downloadurl"].asString(), Url("/downloads/zv-upgrade.deb"));
    const auto sent = peer->api().ReceivedOn(RuzUpgradeManager::kCheckPath);
    // Exactly one request: the check is neither repeated nor sent twice.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].query_params()["version"], "2.1.0");
    EXPECT_FALSE(sent[0].has_header("Authorization"));
    ASSERT_TRUE(M()->upgradeInfo());
    EXPECT_EQ((*M()->upgradeInfo())["versionno"].asString(), "4.0.6");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]["upgradeInfo"]["versionno"].asString(), "4.0.6");
    EXPECT_GE(env.log().Count("[RuzUpgradeManager] 开始检查版本更新，当前版本: 2.1.0"), 1u);
    EXPECT_GE(env.log().Count("[RuzUpgradeManager] 版本检查成功，resultCode=200"), 1u);
}

TEST_F(Upgrade, APrivateServerSkipsTheCheckEvenWithoutAnAddress)
{
    // Only the switch is set. The private address stays empty, so the skip must depend on the
    // switch and not on a configured address.
    RuzConfigurationManager::setUsePrivateDomain(true);
    ASSERT_TRUE(RuzConfigurationManager::defaultManager()->model()->privateDomain().empty());
    bool called = false;
    // Starts as a non-null value, so the null seen below must have come from the block.
    Json::Value got(1);
    M()->queryVersionUpgrade([&](const Json::Value& info, const std::optional<RuzUpgradeCheckFailure>& f) {
        called = true;
        got = info;
        EXPECT_FALSE(f);
    });
    EXPECT_TRUE(called);  // at once
    EXPECT_TRUE(got.isNull());
    // A predicate that is never true makes this a plain wait, giving a request that should not be
    // sent the time to show up.
    env.Until([] { return false; }, 300);
    EXPECT_TRUE(peer->api().ReceivedOn(RuzUpgradeManager::kCheckPath).empty());
    EXPECT_FALSE(M()->upgradeInfo());
    EXPECT_EQ(env.log().Count("[RuzUpgradeManager] 私有域环境，跳过版本检查"), 1u);
}

TEST_F(Upgrade, AFailedCheckKeepsTheEarlierInformationAndSaysWhy)
{
    Check();
    auto before = M()->upgradeInfo();
    // The first check has already stored its answer; from here the same path returns a 500.
    peer->api().SetOverride("GET", RuzUpgradeManager::kCheckPath, 500, "{\"error\":\"down\"}");
    std::optional<RuzUpgradeCheckFailure> failure;
    bool done = false;
    M()->queryVersionUpgrade([&](const Json::Value& info, const std::optional<RuzUpgradeCheckFailure>& f) {
        EXPECT_TRUE(info.isNull());
        failure = f;
        done = true;
    });
    ASSERT_TRUE(env.Until([&] { return done; }));
    ASSERT_TRUE(failure.has_value());
    // Only a non-zero code is required; the exact number is left open.
    EXPECT_NE(failure->code, 0);
    EXPECT_EQ(M()->upgradeInfo(), before);
    // The single notification belongs to the first check, so observers are not told about a
    // failure.
    EXPECT_EQ(posted.size(), 1u);
    EXPECT_GE(env.log().Count("[RuzUpgradeManager] 版本检查失败，errorCode="), 1u);
}

TEST_F(Upgrade, AManualDownloadFillsThePrivateFolderAndTheInstallNamesThePackage)
{
    // An upper-case digest matches the computed lower-case one.
    peer->api().SetUpgradePackage(pkg, Upper(Md5Of(pkg)));
    Check();
    Outcome o;
    Download(o);
    ASSERT_TRUE(env.Until([&] { return o.done(); }));
    ASSERT_TRUE(o.success) << (o.error ? o.error->localizedDescription : "nil");
    ASSERT_FALSE(o.fractions.empty());
    // Progress must not run backwards, though equal neighbours are allowed, and it has to finish
    // at exactly 1.0.
    EXPECT_TRUE(std::is_sorted(o.fractions.begin(), o.fractions.end()));
    EXPECT_DOUBLE_EQ(o.fractions.back(), 1.0);
    struct stat st {};
    // lstat does not follow links, so the type and mode below are those of the entry itself and a
    // link could not pass as a folder or regular file.
    ASSERT_EQ(::lstat(RuzUpgradeManager::downloadFolder().c_str(), &st), 0);
    // The mask 07777 takes in the setuid, setgid and sticky bits too, so the mode must be exactly
    // owner-only.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat(RuzUpgradeManager::packagePath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(RuzUpgradeManager::packagePath()), PackageBytes());
    EXPECT_EQ(ReadFile(RuzUpgradeManager::signaturePath()), "signature bytes");
    // The local names are fixed and do not follow the published name, zv-upgrade.deb. The exact
    // list also shows that no temporary file stays behind.
    EXPECT_EQ(FolderFiles(), (std::vector<std::string>{"RuzEnterprise_macOS.pkg", "RuzEnterprise_macOS.pkg.sig"}));
    // The manual mode leaves the check and the install to its caller.
    EXPECT_FALSE(InstallArrives(200));
    EXPECT_TRUE(M()->installDownloadedPackage());
    ASSERT_TRUE(InstallArrives(5000));
    const auto installs = Installs();
    ASSERT_EQ(installs.size(), 1u);
    // The whole parameter object is compared, so an additional member beside "pkg" would fail the
    // test.
    Json::Value want(Json::objectValue);
    want["pkg"] = RuzUpgradeManager::packagePath();
    EXPECT_EQ(installs[0], want);
    EXPECT_FALSE(M()->hasDownloadTask());
    EXPECT_GE(env.log().Count("[RuzUpgradeManager] [Manual] 开始下载: "), 1u);
    EXPECT_GE(env.log().Count("[RuzUpgradeManager] 调用 RPC 安装 pkg: " + RuzUpgradeManager::packagePath()), 1u);
}

TEST_F(Upgrade, RefusedTransfersLeaveNoFileAndNoInstall)
{
    Check();
    // A second server that sends raw bytes, needed for a reply whose length header does not agree
    // with its body.
    TestHttpServer raw;
    TestHttpServer::Options options;
    std::string error;
    ASSERT_TRUE(raw.Start(options, error)) << error;
    // A positive code is compared exactly together with the error domain, -1 accepts whatever
    // failure is reported, and 0 expects the download itself to succeed.
    struct Row {
        const char* name;
        std::function<void()> prepare;
        int64_t code;  // of the failed block; 0: the download succeeds
        bool installs;
    };
    const std::string path = "/downloads/zv-upgrade.deb";
    const Row rows[] = {
        {"an HTML 404 page",
         [&] { peer->api().SetOverride("GET", path, 404, "<html><body>404 Not Found</body></html>"); }, 502, false},
        {"a server error", [&] { peer->api().SetOverride("GET", path, 500, "oops"); }, 502, false},
        {"no signature", [&] { fs::remove(pkg + ".sig"); }, 502, false},
        {"a short body",
         [&] {
             // The header announces 5000 bytes, but the body is the five of "short" and the
             // connection then closes, so the transfer ends early.
             ScriptedReply cut = ScriptedReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nshort");
             cut.close_after = true;
             raw.Push(cut);
             // Replaces the information the loop's Check() has just stored, so the download goes
             // to the raw server.
             Offer(raw.url("/short.deb"), Md5Of(pkg));
         },
         -1, false},
        {"a digest that does not match",
         [&] {
             // This changes only what the next check will answer, so the check has to run again
             // for the manager to hold the wrong digest.
             peer->api().SetUpgradePackage(pkg, std::string(32, '0'));
             Check();
         },
         0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Undoes what the previous row may have left: an override, a removed signature or a wrong
        // digest. prepare() comes after Check(), so the row's change is the one in force when the
        // download starts.
        peer->api().ClearOverrides();
        WriteFile(pkg + ".sig", "signature bytes");
        peer->api().SetUpgradePackage(pkg);
        Check();
        r.prepare();
        Outcome o;
        Download(o);
        ASSERT_TRUE(env.Until([&] { return o.done(); }));
        // The manual download does not judge the digest. The mismatch shows when the install is
        // asked for: it returns false, and the package is gone afterwards.
        if (r.code == 0) {
            EXPECT_TRUE(o.success);
            EXPECT_FALSE(M()->installDownloadedPackage());
        } else {
            ASSERT_TRUE(o.failed);
            ASSERT_TRUE(o.error.has_value());
            if (r.code > 0) {
                EXPECT_EQ(o.error->code, r.code);
                EXPECT_EQ(o.error->domain, "RuzUpgradeError");
            }
        }
        // Holds for each row, including the one without a signature, where the package itself
        // could be fetched.
        EXPECT_FALSE(fs::exists(RuzUpgradeManager::packagePath()));
        EXPECT_FALSE(InstallArrives(100));
    }
    // What the window shows of a refused status.
    peer->api().ClearOverrides();
    peer->api().SetOverride("GET", path, 404, "<html>404</html>");
    Check();
    Outcome o;
    Download(o);
    ASSERT_TRUE(env.Until([&] { return o.done(); }));
    ASSERT_TRUE(o.error.has_value());
    // The text carries the server's real status, while the error code for the same reply is 502 as
    // in the table.
    EXPECT_EQ(o.error->localizedDescription, "下载失败：HTTP 404");
    EXPECT_TRUE(FolderFiles().empty());
}

// The lookup is more than a query: it compares the file with the digest from the last check and
// removes one it rejects. That is why the file is written anew before each call.
TEST_F(Upgrade, TheCheckDeletesAnEmptyOrMismatchingPackage)
{
    Check();
    fs::create_directories(RuzUpgradeManager::downloadFolder());
    // An empty file is a case of its own with its own log line, apart from a digest mismatch.
    WriteFile(RuzUpgradeManager::packagePath(), "");
    EXPECT_FALSE(M()->_downloadPackageExists());
    EXPECT_FALSE(fs::exists(RuzUpgradeManager::packagePath()));
    EXPECT_EQ(env.log().Count("[RuzUpgradeManager] 本地包校验：文件为空"), 1u);
    WriteFile(RuzUpgradeManager::packagePath(), "other bytes");
    EXPECT_FALSE(M()->_downloadPackageExists());
    EXPECT_FALSE(fs::exists(RuzUpgradeManager::packagePath()));
    WriteFile(RuzUpgradeManager::packagePath(), PackageBytes());
    EXPECT_TRUE(M()->_downloadPackageExists());
}

// Links stand at both destination names before the download. The manager has to replace the
// entries; writing through them would overwrite the target.
TEST_F(Upgrade, APlantedLinkIsReplacedAndItsTargetLeftAlone)
{
    Check();
    fs::create_directories(RuzUpgradeManager::downloadFolder());
    const std::string target = env.dir() + "/precious";
    WriteFile(target, "keep me");
    fs::create_symlink(target, RuzUpgradeManager::packagePath());
    fs::create_symlink(target, RuzUpgradeManager::signaturePath());
    Outcome o;
    Download(o);
    ASSERT_TRUE(env.Until([&] { return o.done(); }));
    ASSERT_TRUE(o.success);
    // is_symlink looks at the entry itself, whereas ReadFile would follow a link; both checks are
    // needed to show that a real file now stands there.
    EXPECT_FALSE(fs::is_symlink(RuzUpgradeManager::packagePath()));
    EXPECT_EQ(ReadFile(RuzUpgradeManager::packagePath()), PackageBytes());
    EXPECT_EQ(ReadFile(target), "keep me");
}

// The first half covers a good file already on disk, the second a fetched file with the wrong
// digest. This mode takes no blocks, so the test follows it through the daemon's requests, the
// peer's requests and hasDownloadTask().
TEST_F(Upgrade, TheAutomaticModeInstallsAMatchingFileWithoutATransferAndAMismatchNever)
{
    Check();
    fs::create_directories(RuzUpgradeManager::downloadFolder());
    WriteFile(RuzUpgradeManager::packagePath(), PackageBytes());
    M()->downloadNewPackage();
    ASSERT_TRUE(InstallArrives(5000));
    EXPECT_EQ(Installs()[0]["pkg"].asString(), RuzUpgradeManager::packagePath());
    EXPECT_TRUE(peer->api().ReceivedOn("/downloads/zv-upgrade.deb").empty());
    EXPECT_EQ(env.log().Count("[RuzUpgradeManager] [Auto] 安装包已存在且 MD5 匹配，直接安装"), 1u);

    // A fetched package that does not match is never sent.
    daemon.Stop();
    // With the good file still in place there would be no reason to fetch anything.
    fs::remove(RuzUpgradeManager::packagePath());
    peer->api().SetUpgradePackage(pkg, std::string(32, 'f'));
    Check();
    // The log still holds the install from the first half, so the count must stay the same, not be
    // zero.
    const size_t before = Installs().size();
    M()->downloadNewPackage();
    // Waiting for the request first keeps the next wait from passing before the transfer has
    // begun. The count is 1 because the first half fetched nothing.
    ASSERT_TRUE(env.Until([&] { return peer->api().ReceivedOn("/downloads/zv-upgrade.deb").size() == 1; }));
    ASSERT_TRUE(env.Until([&] { return !M()->hasDownloadTask(); }));
    EXPECT_EQ(Installs().size(), before);
    EXPECT_FALSE(fs::exists(RuzUpgradeManager::packagePath()));
}

TEST_F(Upgrade, ASecondWindowTakesOverTheDownloadInFlight)
{
    Check();
    // The override only delays the reply: the real package still arrives, as the successful
    // install below shows. The delay keeps the first download in flight when the second window
    // asks.
    peer->api().SetOverride("GET", "/downloads/zv-upgrade.deb", 0, "", 800);
    Outcome first, second;
    Download(first);
    ASSERT_TRUE(M()->hasDownloadTask());
    // Taken before the second call, so a later progress report to the replaced window would change
    // the count.
    const size_t firstCalls = first.fractions.size();
    Download(second);
    // The new window sees the fraction at once; the replaced one hears nothing more.
    ASSERT_FALSE(second.fractions.empty());
    ASSERT_TRUE(env.Until([&] { return second.done(); }));
    EXPECT_TRUE(second.success);
    EXPECT_FALSE(first.done());
    EXPECT_EQ(first.fractions.size(), firstCalls);
    // One request for two calls: the second window joins the running transfer and does not start
    // another.
    EXPECT_EQ(peer->api().ReceivedOn("/downloads/zv-upgrade.deb").size(), 1u);
    EXPECT_TRUE(M()->installDownloadedPackage());
    ASSERT_TRUE(InstallArrives(5000));
}

TEST_F(Upgrade, ACancelledDownloadCallsNothingAndLeavesNoFile)
{
    Check();
    peer->api().SetOverride("GET", "/downloads/zv-upgrade.deb", 0, "", 600);
    Outcome o;
    Download(o);
    // The reply is held back by the override, so the cancel comes before any answer.
    M()->cancelDownload();
    EXPECT_FALSE(M()->hasDownloadTask());
    // Waits well beyond the delay of 600, so a late reply would have had time to call a block or
    // write the file.
    env.Until([] { return false; }, 1500);
    EXPECT_FALSE(o.done());
    EXPECT_FALSE(fs::exists(RuzUpgradeManager::packagePath()));
    EXPECT_EQ(env.log().Count("[RuzUpgradeManager] 取消下载任务"), 1u);
}

TEST_F(Upgrade, InvalidInformationFailsAtOnceWithTheManagersErrors)
{
    struct Row {
        Json::Value info;
        const char* text;
    };
    Json::Value noVersion(Json::objectValue);
    noVersion["versionno"] = "4.0.6";
    // A copy, so adding "version" here leaves noVersion without it. The first row lacks the whole
    // "version" object, the second has one with a digest but no address.
    Json::Value noUrl = noVersion;
    noUrl["version"]["md5"] = "x";
    for (const Row& r : {Row{noVersion, "升级信息无效"}, Row{noUrl, "下载地址为空"}}) {
        M()->_setUpgradeInfoAndNotify(&r.info);
        Outcome o;
        Download(o);
        ASSERT_TRUE(o.failed);  // synchronously
        ASSERT_TRUE(o.error.has_value());
        EXPECT_EQ(o.error->code, 400);
        EXPECT_EQ(o.error->localizedDescription, r.text);
    }
}

}  // namespace
