// The application's RPC client library against the real server (through the
// scripted fake daemon) and against raw wires no correct server produces.
#include "simple-rpc/rpcclient_default.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/urlcode.h"
#include "platform/process/process_system.h"
#include "testing/fakes/fake_rpc_daemon.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;
using zv_test::FakeReply;
using zv_test::FakeRpcDaemon;
using zv_test::RawRpcDaemon;

// The daemon under test runs as this process's user.
rpc::peer_trust_fn TrustOwnUser()
{
    // The user id is read once, when the check is built, while the lambda asks the platform for
    // the owner of the peer each time it is run on a socket.
    return rpc::peer_uid_check([](int s) { return zv::platform::ProcessSystem().PeerUidOfConnection(s); },
                               static_cast<int64_t>(::getuid()));
}

rpc::peer_trust_fn TrustNobody()
{
    // The lookup ignores its socket and answers 65534 for every peer, so a refusal can be
    // recognised by that number in its text.
    return rpc::peer_uid_check([](int) -> int64_t { return 65534; });
}

// Runs f and turns its outcome into one string, so that a table can compare success and failure
// alike. Only rpc::exception is caught; an exception of another type goes on to the test framework
// and fails the test there.
std::string Failure(const std::function<void()>& f)
{
    try {
        f();
    } catch (const rpc::exception& e) {
        return e.what();
    }
    return "<no failure>";
}

int64_t MsSince(steady::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - t).count();
}

// Records the events it is handed, in order of arrival, for a test thread that waits on them. The
// reference counts are constants because each listener is a local of a test or a member of its
// fixture: a release must not delete it, and it has to be unsubscribed or its queue shut down
// before it goes out of scope.
class Listener : public rpc::client::ievent {
public:
    long AddRef() override { return 1; }
    long Release() override { return 0; }
    void invoke(int id, const Json::Value& parameters) override
    {
        std::lock_guard<std::mutex> l(mu);
        got.emplace_back(id, parameters);
        cv.notify_all();
    }
    // Waits for a total of at least n events since construction, so events that came before the
    // call count too. The predicate is tested under the lock, which covers both an early event and
    // a spurious wake-up.
    bool WaitFor(size_t n, std::chrono::milliseconds limit = 3000ms)
    {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, limit, [&] { return got.size() >= n; });
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> l(mu);
        return got.size();
    }
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<int, Json::Value>> got;
};

// Collects the reasons passed to the stop callback. The callback is a plain function, so the
// object's address travels as the integer context; this needs an unsigned long as wide as a
// pointer. The record must outlive its registration, which is why users of it reset the callback
// to null before it is destroyed.
struct StopRecord {
    std::mutex mu;
    std::vector<std::string> reasons;
    static void Callback(const char* reason, unsigned long context)
    {
        auto* self = reinterpret_cast<StopRecord*>(context);
        std::lock_guard<std::mutex> l(self->mu);
        // Building a std::string copies the text, so the caller's pointer need not stay valid
        // after the callback returns.
        self->reasons.emplace_back(reason);
    }
    unsigned long Context() { return reinterpret_cast<unsigned long>(this); }
    std::vector<std::string> Reasons()
    {
        std::lock_guard<std::mutex> l(mu);
        return reasons;
    }
    // Polls up to 300 times at 10 ms, about three seconds, and takes the lock anew for each look
    // so the callback can get in between. The number is a running total: a second stop is awaited
    // with n = 2.
    bool WaitFor(size_t n)
    {
        for (int i = 0; i < 300 && Reasons().size() < n; ++i) std::this_thread::sleep_for(10ms);
        return Reasons().size() >= n;
    }
};

