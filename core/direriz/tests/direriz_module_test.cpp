// The overlay launcher with the test overlay as its program (real children,
// the parameter post over loopback HTTPS), and with the fake launcher where a
// start must fail in a way a real system will not show on demand.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json_util.h"
#include "core/direriz/direriz_module.h"
#include "core/network/tests/raw_tcp_peer.h"
#include "netlibs/http_call/http_callmgr.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "platform/process/fake_child_launcher.h"
#include "testing/child_process.h"
#include "testing/httpserver/test_http_server.h"
#include "vpn/tests/log_capture.h"

namespace {

using namespace std::chrono_literals;

// Notes every name the module sets with its time. The supervisor thread writes while the test
// thread reads, hence the mutex and the copies returned.
class RecordingHost : public DirerizModule::Host {
public:
    struct Call {
        std::string name;
        std::chrono::steady_clock::time_point at;
    };
    void SetDirerizName(const std::string& name) override
    {
        std::lock_guard<std::mutex> g(mu);
        calls.push_back({name, std::chrono::steady_clock::now()});
    }
    std::string GetVersion() override { return "4.0.5"; }
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> g(mu);
        return calls;
    }
    // The placeholder text tells a host that was never called apart from one whose name was
    // emptied.
    std::string Last()
    {
        std::lock_guard<std::mutex> g(mu);
        return calls.empty() ? std::string("<none>") : calls.back().name;
    }
    std::mutex mu;
    std::vector<Call> calls;
};

struct Post {
    int pid = 0;
    Json::Value body;
};

// Fixture around a real child: SetUp fills the settings, a test may change them, Make copies them
// into a module and StartWith launches. Changes after Make do not reach that module. The work
// folder is kept for the whole test, so records of several launches add up in it.
class OverlayLauncher : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        http::initialize();
        work = dir + "/work";
        ::mkdir(work.c_str(), 0700);
        port = zv_test::RawTcp::FreePort();
        std::ofstream(work + "/zv_test_overlay.json") << R"({"listen":"127.0.0.1:)" << port << R"("})";
        settings.binary = ZV_TEST_OVERLAY_BIN;
        settings.workdir = work;
        settings.logdir = work;
        settings.pid_file = dir + "/run/direriz.pid";
        settings.post_port = port;
        // Room for a loaded machine: the overlay (a sanitizer build) must have
        // written its certificate and listen before the one post; at a load of
        // 30 on eight cores it took longer than 1.5 s.
        settings.post_wait_ms = 3000;
        settings.pause_first_ms = 1000;
        // The copied and generated files belong to the user who runs the tests, so the default
        // owner 0 would refuse them for anyone but root.
        settings.owner_uid = static_cast<int64_t>(::getuid());
    }
    void TearDown() override
    {
        // Joins the supervisor first, since it still writes log lines and calls the host.
        module.reset();
        LogCapture::TearDown();
    }

    // A second call builds the new module before the old one is destroyed and thereby stopped;
    // construction starts no thread, so the two do not compete.
    void Make() { module = std::make_unique<DirerizModule>(&host, settings); }
    void StartWith(const std::string& node)
    {
        module->Start(node, "10.1.2.3", 4433, "secret-token-1", 5001, 5002, 6001, 6002, 100, "20M", true);
    }

    std::vector<Post> Posts()
    {
        std::vector<Post> out;
        std::ifstream in(work + "/overlay_posts.jsonl");
        for (std::string line; std::getline(in, line);) {
            Json::Value v;
            // A line caught half written does not parse and is left out; a later poll reads the
            // whole file again and finds it complete.
            if (!ZvParseJson(line, v)) continue;
            out.push_back({v["pid"].asInt(), v["body"]});
        }
        return out;
    }
    // Counts all posts since SetUp, so a test that starts twice waits for 2 the second time.
    bool WaitPosts(size_t n, std::chrono::milliseconds limit = 10s)
    {
        return zvtest::WaitUntil([&] { return Posts().size() >= n; }, limit);
    }
    // Signal 0 only probes. A zombie still answers, so false means the child has ended and has
    // been reaped too.
    static bool Alive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

    RecordingHost host;
    DirerizModule::Settings settings;
    std::unique_ptr<DirerizModule> module;
    std::string work;
    uint16_t port = 0;
};

