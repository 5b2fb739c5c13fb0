/*
 * Drives the static request methods of BaseHttpRequestMgr against local scripted servers and
 * compares what the server received, what the callbacks reported and what was logged. The fixture
 * starts TLS servers whose certificates decide how the trust checks go, and turns the two
 * callbacks into a plain record that the test waits on. A test scripts a reply before it sends the
 * request, then waits, then inspects. Settings on defaultMgr() outlive a single request, so tests
 * that change one put it back. The last two suites check pure text functions and need no server.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/api/base_http_request_mgr.h"
#include "app/api/tests/api_test_env.h"
#include "netlibs/http_call/http_callmgr.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/httpserver/test_http_server.h"

namespace {

using zv_test::ScriptedReply;
using zv_test::TestHttpServer;

// Returns the certificate's binary DER encoding as a byte string, the form in which the private
// root is placed in the bundle.
std::string Der(X509* cert)
{
    // i2d_X509 allocates the output buffer itself only when the pointer it is given is null. With
    // any other value it would write through that pointer.
    unsigned char* p = nullptr;
    int n = i2d_X509(cert, &p);
    // A negative length signals an encoding error. It becomes 0 here, because converted to size_t
    // it would turn into an enormous length.
    std::string s(reinterpret_cast<char*>(p), n > 0 ? static_cast<size_t>(n) : 0);
    // The buffer came from OpenSSL's allocator, so it has to go back through OPENSSL_free rather
    // than free or delete.
    OPENSSL_free(p);
    return s;
}

// Shared fixture: the certificates are made once for the suite, while settings, locale and servers
// are set up again for each test. Serve, Url, Ok, Fail and Wait are used in that order by a
// typical test.
class RequestLayer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ca_ = new zvtest::TestCA("provider ca");
        // This second authority is never written to ca_file, so a leaf it issues can only be
        // accepted through the private root resource.
        private_ca_ = new zvtest::TestCA("private root");
        leaf_ = new zvtest::KeyAndCert(ca_->Issue("localhost", "DNS:localhost,IP:127.0.0.1"));
        http::initialize();
    }
    static void TearDownTestSuite()
    {
        delete leaf_;
        delete private_ca_;
        delete ca_;
    }
    void SetUp() override
    {
        // Only the provider CA goes into ca_file. Servers using leaf_ therefore verify normally,
        // and the trust test can present certificates that do not.
        Json::Value s = apitest::Env::DefaultSettings();
        s["ca_file"] = ca_->CAFile();
        env.SetSettings(s);
        // The expected lang=en and country=en_US values, in both queries and headers, come from
        // this locale. Changing it breaks the exact target strings below.
        setenv("LC_ALL", "en_US.UTF-8", 1);
        BaseHttpRequestMgr::defaultMgr().setTimeoutMsForTesting(10000);
    }
    void TearDown() override
    {
        for (auto& s : servers_) s->Stop();
        unsetenv("LC_ALL");
    }
    // Starts one more TLS server and keeps it until TearDown. The returned reference survives
    // later calls, since growing the vector moves the unique_ptrs and not the servers. A null leaf
    // selects the suite's shared certificate.
    TestHttpServer& Serve(const zvtest::KeyAndCert* leaf = nullptr)
    {
        servers_.push_back(std::make_unique<TestHttpServer>());
        TestHttpServer::Options o;
        o.tls = true;
        o.cert = (leaf ? leaf : leaf_)->cert.get();
        o.key = (leaf ? leaf : leaf_)->key.get();
        std::string error;
        // EXPECT is used because gtest's ASSERT macros return without a value and so cannot appear
        // in a function that returns a reference.
        EXPECT_TRUE(servers_.back()->Start(o, error)) << error;
        return *servers_.back();
    }
    static std::string Url(const TestHttpServer& s, const std::string& path)
    {
        return "https://localhost:" + std::to_string(s.port()) + path;
    }

    // Result of one request. Either callback sets done, but only the success callback sets ok, so
    // done with ok still false means failure, and neither set means no answer yet.
    struct Outcome {
        bool done = false;
        bool ok = false;
        bool on_main = false;
        std::string data;
        int64_t status = 0;
        OptionalHttpError error;
    };
    // The callback holds a reference to the Outcome, so the Outcome must stay in scope until the
    // request has answered. Tests wait on it before leaving the block.
    HttpDataSuccess Ok(Outcome& o)
    {
        return [&o](const std::string& data, URLResponsePtr r) {
            o.done = o.ok = true;
            // The queue has to be sampled inside the callback, as the test body could not tell
            // afterwards where the callback ran.
            o.on_main = MainQueue::IsCurrent();
            o.data = data;
            o.status = _resCode(r.get());
        };
    }
    HttpFailure Fail(Outcome& o)
    {
        return [&o](const OptionalHttpError& e) {
            o.done = true;
            o.on_main = MainQueue::IsCurrent();
            o.error = e;
        };
    }
    // Returns false if no callback came. Callers assert on it, so they do not go on to compare the
    // default values of an unanswered Outcome.
    bool Wait(Outcome& o) { return env.Until([&o] { return o.done; }); }

    apitest::Env env;
    std::vector<std::unique_ptr<TestHttpServer>> servers_;
    static zvtest::TestCA* ca_;
    static zvtest::TestCA* private_ca_;
    static zvtest::KeyAndCert* leaf_;
};
zvtest::TestCA* RequestLayer::ca_ = nullptr;
zvtest::TestCA* RequestLayer::private_ca_ = nullptr;
zvtest::KeyAndCert* RequestLayer::leaf_ = nullptr;

TEST_F(RequestLayer, GetQueryCarriesLanguageCountryAndEncodedParameters)
{
    TestHttpServer& s = Serve();
    s.Push(ScriptedReply::Make(200, "{}"));
    Outcome o;
    Json::Value p(Json::objectValue);
    p["a"] = "x y";
    BaseHttpRequestMgr::GETRequestWithUrlStr(Url(s, "/q"), p, {}, Ok(o), Fail(o));
    ASSERT_TRUE(Wait(o));
    EXPECT_TRUE(o.ok);
    EXPECT_TRUE(o.on_main);
    auto got = s.Received();
    ASSERT_EQ(got.size(), 1u);
    // The standard parameters come first and the caller's follow. The space in "x y" is sent as
    // %20, not as a plus sign.
    EXPECT_EQ(got[0].target, "/q?lang=en&country=en_US&a=x%20y");
    EXPECT_EQ(got[0].header("Accept-Language"), "en");
    EXPECT_EQ(got[0].header("Country-Region"), "en_US");
}

TEST_F(RequestLayer, QueryJoinsAnExistingQueryAndNonTextValuesGoAsJson)
{
    TestHttpServer& s = Serve();
    // A bare trailing question mark takes the parameters directly, while an existing x=1 needs an
    // ampersand before lang. Neither case may produce a second question mark.
    const std::pair<std::string, std::string> rows[] = {
        {"/j?", "/j?lang=en&country=en_US&n=1&v=%5B1%2Ctrue%5D"},
        {"/j?x=1", "/j?x=1&lang=en&country=en_US&n=1&v=%5B1%2Ctrue%5D"},
    };
    Json::Value p(Json::objectValue);
    p["n"] = 1;
    // Appending to a null Json::Value turns it into an array, so v becomes [1,true]. Its JSON text
    // is then percent-encoded: %5B for the bracket, %2C for the comma, %5D for the closing
    // bracket.
    p["v"].append(1);
    p["v"].append(true);
    for (const auto& [path, want] : rows) {
        s.Push(ScriptedReply::Make(200, "{}"));
        Outcome o;
        BaseHttpRequestMgr::GETRequestWithUrlStr(Url(s, path), p, {}, Ok(o), Fail(o));
        ASSERT_TRUE(Wait(o));
        EXPECT_EQ(s.Received().back().target, want) << path;
    }
    // The plain GET: the caller's parameters only, no standard headers.
    s.Push(ScriptedReply::Make(200, "{}"));
    Outcome o;
    BaseHttpRequestMgr::pureGETRequestWithUrlStr(Url(s, "/p"), p, {}, Ok(o), Fail(o));
    ASSERT_TRUE(Wait(o));
    EXPECT_EQ(s.Received().back().target, "/p?n=1&v=%5B1%2Ctrue%5D");
    EXPECT_FALSE(s.Received().back().has_header("Accept-Language"));
}

TEST_F(RequestLayer, MethodsCarryTheirStandardHeadersAndBodies)
{
    TestHttpServer& s = Serve();
    struct Row {
        const char* method;
        bool lang;
        std::string body;
    };
    // DELETE is the one row expected to go out without the language and country headers. The
    // second POST has no body at all, which must still reach the server as an empty one.
    const Row rows[] = {{"POST", true, "{\"a\":1}"}, {"PUT", true, "put-body"},
                        {"DELETE", false, ""}, {"POST", true, ""}};
    int i = 0;
    for (const Row& row : rows) {
        s.Push(ScriptedReply::Make(200, "{}"));
        Outcome o;
        // The counter gives each row its own path, /m0 to /m3. PUT is the second row, so the log
        // check after the loop looks for /m1; reordering the rows would break it.
        const std::string url = Url(s, "/m" + std::to_string(i++) + "?k=v");
        const std::string m = row.method;
        // An empty body text in the table stands for no body, so the request method receives
        // nullopt rather than an empty string.
        std::optional<std::string> body = row.body.empty() ? std::nullopt : std::optional<std::string>(row.body);
        HttpHeaders h{{"X-Caller", "1"}};
        if (m == "POST") BaseHttpRequestMgr::POSTRequestWithUrlStr(url, body, h, Ok(o), Fail(o));
        if (m == "PUT") BaseHttpRequestMgr::PUTRequestWithUrlStr(url, body, h, Ok(o), Fail(o));
        if (m == "DELETE") BaseHttpRequestMgr::DELETERequestWithUrlStr(url, h, Ok(o), Fail(o));
        ASSERT_TRUE(Wait(o)) << m;
        const auto r = s.Received().back();
        EXPECT_EQ(r.method_text, m);
        EXPECT_EQ(r.has_header("Accept-Language"), row.lang) << m;
        EXPECT_EQ(r.has_header("Country-Region"), row.lang) << m;
        EXPECT_EQ(r.header("X-Caller"), "1") << m;
        EXPECT_EQ(r.body, row.body) << m;
        EXPECT_EQ(r.query, "k=v") << m;
    }
    // The PUT line gives the body's length; no line shows the query.
    EXPECT_EQ(env.syslog().Count("(BaseHttp)(PUT)Request, URL: " + Url(s, "/m1") + ", HEADER: "), 1u);
    // The text put-body is 8 bytes long, which is where the 8 comes from.
    EXPECT_EQ(env.syslog().Count(", UPLOAD = 8"), 1u);
    EXPECT_EQ(env.syslog().Count("k=v"), 0u);
    EXPECT_EQ(env.syslog().Count("(BaseHttp)(DELETE)Request"), 1u);
}

TEST_F(RequestLayer, CallerHeaderNamedLikeAStandardOneIsJoinedAndSecretsAreNotLogged)
{
    TestHttpServer& s = Serve();
    s.Push(ScriptedReply::Make(200, "{}"));
    Outcome o;
    // The lower-case user-agent has to match the standard User-Agent despite the different case.
    // The values are then joined with a comma, the caller's coming after the standard one.
    HttpHeaders h{{"user-agent", "Caller/1"}, {"Authorization", "Bearer sekret-token"}, {"X-ClientID", "cid-secret"}};
    BaseHttpRequestMgr::PUTRequestWithUrlStr(Url(s, "/ua"), std::string("x"), h, Ok(o), Fail(o));
    ASSERT_TRUE(Wait(o));
    const auto r = s.Received().back();
    EXPECT_EQ(r.header("Accept-Language"), "en");
    const std::string ua = r.header("User-Agent");
    EXPECT_NE(ua.find(", Caller/1"), std::string::npos) << ua;
    EXPECT_EQ(r.header("Authorization"), "Bearer sekret-token");
    // The header must arrive at the server unchanged while its value stays out of the log, so
    // every captured line is searched and not only the request line.
    for (const auto& line : env.syslog().Lines()) {
        EXPECT_EQ(line.find("sekret"), std::string::npos) << line;
        EXPECT_EQ(line.find("cid-secret"), std::string::npos) << line;
    }
}

TEST_F(RequestLayer, AnyHttpStatusWithABodyAndAnEmptyBodyAreSuccesses)
{
    TestHttpServer& s = Serve();
    // Success here means that an HTTP response arrived, whatever its status. Callers have to look
    // at the status themselves: 500 and 404 come through the success callback with their bodies,
    // and 204 with an empty string.
    const std::pair<int, std::string> rows[] = {{500, R"({"error":"x"})"}, {204, ""}, {404, "nope"}};
    for (const auto& [status, body] : rows) {
        s.Push(ScriptedReply::Make(status, body));
        Outcome o;
        BaseHttpRequestMgr::POSTRequestWithUrlStr(Url(s, "/s"), std::nullopt, {}, Ok(o), Fail(o));
        ASSERT_TRUE(Wait(o));
        EXPECT_TRUE(o.ok) << status;
        EXPECT_EQ(o.status, status);
        EXPECT_EQ(o.data, body);
    }
    EXPECT_GE(env.syslog().Count("(BaseHttp)Response, URL: " + Url(s, "/s") + ", RESCODE: 204"), 1u);
    // An empty URL fails at once, on the caller's thread, with nothing.
    Outcome e;
    // No wait is needed: the failure callback has already run when the call returns nullptr. The
    // error it passes is empty, so callers must not assume that a failure carries one.
    EXPECT_EQ(BaseHttpRequestMgr::GETRequestWithUrlStr("", Json::Value(), {}, Ok(e), Fail(e)), nullptr);
    EXPECT_TRUE(e.done);
    EXPECT_FALSE(e.error.has_value());
}

TEST_F(RequestLayer, TrustTakesTheCaFileThenThePrivateRootThenIgnoreAuth)
{
    zvtest::KeyAndCert by_private = private_ca_->Issue("localhost", "DNS:localhost,IP:127.0.0.1");
    zvtest::KeyAndCert self_signed;
    self_signed.key = zvtest::MakeKey();
    // With a null issuer the certificate is signed by its own key, so neither the provider CA nor
    // the private root vouches for it.
    self_signed.cert = zvtest::MakeCert(self_signed.key.get(), "localhost", nullptr, false, "DNS:localhost");
    env.bundle().SetResource("ZovoPrivateRoot.cer", Der(private_ca_->ca().cert.get()));
    // Whatever the flag held before, the second call changes it from true to false. Both calls
    // come after the private root has been placed in the bundle.
    BaseHttpRequestMgr::defaultMgr().setUseSystemStore(true);
    BaseHttpRequestMgr::defaultMgr().setUseSystemStore(false);

    TestHttpServer& by_file = Serve();
    TestHttpServer& priv = Serve(&by_private);
    TestHttpServer& self = Serve(&self_signed);
    // The self-signed server is listed twice because two requests are aimed at it, one that is
    // refused and one made with ignoreAuth on.
    for (TestHttpServer* s : {&by_file, &priv, &self, &self}) s->Push(ScriptedReply::Make(200, "ok"));

    Outcome a, b, c;
    BaseHttpRequestMgr::POSTRequestWithUrlStr(Url(by_file, "/t"), std::nullopt, {}, Ok(a), Fail(a));
    ASSERT_TRUE(Wait(a));
    EXPECT_TRUE(a.ok);
    BaseHttpRequestMgr::POSTRequestWithUrlStr(Url(priv, "/t"), std::nullopt, {}, Ok(b), Fail(b));
    ASSERT_TRUE(Wait(b));
    EXPECT_TRUE(b.ok);
    // A count of exactly one shows that the private root was consulted for the second server only.
    // The first was accepted through ca_file without this line.
    EXPECT_EQ(env.syslog().Count("(BaseHttp) Authentication self auth succeed"), 1u);
    BaseHttpRequestMgr::POSTRequestWithUrlStr(Url(self, "/t"), std::nullopt, {}, Ok(c), Fail(c));
    ASSERT_TRUE(Wait(c));
    EXPECT_FALSE(c.ok);
    ASSERT_TRUE(c.error.has_value());
    // A rejected certificate reaches the caller as a cancelled request, not as a separate trust
    // error code.
    EXPECT_EQ(c.error->code, HttpError::kCancelled);
    EXPECT_EQ(env.syslog().Count("(BaseHttp) Authentication end, no cred"), 1u);

    // The same server that was just refused is now accepted, so the flag alone makes the
    // difference. The skipped verification still has to leave a line in the log.
    BaseHttpRequestMgr::defaultMgr().setIgnoreAuth(true);
    Outcome d;
    BaseHttpRequestMgr::POSTRequestWithUrlStr(Url(self, "/t"), std::nullopt, {}, Ok(d), Fail(d));
    ASSERT_TRUE(Wait(d));
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(env.syslog().Count("(BaseHttp) Authentication end,ignore test authHost: localhost"), 1u);
    EXPECT_EQ(env.log().Count("certificate of localhost:" + std::to_string(self.port()) + " not verified"), 1u);
    // The manager is shared with the other tests and SetUp does not reset this flag, so it is put
    // back here.
    BaseHttpRequestMgr::defaultMgr().setIgnoreAuth(false);
}

TEST_F(RequestLayer, UnchangedIgnoreAuthKeepsTheConnectionAChangedOneDoesNot)
{
    TestHttpServer& s = Serve();
    for (int i = 0; i < 4; ++i) s.Push(ScriptedReply::Make(200, "{}"));
    // Sends one request and waits for its success. Running them strictly one after another lets
    // the connection count show reuse, since parallel requests could open several connections
    // anyway.
    auto once = [&] {
        Outcome o;
        BaseHttpRequestMgr::POSTRequestWithUrlStr(Url(s, "/k"), std::nullopt, {}, Ok(o), Fail(o));
        EXPECT_TRUE(Wait(o));
        EXPECT_TRUE(o.ok);
    };
    once();
    // The flag is already false, so this call changes nothing and the second request must reuse
    // the first connection. The real changes below, to true and back to false, each cost a new
    // one: 1, 1, 2, 3.
    BaseHttpRequestMgr::defaultMgr().setIgnoreAuth(false);
    once();
    EXPECT_EQ(s.Connections(), 1);
    BaseHttpRequestMgr::defaultMgr().setIgnoreAuth(true);
    once();
    EXPECT_EQ(s.Connections(), 2);
    BaseHttpRequestMgr::defaultMgr().setIgnoreAuth(false);
    once();
    EXPECT_EQ(s.Connections(), 3);
}

TEST_F(RequestLayer, DownloadsReplaceOnlyWhenAskedThroughAPrivateFile)
{
    TestHttpServer& s = Serve();
    const std::string path = env.dir() + "/file.bin";
    {
        std::ofstream(path) << "old";
    }
    struct D {
        bool done = false, ok = false;
        int64_t status = 0;
        OptionalHttpError error;
    };
    // Starts a download to the shared path and returns the task, which is null when nothing was
    // started. The callbacks refer to d, so it must outlive the transfer.
    auto run = [&](bool cover, D& d) {
        return BaseHttpRequestMgr::DownloadRequestWithUrlStr(
            Url(s, "/d"), {}, path, cover,
            [&d](int64_t st) {
                d.done = d.ok = true;
                d.status = st;
            },
            [&d](const OptionalHttpError& e) {
                d.done = true;
                d.error = e;
            });
    };
    // A kept file: nothing is sent and the caller hears of it.
    D kept;
    // The file exists and cover is false, so the failure callback runs before the call returns.
    // That is why done is checked without waiting.
    EXPECT_EQ(run(false, kept), nullptr);
    EXPECT_TRUE(kept.done);
    EXPECT_FALSE(kept.ok);
    EXPECT_EQ(s.ReceivedCount(), 0u);
    // The explicit length 8 is 3 + 1 + 4 bytes. Without it the string would end at the embedded
    // zero byte and the test could not show that binary data survives.
    s.Push(ScriptedReply::Make(200, std::string("new\0data", 8), {}, "application/octet-stream"));
    D fresh;
    ASSERT_NE(run(true, fresh), nullptr);
    ASSERT_TRUE(env.Until([&] { return fresh.done; }));
    EXPECT_TRUE(fresh.ok);
    EXPECT_EQ(fresh.status, 200);
    std::ifstream in(path, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, std::string("new\0data", 8));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The saved file must be readable and writable by its owner only, even though it replaces one
    // created with default permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing is left beside it.
    size_t files = 0;
    // is_regular_file adds 0 or 1 per entry. A total of 1 means that only the target remains and
    // no temporary file was left next to it.
    for (const auto& e : std::filesystem::directory_iterator(env.dir())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
    // A transport failure reaches the failure block on the main queue.
    uint16_t closed = 0;
    {
        TestHttpServer gone;
        TestHttpServer::Options o;
        std::string error;
        // Starting a server and stopping it yields a port that was just released, so the
        // connection attempt below should find no listener.
        ASSERT_TRUE(gone.Start(o, error)) << error;
        closed = gone.port();
        gone.Stop();
    }
    D lost;
    BaseHttpRequestMgr::DownloadRequestWithUrlStr(
        "http://127.0.0.1:" + std::to_string(closed) + "/d", {}, path, true, [&lost](int64_t) { lost.done = lost.ok = true; },
        [&lost](const OptionalHttpError& e) {
            lost.done = true;
            lost.error = e;
        });
    ASSERT_TRUE(env.Until([&] { return lost.done; }));
    EXPECT_FALSE(lost.ok);
    EXPECT_TRUE(lost.error.has_value());
}

TEST_F(RequestLayer, AStrictDownloadKeepsOnlyAWhole200WithinItsCap)
{
    TestHttpServer& s = Serve();
    const std::string path = env.dir() + "/strict.bin";
    // A code or status of 0 on a failing row means that the field is not compared. The row for the
    // shortened body uses this: it must fail, but with no particular code demanded.
    struct Row {
        const char* name;
        ScriptedReply reply;
        uint64_t cap;
        int64_t code;    // 0: saved
        int64_t status;  // of a refusal
    };
    // The header promises 100 bytes and only 5 follow. Closing the connection afterwards lets the
    // client see that the body ended early instead of waiting for the rest.
    ScriptedReply cut = ScriptedReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
    cut.close_after = true;
    // The body package! is 8 bytes, so it fits the cap of 1024 and exceeds the cap of 4. The two
    // error pages are well under their cap and are refused for their status.
    const Row rows[] = {
        {"a whole 200", ScriptedReply::Make(200, "package!", {}, "application/octet-stream"), 1024, 0, 0},
        {"a 404 page", ScriptedReply::Make(404, "<html>404</html>", {}, "text/html"), 1024, HttpError::kDownloadRefused, 404},
        {"a 500", ScriptedReply::Make(500, "oops"), 1024, HttpError::kDownloadRefused, 500},
        {"more than the cap", ScriptedReply::Make(200, "package!", {}, "application/octet-stream"), 4,
         http::kHttpInvalidResponse, 0},
        {"a body cut short", cut, 1024, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Removes the file saved by an earlier row, so that the count at the end of the loop
        // speaks for this row alone. A missing file is no problem here.
        std::remove(path.c_str());
        s.Push(r.reply);
        bool done = false, ok = false;
        OptionalHttpError error;
        BaseHttpRequestMgr::DownloadOptions o;
        o.strict = true;
        o.maxBytes = r.cap;
        HttpTaskPtr task = BaseHttpRequestMgr::DownloadRequestWithUrlStr(
            Url(s, "/p"), {}, path, o, [&](int64_t) { done = ok = true; },
            [&](const OptionalHttpError& e) {
                done = true;
                error = e;
            });
        ASSERT_TRUE(task && task->progress);
        ASSERT_TRUE(env.Until([&] { return done; }));
        size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(env.dir())) files += e.is_regular_file();
        // The successful row is recognised by its name, so renaming it in the table would send it
        // through the failure checks.
        if (std::string(r.name) == "a whole 200") {
            EXPECT_TRUE(ok);
            EXPECT_DOUBLE_EQ(task->progress->fractionCompleted(), 1.0);
            EXPECT_EQ(files, 1u);
            continue;
        }
        EXPECT_FALSE(ok);
        ASSERT_TRUE(error.has_value());
        if (r.code != 0) {
            EXPECT_EQ(error->code, r.code);
        }
        if (r.status != 0) {
            EXPECT_EQ(error->httpStatus, r.status);
        }
        EXPECT_EQ(files, 0u) << "nothing is left of a refused transfer";
    }
}

TEST(RequestLayerText, MaskUrlAndResCode)
{
    // The cut is made at the first question mark, so a second one inside the query does not
    // matter. In the next cases only the code segment becomes an asterisk, and a segment after it,
    // such as /x, is kept.
    EXPECT_EQ(BaseHttpRequestMgr::maskUrl("https://h/p?a=1?b"), "https://h/p");
    EXPECT_EQ(BaseHttpRequestMgr::maskUrl(""), "");
    EXPECT_EQ(BaseHttpRequestMgr::maskUrl("https://h/client/v2/security/otp/active/123456?x=1"),
              "https://h/client/v2/security/otp/active/*");
    EXPECT_EQ(BaseHttpRequestMgr::maskUrl("https://h/qr/authorizecode/c0de/x"), "https://h/qr/authorizecode/*/x");
    EXPECT_EQ(_resCode(nullptr), 0);
    URLResponse r;
    // A response that is not HTTP reports 0 even though its status field holds 200, the same value
    // a null response gives.
    r.isHTTP = false;
    r.statusCode = 200;
    EXPECT_EQ(_resCode(&r), 0);
    EXPECT_FALSE(r._allHeaders().has_value());
}

}  // namespace

