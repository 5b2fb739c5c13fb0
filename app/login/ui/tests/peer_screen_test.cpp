// The sign-in screens against the test peer over TLS on loopback, tried as a
// new user would: the account form with the program's account manager and
// login flow (the daemon a scripted fake RPC server), the QR-code sign-in
// with the program's web-API calls and WebSocket client (the phone played by
// requests at the code's address; lifetime and heartbeat on the virtual
// clock), and the authentication-source chooser's pages.
#include <QApplication>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "app/api/api_text.h"
#include "app/api/base_http_request_mgr.h"
#include "app/api/tests/pipeline_support.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/api/ruz_api_mgr.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/storage/gs_keychain.h"
#include "app/foundation/timer/global_timer.h"
#include "app/login/ruz_login_acc_mgr.h"
#include "app/login/ruz_login_flow_coordinator.h"
#include "app/login/ui/ruz_logon_account_view_controller.h"
#include "app/login/ui/ruz_logon_conflict_view_controller.h"
#include "app/login/ui/ruz_logon_scan_view_controller.h"
#include "app/login/ui/ruz_logon_user_auth_view_controller.h"
#include "app/login/ui/socket_rocket_utility.h"
#include "app/login/ui/tests/account_form_screen.h"
#include "app/login/ui/tests/login_screen.h"
#include "app/login/ui/tests/peer_screen_env.h"
#include "app/testkit/screen.h"
#include "app/service/tests/fake_daemon_link.h"
#include "app/uikit/ui_label.h"
#include "app/widgets/async_load_button.h"
#include "app/widgets/dl_link_label.h"
#include "app/widgets/ruz_input_view.h"
#include "base/urlcode.h"

namespace {

// Runs the sign-in screens against a web API peer started for each case, and checks both what the
// screen shows and what the peer received. PeerScreen owns the peer and the provider settings that
// point at it; the suites derived from it install the program's own services or managers in place
// of the fakes and put the former ones back afterwards. Two clocks are in play: until() pumps
// events in real time while network traffic arrives, and advance() moves the virtual clock for
// lifetimes and heartbeats. A timer step whose effect must reach the peer therefore needs an
// advance() followed by an until().
std::string SourceRoot() { return ZV_SOURCE_ROOT; }

class PeerScreen : public LoginScreen {
protected:
    // The keys and certificates are made once per suite, not per case. The holder is a single
    // static shared by the derived suites, which run one after another, so each makes its own set
    // and frees it at the end.
    static void SetUpTestSuite() { pki_.Make(); }
    static void TearDownTestSuite() { pki_.Free(); }
    void SetUp() override
    {
        std::string error;
        // A fatal failure here leaves SetUp at once and the case body is skipped, but TearDown
        // still runs, so it has to cope with a half-made fixture.
        ASSERT_TRUE(apitest::StartPeer(peer, pki_, SourceRoot() + "/testing/fixtures/webapi_fixture.json", error))
            << error;
        Json::Value v = apitest::PeerSettings(peer.authority(), pki_.ca->CAFile());
        // The refresh case expects this same value back in the X-ClientID header.
        v["client_id"] = "ZvQrc5K7mP2xLn8Vb4Ty";
        logintest::PrepareForPeer(settings_, v);
    }
    void TearDown() override
    {
        // The socket and the timers go first, and the drain runs what they left queued, while the
        // peer and its settings still exist. Only then is the peer stopped and the settings seam
        // released.
        SocketRocketUtility::resetForTesting();
        GlobalTimer::resetForTesting();
        RuzLogonScanSession::setFetchInFlight(false);
        drain();
        peer.Stop();
        ZovoDynamicDomainService::sharedInstance().resetForTesting();
        settings_.reset();
    }
    // The provider settings in force, with the request layer's trust made anew.
    void useSettings(const Json::Value& v) { logintest::UseProviderSettings(settings_, v); }
    // Pumps the main queue and Qt's events in real time until `done`.
    bool until(const std::function<bool()>& done, int ms = 20000)
    {
        // Gives false when the time runs out, so callers wrap it in an assertion. `done` is asked
        // again and again and should be cheap.
        return PumpUntil([this] { drain(); }, done, ms);
    }
    // The requests of one method and path the peer received.
    size_t received(const std::string& method, const std::string& path)
    {
        size_t n = 0;
        // Adds 1 for a matching method and 0 otherwise, so a GET and a DELETE on one path are
        // counted apart.
        for (const auto& r : peer.api().ReceivedOn(path)) n += r.method == method;
        return n;
    }
    // The phone's request at the code's address.
    zv_test::WebReply phone(const std::string& method, const std::string& code, const Json::Value& body = Json::Value(),
                            const std::string& token = std::string())
    {
        // The phone's requests are handed to the peer's handler directly, without passing through
        // the program's request layer or its trust settings.
        zv_test::WebRequest r;
        r.method = method;
        r.path = "/client/v2/qrcode/scan";
        // Only a GET carries the code in its address. For a POST the code belongs in the body, so
        // those callers pass an empty `code`.
        if (method == "GET") r.query = "code=" + code;
        if (!body.isNull()) r.body = zv_test::CompactJson(body);
        r.headers.emplace_back("Content-Type", "application/json");
        if (!token.empty()) r.headers.emplace_back("Authorization", "Bearer " + token);
        return peer.api().Handle(r);
    }

