// The web-API requests against the fake provider web API over HTTPS on
// loopback, through the real HTTP engine.
#include <chrono>
#include <thread>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include "base/base64.h"
#include "base/logger/flogger.h"
#include "base/md5.h"
#include "netlibs/http_call/http_callmgr.h"
#include "netlibs/kwstream/sslctx.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/tests/provider_peer_fixture.h"
#include "testing/webapi/webapi_server.h"
#include "vpn/DomainPath/DomainPathMgr.h"
#include "vpn/DomainPath/RegionDomainMgr.h"
#include "vpn/VpnDataCollect.h"
#include "vpn/vpn_http_login.h"
#include "vpn/vpn_http_other.h"
#include "vpn/vpn_http_session.h"
#include "vpn/vpn_http_settings.h"
#include "vpn/vpn_json.h"

namespace {

using zv_test::ReceivedRequest;
using zv_test::ScriptedReply;
using zv_test::WebApiServer;

// Collects the region manager's notifications, which may come from another thread. The callback
// appends under the mutex and wakes waiters, so a test can block in WaitCalls until an
// asynchronous request has reported, then read the recorded texts.
class RecordingListener : public CRegionDomainMgrListener {
public:
    void OnDomainListUpdated(const std::string& info) override
    {
        std::lock_guard<std::mutex> lock(mu);
        calls.push_back(info);
        cv.notify_all();
    }
    // Counts calls since the listener was made, not since the wait began, so n is a running total:
    // 1, then 2, then 3 for successive requests. A call that came before the wait still satisfies
    // it, and a timeout returns false.
    bool WaitCalls(size_t n, int ms)
    {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return calls.size() >= n; });
    }
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> calls;
};

// Tests build a request object, point it at the fake provider with SetURL and run
// ParseHttpResponse, which sends the request and returns the service's code, 0 for success in most
// cases. They then check the filled record and, through last(), what the server really received.
// Replies pushed to the server replace its own answer for the next request, so a push has to come
// before the call it is meant for.
class WebApiE2E : public ProviderPeerTest<> {
protected:
    // The settings are static and some tests change the dispatch gateway and proof, so each test
    // starts from a reset to keep those values from leaking into the next.
    void SetUp() override { CVpnHttpSettings::Reset(); }

    static std::vector<ReceivedRequest> received() { return server->http().Received(); }
    // Needs at least one received request, since back() on an empty vector is undefined. The
    // element is copied out before the temporary vector is destroyed.
    static ReceivedRequest last() { return received().back(); }

    // Gives an empty string when the login fails, so a caller that depends on the token should
    // assert that it is not empty.
    static std::string Login(const std::string& account = "alice", const std::string& password = "alice-secret")
    {
        auto r = Make<CHttpVPNGetToken>(account, password, false, "normal", "", "", "", "", "", "", "", "", "", "dev",
                                        "", "", "", "", "", "", "", "", "");
        r->SetURL(base());
        VpnClientSession s;
        return r->ParseHttpResponse(s) == 0 ? s.access_token : std::string();
    }

    // Answers the next request with this reply and returns the request's result.
    static int ScriptedResult(int status, const std::string& body, std::string* message = nullptr)
    {
        server->http().Push(ScriptedReply::Make(status, body));
        auto r = Make<CVpnHttpObject>();
        r->SetURL(base() + "/scripted");
        int result = r->ParseHttpResponse();
        if (message) *message = r->GetMessage();
        return result;
    }

};

// The cases show the order of choice: a numeric code in the body wins over the status (401 with
// 401002 gives 401002), while a code that is not a number falls back to the status (400 with
// "letters" gives 400). Some server errors map to codes of their own, such as 502 to 5 and 503 to
// 108, and a 300 still counts as success.
TEST_F(WebApiE2E, ParseHttpResponseTurnsEachOutcomeIntoTheServicesCode)
{
    std::string message;
    EXPECT_EQ(ScriptedResult(300, ""), 0);
    EXPECT_EQ(ScriptedResult(401, R"({"code":401002,"message":"expired"})", &message), 401002);
    EXPECT_EQ(message, "expired");
    EXPECT_EQ(ScriptedResult(404, ""), 404);
    EXPECT_EQ(ScriptedResult(400, R"({"code":"letters"})"), 400);
    // Here the error text decides: a 500 that says "invalid token" becomes 212 and not 500.
    EXPECT_EQ(ScriptedResult(500, R"({"error":"invalid token"})"), 212);
    EXPECT_EQ(ScriptedResult(502, ""), 5);
    EXPECT_EQ(ScriptedResult(503, ""), 108);
}

