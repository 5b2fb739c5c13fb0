/*
 * Checks how a pair of account tokens, the UID token and the zovo token, is renewed over HTTPS
 * against a local peer, and what the caller is told in each case. Most tests build a model from
 * Expired or Fresh tokens, pass it with a Config to Run, and read the Outcome, the peer's requests
 * and the collected log lines. A token's own server claim decides where its refresh request goes,
 * so tokens made with Jwt can point at a closed port or a refused host. The last tests cover the
 * sharing of one refresh among callers with the same key.
 */
#include <gtest/gtest.h>

#include "app/api/tests/pipeline_support.h"
#include "app/login/ruz_user_token_refresher.h"
#include "app/login/tests/login_test_env.h"
#include "netlibs/kwstream/tests/test_pki.h"

namespace {

using logintest::Jwt;

// Collects what either block delivers. The calls counter shows whether exactly one block ran
// exactly once, and ok stays false when it was the failure block.
struct Outcome {
    int calls = 0;
    bool ok = false;
    bool on_main = false;
    RuzAccLogonModelPtr model;
    std::string summary;
    int64_t code = 0;
    std::string message;
    Json::Value result;
};

// Supplies tokens, models and configurations for the refresher and counts the callbacks a
// configuration receives.
class TokenRefresh : public apitest::PeerFixture {
protected:
    void SetUp() override
    {
        apitest::PeerFixture::SetUp();
        // The settings are built from the running peer's address and its CA file, so they can only
        // be made after the base SetUp.
        env.SetSettings(logintest::PeerRefreshSettings(peer->authority(), ca_->CAFile()));
    }
    // A peer-issued pair, received so long ago that it has run out here.
    std::shared_ptr<const RuzAccTokenModel> Expired(const std::string& account = "alice")
    {
        // The peer issues the pair itself, so it recognises the refresh token when it comes back;
        // a made-up one is answered with 401.
        auto [access, refresh] = peer->api().IssueTokens(account);
        return std::make_shared<const RuzAccTokenModel>(access, Now() - 8000, refresh);
    }
    std::shared_ptr<const RuzAccTokenModel> Fresh(const std::string& ser = "127.0.0.1")
    {
        // The token spans 7200 seconds and is marked as received now, so it counts as valid and no
        // request is sent for it.
        return std::make_shared<const RuzAccTokenModel>(Jwt(ser, 1000, 1000 + 7200), Now(), "r-fresh");
    }
    int64_t Now() { return env.rt().WallClockMs() / 1000; }
    // Either token may be null. The account name is fixed, so models from here share a refresh key
    // whenever the zovo flag is the same.
    RuzAccLogonModelPtr Model(std::shared_ptr<const RuzAccTokenModel> uid, std::shared_ptr<const RuzAccTokenModel> zovo)
    {
        auto m = std::make_shared<RuzAccLogonModel>();
        m->accountName = "alice";
        m->token = std::move(uid);
        m->zovo_token = std::move(zovo);
        return m;
    }
    // Each callback writes to the fixture: the two counters, the last model seen after a UID
    // renewal, and the log text. The fixture therefore has to outlive the refresh.
    RuzUserTokenRefreshConfigurationPtr Config(bool include = true)
    {
        auto c = std::make_shared<RuzUserTokenRefreshConfiguration>();
        c->includeZovoToken = include;
        c->afterUidTokenRefreshed = [this](RuzAccLogonModelPtr m) {
            ++after_uid;
            after_uid_model = m;
        };
        c->afterZovoTokenRefreshed = [this](RuzAccLogonModelPtr) { ++after_zovo; };
        c->logMessage = [this](const std::string& line) { lines += line + "\n"; };
        return c;
    }
    void Run(RuzAccLogonModelPtr model, RuzUserTokenRefreshConfigurationPtr config, Outcome& o)
    {
        RuzUserTokenRefresher::refreshTokensForLogonModel(
            std::move(model), std::move(config),
            [&o](RuzAccLogonModelPtr m, const std::string& s) {
                ++o.calls;
                o.ok = true;
                o.model = m;
                o.summary = s;
                o.on_main = MainQueue::IsCurrent();
            },
            [&o](int64_t code, const std::string& message, const Json::Value& result) {
                ++o.calls;
                o.code = code;
                o.message = message;
                o.result = result;
                o.on_main = MainQueue::IsCurrent();
            });
        ASSERT_TRUE(env.Until([&o] { return o.calls > 0; }, 30000));
        // Drains the queues after the first answer so that a second one would be caught by the
        // count below.
        env.rt().RunUntilIdle();
        EXPECT_EQ(o.calls, 1);
        EXPECT_TRUE(o.on_main);
    }
    // Requests come back in order of arrival, which lets tests check that the UID token went
    // before the zovo token.
    std::vector<zv_test::WebRequest> Refreshes() { return peer->api().ReceivedOn("/authorize/refreshing"); }