    zv_test::WebApiServer peer;
    std::unique_ptr<ScopedSeam<ProviderSettings>> settings_;
    static inline apitest::PeerPki pki_;
};

// The scan screen with the program's web-API calls and its real socket.
class ScanAgainstPeer : public PeerScreen {
protected:
    RuzLogonScanViewController* scan()
    {
        if (!scan_)
            scan_ = place(new RuzLogonScanViewController(root()), RuzLogonScanViewController::kWidth,
                          RuzLogonScanViewController::kHeight);
        return scan_;
    }
    // A code fetched from the peer and its socket open.
    std::string shown()
    {
        scan()->reloadSqrSubviews();
        // An EXPECT and not an ASSERT, because an ASSERT can only be used in a function that
        // returns nothing. A caller therefore still gets a value after a failure: an empty string
        // if the reply had no key.
        EXPECT_TRUE(until([] { return SocketRocketUtility::instance().socketReadyState() == 1; }))
            << "the status socket never opened: " << SocketRocketUtility::instance().urlString() << " overlay "
            << overlay() << " reply " << zv_test::CompactJson(scan()->sqrDic()) << " state "
            << SocketRocketUtility::instance().socketReadyState() << " error " << scan()->errorLabel()->text().toStdString();
        return scan()->sqrDic()["key"].asString();
    }
    int64_t overlay()
    {
        // Folds status and visibility into one number: status 4 gives 4 when the button is visible
        // and -4 when it is hidden. Status 0 gives 0 in both cases, so 0 does not tell the two
        // apart.
        auto* b = scan()->scanstatusButton();
        return b->isHidden() ? -b->status() : b->status();
    }
    size_t hearts()
    {
        size_t n = 0;
        // Counts only the frames whose body is "heart"; other traffic on the socket's path is left
        // out.
        for (const auto& r : peer.api().ReceivedOn("/client/v2/qrcode/ws")) n += r.method == "WS" && r.body == "heart";
        return n;
    }