TEST_F(OverlayLauncher, ThePostCarriesExactlyTheFifteenSettings)
{
    Make();
    StartWith("node-a");
    ASSERT_TRUE(WaitPosts(1));
    const Json::Value body = Posts()[0].body;
    const Json::Value want = [] {
        Json::Value v;
        ZvParseJson(R"({"log_level":1,"server_host":"10.1.2.3","server_port":4433,"node":"node-a",
                        "token":"secret-token-1","udp_port1":5001,"udp_port2":5002,"ifconfig_port1":6001,
                        "ifconfig_port2":6002,"share_bandwidth":100,"launcher":"ZudadizuDid",
                        "launcher_ver":"4.0.5","brand_id":4,"join_public":true,"min_bw":"20M"})",
                    v);
        return v;
    }();
    // Equal name lists catch an extra member as well as a missing one; the type check catches a
    // number sent as text.
    EXPECT_EQ(body.getMemberNames(), want.getMemberNames());
    for (const std::string& key : want.getMemberNames()) {
        EXPECT_EQ(body[key], want[key]) << key;
        EXPECT_EQ(body[key].type(), want[key].type()) << key;
    }
    // The name is set after the post has returned, so it can lag behind the overlay's record.
    ASSERT_TRUE(zvtest::WaitUntil([&] { return host.Last() == "node-a"; }, 5s));
    EXPECT_TRUE(logged_has("[DirerizModule] start node-a"));
    EXPECT_TRUE(logged_has("[DirerizModule] launch direriz process"));
    EXPECT_FALSE(logged_has("secret-token-1"));
    // The child runs in the work folder with nothing of the daemon's environment.
    const int pid = module->ChildPid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd").string(), work);
    const std::string env = zvtest::ReadWholeFile("/proc/" + std::to_string(pid) + "/environ");
    // The length is given because the text holds NUL bytes, at which a plain literal would be cut:
    // 34 + 1 for PATH and 6 + 1 for LANG make 42. Equality shows that nothing else was passed on.
    EXPECT_EQ(env, std::string("PATH=/usr/sbin:/usr/bin:/sbin:/bin\0LANG=C\0", 42));
    EXPECT_EQ(zvtest::ReadWholeFile(settings.pid_file), std::to_string(pid) + "\n");
    module->Stop();
    EXPECT_FALSE(logged_has("secret-token-1"));
}

TEST_F(OverlayLauncher, ASecondStartEndsThatChildAndTheNextGetsTheNewName)
{
    Make();
    StartWith("node-a");
    ASSERT_TRUE(WaitPosts(1));
    const int first = Posts()[0].pid;
    EXPECT_EQ(module->ChildPid(), first);
    // Start on a running module: it signals the first child, and the same supervisor launches the
    // next.
    StartWith("node-b");
    ASSERT_TRUE(WaitPosts(2));
    const std::vector<Post> posts = Posts();
    EXPECT_NE(posts[1].pid, first);
    EXPECT_EQ(posts[1].body["node"].asString(), "node-b");
    EXPECT_FALSE(Alive(first));
    EXPECT_TRUE(logged_has("[DirerizModule] restart node-b"));
    ASSERT_TRUE(zvtest::WaitUntil([&] { return host.Last() == "node-b"; }, 5s));
}

TEST_F(OverlayLauncher, AKilledOverlayIsRelaunchedAfterASecondWithTheNameEmptyMeanwhile)
{
    Make();
    StartWith("node-a");
    ASSERT_TRUE(WaitPosts(1));
    ASSERT_TRUE(zvtest::WaitUntil([&] { return host.Last() == "node-a"; }, 5s));
    const int first = module->ChildPid();
    // Killed from outside, so the module sees an unexpected exit, not a restart, and takes the
    // growing pause, whose first value is 1000.
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(zvtest::WaitUntil([&] { return host.Last().empty(); }, 5s));
    ASSERT_TRUE(WaitPosts(2));
    ASSERT_TRUE(zvtest::WaitUntil([&] { return host.Last() == "node-a"; }, 5s));
    const auto calls = host.Calls();
    ASSERT_GE(calls.size(), 3u);
    // The last two calls are the emptying at the exit and the naming after the next post; the
    // first naming lies before them, hence at least three.
    const auto emptied = calls[calls.size() - 2], named = calls.back();
    EXPECT_EQ(emptied.name, "");
    // One second of pause, then the wait before the post.
    EXPECT_GE(named.at - emptied.at, 1000ms);
    EXPECT_NE(Posts()[1].pid, first);
    EXPECT_TRUE(logged_has("[DirerizModule] direriz process exit"));
}