TEST(RpcCodec, EncodeAndDecodeTable)
{
    // A space must become %20 and not a plus, and the hyphen is escaped like any other character
    // that is no letter or digit here.
    EXPECT_EQ(url_encode("a b+Z9-"), "a%20b%2BZ9%2D");
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"a+b", "a b"}, {"%7B%22x%22%7D", "{\"x\"}"}, {"ab%4", ""}, {"ab%", ""}, {"%zz", ""}, {"", ""}};
    // A plus decodes to a space. A cut-off or non-hex escape empties the whole result rather than
    // just its tail: \"ab%4\" gives nothing, not \"ab\".
    for (auto& c : cases) EXPECT_EQ(url_decode(c.in), c.out) << c.in;
}

// Puts the client and queue objects in front of a scripted daemon. The queue is declared after the
// daemon and so is destroyed before it, and a client made by Client() points at the queue, so it
// has to be gone before the fixture is.
class RpcClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The position in this list matters: the directory test expects number 2 for the second
        // name, Diagnose.
        daemon.AddMethods({"GetRunningStatus", "Diagnose", "Relogin"});
        ASSERT_TRUE(daemon.Start());
        queue.set_peer_trust(TrustOwnUser());
    }
    std::unique_ptr<rpc::rpcclient_default> Client()
    {
        auto c = std::make_unique<rpc::rpcclient_default>(&queue);
        // The check has to be in place before connect, since it is the connect that applies it to
        // the peer.
        c->set_peer_trust(TrustOwnUser());
        c->connect("127.0.0.1", daemon.call_port(), 3000);
        return c;
    }
    FakeRpcDaemon daemon;
    rpc::queue_client queue;
};

TEST_F(RpcClientTest, ConnectLoadsTheDirectoryAndCallsByName)
{
    FakeReply status;
    status.body["status"] = 6;
    status.body["return"] = true;
    daemon.SetReply("GetRunningStatus", status);
    FakeReply refused;
    refused.body["result_code"] = -1;
    refused.body["message"] = "no such diagnosis";
    daemon.SetReply("Diagnose", refused);

    auto c = Client();
    const auto* svc = c->find_service("VPNClientRpcService");
    ASSERT_NE(svc, nullptr);
    EXPECT_EQ(svc->id(), 0);
    EXPECT_EQ(svc->method_id("Diagnose"), 2);
    EXPECT_EQ(svc->method_id("Nothing"), -1);

    Json::Value p(Json::objectValue), result;
    p["id"] = 3;
    c->call("VPNClientRpcService", "Diagnose", p, result, 3000);
    EXPECT_EQ(result["message"].asString(), "no such diagnosis");
    // An error reply is an answer: the link stays and the next call is its own.
    c->call("VPNClientRpcService", "GetRunningStatus", Json::Value(), result, 3000);
    EXPECT_EQ(result["status"].asInt(), 6);
    EXPECT_TRUE(c->is_open());
    // Exactly two requests are recorded although the connect also fetched the directory, so that
    // fetch is not counted among them.
    auto req = daemon.Requests();
    ASSERT_EQ(req.size(), 2u);
    EXPECT_EQ(req[0].method, "Diagnose");
    EXPECT_EQ(req[0].parameters["id"].asInt(), 3);
    EXPECT_EQ(req[1].method, "GetRunningStatus");
}

TEST_F(RpcClientTest, FailureTextsAndNothingSentForUnknownNames)
{
    auto c = Client();
    Json::Value result;
    unsigned cookie = 0;
    Listener l;
    struct Case {
        std::function<void()> run;
        std::string text;
    } cases[] = {
        {[&] { c->call("S", "Foo", Json::Value(), result, 1000); }, "get rpc service failed"},
        {[&] { c->call("VPNClientRpcService", "Foo", Json::Value(), result, 1000); },
         "VPNClientRpcServicehave no methods: Foo\n"},
        {[&] { c->add_listener("S", &l, cookie); }, "get rpc service failed"},
        {[&] { c->remove_listener("S", 1); }, "remove_listener rpc service is invalid"},
    };
    // The texts are compared whole, including the service name that runs into the next word and
    // the trailing newline. All four failures come from the client's own lookup, hence the request
    // count of zero and the link that stays open.
    for (auto& k : cases) EXPECT_EQ(Failure(k.run), k.text);
    EXPECT_EQ(daemon.RequestCount(), 0u);
    EXPECT_TRUE(c->is_open());

    rpc::rpcclient_default closed(&queue);
    // The port is read while the daemon still runs; afterwards the same number is one that refuses
    // connections. An empty host must end in the same text as a refused port.
    int port = daemon.call_port();
    daemon.Stop();
    EXPECT_EQ(Failure([&] { closed.connect("127.0.0.1", port, 1000); }),
              "[rpcclient]rpcclient_default::connect is error");
    EXPECT_EQ(Failure([&] { closed.connect("", port, 1000); }), "[rpcclient]rpcclient_default::connect is error");
}