    // Puts the program's web-API calls in place of the scripted service for as long as the fixture
    // lives.
    InstalledFake<LogonScreenService> live_{MakeLiveLogonScreenService()};
    RuzLogonScanViewController* scan_ = nullptr;
};

TEST_F(ScanAgainstPeer, ApprovedOnThePhoneSignsInWithThePhonesTokens)
{
    const std::string code = shown();
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(received("GET", "/client/v2/qrcode"), 1u);
    EXPECT_EQ(scan()->socketStatusCode(), 0);
    SaveScreen(mainWindow(), "scan-peer-shown");

    // One heartbeat a second while the socket is open.
    const size_t before = hearts();
    for (int i = 0; i < 3; ++i) {
        advance(1000);
        // Each tick is waited for before the clock moves on. The exact count after the loop then
        // shows that three seconds gave three heartbeats and no extra one.
        ASSERT_TRUE(until([&] { return hearts() >= before + static_cast<size_t>(i) + 1; }, 5000)) << "tick " << i;
    }
    EXPECT_EQ(hearts(), before + 3);

    // The phone scans: overlay 4 and "back".
    ASSERT_EQ(phone("GET", code).status, 200);
    ASSERT_TRUE(until([this] { return overlay() == 4; }));
    EXPECT_TRUE(scan()->statusSubButton()->isVisibleTo(scan()->view()));
    EXPECT_FALSE(scan()->autoLogonButton()->isVisibleTo(scan()->view()));
    SaveScreen(mainWindow(), "scan-peer-scanned");

    // The phone approves as alice: her new tokens arrive and sign in.
    const std::string phoneToken = peer.api().IssueTokens("alice").first;
    Json::Value approve(Json::objectValue);
    approve["key"] = code;
    ASSERT_EQ(phone("POST", "", approve, phoneToken).status, 200);
    ASSERT_TRUE(until([this] { return count("Accounts logonWithScanTokenData") == 1; }));
    Json::Value data;
    const std::string line = lines("Accounts logonWithScanTokenData").front();
    // The journal line is the call's name followed by the token data as JSON, so parsing starts at
    // the first brace. A line without a brace would make substr() throw.
    ASSERT_TRUE(Json::Reader().parse(line.substr(line.find('{')), data)) << line;
    EXPECT_EQ(data["statuscode"].asInt(), 200);
    const std::string access = data["access_token"].asString();
    ASSERT_FALSE(access.empty());
    EXPECT_NE(access, phoneToken) << "the computer gets a pair of its own";
    zv_test::WebRequest info;
    info.method = "GET";
    info.path = "/client/v2/visitor/get-info";
    info.headers.emplace_back("Authorization", "Bearer " + access);
    // Asking the peer with the token proves more than its being non-empty: the peer itself has to
    // accept it.
    EXPECT_EQ(peer.api().Handle(info).status, 200) << "the token is a live one of alice's";
    // The scripted account manager reports success first and the signed-in state after it; the
    // socket must have finished once both are delivered.
    accounts->succeed();
    accounts->changeAccountState(2);
    drain();
    EXPECT_TRUE(SocketRocketUtility::instance().finish());
    // What is on screen as the window turns to the signed-in pages: the code
    // as the phone scanned it, not an expired one.
    SaveScreen(mainWindow(), "scan-peer-signed-in");
    // The two steps stand on either side of the 2000 ms mark: at 1900 ms the scanned overlay is
    // still up, at 2100 ms it has become the expired one.
    advance(1900);
    EXPECT_EQ(overlay(), 4);
    advance(200);
    EXPECT_EQ(overlay(), 1) << "expired 2 s after the sign-in";
    // The expired code is what a user meets on this screen again, after a logout.
    accounts->changeAccountState(0);
    drain();
    SaveScreen(mainWindow(), "scan-peer-after-logout");
}

TEST_F(ScanAgainstPeer, ARefusalOnThePhoneFetchesExactlyOneNewCode)
{
    const std::string code = shown();
    // The refusal names the code in the body and carries no bearer token, unlike the approval
    // above.
    Json::Value deny(Json::objectValue);
    deny["code"] = code;
    deny["action"] = "deny";
    ASSERT_EQ(phone("POST", "", deny).status, 200);
    // The first fetch came from shown(), so a count of 2 means one replacement.
    ASSERT_TRUE(until([this] { return received("GET", "/client/v2/qrcode") == 2; }))
        << "overlay " << overlay() << " status " << scan()->socketStatusCode() << " error "
        << scan()->errorLabel()->text().toStdString() << " socket " << SocketRocketUtility::instance().socketReadyState();
    // The reason must still be readable while the new code is being brought up.
    EXPECT_EQ(scan()->errorLabel()->text(), "Sign-in was refused on the phone");
    ASSERT_TRUE(until([] { return SocketRocketUtility::instance().socketReadyState() == 1; }));
    EXPECT_NE(scan()->sqrDic()["key"].asString(), code);
    // Pumps for about 20 times 10 ms on a condition that is never true, so that a surplus fetch
    // would have time to reach the peer before the count is read again.
    for (int i = 0; i < 20; ++i) until([] { return false; }, 10);
    EXPECT_EQ(received("GET", "/client/v2/qrcode"), 2u) << "one new code, not more";
}

TEST_F(ScanAgainstPeer, TheRefreshCancelsTheCodeAtThePeer)
{
    const std::string code = shown();
    scan()->reloadActionClick();
    ASSERT_TRUE(until([this] { return received("GET", "/client/v2/qrcode") == 2; }));
    // The path holds the old code, which is why it was saved before the refresh. There is no wait
    // for the DELETE itself, so it has to reach the peer before the second fetch does.
    const auto cancels = peer.api().ReceivedOn("/client/v2/qrcode/scan/authorizecode/" + code);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].method, "DELETE");
    EXPECT_EQ(cancels[0].header("X-ClientID"), "ZvQrc5K7mP2xLn8Vb4Ty");
    // The cancelled code is gone at the phone's side too.
    EXPECT_EQ(phone("GET", code).status, 404);
}

