// The QR-code sign-in on the virtual clock: fetching, the code shown with its
// lifetime, the socket's messages (scanned, confirmed, refused, the visitor
// reason), the refresh with its cancel, the trusted-address rule and the
// expired look after a sign-in. The socket itself is left out: its
// notifications are posted as the utility posts them.
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/timer/global_timer.h"
#include "app/login/ui/ruz_logon_scan_view_controller.h"
#include "app/login/ui/socket_rocket_utility.h"
#include "app/login/ui/tests/login_screen.h"

namespace {

// Stands in for the service's answer to getQRCode. Tests vary only the socket address and the
// lifetime in seconds; key and wssdomain come back later in the cancel request as
// "api.example.test|k-1".
Json::Value Reply(const std::string& wss = "wss://api.example.test/qr/socket?key=k-1", int64_t ttl = 120)
{
    Json::Value r(Json::objectValue);
    r["qrdata"] = "https://api.example.test/client/v2/qrcode/scan?code=qr-1";
    r["wss"] = wss;
    r["ttl"] = Json::Int64(ttl);
    r["key"] = "k-1";
    r["wssdomain"] = "api.example.test";
    return r;
}

// The body of a socket message, passed as the notification's userInfo. A test adds further fields
// itself, such as access_token for a confirmed sign-in.
Json::Value Message(int64_t status, const std::string& reason = "")
{
    Json::Value m(Json::objectValue);
    m["statuscode"] = Json::Int64(status);
    m["reason"] = reason;
    return m;
}

// The socket utility, the shared timer and the fetch-in-flight flag are process-wide, so they
// outlive a test. The constructor and destructor put them back, or one test's code would leak into
// the next.
class ScanScreen : public LoginScreen {
protected:
    ScanScreen()
    {
        // The trusted domain is added before any screen exists, since scan() builds the controller
        // on first use. Without it the default reply's wss address would not count as trusted.
        Json::Value v = apitest::Env::DefaultSettings();
        v["trusted_service_domains"].append("*.example.test");
        settings_ = std::make_unique<ScopedSeam<ProviderSettings>>(std::make_shared<ProviderSettings>(v));
        // A flag left set by a test that ended during a fetch would make the next reload send
        // nothing.
        RuzLogonScanSession::setFetchInFlight(false);
        // No handshake leaves the machine: the socket stays "connecting".
        SocketRocketUtility::setOpenerForTesting([](QWebSocket*, const QUrl&) {});
    }
    // Runs before LoginScreen's destructor, so the socket and timer are reset while the base
    // fixture's members still exist.
    ~ScanScreen() override
    {
        SocketRocketUtility::setOpenerForTesting(nullptr);
        SocketRocketUtility::resetForTesting();
        GlobalTimer::resetForTesting();
        RuzLogonScanSession::setFetchInFlight(false);
    }
    // Built once, on the first call, and the same pointer is returned afterwards. A test can
    // therefore set up reachability or short links before the screen exists.
    RuzLogonScanViewController* scan()
    {
        if (!scan_)
            scan_ = place(new RuzLogonScanViewController(root()), RuzLogonScanViewController::kWidth,
                          RuzLogonScanViewController::kHeight);
        return scan_;
    }
    void post(const char* name, const Json::Value& info = Json::Value())
    {
        // The drain runs what the observers queued, so a test can check the screen straight after
        // post().
        NotificationCenter::Default().Post(name, nullptr, info);
        drain();
    }
    // A code on screen, its socket "open".
    void shown(const Json::Value& reply = Reply())
    {
        // The order matters: the reload sends the request that answer() then replies to.
        scan()->reloadSqrSubviews();
        service->answer(reply);
        drain();
        // The opener set in the constructor does nothing, so no real open would arrive; the note
        // is posted by hand.
        post(kWebSocketDidOpenNote);
    }
    // Folds visibility and status into one number: 4 is a visible button with status 4, -2 a
    // hidden one with status 2. Status 0 gives 0 either way, so check isHidden() itself in that
    // case.
    int64_t overlay() { return scan()->scanstatusButton()->isHidden() ? -scan()->scanstatusButton()->status() : scan()->scanstatusButton()->status(); }