TEST(RequestLayerNames, SafeNameKeepsAllowedCharactersAndFallsBackToModelAndTime)
{
    struct Row {
        const char* name;
        const char* expected;
    };
    // The limit of 20 counts characters before encoding: the leading space is dropped and a to t
    // remain, while five Chinese characters grow to 45 bytes of escapes uncut. Spaces, the invalid
    // byte and the emoji are removed; when nothing is left, the model and time are joined with an
    // underscore.
    const Row rows[] = {
        {"alice-laptop", "alice-laptop"},
        {"a&b", "a%26b"},
        {"研发部电脑", "%E7%A0%94%E5%8F%91%E9%83%A8%E7%94%B5%E8%84%91"},
        {"My Laptop", "MyLaptop"},
        {" abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrst"},
        {"a\xff" "b", "ab"},
        {"", "x86_64_1700000000"},
        {"   ", "x86_64_1700000000"},
        {"\xF0\x9F\x98\x80", "x86_64_1700000000"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(BaseHttpRequestMgr::_safeName(r.name, "x86_64", 1700000000), r.expected) << r.name;
    }
    // Called without arguments the result depends on the machine and the clock, so only its not
    // being empty can be checked.
    EXPECT_FALSE(BaseHttpRequestMgr::_safeName().empty());
}