TEST_F(ScanAgainstPeer, TheLifetimeEndsAtTheLastTick)
{
    std::string error;
    Json::Value fixture;
    {
        std::ifstream in(SourceRoot() + "/testing/fixtures/webapi_fixture.json");
        ASSERT_TRUE(Json::Reader().parse(in, fixture));
    }
    // The shorter lifetime must be loaded before shown() fetches a code, since it is the fetched
    // code's lifetime that the screen counts down.
    fixture["qr_ttl"] = 3;
    ASSERT_TRUE(peer.api().LoadFixtureText(zv_test::CompactJson(fixture), error)) << error;
    shown();
    // The screen's tick 1 came when it joined its timer; the socket's open
    // wakes only the heartbeat's own timer, not the screen's.
    ASSERT_TRUE(until([&] { return hearts() >= 1; }, 5000));
    EXPECT_EQ(SocketRocketUtility::instance().socketReadyState(), 1);
    // 3 less the tick already taken. The two advances below bring it to 1 and then to the end,
    // where the status turns to 504.
    EXPECT_EQ(scan()->sqrTimeout(), 2);
    EXPECT_EQ(overlay(), 0);
    advance(1000);
    EXPECT_EQ(scan()->sqrTimeout(), 1);
    EXPECT_NE(scan()->socketStatusCode(), 504) << "not sooner than the third tick";
    advance(1000);
    EXPECT_EQ(scan()->socketStatusCode(), 504) << "ttl 3 ends at the third tick";
    EXPECT_EQ(overlay(), 1);
    SaveScreen(mainWindow(), "scan-peer-expired");
}

// The chooser with the program's account manager: the page of the clicked
// source comes from the peer, only an https page opens.
class ChooserAgainstPeer : public PeerScreen {
protected:
    void SetUp() override
    {
        PeerScreen::SetUp();
        // Each case gets a manager of its own; the shared one is kept so that TearDown can put it
        // back.
        previous_ = RuzLoginAccMgr::installShared(RuzLoginAccMgr::create());
        live_ = std::make_unique<InstalledFake<LogonScreenAccounts>>(MakeLiveLogonScreenAccounts());
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the live accounts go before the manager is
        // exchanged, and the peer stops last.
        live_.reset();
        RuzLoginAccMgr::installShared(previous_);
        PeerScreen::TearDown();
    }
    Json::Value Sources()
    {
        Json::Value fixture;
        std::ifstream in(SourceRoot() + "/testing/fixtures/webapi_fixture.json");
        Json::Reader().parse(in, fixture);
        // Takes the list that the fixture holds for bob, so the chooser shows the sources the peer
        // knows. Without a bob the result is an empty array, and the case's check for three items
        // fails.
        for (const Json::Value& a : fixture["accounts"])
            if (a["account"].asString() == "bob")
                return a["client_api"]["GET /v1/oauth/user_auth_source_config/list_by_code"]["list"];
        return Json::Value(Json::arrayValue);
    }
    std::shared_ptr<RuzLoginAccMgr> previous_;
    std::unique_ptr<InstalledFake<LogonScreenAccounts>> live_;
};