TEST_F(OverlayLauncher, StopEndsTheChildAndJoins)
{
    Make();
    module->Stop();  // never started: nothing happens
    EXPECT_FALSE(logged_has("[VpnDireRiz] stop"));
    StartWith("node-a");
    ASSERT_TRUE(WaitPosts(1));
    const int pid = module->ChildPid();
    module->Stop();
    // Stop has joined the supervisor when it returns, so its results can be checked without
    // waiting.
    EXPECT_FALSE(module->IsRunning());
    EXPECT_EQ(module->ChildPid(), 0);
    EXPECT_FALSE(Alive(pid));
    EXPECT_EQ(host.Last(), "");
    EXPECT_TRUE(logged_has("[VpnDireRiz] stop"));
    EXPECT_FALSE(std::filesystem::exists(settings.pid_file));
    // A later Start runs a new supervisor.
    StartWith("node-c");
    ASSERT_TRUE(WaitPosts(2));
    EXPECT_EQ(Posts()[1].body["node"].asString(), "node-c");
}

TEST_F(OverlayLauncher, StopDuringTheWaitBeforeThePostEndsTheChild)
{
    settings.post_wait_ms = 3000;
    Make();
    StartWith("node-a");
    // A pid appears just before the post wait begins, so Stop falls into that wait.
    ASSERT_TRUE(zvtest::WaitUntil([&] { return module->ChildPid() > 0; }, 5s));
    const int pid = module->ChildPid();
    const auto before = std::chrono::steady_clock::now();
    module->Stop();
    // Below the 3000 ms of the full wait, which proves that Stop cut it short.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2500ms);
    EXPECT_FALSE(Alive(pid));
    EXPECT_TRUE(Posts().empty());
}

TEST_F(OverlayLauncher, ProgramsThatMayNotRunAreRefusedWithGrowingPauses)
{
    const std::string writable = work + "/group-writable";
    // A working program, so that the group write bit alone is the ground for refusal.
    std::filesystem::copy_file(ZV_TEST_OVERLAY_BIN, writable);
    ::chmod(writable.c_str(), 0775);
    struct Case {
        std::string binary;
        const char* why;
    } cases[] = {{work + "/missing", "missing"}, {writable, "writable by its group or by others"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.binary);
        settings.binary = c.binary;
        settings.pause_first_ms = 20;
        settings.pause_max_ms = 80;
        Make();
        StartWith("node-a");
        ASSERT_TRUE(zvtest::WaitUntil([&] { return module->Pauses().size() >= 4; }, 5s));
        const std::vector<int> pauses = module->Pauses();
        EXPECT_EQ(std::vector<int>(pauses.begin(), pauses.begin() + 4), (std::vector<int>{20, 40, 80, 80}));
        EXPECT_TRUE(logged_has(std::string("is not started: ") + c.why));
        module->Stop();
        EXPECT_TRUE(Posts().empty());
    }
}

TEST_F(OverlayLauncher, AProgramThatCannotStartIsLoggedWithItsErrorAndPausesGrow)
{
    // Root-owned and executable, but no program.
    const std::string junk = work + "/not-a-program";
    // The file passes the ownership and permission check and fails only in exec, because it begins
    // with neither a full ELF magic nor a script line.
    std::ofstream(junk) << "\x7f" << "garbage";
    ::chmod(junk.c_str(), 0755);
    settings.binary = junk;
    settings.pause_first_ms = 20;
    settings.pause_max_ms = 40;
    Make();
    StartWith("node-a");
    ASSERT_TRUE(zvtest::WaitUntil([&] { return module->Pauses().size() >= 3; }, 5s));
    EXPECT_EQ(module->Pauses()[0], 20);
    // 20 is already half of the maximum 40, so the growth ends after one step.
    EXPECT_EQ(module->Pauses()[1], 40);
    EXPECT_EQ(module->Pauses()[2], 40);
    EXPECT_TRUE(logged_has("cannot start " + junk + ": Exec format error"));
    // A failed exec goes back to the top of the loop before the host is ever named or emptied.
    EXPECT_EQ(host.Calls().size(), 0u);
}

