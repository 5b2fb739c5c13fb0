#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/logger/flogger.h"
#include "base/tests/log_fixture.h"
#include "base/tickcount.h"
#include "netlibs/http_call/http_callmgr.h"
#include "netlibs/http_call/tests/fake_transport.h"
#include "netlibs/http_call/tests/test_request.h"

namespace {

using http_test::Action;
using http_test::Drop;
using http_test::Reply;
using http_test::Silent;

using http_test::Done;
using http_test::Request;

class CallManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        http::initialize();
        http_test::UseScript(&script);
    }
    void TearDown() override
    {
        // Stops the reactor and empties the connection cache.
        http::uninitialize();
        http::callmgr()->set_stack_factory(nullptr);
    }
    CRefObj<Request> Sync(const std::string& url)
    {
        CRefObj<Request> r(new Request(url, false));
        r->set_timeout(3000);
        http::call3(r.get(), CRefObj<ITask>());
        return r;
    }
    http_test::Script script;
};

TEST_F(CallManager, SecondInitializeKeepsTheOneManager)
{
    http::http_callmgr* m = http::callmgr();
    http::initialize();
    EXPECT_EQ(http::callmgr(), m);
}

TEST_F(CallManager, DefaultPortAndExplicit443ShareOneConnectionInTurn)
{
    script.Push(Reply(200, "one"));
    script.Push(Reply(200, "two"));
    Done done;
    CRefObj<Request> a(new Request("https://h.test/a", true)), b(new Request("https://h.test:443/b", true));
    http::call3(a.get(), done.task());
    http::call3(b.get(), done.task());
    ASSERT_TRUE(done.Wait(2));
    EXPECT_EQ(script.Made(), 1u);
    EXPECT_EQ(script.made[0].key, "https://h.test:443");
    EXPECT_TRUE(script.made[0].https);
    EXPECT_EQ(script.made[0].port, 443);
    ASSERT_EQ(script.Requests(), 2u);
    EXPECT_EQ(script.Request(0).rfind("GET /a ", 0), 0u);
    EXPECT_EQ(script.Request(1).rfind("GET /b ", 0), 0u);
    EXPECT_EQ(a->parsed, "one");
    EXPECT_EQ(b->parsed, "two");
    EXPECT_EQ(a->error_code(nullptr), 0);
}

TEST_F(CallManager, StatusCodesBecomeErrorCodes)
{
    struct Case {
        int status;
        int error;
    };
    for (const Case c : {Case{204, 0}, Case{404, 404}, Case{500, 500}, Case{302, 302}}) {
        script.Push(Reply(c.status));
        CRefObj<Request> r = Sync("http://s.test/x");
        EXPECT_EQ(r->error_code(nullptr), c.error) << c.status;
        EXPECT_EQ(r->http_status(), c.status);
        EXPECT_EQ(r->parses.load(), 1);
    }
    EXPECT_EQ(script.Made(), 1u);
}

