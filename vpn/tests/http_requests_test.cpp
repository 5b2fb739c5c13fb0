// What each web-API request asks for before it is sent: method, URL, headers,
// mode, time-out and body.
#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>

#include "base/md5.h"
#include "log_capture.h"
#include "vpn/vpn_http_login.h"
#include "vpn/vpn_http_other.h"
#include "vpn/vpn_http_session.h"
#include "vpn/vpn_http_settings.h"
#include "vpn/vpn_json.h"

namespace {

// Gives the tests their own digest of a joined text, to compare with the auth and checksum values
// that a request carries. The length is passed along, so the digest covers exactly the bytes of s.
std::string Md5Hex(const std::string& s) { return md5_encode2(s.c_str(), static_cast<int>(s.size())); }

// Holds a request the way its callers do: one reference for the test.
template <class T>
struct Held {
    // Forwards its arguments to T's constructor and hands the new object straight to the CRefObj,
    // so a test has no bare pointer to release. MakeLogin can return a Held by value because the
    // result is built in place. Copying a non-const Held would pick this template instead of the
    // copy constructor and try to build a T from a Held.
    template <class... A>
    explicit Held(A&&... a) : req(new T(std::forward<A>(a)...))
    {
    }
    T* operator->() const { return req.get(); }
    T& operator*() const { return *req.get(); }
    CRefObj<T> req;
};

// Reads back what the request would send. A null pointer is parsed as empty text, so it ends in a
// reported failure and not in a crash. The check is an EXPECT because gtest's ASSERT macros return
// without a value, which a function returning Json::Value can't do; after a failure the caller
// goes on with whatever v holds.
Json::Value BodyOf(CVpnHttpObject& r)
{
    Json::Value v;
    const char* d = r.data();
    EXPECT_TRUE(VpnParseJson(d ? d : "", v)) << (d ? d : "(null)");
    return v;
}

// Looks the header up with find, so asking adds no entry. The marker text keeps a header that is
// missing apart from one that is present but empty.
std::string HeaderOf(CVpnHttpObject& r, const std::string& name)
{
    auto it = r.headers().find(name);
    return it == r.headers().end() ? std::string("<absent>") : it->second;
}

// Puts the same text into the seven arguments that may be left out of the body. With "x" the body
// has 23 members, with "" it has 16. The fixed values are mostly different from each other, so a
// mix-up of two arguments can show in the body.
Held<CHttpVPNGetToken> MakeLogin(const std::string& optional)
{
    return Held<CHttpVPNGetToken>("alice", "pw", true, "normal", "c", "t", "dt", "pk", "pt", "memo", "mac", "sk", "ca",
                                  "dev", optional, optional, optional, "at", "ts", optional, optional, optional,
                                  optional);
}

TEST(WebApiRequests, BaseDefaultsAndBodyMembers)
{
    Held<CVpnHttpObject> r;
    EXPECT_FALSE(r->async());
    EXPECT_EQ(r->timeout(), 30000u);
    EXPECT_EQ(r->method(), http::HTTP_GET);
    EXPECT_STREQ(r->url(), "");
    // Without members or URL parameters there is nothing to send.
    EXPECT_STREQ(r->data(), "");
    Held<CVpnHttpObject> q;
    // With no body members set, the parameter text comes out of data() unchanged.
    q->SetUrlParam("a=1&b=2");
    EXPECT_STREQ(q->data(), "a=1&b=2");

    Held<CVpnHttpObject> b;
    b->add_header("Content-Type", "application/json", false);
    // Setting a name twice keeps the last value, so isrsa ends as "0". Bools and numbers are
    // stored as text: false becomes "0" and 42 becomes "42".
    b->SetBody("isrsa", true);
    b->SetBody("isrsa", false);
    b->SetBody("n", 42);
    // A writable array decays to char*, a type that would also convert to bool. The check for
    // "mod" below shows that it is stored as text.
    char text[] = "mod";
    b->SetBody("m", text);
    Json::Value v = BodyOf(*b);
    EXPECT_EQ(v["isrsa"], "0");
    EXPECT_EQ(v["n"], "42");
    EXPECT_EQ(v["m"], "mod");
}

TEST(WebApiRequests, LoginCarriesItsHeadersAndEveryMember)
{
    auto r = MakeLogin("x");
    // The caller gives only the base; the request adds its own path to it.
    r->SetURL("https://api.example");
    EXPECT_STREQ(r->url(), "https://api.example/client/v2/visitor/login");
    EXPECT_EQ(r->method(), http::HTTP_POST);
    EXPECT_FALSE(r->async());
    EXPECT_EQ(r->timeout(), 30000u);
    EXPECT_EQ(HeaderOf(*r, "Content-Type"), "application/json");
    EXPECT_EQ(HeaderOf(*r, "X-Security"), "b3RwYXV0aDovL3RvdHA=");
    EXPECT_EQ(HeaderOf(*r, "X-Funcs"), "otp");
    EXPECT_EQ(HeaderOf(*r, "X-2FA"), "1");
    // The exact count makes a fifth header fail the test, which the lookups by name above would
    // not notice.
    EXPECT_EQ(r->headers().size(), 4u);
    Json::Value v = BodyOf(*r);
    // Comparing whole sets catches an extra member as well as a missing one, and does not depend
    // on the order in which the names are listed.
    std::set<std::string> names;
    for (const auto& n : v.getMemberNames()) names.insert(n);
    EXPECT_EQ(names, (std::set<std::string>{"account", "password", "isrsa", "logintype", "code", "token",
                                            "device-token", "packagekey", "package-token", "memo", "mac",
                                            "serverkey", "checkauthorize", "deviceid", "device_brand", "os",
                                            "local_net_ip", "auth_type", "timestamp", "sn", "account_identity",
                                            "local_ip", "local_mask"}));
    // The constructor was given true for this one; it travels as the text "1", not as a JSON bool.
    EXPECT_EQ(v["isrsa"], "1");
    EXPECT_EQ(v["device-token"], "dt");
    EXPECT_EQ(v["timestamp"], "ts");
}

TEST(WebApiRequests, LoginLeavesOutEmptyOptionalMembers)
{
    auto r = MakeLogin("");
    Json::Value v = BodyOf(*r);
    // These are the seven members that MakeLogin fills from its argument. An empty value must
    // remove the name itself, not send it with an empty text.
    for (const char* n : {"device_brand", "os", "local_net_ip", "sn", "account_identity", "local_ip", "local_mask"})
        EXPECT_FALSE(v.isMember(n)) << n;
    // These have values here, so the loop shows that dropping the optional members does not take
    // their neighbours along.
    for (const char* n : {"code", "auth_type", "timestamp", "serverkey", "checkauthorize"})
        EXPECT_TRUE(v.isMember(n)) << n;
    // 23 members in the full login less the seven optional ones.
    EXPECT_EQ(v.getMemberNames().size(), 16u);
}

// A suite of its own, because gtest wants all tests of one suite to use the same fixture class and
// the WebApiRequests tests use plain TEST.
class WebApiRequestLogs : public LogCapture {};

TEST_F(WebApiRequestLogs, RequestBodyLineLeavesOutThePassword)
{
    auto r = MakeLogin("");
    // Called only for its side effect: building the body is what writes the log line.
    r->data();
    // Has to hold for the two checks after it to mean anything, since an empty log would pass them
    // too.
    EXPECT_TRUE(logged_has("[vpn] request data[body]: "));
    // The quotes are part of the search, so the two letters inside some other word do not count as
    // the password.
    EXPECT_FALSE(logged_has("\"pw\""));
    EXPECT_FALSE(logged_has("password"));
}

TEST(WebApiRequests, RefreshUsesItsOwnConnectionTimeOutAndHeaders)
{
    Held<CHttpVPNRefreshToken> own("AT", "RT", false);
    own->SetURL("https://api.example");
    EXPECT_STREQ(own->url(), "https://api.example/authorize/refreshing");
    EXPECT_EQ(own->method(), http::HTTP_POST);
    // This request differs from the 30000 default of the others: it asks for a connection of its
    // own and waits up to 60000.
    EXPECT_TRUE(own->own_connection());
    EXPECT_EQ(own->timeout(), 60000u);
    EXPECT_FALSE(own->async());
    EXPECT_EQ(HeaderOf(*own, "Authorization"), "Bearer AT");
    EXPECT_EQ(HeaderOf(*own, "X-ClientID"), CVpnHttpSettings::ClientId());
    EXPECT_EQ(HeaderOf(*own, "Content-Type"), "application/json");
    EXPECT_EQ(BodyOf(*own)["refresh_token"], "RT");
    EXPECT_EQ(BodyOf(*own).getMemberNames().size(), 1u);
    // The last argument picks which client id goes into X-ClientID; the check that the two ids
    // differ keeps these header checks from passing with the wrong one.
    Held<CHttpVPNRefreshToken> zovo("AT", "RT", true);
    EXPECT_EQ(HeaderOf(*zovo, "X-ClientID"), CVpnHttpSettings::ZovoClientId());
    EXPECT_NE(CVpnHttpSettings::ClientId(), CVpnHttpSettings::ZovoClientId());
    EXPECT_EQ(CVpnHttpSettings::ClientId().size(), 20u);
}

TEST(WebApiRequests, AccountTokenSignsWithTheProofSettingAndARandomNonce)
{
    // The settings are static and shared by the whole process, so the test starts from the
    // defaults whatever ran before it.
    CVpnHttpSettings::Reset();
    EXPECT_EQ(CVpnHttpSettings::AccountTokenProof().size(), 11u);
    std::set<std::string> nonces;
    for (int i = 0; i < 8; ++i) {
        Held<CHttpVPNGetAccountToken> r("a", "k");
        Json::Value v = BodyOf(*r);
        EXPECT_EQ(v["account"], "a");
        EXPECT_EQ(v["packagekey"], "k");
        // The nonce is random, so it has to be read back from the body before the expected digest
        // can be worked out.
        std::string nonce = v["r"].asString();
        ASSERT_EQ(nonce.size(), 8u);
        // Kept as text, because a nonce may start with zeros and still has to be eight digits
        // long.
        EXPECT_EQ(nonce.find_first_not_of("0123456789"), std::string::npos);
        // The signed text is account, nonce, package key and proof with nothing between them:
        // nonce 01234567 gives a01234567k followed by the proof.
        EXPECT_EQ(v["auth"], Md5Hex("a" + nonce + "k" + CVpnHttpSettings::AccountTokenProof()));
        nonces.insert(nonce);
    }
    // Made in the same second, the requests still draw different nonces.
    EXPECT_GT(nonces.size(), 1u);

    // Has to come before the request is made, so that the next digest is built with the new proof.
    CVpnHttpSettings::SetAccountTokenProof("other-proof");
    Held<CHttpVPNGetAccountToken> r("a", "k");
    Json::Value v = BodyOf(*r);
    EXPECT_EQ(v["auth"], Md5Hex("a" + v["r"].asString() + "k" + "other-proof"));
    // Puts the shared setting back for later tests. Only EXPECT checks stand between the change
    // and this line, so a failed one does not skip it.
    CVpnHttpSettings::Reset();
}

TEST(WebApiRequests, PublicKeyIsAPlainGet)
{
    Held<CHttpVPNGetRsaPublicKey> r;
    r->SetURL("https://api.example");
    EXPECT_STREQ(r->url(), "https://api.example/authorization/loginpublickey");
    EXPECT_EQ(r->method(), http::HTTP_GET);
    EXPECT_EQ(r->headers().size(), 1u);
    // A GET without parameters has nothing to send, and data() gives empty text, not null.
    EXPECT_STREQ(r->data(), "");
}

TEST(WebApiRequests, SessionAndNetworkRequestsArePathsUnderTheirBase)
{
    Held<CHttpVPNGetInfo> info("T");
    info->SetURL("https://b");
    Held<CHttpVPNGetZovoInfo> zovo("Z");
    // The second argument becomes the last part of the path, giving /users/77.
    zovo->SetURL("https://u", "77");
    Held<CHttpVPNGetZovoWeChat> wechat("Z");
    wechat->SetURL("https://u");
    Held<CHttpVPNGetGroupList> group("T");
    group->SetURL("https://b");
    Held<CHttpVPNGetBypassRoute> bypass("T");
    bypass->SetURL("https://b");
    // The name given to the constructor is placed in the middle of the path that SetURL builds.
    Held<CHttpVersionClosure> closure("T", "DAR_ADOROR");
    closure->SetURL("https://c");
    // The rows hold plain pointers; the Held objects above own the requests and must outlive the
    // loop.
    struct {
        CVpnHttpObject* r;
        const char* url;
        const char* auth;
    } cases[] = {
        {info.req.get(), "https://b/client/v2/visitor/get-info", "Bearer T"},
        {zovo.req.get(), "https://u/users/77", "Bearer Z"},
        {wechat.req.get(), "https://u/users/externals/wechat", "Bearer Z"},
        {group.req.get(), "https://b/client/v2/network/group-list", "Bearer T"},
        {bypass.req.get(), "https://b/client/v2/bypass/route", "Bearer T"},
        {closure.req.get(), "https://c/softwares/DAR_ADOROR/prohibition", "Bearer T"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.r->url(), c.url);
        EXPECT_EQ(c.r->method(), http::HTTP_GET) << c.url;
        EXPECT_EQ(c.r->timeout(), 30000u) << c.url;
        EXPECT_FALSE(c.r->async()) << c.url;
        EXPECT_EQ(HeaderOf(*c.r, "Authorization"), c.auth) << c.url;
        EXPECT_EQ(HeaderOf(*c.r, "Content-Type"), "application/json") << c.url;
        EXPECT_STREQ(c.r->data(), "") << c.url;
    }
}

TEST(WebApiRequests, DispatchQueryCarriesTimeChecksumAndRegion)
{
    CVpnHttpSettings::Reset();
    EXPECT_EQ(CVpnHttpSettings::DispatchProof().size(), 20u);
    // The clock is read on both sides of the constructor, which gives the range the request's own
    // time must fall in. A time taken as late as data() could lie beyond the second reading.
    int64_t before = time(nullptr);
    Held<CHttpClientGetDomainList> r("global", true, 1234);
    int64_t after = time(nullptr);
    r->SetURL("https://gw");
    EXPECT_STREQ(r->url(), "https://gw/v1/dispatch");
    EXPECT_TRUE(r->async());
    EXPECT_EQ(r->timeout(), 1234u);
    EXPECT_EQ(HeaderOf(*r, "Authorization"), "<absent>");
    std::string q = r->data();
    // rfind with position 0 only tries the start of the text, so this is a "begins with" check. It
    // is an ASSERT because the next line counts on the two characters it skips.
    ASSERT_EQ(q.rfind("t=", 0), 0u) << q;
    // In t=1700000000&checksum=... the first & is at index 12, so ten characters are taken from
    // index 2.
    std::string t = q.substr(2, q.find('&') - 2);
    EXPECT_GE(std::stoll(t), before);
    EXPECT_LE(std::stoll(t), after);
    // Compares the whole query, so the order of the parameters counts too. The digest is over the
    // proof followed by the same digits that are sent as t.
    EXPECT_EQ(q, "t=" + t + "&checksum=" + Md5Hex(CVpnHttpSettings::DispatchProof() + t) + "&region=global");

    // An empty region leaves out the parameter altogether, and the second argument alone decides
    // async.
    Held<CHttpClientGetDomainList> none("", false, 30000);
    EXPECT_EQ(std::string(none->data()).find("&region="), std::string::npos);
    EXPECT_FALSE(none->async());
}

TEST(WebApiRequests, EveryOtherRequestsPathMethodTimeOutModeAndAuthorization)
{
    Json::Value doc(Json::objectValue);
    doc["k"] = 1;
    Held<CHttpUploadLink> link("T", doc, "");
    // For the upload requests the caller's base already ends in /mq. The push and diag requests
    // below get a bare host and add /mq/sync themselves.
    link->SetURL("https://s/mq");
    Held<CHttpVPNUploadFlowCommon> flow("T", doc);
    flow->SetURL("https://s/mq");
    Held<CHttpVPNUploadQuality> quality("T", doc);
    quality->SetURL("https://s/mq");
    Held<CHttpUploadP2PInfo> p2p("T", "p2p-body");
    p2p->SetURL("https://s/mq", "topicx");
    Held<CHttpDataCollect> collect("PROOF", "collect-body");
    collect->SetURL("https://a", "vynperflogintopic");
    Held<CHttpPutLine> line("T", doc);
    line->SetURL("https://s");
    Held<CHttpClientPushMessage> push("T", "push-body");
    push->SetURL("https://s");
    Held<CHttpDiagnosisRes> diag("T", "diag-body");
    diag->SetURL("https://s");
    Held<CHttpOnlineMsg> online("T", "mqtt-1");
    online->SetURL("https://m");
    Held<CHttpClientCheckExpired> expired("T");
    expired->SetURL("https://m");
    Held<CHttpUploadLinkConfig> linkcfg("T");
    linkcfg->SetURL("https://m");
    Held<CHttpVPNGetFlowConfig> flowcfg("T");
    flowcfg->SetURL("https://m");
    // Takes no token, yet still sends the header, as "Bearer " with nothing behind it.
    Held<CHttpCheckConnect> check;
    check->SetURL("https://m");
    // An empty token leaves the Authorization header out, unlike the request above. The second
    // object, made with a token, shows the other case and needs no URL, as only its header is
    // read.
    Held<CHttpSupportMobilePushLogin> pushlogin("");
    pushlogin->SetURL("https://m");
    Held<CHttpSupportMobilePushLogin> pushlogin_t("T");
    Held<CHttpGeAuthorizeCredential> cred("T");
    cred->SetURL("https://m");
    Held<CHttpDirerizInfo> direriz("T");
    direriz->SetURL("https://d");

    struct {
        CVpnHttpObject* r;
        const char* url;
        http::call_method method;
        uint64_t timeout;
        bool async;
        const char* auth;
    } cases[] = {
        {link.req.get(), "https://s/mq/nsq", http::HTTP_POST, 5000, true, "Bearer T"},
        {flow.req.get(), "https://s/mq/common", http::HTTP_POST, 5000, true, "Bearer T"},
        {quality.req.get(), "https://s/mq/analyse/vynp2pqualitytopic", http::HTTP_POST, 5000, true, "Bearer T"},
        {p2p.req.get(), "https://s/mq/analyse/topicx", http::HTTP_POST, 5000, true, "Bearer T"},
        {collect.req.get(), "https://a/analyse/vynperflogintopic", http::HTTP_POST, 5000, true, "Basic PROOF"},
        {line.req.get(), "https://s/servers/client-server-update", http::HTTP_PUT, 30000, true, "Bearer T"},
        {push.req.get(), "https://s/mq/sync/ruz_user_metrics", http::HTTP_POST, 30000, true, "Bearer T"},
        {diag.req.get(), "https://s/mq/sync/ruz_route_diagnosis", http::HTTP_POST, 30000, false, "Bearer T"},
        {online.req.get(), "https://m/client/v2/vpnid/send-online-msg", http::HTTP_POST, 30000, false, "Bearer T"},
        {expired.req.get(), "https://m/client/v2/service/expiry-warning", http::HTTP_GET, 30000, true, "Bearer T"},
        {linkcfg.req.get(), "https://m/client/v2/monitor/link-config", http::HTTP_GET, 5000, false, "Bearer T"},
        {flowcfg.req.get(), "https://m/client/v2/network/flow-upload-config", http::HTTP_GET, 30000, false,
         "Bearer T"},
        {check.req.get(), "https://m/client/v2/teskbox/check-connect", http::HTTP_GET, 30000, false, "Bearer "},
        {pushlogin.req.get(), "https://m/client/v2/visitor/check-login-type", http::HTTP_GET, 30000, false,
         "<absent>"},
        {cred.req.get(), "https://m/embed/authorize/credential", http::HTTP_GET, 30000, false, "Bearer T"},
        {direriz.req.get(), "https://d/v1/sdwan-direriz/info", http::HTTP_GET, 30000, false, "Bearer T"},
    };
    // The URL is printed with each later check, since it is what tells the rows apart in a
    // failure.
    for (const auto& c : cases) {
        EXPECT_STREQ(c.r->url(), c.url);
        EXPECT_EQ(c.r->method(), c.method) << c.url;
        EXPECT_EQ(c.r->timeout(), c.timeout) << c.url;
        EXPECT_EQ(c.r->async(), c.async) << c.url;
        EXPECT_EQ(HeaderOf(*c.r, "Authorization"), c.auth) << c.url;
        EXPECT_EQ(HeaderOf(*c.r, "Content-Type"), "application/json") << c.url;
    }
    EXPECT_EQ(HeaderOf(*pushlogin_t, "Authorization"), "Bearer T");
}

TEST(WebApiRequests, PreparedBodiesAreSentAsGiven)
{
    Json::Value doc(Json::objectValue);
    doc["rx"] = 5;
    // An empty topic falls back to the request's own default; a given one is used as it is. The
    // document sits under "data" as a JSON object, not as text.
    Held<CHttpUploadLink> empty_topic("T", doc, "");
    Json::Value env = BodyOf(*empty_topic);
    EXPECT_EQ(env["topic"], "ruz_track_link");
    EXPECT_EQ(env["data"]["rx"], 5);
    Held<CHttpUploadLink> topic("T", doc, "my_topic");
    EXPECT_EQ(BodyOf(*topic)["topic"], "my_topic");
    // Styled text, as the servers have always received it.
    EXPECT_EQ(std::string(topic->data()), VpnStyledJson(BodyOf(*topic)));

    Held<CHttpVPNUploadFlowCommon> flow("T", doc);
    // Unlike the link upload, this one has no envelope: the styled document is the whole body.
    EXPECT_EQ(std::string(flow->data()), doc.toStyledString());
    // The body is taken as finished text and need not be JSON.
    Held<CHttpUploadP2PInfo> p2p("T", "raw text");
    EXPECT_STREQ(p2p->data(), "raw text");
    Held<CHttpDataCollect> collect("P", "collect");
    EXPECT_STREQ(collect->data(), "collect");
    Held<CHttpOnlineMsg> online("T", "mqtt-1");
    EXPECT_EQ(BodyOf(*online)["mqtt_client_id"], "mqtt-1");
    Held<CHttpDirerizInfo> direriz("T");
    EXPECT_STREQ(direriz->data(), "");
}

}  // namespace