TEST_F(OverlayLauncher, TheLeftoverInThePidFileIsEndedButNotAnUnrelatedProcessOfThatName)
{
    std::filesystem::create_directories(dir + "/run");
    // An unrelated program that happens to bear the name.
    const std::string same_name = work + "/other/" + std::filesystem::path(ZV_TEST_OVERLAY_BIN).filename().string();
    std::filesystem::create_directories(work + "/other");
    std::filesystem::copy_file("/bin/sleep", same_name);
    zvtest::ChildProcess unrelated;
    ASSERT_TRUE(unrelated.Start({same_name, "30"}, dir, "unrelated"));
    std::ofstream(settings.pid_file) << unrelated.pid() << "\n";
    Make();
    StartWith("node-a");
    ASSERT_TRUE(WaitPosts(1));
    // The pid file is dealt with before the launch, so after the first post the decision about
    // this process has been made.
    EXPECT_TRUE(unrelated.running());
    EXPECT_FALSE(unrelated.WaitFor(100ms));
    module->Stop();

    // A leftover overlay of an earlier run, on another port.
    const std::string other_work = dir + "/leftover";
    ::mkdir(other_work.c_str(), 0700);
    std::ofstream(other_work + "/zv_test_overlay.json")
        << R"({"listen":"127.0.0.1:)" << zv_test::RawTcp::FreePort() << R"("})";
    zvtest::ChildProcess leftover;
    ASSERT_TRUE(leftover.Start({ZV_TEST_OVERLAY_BIN, "-workdir", other_work}, dir, "leftover"));
    // Waits until the leftover really runs the overlay program, since the module compares what the
    // process runs.
    ASSERT_TRUE(zvtest::WaitUntil([&] { return leftover.Stdout().find("listening") != std::string::npos; }, 5s));
    std::ofstream(settings.pid_file) << leftover.pid() << "\n";
    Make();
    StartWith("node-b");
    ASSERT_TRUE(leftover.WaitFor(5s));
    // This one runs the configured program itself, so it is killed; the name alone did not suffice
    // above.
    EXPECT_EQ(leftover.term_signal(), SIGKILL);
    ASSERT_TRUE(WaitPosts(2));
    EXPECT_TRUE(logged_has("left from an earlier run"));
}

TEST_F(OverlayLauncher, AnotherCertificateOnThePortGetsNoSettings)
{
    // The real overlay's certificate is pinned; a stranger holds the port.
    const std::string stranger_port_json = R"({"listen":"127.0.0.1:)" + std::to_string(zv_test::RawTcp::FreePort()) + "\"}";
    // Moves the real overlay to another port while post_port stays, so the post reaches the
    // stranger. The overlay still writes its certificate, which is the pin.
    std::ofstream(work + "/zv_test_overlay.json") << stranger_port_json;
    zvtest::TestCA ca;
    // Valid for the address the module posts to, so that only the pin can tell it from the
    // overlay.
    const zvtest::KeyAndCert leaf = ca.Issue("127.0.0.1", "IP:127.0.0.1");
    zv_test::TestHttpServer stranger;
    zv_test::TestHttpServer::Options o;
    o.tls = true;
    o.cert = leaf.cert.get();
    o.key = leaf.key.get();
    o.port = port;
    std::string error;
    ASSERT_TRUE(stranger.Start(o, error)) << error;
    stranger.SetHandler([](const zv_test::ReceivedRequest&) { return zv_test::ScriptedReply::Make(200, "{}"); });
    Make();
    StartWith("node-a");
    ASSERT_TRUE(zvtest::WaitUntil([&] { return logged_has("another certificate than the pinned one"); }, 10s));
    // No request was received: the connection was given up before the settings were written.
    EXPECT_EQ(stranger.ReceivedCount(), 0u);
    EXPECT_FALSE(logged_has("secret-token-1"));
    module->Stop();
    stranger.Stop();
}