TEST_F(RpcClientTest, SubscribesAndGetsEventsUntilTheServiceStops)
{
    StopRecord stops;
    // The queue comes up before the client is made, because the client reports the queue's key as
    // its own and subscribes with it.
    queue.initialize("127.0.0.1", daemon.queue_port(), 3000, "notify");
    queue.set_stop_callback(&StopRecord::Callback, stops.Context());
    EXPECT_TRUE(queue.connected());
    std::string key = queue.key();
    EXPECT_EQ(key.substr(0, 2), "0x");
    // Up already: no wait, same key, still connected.
    auto t0 = steady::now();
    queue.initialize("127.0.0.1", daemon.queue_port(), 3000, "notify");
    EXPECT_LT(MsSince(t0), 500);
    EXPECT_TRUE(queue.connected());
    EXPECT_EQ(queue.key(), key);

    auto c = Client();
    EXPECT_EQ(c->queue_key(), key);
    Listener l;
    unsigned cookie = 0;
    c->add_listener("VPNClientRpcService", &l, cookie);
    EXPECT_NE(cookie, 0u);
    ASSERT_TRUE(daemon.WaitForSubscribers(1, 2000));
    Json::Value grps(Json::objectValue);
    grps["grps"] = Json::Value(Json::arrayValue);
    // One event carries an array inside its parameters and the other an empty object, so the test
    // sees both the id and the nested value arrive, in the order fired.
    daemon.FireEvent(101, grps);
    daemon.FireEvent(406, Json::Value(Json::objectValue));
    ASSERT_TRUE(l.WaitFor(2));
    EXPECT_EQ(l.got[0].first, 101);
    EXPECT_TRUE(l.got[0].second["grps"].isArray());
    EXPECT_EQ(l.got[1].first, 406);

    c->remove_listener("VPNClientRpcService", cookie);
    EXPECT_EQ(queue.listener_count(), 0u);

    daemon.Stop();
    ASSERT_TRUE(stops.WaitFor(1));
    // The pause leaves room for a second report, for instance one for the connection that closes
    // after the stop notice. The comparison then proves there was just one.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(stops.Reasons(), std::vector<std::string>{"servicestop"});
    EXPECT_TRUE(queue.stopped());
    EXPECT_FALSE(queue.connected());
    // The record is a local and dies before the fixture's queue, so the callback is taken away
    // first.
    queue.set_stop_callback(nullptr, 0);
    queue.uninitialize();
}

TEST_F(RpcClientTest, TheRealLookUpTrustsOnlyRoot)
{
    // No check is set on the client below, so its built-in one decides. That one can accept the
    // fake daemon only if this process, and with it the daemon, belongs to root.
    if (::getuid() != 0) GTEST_SKIP() << "needs root: the fake daemon runs as this user, not as root";
    rpc::rpcclient_default c(&queue);  // the default check
    c.connect("127.0.0.1", daemon.call_port(), 3000);
    EXPECT_NE(c.find_service("VPNClientRpcService"), nullptr);
}