TEST_F(ChooserAgainstPeer, ASourceOpensItsPageFromThePeer)
{
    // This id has to turn up twice: in the query for the page and, encoded, in the address that is
    // opened.
    mqtt->sessionClientId = "mqtt-anon-1";
    auto* s = new RuzLogonUserAuthViewController("ent-bob", Sources(), root());
    root()->presentViewController(s, false);
    drain();
    ASSERT_EQ(s->items().size(), 3u);
    SaveScreen(mainWindow(), "userauth-peer-sources");
    // The second item is the source with id 12, as the opened address and the query both confirm.
    click(s->items()[1]);
    ASSERT_TRUE(until([this] { return count("Service openWeb") == 1; }));
    EXPECT_EQ(lines("Service openWeb").front(),
              "Service openWeb https://" + peer.authority() + "/oauth/source/12?client=" + url_encode("mqtt-anon-1"));
    const auto asked = peer.api().ReceivedOn("/v1/oauth/user_auth_source_config/oauth_page");
    ASSERT_EQ(asked.size(), 1u);
    const auto q = asked[0].query_params();
    EXPECT_EQ(q.at("code"), "ent-bob");
    EXPECT_EQ(q.at("user_auth_source_config_id"), "12");
    EXPECT_EQ(q.at("mqtt_client_id"), "mqtt-anon-1");
    EXPECT_TRUE(s->view()->isEnabled());

    // The third source's page is plain http: the error line, nothing opened.
    click(s->items()[2]);
    ASSERT_TRUE(until([this] { return peer.api().ReceivedOn("/v1/oauth/user_auth_source_config/oauth_page").size() == 2; }));
    // The peer has logged the request before its reply reaches the screen, so the error line may
    // be read only after the view is enabled again.
    ASSERT_TRUE(until([s] { return s->view()->isEnabled(); }));
    EXPECT_EQ(s->errorLabel()->text(), "Signing in through the source failed, please try again.");
    EXPECT_EQ(count("Service openWeb"), 1u);
    SaveScreen(mainWindow(), "userauth-peer-plain-page");

    // Without the logon-verify session the page is not asked for.
    mqtt->sessionClientId.clear();
    click(s->items()[0]);
    ASSERT_TRUE(until([s] { return s->view()->isEnabled() && !s->errorLabel()->text().isEmpty(); }));
    EXPECT_EQ(s->errorLabel()->text(), QString::fromUtf8("匿名mqtt未连接"));
    // Still the two requests from the earlier clicks, so the third click sent nothing.
    EXPECT_EQ(peer.api().ReceivedOn("/v1/oauth/user_auth_source_config/oauth_page").size(), 2u);
}