TEST_F(OverlayLauncher, ACertificateFileOthersMayWriteSendsNothing)
{
    Make();
    // The overlay makes its identity on start; the file is then opened up.
    StartWith("node-a");
    ASSERT_TRUE(WaitPosts(1));
    module->Stop();
    ::chmod((work + "/direriz.crt").c_str(), 0666);
    Make();
    StartWith("node-b");
    ASSERT_TRUE(zvtest::WaitUntil([&] { return logged_has("settings not sent"); }, 10s));
    EXPECT_EQ(Posts().size(), 1u);
}

// ---------------------------------------------------------------- fake launcher

class OverlayLauncherFake : public OverlayLauncher {
protected:
    // Swaps in the fake launcher and pauses of a few tens of milliseconds. The module holds a
    // plain pointer to fake, a member of this class, so TearDown's reset of the module must come
    // before fake is destroyed.
    void SetUp() override
    {
        OverlayLauncher::SetUp();
        settings.launcher = &fake;
        settings.pause_first_ms = 20;
        settings.pause_max_ms = 80;
        settings.fork_fail_pause_ms = 30;
        settings.post_wait_ms = 50;
    }
    zv::platform::FakeChildLauncher fake;
};

TEST_F(OverlayLauncherFake, AFailedForkPausesAndTriesAgain)
{
    // Only the first launch fails; it takes the fixed 30, not the growing pause's 20.
    fake.script.push_back({zv::platform::SpawnResult::kForkFailed, EAGAIN});
    Make();
    StartWith("node-a");
    ASSERT_TRUE(zvtest::WaitUntil([&] { return fake.SpawnCount() >= 2; }, 5s));
    EXPECT_EQ(module->Pauses().at(0), 30);
    EXPECT_TRUE(logged_has("[DirerizModule] fork fail"));
    zv::platform::ChildSpec spec;
    {
        std::lock_guard<std::mutex> l(fake.mu);
        spec = fake.spawns.at(1);
    }
    EXPECT_EQ(spec.argv, (std::vector<std::string>{ZV_TEST_OVERLAY_BIN, "-workdir", work, "-logdir", work}));
    EXPECT_EQ(spec.workdir, work);
    module->Stop();
}

TEST_F(OverlayLauncherFake, QuickExitsDoubleThePauseAndOnlyTheRecordedChildIsSignalled)
{
    Make();
    StartWith("node-a");
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(zvtest::WaitUntil([&] { return fake.SpawnCount() == static_cast<size_t>(i + 1); }, 5s));
        // Spawn is counted before the module has stored the child, so the pid is awaited as well;
        // then End hits the child the module is waiting for.
        ASSERT_TRUE(zvtest::WaitUntil([&] { return module->ChildPid() == fake.LastPid(); }, 5s));
        fake.End(fake.LastPid(), 0);
    }
    ASSERT_TRUE(zvtest::WaitUntil([&] { return module->Pauses().size() >= 4; }, 5s));
    const std::vector<int> pauses = module->Pauses();
    // Each run is far below stable_ms, 60000 by default, so nothing resets the growth: 20, 40,
    // then 80 twice.
    EXPECT_EQ(std::vector<int>(pauses.begin(), pauses.begin() + 4), (std::vector<int>{20, 40, 80, 80}));
    ASSERT_TRUE(zvtest::WaitUntil([&] { return module->ChildPid() == fake.LastPid(); }, 5s));
    const int last = fake.LastPid();
    module->Stop();
    std::lock_guard<std::mutex> l(fake.mu);
    // Four children ended by themselves and drew no signal; only the fifth got the SIGTERM of
    // Stop, and it ended before SIGKILL was due.
    ASSERT_EQ(fake.signals.size(), 1u);
    EXPECT_EQ(fake.signals[0], (std::pair<int, int>{last, SIGTERM}));
}

}  // namespace
