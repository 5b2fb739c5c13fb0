// The RPC acceptor against the scripted fake daemon on loopback, on the
// manual runtime: every queue runs on the test thread, back-off delays on the
// virtual clock, the library's own waits in real time.
#include "app/service/rpc/ruz_oc_rpc_acceptor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "app/foundation/runtime/runtime.h"
#include "platform/process/process_system.h"
#include "testing/fakes/fake_rpc_daemon.h"

namespace {

using namespace std::chrono_literals;
using zv_test::FakeReply;
using zv_test::FakeRpcDaemon;
using zv_test::RawRpcDaemon;

// Runs an acceptor against a daemon on loopback and checks its replies, events, states and
// retries, the last mostly by counting log lines. A test prepares the daemon and the limits first,
// since Make passes the settings to create, and then calls start. TrustOwnUser has the process
// layer look up the uid behind a connection and compares it with the uid of the test itself, under
// which the fake daemon runs. Replies come back through the callback of each call, while events
// and link notices go to Recorder.
rpc::peer_trust_fn TrustOwnUser()
{
    return rpc::peer_uid_check([](int s) { return zv::platform::ProcessSystem().PeerUidOfConnection(s); },
                               static_cast<int64_t>(::getuid()));
}

// An empty indentation puts everything on one line. Object members come out sorted by key, so the
// expected texts have "message" before "result_code" whatever order they were set in.
std::string Compact(const Json::Value& v)
{
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

// Keeps events and notices in order of arrival. It has no lock because the manual runtime delivers
// them on the test thread, whereas log lines may come from other threads and are guarded in the
// fixture.
class Recorder : public RuzOcRpcAcceptorDelegate {
public:
    void eventNotify(int id, const Json::Value& result) override { events.emplace_back(id, result); }
    void rpcDisconnect() override { notices.push_back("rpcDisconnect"); }
    void rpcReconnectSuccess() override { notices.push_back("rpcReconnectSuccess"); }
    int Count(const std::string& n) const { return static_cast<int>(std::count(notices.begin(), notices.end(), n)); }
    std::vector<std::pair<int, Json::Value>> events;
    std::vector<std::string> notices;
};

class AcceptorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        daemon.AddMethods({"GetRunningStatus", "GetTraffics", "Slow", "Fast", "List", "Bare", "Empty", "Refuse"});
        // Generous limits for the normal case. A test that wants a timeout lowers them before
        // Make.
        settings.connect_timeout_ms = 2000;
        settings.call_timeout_ms = 3000;
    }
    void TearDown() override
    {
        // A test may end before Make, so the pointer can be null. Clearing the link first stops
        // the reconnecting, so that no new attempt starts while the fixture is taken down.
        if (acceptor) acceptor->clearLink();
        acceptor.reset();
    }
    bool StartDaemon()
    {
        if (!daemon.Start()) return false;
        // The ports are known only after the daemon has started, so this has to come before Make.
        settings.call_port = daemon.call_port();
        settings.queue_port = daemon.queue_port();
        return true;
    }
    void Make()
    {
        // The acceptor gets the address of queue, so that member must outlive it. It is declared
        // earlier and the acceptor is reset in TearDown.
        acceptor = RuzOcRpcAcceptor::create(settings, &queue, [this](LogLevel, const std::string& line) {
            std::lock_guard<std::mutex> l(log_mu);
            lines.push_back(line);
        });
        // Set before start, so that the first connection is already checked and the first notice
        // has a receiver.
        acceptor->setPeerTrust(TrustOwnUser());
        acceptor->setDelegate(delegate);
    }
    // A daemon that answers calls but never gives the queue's key, and an
    // acceptor started against it with the given connect limit.
    bool StartKeyless(RawRpcDaemon& raw, int connect_timeout_ms)
    {
        raw.AddMethod("GetRunningStatus", 1);
        raw.SetGreeting(false);
        if (!raw.Start()) return false;
        settings.call_port = raw.call_port();
        settings.queue_port = raw.queue_port();
        settings.connect_timeout_ms = connect_timeout_ms;
        Make();
        acceptor->start();
        return true;
    }
    bool Ready()
    {
        // Both conditions are needed: the count stays above zero after the first link, even if
        // that link is lost later. To wait for a second link, tests compare the count with 2.
        return rt->RunUntil([&] { return delegate->Count("rpcReconnectSuccess") > 0 && acceptor->isReady(); }, 10000);
    }
    int LinesWith(const std::string& part)
    {
        std::lock_guard<std::mutex> l(log_mu);
        int n = 0;
        // The comparison adds 1 for each line that contains the part, however often it occurs in
        // it.
        for (auto& s : lines) n += s.find(part) != std::string::npos;
        return n;
    }
    Json::Value CallAndWait(const std::string& method, const RpcParams& p = RpcParams())
    {
        bool done = false;
        Json::Value out;
        acceptor->call(method, p, [&](const Json::Value& r) {
            out = r;
            done = true;
        });
        // The 15 seconds exceed the connect and call limits of the fixture together, so the
        // acceptor's own timeout reports before this wait gives up.
        EXPECT_TRUE(rt->RunUntil([&] { return done; }, 15000)) << method;
        return out;
    }

