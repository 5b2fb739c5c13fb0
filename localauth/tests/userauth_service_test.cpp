/*
 * Drives UserAuthService against an HTTPS peer on loopback and checks both results and the
 * requests the peer recorded. The usual path is to get a code and state with GetOauth2Code and
 * then approve them with Oauth2AuthorizeCode using a token from the peer. Peer overrides replace
 * or delay single answers to reach the failure branches. A Status holds a value on failure, so
 * EXPECT_FALSE(st) means success. The last case checks the URL helpers without any network.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "localauth/http_exchange.h"
#include "localauth/tests/peer_fixture.h"
#include "localauth/userauth_service.h"
#include "netlibs/kwstream/sslctx.h"

namespace localauth {
namespace {

using localauth_test::Peer;

const char* kDefaultRedirect = "https://passport.vynent.test/login/oauth/callback";

// Both base addresses are the one peer, so the recorded path alone tells which API a call chose.
// An empty `redirect` makes the service fall back to kDefaultRedirect.
std::shared_ptr<UserAuthService> Client(Peer& p, const std::string& redirect = std::string())
{
    std::shared_ptr<UserAuthService> s;
    Status st = UserAuthService::Make(p.base_url(), p.base_url(), redirect, kDefaultRedirect, s);
    EXPECT_FALSE(st) << st->Error();
    return s;
}

TEST(LocalAuthUserAuth, GetsCodeAndStateFromTheRedirect)
{
    Peer peer;
    ASSERT_TRUE(peer.ok());
    auto client = Client(peer);
    std::string code, state;
    Status st = client->GetOauth2Code(RequestContext{}, code, state);
    ASSERT_FALSE(st) << st->Error();
    // rfind with position 0 is a prefix test; the peer's codes begin with "code-" and its states
    // with "state-".
    EXPECT_EQ(code.rfind("code-", 0), 0u) << code;
    EXPECT_EQ(state.rfind("state-", 0), 0u) << state;
    auto asked = peer.api().ReceivedOn("/oauth2/authorize");
    ASSERT_EQ(asked.size(), 1u);
    // The parameters are compared in sorted key order, which is how the service writes them.
    EXPECT_EQ(asked[0].query, "app_type=web&provider=zovo&redirect_uri=" + QueryEscape(kDefaultRedirect));
    auto followed = peer.api().ReceivedOn("/oauth2/grant");
    // The grant URL is fetched exactly once; its redirect is read, not followed to the callback
    // host.
    ASSERT_EQ(followed.size(), 1u);
    EXPECT_EQ(followed[0].header("Accept"), "application/json");
}

TEST(LocalAuthUserAuth, AConfiguredRedirectGoesOnlyIntoTheAuthorizeRequest)
{
    Peer peer;
    ASSERT_TRUE(peer.ok());
    auto client = Client(peer, "https://app.vynent.test/cb");
    std::string code, state;
    ASSERT_FALSE(client->GetOauth2Code(RequestContext{}, code, state));
    // The configured redirect is seen here under redirect_uri, but the approval below sends the
    // default one under redirect_url.
    EXPECT_EQ(peer.api().ReceivedOn("/oauth2/authorize").at(0).query_params()["redirect_uri"],
              "https://app.vynent.test/cb");
    ASSERT_FALSE(client->Oauth2AuthorizeCode(peer.Token(), code, state, ""));
    EXPECT_EQ(peer.api().ReceivedOn("/authorization/code").at(0).query_params()["redirect_url"], kDefaultRedirect);
}

TEST(LocalAuthUserAuth, FailuresOfEitherStepNameTheirCause)
{
    // Each row overrides one step. An empty location leaves both parameters empty, and because
    // code is checked before state, the error names code. With "?code=abc" only state is left to
    // complain about.
    struct Row {
        const char* path;
        int status;
        const char* location;
        const char* code;
        const char* message;
    } rows[] = {
        {"/oauth2/grant", 200, "", "local-authorize/oauth2_get_code_fail",
         "get oauth2 code failed[unexpected status code: 200]"},
        {"/oauth2/grant", 302, "https://app.vynent.test/cb?code=abc", "local-authorize/oauth2_get_code_fail",
         "get oauth2 code failed[no state param in redirect url]"},
        {"/oauth2/grant", 301, "https://app.vynent.test/cb?state=s", "local-authorize/oauth2_get_code_fail",
         "get oauth2 code failed[no code param in redirect url]"},
        {"/oauth2/grant", 302, "", "local-authorize/oauth2_get_code_fail",
         "get oauth2 code failed[no code param in redirect url]"},
        {"/oauth2/authorize", 500, "", "local-authorize/oauth2_get_authorize_fail",
         "get oauth2 authorize failed[unexpected status code: 500]"},
    };
    Peer peer;
    ASSERT_TRUE(peer.ok());
    auto client = Client(peer);
    for (const Row& r : rows) {
        peer.api().ClearOverrides();
        peer.api().SetOverride("GET", r.path, r.status, "{}", 0, r.location);
        // Preset values show that a failed call clears both outputs instead of leaving old ones
        // behind.
        std::string code = "x", state = "y";
        Status st = client->GetOauth2Code(RequestContext{}, code, state);
        ASSERT_TRUE(st) << r.message;
        EXPECT_EQ(st->GetCode(), r.code);
        EXPECT_EQ(st->GetMessage(), r.message);
        EXPECT_EQ(code, "");
        EXPECT_EQ(state, "");
    }
    // A reply past the bound is refused, not read.
    peer.api().ClearOverrides();
    // The body is a valid JSON object with a non-empty url, so without the size limit the
    // authorize step would pass. The authorize error code below therefore shows that the limit
    // stopped it.
    peer.api().SetOverride("GET", "/oauth2/authorize", 200, "{\"url\":\"" + std::string(kMaxReplyBytes + 10, 'a') + "\"}");
    std::string code, state;
    Status st = client->GetOauth2Code(RequestContext{}, code, state);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->GetCode(), "local-authorize/oauth2_get_authorize_fail");
}

TEST(LocalAuthUserAuth, TheProviderWordChoosesWhereTheCodeIsApproved)
{
    // Only the exact word "glowdesk_ent" selects the enterprise API. The near miss "glowdesk" and
    // the empty word take the common path.
    struct Row {
        const char* provider;
        const char* path;
        const char* method;
    } rows[] = {
        {"glowdesk_ent", "/entuser/oauth2/authorize/code", "POST"},
        {"zovo", "/authorization/code", "GET"},
        {"", "/authorization/code", "GET"},
        {"glowdesk", "/authorization/code", "GET"},
    };
    Peer peer;
    ASSERT_TRUE(peer.ok());
    auto client = Client(peer);
    for (const Row& r : rows) {
        // The record is emptied per row, since three rows share a path and each expects exactly
        // one request.
        peer.api().ClearReceived();
        std::string code, state;
        ASSERT_FALSE(client->GetOauth2Code(RequestContext{}, code, state));
        const std::string token = peer.Token();
        Status st = client->Oauth2AuthorizeCode(token, code, state, r.provider);
        ASSERT_FALSE(st) << r.provider << ": " << st->Error();
        auto got = peer.api().ReceivedOn(r.path);
        ASSERT_EQ(got.size(), 1u) << r.provider;
        EXPECT_EQ(got[0].method, r.method);
        EXPECT_EQ(got[0].header("Authorization"), "Bearer " + token);
        // The enterprise call sends the code alone in a JSON body; the other sends code and state
        // in the query.
        if (std::string(r.method) == "POST") {
            EXPECT_EQ(got[0].body, "{\"code\":\"" + code + "\"}");
            EXPECT_EQ(got[0].header("Content-Type"), "application/json");
        } else {
            EXPECT_EQ(got[0].query_params()["state"], state);
        }
        EXPECT_EQ(peer.local_auth().Approved().back(), code);
    }
    // Neither code, state nor token reaches the daemon's log lines of the exchange.
    {
        std::string code, state;
        ASSERT_FALSE(client->GetOauth2Code(RequestContext{}, code, state));
        const std::string token = peer.Token();
        // Capturing starts after the code and token were obtained, so only output of the approval
        // itself is searched.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ASSERT_FALSE(client->Oauth2AuthorizeCode(token, code, state, "zovo"));
        const std::string lines = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(lines.find(code), std::string::npos) << lines;
        EXPECT_EQ(lines.find(state), std::string::npos) << lines;
        EXPECT_EQ(lines.find(token), std::string::npos);
    }
    // A token the provider never issued does not approve.
    std::string code, state;
    // The code is fresh and valid, which leaves the token as the only cause of the failure.
    ASSERT_FALSE(client->GetOauth2Code(RequestContext{}, code, state));
    Status st = client->Oauth2AuthorizeCode("forged", code, state, "zovo");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->GetCode(), "local-authorize/oauth2_authorize_code_fail");
    EXPECT_EQ(st->GetMessage(), "oauth2 authorize code failed");
}

TEST(LocalAuthUserAuth, ASlowProviderFailsAtFiveSeconds)
{
    Peer peer;
    ASSERT_TRUE(peer.ok());
    auto client = Client(peer);
    // Status 0 keeps the peer's own answer and just delays it by 6000 ms, past the client's limit.
    peer.api().SetOverride("GET", "/oauth2/authorize", 0, "", 6000);
    const auto start = std::chrono::steady_clock::now();
    std::string code, state;
    Status st = client->GetOauth2Code(RequestContext{}, code, state);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(st);
    EXPECT_EQ(st->GetCode(), "local-authorize/oauth2_get_authorize_fail");
    // Failing at all shows the wait ended before the 6 s answer (which would
    // have given a code); the lower bound that it was the 5 s one.
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    // The upper bound is loose so that a busy machine does not fail the test.
    EXPECT_LT(took, std::chrono::seconds(30));
}

TEST(LocalAuthUserAuth, AServerOfAForeignCaIsRefusedEvenWithChecksSwitchedOff)
{
    zvtest::TestCA foreign("foreign root");
    Peer peer(&foreign);
    ASSERT_TRUE(peer.ok());
    auto client = Client(peer);
    // The mode is a process-wide setting, so the value found here is put back after the loop.
    const bool was = CSSLctx::GetAuthMode();
    // Both modes must give the same refusal: the service's requests do not depend on the global
    // switch.
    for (bool mode : {true, false}) {
        CSSLctx::SetAuthMode(mode);
        std::string code, state;
        Status st = client->GetOauth2Code(RequestContext{}, code, state);
        ASSERT_TRUE(st) << "checks " << mode;
        EXPECT_EQ(st->GetCode(), "local-authorize/oauth2_get_authorize_fail");
    }
    CSSLctx::SetAuthMode(was);
    // The connection is refused during the TLS handshake, before any request is sent, so the peer
    // has recorded none.
    EXPECT_TRUE(peer.api().ReceivedOn("/oauth2/authorize").empty());
}

TEST(LocalAuthUserAuth, OnlyHttpsBaseUrlsAreTaken)
{
    std::shared_ptr<UserAuthService> s;
    for (const char* bad : {"http://127.0.0.1:1", "", "127.0.0.1:443", "https://", "ftp://x"}) {
        Status st = UserAuthService::Make(bad, "", "", kDefaultRedirect, s);
        EXPECT_TRUE(st) << bad;
    }
    // The second address is held to the same rule when given, but it may be empty, as the next
    // line shows.
    EXPECT_TRUE(UserAuthService::Make("https://a.test", "http://b.test", "", kDefaultRedirect, s));
    EXPECT_FALSE(UserAuthService::Make("https://a.test", "", "", kDefaultRedirect, s));
}

TEST(LocalAuthHttpExchange, QueryHelpers)
{
    // The pairs are given out of order and come out sorted by key; a space is written as "+" and a
    // slash as "%2F".
    EXPECT_EQ(SortedQuery({{"state", "s t"}, {"code", "a/b"}, {"redirect_url", "https://x"}}),
              "code=a%2Fb&redirect_url=https%3A%2F%2Fx&state=s+t");
    std::string v;
    // With a repeated key the first value wins, here c1 over c2.
    EXPECT_TRUE(QueryValue("https://x/cb?code=c1&state=s%201&code=c2", "code", v));
    EXPECT_EQ(v, "c1");
    EXPECT_TRUE(QueryValue("https://x/cb?code=c1&state=s%201", "state", v));
    EXPECT_EQ(v, "s 1");
    // An absent key is a success with an empty value; false is kept for a value that cannot be
    // decoded, such as "%zz" below.
    EXPECT_TRUE(QueryValue("https://x/cb", "state", v));
    EXPECT_EQ(v, "");
    EXPECT_FALSE(QueryValue("https://x/cb?state=%zz", "state", v));
    EXPECT_EQ(MaskUrl("https://x/a?code=c1&redirect_url=r&state=s1"), "https://x/a?code=***&redirect_url=r&state=***");
}

}  // namespace
}  // namespace localauth
