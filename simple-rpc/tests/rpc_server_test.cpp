/*
 * Runs a real server with the echo service on channel 0 and talks to it over sockets, mostly with
 * hand-built request bytes. Calls and their replies use the call port, while events arrive on a
 * separate connection to the queue port. The two are tied by the queue key: a test reads it with
 * Greeting, then sends it in a subscribe request on a call connection. The greeting has to be read
 * first, or the next read would return it in place of an event. Effects that the server reaches on
 * its own time are polled for with a limit.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/urlcode.h"
#include "simple-rpc/tests/rpc_test_util.h"

namespace {

using namespace std::chrono_literals;
using rpc::wire::blocking_connection;
using rpc::wire::message_reader;
using rpctest::RpcServer;

// The body must already be encoded, as Content-Length is taken from its size. Each line in
// extra_headers has to bring its own line end. Path and body are not checked, so the tests can
// also send wrong ones.
std::string Post(const std::string& path, const std::string& encoded, const char* extra_headers = "")
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers +
           "Content-Length: " + std::to_string(encoded.size()) + "\r\n\r\n" + encoded;
}

std::string PostText(const std::string& text) { return Post("/rpccall", url_encode(text)); }

TEST_F(RpcServer, EveryErrorReplyAndTheEmptyRequest)
{
    struct Case {
        const char* name;
        std::string bytes;
        int channel;
        const char* body;
    };
    // The reply's channel depends on how far a request got. One that cannot be read as an
    // envelope, or an event request that fails, is answered on -1; the others keep the channel
    // they asked for. An empty object has type 0 and channel 0 by default, so it reaches the echo
    // service, finds no action there and gets result_code 0.
    const std::vector<Case> cases = {
        {"empty object", PostText("{}"), 0, "{\"result_code\":0}"},
        {"no JSON", PostText("hello"), -1, "{\"message\":\"serialize error\"}"},
        {"GET", "GET /rpccall HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", -1, "{\"message\":\"serialize error\"}"},
        {"other path", Post("/other", url_encode("{}")), -1, "{\"message\":\"serialize error\"}"},
        {"query ignored", Post("/rpccall?x=1", url_encode("{}")), 0, "{\"result_code\":0}"},
        {"bad escape", Post("/rpccall", url_encode("{}") + "%4"), -1, "{\"message\":\"serialize error\"}"},
        {"not an object", PostText("[0]"), -1, "{\"message\":\"serialize error\"}"},
        {"type not integer", PostText("{\"type\":\"0\"}"), -1, "{\"message\":\"serialize error\"}"},
        {"channel not integer", PostText("{\"channel\":[]}"), -1, "{\"message\":\"serialize error\"}"},
        {"type 5", PostText("{\"type\":5,\"channel\":3}"), 3,
         "{\"result_code\":-2,\"message\":\"un acceptable message\"}"},
        {"no such service", PostText("{\"type\":0,\"channel\":3,\"body\":{\"action\":1}}"), 3,
         "{\"result_code\":-1,\"message\":\"unknow service id:3\"}"},
        {"channel below -1", PostText("{\"type\":0,\"channel\":-2,\"body\":{}}"), -2,
         "{\"result_code\":-1,\"message\":\"unknow service request:-2\"}"},
        {"action thrown", PostText("{\"type\":0,\"channel\":0,\"body\":{\"action\":2}}"), 0,
         "{\"result_code\":-1,\"message\":\"thrown by the action\"}"},
        {"unused action", PostText("{\"type\":0,\"channel\":0,\"body\":{\"action\":43}}"), 0,
         "{\"result_code\":0}"},
        {"subscribe unknown service", PostText("{\"type\":2,\"channel\":3,\"body\":{\"key\":\"0x1\",\"action\":0}}"),
         -1, "{\"message\":\"unknow service id:3\"}"},
        {"event action 5", PostText("{\"type\":2,\"channel\":0,\"body\":{\"key\":\"0x1\",\"action\":5}}"), -1,
         "{\"message\":\"unacceptable event action\"}"},
        {"event action text", PostText("{\"type\":2,\"channel\":0,\"body\":{\"key\":\"0x1\",\"action\":\"0\"}}"),
         -1, "{\"message\":\"serialize error\"}"},
        {"cookie text", PostText("{\"type\":2,\"channel\":0,\"body\":{\"action\":1,\"cookie\":\"7\"}}"), -1,
         "{\"message\":\"serialize error\"}"},
        {"event body not object", PostText("{\"type\":2,\"channel\":0,\"body\":3}"), -1,
         "{\"message\":\"serialize error\"}"},
        {"unsubscribe unknown cookie",
         PostText("{\"type\":2,\"channel\":0,\"body\":{\"key\":\"0x1\",\"action\":1,\"cookie\":7}}"), 0, "null"},
        {"plus is a space", Post("/rpccall", "{+}"), 0, "{\"result_code\":0}"},
    };
    // One connection serves all the cases, so this also shows that an error reply leaves the link
    // open and the next request is read from its proper start.
    blocking_connection c;
    ASSERT_TRUE(Dial(c, server.call_port()));
    for (const Case& k : cases) {
        // No case expects 99, so a channel that was never filled in fails the check.
        int channel = 99;
        Json::Value body = Call(c, k.bytes, &channel);
        EXPECT_EQ(channel, k.channel) << k.name;
        Json::Value expect;
        // Comparing parsed values keeps member order and spacing out of the check; the assert
        // catches a mistyped table row.
        ASSERT_TRUE(Json::Reader().parse(k.body, expect)) << k.name;
        EXPECT_EQ(body, expect) << k.name << ": " << body.toStyledString();
    }
}

TEST_F(RpcServer, ActionSentAsTextIsAFrameworkError)
{
    blocking_connection c;
    ASSERT_TRUE(Dial(c, server.call_port()));
    // Type and channel are integers here, so the envelope is accepted and the fault shows only
    // when the action is read. That is why the reply has a result_code, unlike the serialize
    // errors on channel -1. Only the presence of a message is checked, not its wording.
    Json::Value body = Call(c, PostText("{\"type\":0,\"channel\":0,\"body\":{\"action\":\"1\"}}"));
    EXPECT_EQ(body["result_code"].asInt(), -1);
    EXPECT_FALSE(body["message"].asString().empty());
}

TEST_F(RpcServer, ServiceDumpListsTheTable)
{
    blocking_connection c;
    ASSERT_TRUE(Dial(c, server.call_port()));
    Json::Value body = Call(c, rpc::wire::service_dump_bytes("127.0.0.1"));
    EXPECT_EQ(body["action"].asString(), "serviceinfo");
    ASSERT_EQ(body["services"].size(), 1u);
    EXPECT_EQ(body["services"][0]["name"].asString(), "EchoService");
    // The row with id 0 that ends the service's table is not listed, which leaves four. Index 1 is
    // therefore the row with id 2.
    ASSERT_EQ(body["services"][0]["funcs"].size(), 4u);
    EXPECT_EQ(body["services"][0]["funcs"][1]["id"].asInt(), 2);
    EXPECT_EQ(body["services"][0]["funcs"][1]["name"].asString(), "Throw");
}

TEST_F(RpcServer, TwoRequestsInOneWriteAreAnsweredInOrder)
{
    blocking_connection c;
    ASSERT_TRUE(Dial(c, server.call_port()));
    Json::Value p1, p2;
    p1["n"] = 1;
    p2["n"] = 2;
    // Joined into one send, so the second request may already lie behind the first when the server
    // reads. It must be kept and answered after the first, not dropped with the used bytes.
    std::string both =
        rpc::wire::request_bytes("127.0.0.1", 0, 1, p1) + rpc::wire::request_bytes("127.0.0.1", 0, 1, p2);
    ASSERT_TRUE(c.send(both, 3000));
    message_reader::item a, b;
    ASSERT_TRUE(c.read(a, 5000));
    ASSERT_TRUE(c.read(b, 5000));
    EXPECT_EQ(a.message.body["echo"]["n"].asInt(), 1);
    EXPECT_EQ(b.message.body["echo"]["n"].asInt(), 2);
}

TEST_F(RpcServer, RequestsCutAtEveryByteAreAnswered)
{
    blocking_connection c;
    ASSERT_TRUE(Dial(c, server.call_port()));
    Json::Value p;
    p["text"] = "a b";
    std::string bytes = rpc::wire::request_bytes("127.0.0.1", 0, 1, p);
    for (size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_TRUE(c.send(bytes.substr(i, 1), 3000));
        // A short pause every 50 bytes gives the server time to read what has come so far. Without
        // it the single bytes could pile up in the socket and arrive as one large piece.
        if (i % 50 == 0) std::this_thread::sleep_for(1ms);
    }
    message_reader::item it;
    ASSERT_TRUE(c.read(it, 5000));
    EXPECT_EQ(it.message.body["echo"]["text"].asString(), "a b");
}

TEST_F(RpcServer, GreetingIsTheFirstKeyAndQueueInputDrawsNoReply)
{
    blocking_connection q;
    ASSERT_TRUE(Dial(q, server.queue_port()));
    EXPECT_EQ(Greeting(q), "0x7f00");
    // This is a valid call, which the call port would answer; on the queue port it must be read
    // without a reply.
    ASSERT_TRUE(q.send(PostText("{}"), 3000));
    message_reader::item it;
    EXPECT_FALSE(q.read(it, 300));
    // A closed connection would also make the read fail, so the time-out is checked to show that
    // the link is still up and merely silent.
    EXPECT_TRUE(q.timed_out());
}

TEST_F(RpcServer, OneKeySubscribedTwiceGetsEachEventTwice)
{
    blocking_connection c, q;
    ASSERT_TRUE(Dial(q, server.queue_port()));
    std::string key = Greeting(q);
    ASSERT_TRUE(Dial(c, server.call_port()));
    // The cookie belongs to the subscription, not to the queue, so the same key gets 1 and then 2.
    EXPECT_EQ(Call(c, rpc::wire::subscribe_bytes("127.0.0.1", 0, key))["cookie"].asUInt(), 1u);
    EXPECT_EQ(Call(c, rpc::wire::subscribe_bytes("127.0.0.1", 0, key))["cookie"].asUInt(), 2u);
    Json::Value p(Json::objectValue);
    p["x"] = 5;
    service.Fire(42, p);
    // Events are expected in the order of subscription, and both carry the same key; only the
    // cookie tells them apart.
    for (int cookie : {1, 2}) {
        message_reader::item it;
        ASSERT_TRUE(q.read(it, 5000)) << q.error();
        EXPECT_EQ(it.message.body["action"].asInt(), 2);
        EXPECT_EQ(it.message.body["id"].asInt(), 42);
        EXPECT_EQ(it.message.body["key"].asString(), key);
        EXPECT_EQ(it.message.body["cookie"].asInt(), cookie);
        EXPECT_EQ(it.message.body["parameters"]["x"].asInt(), 5);
    }
    // Unsubscribing cookie 7, which does not exist, answers null and changes nothing.
    EXPECT_TRUE(Call(c, rpc::wire::unsubscribe_bytes("127.0.0.1", 0, key, 7)).isNull());
    // The reply is null whether or not a subscription was removed, so only the count can tell the
    // two apart.
    EXPECT_EQ(service.subscription_count(), 2u);
    EXPECT_TRUE(Call(c, rpc::wire::unsubscribe_bytes("127.0.0.1", 0, key, 1)).isNull());
    EXPECT_EQ(service.subscription_count(), 1u);
}

TEST_F(RpcServer, UnknownKeyGetsACookieAndNothingIsStored)
{
    blocking_connection c;
    ASSERT_TRUE(Dial(c, server.call_port()));
    // A cookie comes back although the key names no queue. A cookie in the reply is thus no proof
    // of a subscription, and the tests look at subscription_count instead.
    EXPECT_EQ(Call(c, rpc::wire::subscribe_bytes("127.0.0.1", 0, "0x7f55"))["cookie"].asUInt(), 1u);
    EXPECT_EQ(service.subscription_count(), 0u);
}

TEST_F(RpcServer, ForeignQueueCannotBeSubscribedOrUnsubscribed)
{
    blocking_connection alice_q, alice, bob, root;
    // The last argument of Dial is the uid that the server will see for this connection, so one
    // test process can play several users.
    ASSERT_TRUE(Dial(alice_q, server.queue_port(), 1001));
    std::string key = Greeting(alice_q);
    ASSERT_TRUE(Dial(alice, server.call_port(), 1001));
    ASSERT_TRUE(Dial(bob, server.call_port(), 1002));
    ASSERT_TRUE(Dial(root, server.call_port(), 0));
    unsigned cookie = Call(alice, rpc::wire::subscribe_bytes("127.0.0.1", 0, key))["cookie"].asUInt();
    EXPECT_EQ(service.subscription_count(), 1u);
    // Bob gets a cookie for alice's key, and nothing is stored.
    Call(bob, rpc::wire::subscribe_bytes("127.0.0.1", 0, key));
    EXPECT_EQ(service.subscription_count(), 1u);
    // Bob cannot remove alice's subscription, with her key or without.
    EXPECT_TRUE(Call(bob, rpc::wire::unsubscribe_bytes("127.0.0.1", 0, key, cookie)).isNull());
    // This sends the right cookie with a key that is not alice's, to show that knowing the cookie
    // is not enough either.
    EXPECT_TRUE(Call(bob, rpc::wire::unsubscribe_bytes("127.0.0.1", 0, "0x1", cookie)).isNull());
    EXPECT_EQ(service.subscription_count(), 1u);
    // Root may subscribe any queue.
    Call(root, rpc::wire::subscribe_bytes("127.0.0.1", 0, key));
    EXPECT_EQ(service.subscription_count(), 2u);
    // An unknown user owns no queue.
    blocking_connection nobody;
    ASSERT_TRUE(Dial(nobody, server.call_port(), rpc::kUnknownUid));
    Call(nobody, rpc::wire::subscribe_bytes("127.0.0.1", 0, key));
    EXPECT_EQ(service.subscription_count(), 2u);
    // The owner removes hers, with the cookie and key that match.
    EXPECT_TRUE(Call(alice, rpc::wire::unsubscribe_bytes("127.0.0.1", 0, key, cookie)).isNull());
    // Only alice's own entry goes. The one that root added for the same queue stays, so the count
    // falls from 2 to 1 and not to 0.
    EXPECT_EQ(service.subscription_count(), 1u);
}

TEST_F(RpcServer, PeerUidIsTakenAtAccept)
{
    blocking_connection c;
    // The uid is given only when connecting and the request does not mention it, so the 4242 in
    // the answer must come from the session.
    ASSERT_TRUE(Dial(c, server.call_port(), 4242));
    Json::Value p(Json::objectValue);
    EXPECT_EQ(Call(c, rpc::wire::request_bytes("127.0.0.1", 0, 3, p))["uid"].asInt(), 4242);
}

TEST_F(RpcServer, TwoClientsSeeOnlyTheirOwnEvents)
{
    blocking_connection q1, q2, c1, c2;
    ASSERT_TRUE(Dial(q1, server.queue_port()));
    ASSERT_TRUE(Dial(q2, server.queue_port()));
    std::string k1 = Greeting(q1), k2 = Greeting(q2);
    EXPECT_NE(k1, k2);
    ASSERT_TRUE(Dial(c1, server.call_port()));
    ASSERT_TRUE(Dial(c2, server.call_port()));
    unsigned a = Call(c1, rpc::wire::subscribe_bytes("127.0.0.1", 0, k1))["cookie"].asUInt();
    unsigned b = Call(c2, rpc::wire::subscribe_bytes("127.0.0.1", 0, k2))["cookie"].asUInt();
    // One Fire reaches both subscriptions, and each copy must go to its own queue with that
    // queue's key and cookie.
    service.Fire(7, Json::Value(Json::objectValue));
    message_reader::item it;
    ASSERT_TRUE(q1.read(it, 5000));
    EXPECT_EQ(it.message.body["key"].asString(), k1);
    EXPECT_EQ(it.message.body["cookie"].asUInt(), a);
    ASSERT_TRUE(q2.read(it, 5000));
    EXPECT_EQ(it.message.body["key"].asString(), k2);
    EXPECT_EQ(it.message.body["cookie"].asUInt(), b);
    // Each queue's own event has been read by now, so 200 ms of silence shows that the other's
    // copy did not come here too.
    EXPECT_FALSE(q1.read(it, 200));
    EXPECT_FALSE(q2.read(it, 200));
}

TEST_F(RpcServer, ClosedQueueLosesItsSubscriptions)
{
    blocking_connection c;
    ASSERT_TRUE(Dial(c, server.call_port()));
    std::string key;
    {
        // The inner block ends the life of q and so closes the queue connection, while c stays
        // open to ask about the key afterwards.
        blocking_connection q;
        ASSERT_TRUE(Dial(q, server.queue_port()));
        key = Greeting(q);
        Call(c, rpc::wire::subscribe_bytes("127.0.0.1", 0, key));
        EXPECT_EQ(service.subscription_count(), 1u);
    }
    // The server notices the close some time later, so the count is polled for up to 300 times 10
    // ms, about 3 seconds, and the loop ends as soon as it reaches 0.
    for (int i = 0; i < 300 && service.subscription_count() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(service.subscription_count(), 0u);
    // After the removal the key names nothing.
    Call(c, rpc::wire::subscribe_bytes("127.0.0.1", 0, key));
    EXPECT_EQ(service.subscription_count(), 0u);
}

TEST_F(RpcServer, AtMostSixteenSubscriptionsPerQueue)
{
    blocking_connection c, q;
    ASSERT_TRUE(Dial(q, server.queue_port()));
    std::string key = Greeting(q);
    ASSERT_TRUE(Dial(c, server.call_port()));
    // The replies are ignored, since a refused subscription is seen only in the count. Each Call
    // waits for its reply, so the count is settled when the loop ends: 20 tried, 16 kept.
    for (int i = 0; i < 20; ++i) Call(c, rpc::wire::subscribe_bytes("127.0.0.1", 0, key));
    EXPECT_EQ(service.subscription_count(), 16u);
}

TEST_F(RpcServer, StopNoticeGoesToEveryQueueFirst)
{
    blocking_connection q1, q2;
    ASSERT_TRUE(Dial(q1, server.queue_port()));
    ASSERT_TRUE(Dial(q2, server.queue_port()));
    // The greetings are taken off first, so that the next message on each queue has to be the stop
    // notice.
    Greeting(q1);
    Greeting(q2);
    // The notices are read only after stop has returned, so they must have been sent before the
    // server closed the connections.
    server.stop();
    EXPECT_TRUE(service.uninstalled.load());
    for (blocking_connection* q : {&q1, &q2}) {
        message_reader::item it;
        ASSERT_TRUE(q->read(it, 5000)) << q->error();
        // The notice looks like an event, but -1 as id and as cookie marks it as meant for the
        // whole queue and not for one subscription.
        EXPECT_EQ(it.message.body["id"].asInt(), -1);
        EXPECT_EQ(it.message.body["cookie"].asInt(), -1);
        EXPECT_TRUE(it.message.body["parameters"].isNull());
        EXPECT_FALSE(q->read(it, 2000));
        EXPECT_EQ(q->error(), "closed");
    }
}

TEST_F(RpcServer, WebPagesAndForeignHostsGet403AndAClose)
{
    struct Case {
        const char* name;
        const char* headers;
        bool allowed;
    };
    // An Origin header is refused even beside a good Host. The Host must be present and name the
    // local machine, either without a port or with the server's own.
    const Case cases[] = {
        {"origin", "Host: 127.0.0.1\r\nOrigin: http://evil.test\r\n", false},
        {"foreign host with port", "Host: evil.test:16604\r\n", false},
        {"foreign host", "Host: evil.test\r\n", false},
        {"no host", "", false},
        {"other port", "Host: 127.0.0.1:1\r\n", false},
        {"127.0.0.1", "Host: 127.0.0.1\r\n", true},
        {"localhost", "Host: localhost\r\n", true},
        {"[::1]", "Host: [::1]\r\n", true},
        {"with this port", nullptr, true},
    };
    for (const Case& k : cases) {
        // The null row stands for a header that cannot be written in the table, because the call
        // port is known only once the server runs.
        std::string headers = k.headers ? k.headers : "Host: localhost:" + std::to_string(server.call_port()) + "\r\n";
        std::string body = url_encode("{}");
        std::string bytes = "POST /rpccall HTTP/1.1\r\n" + headers + "Content-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
        // A new connection for each case, since a refused one is closed by the server and could
        // not carry the next request.
        blocking_connection c;
        ASSERT_TRUE(Dial(c, server.call_port()));
        ASSERT_TRUE(c.send(bytes, 3000));
        message_reader::item it;
        ASSERT_TRUE(c.read(it, 5000)) << k.name << ": " << c.error();
        if (k.allowed) {
            EXPECT_EQ(it.status, 200) << k.name;
            continue;
        }
        EXPECT_EQ(it.status, 403) << k.name;
        EXPECT_FALSE(c.read(it, 3000)) << k.name;
        // Tells a real close from a read that merely ran out of its 3 seconds.
        EXPECT_EQ(c.error(), "closed") << k.name;
    }
}

// The same server with limits low enough to be reached with a few connections and small amounts of
// data.
class RpcServerSmallLimits : public RpcServer {
protected:
    void ConfigureServer() override
    {
        rpc::server_limits l;
        l.max_body = 4096;
        l.max_header_block = 1024;
        // One user can hold 3 calls and 2 queues, 5 connections, which is still below the total of
        // 6. So the tests can reach the caps per user without touching the overall one.
        l.max_call_per_uid = 3;
        l.max_queue_per_uid = 2;
        l.max_connections = 6;
        // 65536 bytes, which eight events with a fill of 8192 bytes already exceed once their
        // framing is added.
        l.max_unsent = 64 * 1024;
        server.set_limits(l);
    }
};

TEST_F(RpcServerSmallLimits, OverlongBodyOrHeadersClose)
{
    // The first request breaks the body limit with 5000 bytes against 4096, the second the header
    // limit with a 2000-byte field against 1024.
    for (const std::string& bytes :
         {Post("/rpccall", std::string(5000, 'a')),
          "POST /rpccall HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Fill: " + std::string(2000, 'x') + "\r\n\r\n"}) {
        blocking_connection c;
        ASSERT_TRUE(Dial(c, server.call_port()));
        // The result is not checked: the server may close while the bytes are still being sent,
        // and then a failed send is as good as a full one.
        c.send(bytes, 3000);
        message_reader::item it;
        EXPECT_FALSE(c.read(it, 3000));
        EXPECT_EQ(c.error(), "closed");
    }
    // A body within the limit is still served.
    blocking_connection c;
    ASSERT_TRUE(Dial(c, server.call_port()));
    EXPECT_EQ(Call(c, PostText("{}"))["result_code"].asInt(), 0);
}

TEST_F(RpcServerSmallLimits, ConnectionCapsPerUserAndInAll)
{
    // Keeps every connection open until the test ends, because the caps count open ones. The
    // pointers that open returns stay valid when the vector grows, as each connection has its own
    // allocation.
    std::vector<std::unique_ptr<blocking_connection>> held;
    auto open = [&](int port, int64_t uid) {
        held.push_back(std::make_unique<blocking_connection>());
        // Connecting succeeds even above a cap. The refusal shows only later, when a request or a
        // greeting gets no answer, which is what served tests.
        EXPECT_TRUE(Dial(*held.back(), port, uid));
        return held.back().get();
    };
    auto served = [&](blocking_connection* c) {
        if (!c->send(PostText("{}"), 2000)) return false;
        message_reader::item it;
        return c->read(it, 2000);
    };
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(served(open(server.call_port(), 1001))) << i;
    EXPECT_FALSE(served(open(server.call_port(), 1001)));  // the fourth of one user
    blocking_connection* q1 = open(server.queue_port(), 1001);
    Greeting(*q1);
    blocking_connection* q2 = open(server.queue_port(), 1001);
    Greeting(*q2);
    blocking_connection* q3 = open(server.queue_port(), 1001);
    message_reader::item it;
    EXPECT_FALSE(q3->read(it, 2000));  // the third queue of one user gets no greeting
    // Refused connections do not use up the total. This is the eighth one dialled, but two were
    // turned away, so with 3 calls and 2 queues held it is the sixth that counts.
    EXPECT_TRUE(served(open(server.call_port(), 1002)));  // the sixth in all
    // User 1003 has no other connection, so only the overall cap can turn this one away.
    EXPECT_FALSE(served(open(server.call_port(), 1003)));  // the seventh
    // Idle connections are not closed: the first still answers.
    EXPECT_TRUE(served(held[0].get()));
}

TEST_F(RpcServerSmallLimits, QueueThatNeverReadsIsClosed)
{
    blocking_connection q, c;
    ASSERT_TRUE(Dial(q, server.queue_port()));
    std::string key = Greeting(q);
    ASSERT_TRUE(Dial(c, server.call_port()));
    Call(c, rpc::wire::subscribe_bytes("127.0.0.1", 0, key));
    Json::Value p(Json::objectValue);
    p["fill"] = std::string(8192, 'z');
    // Nothing reads q here, so unsent events pile up at the server until it closes the queue and
    // the subscription goes with it. The loop stops then, or after 2000 events, about 16 MB of
    // fill.
    for (int i = 0; i < 2000 && service.subscription_count() > 0; ++i) {
        service.Fire(1, p);
        // Gives the server time to write and to close between bursts of 100 events.
        if (i % 100 == 99) std::this_thread::sleep_for(5ms);
    }
    for (int i = 0; i < 300 && service.subscription_count() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(service.subscription_count(), 0u);
    // The reader finds the events it had room for, then the close.
    message_reader::item it;
    bool closed = false;
    int reads = 0, failures = 0;
    auto t0 = std::chrono::steady_clock::now();
    // The count bounds the loop should the close never show. Each good read takes one of the
    // events that were already on their way.
    for (int i = 0; i < 100000 && !closed; ++i) {
        if (q.read(it, 3000)) {
            ++reads;
            continue;
        }
        ++failures;
        // A close may reach the reader as an orderly end or as a connection reset, and both are
        // accepted. Anything else, such as a time-out, is recorded as a failure and the reading
        // goes on.
        closed = q.error() == "closed" || q.error().find("reset") != std::string::npos;
        if (!closed) ADD_FAILURE() << q.error();
    }
    EXPECT_TRUE(closed) << q.error() << " reads " << reads << " failures " << failures << " ms "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

TEST(RpcServerStart, TakenPortFailsToStart)
{
    rpc::server_default first;
    // Port 0 lets the system pick a free port, so call_port and queue_port give the real numbers.
    // This server must stay alive through the test to keep them taken.
    ASSERT_TRUE(first.start("127.0.0.1", 0, 0));
    rpc::server_default second;
    // Only one of the two ports is taken in each attempt and the other is left to the system, so
    // each listener's failure is shown to stop the start by itself.
    EXPECT_FALSE(second.start("127.0.0.1", first.call_port(), 0));
    rpc::server_default third;
    EXPECT_FALSE(third.start("127.0.0.1", 0, first.queue_port()));
}

TEST(RpcServerStart, RandomQueueKeysAreNotAddresses)
{
    // The server is not started, since making keys does not need it. Only the prefix and the
    // difference between two keys are checked, because the values cannot be foretold.
    rpc::server_default s;
    std::string a = s.new_queue_key(), b = s.new_queue_key();
    EXPECT_NE(a, b);
    // With a start position of 0, rfind can match only at the very beginning, so this tests for
    // the prefix.
    EXPECT_EQ(a.rfind("0x", 0), 0u);
}

}  // namespace