    // Declared first and so destroyed last, after the members that use the runtime.
    ScopedManualRuntime rt;
    FakeRpcDaemon daemon;
    rpc::queue_client queue;
    RuzRpcSettings settings;
    std::shared_ptr<Recorder> delegate = std::make_shared<Recorder>();
    std::shared_ptr<RuzOcRpcAcceptor> acceptor;
    std::mutex log_mu;
    std::vector<std::string> lines;
};

TEST(RpcParamsTest, EachValueKeepsItsType)
{
    Json::Value j(Json::arrayValue);
    j.append(1);
    RpcParams p;
    // "007" keeps its zeros and "true" its quotes because they were given as text, while boolean
    // writes a bare true. The empty text is left out of the object altogether.
    p.text("code", "007").text("empty", "").text("flag", "true").integer("ms", 1700000000000LL).boolean("on", true)
        .integer("neg", -5).json("list", j);
    EXPECT_EQ(Compact(p.ToJson()), R"({"code":"007","flag":"true","list":[1],"ms":1700000000000,"neg":-5,"on":true})");
    // No parameters give null and not {}, and a single empty text comes to the same.
    EXPECT_TRUE(RpcParams().ToJson().isNull());
    EXPECT_TRUE(RpcParams().text("only", "").ToJson().isNull());
}

TEST(RpcAcceptorStates, Texts)
{
    const char* texts[] = {"Disconnected", "Initializing", "Initialized", "Connecting",
                           "Connected",    "Registering",  "Ready",       "Error"};
    // The position in the list is the state's number, from 0 for Disconnected to 7 for Error.
    // Renumbering the states would break this, and both neighbours of the range read as "Unknown".
    for (int i = 0; i < 8; ++i) EXPECT_EQ(RuzOcRpcAcceptor::StateText(i), texts[i]);
    EXPECT_EQ(RuzOcRpcAcceptor::StateText(8), "Unknown");
    EXPECT_EQ(RuzOcRpcAcceptor::StateText(-1), "Unknown");
}