TEST(RpcClientRaw, DumpReadsServicesAndALaterDuplicateOverwrites)
{
    RawRpcDaemon raw;
    Json::Value dump;
    // Of the four entries only A and B count: \"Bad\" has a string for an id and 7 is no object.
    // Within A the name x appears with 1 and then 9, so 9 stays, and z is dropped for its string
    // id. B has no function list and is still a valid service.
    ASSERT_TRUE(Json::Reader().parse(R"({"action":"serviceinfo","services":[
        {"id":3,"name":"A","funcs":[{"id":1,"name":"x"},{"id":2,"name":"y"},{"id":9,"name":"x"},{"id":"7","name":"z"}]},
        {"id":"4","name":"Bad"},
        {"id":5,"name":"B"},
        7]})",
                                     dump));
    raw.SetDump(dump);
    ASSERT_TRUE(raw.Start());
    rpc::queue_client q;
    rpc::rpcclient_default c(&q);
    c.set_peer_trust(TrustOwnUser());
    c.connect("127.0.0.1", raw.call_port(), 3000);
    EXPECT_EQ(c.service_count(), 2u);
    const auto* a = c.find_service("A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->id(), 3);
    EXPECT_EQ(a->method_id("x"), 9);
    EXPECT_EQ(a->method_id("y"), 2);
    EXPECT_EQ(a->method_id("z"), -1);
    ASSERT_NE(c.find_service("B"), nullptr);
    EXPECT_EQ(c.find_service("B")->method_id("x"), -1);
}

TEST(RpcClientRaw, BrokenRepliesFailInTimeAndCloseTheConnection)
{
    // Each row is one way for a reply to go wrong on the wire, with the failure text it must
    // cause. The late row answers after 800 ms against a limit of 300. In the last row \"%7B%4\"
    // ends in a cut-off escape, decodes to an empty text and so gives a null result, which counts
    // as success.
    struct Case {
        const char* name;
        RawRpcDaemon::Wire wire;
        int delay_ms;
        std::string bytes;
        std::string failure;  // empty: the call succeeds
        bool null_result;
    } cases[] = {
        {"cut", RawRpcDaemon::Wire::cut, 0, "", "[rpcclient] recv response timeout", false},
        {"stall", RawRpcDaemon::Wire::stall, 0, "", "[rpcclient] recv response timeout", false},
        {"late", RawRpcDaemon::Wire::late, 800, "", "[rpcclient] recv response timeout", false},
        {"not json", RawRpcDaemon::Wire::not_json, 0, "", "serialize error", false},
        {"no http", RawRpcDaemon::Wire::bytes, 0, "SSH-2.0-OpenSSH\r\n\r\n", "serialize error", false},
        {"byte by byte", RawRpcDaemon::Wire::byte_by_byte, 0, "", "", false},
        {"short escape", RawRpcDaemon::Wire::bytes, 0, rpc::frame_server_body("%7B%4"), "", true},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        RawRpcDaemon raw;
        raw.AddMethod("Get", 1);
        RawRpcDaemon::Reply r;
        r.wire = k.wire;
        r.delay_ms = k.delay_ms;
        r.bytes = k.bytes;
        r.body["return"] = true;
        // Padding makes the reply long enough to need many reads when it comes byte by byte; its
        // size is checked again at the end to show that nothing was lost.
        r.body["pad"] = std::string(3000, 'p');
        raw.SetReply("Get", r);
        ASSERT_TRUE(raw.Start());
        rpc::queue_client q;
        rpc::rpcclient_default c(&q);
        c.set_peer_trust(TrustOwnUser());
        c.connect("127.0.0.1", raw.call_port(), 3000);
        // Starts as an object so that a null afterwards can only have been put there by the call.
        Json::Value result(Json::objectValue);
        auto t0 = steady::now();
        // The failing cases end at the call's limit of 300 ms; a reply that
        // arrives whole, only slowly (three thousand single-byte writes on a
        // loaded machine), has a limit it cannot reach.
        const int limit_ms = k.failure.empty() ? 10000 : 300;
        std::string failure = Failure([&] { c.call("VPNClientRpcService", "Get", Json::Value(), result, limit_ms); });
        if (k.failure.empty()) {
            EXPECT_EQ(failure, "<no failure>");
            EXPECT_EQ(result.isNull(), k.null_result);
            if (!k.null_result) {
                EXPECT_EQ(result["pad"].asString().size(), 3000u);
            }
            EXPECT_TRUE(c.is_open());
        } else {
            EXPECT_EQ(failure, k.failure);
            // Within the call's limit, not at some later read.
            EXPECT_LT(MsSince(t0), 1500);
            // The connection has to be given up after a failure: if it stayed open, a reply that
            // arrives late could be read as the answer to the following call.
            EXPECT_FALSE(c.is_open());
            // The lost connection never looks like an answer.
            EXPECT_NE(Failure([&] { c.call("VPNClientRpcService", "Get", Json::Value(), result, 300); }),
                      "<no failure>");
        }
    }
}