// The account form with the program's account manager and login flow; the
// daemon is a scripted fake RPC server.
class FormAgainstPeer : public AccountFormScreenBase<PeerScreen> {
protected:
    void SetUp() override
    {
        // Has to come first: the settings in the next step need the address of the peer that it
        // starts.
        AccountFormScreenBase<PeerScreen>::SetUp();
        useSettings(logintest::PeerRefreshSettings(peer.authority(), pki_.ca->CAFile()));
        // The program's parts find these objects through their shared instances, so the case's own
        // are installed there and the former ones kept for TearDown.
        previous_mgr_ = RuzLoginAccMgr::installShared(mgr);
        previous_flow_ = RuzLoginFlowCoordinator::installSharedForTesting(flow);
        previous_upgrade_ = RuzUpgradeCheck::Install(upgrade);
        live_ = std::make_unique<InstalledFake<LogonScreenAccounts>>(MakeLiveLogonScreenAccounts());
        daemon.AddMethods({"GetAPIToken", "ConfigGetConfigWithJson", "ChangeTokenInfo", "GetRunningStatus"});
        ASSERT_TRUE(daemon.Start());
        acceptor = service_test::StartFakeDaemonLink(daemon, &queue);
        // The link to the daemon comes up asynchronously. Waiting here keeps a case from signing
        // in before there is a daemon to take the tokens.
        ASSERT_TRUE(until([this] { return acceptor->isReady(); }, 10000));
    }
    void TearDown() override
    {
        drain();
        // Null when SetUp stopped before the link was started, for example because the daemon did
        // not start.
        if (acceptor) acceptor->clearLink();
        RuzRpcVpnManager::installAcceptor(nullptr);
        live_.reset();
        RuzUpgradeCheck::Install(previous_upgrade_);
        RuzLoginFlowCoordinator::installSharedForTesting(previous_flow_);
        RuzLoginAccMgr::installShared(previous_mgr_);
        PeerScreen::TearDown();
    }
    size_t daemonCalls(const std::string& method)
    {
        size_t n = 0;
        for (auto& r : daemon.Requests()) n += r.method == method;
        return n;
    }

    std::shared_ptr<RuzLoginAccMgr> mgr = RuzLoginAccMgr::create();
    std::shared_ptr<RuzLoginFlowCoordinator> flow = RuzLoginFlowCoordinator::create();
    std::shared_ptr<RecordingUpgradeManager> upgrade = std::make_shared<RecordingUpgradeManager>(journal);
    zv_test::FakeRpcDaemon daemon;
    // Declared before `acceptor`, which is started with its address, so that it is destroyed after
    // it.
    rpc::queue_client queue;
    std::shared_ptr<RuzOcRpcAcceptor> acceptor;

private:
    std::shared_ptr<RuzLoginAccMgr> previous_mgr_;
    std::shared_ptr<RuzLoginFlowCoordinator> previous_flow_;
    std::shared_ptr<RuzUpgradeCheck> previous_upgrade_;
    std::unique_ptr<InstalledFake<LogonScreenAccounts>> live_;
};