TEST_F(AcceptorTest, ReachesReadyAnswersCallsAndDeliversEventsInOrder)
{
    ASSERT_TRUE(StartDaemon());
    FakeReply status;
    status.body["status"] = 6;
    status.body["return"] = true;
    daemon.SetReply("GetRunningStatus", status);
    Make();
    acceptor->start();
    // Asked before the link is up: it waits and goes on Ready.
    bool early_done = false;
    Json::Value early;
    acceptor->call("GetRunningStatus", RpcParams(), [&](const Json::Value& r) {
        early = r;
        early_done = true;
    });
    ASSERT_TRUE(Ready());
    // Ready says nothing yet about the reply to the early call, so that is waited for separately.
    ASSERT_TRUE(rt->RunUntil([&] { return early_done; }));
    EXPECT_EQ(Compact(early), R"({"return":true,"status":6})");
    EXPECT_EQ(LinesWith("[RuzOcRpcAcceptor] RPC 初始化完成，状态: Ready"), 1);
    EXPECT_EQ(acceptor->connectionState(), RuzOcRpcAcceptor::kReady);

    RpcParams p;
    p.text("code", "007").integer("ms", 1700000000000LL);
    CallAndWait("GetTraffics", p);
    auto req = daemon.Requests();
    // Just the early call and GetTraffics reached the daemon, so the second entry is the one whose
    // parameters are compared.
    ASSERT_EQ(req.size(), 2u);
    EXPECT_EQ(Compact(req[1].parameters), R"({"code":"007","ms":1700000000000})");

    // The subscription is confirmed by the daemon first, so that the events fired next have a
    // receiver.
    ASSERT_TRUE(daemon.WaitForSubscribers(1, 3000));
    Json::Value grps(Json::objectValue), list(Json::arrayValue);
    grps["grps"] = Json::Value(Json::arrayValue);
    list.append("a");
    daemon.FireEvent(101, grps);
    daemon.FireEvent(102, list);
    daemon.FireEvent(406, Json::Value(7));
    ASSERT_TRUE(rt->RunUntil([&] { return delegate->events.size() >= 3; }));
    EXPECT_EQ(delegate->events[0].first, 101);
    EXPECT_TRUE(delegate->events[0].second["grps"].isArray());
    EXPECT_EQ(delegate->events[1].first, 102);
    EXPECT_TRUE(delegate->events[1].second.isArray());
    // An object and an array are handed on as they are, but the bare 7 arrives as an empty object.
    EXPECT_EQ(Compact(delegate->events[2].second), "{}");
}

TEST_F(AcceptorTest, EveryReplyBecomesOneResultObject)
{
    ASSERT_TRUE(StartDaemon());
    FakeReply list, bare, empty, refuse;
    list.body = Json::Value(Json::arrayValue);
    bare.body = Json::Value(5);
    empty.body = Json::Value();
    refuse.body["result_code"] = -1;
    refuse.body["message"] = "refused";
    daemon.SetReply("List", list);
    daemon.SetReply("Bare", bare);
    daemon.SetReply("Empty", empty);
    daemon.SetReply("Refuse", refuse);
    Make();
    acceptor->start();
    ASSERT_TRUE(Ready());
    // A reply that is not an object is replaced by an error object, whereas an object passes
    // unchanged even with result_code -1. "Nope" was not added to the daemon, so its exception
    // text comes back as the message.
    struct Case {
        const char* method;
        const char* result;
    } cases[] = {
        {"List", R"({"error":"invalid_result_format"})"},
        {"Bare", R"({"error":"invalid_result_format"})"},
        {"Empty", R"({"error":"invalid_result_format"})"},
        {"Refuse", R"({"message":"refused","result_code":-1})"},
        {"Nope", R"({"error":"rpc_exception","message":"VPNClientRpcServicehave no methods: Nope\n"})"},
    };
    for (auto& c : cases) EXPECT_EQ(Compact(CallAndWait(c.method)), c.result) << c.method;
    // An error reply or an unknown name is no broken link.
    EXPECT_TRUE(acceptor->isReady());
    EXPECT_EQ(delegate->Count("rpcReconnectSuccess"), 1);
    // The four known methods are counted; the unknown one is not.
    EXPECT_EQ(daemon.RequestCount(), 4u);
}

TEST_F(AcceptorTest, AfterATimedOutCallTheNextGetsItsOwnReply)
{
    ASSERT_TRUE(StartDaemon());
    FakeReply slow, fast;
    slow.body["which"] = "slow";
    // The reply takes 700 ms against a call limit of 200, so it is still on its way when the next
    // call is made. Were it read as the answer to that call, "which" would say "slow".
    slow.delay_ms = 700;
    fast.body["which"] = "fast";
    daemon.SetReply("Slow", slow);
    daemon.SetReply("Fast", fast);
    settings.call_timeout_ms = 200;
    Make();
    acceptor->start();
    ASSERT_TRUE(Ready());
    EXPECT_EQ(Compact(CallAndWait("Slow")), R"({"error":"rpc_exception","message":"[rpcclient] recv response timeout"})");
    EXPECT_EQ(Compact(CallAndWait("Fast")), R"({"which":"fast"})");
    // A second success notice shows that the link was built anew after the timeout; one more call
    // then proves the new link.
    ASSERT_TRUE(rt->RunUntil([&] { return delegate->Count("rpcReconnectSuccess") >= 2; }));
    EXPECT_EQ(Compact(CallAndWait("Fast")), R"({"which":"fast"})");
}