    int after_uid = 0, after_zovo = 0;
    RuzAccLogonModelPtr after_uid_model;
    std::string lines;
};

// Both tokens have run out, so two requests go out one after the other, each with its own app id
// and its own refresh token.
TEST_F(TokenRefresh, ExpiredPairIsRenewedOneRequestPerToken)
{
    auto uid = Expired("alice");
    auto zovo = Expired("alice");
    Outcome o;
    Run(Model(uid, zovo), Config(), o);
    ASSERT_TRUE(o.ok) << o.code << " " << o.message;
    EXPECT_EQ(o.summary, "uid=HTTP 已换新；zovo=HTTP 已换新");
    auto got = Refreshes();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].header("Authorization"), "Bearer " + uid->access_token);  // the UID token first
    EXPECT_EQ(got[0].header("X-AppId"), "ZvSvc7H2kP9qLm4Xw8Rt");
    EXPECT_EQ(got[0].json()["access_token"].asString(), uid->access_token);
    EXPECT_EQ(got[0].json()["refresh_token"].asString(), uid->refresh_token);
    EXPECT_EQ(got[1].header("X-AppId"), "ZvAcc3N8jQ5vTb1Yc6Ue");
    EXPECT_EQ(got[1].json()["refresh_token"].asString(), zovo->refresh_token);
    ASSERT_TRUE(o.model && o.model->token && o.model->zovo_token);
    EXPECT_NE(o.model->token->access_token, uid->access_token);
    EXPECT_NE(o.model->zovo_token->access_token, zovo->access_token);
    EXPECT_TRUE(o.model->token->tokenAvailable());
    // The renewed token is stamped with the local clock in whole seconds, and its age is counted
    // from there.
    EXPECT_EQ(o.model->token->token_creattime, std::to_string(Now()));
    EXPECT_EQ(after_uid, 1);
    EXPECT_EQ(after_zovo, 1);
    ASSERT_TRUE(after_uid_model);
    // The callback's model and the final one share the same UID token object, not just equal text.
    EXPECT_EQ(after_uid_model->token, o.model->token);
    EXPECT_EQ(after_uid_model->zovo_token, zovo);  // a snapshot: the maker token came later
    EXPECT_NE(lines.find("refresh token response:200"), std::string::npos);
    EXPECT_NE(lines.find("uid token refresh before " + uid->description()), std::string::npos);
    // No line carries a whole token.
    const std::string all = env.log().All() + lines;
    // The line checked above contains the token's description, so this also proves that the
    // description does not spell out the token.
    for (const std::string& secret : {uid->access_token, uid->refresh_token, o.model->token->access_token,
                                      o.model->token->refresh_token, std::string("ZvSvc7H2kP9qLm4Xw8Rt")})
        EXPECT_EQ(all.find(secret), std::string::npos);
}

// With nothing to renew, the refresh still answers with success, and the summary says for each
// token why no request was made.
TEST_F(TokenRefresh, ValidTokensSendNothing)
{
    Outcome o;
    Run(Model(Fresh(), Fresh()), Config(), o);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.summary, "uid=有效(未请求 HTTP)；zovo=有效(未请求 HTTP)");
    EXPECT_TRUE(Refreshes().empty());
    // Neither counter can be negative, so a sum of 0 means that neither callback ran.
    EXPECT_EQ(after_uid + after_zovo, 0);

    Outcome no_maker;
    // A missing zovo token is not an error. The summary tells two cases apart: it was asked for
    // but the model has none, or it was not asked for at all.
    Run(Model(Fresh(), nullptr), Config(true), no_maker);
    EXPECT_EQ(no_maker.summary, "uid=有效(未请求 HTTP)；zovo=未配置");
    Outcome not_asked;
    Run(Model(Fresh(), nullptr), Config(false), not_asked);
    EXPECT_EQ(not_asked.summary, "uid=有效(未请求 HTTP)；zovo=未检查(includeZovo=NO)");
}

// The refusal of the UID token does not stop the zovo request, so two requests arrive. The whole
// refresh still fails, because the UID token is the one that decides. The failure block receives
// no model, and the zovo renewal shows in its own callback.
TEST_F(TokenRefresh, RefusedUidWithRenewedMakerKeepsTheMakerAndFails)
{
    auto [access, refresh] = peer->api().IssueTokens("alice");
    auto uid = std::make_shared<const RuzAccTokenModel>(access, Now() - 8000, "not-the-refresh-token");
    auto zovo = Expired("alice");
    Outcome o;
    Run(Model(uid, zovo), Config(), o);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.code, 600002);
    EXPECT_EQ(o.message, LocalizedString("VYNVPN_APIFACTORY_REFRESH_TOKEN_FAILE"));
    EXPECT_TRUE(o.result.isNull());
    EXPECT_EQ(after_uid, 0);
    EXPECT_EQ(after_zovo, 1);
    EXPECT_EQ(Refreshes().size(), 2u);
    EXPECT_NE(lines.find("refresh token response:401"), std::string::npos);
}