TEST_F(FormAgainstPeer, ANewUserSignsInByPassword)
{
    auto* f = form();
    // Nothing typed: the account's text, nothing sent.
    signIn();
    EXPECT_EQ(error(), "Please enter your account");
    // The agreement not yet accepted: nothing sent until "AGREE".
    gate.agreed = false;
    type(f->accountTextField(), "alice");
    type(f->passWordTextField(), "alice-secret");
    // The gate may have been asked before this point, so the check is for one more and not for a
    // fixed number.
    const int asked = gate.asked;
    signIn();
    EXPECT_EQ(gate.asked, asked + 1);
    EXPECT_EQ(peer.api().ReceivedOn("/client/v2/visitor/login").size(), 0u);
    // The gate keeps the interrupted logon as a callable. Running it after setting `agreed` plays
    // the user's press on "AGREE".
    ASSERT_TRUE(gate.held);
    gate.agreed = true;
    gate.held();
    // The button loads while the logon runs.
    bool loaded = false;
    // The loading state passes by itself, so it is caught inside the polling condition; a check
    // after the wait would come too late. The wait ends only when both the manager and the login
    // flow are done.
    ASSERT_TRUE(until([&] {
        if (!loaded && f->logonActionView()->isSpinning()) {
            loaded = true;
            SaveScreen(mainWindow(), "form-peer-loading");
        }
        return mgr->accountState() == RuzAccMgr::kLoggedIn && flow->currentPhase() == RuzLoginFlowPhaseCompleted;
    }, 30000))
        << "state " << mgr->accountState() << " phase " << flow->currentPhase() << " error " << error().toStdString();
    const auto logins = peer.api().ReceivedOn("/client/v2/visitor/login");
    ASSERT_EQ(logins.size(), 1u) << "one login, for the one AGREE";
    const Json::Value body = logins[0].json();
    EXPECT_EQ(body["account"].asString(), "alice");
    EXPECT_EQ(body["isrsa"].asString(), "1");
    std::string plain;
    // The password travels encrypted, so the peer decrypts it first. What comes out is the MD5 hex
    // of the typed text, not the text itself.
    ASSERT_TRUE(peer.api().DecryptLoginPassword(body["password"].asString(), plain));
    EXPECT_EQ(plain, RuzMd5Hex("alice-secret")) << "the password as typed, in the login's hashed form";
    EXPECT_TRUE(loaded) << "the button never loaded";
    EXPECT_EQ(peer.api().ReceivedOn("/client/v2/security/otp/check").size(), 1u);
    // The account manager holds the peer's tokens for alice, and the daemon got them.
    const std::string access = mgr->logonModel()->token->access_token;
    zv_test::WebRequest info;
    info.method = "GET";
    info.path = "/client/v2/visitor/get-info";
    info.headers.emplace_back("Authorization", "Bearer " + access);
    EXPECT_EQ(peer.api().Handle(info).status, 200);
    // Waits for at least one call and then checks for exactly one, so a token sent twice is
    // noticed as well.
    ASSERT_TRUE(until([this] { return daemonCalls("ChangeTokenInfo") >= 1; }, 5000));
    EXPECT_EQ(daemonCalls("ChangeTokenInfo"), 1u);
    SaveScreen(mainWindow(), "form-peer-signed-in");
}

TEST_F(FormAgainstPeer, AMobileUserSignsInWithTheTextedCode)
{
    // This case needs the program's web-API calls for the texted code, and only this one in the
    // suite does; the fake returns when the local object goes out of scope.
    InstalledFake<LogonScreenService> liveService(MakeLiveLogonScreenService());
    // The provider's proof marker for code requests, as the peer knows it.
    Json::Value settings = logintest::PeerRefreshSettings(peer.authority(), pki_.ca->CAFile());
    settings["sms_proof_marker"] = "zvSmsMark14chr";
    // The marker must be in force before the code button is clicked, because the peer checks the
    // proof in that request.
    useSettings(settings);
    auto* f = form();
    f->loginChange();
    // The code is asked for at the peer, which checks its proof.
    type(f->mobileTextField(), "13800000001");
    click(f->mobileCodeButton());
    ASSERT_TRUE(until([this] { return peer.api().ReceivedOn("/seccode/send-code").size() == 1; }));
    const Json::Value sent = peer.api().ReceivedOn("/seccode/send-code")[0].json();
    EXPECT_EQ(sent["target"].asString(), "13800000001");
    // The request is at the peer, but its reply may still be queued here; the drain delivers it
    // before the error line and the countdown are read.
    drain();
    EXPECT_EQ(error(), "") << "the peer accepted the request's proof";
    EXPECT_TRUE(f->mobileCodeButton()->isCountingDown());
    SaveScreen(mainWindow(), "form-peer-sms-sent");

    // A wrong code: the peer's refusal, nothing for the daemon.
    type(f->mobileCodeTextField(), "111111");
    signIn();
    // An error line shows that the refusal has come back. Only then do the next two checks, that
    // no one is signed in and the daemon heard nothing, mean anything.
    ASSERT_TRUE(until([this] { return !error().isEmpty(); }, 30000));
    EXPECT_NE(mgr->accountState(), RuzAccMgr::kLoggedIn);
    EXPECT_EQ(daemonCalls("ChangeTokenInfo"), 0u);

    // The texted code signs alice in, and the daemon gets her tokens.
    type(f->mobileCodeTextField(), "246810");
    signIn();
    ASSERT_TRUE(until([&] {
        return mgr->accountState() == RuzAccMgr::kLoggedIn && flow->currentPhase() == RuzLoginFlowPhaseCompleted;
    }, 30000))
        << "state " << mgr->accountState() << " error " << error().toStdString();
    const auto logins = peer.api().ReceivedOn("/client/v2/visitor/login");
    ASSERT_FALSE(logins.empty());
    // The last login is the one to look at, since the try with the wrong code may have left one
    // before it.
    const Json::Value body = logins.back().json();
    EXPECT_EQ(body["logintype"].asString(), "mobile");
    EXPECT_EQ(body["account"].asString(), "13800000001");
    EXPECT_EQ(mgr->logonModel()->token->access_token.empty(), false);
    ASSERT_TRUE(until([this] { return daemonCalls("ChangeTokenInfo") >= 1; }, 5000));
    SaveScreen(mainWindow(), "form-peer-mobile-signed-in");
}