TEST_F(AcceptorTest, SilentCallWhileNotReadyGetsOnlyTheError)
{
    Make();
    Json::Value out;
    bool done = false;
    // The acceptor was made but not started, so its state is Disconnected. An ordinary call would
    // wait in the queue; the silent one is answered at once and sends nothing.
    acceptor->callSilently("GetRunningStatus", RpcParams(), [&](const Json::Value& r) {
        out = r;
        done = true;
    });
    rt->RunUntilIdle();
    ASSERT_TRUE(done);
    EXPECT_EQ(Compact(out), R"({"error":"rpc_not_ready"})");
    EXPECT_EQ(LinesWith("静默调用 GetRunningStatus 未就绪，当前状态: Disconnected，直接返回错误"), 1);
}

TEST_F(AcceptorTest, FullQueueDropsTheOldestAndTheNextAttemptFailsTheRest)
{
    ASSERT_TRUE(StartDaemon());
    daemon.Stop();  // its ports, nobody listening
    settings.connect_timeout_ms = 100;
    Make();
    acceptor->start();
    // The first attempt fails here, and its retry is put on the virtual clock, which stands still
    // while the queue is being filled.
    rt->RunUntilIdle();
    EXPECT_EQ(acceptor->connectionState(), RuzOcRpcAcceptor::kError);
    std::vector<std::string> results(21);
    // One call more than the 20 places: the call with index 20 pushes out the one with index 0,
    // which is answered with queue_full. An empty text in results means not answered yet.
    for (int i = 0; i < 21; ++i)
        acceptor->call("GetRunningStatus", RpcParams(), [&results, i](const Json::Value& r) { results[i] = Compact(r); });
    rt->RunUntilIdle();
    EXPECT_EQ(results[0], R"({"error":"queue_full"})");
    for (int i = 1; i < 21; ++i) EXPECT_EQ(results[i], "") << i;
    EXPECT_EQ(acceptor->pendingCount(), 20u);
    EXPECT_EQ(LinesWith("待发队列已满(20)，丢弃最旧消息: GetRunningStatus"), 1);
    // The first back-off is over, the retry fails as well, and that failure answers the remaining
    // 20 calls.
    rt->Advance(500);
    for (int i = 1; i < 21; ++i) EXPECT_EQ(results[i], R"({"error":"connection_failed"})") << i;
    EXPECT_EQ(LinesWith("连接失败，清空 20 条待发消息"), 1);
}

TEST_F(AcceptorTest, BackOffDoublesToThirtySecondsAndRestartGoesAtOnce)
{
    ASSERT_TRUE(StartDaemon());
    daemon.Stop();
    settings.connect_timeout_ms = 30;
    Make();
    acceptor->start();
    rt->RunUntilIdle();
    // Each attempt logs this text once, so counting it counts the attempts.
    const std::string begin = "RPC 初始化开始";
    EXPECT_EQ(LinesWith(begin), 1);
    int attempts = 1;
    // The delay doubles from 500 to 16000; the next step would be 32000 and is held at 30000. The
    // second 30000 shows that it stays there.
    for (int64_t delay : {500, 1000, 2000, 4000, 8000, 16000, 30000, 30000}) {
        // Stopping one millisecond short and then adding it pins each delay exactly, neither
        // earlier nor later.
        rt->Advance(delay - 1);
        EXPECT_EQ(LinesWith(begin), attempts) << delay;
        rt->Advance(1);
        EXPECT_EQ(LinesWith(begin), ++attempts) << delay;
    }
    // One such line for each failed attempt: the first and the eight retries make nine.
    EXPECT_EQ(LinesWith("重连未就绪，递归重试"), attempts);
    // A retry is still 30 seconds away on the clock, yet the restart begins an attempt without any
    // Advance.
    acceptor->restartLink();
    rt->RunUntilIdle();
    EXPECT_EQ(LinesWith(begin), ++attempts);
    EXPECT_EQ(LinesWith("restart 已入队"), 1);
    // The pending retry of before the restart is void; the new one is half a second.
    rt->Advance(499);
    EXPECT_EQ(LinesWith(begin), attempts);
    rt->Advance(1);
    EXPECT_EQ(LinesWith(begin), ++attempts);
}