// A refresh that gets no answer has to be told apart from one the server refused: 600001 with an
// error object here, 600002 with a null result there.
TEST_F(TokenRefresh, ClosedPortIsANetworkFailure)
{
    // A port nothing listens on: the peer's own after it stopped.
    auto other = std::make_unique<zv_test::WebApiServer>();
    std::string error;
    ASSERT_TRUE(other->api().LoadFixture(apitest::SourceDir() + "/../testing/fixtures/webapi_fixture.json", error));
    zv_test::WebApiServer::Options opt;
    opt.cert_pem = leaf_->CertPem();
    opt.key_pem = zv_test::PrivateKeyPem(leaf_->key.get());
    ASSERT_TRUE(other->Start(opt, error)) << error;
    // Starting a server and stopping it again yields a port number that was free a moment ago, so
    // a connection to it is refused at once instead of timing out.
    const std::string closed = "127.0.0.1:" + std::to_string(other->port());
    other->Stop();
    // The server claim names the closed port, and a one-second lifetime received at second 1 has
    // long run out, so a request is attempted.
    auto uid = std::make_shared<const RuzAccTokenModel>(Jwt(closed, 1, 2), 1, "r");
    Outcome o;
    Run(Model(uid, nullptr), Config(true), o);
    EXPECT_EQ(o.code, 600001);
    EXPECT_EQ(o.message, LocalizedString("当前网络不可用，请检查您的网络是否异常"));
    EXPECT_TRUE(o.result.isObject());
    // The answer that never came is marked as such, for callers that retry it.
    EXPECT_TRUE(RuzAccMgr::IsErrorObject(o.result));
    EXPECT_NE(lines.find("refresh token failed error:"), std::string::npos);
}

TEST_F(TokenRefresh, UntrustedOrEmptyHostSendsNothing)
{
    // The hosts differ from an accepted one in one way each: a foreign name, none at all, a path
    // or a user part added, the accepted name used as a prefix, and the accepted name as a suffix
    // without a dot before it.
    for (const std::string ser : {"evil.example.org", "", "127.0.0.1/x?", "user@127.0.0.1", "example.test.evil.org",
                                  "badexample.test"}) {
        SCOPED_TRACE(ser);
        lines.clear();
        auto uid = std::make_shared<const RuzAccTokenModel>(Jwt(ser, 1, 2), 1, "r");
        Outcome o;
        // The token has run out, so a refresh is due; it is the host check that ends it before a
        // connection is opened.
        Run(Model(uid, nullptr), Config(false), o);
        EXPECT_EQ(o.code, 600002);
        EXPECT_NE(lines.find("is no trusted service host"), std::string::npos);
    }
    // Looks at every path on the peer, not only the refresh path, and covers all the hosts above
    // at once.
    EXPECT_TRUE(peer->api().Received().empty());
    std::string host;
    // The optional second argument receives the host without its port. The name matches as a
    // subdomain of an accepted host.
    EXPECT_TRUE(RuzUserTokenRefreshHTTP::isTrustedRefreshHost("api.example.test:8443", &host));
    EXPECT_EQ(host, "api.example.test");
    // Host names compare without regard to case, and the output argument can be left out.
    EXPECT_TRUE(RuzUserTokenRefreshHTTP::isTrustedRefreshHost("EXAMPLE.test"));
    // The host alone would pass, as the peer's own address does, but 99999 is above the highest
    // port, 65535.
    EXPECT_FALSE(RuzUserTokenRefreshHTTP::isTrustedRefreshHost("127.0.0.1:99999"));
    EXPECT_FALSE(RuzUserTokenRefreshHTTP::isTrustedRefreshHost("[::1]:443"));
    // Malformed input must be turned down without reading past the text: an opening bracket
    // without its end, an empty host before a port, and a name that starts or ends with a dot.
    for (const char* bad : {":{", ":443", "[]:443", ".example.test", "example.test.", "[::1"})
        EXPECT_FALSE(RuzUserTokenRefreshHTTP::isTrustedRefreshHost(bad)) << bad;
}