TEST(RpcClientRaw, AnotherUsersListenerGetsNoByte)
{
    RawRpcDaemon raw;
    raw.AddMethod("Get", 1);
    ASSERT_TRUE(raw.Start());
    rpc::queue_client q;
    q.set_peer_trust(TrustNobody());
    rpc::rpcclient_default c(&q);
    c.set_peer_trust(TrustNobody());
    std::string failure = Failure([&] { c.connect("127.0.0.1", raw.call_port(), 3000); });
    EXPECT_NE(failure.find("uid 65534"), std::string::npos) << failure;
    EXPECT_FALSE(c.is_open());
    auto t0 = steady::now();
    // The queue reports its general text for a refused peer, while the call connection names the
    // uid it found.
    EXPECT_EQ(Failure([&] { q.initialize("127.0.0.1", raw.queue_port(), 3000, "notify"); }),
              "message queue server is invalid");
    // Refused at once, not at the end of the wait for a key.
    EXPECT_LT(MsSince(t0), 2000);
    EXPECT_TRUE(q.key().empty());
    EXPECT_FALSE(q.connected());
    // Gives any bytes that were sent by mistake time to reach the daemon before its counters are
    // read. One connection with zero bytes shows that the check runs after the connect and before
    // the first write.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(raw.CallConnections(), 1u);
    EXPECT_EQ(raw.BytesReceived(), 0u);
    EXPECT_EQ(raw.RequestCount(), 0u);
    q.uninitialize();
}

// Gives the queue client a raw daemon whose bytes the test writes itself. The record and the
// listener are declared after the queue and so are destroyed before it, which is why TearDown
// resets the callback and shuts the queue down first.
class QueueRaw : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(raw.Start());
        q.set_peer_trust(TrustOwnUser());
    }
    void TearDown() override
    {
        q.set_stop_callback(nullptr, 0);
        q.uninitialize();
    }
    RawRpcDaemon raw;
    rpc::queue_client q;
    StopRecord stops;
    Listener l;
};

TEST_F(QueueRaw, EveryMessageOfOneReadIsHandledInOrderAndJunkIsDropped)
{
    q.initialize("127.0.0.1", raw.queue_port(), 3000, "notify");
    q.set_stop_callback(&StopRecord::Callback, stops.Context());
    EXPECT_EQ(q.key(), "0x1");
    q.add_listener(5, &l);
    Json::Value a(Json::objectValue), arr(Json::arrayValue);
    a["n"] = 1;
    arr.append(2);
    Json::Value not_event(Json::objectValue);
    not_event["action"] = 7;
    // Five messages go out together: 7 for the registered listener number 5, 8 for number 99 which
    // nobody holds, a text that is no JSON, an object that is no event, and 9 for number 5 again.
    // Only 7 and 9 may arrive, so no bad message may stop the ones behind it.
    std::string bytes = RawRpcDaemon::Event(7, 5, a) + RawRpcDaemon::Event(8, 99, a) +
                        rpc::frame_server_body(url_encode("not json")) + RawRpcDaemon::Framed(0, not_event) +
                        RawRpcDaemon::Event(9, 5, arr);
    // The last message split across two writes.
    raw.WriteQueue(bytes.substr(0, bytes.size() - 10));
    std::this_thread::sleep_for(50ms);
    raw.WriteQueue(bytes.substr(bytes.size() - 10));
    ASSERT_TRUE(l.WaitFor(2));
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(l.Count(), 2u);
    EXPECT_EQ(l.got[0].first, 7);
    EXPECT_EQ(l.got[0].second["n"].asInt(), 1);
    EXPECT_EQ(l.got[1].first, 9);
    EXPECT_TRUE(l.got[1].second.isArray());
    EXPECT_TRUE(q.connected());
    EXPECT_TRUE(stops.Reasons().empty());
}