TEST_F(CallManager, RedirectToAnotherHostGoesOnAsGetWithoutCredentials)
{
    script.Push(Reply(302, "", "Location: http://other.test/next?x=1\r\n"));
    script.Push(Reply(200, "landed"));
    CRefObj<Request> r(new Request("http://first.test/start", false));
    r->add_header("Authorization", "Bearer secret", false);
    r->add_header("X-Security", "s3", false);
    r->add_header("X-Other", "kept", false);
    http::call3(r.get(), CRefObj<ITask>());
    EXPECT_EQ(r->error_code(nullptr), 0);
    EXPECT_EQ(r->parsed, "landed");
    ASSERT_EQ(script.Requests(), 2u);
    std::string second = script.Request(1);
    EXPECT_EQ(second.rfind("GET /next?x=1 HTTP/1.1\r\n", 0), 0u) << second;
    EXPECT_EQ(second.find("Authorization"), std::string::npos);
    EXPECT_EQ(second.find("X-Security"), std::string::npos);
    EXPECT_NE(second.find("X-Other: kept\r\n"), std::string::npos);
    EXPECT_NE(second.find("Host: other.test\r\n"), std::string::npos);
    EXPECT_EQ(script.made[1].host, "other.test");
    // The follow-up unlinks itself when the engine drops it, soon after the wake-up.
    for (int i = 0; i < 1000 && r->follow_up(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(r->follow_up(), nullptr);
}

TEST_F(CallManager, SameOriginRedirectKeepsCredentialsAndResolvesRelativeLocation)
{
    script.Push(Reply(301, "", "Location: next\r\n"));
    script.Push(Reply(200, "ok"));
    CRefObj<Request> r(new Request("http://same.test/dir/start", false));
    r->add_header("Authorization", "Bearer t", false);
    http::call3(r.get(), CRefObj<ITask>());
    EXPECT_EQ(r->error_code(nullptr), 0);
    std::string second = script.Request(1);
    EXPECT_EQ(second.rfind("GET /dir/next HTTP/1.1\r\n", 0), 0u) << second;
    EXPECT_NE(second.find("Authorization: Bearer t\r\n"), std::string::npos);
}

TEST_F(CallManager, HttpsNeverGoesOnToHttpAndRedirectsAreBounded)
{
    script.Push(Reply(302, "", "Location: http://plain.test/x\r\n"));
    CRefObj<Request> r = Sync("https://secure.test/a");
    EXPECT_EQ(r->error_code(nullptr), 302);
    EXPECT_EQ(script.Requests(), 1u);
    for (int i = 0; i < 8; ++i) script.Push(Reply(302, "", "Location: /loop\r\n"));
    CRefObj<Request> loop = Sync("https://secure.test/loop");
    EXPECT_EQ(loop->error_code(nullptr), 302);
    EXPECT_EQ(script.Requests(), 1u + 1u + static_cast<size_t>(http::http_callmgr::kMaxRedirects));
}

TEST_F(CallManager, KeptConnectionClosedBeforeTheReplyIsResentOnce)
{
    script.Push(Reply(200, "first"));
    script.Push(Drop());
    script.Push(Reply(200, "again"));
    CRefObj<Request> a = Sync("http://k.test/a");
    ASSERT_EQ(a->error_code(nullptr), 0);
    Done done;
    CRefObj<Request> b(new Request("http://k.test/b", true));
    http::call3(b.get(), done.task());
    ASSERT_TRUE(done.Wait());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(done.runs.load(), 1);
    EXPECT_EQ(b->error_code(nullptr), 0);
    EXPECT_EQ(b->parsed, "again");
    EXPECT_EQ(script.Made(), 2u);
    EXPECT_EQ(script.ConnOf(1), 1);
    EXPECT_EQ(script.ConnOf(2), 2);
    // A synchronous caller is not woken by the hidden loss either.
    script.Push(Drop());
    script.Push(Reply(200, "sync again"));
    CRefObj<Request> c = Sync("http://k.test/c");
    EXPECT_EQ(c->error_code(nullptr), 0);
    EXPECT_EQ(c->parsed, "sync again");
}

TEST_F(CallManager, LossAfterReplyBytesOrOnAFreshConnectionIsReported)
{
    script.Push(Reply(200, "first"));
    Action partial{Action::kPartialThenDrop, "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort"};
    script.Push(partial);
    Sync("http://p.test/a");
    CRefObj<Request> b = Sync("http://p.test/b");
    EXPECT_EQ(b->error_code(nullptr), -1);
    EXPECT_STREQ(b->message(nullptr), "net error");
    EXPECT_EQ(b->external_error_code(nullptr), 0u);
    EXPECT_EQ(script.Requests(), 2u);
    script.Push(Drop());
    CRefObj<Request> c = Sync("http://fresh.test/c");
    EXPECT_EQ(c->error_code(nullptr), -1);
    EXPECT_EQ(script.Requests(), 3u);
}

TEST_F(CallManager, MalformedReplyGivesInvalidResponse)
{
    script.Push(Action{Action::kReply, "HTTP/1.1 200 OK\r\nContent-Length: -3\r\n\r\n"});
    CRefObj<Request> r = Sync("http://m.test/");
    EXPECT_EQ(r->error_code(nullptr), -8);
    EXPECT_STREQ(r->message(nullptr), "invalid response");
}

TEST_F(CallManager, ReplyUntilCloseCompletesAtTheClose)
{
    script.Push(Action{Action::kPartialThenDrop, "HTTP/1.0 200 OK\r\n\r\nall of it"});
    CRefObj<Request> r = Sync("http://u.test/");
    EXPECT_EQ(r->error_code(nullptr), 0);
    EXPECT_EQ(r->parsed, "all of it");
}

TEST_F(CallManager, CancelStopsTheTask)
{
    script.Push(Silent());
    Done done;
    CRefObj<Request> r(new Request("http://c.test/x", true));
    http::call3(r.get(), done.task());
    for (int i = 0; i < 1000 && script.Requests() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(script.Requests(), 1u);
    http::cancel3(r.get(), true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(done.runs.load(), 0);
    EXPECT_TRUE(r->cancelled());
    EXPECT_EQ(http::callmgr()->cached_connections(), 0u);
}

TEST_F(CallManager, SynchronousWaitRunsOutAndTheObjectIsNotWrittenAgain)
{
    script.Push(Silent());
    CRefObj<Request> r(new Request("http://w.test/x", false));
    r->set_timeout(100);
    http::call3(r.get(), CRefObj<ITask>());
    EXPECT_EQ(r->error_code(nullptr), -6);
    EXPECT_STREQ(r->message(nullptr), "net timeout");
    http::cancel3(r.get(), true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(r->error_code(nullptr), -6);
    EXPECT_EQ(r->parses.load(), 0);
}

TEST_F(CallManager, ConnectThatNeverCompletesTimesOut)
{
    http::callmgr()->set_stack_factory([](http::http_callmgr& m, const http::stack_request& r, int& error) {
        CRefObj<http_test::PostedStream> s(new http_test::PostedStream(nullptr, m.timer(), 1));
        error = 0;
        return http::connection::decorate(s.get(), &m, r.key, r.own_connection);
    });
    Done done;
    CRefObj<Request> r(new Request("http://slow.test/x", true));
    r->set_timeout(80);
    http::call3(r.get(), done.task());
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(r->error_code(nullptr), -6);
    EXPECT_STREQ(r->message(nullptr), "net timeout");
}

TEST_F(CallManager, StoppingTheEngineReleasesAConnectionWithACallInFlight)
{
    // It never connects: the call's time-out is armed when the engine stops.
    struct Watched : http_test::PostedStream {
        Watched(std::atomic<bool>* gone, ITimer* timer) : PostedStream(nullptr, timer, 1), gone_(gone) {}
        ~Watched() override { gone_->store(true); }
        std::atomic<bool>* gone_;
    };
    std::atomic<bool> gone{false};
    http::callmgr()->set_stack_factory([&gone](http::http_callmgr& m, const http::stack_request& r, int& error) {
        CRefObj<Watched> s(new Watched(&gone, m.timer()));
        error = 0;
        return http::connection::decorate(s.get(), &m, r.key, r.own_connection);
    });
    Done done;
    CRefObj<Request> r(new Request("http://stuck.test/x", true));
    r->set_timeout(60000);
    http::call3(r.get(), done.task());
    for (int i = 0; i < 1000 && http::callmgr()->cached_connections() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(http::callmgr()->cached_connections(), 1u);
    http::uninitialize();
    EXPECT_TRUE(gone.load());
    EXPECT_EQ(done.runs.load(), 0);
}

TEST_F(CallManager, InvalidUrlEndsAtOnceWithInvalidArgument)
{
    for (const char* url : {"", "http:///nohost", "http://h.test:99999/x"}) {
        uint64_t t0 = gettickcount();
        CRefObj<Request> r = Sync(url);
        EXPECT_LT(gettickcount() - t0, 1000u) << url;
        EXPECT_EQ(r->error_code(nullptr), -4) << url;
        EXPECT_STREQ(r->message(nullptr), "invalid argument");
        Done done;
        CRefObj<Request> a(new Request(url, true));
        http::call3(a.get(), done.task());
        EXPECT_TRUE(done.Wait()) << url;
        EXPECT_EQ(a->error_code(nullptr), -4);
    }
    EXPECT_EQ(script.Made(), 0u);
}

TEST_F(CallManager, OwnConnectionIsNeverShared)
{
    script.Push(Reply(200));
    script.Push(Reply(200));
    CRefObj<Request> a(new Request("http://o.test/a", false));
    a->set_own_connection(true);
    http::call3(a.get(), CRefObj<ITask>());
    Sync("http://o.test/b");
    EXPECT_EQ(script.Made(), 2u);
    EXPECT_TRUE(script.made[0].own_connection);
}

TEST_F(CallManager, CookiesFromAReplyGoBackToTheSameServer)
{
    script.Push(Reply(200, "", "Set-Cookie: sid=abc; Path=/; HttpOnly\r\n"));
    script.Push(Reply(200));
    // The store lives for the process: a host of its own for every run.
    static int run = 0;
    std::string host = "http://cookie-engine" + std::to_string(++run) + ".test";
    Sync(host + "/a");
    Sync(host + "/b");
    EXPECT_EQ(script.Request(0).find("Cookie:"), std::string::npos);
    EXPECT_NE(script.Request(1).find("\r\nCookie: sid=abc\r\n"), std::string::npos);
}

class CallManagerLog : public ScratchDir {};

TEST_F(CallManagerLog, EngineLogLinesNeverShowSecrets)
{
    filelog* log = flogger::GetInitance();
    unsigned long mask = log->GetFlag();
    log->Flag(~0ul);
    log->set_folder(dir);
    ASSERT_TRUE(log->open("secrets"));
    http::initialize();
    http_test::Script script;
    http_test::UseScript(&script);
    script.Push(Reply(302, "", "Location: http://log2.test/next?access_token=TOKENQ1\r\nSet-Cookie: sid=COOKIE1\r\n"));
    script.Push(Reply(200, "{\"access_token\":\"TOKEN2\",\"refresh_token\":\"TOKEN3\",\"uid\":\"u1\"}"));
    CRefObj<Request> r(new Request("http://log1.test/login?token=TOKENQ0", false));
    r->SetMothod(http::HTTP_POST);
    r->add_header("Content-Type", "application/json", false);
    r->add_header("Authorization", "Bearer TOKEN0", false);
    r->add_header("X-Security", "SECURITY0", false);
    r->add_param("password", "PASSWORD0");
    r->add_param("account", "someone");
    http::call3(r.get(), CRefObj<ITask>());
    EXPECT_EQ(r->error_code(nullptr), 0);
    EXPECT_NE(r->content().find("TOKEN2"), std::string::npos);
    http::uninitialize();
    http::callmgr()->set_stack_factory(nullptr);
    log->close();
    log->Flag(mask);
    std::string text;
    for (const auto& e : std::filesystem::directory_iterator(dir)) text += slurp(e.path().string());
    EXPECT_NE(text.find("[http::call3]"), std::string::npos);
    EXPECT_NE(text.find("someone"), std::string::npos);
    for (const char* secret : {"TOKEN0", "TOKENQ0", "TOKENQ1", "TOKEN2", "TOKEN3", "PASSWORD0", "SECURITY0", "COOKIE1"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

}  // namespace