TEST_F(AcceptorTest, NoQueueServerFailsTheAttemptAfterTheLimit)
{
    RawRpcDaemon raw;
    // The limit of 600 ms leaves room for the restart that is asked for after 200.
    ASSERT_TRUE(StartKeyless(raw, 600));
    // Asked while the attempt waits for the key: skipped, not stacked.
    std::thread t([&] {
        std::this_thread::sleep_for(200ms);
        acceptor->restartLink();
    });
    // The test thread is held by the attempt inside RunUntilIdle for the whole limit, so the
    // restart has to come from the other thread. Real time is measured because this wait is the
    // library's own.
    auto t0 = std::chrono::steady_clock::now();
    rt->RunUntilIdle();
    t.join();
    // Ten milliseconds of slack, so that a slightly early timer does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 590ms);
    EXPECT_EQ(LinesWith("重连已进行中，当前状态: Initializing，跳过"), 1);
    EXPECT_EQ(LinesWith("RPC 初始化失败: message queue server is invalid"), 1);
    EXPECT_EQ(acceptor->connectionState(), RuzOcRpcAcceptor::kError);
    // No Ready without events: the call side was never used.
    EXPECT_EQ(raw.CallConnections(), 0u);
    EXPECT_EQ(delegate->Count("rpcReconnectSuccess"), 0);
}

TEST_F(AcceptorTest, AnotherUsersListenerGetsNoByte)
{
    RawRpcDaemon raw;
    raw.AddMethod("GetRunningStatus", 1);
    ASSERT_TRUE(raw.Start());
    settings.call_port = raw.call_port();
    settings.queue_port = raw.queue_port();
    Make();
    // Replaces the check set by Make before the first connection is opened, and reports a foreign
    // uid for whatever connection it is asked about.
    acceptor->setPeerTrust(rpc::peer_uid_check([](int) -> int64_t { return 65534; }));
    acceptor->start();
    rt->RunUntilIdle();
    EXPECT_EQ(acceptor->connectionState(), RuzOcRpcAcceptor::kError);
    EXPECT_EQ(LinesWith("RPC 初始化失败: message queue server is invalid"), 1);
    EXPECT_EQ(LinesWith("the listening end belongs to uid 65534"), 1);
    // Gives any byte already on its way time to arrive, so that the zero below means something.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(raw.BytesReceived(), 0u);
    EXPECT_EQ(raw.RequestCount(), 0u);
}

