/*
 * Sends requests through http::call3 to scripted servers on this machine and checks both ends: the
 * error code and parsed body left in the request object, and the requests and connections the
 * server counted. The suite makes one test CA, one localhost certificate and one running engine
 * for all its tests. A test starts its servers, queues replies with Push in the order they are to
 * be served, and then calls. A synchronous request is passed with an empty task and can be read as
 * soon as call3 returns; an asynchronous one is read after Done has counted its task.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>
#include <chrono>
#include <string>
#include <thread>

#include "base/tickcount.h"
#include "netlibs/http_call/http_callmgr.h"
#include "netlibs/http_call/tests/test_request.h"
#include "netlibs/kwstream/sslctx.h"
#include "netlibs/kwstream/tls_trust.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/httpserver/test_http_server.h"

namespace {

using http_test::Done;
using http_test::Request;

class HttpEngine : public ::testing::Test {
protected:
    // The test CA is entered as the process-wide CA file before the engine starts, so the https
    // tests that set no trust of their own accept the shared leaf.
    static void SetUpTestSuite()
    {
        ca_ = new zvtest::TestCA;
        leaf_ = new zvtest::KeyAndCert(ca_->Issue("localhost", "DNS:localhost,IP:127.0.0.1"));
        CSSLctx::SetCAFile(ca_->CAFile());
        http::initialize();
    }
    // Runs in the reverse order of the setup: the engine stops first, then the CA file setting is
    // taken back, and the key material is deleted last.
    static void TearDownTestSuite()
    {
        http::uninitialize();
        CSSLctx::SetCAFile("");
        delete leaf_;
        delete ca_;
    }

    // With the default port 0 the port is not fixed by the test, so URLs are built from the
    // running server. The ASSERT ends only this helper, not the test that called it. Certificate
    // and key are passed as raw pointers; the suite's leaf keeps owning them.
    void Start(zv_test::TestHttpServer& s, bool tls = false, uint16_t port = 0)
    {
        zv_test::TestHttpServer::Options o;
        o.tls = tls;
        o.port = port;
        if (tls) {
            o.cert = leaf_->cert.get();
            o.key = leaf_->key.get();
        }
        std::string error;
        ASSERT_TRUE(s.Start(o, error)) << error;
    }
    // Uses the host name and not the numeric address, so the name in the URL matches the DNS entry
    // of the leaf and is also the name the server sees in the TLS handshake.
    static std::string Https(const zv_test::TestHttpServer& s, const std::string& path)
    {
        return "https://localhost:" + std::to_string(s.port()) + path;
    }

    // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite, so they are
    // valid in each test body.
    static zvtest::TestCA* ca_;
    static zvtest::KeyAndCert* leaf_;
};

zvtest::TestCA* HttpEngine::ca_ = nullptr;
zvtest::KeyAndCert* HttpEngine::leaf_ = nullptr;

// An equal pointer shows that the second call kept the running manager and did not build a new one
// beside it.
TEST_F(HttpEngine, SecondInitializeChangesNothing)
{
    http::http_callmgr* m = http::callmgr();
    ASSERT_NE(m, nullptr);
    http::initialize();
    EXPECT_EQ(http::callmgr(), m);
}

// The engine can be shut down and brought up again with a connection open:
// the reactor's restart must not wedge on its previous stop.
TEST_F(HttpEngine, UninitializeThenInitializeServesRequestsAgain)
{
    zv_test::TestHttpServer s;
    Start(s, true);
    for (int round = 0; round < 3; ++round) {
        // Each round has its own body ("r0", "r1", "r2"), so an answer left over from an earlier
        // round would not pass. The server outlives all three rounds; only the engine goes down
        // and up.
        s.Push(zv_test::ScriptedReply::Make(200, "r" + std::to_string(round)));
        CRefObj<Request> r(new Request(Https(s, "/again"), false));
        http::call3(r.get(), CRefObj<ITask>());
        EXPECT_EQ(r->error_code(nullptr), 0) << "round " << round;
        EXPECT_EQ(r->parsed, "r" + std::to_string(round));
        http::uninitialize();
        http::initialize();
    }
}

TEST_F(HttpEngine, RequestsToOneServerKeyShareOneConnectionInTurn)
{
    zv_test::TestHttpServer s;
    Start(s, true);
    s.Push(zv_test::ScriptedReply::Make(200, "one"));
    s.Push(zv_test::ScriptedReply::Make(200, "two"));
    Done done;
    CRefObj<Request> a(new Request(Https(s, "/a"), true)), b(new Request(Https(s, "/b"), true));
    // Both calls are made before either has finished. The script gives "one" to the first request
    // that arrives and "two" to the next, so the bodies show the order and the single connection
    // shows that the second call waited for the first.
    http::call3(a.get(), done.task());
    http::call3(b.get(), done.task());
    ASSERT_TRUE(done.Wait(2));
    EXPECT_EQ(a->error_code(nullptr), 0);
    EXPECT_EQ(a->parsed, "one");
    EXPECT_EQ(b->parsed, "two");
    EXPECT_EQ(s.Connections(), 1);
    auto got = s.Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].path, "/a");
    EXPECT_EQ(got[1].path, "/b");
    // The host of the URL is sent as the server name in the TLS handshake.
    EXPECT_EQ(got[0].server_name, "localhost");
}

TEST_F(HttpEngine, DefaultHttpsPortAndExplicit443AreOneKey)
{
    if (::geteuid() != 0) GTEST_SKIP() << "binding port 443 needs root";
    zv_test::TestHttpServer s;
    zv_test::TestHttpServer::Options o;
    o.tls = true;
    o.port = 443;
    o.cert = leaf_->cert.get();
    o.key = leaf_->key.get();
    std::string error;
    // A port held by another process says nothing about the engine, so the test is skipped and
    // does not fail.
    if (!s.Start(o, error)) GTEST_SKIP() << "port 443 is taken: " << error;
    s.Push(zv_test::ScriptedReply::Make(200, "one"));
    s.Push(zv_test::ScriptedReply::Make(200, "two"));
    // One URL leaves the port out and the other spells out the https default. A single connection
    // at the end shows that both were reduced to the same server key.
    CRefObj<Request> a(new Request("https://localhost/a", false)), b(new Request("https://localhost:443/b", false));
    http::call3(a.get(), CRefObj<ITask>());
    http::call3(b.get(), CRefObj<ITask>());
    EXPECT_EQ(a->error_code(nullptr), 0);
    EXPECT_EQ(b->error_code(nullptr), 0);
    EXPECT_EQ(s.Connections(), 1);
}

TEST_F(HttpEngine, StatusCodesBecomeErrorCodes)
{
    zv_test::TestHttpServer s;
    Start(s);
    struct Case {
        int status;
        int error;
    };
    for (const Case c : {Case{204, 0}, Case{404, 404}, Case{500, 500}, Case{200, 0}}) {
        // HTTP allows no body on a 204, so that row sends none. The 200 row comes last and shows
        // that the connection still works after the error replies.
        s.Push(zv_test::ScriptedReply::Make(c.status, c.status == 204 ? "" : "{}"));
        CRefObj<Request> r(new Request(s.url("/s"), false));
        http::call3(r.get(), CRefObj<ITask>());
        EXPECT_EQ(r->error_code(nullptr), c.error) << c.status;
        EXPECT_EQ(r->http_status(), c.status);
    }
    // Four replies over one connection: neither an error status nor an empty reply makes the
    // engine drop it.
    EXPECT_EQ(s.Connections(), 1);
}

TEST_F(HttpEngine, RedirectToAnotherHostGoesOnAsGetWithoutCredentials)
{
    zv_test::TestHttpServer a, b;
    Start(a);
    Start(b);
    // Both servers run on this machine; going from one to the other is already enough for the
    // credentials to be left behind.
    a.Push(zv_test::ScriptedReply::Make(302, "", {{"Location", b.url("/next?x=1")}}));
    b.Push(zv_test::ScriptedReply::Make(200, "landed"));
    CRefObj<Request> r(new Request(a.url("/start"), false));
    // Of these three headers the first two must not reach the second server, while the third must.
    // That separates dropping credentials from dropping all the caller's headers.
    r->add_header("Authorization", "Bearer secret", false);
    r->add_header("X-Security", "s3", false);
    r->add_header("X-Other", "kept", false);
    http::call3(r.get(), CRefObj<ITask>());
    EXPECT_EQ(r->error_code(nullptr), 0);
    EXPECT_EQ(r->parsed, "landed");
    ASSERT_EQ(b.ReceivedCount(), 1u);
    auto got = b.Received()[0];
    EXPECT_EQ(got.method_text, "GET");
    // The Location "/next?x=1" arrives split into path and query, so the query survives the
    // redirect.
    EXPECT_EQ(got.path, "/next");
    EXPECT_EQ(got.query, "x=1");
    EXPECT_FALSE(got.has_header("Authorization"));
    EXPECT_FALSE(got.has_header("X-Security"));
    EXPECT_EQ(got.header("X-Other"), "kept");
}

TEST_F(HttpEngine, RedirectRules)
{
    zv_test::TestHttpServer s, plain;
    Start(s, true);
    Start(plain);
    // A relative Location is resolved against the request URL.
    s.Push(zv_test::ScriptedReply::Make(301, "", {{"Location", "next"}}));
    s.Push(zv_test::ScriptedReply::Make(200, "rel"));
    CRefObj<Request> r(new Request(Https(s, "/dir/start"), false));
    http::call3(r.get(), CRefObj<ITask>());
    EXPECT_EQ(r->error_code(nullptr), 0);
    ASSERT_EQ(s.ReceivedCount(), 2u);
    // Only the last segment of "/dir/start" is replaced by "next"; resolving against the root
    // would have given "/next".
    EXPECT_EQ(s.Received()[1].path, "/dir/next");
    // https never goes on to http.
    s.Push(zv_test::ScriptedReply::Make(302, "", {{"Location", plain.url("/x")}}));
    CRefObj<Request> down(new Request(Https(s, "/d"), false));
    http::call3(down.get(), CRefObj<ITask>());
    // A redirect that is refused ends the request with its own status as the error code, here 302,
    // and the plain server is never contacted.
    EXPECT_EQ(down->error_code(nullptr), 302);
    EXPECT_EQ(plain.ReceivedCount(), 0u);
    // At most five redirects are followed.
    for (int i = 0; i < 7; ++i) s.Push(zv_test::ScriptedReply::Make(302, "", {{"Location", "/loop"}}));
    // Seven redirects are queued, one more than can be used: the first request and five followed
    // ones take six, and the sixth 302 becomes the result.
    CRefObj<Request> loop(new Request(Https(s, "/loop"), false));
    http::call3(loop.get(), CRefObj<ITask>());
    EXPECT_EQ(loop->error_code(nullptr), 302);
    // Two requests from the relative redirect, one from the refused downgrade and six from the
    // loop make nine.
    EXPECT_EQ(s.ReceivedCount(), 2u + 1u + 6u);
}

TEST_F(HttpEngine, SilentServerEndsByTheIdleLimit)
{
    zv_test::TestHttpServer s;
    Start(s);
    s.Push(zv_test::ScriptedReply::Silent());
    Done done;
    CRefObj<Request> r(new Request(s.url("/quiet"), true));
    // The request's time-out also serves as the connection's idle limit, so the silent connection
    // ends after about 300 ms, far inside the five seconds that Wait allows.
    r->set_timeout(300);
    uint64_t t0 = gettickcount();
    http::call3(r.get(), done.task());
    ASSERT_TRUE(done.Wait(1, 5000));
    // The bound lies 50 ms under the time-out to leave room for the tick counter's granularity,
    // yet it still catches a request that fails at once.
    EXPECT_GE(gettickcount() - t0, 250u);
    // An asynchronous request ends with the general loss code and an external code. The
    // synchronous wait in the next test reports -6 for the same silence.
    EXPECT_EQ(r->error_code(nullptr), -1);
    EXPECT_EQ(r->external_error_code(nullptr), 57351u);
}

TEST_F(HttpEngine, SynchronousWaitRunsOutWithTimeout)
{
    zv_test::TestHttpServer s;
    Start(s);
    s.Push(zv_test::ScriptedReply::Silent());
    CRefObj<Request> r(new Request(s.url("/quiet"), false));
    r->set_timeout(200);
    http::call3(r.get(), CRefObj<ITask>());
    EXPECT_EQ(r->error_code(nullptr), -6);
    EXPECT_STREQ(r->message(nullptr), "net timeout");
    // The wait has already given up; cancelling now must not overwrite the result that the caller
    // has been given.
    http::cancel3(r.get(), true);
    // Whatever the engine does afterwards, the caller's object stays as it was.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(r->error_code(nullptr), -6);
    EXPECT_EQ(r->parses.load(), 0);
}

// The connection's idle limit is the request's time-out, so a silent
// server's connection closes a moment after the caller's wait runs out. A
// caller that wakes late (a loaded machine, here a signal handler that holds
// the thread past its deadline) still reads the time-out, not the loss that
// came after it.
void HoldTheThread(int)
{
    // Sent at about 190 ms, the signal keeps the thread here for 80 ms, until about 270 ms, which
    // is past the 200 ms deadline. nanosleep may be called from a signal handler under POSIX.
    struct timespec hold = {0, 80 * 1000 * 1000};
    nanosleep(&hold, nullptr);
}

TEST_F(HttpEngine, SynchronousWaitRunsOutWithTimeoutWhenTheCallerWakesLate)
{
    zv_test::TestHttpServer s;
    Start(s);
    s.Push(zv_test::ScriptedReply::Silent());
    struct sigaction hold = {}, before = {};
    hold.sa_handler = HoldTheThread;
    sigemptyset(&hold.sa_mask);
    // The previous action is kept and put back only after the helper thread has joined. Otherwise
    // a signal still to come could meet the default action of SIGUSR1, which ends the process.
    ASSERT_EQ(sigaction(SIGUSR1, &hold, &before), 0);
    CRefObj<Request> r(new Request(s.url("/quiet"), false));
    r->set_timeout(200);
    // Taken outside the lambda, where it names the thread that will wait in call3; inside, it
    // would name the helper thread.
    const pthread_t caller = pthread_self();
    std::thread holder([caller] {
        pthread_setname_np(pthread_self(), "late caller");
        // Just before the deadline: the handler runs past it and past the close.
        std::this_thread::sleep_for(std::chrono::milliseconds(190));
        // Aimed at one thread, since a signal sent to the process could be handled by any thread
        // that does not block it and leave the caller undisturbed.
        pthread_kill(caller, SIGUSR1);
    });
    http::call3(r.get(), CRefObj<ITask>());
    holder.join();
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_EQ(r->error_code(nullptr), -6);
    EXPECT_STREQ(r->message(nullptr), "net timeout");
    // Gives the loss that follows the time-out a chance to arrive, so the second look at the error
    // code shows that it changes nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(r->error_code(nullptr), -6);
    EXPECT_EQ(r->parses.load(), 0);
}

TEST_F(HttpEngine, KeptConnectionClosedByTheServerIsResentOnceTransparently)
{
    zv_test::TestHttpServer s;
    Start(s);
    s.Push(zv_test::ScriptedReply::Make(200, "first"));
    // The first reply leaves a kept connection behind. The second request goes out on it and meets
    // a close without a single reply byte, so it is sent again on a new connection and takes the
    // third reply.
    s.Push(zv_test::ScriptedReply::CloseNoReply());
    s.Push(zv_test::ScriptedReply::Make(200, "again"));
    CRefObj<Request> a(new Request(s.url("/a"), false));
    http::call3(a.get(), CRefObj<ITask>());
    ASSERT_EQ(a->error_code(nullptr), 0);
    Done done;
    CRefObj<Request> b(new Request(s.url("/b"), true));
    http::call3(b.get(), done.task());
    ASSERT_TRUE(done.Wait());
    // The resend stays hidden from the caller: the task runs once, although the server saw the
    // request twice.
    EXPECT_EQ(done.runs.load(), 1);
    EXPECT_EQ(b->error_code(nullptr), 0);
    EXPECT_EQ(b->parsed, "again");
    EXPECT_EQ(s.Connections(), 2);
    // Three requests over two connections: "/a", then "/b" on the kept connection, then "/b" again
    // on the new one.
    EXPECT_EQ(s.ReceivedCount(), 3u);
}

TEST_F(HttpEngine, LossAfterReplyBytesIsNotResent)
{
    zv_test::TestHttpServer s;
    Start(s);
    s.Push(zv_test::ScriptedReply::Make(200, "first"));
    // The header promises 50 bytes, but 5 follow before the close, so the loss falls in the middle
    // of a reply. Once reply bytes have arrived the request counts as answered in part and is not
    // repeated.
    zv_test::ScriptedReply partial = zv_test::ScriptedReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort");
    partial.close_after = true;
    s.Push(partial);
    CRefObj<Request> a(new Request(s.url("/a"), false));
    http::call3(a.get(), CRefObj<ITask>());
    CRefObj<Request> b(new Request(s.url("/b"), false));
    http::call3(b.get(), CRefObj<ITask>());
    EXPECT_EQ(b->error_code(nullptr), -1);
    // One request for each call; a resend would have made it three.
    EXPECT_EQ(s.ReceivedCount(), 2u);
}

TEST_F(HttpEngine, CancelStopsTheTask)
{
    zv_test::TestHttpServer s;
    Start(s);
    s.Push(zv_test::ScriptedReply::Silent());
    Done done;
    CRefObj<Request> r(new Request(s.url("/c"), true));
    http::call3(r.get(), done.task());
    // Waits until the request has reached the server, so that the cancel meets a call in flight
    // and not one still waiting to be sent.
    ASSERT_TRUE(s.WaitForRequests(1, 2000));
    http::cancel3(r.get(), true);
    // The connection is closed by another thread some time after cancel3, so the test polls for up
    // to 200 times 5 ms, one second.
    for (int i = 0; i < 200 && s.OpenConnections() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(s.OpenConnections(), 0);
    // Leaves time for a task that was already on its way; a cancelled request must not run its
    // completion task.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(done.runs.load(), 0);
    EXPECT_TRUE(r->cancelled());
}

TEST_F(HttpEngine, CookiesGoBackToTheSameServer)
{
    zv_test::TestHttpServer s;
    Start(s);
    s.Push(zv_test::ScriptedReply::Make(200, "{}", {{"Set-Cookie", "sid=abc; Path=/; HttpOnly"}}));
    s.Push(zv_test::ScriptedReply::Make(200, "{}"));
    CRefObj<Request> a(new Request(s.url("/a"), false)), b(new Request(s.url("/b"), false));
    http::call3(a.get(), CRefObj<ITask>());
    http::call3(b.get(), CRefObj<ITask>());
    ASSERT_EQ(s.ReceivedCount(), 2u);
    EXPECT_FALSE(s.Received()[0].has_header("Cookie"));
    // Only the name and value go back. Path and HttpOnly are instructions to the client and are
    // not part of the Cookie header.
    EXPECT_EQ(s.Received()[1].header("Cookie"), "sid=abc");
}

TEST_F(HttpEngine, BadServerCertificateGivesBadClientCa)
{
    zvtest::TestCA other("another root");
    // The names are the same as on the suite's leaf and only the issuer differs, so a refusal can
    // come from nothing but the missing trust in that issuer.
    zvtest::KeyAndCert foreign = other.Issue("localhost", "DNS:localhost,IP:127.0.0.1");
    zv_test::TestHttpServer s;
    zv_test::TestHttpServer::Options o;
    o.tls = true;
    o.cert = foreign.cert.get();
    o.key = foreign.key.get();
    std::string error;
    ASSERT_TRUE(s.Start(o, error)) << error;
    CRefObj<Request> r(new Request(Https(s, "/x"), false));
    http::call3(r.get(), CRefObj<ITask>());
    EXPECT_EQ(r->error_code(nullptr), -11);
}

}  // namespace

namespace {

// What a trust reported, in order, as "step host:port".
struct TrustSteps {
    std::mutex mu;
    std::vector<std::string> lines;
    // The returned function holds a pointer to this object, so the object must outlive the trust
    // that reports to it. The tests declare it before the trust options and the request.
    CTlsTrust::Reporter reporter()
    {
        return [this](CTlsTrust::Step s, const std::string& host, int port) {
            // Indexed by the numeric value of the step, so the texts must stay in the order of
            // CTlsTrust::Step.
            static const char* names[] = {"start", "try-private", "private-ok", "trusted", "ignored", "refused"};
            std::lock_guard<std::mutex> g(mu);
            lines.push_back(std::string(names[static_cast<int>(s)]) + " " + host + ":" + std::to_string(port));
        };
    }
    // Keeps only the word before the first space: "start localhost:5000" becomes "start". The port
    // changes from run to run and could not stand in an expected list.
    std::vector<std::string> steps()
    {
        std::lock_guard<std::mutex> g(mu);
        std::vector<std::string> out;
        for (const auto& l : lines) out.push_back(l.substr(0, l.find(' ')));
        return out;
    }
};

// With a null target i2d_X509 allocates the buffer itself, and the caller has to release it with
// OPENSSL_free. The bytes are copied into the string first; a failed encoding gives an empty one.
std::string Der(X509* cert)
{
    unsigned char* p = nullptr;
    int n = i2d_X509(cert, &p);
    std::string s(reinterpret_cast<char*>(p), n > 0 ? static_cast<size_t>(n) : 0);
    OPENSSL_free(p);
    return s;
}

}  // namespace

// A request's own trust: its CA files, then its private root, then its ignore
// setting decide; the process-wide CA file plays no part. Each row starts a
// server with a certificate of another issuer.
TEST_F(HttpEngine, RequestTrustJudgesInStages)
{
    zvtest::TestCA file_ca("file root");
    zvtest::TestCA private_ca("private root");
    zvtest::KeyAndCert by_file = file_ca.Issue("localhost", "DNS:localhost,IP:127.0.0.1");
    zvtest::KeyAndCert by_private = private_ca.Issue("localhost", "DNS:localhost,IP:127.0.0.1");
    zvtest::KeyAndCert self_signed;
    self_signed.key = zvtest::MakeKey();
    self_signed.cert = zvtest::MakeCert(self_signed.key.get(), "localhost", nullptr, false, "DNS:localhost");
    // One server certificate with the ignore settings, and the error and exact steps they must
    // lead to. The CA file and the private root are the same for all rows.
    struct Row {
        const char* name;
        const zvtest::KeyAndCert* leaf;
        bool ignore_all;
        bool ignore_this_host;
        int error;
        std::vector<std::string> steps;
    };
    // The steps show how far the judgement went. A certificate of the file CA is trusted at once;
    // others go on to the private root; one that fails there too is refused with -11 or, under an
    // ignore setting, let through as "ignored" with error 0.
    const Row rows[] = {
        {"ca file", &by_file, false, false, 0, {"start", "trusted"}},
        {"private root", &by_private, false, false, 0, {"start", "try-private", "private-ok", "trusted"}},
        {"self-signed", &self_signed, false, false, -11, {"start", "try-private", "refused"}},
        {"self-signed, all ignored", &self_signed, true, false, 0, {"start", "try-private", "ignored"}},
        {"self-signed, host ignored", &self_signed, false, true, 0, {"start", "try-private", "ignored"}},
        // The process's own CA does not count for a request with a trust.
        {"process CA only", leaf_, false, false, -11, {"start", "try-private", "refused"}},
    };
    for (const Row& row : rows) {
        // A new server for each row forces a new handshake; a kept connection would skip the
        // judgement under test.
        zv_test::TestHttpServer s;
        zv_test::TestHttpServer::Options o;
        o.tls = true;
        o.cert = row.leaf->cert.get();
        o.key = row.leaf->key.get();
        std::string error;
        ASSERT_TRUE(s.Start(o, error)) << error;
        s.Push(zv_test::ScriptedReply::Make(200, "ok"));
        TrustSteps seen;
        CTlsTrust::Options t;
        // The machine's own root certificates stay out, so the outcome depends only on what the
        // row sets.
        t.system_store = false;
        t.ca_files = {file_ca.CAFile()};
        t.private_root_der = Der(private_ca.ca().cert.get());
        t.ignore_all = row.ignore_all;
        // The entry carries host and port, and the port is known only once the server runs, so the
        // row holds just a flag.
        if (row.ignore_this_host) t.ignore_hosts = {"localhost:" + std::to_string(s.port())};
        t.report = seen.reporter();
        CRefObj<Request> r(new Request(Https(s, "/trust"), false));
        r->set_trust(CTlsTrust::Make(t));
        http::call3(r.get(), CRefObj<ITask>());
        EXPECT_EQ(r->error_code(nullptr), row.error) << row.name;
        EXPECT_EQ(seen.steps(), row.steps) << row.name;
        if (row.error == 0) {
            EXPECT_EQ(r->parsed, "ok") << row.name;
        }
    }
}

// A request under another trust never rides a connection made under an
// earlier one; under the same trust it does.
TEST_F(HttpEngine, ConnectionsAreKeptPerTrust)
{
    zv_test::TestHttpServer s;
    Start(s, true);
    CTlsTrust::Options t;
    t.system_store = false;
    t.ca_files = {ca_->CAFile()};
    // Both trusts are made from the same options, yet their keys differ: the key belongs to the
    // trust object and does not come from its contents.
    std::shared_ptr<const CTlsTrust> one = CTlsTrust::Make(t);
    std::shared_ptr<const CTlsTrust> two = CTlsTrust::Make(t);
    ASSERT_NE(one->key(), two->key());
    // The second request shares the first one's trust and reuses its connection; the third has
    // another trust and opens its own. Three requests therefore give two connections.
    for (const auto& trust : {one, one, two}) {
        s.Push(zv_test::ScriptedReply::Make(200, "x"));
        CRefObj<Request> r(new Request(Https(s, "/k"), false));
        r->set_trust(trust);
        http::call3(r.get(), CRefObj<ITask>());
        EXPECT_EQ(r->error_code(nullptr), 0);
    }
    EXPECT_EQ(s.Connections(), 2);
}

// An unreadable private root takes only the second evaluation away.
TEST_F(HttpEngine, UnreadablePrivateRootSkipsItsStep)
{
    zv_test::TestHttpServer s;
    Start(s, true);
    s.Push(zv_test::ScriptedReply::Make(200, "x"));
    TrustSteps seen;
    CTlsTrust::Options t;
    t.system_store = false;
    // With no CA file and no system store, nothing is left to vouch for the server. The
    // process-wide CA would accept this certificate, so -11 also shows that it is not consulted.
    t.private_root_der = "not a certificate";
    t.report = seen.reporter();
    CRefObj<Request> r(new Request(Https(s, "/p"), false));
    r->set_trust(CTlsTrust::Make(t));
    http::call3(r.get(), CRefObj<ITask>());
    EXPECT_EQ(r->error_code(nullptr), -11);
    // The "try-private" step is missing: a root that cannot be read is passed over and does not
    // count as a failed attempt.
    EXPECT_EQ(seen.steps(), (std::vector<std::string>{"start", "refused"}));
}