TEST_F(FormAgainstPeer, AMobileAccountWithTwoIdentitiesGetsTheConflictScreen)
{
    auto* f = form();
    f->loginChange();
    type(f->mobileTextField(), "13800000003");
    // The code is typed without being asked for, as the peer takes it for this number from its own
    // data.
    type(f->mobileCodeTextField(), "135790");
    signIn();
    RuzLogonConflictViewController* conflict = nullptr;
    ASSERT_TRUE(until([&] {
        // The cast stays null until the presented screen is the conflict one, so the wait doubles
        // as the check of its type and leaves the pointer ready for use below.
        conflict = qobject_cast<RuzLogonConflictViewController*>(f->presentedViewController());
        return conflict != nullptr;
    }, 30000))
        << "error " << error().toStdString();
    EXPECT_EQ(error(), "") << "a conflict is no error";
    EXPECT_NE(mgr->accountState(), RuzAccMgr::kLoggedIn);
    EXPECT_EQ(daemonCalls("ChangeTokenInfo"), 0u);
    drain();
    SaveScreen(mainWindow(), "form-peer-conflict");
    // Choosing the network member's identity signs in as it.
    conflict->chooseVpn();
    ASSERT_TRUE(until([&] { return mgr->accountState() == RuzAccMgr::kLoggedIn; }, 30000))
        << "state " << mgr->accountState() << " error " << error().toStdString();
    const Json::Value body = peer.api().ReceivedOn("/client/v2/visitor/login").back().json();
    EXPECT_EQ(body["account_identity"].asString(), "vpnid");
    EXPECT_EQ(body["code"].asString(), "135790");
}

TEST_F(FormAgainstPeer, AWrongPasswordShowsThePeersRefusal)
{
    // What the account manager says for the peer's refusal (HTTP 401, business code 401001).
    int64_t code = 0;
    std::string expected;
    bool answered = false;
    // Asks the manager directly first, to learn its wording for this refusal; the form is then
    // held to the same text instead of one copied into the case.
    mgr->logonWithAccount(
        "alice", "not-alices", [](RuzAccLogonModelPtr) {},
        [&](int64_t c, const std::string& m, const Json::Value&) {
            code = c;
            expected = m;
            answered = true;
        });
    ASSERT_TRUE(until([&] { return answered; }, 30000));
    // The manager passes on the HTTP status here and not the business code.
    ASSERT_EQ(code, 401);
    ASSERT_FALSE(expected.empty());

    auto* f = form();
    type(f->accountTextField(), "alice");
    type(f->passWordTextField(), "not-alices");
    signIn();
    ASSERT_TRUE(until([this] { return !error().isEmpty(); }, 30000));
    EXPECT_EQ(error().toStdString(), expected);
    // The button must be free again after the refusal, or the user could not correct the password.
    EXPECT_FALSE(f->logonActionView()->isSpinning());
    EXPECT_NE(mgr->accountState(), RuzAccMgr::kLoggedIn);
    EXPECT_EQ(daemonCalls("ChangeTokenInfo"), 0u);
    SaveScreen(mainWindow(), "form-peer-wrong-password");
}

}  // namespace