TEST_F(WebApiE2E, ATimedOutCallGives102AndIsCancelled)
{
    server->http().Push(ScriptedReply::Silent());
    auto r = Make<CVpnHttpObject>();
    r->SetURL(base() + "/silent");
    // The server never answers, so this 300 ms limit is what ends the call.
    r->set_timeout(300);
    EXPECT_EQ(r->ParseHttpResponse(), 102);
    EXPECT_TRUE(r->cancelled());
    // The engine closes the given-up connection on its own reactor; the
    // suite's engine is shut down only once the server has seen it go and
    // the close has had time to reach the client's stream stack.
    server->http().CloseIdleConnections();
    // Polls up to 250 times at 20 ms, about five seconds in all, and leaves early once no
    // connection is open.
    for (int i = 0; i < 250 && server->http().OpenConnections() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

TEST_F(WebApiE2E, AServerCertificateOfAnotherCaGives109)
{
    zvtest::TestCA other;
    zvtest::KeyAndCert leaf = other.Issue("127.0.0.1", "IP:127.0.0.1");
    zv_test::TestHttpServer stranger;
    zv_test::TestHttpServer::Options o;
    o.tls = true;
    o.cert_pem = leaf.CertPem();
    o.key_pem = zv_test::PrivateKeyPem(leaf.key.get());
    std::string error;
    ASSERT_TRUE(stranger.Start(o, error)) << error;
    auto r = Make<CVpnHttpObject>();
    r->SetURL(stranger.url("/x"));
    r->set_timeout(5000);
    EXPECT_EQ(r->ParseHttpResponse(), 109);
}

TEST_F(WebApiE2E, EachCallCountsForTheLoginFiguresUntilTheNetworkIsUp)
{
    // The login figures live in a process-wide singleton. Init restarts the count, so calls made
    // by earlier tests don't add to the 2 expected below.
    VpnDataCollectLoginMgr::Instance()->Init();
    ScriptedResult(200, "{}");
    ScriptedResult(200, "{}");
    EXPECT_EQ(VpnDataCollectLoginMgr::Instance()->GetApiCount(), 2);
    VpnDataCollectLoginMgr::Instance()->StopApiCount();
    // Sent after StopApiCount, so the figure has to stay at 2 although a third call went out.
    ScriptedResult(200, "{}");
    EXPECT_EQ(VpnDataCollectLoginMgr::Instance()->GetApiCount(), 2);
    // Leaves the singleton freshly started for whichever test runs next.
    VpnDataCollectLoginMgr::Instance()->Init();
}

TEST_F(WebApiE2E, LoginSendsExactlyItsMembersAndHeaders)
{
    // The arguments are positional and nearly all text, so a swapped pair would still compile.
    // Distinct values such as "dev-1" and "Linux" mark some positions, and the rest stay empty.
    auto r = Make<CHttpVPNGetToken>("alice", "alice-secret", false, "normal", "", "mac-text", "", "pkg", "", "memo",
                                    "mac-text", "", "", "dev-1", "", "Linux", "", "", "", "", "", "", "");
    r->SetURL(base());
    VpnClientSession s;
    ASSERT_EQ(r->ParseHttpResponse(s), 0);
    EXPECT_FALSE(s.access_token.empty());
    EXPECT_FALSE(s.refresh_token.empty());
    EXPECT_GT(s.refresh_expires, 0);

    ReceivedRequest q = last();
    EXPECT_EQ(q.method_text, "POST");
    EXPECT_EQ(q.path, "/client/v2/visitor/login");
    EXPECT_EQ(q.header("Content-Type"), "application/json");
    EXPECT_EQ(q.header("X-Security"), "b3RwYXV0aDovL3RvdHA=");
    EXPECT_EQ(q.header("X-Funcs"), "otp");
    EXPECT_EQ(q.header("X-2FA"), "1");
    EXPECT_FALSE(q.has_header("Authorization"));
    Json::Value body;
    ASSERT_TRUE(VpnParseJson(q.body, body));
    std::set<std::string> names;
    // Collects the names for an exact comparison, so an extra member fails as surely as a lacking
    // one. Every value must be a JSON string, even the flag isrsa, which goes out as "0".
    for (const auto& n : body.getMemberNames()) {
        names.insert(n);
        EXPECT_TRUE(body[n].isString()) << n;
    }
    // Seventeen names are expected although many constructor arguments were empty: an empty value
    // is still sent as a member, not left out.
    EXPECT_EQ(names, (std::set<std::string>{"account", "password", "isrsa", "logintype", "code", "token",
                                            "device-token", "packagekey", "package-token", "memo", "mac",
                                            "serverkey", "checkauthorize", "deviceid", "os", "auth_type",
                                            "timestamp"}));
    EXPECT_EQ(body["isrsa"], "0");
    EXPECT_EQ(body["os"], "Linux");
}

TEST_F(WebApiE2E, NoTokenOrPasswordReachesTheLog)
{
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zvtest.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    filelog* log = flogger::GetInitance();
    log->set_folder(dir);
    // Sets all 32 flag bits, so that no log category is masked out and the search below covers as
    // much output as possible.
    log->Flag(0xFFFFFFFF);
    ASSERT_TRUE(log->open("e2e", filelog::logstyle_fixedsize, false));

    auto r = Make<CHttpVPNGetToken>("alice", "alice-secret", false, "normal", "", "", "", "", "", "", "", "", "", "",
                                    "", "", "", "", "", "", "", "", "");
    r->SetURL(base());
    VpnClientSession s;
    ASSERT_EQ(r->ParseHttpResponse(s), 0);
    CDomainPathMgr paths(true, "");
    paths.SetApiAddress(server->authority());
    // The refresh is given the login's tokens and the information request the refreshed one, so
    // both token pairs pass through the logging code.
    auto refresh = Make<CHttpVPNRefreshToken>(s.access_token, s.refresh_token, false);
    refresh->SetURL(base());
    VpnClientSession t;
    ASSERT_EQ(refresh->ParseHttpResponse(t, paths), 0);
    auto info = Make<CHttpVPNGetInfo>(t.access_token);
    info->SetURL(base());
    VpnClientSession u;
    ASSERT_EQ(info->ParseHttpResponse(u), 0);
    // Closed before the file is read, so that buffered lines are on disk and the search sees the
    // whole log.
    log->close();

    std::ifstream in(dir + "/e2e.log", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    // Guards the checks that follow: on an empty log every search for a secret would find nothing
    // and pass. This line shows that request bodies were logged.
    EXPECT_NE(text.find("[vpn] request data[body]"), std::string::npos);
    // Covers the password, both token pairs and the Base64 form of the account's key. A failure
    // prints only the first 12 characters of the value.
    for (const std::string& secret : {std::string("alice-secret"), s.access_token, s.refresh_token, t.access_token,
                                      t.refresh_token, Base64Encode("key-alice")})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret.substr(0, 12);
}

TEST_F(WebApiE2E, RefusedLoginKeepsTheServersMessage)
{
    auto r = Make<CHttpVPNGetToken>("alice", "wrong", false, "normal", "", "", "", "", "", "", "", "", "", "", "", "",
                                    "", "", "", "", "", "", "");
    r->SetURL(base());
    VpnClientSession s;
    // The body's code 401001 is returned, and the server's own text stays available through
    // GetMessage for showing to the user.
    EXPECT_EQ(r->ParseHttpResponse(s), 401001);
    EXPECT_EQ(r->GetMessage(), "帐号或密码错误");
}

TEST_F(WebApiE2E, PublicKeyAndCustomAccountToken)
{
    auto key = Make<CHttpVPNGetRsaPublicKey>();
    key->SetURL(base());
    std::string pem;
    ASSERT_EQ(key->ParseHttpResponse(pem), 0);
    EXPECT_EQ(pem, server->api().PublicKeyPem());

    auto token = Make<CHttpVPNGetAccountToken>("alice", "pkg-alice");
    token->SetURL(base());
    std::string custom;
    ASSERT_EQ(token->ParseHttpResponse(custom), 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test: a
    // token such as "x-ct-1" would give npos.
    EXPECT_EQ(custom.rfind("ct-", 0), 0u);
}

TEST_F(WebApiE2E, RefreshGoesOnItsOwnConnectionWithItsHeaders)
{
    auto [access, refresh] = server->api().IssueTokens("alice");
    CDomainPathMgr paths(true, "");
    paths.SetApiAddress(server->authority());

    // An ordinary request goes first to leave a connection whose number can be compared with the
    // refresh's. Without it there would be nothing for the refresh to reuse.
    auto info = Make<CHttpVPNGetInfo>(access);
    info->SetURL(base());
    VpnClientSession ignored;
    ASSERT_EQ(info->ParseHttpResponse(ignored), 0);
    int pooled = last().connection;

    auto r = Make<CHttpVPNRefreshToken>(access, refresh, false);
    r->SetURL(base());
    VpnClientSession s;
    // Taken in whole seconds before the call. The creation time may fall in the same second, hence
    // "greater or equal" below.
    int64_t before = time(nullptr);
    ASSERT_EQ(r->ParseHttpResponse(s, paths), 0);
    EXPECT_FALSE(s.access_token.empty());
    EXPECT_NE(s.access_token, access);
    EXPECT_GE(s.token_create_time, before);
    ReceivedRequest q = last();
    EXPECT_EQ(q.path, "/authorize/refreshing");
    // A different connection number shows that the refresh did not travel over the one used by the
    // information request.
    EXPECT_NE(q.connection, pooled);
    EXPECT_EQ(q.header("Authorization"), "Bearer " + access);
    EXPECT_EQ(q.header("X-ClientID"), CVpnHttpSettings::ClientId());
    EXPECT_EQ(q.header("Content-Type"), "application/json");
}

TEST_F(WebApiE2E, RefreshToAnUnknownOrPlainHostIsNotSent)
{
    auto [access, refresh] = server->api().IssueTokens("alice");
    CDomainPathMgr paths(true, "");  // knows no host at all
    // IssueTokens works on the server object directly; this baseline is compared at the end to
    // show that neither refused refresh reached the server.
    size_t before = received().size();
    auto r = Make<CHttpVPNRefreshToken>(access, refresh, false);
    r->SetURL(base());
    VpnClientSession s;
    EXPECT_EQ(r->ParseHttpResponse(s, paths), 103);

    // From here the host is known, so the plain http scheme is the only thing left for the second
    // refresh to be refused for.
    paths.SetApiAddress(server->authority());
    auto plain = Make<CHttpVPNRefreshToken>(access, refresh, false);
    plain->SetURL("http://" + server->authority());
    EXPECT_EQ(plain->ParseHttpResponse(s, paths), 103);
    EXPECT_EQ(received().size(), before);
    EXPECT_TRUE(s.access_token.empty());
}

TEST_F(WebApiE2E, SessionInformationFillsTheSessionRecord)
{
    std::string token = Login();
    ASSERT_FALSE(token.empty());
    auto r = Make<CHttpVPNGetInfo>(token);
    r->SetURL(base());
    VpnClientSession s;
    ASSERT_EQ(r->ParseHttpResponse(s), 0);
    EXPECT_EQ(last().header("Authorization"), "Bearer " + token);
    EXPECT_EQ(s.hostid, 1001);
    EXPECT_EQ(s.userid, 77);
    // inet_addr yields network byte order, so the session's addresses must be kept in that order
    // too.
    EXPECT_EQ(s.ip, inet_addr("10.26.0.2"));
    EXPECT_EQ(s.mask, inet_addr("255.255.0.0"));
    EXPECT_EQ(s.dhcp, inet_addr("10.26.0.1"));
    EXPECT_EQ(s.server, server->authority());
    EXPECT_EQ(s.apiaddress, server->authority());
    EXPECT_EQ(s.p2p_address, "127.0.0.1");
    EXPECT_EQ(s.p2p_address6, "");  // a dotted address is no IPv6 server
    EXPECT_EQ(s.p2p_key6, "p2pkey-alice");
    EXPECT_EQ(s.quic_port, 4433);
    EXPECT_EQ(s.networkname, "alice-net");
    EXPECT_EQ(s.networkid, "5001");
    EXPECT_EQ(s.vncmode, 1);
    EXPECT_TRUE(s.isuploadlink);
    EXPECT_EQ(s.p2p_servers.size(), 1u);
    const uint8_t mac[6] = {0x02, 0x0A, 0x0E, 0x0D, 0x0C, 0x0B};
    EXPECT_EQ(std::memcmp(s.mac, mac, 6), 0);
    // The digest input is the member id as four little-endian bytes followed by the key: 1001 is
    // 0x03E9, so E9 03 00 00. The explicit length 4 keeps the two zero bytes, which a plain C
    // string would cut off.
    std::string input("\xE9\x03\x00\x00", 4);
    input += "key-alice";
    md5_state_t st;
    md5_byte_t digest[16];
    md5_init_(&st);
    md5_append(&st, reinterpret_cast<const md5_byte_t*>(input.data()), static_cast<int>(input.size()));
    md5_finish_(&st, digest);
    EXPECT_EQ(s.join_key.member_id, 1001u);
    // The join key holds MD5 over those 13 bytes, so a change of byte order or field width would
    // alter the digest.
    EXPECT_EQ(std::memcmp(s.join_key.digest, digest, 16), 0);
}

TEST_F(WebApiE2E, ProfileGroupListBypassRoutesAndVersionClosure)
{
    std::string token = Login();
    // One record is passed to both the profile and the WeChat request; each fills in its own
    // fields.
    VpnClientSession s;
    auto profile = Make<CHttpVPNGetZovoInfo>(token);
    profile->SetURL(base(), "77");
    ASSERT_EQ(profile->ParseHttpResponse(s), 0);
    EXPECT_EQ(s.avatar, "a.png");
    auto wechat = Make<CHttpVPNGetZovoWeChat>(token);
    wechat->SetURL(base());
    ASSERT_EQ(wechat->ParseHttpResponse(s), 0);
    EXPECT_EQ(s.wechatnick, "Alice W");

    auto group = Make<CHttpVPNGetGroupList>(token);
    group->SetURL(base());
    VpnGroupItem g;
    ASSERT_EQ(group->ParseHttpResponse(g), 0);
    EXPECT_EQ(g.networkid, 5001u);
    EXPECT_EQ(g.member, "alice-vpn");
    EXPECT_TRUE(g.broadcast);
    EXPECT_FALSE(g.multicast);

    auto bypass = Make<CHttpVPNGetBypassRoute>(token);
    bypass->SetURL(base());
    std::vector<BYPASS_ROUTE> routes;
    ASSERT_EQ(bypass->ParseHttpResponse(routes), 0);
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].target_ip, inet_addr("192.168.50.0"));

    auto closure = Make<CHttpVersionClosure>(token, "DAR_ADOROR");
    closure->SetURL(base());
    closure->SetUrlParam("version=1.0.0&userid=0");
    VersionClosureInfo v;
    // Set beforehand to show that a 204 answer, which has no body, returns 0 and leaves the
    // caller's record untouched.
    v.title = "kept";
    ASSERT_EQ(closure->ParseHttpResponse(v), 0);
    EXPECT_EQ(closure->http_status(), 204);
    EXPECT_EQ(v.title, "kept");
    ReceivedRequest q = last();
    EXPECT_EQ(q.path, "/softwares/DAR_ADOROR/prohibition");
    EXPECT_EQ(q.query, "version=1.0.0&userid=0");

    // A token the server never issued gives 401002, the code from its answer.
    auto stale = Make<CHttpVPNGetGroupList>("not-a-token");
    stale->SetURL(base());
    EXPECT_EQ(stale->ParseHttpResponse(g), 401002);
}

TEST_F(WebApiE2E, DispatchFetchCarriesTimeChecksumAndRegion)
{
    CVpnHttpSettings::SetDispatchGateway(base());
    CRegionDomainMgr mgr;
    RecordingListener listener;
    mgr.SetDomainListener(&listener);
    ASSERT_EQ(mgr.RequestRegionDomain("global", 5000), 0);
    ReceivedRequest q = last();
    EXPECT_EQ(q.path, "/v1/dispatch");
    EXPECT_FALSE(q.has_header("Authorization"));
    // The received path and query are put into a WebRequest only to use its query parser.
    std::map<std::string, std::string> params = zv_test::WebRequest{"GET", q.path, q.query, {}, ""}.query_params();
    EXPECT_EQ(params.size(), 3u);
    EXPECT_EQ(params["region"], "global");
    // Recomputed from the t that was really sent, because the value changes with time: the
    // checksum is the MD5 text of the proof followed directly by t.
    EXPECT_EQ(params["checksum"], md5_encode2((CVpnHttpSettings::DispatchProof() + params["t"]).c_str(), -1));
    EXPECT_EQ(mgr.GetCurrentRegion(), "global");
    EXPECT_EQ(mgr.GetDomain(CRegionDomainMgr::REGION_GLOBAL, CRegionDomainMgr::DOMAIN_RUZ_API), server->authority());
    // The synchronous fetch notifies the listener as well, once, before it returns.
    ASSERT_EQ(listener.calls.size(), 1u);

    // The dispatch service refuses a bad checksum with 400.
    CVpnHttpSettings::SetDispatchProof("wrong-proof-wrong-pr");
    EXPECT_EQ(mgr.RequestRegionDomain("global", 5000), 220);
    // A failed fetch keeps the region from the last good one, while the info text reports the new
    // return code 220.
    EXPECT_EQ(mgr.GetCurrentRegion(), "global");
    EXPECT_NE(mgr.GetRegionDomainInfo().find("\"ret_code\":220"), std::string::npos);
}

TEST_F(WebApiE2E, AsyncBadDispatchAnswerGives220KeepsTheListAndTellsOnce)
{
    CVpnHttpSettings::SetDispatchGateway(base());
    CRegionDomainMgr mgr;
    // This good fetch fills the list that must survive the failures below. It runs before the
    // listener is attached, so its notification is not among the three counted.
    ASSERT_EQ(mgr.RequestRegionDomain("mainland", 5000), 0);
    RecordingListener listener;
    mgr.SetDomainListener(&listener);

    // The status is 200 but the answer has a region and no domains, so it is treated as a bad
    // answer: 220, with the old list kept.
    server->http().Push(ScriptedReply::Make(200, R"({"region":"mainland"})"));
    mgr.AsyncRequsetRegionDomain("mainland", 5000);
    ASSERT_TRUE(listener.WaitCalls(1, 5000));
    EXPECT_NE(listener.calls[0].find("\"ret_code\":220"), std::string::npos);
    EXPECT_EQ(mgr.GetDomain(CRegionDomainMgr::REGION_MAINLAND, CRegionDomainMgr::DOMAIN_SDWAN), server->authority());

    // An error status ends in the same 220 as the unusable body above, though the answer carries a
    // code of its own, 400005.
    server->http().Push(ScriptedReply::Make(400, R"({"code":400005})"));
    mgr.AsyncRequsetRegionDomain("mainland", 5000);
    ASSERT_TRUE(listener.WaitCalls(2, 5000));
    EXPECT_NE(listener.calls[1].find("\"ret_code\":220"), std::string::npos);

    // Nothing is scripted this time, so the server's own dispatch answer comes back and the
    // manager recovers with 0.
    mgr.AsyncRequsetRegionDomain("mainland", 5000);
    ASSERT_TRUE(listener.WaitCalls(3, 5000));
    EXPECT_NE(listener.calls[2].find("\"ret_code\":0"), std::string::npos);
    // Three requests and exactly three calls: WaitCalls accepts more than n, so this equality is
    // what catches a duplicate notification.
    EXPECT_EQ(listener.calls.size(), 3u);
}

TEST_F(WebApiE2E, EveryOtherRequestHitsItsPathWithItsMethodAndAuthorization)
{
    std::string token = Login();
    ASSERT_FALSE(token.empty());
    std::string mq = base() + "/mq";
    Json::Value doc(Json::objectValue);
    doc["n"] = 1;

    // One expected exchange. An empty auth means that the Authorization header must be absent, not
    // that it is blank.
    struct Row {
        CRefObj<CVpnHttpObject> req;
        const char* method;
        const char* path;
        std::string auth;
    };
    std::vector<Row> rows;
    // Wraps the raw pointer in a CRefObj that the row keeps, so each request lives until the rows
    // are destroyed, past the wait for an asynchronous one to arrive.
    auto add = [&](CVpnHttpObject* r, const char* method, const char* path, std::string auth) {
        rows.push_back(Row{CRefObj<CVpnHttpObject>(r), method, path, std::move(auth)});
    };
    std::string bearer = "Bearer " + token;
    {
        auto* r = new CHttpUploadLink(token, doc, "");
        r->SetURL(mq);
        add(r, "POST", "/mq/nsq", bearer);
    }
    {
        auto* r = new CHttpVPNUploadFlowCommon(token, doc);
        r->SetURL(mq);
        add(r, "POST", "/mq/common", bearer);
    }
    {
        auto* r = new CHttpVPNUploadQuality(token, doc);
        r->SetURL(mq);
        add(r, "POST", "/mq/analyse/vynp2pqualitytopic", bearer);
    }
    {
        auto* r = new CHttpUploadP2PInfo(token, "{}");
        r->SetURL(mq, "vynp2pinfotopic");
        add(r, "POST", "/mq/analyse/vynp2pinfotopic", bearer);
    }
    {
        // The one request here with a Basic credential: its first argument goes into the header as
        // given, not as a bearer token.
        auto* r = new CHttpDataCollect("proof", "{}");
        r->SetURL(base(), "vynperflogintopic");
        add(r, "POST", "/analyse/vynperflogintopic", "Basic proof");
    }
    {
        auto* r = new CHttpPutLine(token, doc);
        r->SetURL(base());
        add(r, "PUT", "/servers/client-server-update", bearer);
    }
    {
        auto* r = new CHttpClientPushMessage(token, "{}");
        r->SetURL(base());
        add(r, "POST", "/mq/sync/ruz_user_metrics", bearer);
    }
    {
        auto* r = new CHttpDiagnosisRes(token, "{}");
        r->SetURL(base());
        add(r, "POST", "/mq/sync/ruz_route_diagnosis", bearer);
    }
    {
        auto* r = new CHttpOnlineMsg(token, "mqtt-1");
        r->SetURL(base());
        add(r, "POST", "/client/v2/vpnid/send-online-msg", bearer);
    }
    {
        auto* r = new CHttpClientCheckExpired(token);
        r->SetURL(base());
        add(r, "GET", "/client/v2/service/expiry-warning", bearer);
    }
    {
        auto* r = new CHttpUploadLinkConfig(token);
        r->SetURL(base());
        add(r, "GET", "/client/v2/monitor/link-config", bearer);
    }
    {
        auto* r = new CHttpVPNGetFlowConfig(token);
        r->SetURL(base());
        add(r, "GET", "/client/v2/network/flow-upload-config", bearer);
    }
    {
        // Built without a token, yet it still sends the header, with nothing after the scheme and
        // its blank.
        auto* r = new CHttpCheckConnect();
        r->SetURL(base());
        add(r, "GET", "/client/v2/teskbox/check-connect", "Bearer ");
    }
    {
        // An empty token here drops the header altogether, unlike the connection check above.
        auto* r = new CHttpSupportMobilePushLogin("");
        r->SetURL(base());
        add(r, "GET", "/client/v2/visitor/check-login-type", "");
    }
    {
        auto* r = new CHttpGeAuthorizeCredential(token);
        r->SetURL(base());
        add(r, "GET", "/embed/authorize/credential", bearer);
    }
    {
        auto* r = new CHttpDirerizInfo(token);
        r->SetURL(base());
        add(r, "GET", "/v1/sdwan-direriz/info", bearer);
    }

    for (auto& row : rows) {
        // The count is taken anew for each row, and one request is finished or has arrived before
        // the next starts, so last() belongs to this row.
        size_t before = server->http().ReceivedCount();
        int result = row.req->ParseHttpResponse();
        // Asynchronous requests were only posted: wait for them to arrive.
        ASSERT_TRUE(server->http().WaitForRequests(before + 1, 5000)) << row.path;
        ReceivedRequest q = last();
        EXPECT_EQ(q.method_text, row.method) << row.path;
        EXPECT_EQ(q.path, row.path);
        // Checked on the bytes sent: a parser trims the blank after "Bearer".
        if (row.auth.empty()) {
            EXPECT_EQ(q.raw.find("\r\nAuthorization:"), std::string::npos) << row.path;
        } else {
            // The line breaks on both sides make this an exact match of a whole header line, so an
            // extra character after the token would fail it.
            EXPECT_NE(q.raw.find("\r\nAuthorization: " + row.auth + "\r\n"), std::string::npos) << row.path;
        }
        EXPECT_EQ(q.header("Content-Type"), "application/json") << row.path;
        // For an asynchronous request the return value says nothing about the answer, so only the
        // sent request is checked.
        if (!row.req->async()) {
            EXPECT_EQ(result, 0) << row.path;
        }
    }
}

TEST_F(WebApiE2E, QueriesReadTheirAnswers)
{
    std::string token = Login();
    auto link = Make<CHttpUploadLinkConfig>(token);
    link->SetURL(base());
    _LINK_DIAGNOSIS_CONFIG c;
    ASSERT_EQ(link->ParseHttpResponse(c), 0);
    EXPECT_EQ(c.submit_frequency, 30);
    EXPECT_EQ(c.delayed, 80);

    auto flow = Make<CHttpVPNGetFlowConfig>(token);
    flow->SetURL(base());
    VpnFlowConfig flow_config;
    ASSERT_EQ(flow->ParseHttpResponse(flow_config), 0);
    EXPECT_TRUE(flow_config.quality_switch);
    EXPECT_EQ(flow_config.quality_frequency, 60u);

    auto check = Make<CHttpCheckConnect>();
    check->SetURL(base());
    // The result is read the other way round here: true means connected, where the neighbouring
    // requests return 0 for success.
    EXPECT_TRUE(check->ParseHttpResponse());

    auto push = Make<CHttpSupportMobilePushLogin>(token);
    push->SetURL(base());
    std::string memo;
    // Starts as false, so the expectation below passes only if the answer really set it.
    bool need = false;
    ASSERT_EQ(push->ParseHttpResponse(memo, need), 0);
    EXPECT_TRUE(need);
    EXPECT_EQ(memo, "push login available");

    auto cred = Make<CHttpGeAuthorizeCredential>(token);
    cred->SetURL(base());
    std::string code, error, message;
    ASSERT_EQ(cred->ParseHttpResponse(code, error, message), 0);
    EXPECT_EQ(code, "cred-1");

    auto overlay = Make<CHttpDirerizInfo>(token);
    overlay->SetURL(base());
    VpnDirerizInfo d;
    ASSERT_EQ(overlay->ParseHttpResponse(d), 0);
    // The overlay's host is compared with the fake server's own host and port, as its answers
    // point back to itself.
    EXPECT_EQ(d.host, server->authority());
    EXPECT_EQ(d.if_config_port2, 9102);
}

}  // namespace