    std::unique_ptr<ScopedSeam<ProviderSettings>> settings_;
    RuzLogonScanViewController* scan_ = nullptr;
};

TEST_F(ScanScreen, ACodeIsShownAndLivesItsTtl)
{
    scan()->reloadSqrSubviews();
    EXPECT_EQ(lines("Service getQRCode"), std::vector<std::string>{"Service getQRCode"});
    // The first request is still unanswered, so neither the click nor a direct reload may send
    // another one or a cancel.
    scan()->reloadActionClick();
    scan()->reloadSqrSubviews();
    EXPECT_EQ(count("Service getQRCode"), 1u) << "a refresh during a fetch sends none";
    EXPECT_EQ(count("Service deleteQRCode"), 0u);
    // With ttl 3, tick 1 comes at once and leaves 2, tick 2 comes after 1 s and tick 3 after 2 s.
    // The code thus expires after two seconds of virtual time, not three.
    service->answer(Reply("wss://api.example.test/qr/socket?key=k-1", 3));
    drain();
    EXPECT_EQ(scan()->socketStatusCode(), 0);
    EXPECT_EQ(scan()->sqrTimeout(), 2) << "the shared timer ticks at once when the screen joins it: tick 1";
    EXPECT_FALSE(scan()->statusSubButton()->isVisibleTo(scan()->view()));
    EXPECT_TRUE(scan()->autoLogonButton()->isVisibleTo(scan()->view()));
    EXPECT_EQ(SocketRocketUtility::instance().urlString(), "wss://api.example.test/qr/socket?key=k-1");
    // The socket is given the full ttl from the reply, not the 2 already counted down on the
    // screen.
    EXPECT_EQ(SocketRocketUtility::instance().timeout(), 3);
    SaveScreen(mainWindow(), "scan-shown");
    advance(1000);
    EXPECT_NE(scan()->socketStatusCode(), 504);
    EXPECT_EQ(scan()->scanstatusButton()->status(), 0);
    advance(1000);
    EXPECT_EQ(scan()->socketStatusCode(), 504) << "ttl 3 ends at the third tick";
    EXPECT_EQ(scan()->scanstatusButton()->status(), 1);
    EXPECT_EQ(scan()->scanstatusButton()->currentTitle(), "Code expired, click to refresh");
    SaveScreen(mainWindow(), "scan-expired");
}

TEST_F(ScanScreen, ScannedThenConfirmedLogsOnWithTheMessage)
{
    shown();
    post(kWebSocketdidReceiveMessageNote, Message(202));
    EXPECT_EQ(overlay(), 4);
    EXPECT_EQ(scan()->scanstatusButton()->currentTitle(), "Scanned, confirm on your phone");
    EXPECT_TRUE(scan()->statusSubButton()->isVisibleTo(scan()->view()));
    EXPECT_FALSE(scan()->autoLogonButton()->isVisibleTo(scan()->view()));
    SaveScreen(mainWindow(), "scan-scanned");
    // The whole message is handed on to the sign-in, which is why the token is looked for in the
    // journal line below.
    Json::Value ok = Message(200);
    ok["access_token"] = "tok-a";
    post(kWebSocketdidReceiveMessageNote, ok);
    EXPECT_EQ(count("Accounts logonWithScanTokenData"), 1u);
    EXPECT_NE(lines("Accounts logonWithScanTokenData").front().find("\"access_token\":\"tok-a\""), std::string::npos);
    accounts->succeed();
    EXPECT_EQ(count("RUZAnalyticsManager click 登录|登录_登录|APP扫码"), 1u);
    // The two seconds count from this state change: at 1900 ms the scanned look is still up, at
    // 2100 ms it has expired. The default ttl of 120 is far off, so the lifetime cannot be what
    // ends it.
    accounts->changeAccountState(2);
    drain();
    advance(1900);
    EXPECT_EQ(overlay(), 4) << "the look stays until 2 s after the sign-in";
    advance(200);
    EXPECT_EQ(scan()->socketStatusCode(), 504);
    EXPECT_EQ(overlay(), 1);
    EXPECT_TRUE(SocketRocketUtility::instance().finish());
}

TEST_F(ScanScreen, ARefusalAndTheCloseFetchExactlyOneNewCode)
{
    shown();
    // Drops the request made by shown(), so the counts below cover only what follows the refusal.
    clearJournal();
    post(kWebSocketdidReceiveMessageNote, Message(403));
    EXPECT_EQ(scan()->errorLabel()->text(), "Sign-in was refused on the phone");
    // Hidden, with status 2: the refusal is told by the error label, not by the overlay.
    EXPECT_EQ(overlay(), -2);
    SaveScreen(mainWindow(), "scan-refused");
    post(kWebSocketDidCloseNote);
    EXPECT_EQ(lines("Service getQRCode"), std::vector<std::string>{"Service getQRCode"});
    // The new request is still unanswered here, so a second close must not add another.
    post(kWebSocketDidCloseNote);
    EXPECT_EQ(count("Service getQRCode"), 1u);
}

TEST_F(ScanScreen, ACloseAfterAScanOnlyExpiresAtTheNextTick)
{
    shown();
    post(kWebSocketdidReceiveMessageNote, Message(202));
    post(kWebSocketDidCloseNote);
    // The journal was not cleared, so this one request is the one from shown(); unlike after a
    // refusal, the close adds none.
    EXPECT_EQ(count("Service getQRCode"), 1u);
    EXPECT_EQ(overlay(), 4);
    // One tick is enough although nearly all of the 120 s remain, so it is the close that ends the
    // code.
    advance(1000);
    EXPECT_EQ(overlay(), 1);
}

TEST_F(ScanScreen, TheRefreshCancelsTheCodeFirst)
{
    shown();
    clearJournal();
    scan()->reloadActionClick();
    // Only the cancel is out at this point. The new fetch waits for its answer, built from the
    // reply's wssdomain and key.
    EXPECT_EQ(lines("Service"), std::vector<std::string>{"Service deleteQRCode api.example.test|k-1"});
    // A failed cancel must not block the refresh: the fetch follows all the same.
    service->fail(404201, "gone");
    EXPECT_EQ(lines("Service getQRCode"), std::vector<std::string>{"Service getQRCode"});
}

TEST_F(ScanScreen, FailuresShowTheOverlayAndTheMessage)
{
    reach->Set(false);
    // Without a network the reload stops before any request and shows status 3, while a failed
    // request below shows status 1.
    scan()->reloadSqrSubviews();
    EXPECT_EQ(overlay(), 3);
    EXPECT_EQ(count("Service getQRCode"), 0u);
    SaveScreen(mainWindow(), "scan-error");
    reach->Set(true);
    scan()->reloadSqrSubviews();
    service->fail(500, "The server is busy");
    EXPECT_EQ(overlay(), 1);
    EXPECT_EQ(scan()->errorLabel()->text(), "The server is busy");
    // Also shows that a failed fetch clears the way for the next one, as this reload has to send a
    // request to be answered.
    shown();
    post(kWebSocketdidReceiveMessageNote, Message(200));
    accounts->fail(600004, "");
    EXPECT_EQ(scan()->errorLabel()->text(), "token empty");
    EXPECT_EQ(overlay(), 1);
}

TEST_F(ScanScreen, OnlyATrustedWssAddressOpensTheSocket)
{
    // Three of these have the trusted host and fail on something else: the ws scheme, the https
    // scheme, the user name before the host. The second has the right scheme but a host outside
    // *.example.test.
    for (const char* bad : {"ws://api.example.test/qr", "wss://evil.example.org/qr", "https://api.example.test/qr",
                            "wss://user@api.example.test/qr"}) {
        SCOPED_TRACE(bad);
        // Each round must send its own request, however the round before it left the flag.
        RuzLogonScanSession::setFetchInFlight(false);
        scan()->reloadSqrSubviews();
        service->answer(Reply(bad));
        drain();
        EXPECT_EQ(overlay(), 3);
        // No socket and no stored address: the utility was not started with the refused one, so it
        // has nothing to reconnect to.
        EXPECT_EQ(SocketRocketUtility::instance().socket(), nullptr);
        EXPECT_TRUE(SocketRocketUtility::instance().urlString().empty());
    }
    // A plain http cancel address is never used: the refresh fetches at once.
    Json::Value r = Reply();
    // The wss address stays the trusted default, so the code is shown as usual and only the cancel
    // address is at fault.
    r["wssdomain"] = "http://api.example.test";
    shown(r);
    clearJournal();
    scan()->reloadActionClick();
    EXPECT_EQ(lines("Service"), std::vector<std::string>{"Service getQRCode"});
}

TEST_F(ScanScreen, TheVisitorReasonBecomesALink)
{
    service->shortLinks[28] = "https://s.example.test/personal";
    shown();
    // Read from the string table rather than written out, so the message sent and the label
    // expected share one text.
    const std::string reason = LocalizedString("RUZ_API_ERROR_403021");
    post(kWebSocketdidReceiveMessageNote, Message(403021, reason));
    EXPECT_EQ(scan()->errorLabel()->text(), QString::fromStdString(reason));
    EXPECT_EQ(scan()->errorLabel()->y(), 16);
    ASSERT_EQ(scan()->errorLabel()->clickItems().size(), 1u);
    // Calls the link's block with its own body, as a tap would, so the test does not depend on
    // where the text is laid out.
    auto item = scan()->errorLabel()->clickItems().front();
    item->clickBlock(item->transmitBody);
    drain();
    EXPECT_EQ(lines("RuzWebPageRouter"), std::vector<std::string>{"RuzWebPageRouter open https://s.example.test/personal"});
    SaveScreen(mainWindow(), "scan-visitor");
}

TEST_F(ScanScreen, TheAutomaticLogonSwitch)
{
    click(scan()->autoLogonButton());
    drain();
    EXPECT_FALSE(RuzConfigurationManager::defaultManager()->model()->autoLogon());
    EXPECT_EQ(count("RUZAnalyticsManager click 登录|登录_扫码登录_自动登录|关闭"), 1u);
    // Set through the manager, not the button, so the button has to follow a change made
    // elsewhere.
    RuzConfigurationManager::setAutoLogon(true);
    drain();
    EXPECT_TRUE(scan()->autoLogonButton()->isSelected());
}

TEST(RuzLogonScanSession, MessagesOfAnyShapeAreReadSafely)
{
    RuzLogonScanSession s;
    // Covers a root that is not an object, a status that is text or an object, a number far beyond
    // 64 bits, and a reason that is not text. JsonCpp can throw on such conversions; the loop
    // checks no result and passes if nothing throws.
    for (const char* text : {"null", "[]", "{\"statuscode\":\"202\"}", "{\"statuscode\":{}}",
                             "{\"statuscode\":1e300}", "{\"statuscode\":-5,\"reason\":7}"}) {
        Json::Value v;
        Json::Reader().parse(text, v);
        auto out = s.handleMessage(v, "x");
        (void)out;
    }
    Json::Value v;
    Json::Reader().parse("{\"statuscode\":\"202\"}", v);
    // A status sent as text still counts: "202" is read as 202.
    EXPECT_EQ(s.handleMessage(v, "x").statusCode, 202);
    // Each field has the wrong type, so there is neither an image to show nor a socket to open.
    Json::Reader().parse("{\"qrdata\":{},\"wss\":[],\"ttl\":\"abc\"}", v);
    auto reply = s.setSqrDic(v);
    EXPECT_FALSE(reply.showImage);
    EXPECT_FALSE(reply.openSocket);
}

}  // namespace