TEST_F(AcceptorTest, ServiceStopWithCallsWaitingDisconnectsFailsThemAndReconnects)
{
    ASSERT_TRUE(StartDaemon());
    // Keeps the attempts against the stopped daemon short.
    settings.connect_timeout_ms = 200;
    Make();
    acceptor->start();
    ASSERT_TRUE(Ready());
    daemon.Stop();
    ASSERT_TRUE(rt->RunUntil([&] { return delegate->Count("rpcDisconnect") == 1; }));
    // The daemon announces its stop, and this is logged as such and not as an abnormal break.
    EXPECT_EQ(LinesWith("服务端主动断开: servicestop"), 1);
    EXPECT_EQ(LinesWith("服务端异常断开"), 0);
    // Waits until an attempt has failed, so that the calls below are made in the Error state and
    // have to queue.
    rt->RunUntil([&] { return acceptor->connectionState() == RuzOcRpcAcceptor::kError; });
    std::vector<std::string> results(3);
    for (int i = 0; i < 3; ++i)
        acceptor->call("GetRunningStatus", RpcParams(), [&results, i](const Json::Value& r) { results[i] = Compact(r); });
    rt->RunUntilIdle();
    // The daemon is back before the retry falls due, so the link does come up. Even so, the calls
    // that waited are answered with connection_failed and are not sent late.
    ASSERT_TRUE(daemon.Start());
    rt->Advance(500);
    ASSERT_TRUE(rt->RunUntil([&] { return delegate->Count("rpcReconnectSuccess") == 2; }));
    for (auto& r : results) EXPECT_EQ(r, R"({"error":"connection_failed"})");
    // The whole list is compared: failed attempts in between must not add further disconnect
    // notices.
    EXPECT_EQ(delegate->notices, (std::vector<std::string>{"rpcReconnectSuccess", "rpcDisconnect", "rpcReconnectSuccess"}));
    EXPECT_EQ(Compact(CallAndWait("GetRunningStatus")), R"({"result_code":0,"return":true})");
}

TEST_F(AcceptorTest, ClearStopsReconnectingUntilRestart)
{
    ASSERT_TRUE(StartDaemon());
    Make();
    acceptor->start();
    ASSERT_TRUE(Ready());
    acceptor->clearLink();
    EXPECT_EQ(acceptor->connectionState(), RuzOcRpcAcceptor::kDisconnected);
    EXPECT_EQ(LinesWith("clear 完成"), 1);
    bool done = false;
    acceptor->call("GetRunningStatus", RpcParams(), [&](const Json::Value&) { done = true; });
    // Twice the longest back-off of 30 seconds, so a retry left over from before the clear would
    // have shown itself.
    rt->Advance(60000);
    EXPECT_FALSE(done);
    acceptor->restartLink();
    // The call made after the clear was kept, neither failed nor dropped, and goes out once the
    // restart brings the link up.
    ASSERT_TRUE(rt->RunUntil([&] { return done; }));
    EXPECT_TRUE(acceptor->isReady());
}

// The program's end: an attempt waiting out its limit for a daemon that
// gives no key ends at once, and nothing (a restart, a retry) starts again.
TEST_F(AcceptorTest, ShutdownEndsAWaitingAttemptAndNoneStartsAfterIt)
{
    RawRpcDaemon raw;
    ASSERT_TRUE(StartKeyless(raw, 5000));
    // As the test thread sits in the waiting attempt, the shutdown has to be asked for from
    // another thread.
    std::thread ender([&] {
        std::this_thread::sleep_for(300ms);
        acceptor->shutdownLink();
    });
    auto t0 = std::chrono::steady_clock::now();
    rt->RunUntil([&] { return LinesWith("shutdown 完成") == 1; }, 10000);
    ender.join();
    // Half of the attempt's limit of 5000 ms: staying below it shows that the wait was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms) << "the shutdown waited out the attempt";
    EXPECT_EQ(LinesWith("RPC 初始化失败: message queue server is invalid"), 1);
    EXPECT_EQ(acceptor->connectionState(), RuzOcRpcAcceptor::kDisconnected);
    const int attempts = LinesWith("RPC 初始化开始");
    acceptor->restartLink();
    // Four times the longest back-off, so neither the restart nor a pending retry can still be
    // outstanding.
    rt->Advance(120000);
    rt->RunUntilIdle();
    EXPECT_EQ(LinesWith("RPC 初始化失败"), 1) << "an attempt ran after the shutdown";
    // One further start line is tolerated after the restart; what counts is that no second failure
    // was logged and the state stays Disconnected.
    EXPECT_LE(LinesWith("RPC 初始化开始"), attempts + 1);
    EXPECT_EQ(acceptor->connectionState(), RuzOcRpcAcceptor::kDisconnected);
    EXPECT_EQ(delegate->Count("rpcReconnectSuccess"), 0);
}

}  // namespace
