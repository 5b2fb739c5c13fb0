/*
 * Runs the real local HTTPS server on a loopback port and talks to it as a page would, then tests
 * the request decoding and the CORS rules as plain functions. In the fixture, Start builds a
 * service around a fake provider, starts the server and reads back the port it got; GenKey then
 * fetches the key that signs the later requests. The server, the account and the process system
 * are shared by the whole process, so a test must leave them reset, which TearDown does.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <future>
#include <thread>

#include "base/clock.h"
#include "localauth/account_store.h"
#include "localauth/http_server.h"
#include "localauth/tests/authorize_support.h"
#include "localauth/tests/server_support.h"
#include "platform/process/fake_process_system.h"

namespace localauth {
namespace {

using localauth_test::Client;
using localauth_test::FakeUserAuth;
using localauth_test::LoopbackAddr;
using localauth_test::PageHeaders;
using localauth_test::PageSignature;
using localauth_test::ServerConfig;

// A listener another program holds.
class HeldPort {
public:
    // Binds port 0 so that the kernel picks a free port, then reads the number back with
    // getsockname. port_ stays 0 if any of the steps fails.
    HeldPort()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    // The port is held for as long as the object lives, so it must outlast the server starts that
    // are meant to find it taken.
    ~HeldPort() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Tries to bind and listen on the loopback port and gives it up again at once. A true answer holds
// for that moment only.
bool PortFree(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets the bind succeed over connections of a closed server that linger in TIME_WAIT. On Linux
    // a socket that still listens makes it fail all the same.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return ok;
}

// Counts the look-ups of a peer's user.
class CountingProcessSystem : public zv::platform::FakeProcessSystem {
public:
    // Adds the count and leaves the answer to the fake, so a test can tell how often the server
    // asks who the peer is.
    int64_t PeerUidOfConnection(int socket) override
    {
        ++peer_queries;
        return FakeProcessSystem::PeerUidOfConnection(socket);
    }
    std::atomic<int> peer_queries{0};
};

// Keeps a request inside the provider for 600 ms. entered tells a test that the request is in
// flight, and left that the provider's part was carried to its end.
class SlowUserAuth : public FakeUserAuth {
public:
    Status GetOauth2Code(const RequestContext& ctx, std::string& code, std::string& state) override
    {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        Status st = FakeUserAuth::GetOauth2Code(ctx, code, state);
        left = true;
        return st;
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> left{false};
};

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This account is what the answers are checked against: alice with userid 3001. Both
        // objects outlive a test, so they are set anew each time.
        SdkMgr().UpdateCurrentAccountInfo(R"({"account":"alice","userid":3001})");
        GlobalSignOnKey().Set(std::string());
    }
    void TearDown() override
    {
        // The status is dropped because a test may have stopped the server itself, and a second
        // stop then reports that it is not running.
        StopHTTPServer();
        zv::platform::SetProcessSystem(nullptr);
    }

    // Starts on any free port (read back into port_) with the fake
    // provider; false when it did not.
    bool Start(std::shared_ptr<FakeUserAuth> ua = nullptr, Config* cfg = nullptr)
    {
        // Works on a copy, so the caller's config stays as it was. Without one the server listens
        // on port 0, that is, on any free port.
        Config c = cfg ? *cfg : ServerConfig({LoopbackAddr(0)});
        // Kept in the fixture as well as in the service, so a test can read the provider's call
        // counter after a request.
        user_auth_ = ua ? ua : std::make_shared<FakeUserAuth>();
        HttpServerOptions o;
        o.service = std::make_shared<LocalAuthorizeService>(user_auth_, SdkMgr(), localauth_test::TestSettings());
        Status st = StartHTTPServer(&c, o);
        // A Status holds a value only on failure, so an empty one means success here and in the
        // tests below.
        EXPECT_FALSE(st) << st->Error();
        port_ = BoundPort();
        return !st;
    }
    // The port of the address the running server bound, 0 when none.
    static int BoundPort()
    {
        const std::string a = HTTPServerAddress();
        const size_t colon = a.rfind(':');
        return colon == std::string::npos ? 0 : std::atoi(a.c_str() + colon + 1);
    }

    // The signature key, as a page obtains it first.
    std::string GenKey(int64_t ts, const std::string& rd = "rd1")
    {
        // This first request is signed with the fixed page key; the key it returns signs the
        // requests that follow with the same rd.
        auto cli = Client(port_);
        auto r = cli->Get(("/login/gen-signature-key?timestamp=" + std::to_string(ts) +
                           "&signature=" + PageSignature(ts, localauth_test::kPageKey) + "&rd=" + rd + "&_=171")
                              .c_str(),
                          PageHeaders(port_));
        // No answer, or a status other than 200, gives an empty key, so the tests check the key
        // before they sign with it.
        if (!r || r->status != 200) return std::string();
        ordered_json j;
        ParseJson(r->body, j);
        return j.value("signature_key", std::string());
    }

    int port_ = 0;
    std::shared_ptr<FakeUserAuth> user_auth_;
};

TEST_F(HttpServerTest, CheckLoginStateWritesAllNineFieldsEmptyOrNot)
{
    ASSERT_TRUE(Start());
    const int64_t ts = ClockUnixSeconds();
    const std::string key = GenKey(ts);
    ASSERT_EQ(key.size(), 32u);
    auto cli = Client(port_);
    auto r = cli->Get(("/login/check-login-state?timestamp=" + std::to_string(ts) +
                       "&signature=" + PageSignature(ts, key) + "&rd=rd1&cacheBuster=9")
                          .c_str(),
                      PageHeaders(port_));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    // Fields without a value are written as an empty text or 0 and not left out, and the text
    // comparison also fixes their order.
    EXPECT_EQ(r->body, R"({"client_name":"","client_version":"","userid":3001,"account":"alice","avatar":"",)"
                       R"("auth_status":0,"code":"","auth_uri":"","auth_provider":""})");
}

TEST_F(HttpServerTest, LoginAuthorizeAnswersAnEmptyObject)
{
    ASSERT_TRUE(Start());
    const int64_t ts = ClockUnixSeconds();
    // The body below repeats this rd. Its signature is made with the key followed by the digits of
    // the userid, so "3001" there and the userid field have to agree.
    const std::string key = GenKey(ts, "rdA");
    ASSERT_FALSE(key.empty());
    auto cli = Client(port_);
    // timestamp as a text of digits, as pages send it.
    const std::string body = R"({"timestamp":")" + std::to_string(ts) + R"(","signature":")" +
                             PageSignature(ts, key + "3001") + R"(","rd":"rdA","userid":3001})";
    auto r = cli->Post("/login/authorize", PageHeaders(port_), body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "{}");
    // The empty answer says nothing of what was done, so the counter shows that the provider was
    // asked for a code, and just once.
    EXPECT_EQ(user_auth_->code_calls.load(), 1);
}

TEST_F(HttpServerTest, ErrorAnswersTable)
{
    ASSERT_TRUE(Start());
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        const char* host;  // null: the page's
        const char* body;
        int status;
        const char* want;  // exact body, or the error code when it starts with '~'
    };
    // A path or method that is not served answers 401 with the error "unknown", not 404 or 405,
    // while input that cannot be read answers 400. The empty body decodes well and so gets as far
    // as the signature check, which gives it a different error code from the broken JSON rows.
    const Case cases[] = {
        {"foreign host", "GET", "/login/check-login-state?timestamp=1", "evil.test", nullptr, 400,
         R"({"error":"local-authorize/login_verify_signature_fail","code":0,"message":"illegal request【1】"})"},
        {"unknown path", "GET", "/login/other", nullptr, nullptr, 401,
         R"({"error":"unknown","code":0,"message":"rpc error: code = NotFound desc = Not Found"})"},
        {"method the path lacks", "POST", "/login/check-login-state", nullptr, "{}", 401,
         R"({"error":"unknown","code":0,"message":"rpc error: code = Unimplemented desc = Method Not Allowed"})"},
        {"PUT", "PUT", "/login/authorize", nullptr, "{}", 401, "~unknown"},
        {"extra field", "POST", "/login/authorize", nullptr, R"({"timestamp":1,"extra":2})", 400,
         R"({"error":"parameter/invalid","code":0,"message":"rpc error: code = InvalidArgument desc = unknown field \"extra\""})"},
        {"not JSON", "POST", "/login/authorize", nullptr, "{\"timestamp\":", 400, "~parameter/invalid"},
        {"text timestamp not digits", "POST", "/login/authorize", nullptr, R"({"timestamp":"12a"})", 400,
         "~parameter/invalid"},
        {"empty body is an empty request", "POST", "/login/authorize", nullptr, "", 400,
         "~local-authorize/oauth2_verify_sign_fail"},
        {"bad timestamp", "GET", "/login/gen-signature-key?timestamp=x", nullptr, nullptr, 400,
         R"({"error":"parameter/invalid","code":0,"message":"timestamp error"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cli = Client(port_);
        httplib::Headers h = PageHeaders(port_);
        if (c.host) {
            // The headers are a multimap, so adding a Host without erasing the page's own would
            // send two.
            h.erase("Host");
            h.emplace("Host", c.host);
        }
        httplib::Result r = std::string(c.method) == "GET"    ? cli->Get(c.path, h)
                            : std::string(c.method) == "POST" ? cli->Post(c.path, h, c.body, "application/json")
                                                              : cli->Put(c.path, h, c.body, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
        if (c.want[0] == '~') {
            ordered_json j;
            ASSERT_TRUE(ParseJson(r->body, j)) << r->body;
            // Skips the '~' mark and compares the error code alone, for rows where the message
            // text is not pinned down.
            EXPECT_EQ(j.value("error", std::string()), c.want + 1) << r->body;
        } else {
            EXPECT_EQ(r->body, c.want);
        }
    }
}

TEST_F(HttpServerTest, StrictCorsOnTheWire)
{
    ASSERT_TRUE(Start());
    const char* kCors[] = {"Access-Control-Allow-Origin", "Access-Control-Allow-Credentials",
                           "Access-Control-Allow-Methods", "Access-Control-Allow-Headers", "Access-Control-Max-Age"};
    auto cli = Client(port_);
    httplib::Headers h = PageHeaders(port_);
    // A subdomain under https, which the server's origin rules accept. The same headers serve for
    // the preflight below.
    h.emplace("Origin", "https://www.vynent.test");
    auto r = cli->Get("/login/check-login-state?timestamp=1", h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);  // reached the route
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "https://www.vynent.test");
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Credentials"), "true");
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Headers"), "Content-Type, Authorization, X-Requested-With");
    EXPECT_EQ(r->get_header_value("Access-Control-Max-Age"), "3600");

    // The preflight is answered before the authorize route: 204, no body, and the provider's
    // counter still at 0.
    auto pre = cli->Options("/login/authorize", h);
    ASSERT_TRUE(pre);
    EXPECT_EQ(pre->status, 204);
    EXPECT_TRUE(pre->body.empty());
    EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
    EXPECT_EQ(user_auth_->code_calls.load(), 0);

    // Near misses of the allowed origin: the wrong scheme, a name that merely ends in the same
    // letters, the bare domain without a subdomain, the allowed host with more behind it, and the
    // literal "null" that browsers send for opaque origins.
    for (const char* bad : {"http://www.vynent.test", "https://evilvynent.test", "https://vynent.test",
                            "https://www.vynent.test.evil", "null"}) {
        SCOPED_TRACE(bad);
        httplib::Headers hb = PageHeaders(port_);
        hb.emplace("Origin", bad);
        auto f = cli->Get("/login/check-login-state", hb);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->status, 403);
        EXPECT_EQ(f->body, "Forbidden origin\n");
        // Without these headers a browser keeps the answer from the calling page, so a refusal
        // must not carry even one of them.
        for (const char* name : kCors) EXPECT_FALSE(f->has_header(name)) << name;
    }

    // A request without an Origin is no cross-origin call: it goes on to the route, which answers
    // 400, and gets no CORS headers.
    auto plain = cli->Get("/login/check-login-state?timestamp=1", PageHeaders(port_));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 400);
    for (const char* name : kCors) EXPECT_FALSE(plain->has_header(name)) << name;
}

TEST_F(HttpServerTest, StopWaitsForARequestInFlightAndFreesThePort)
{
    auto slow = std::make_shared<SlowUserAuth>();
    ASSERT_TRUE(Start(slow));
    const int64_t ts = ClockUnixSeconds();
    const std::string key = GenKey(ts, "rdS");
    ASSERT_FALSE(key.empty());
    const std::string body = R"({"timestamp":)" + std::to_string(ts) + R"(,"signature":")" +
                             PageSignature(ts, key + "3001") + R"(","rd":"rdS","userid":3001})";
    // Copied into a local so the lambda, which runs on another thread, takes it by value and does
    // not touch the fixture.
    const int port = port_;
    auto answer = std::async(std::launch::async, [port, body] {
        auto cli = Client(port);
        auto r = cli->Post("/login/authorize", PageHeaders(port), body, "application/json");
        // -1 stands for a broken connection, so a request cut off by the stop cannot be mistaken
        // for one that was answered.
        return r ? r->status : -1;
    });
    // Waits up to 5 seconds for the request to reach the provider. Stopping any sooner could find
    // nothing in flight, and the test would prove nothing.
    for (int i = 0; i < 500 && !slow->entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(slow->entered);
    EXPECT_FALSE(StopHTTPServer());
    // The request was served to its end before the stop returned, and its
    // answer reached the page (which reads it on its own thread, so it is
    // given time to).
    EXPECT_TRUE(slow->left);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer.get(), 200);
    // Checked only after the stop returned, since a listener still open would make the probe's
    // bind fail.
    EXPECT_TRUE(PortFree(port));
    EXPECT_EQ(HTTPServerAddress(), "");
}

TEST_F(HttpServerTest, StartAndStopRefuseTheWrongState)
{
    Status st = StopHTTPServer();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->GetMessage(), "http server not running");
    st = StartHTTPServer(nullptr);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->GetMessage(), "config cannot be nil");
    ASSERT_TRUE(Start());
    // Port 0 again, so the second start cannot fail over a taken address; what refuses it is the
    // server already running.
    Config c = ServerConfig({LoopbackAddr(0)});
    st = StartHTTPServer(&c);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->GetMessage(), "http server already running");
    EXPECT_FALSE(StopHTTPServer());
    EXPECT_EQ(HTTPServerAddress(), "");
    // A stopped server starts again.
    ASSERT_TRUE(Start());
    EXPECT_GT(port_, 0);
}

TEST_F(HttpServerTest, TakesTheFirstAddressThatBindsAndFailsWhenNoneDoes)
{
    HeldPort a, b;
    // The list is tried in order: the first entry is no address at all, the next two are held, and
    // the last may take any free port. A bad entry is passed over and does not end the search.
    Config c = ServerConfig({"bad-address", LoopbackAddr(a.port()), LoopbackAddr(b.port()), LoopbackAddr(0)});
    ASSERT_TRUE(Start(nullptr, &c));
    // The last one, on the free port it took.
    ASSERT_GT(port_, 0);
    EXPECT_NE(port_, a.port());
    EXPECT_NE(port_, b.port());
    EXPECT_EQ(HTTPServerAddress(), LoopbackAddr(port_));
    // A key fetched from that port shows that the server really answers there and does not merely
    // report the address.
    EXPECT_FALSE(GenKey(ClockUnixSeconds()).empty());
    ASSERT_FALSE(StopHTTPServer());

    Config none = ServerConfig({LoopbackAddr(a.port()), LoopbackAddr(b.port())});
    HttpServerOptions o;
    o.service = std::make_shared<LocalAuthorizeService>(user_auth_, SdkMgr(), localauth_test::TestSettings());
    Status st = StartHTTPServer(&none, o);
    ASSERT_TRUE(st);
    // When nothing binds, the error names the last address tried, so b's port is expected here and
    // not a's.
    EXPECT_EQ(st->GetMessage(), "listen tcp " + LoopbackAddr(b.port()) + ": bind: Address already in use");
    EXPECT_EQ(HTTPServerAddress(), "");
}

TEST_F(HttpServerTest, CallersOtherThanRootAndTheConsoleUserAreRefusedOncePerConnection)
{
    CountingProcessSystem sys;
    // The caller is user 1000 and the console belongs to 1001, so the caller is neither root nor
    // the console user.
    sys.peer_uid = 1000;
    sys.console_uid = 1001;
    zv::platform::SetProcessSystem(&sys);
    ASSERT_TRUE(Start());
    auto cli = Client(port_);
    // Keeps the three requests on one connection. With a connection for each, the look-up count
    // below would be 3.
    cli->set_keep_alive(true);
    for (int i = 0; i < 3; ++i) {
        auto r = cli->Get("/login/check-login-state?timestamp=1", PageHeaders(port_));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403);
        EXPECT_EQ(r->body, "Forbidden\n");
    }
    EXPECT_EQ(sys.peer_queries.load(), 1);  // one kept-alive connection
    {
        // The server is running and may read these values on its own threads, so they are changed
        // under the fake's lock.
        std::lock_guard<std::mutex> g(sys.mu);
        sys.console_uid = 1000;
    }
    // A new client means a new connection, which is judged afresh. The caller now matches the
    // console user and reaches the route, whose 400 is about the request and not the caller.
    auto other = Client(port_);
    auto r = other->Get("/login/check-login-state?timestamp=1", PageHeaders(port_));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    {
        std::lock_guard<std::mutex> g(sys.mu);
        // Both users are unknown and therefore equal. That must not count as a match, or a failed
        // look-up would let the caller in.
        sys.peer_uid = zv::platform::kNoUid;
        sys.console_uid = zv::platform::kNoUid;
    }
    auto unknown = Client(port_);
    r = unknown->Get("/login/check-login-state", PageHeaders(port_));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
}

TEST_F(HttpServerTest, BodyPastTheLimitIsRefused)
{
    ASSERT_TRUE(Start());
    auto cli = Client(port_);
    // The filler alone is as long as the limit, and the JSON around it adds 9 bytes, so the body
    // is just past what is allowed.
    const std::string big = R"({"rd":")" + std::string(kDefaultBodyLimit, 'x') + R"("})";
    auto r = cli->Post("/login/authorize", PageHeaders(port_), big, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    // The refusal comes before the provider is asked for anything.
    EXPECT_EQ(user_auth_->code_calls.load(), 0);
}

TEST_F(HttpServerTest, WithoutAPairServesASelfSignedOneUntilTheFetchSucceeds)
{
    Config c = ServerConfig({LoopbackAddr(0)}, false);
    std::atomic<int> fetches{0};
    std::atomic<bool> provider_up{false};
    HttpServerOptions o;
    o.service = std::make_shared<LocalAuthorizeService>(std::make_shared<FakeUserAuth>(), SdkMgr(),
                                                        localauth_test::TestSettings());
    // Short, so the switch to the fetched pair happens within the test's polling time.
    o.retry_interval = std::chrono::milliseconds(100);
    // Fails until provider_up is set, then hands over the test certificate and key. An empty
    // status tells the server that the pair can be used.
    o.fetch_pair = [&fetches, &provider_up](std::string& cert, std::string& key) -> Status {
        ++fetches;
        if (!provider_up) return StdError::New("local-authorize/get_secure_data_fail", "no bundle");
        cert = localauth_test::ServerCertPem();
        key = localauth_test::ServerKeyPem();
        return std::nullopt;
    };
    ASSERT_FALSE(StartHTTPServer(&c, o));
    port_ = BoundPort();
    auto first = Client(port_);
    auto r = first->Get("/login/other");
    EXPECT_FALSE(r);  // the self-signed leaf is not the CA's
    EXPECT_EQ(r.error(), httplib::Error::SSLServerVerification);
    provider_up = true;
    bool served = false;
    // Polls for up to 100 rounds, 50 ms apart. Each round uses a new client, because a new TLS
    // handshake is what shows the certificate served now.
    for (int i = 0; i < 100 && !served; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto cli = Client(port_);
        auto rr = cli->Get("/login/other");
        // 401 is the normal answer for an unknown path, so getting it means that the certificate
        // passed verification.
        served = rr && rr->status == 401;
    }
    EXPECT_TRUE(served);
    const int asked = fetches.load();
    // Three retry intervals: a server that still asked would raise the count in that time.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(fetches.load(), asked);  // no more asking once a pair was taken
}

// ---- the pure parts ----

TEST(HttpGateway, DecodeLoginAuthorizeTable)
{
    struct Case {
        const char* body;
        bool ok;
        int64_t timestamp;
        int64_t userid;
    };
    // Numbers may come as JSON numbers or as texts of digits, and a null field counts as unset,
    // though a document that is just null is refused. userid must fit 32 signed bits: 2147483648
    // is one too many, while -2147483648 still fits. The last timestamp is 2^64 - 1, too large for
    // int64. Names are matched with their case.
    const Case cases[] = {
        {"", true, 0, 0},
        {"  \n", true, 0, 0},
        {"{}", true, 0, 0},
        {R"({"timestamp":1700000000,"userid":7})", true, 1700000000, 7},
        {R"({"timestamp":"1700000000","userid":"7"})", true, 1700000000, 7},
        {R"({"timestamp":null,"signature":null})", true, 0, 0},
        {R"({"timestamp":"-5"})", true, -5, 0},
        {R"({"timestamp":1.5})", false, 0, 0},
        {R"({"timestamp":" 1"})", false, 0, 0},
        {R"({"timestamp":true})", false, 0, 0},
        {R"({"userid":2147483648})", false, 0, 0},
        {R"({"userid":-2147483648})", true, 0, -2147483648LL},
        {R"({"signature":5})", false, 0, 0},
        {R"({"Timestamp":1})", false, 0, 0},
        {"[]", false, 0, 0},
        {"null", false, 0, 0},
        {R"({"timestamp":18446744073709551615})", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        LoginAuthorizeRequest r;
        Status st = DecodeLoginAuthorize(c.body, r);
        EXPECT_EQ(!st, c.ok) << (st ? st->Error() : "");
        if (st) {
            EXPECT_EQ(st->GetCode(), "parameter/invalid");
            // rfind with position 0 can match only at the start, so this checks that the message
            // begins with the prefix.
            EXPECT_EQ(st->GetMessage().rfind("rpc error: code = InvalidArgument desc = ", 0), 0u);
        } else {
            EXPECT_EQ(r.timestamp, c.timestamp);
            EXPECT_EQ(r.userid, c.userid);
        }
    }
}

TEST(HttpGateway, QueryTakesTheFirstValueAndIgnoresOtherNames)
{
    // A multimap keeps equal keys in the order they were inserted, so "1" is the first timestamp.
    // "_" and userid have no place in this request and must not disturb the rest.
    std::multimap<std::string, std::string> q = {
        {"timestamp", "1"}, {"timestamp", "2"}, {"signature", "s"}, {"rd", "r"}, {"_", "171"}, {"userid", "9"}};
    GenSignatureKeyRequest r;
    DecodeQuery(q, r);
    EXPECT_EQ(r.timestamp, "1");
    EXPECT_EQ(r.signature, "s");
    EXPECT_EQ(r.rd, "r");
}

TEST(HttpCors, HostsPatternsAndOrigins)
{
    // A host needs at least one dot and no empty label, which rules out leading, trailing and
    // doubled dots. Blanks, slashes, colons and control characters are refused.
    for (const char* ok : {"a.b", "www.vynent.test", "x-1.y"}) EXPECT_TRUE(isValidHost(ok)) << ok;
    for (const char* bad : {"", "localhost", "a..b", ".a.b", "a.b.", "a b.c", "a/b.c", "a\\b.c", "a:b.c", "a\x01.b"})
        EXPECT_FALSE(isValidHost(bad)) << bad;

    EXPECT_TRUE(matchDomainPattern("anything", "*"));
    // "*." stands for one or more labels in front, so a.b.vynent.test matches but the bare domain
    // does not. The dot is part of the match, which keeps evilvynent.test out. A star in the
    // middle is no wildcard, and case counts.
    EXPECT_TRUE(matchDomainPattern("www.vynent.test", "*.vynent.test"));
    EXPECT_TRUE(matchDomainPattern("a.b.vynent.test", "*.vynent.test"));
    EXPECT_FALSE(matchDomainPattern("vynent.test", "*.vynent.test"));
    EXPECT_FALSE(matchDomainPattern("evilvynent.test", "*.vynent.test"));
    EXPECT_FALSE(matchDomainPattern("www.vynent.test", "www.*.test"));
    EXPECT_TRUE(matchDomainPattern("exact.test", "exact.test"));
    EXPECT_FALSE(matchDomainPattern("Exact.test", "exact.test"));

    const std::vector<std::string> allowed = {"https://*.vynent.test", "http://*.plain.test"};
    // The scheme has to be that of the matching entry, though its case is ignored, and a port does
    // not matter. An origin with a user part or without a scheme is refused.
    EXPECT_TRUE(isOriginAllowed("https://www.vynent.test", allowed));
    EXPECT_TRUE(isOriginAllowed("https://www.vynent.test:8443", allowed));
    EXPECT_TRUE(isOriginAllowed("HTTPS://www.vynent.test", allowed));
    EXPECT_TRUE(isOriginAllowed("http://a.plain.test", allowed));
    EXPECT_FALSE(isOriginAllowed("http://www.vynent.test", allowed));
    EXPECT_FALSE(isOriginAllowed("https://a.plain.test", allowed));
    EXPECT_FALSE(isOriginAllowed("ftp://www.vynent.test", allowed));
    EXPECT_FALSE(isOriginAllowed("https://user@www.vynent.test", allowed));
    EXPECT_FALSE(isOriginAllowed("https://[::1]", allowed));
    EXPECT_FALSE(isOriginAllowed("www.vynent.test", allowed));

    const std::string origin = "https://www.vynent.test";
    CorsVerdict v = StrictCORSHandler(&origin, "OPTIONS", allowed);
    EXPECT_EQ(v.kind, CorsVerdict::kPreflight);
    EXPECT_EQ(v.headers.size(), 5u);
    // A null pointer stands for a request without an Origin header: it passes, and even OPTIONS
    // then gets no CORS headers.
    EXPECT_EQ(StrictCORSHandler(nullptr, "GET", allowed).kind, CorsVerdict::kPass);
    EXPECT_TRUE(StrictCORSHandler(nullptr, "OPTIONS", allowed).headers.empty());
}

}  // namespace
}  // namespace localauth