// Missing input is reported through the failure block like any other failure, and no request is
// sent.
TEST_F(TokenRefresh, MissingTokensModelOrConfiguration)
{
    Outcome no_uid;
    // A valid zovo token does not make up for a missing UID token. This case has its own code,
    // 600003, while a missing model or configuration gives 600002.
    Run(Model(nullptr, Fresh()), Config(), no_uid);
    EXPECT_EQ(no_uid.code, 600003);
    EXPECT_EQ(no_uid.message, "token 为空");
    Outcome no_model;
    Run(nullptr, Config(), no_model);
    EXPECT_EQ(no_model.code, 600002);
    Outcome no_config;
    Run(Model(Fresh(), nullptr), nullptr, no_config);
    EXPECT_EQ(no_config.code, 600002);
    EXPECT_TRUE(Refreshes().empty());
}

// The key decides which callers share a refresh. It is the account name if there is one, otherwise
// the end of the refresh token, otherwise "unknown", followed by the zovo flag.
TEST(TokenRefreshKeys, CoalesceKeys)
{
    // With nullopt the model has no token at all, while an empty string gives it a token whose
    // refresh text is empty; both must end in the same fallback.
    auto model = [](std::string name, std::optional<std::string> refresh) {
        auto m = std::make_shared<RuzAccLogonModel>();
        m->accountName = std::move(name);
        if (refresh) m->token = std::make_shared<RuzAccTokenModel>("a", 1, *refresh);
        return RuzAccLogonModelPtr(m);
    };
    using C = RuzUserTokenRefreshCoalescer;
    EXPECT_EQ(C::coalesceKeyForLogonModel(model("alice", "r"), true), "alice@includeZovo=1");
    EXPECT_EQ(C::coalesceKeyForLogonModel(model("alice", "r"), false), "alice@includeZovo=0");
    // Only the last eight characters are used, so "0123456789" becomes "23456789"; a shorter text
    // such as "abc" is taken whole.
    EXPECT_EQ(C::coalesceKeyForLogonModel(model("", "0123456789"), true), "23456789@includeZovo=1");
    EXPECT_EQ(C::coalesceKeyForLogonModel(model("", "abc"), false), "abc@includeZovo=0");
    EXPECT_EQ(C::coalesceKeyForLogonModel(model("", std::nullopt), false), "unknown@includeZovo=0");
    EXPECT_EQ(C::coalesceKeyForLogonModel(model("", ""), false), "unknown@includeZovo=0");
}

// Three calls are made in a row before the queues run, so the second and third find the first
// still in flight and wait for its result.
TEST_F(TokenRefresh, CallersOfOneAccountShareOneFlight)
{
    auto uid = Expired("alice");
    auto model = Model(uid, nullptr);
    // Sized once at the start and not changed afterwards, because the blocks keep references to
    // the elements.
    std::vector<Outcome> outs(3);
    int ignored_after = 0;
    for (size_t i = 0; i < outs.size(); ++i) {
        // The second and third callers' configurations are not used.
        RuzUserTokenRefreshConfigurationPtr config = Config(false);
        if (i > 0) {
            // The zovo flag stays at its default and must match the first caller's false.
            // Otherwise the key would end in includeZovo=1 and these callers would start a refresh
            // of their own.
            auto c = std::make_shared<RuzUserTokenRefreshConfiguration>();
            c->afterUidTokenRefreshed = [&ignored_after](RuzAccLogonModelPtr) { ++ignored_after; };
            config = c;
        }
        Outcome& o = outs[i];
        RuzUserTokenRefresher::refreshTokensForLogonModel(
            model, config,
            [&o](RuzAccLogonModelPtr m, const std::string& s) {
                ++o.calls;
                o.ok = true;
                o.model = m;
                o.summary = s;
            },
            [&o](int64_t code, const std::string&, const Json::Value&) {
                ++o.calls;
                o.code = code;
            });
    }
    ASSERT_TRUE(env.Until([&] { return outs[2].calls > 0; }, 30000));
    env.rt().RunUntilIdle();
    EXPECT_EQ(Refreshes().size(), 1u);
    for (const Outcome& o : outs) {
        EXPECT_EQ(o.calls, 1);
        EXPECT_TRUE(o.ok);
        // The waiting callers receive the very same model object as the first one, not a copy.
        EXPECT_EQ(o.model, outs[0].model);
        EXPECT_EQ(o.summary, "uid=HTTP 已换新；zovo=未检查(includeZovo=NO)");
    }
    EXPECT_EQ(after_uid, 1);
    EXPECT_EQ(ignored_after, 0);
    // Three callers give two waiting lines, as the one that leads the flight does not wait.
    EXPECT_EQ(env.log().Count("Single-Flight 合并等待 key=alice@includeZovo=0"), 2u);
    // The entry is removed once the answers are out, so a later call for this account starts a new
    // refresh.
    EXPECT_EQ(RuzUserTokenRefreshCoalescer::sharedCoalescer()->inFlightCount(), 0u);
}

}  // namespace