TEST_F(QueueRaw, StopNoticeReportsServicestopOnceAndABreakExceptstop)
{
    q.initialize("127.0.0.1", raw.queue_port(), 3000, "notify");
    q.set_stop_callback(&StopRecord::Callback, stops.Context());
    // An event with -1 for both numbers is the stop notice. The close that follows must not be
    // reported as a second stop.
    raw.WriteQueue(RawRpcDaemon::Event(-1, -1, Json::Value()));
    ASSERT_TRUE(stops.WaitFor(1));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(stops.Reasons(), std::vector<std::string>{"servicestop"});

    // A new connection after the stop; this one just breaks.
    q.initialize("127.0.0.1", raw.queue_port(), 3000, "notify");
    EXPECT_TRUE(q.connected());
    EXPECT_FALSE(q.stopped());
    raw.CloseConnections();
    ASSERT_TRUE(stops.WaitFor(2));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(stops.Reasons(), (std::vector<std::string>{"servicestop", "exceptstop"}));
}

TEST_F(QueueRaw, NoKeyInTimeFailsAndReportsNothing)
{
    raw.SetGreeting(false);
    q.set_stop_callback(&StopRecord::Callback, stops.Context());
    auto t0 = steady::now();
    EXPECT_EQ(Failure([&] { q.initialize("127.0.0.1", raw.queue_port(), 300, "notify"); }),
              "message queue server is invalid");
    // The whole limit of 300 ms has to be used up; 290 leaves a little slack for clock rounding.
    EXPECT_GE(MsSince(t0), 290);
    EXPECT_FALSE(q.connected());
    EXPECT_TRUE(q.key().empty());

    // Nobody listening at all.
    int port = raw.queue_port();
    raw.Stop();
    t0 = steady::now();
    EXPECT_EQ(Failure([&] { q.initialize("127.0.0.1", port, 300, "notify"); }), "message queue server is invalid");
    // A refused connection does not end the wait early either: the limit is used in full. No stop
    // is reported, as the queue never came up.
    EXPECT_GE(MsSince(t0), 290);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(stops.Reasons().empty());
}

TEST_F(QueueRaw, CancelEndsAWaitingInitializeAndFailsEveryLaterOneAtOnce)
{
    raw.SetGreeting(false);
    q.set_stop_callback(&StopRecord::Callback, stops.Context());
    std::string failure;
    int64_t waited = 0;
    // The strings and numbers this thread writes are read only after the join, so they need no
    // lock.
    std::thread waiter([&] {
        auto t0 = steady::now();
        failure = Failure([&] { q.initialize("127.0.0.1", raw.queue_port(), 5000, "notify"); });
        waited = MsSince(t0);
    });
    // Lets the other thread get into its wait, so that the cancel interrupts a running initialize.
    std::this_thread::sleep_for(100ms);
    q.cancel();
    waiter.join();
    EXPECT_EQ(failure, "message queue server is invalid");
    EXPECT_LT(waited, 2500) << "the wait did not end with the cancel";
    auto t0 = steady::now();
    // The cancel is lasting: with a limit of 5000 ms this call must fail in under 1000, without
    // waiting for a key.
    EXPECT_EQ(Failure([&] { q.initialize("127.0.0.1", raw.queue_port(), 5000, "notify"); }),
              "message queue server is invalid");
    EXPECT_LT(MsSince(t0), 1000);
    EXPECT_FALSE(q.connected());
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(stops.Reasons().empty());
}

}  // namespace
