/*
 * Checks the addresses the login sends to a browser and what it accepts back. An OAuth address
 * registers a random state, and a callback yields its code only while that state is pending, so an
 * address has to be built before its callback can count. One test plays the browser with a TLS
 * client, takes the code out of the redirect and logs on with it. Sign-on links wrap a target page
 * with the maker token, so those tests sign in first, with hank for success and alice for the
 * refusal. The last test covers maker calls that answer through prompts or counts.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "app/foundation/platform/defaults.h"
#include "app/foundation/utils/ruz_verify.h"
#include "app/login/ruz_overseas_oauth_service.h"
#include "app/login/ruz_zovo_auth_service.h"
#include "app/login/tests/login_flow_env.h"
#include "base/base64.h"
#include "base/json_util.h"
#include "base/urlcode.h"

namespace {

using logintest::FlowFixture;
using logintest::LogonOutcome;

// The value of one query item of a URL, decoded.
std::string QueryItem(const std::string& url, const std::string& name)
{
    // Gives an empty string for a missing item as well as for an empty one, so a caller cannot
    // tell these two apart.
    const size_t q = url.find('?');
    if (q == std::string::npos) return "";
    std::string rest = url.substr(q + 1);
    size_t at = 0;
    while (true) {
        const size_t amp = rest.find('&', at);
        const std::string item = rest.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
        // A match at position 0 means the item starts with the name, so "url" does not find
        // "my_url=x". Decoding comes after the split: an encoded "%26" inside a value becomes "&"
        // without ending the item.
        if (item.rfind(name + "=", 0) == 0) return url_decode(item.substr(name.size() + 1));
        if (amp == std::string::npos) return "";
        at = amp + 1;
    }
}

// A GET over TLS to 127.0.0.1:port as a browser sends it, the server's
// certificate checked against `ca_file` and the address: the status and the
// Location header of the answer (status 0 when no answer came).
std::pair<int, std::string> BrowserGet(uint16_t port, const std::string& ca_file, const std::string& target)
{
    // Status 0 stays in place for every early way out: no connection, a failed handshake or an
    // answer that is not HTTP/1.1.
    std::pair<int, std::string> out{0, ""};
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        return out;
    }
    // Limits each receive to 20 seconds, so a silent server ends the read instead of hanging the
    // test.
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // Loads this CA and not the system's default ones, so a certificate from another issuer is
    // refused.
    SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL* ssl = SSL_new(ctx);
    // Set before the handshake. A valid chain is not enough; the certificate must also name this
    // IP address.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
    SSL_set_fd(ssl, fd);
    std::string got;
    if (SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK) {
        // Asks the server to close the connection after its answer, which is what ends the read
        // loop below.
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nUser-Agent: browser\r\nConnection: close\r\n\r\n";
        SSL_write(ssl, request.data(), static_cast<int>(request.size()));
        char buf[4096];
        // The size is tested before each read, so the text can pass the limit by less than one
        // buffer: at most 65535 + 4096 bytes.
        for (int n; got.size() < 65536 && (n = SSL_read(ssl, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    }
    // SSL_set_fd does not hand over the socket, so freeing the session leaves it open and it is
    // closed separately.
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(fd);
    if (got.rfind("HTTP/1.1 ", 0) != 0) return out;
    // Skips the 9 characters of "HTTP/1.1 "; atoi then stops at the next space, so "302 Found"
    // gives 302.
    out.first = std::atoi(got.c_str() + 9);
    const size_t at = got.find("\r\nLocation: ");
    // The searched text is 12 characters long, hence the offset. The end is looked for from `at +
    // 2`, past the line break that was just matched. With the match at 20 and the next break at
    // 60, the value is the 28 characters from 32 on.
    if (at != std::string::npos) out.second = got.substr(at + 12, got.find("\r\n", at + 2) - at - 12);
    return out;
}

// Adds helpers that turn the link builders' callbacks into return values. Each one waits until its
// callback has run, because the callback writes to the helper's locals.
class Links : public FlowFixture {
protected:
    void SetUp() override
    {
        FlowFixture::SetUp();
        // Pending states belong to the service class and not to an object, so those of an earlier
        // test would still count here.
        RuzOverseasOAuthService::resetPendingStatesForTesting();
    }
    // Each call registers one more pending state, which matters to tests that count them. A
    // missing address comes back as an empty string.
    std::string OAuthUrl()
    {
        std::optional<std::string> url;
        bool done = false;
        RuzOverseasOAuthService::buildOAuthLoginURLWithCompletion([&](const std::optional<std::string>& u) {
            url = u;
            done = true;
        });
        EXPECT_TRUE(env.Until([&] { return done; }));
        return url.value_or("");
    }
    // The state is Base64 and can hold "+", "/" and "=", so it is encoded to come back as one
    // value. The query text goes in unchanged, which lets a test send an empty or a doubled code.
    std::string Callback(const std::string& state, const std::string& query = "code=c-1")
    {
        return "x-zudadizudid-auth://oauth?" + query + "&state=" + url_encode(state);
    }
    // Keeps the error of the latest call in `last_error`, so it has to be examined before the next
    // call overwrites it.
    std::optional<std::string> Sso(const std::string& target)
    {
        std::optional<std::string> url;
        RuzOptionalError error;
        bool done = false;
        RuzZovoAuthService::buildSSOURLWithTargetURL(target, [&](const std::optional<std::string>& u,
                                                                  const RuzOptionalError& e) {
            url = u;
            error = e;
            done = true;
        });
        EXPECT_TRUE(env.Until([&] { return done; }));
        last_error = error;
        return url;
    }
    // Takes the call itself as a function, so that manager methods with different argument lists
    // can share one wait.
    std::optional<std::string> Link(const std::function<void(RuzLoginAccMgr::UrlBlock)>& call)
    {
        std::optional<std::string> url;
        bool done = false;
        call([&](const std::optional<std::string>& u) {
            url = u;
            done = true;
        });
        EXPECT_TRUE(env.Until([&] { return done; }));
        return url;
    }
    RuzOptionalError last_error;
};

TEST_F(Links, OAuthAddressCarriesADeviceStateAndAFreshNonce)
{
    const std::string url = OAuthUrl();
    EXPECT_EQ(url.rfind("https://" + peer->authority() + "/global/login/oauth?redirect_uri=", 0), 0u) << url;
    EXPECT_EQ(QueryItem(url, "redirect_uri"), "x-zudadizudid-auth://oauth");
    EXPECT_EQ(QueryItem(url, "region"), "mainland");
    // The Base64 state and the redirect's "://" arrive as one value each.
    const std::string query = url.substr(url.find('?') + 1);
    EXPECT_EQ(query.find_first_of("+/:"), std::string::npos) << query;
    // One "=" for each of the three items: redirect_uri, region and state. Base64 padding left
    // unencoded would raise the count.
    EXPECT_EQ(std::count(query.begin(), query.end(), '='), 3) << query;
    std::string json;
    ASSERT_TRUE(Base64Decode(QueryItem(url, "state"), json));
    Json::Value state;
    ASSERT_TRUE(ZvParseJson(json, state));
    EXPECT_EQ(state["user_agent"].asString(), "Razeduzo_MacOS_Catalyst");
    EXPECT_EQ(state["auth_source"].asString(), "desktop");
    const std::string id = state["device_id"].asString();
    // The length of a UUID in text form: 32 hex digits and 4 hyphens, with capital letters as the
    // loop below requires.
    ASSERT_EQ(id.size(), 36u);
    for (char c : id) EXPECT_TRUE(c == '-' || std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'));
    const std::string nonce = state["nonce"].asString();
    ASSERT_EQ(nonce.size(), 10u);
    for (char c : nonce) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
    std::string json2;
    // A second address from the same device must repeat the device id and change the nonce.
    ASSERT_TRUE(Base64Decode(QueryItem(OAuthUrl(), "state"), json2));
    Json::Value state2;
    ASSERT_TRUE(ZvParseJson(json2, state2));
    EXPECT_EQ(state2["device_id"], state["device_id"]);
    EXPECT_NE(state2["nonce"], state["nonce"]);
    // The id stays the same because it is stored under this key; once the key is removed, a new
    // one is made.
    Defaults::Standard()->Remove(RuzOverseasOAuthService::kDeviceIdKey);
    EXPECT_NE(RuzOverseasOAuthService::ruz_getOrCreateDeviceId(), id);
    // A length of zero gives an empty string.
    EXPECT_EQ(RuzOverseasOAuthService::ruz_generateNonceWithLength(0), "");
    // Every one of the 62 characters turns up in a long draw.
    const std::string many = RuzOverseasOAuthService::ruz_generateNonceWithLength(4000);
    // 4000 draws give each character about 65 chances, so a missing one points to the generator
    // and not to bad luck.
    EXPECT_EQ(std::set<char>(many.begin(), many.end()).size(), 62u);
}

TEST_F(Links, CallbackGivesACodeOnlyForAPendingStateOnce)
{
    std::vector<std::string> states;
    // Three states can be pending at once, so the fourth address pushes out the first.
    for (int i = 0; i < 4; ++i) states.push_back(QueryItem(OAuthUrl(), "state"));
    // The oldest of four is no longer pending.
    EXPECT_FALSE(RuzOverseasOAuthService::codeFromCallbackURL(Callback(states[0])));
    // The refused callbacks below that carry this state must not use it up: it still has to work
    // at the end of the list.
    const std::string s1 = states[1];
    // The scheme is compared with its case, so capitals are refused although the state is pending.
    EXPECT_FALSE(RuzOverseasOAuthService::codeFromCallbackURL("X-ZUDADIZUDID-AUTH://oauth?code=c&state=" + url_encode(s1)));
    EXPECT_FALSE(RuzOverseasOAuthService::codeFromCallbackURL("x-zudadizudid-auth://other?code=c&state=" + url_encode(s1)));
    EXPECT_FALSE(RuzOverseasOAuthService::codeFromCallbackURL(Callback(s1, "code=")));
    EXPECT_FALSE(RuzOverseasOAuthService::codeFromCallbackURL(Callback("forged")));
    EXPECT_FALSE(RuzOverseasOAuthService::codeFromCallbackURL("x-zudadizudid-auth://oauth?code=c"));
    EXPECT_FALSE(RuzOverseasOAuthService::codeFromCallbackURL(std::nullopt));
    EXPECT_FALSE(RuzOverseasOAuthService::codeFromCallbackURL("no scheme"));
    // The empty first code is skipped and the next one that has a value is taken.
    EXPECT_EQ(RuzOverseasOAuthService::codeFromCallbackURL(Callback(s1, "code=&code=c-2")), "c-2");
    // Replayed: the state was used.
    EXPECT_FALSE(RuzOverseasOAuthService::codeFromCallbackURL(Callback(s1, "code=c-2")));
    // Using up one state leaves the others pending.
    EXPECT_EQ(RuzOverseasOAuthService::codeFromCallbackURL(Callback(states[2])), "c-1");
    // Ten minutes later nothing is pending.
    env.rt().Advance(RuzOverseasOAuthService::kPendingStateLifetimeMs + 1);
    // This state is the newest and was not used, so age is the one reason left to refuse it. The
    // clock stands one millisecond past the lifetime.
    EXPECT_FALSE(RuzOverseasOAuthService::codeFromCallbackURL(Callback(states[3])));
}

TEST_F(Links, BrowserSignInEndToEnd)
{
    // The browser opens the address at the peer as alice, over TLS.
    peer->api().SetOAuthUser("alice");
    const std::string url = OAuthUrl();
    const std::string origin = "https://" + peer->authority();
    // The prefix is asserted first because the next line cuts it off to get the request target.
    ASSERT_EQ(url.rfind(origin + "/", 0), 0u) << url;
    const auto [status, location] = BrowserGet(peer->port(), ca_->CAFile(), url.substr(origin.size()));
    // BrowserGet does not follow the redirect. The address in it has the application's own scheme
    // and is read like a callback.
    ASSERT_EQ(status, 302);
    ASSERT_EQ(location.rfind("x-zudadizudid-auth://oauth?code=", 0), 0u) << location;
    // A forged callback never reaches the login.
    EXPECT_FALSE(RuzOverseasOAuthService::codeFromCallbackURL(Callback("not-ours", "code=oauth-once-1")));
    // The callback with an unknown state was refused locally, before any login request went out.
    EXPECT_EQ(PeerCount("/client/v2/visitor/login"), 0u);
    // This callback brings back the state registered when the address was built, so it is
    // accepted.
    const auto code = RuzOverseasOAuthService::codeFromCallbackURL(location);
    ASSERT_TRUE(code) << location;
    LogonOutcome o;
    mgr->logonWithOverseasOAuthCode(*code, OkInto(o), FailInto(o));
    ASSERT_TRUE(env.Until([&o] { return o.calls > 0; }));
    ASSERT_TRUE(o.ok) << o.code << " " << o.message;
    ASSERT_TRUE(SettlesIn(RuzLoginFlowPhaseCompleted));
    EXPECT_EQ(mgr->logonModel()->logonType, RuzLogonTypeOverseasOAuth);
    EXPECT_EQ(mgr->userid(), "77");
    // The code signs in once.
    LogonOutcome again;
    // The callback is not involved this time: the used code goes to the server once more, and the
    // server refuses it.
    mgr->logonWithOverseasOAuthCode(*code, OkInto(again), FailInto(again));
    ASSERT_TRUE(env.Until([&again] { return again.calls > 0; }));
    EXPECT_EQ(again.code, 401) << "the request layer's code, unchanged";
}

TEST_F(Links, SignOnLinksWrapTheTargetWithTheMakerToken)
{
    // Whatever form the login domain has, the link comes out with https and a single slash: "http"
    // is replaced, a slash at the end is dropped and a bare host gets a scheme.
    EXPECT_EQ(RuzZovoAuthService::_ssoURLWithLoginDomain("http://l.example.test/", "e", "t"),
              "https://l.example.test/login/token-login?redirect=e&token=t");
    EXPECT_EQ(RuzZovoAuthService::_ssoURLWithLoginDomain("l.example.test", "e", "t"),
              "https://l.example.test/login/token-login?redirect=e&token=t");
    // An empty domain falls back to a built-in host.
    EXPECT_EQ(RuzZovoAuthService::_ssoURLWithLoginDomain("", "e", "t").rfind("https://login.zovo.cn/", 0), 0u);
    // A token with reserved characters stays one query value.
    EXPECT_EQ(RuzZovoAuthService::_ssoURLWithLoginDomain("l.example.test", "e", "a+b/c=&d?e#f g"),
              "https://l.example.test/login/token-login?redirect=e&token=a%2Bb%2Fc%3D%26d%3Fe%23f%20g");

    // A member account has no maker token.
    SignIn("alice", RuzLoginFlowPhaseCompleted);
    EXPECT_FALSE(Sso("https://shop.example.test/"));
    EXPECT_EQ(last_error->code, -2);
    EXPECT_EQ(last_error->localizedDescription, "Zovo access_token 不存在");
    // Alice still has no maker token, yet the code is -1 and not -2: the empty target is noticed
    // first.
    EXPECT_FALSE(Sso(""));
    EXPECT_EQ(last_error->code, -1);

    // Signs in over alice on the same manager; from here on a maker token is held.
    SignIn("hank", RuzLoginFlowPhaseCompleted);
    const std::string token = mgr->zovoToken();
    ASSERT_FALSE(token.empty());
    // Contains "?", "&" and "=" of its own, which would split the outer query if the target were
    // not wrapped.
    const std::string target = "https://shop.example.test/buy?a=1&b=2~?";
    auto link = Sso(target);
    ASSERT_TRUE(link);
    const std::string head = "https://" + peer->authority() + "/login/token-login?redirect=";
    ASSERT_EQ(link->rfind(head, 0), 0u) << *link;
    // The token is one query value: its Base64 padding percent-encoded.
    const std::string sent = RuzVerify::_urlEncode(token);
    // The 7 is the length of "&token=". The comparison also shows that nothing follows the token.
    EXPECT_EQ(link->substr(link->size() - sent.size() - 7), "&token=" + sent);
    EXPECT_EQ(QueryItem(*link, "token"), token);
    // What lies between the head and "&token=" is the wrapped target, found by taking both ends
    // off the total length.
    const std::string encoded = link->substr(head.size(), link->size() - head.size() - sent.size() - 7);
    EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos);
    std::string decoded;
    ASSERT_TRUE(Base64Decode(url_decode(encoded), decoded));
    EXPECT_EQ(decoded, target);
    // The form without a callback has to give the very same link.
    EXPECT_EQ(RuzZovoAuthService::buildSSOURLWithTargetURL(target), link);
    // The token signs its holder in, so it must not turn up in the log.
    EXPECT_EQ(env.log().All().find(token), std::string::npos);

    // The account manager's form: the target percent-encoded in "url".
    auto console = Link([this](RuzLoginAccMgr::UrlBlock b) { mgr->getZovoAuthWebDefaulturl("https://c.example.test/p?x=1&y=2", b); });
    ASSERT_TRUE(console);
    // This form names the item "url" and percent-encodes the page, where the service uses
    // "redirect" and Base64.
    EXPECT_EQ(*console, "https://" + peer->authority() +
                            "/login/token-login?url=https%3A%2F%2Fc.example.test%2Fp%3Fx%3D1%26y%3D2&token=" + sent);
    auto hardware = Link([this](RuzLoginAccMgr::UrlBlock b) { mgr->getZovoAuthWebHardwareDetailsUrl(b, "5", "SN 1", "1"); });
    ASSERT_TRUE(hardware);
    // QueryItem takes off one layer of encoding and the serial still reads "SN%201", so the inner
    // address was encoded first and then wrapped as a whole. Only the start is compared, since
    // more items may follow.
    EXPECT_EQ(QueryItem(*hardware, "url").rfind("https://" + peer->authority() + "/terminal/hardwareDetails?sn=SN%201&networkid=5&showTour=true", 0), 0u)
        << *hardware;
}

TEST_F(Links, PurchaseLinkAddsItsParametersAfterAnExistingQuery)
{
    SignIn("hank", RuzLoginFlowPhaseCompleted);
    std::optional<std::string> link;
    bool done = false;
    RuzZovoAuthService::buildZ5PurchaseSSOURLWithPurchaseURL(
        "https://pay.example.test/z5?plan=1", [&](const std::optional<std::string>& u, const RuzOptionalError&) {
            link = u;
            done = true;
        });
    ASSERT_TRUE(env.Until([&] { return done; }));
    ASSERT_TRUE(link);
    std::string target;
    ASSERT_TRUE(Base64Decode(QueryItem(*link, "redirect"), target));
    // The page already has a query, so the additions are joined with "&" and not with a second
    // "?". Both names are sent even when their values are empty.
    EXPECT_EQ(target, "https://pay.example.test/z5?plan=1&end_ttl=&networkid=");
}

TEST_F(Links, MakerOperationsAndTheirPrompts)
{
    SignIn("hank", RuzLoginFlowPhaseCompleted);
    std::vector<std::pair<int64_t, Json::Value>> prompts;
    mgr->setPromptMessageHandler([&prompts](int64_t type, const Json::Value& args) { prompts.emplace_back(type, args); });

    peer->api().SetOverride("GET", "/v1/user-info/promotion", 200,
                            R"({"banner_url":"https://b.example.test/x","dialog_url":"https://d.example.test/y"})");
    apitest::Result promo;
    mgr->getUserPromotionWithSN("", apitest::OkInto(promo), apitest::FailInto(promo));
    // Waits for the answer and for both prompts, since the prompts may come in either order;
    // sorting them by type makes the checks below independent of it.
    ASSERT_TRUE(env.Until([&] { return promo.done && prompts.size() == 2; }));
    std::sort(prompts.begin(), prompts.end(), [](auto& a, auto& b) { return a.first < b.first; });
    EXPECT_EQ(prompts[0].first, 1);
    EXPECT_EQ(prompts[1].first, 6);
    EXPECT_EQ(prompts[1].second["data"]["banner_url"].asString(), "https://b.example.test/x");
    // The dialog's page arrives inside a sign-on link, while the banner's address above is passed
    // on as the server sent it.
    EXPECT_EQ(QueryItem(prompts[0].second["url"].asString(), "url").rfind("https://d.example.test/y", 0), 0u);

    prompts.clear();
    peer->api().SetOverride("GET", "/v1/user-service/check-biz-experience", 200,
                            R"({"allow":true,"url":"https://biz.example.test/p"})");
    mgr->checkBizExperience();
    // The call has no completion of its own, so the prompt is the sign that it has finished.
    ASSERT_TRUE(env.Until([&] { return prompts.size() == 1; }));
    EXPECT_EQ(prompts[0].first, 1);

    apitest::Result guided;
    // Here an empty serial number is an error, whereas the promotion call above accepts one.
    mgr->guidedPlayWithSN("", apitest::OkInto(guided), apitest::FailInto(guided));
    ASSERT_TRUE(env.Until([&] { return guided.done; }));
    EXPECT_EQ(guided.code, 600004);
    EXPECT_EQ(guided.message, "sn 为空");

    // Forcing an identity item: the MD5 of the user id and the type.
    auto d = std::make_shared<RuzAccApiData>(*mgr->apiData());
    ZovoAuthModel auth;
    auth.userid = "84";
    d->authModel = auth;
    ZovoServiceModel plan;
    // 2 + 3 gives 5 places, the number from which the bound members are subtracted below.
    plan.routernum = 2;
    plan.clientnum = 3;
    d->zovoServiceModel = plan;
    // The manager's data is replaced by a changed copy instead of being edited in place.
    mgr->setApiData(d);
    apitest::Result upd;
    mgr->updateZovoAuthInfoWithType("mobile", "139", "", true, false, apitest::OkInto(upd), apitest::FailInto(upd));
    ASSERT_TRUE(env.Until([&] { return upd.done; }));
    const auto sent = peer->api().ReceivedOn("/users/userinfo/update");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json()["isforcible"].asString(), RuzVerify::md5("84mobile"));
    EXPECT_EQ(sent[0].json()["isforcible"].asString().size(), 32u);
    // The key has to be absent altogether; sending it as false would fail here.
    EXPECT_FALSE(sent[0].json().isMember("isinitpw"));

    // Three members, one bound: 2 + 3 - 1. Whether a record is this
    // machine's is the record's own reading, not the answer's "islocal":
    // a member of kind 2 never is.
    peer->api().SetOverride("GET", "/product/member/list", 200,
                            R"({"list":[{"devicetype":0,"networkid":5},{"devicetype":2,"islocal":true,"networkid":7},
                                        {"devicetype":1,"networkid":0}]})");
    // Starts below zero because 0 is a valid answer; the wait ends when the callback has written
    // its number.
    int64_t count = -1;
    mgr->allowedHardWarebind([&count](int64_t n) { count = n; });
    ASSERT_TRUE(env.Until([&] { return count >= 0; }));
    // Only the first record counts as bound: the second is of kind 2 and the third has network id
    // 0. That leaves 5 - 1 = 4.
    EXPECT_EQ(count, 4);
    peer->api().SetOverride("GET", "/product/member/list", 200,
                            R"({"list":[{"devicetype":0,"networkid":5},{"devicetype":0,"networkid":6},
                                        {"devicetype":1,"networkid":7},{"devicetype":0,"networkid":8},
                                        {"devicetype":0,"networkid":9},{"devicetype":0,"networkid":10}]})");
    count = -1;
    mgr->allowedHardWarebind([&count](int64_t n) { count = n; });
    ASSERT_TRUE(env.Until([&] { return count >= 0; }));
    // The five records of kind 0 alone take up all 5 places, and with a sixth record in the list
    // the result must still not fall below 0.
    EXPECT_EQ(count, 0);
    // An answer that is neither a list nor a dictionary holds no member.
    for (const char* odd : {R"("no list")", "7", "true"}) {
        peer->api().SetOverride("GET", "/product/member/list", 200, odd);
        // Set back for each round, or the number from the round before would end the wait at once.
        count = -1;
        mgr->allowedHardWarebind([&count](int64_t n) { count = n; });
        ASSERT_TRUE(env.Until([&] { return count >= 0; })) << odd;
        // No member is found, so all 2 + 3 places are free.
        EXPECT_EQ(count, 5) << odd;
    }

    // A user detail that is no dictionary fails.
    peer->api().SetOverride("GET", "/users/" + mgr->userid(), 200, "[1,2]");
    apitest::Result detail;
    // Both blocks mark the result as done, so the wait ends either way and `ok` tells which of
    // them ran.
    mgr->getZovoAuthInfo([&detail](const ZovoAuthModel&) { detail.done = detail.ok = true; },
                         apitest::FailInto(detail));
    ASSERT_TRUE(env.Until([&] { return detail.done; }));
    EXPECT_FALSE(detail.ok);
    // The request itself succeeded with status 200 and valid JSON. The failure comes from the
    // answer being a list, and it is reported with code 0.
    EXPECT_EQ(detail.code, 0);
}

}  // namespace
