// The action dispatcher, from the pushed bytes to the effect: each message
// goes through the action-code parse and the normalisation as the session
// manager does, then to the dispatcher, whose effects land on recording
// fakes of the account manager, the VPN facade and the alerts, the message
// manager, the web-page router and the single-sign-on links; the campaigns'
// reach reports reach the provider's test peer.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/api/tests/pipeline_support.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/messaging/mqtt/fake_mqtt_handler_host.h"
#include "app/messaging/mqtt/ruz_mqtt_payload.h"
#include "app/messaging/mqtt/ruz_mqtt_push_fields.h"
#include "app/messaging/mqtt/ruz_mqtt_receive_handler.h"
#include "app/messaging/mqtt/ruz_mqtt_session.h"
#include "app/testkit/neighbours/login_neighbour_fakes.h"
#include "app/testkit/neighbours/window_neighbour_fakes.h"

namespace {

// Set as the signed-in account's id in SignIn and again for each table row. The "offline of this
// member" row names the same id and has effects, while the row naming another member has none.
constexpr const char* kOwnVpnid = "vpn-alice-77";

// Parses with the same function the tests use for delivered payloads. A text that does not parse
// is a non-fatal failure and the caller goes on with whatever v holds.
Json::Value DispatchJson(const std::string& text)
{
    Json::Value v;
    std::string error;
    EXPECT_TRUE(RuzMqttParsePayload(text, v, error)) << error << ": " << text;
    return v;
}

// What the dispatcher does is recorded in several places: typed lists in the host, message and
// account fakes, one journal shared by the router and the sign-on service, and the effects texts
// written by the handlers set here. Effects() merges them into one list.
class MqttDispatcher : public apitest::PeerFixture {
protected:
    void SetUp() override
    {
        PeerFixture::SetUp();
        if (HasFatalFailure()) return;
        host = std::make_shared<RecordingMqttHandlerHost>();
        // Install returns the instance it replaces. Each previous one is kept so that TearDown can
        // put it back for the tests that follow.
        prev_host_ = RuzMqttHandlerHost::Install(host);
        journal = std::make_shared<NeighbourJournal>();
        router = std::make_shared<RecordingWebPageRouter>(journal);
        prev_router_ = RuzWebPageRouter::Install(router);
        sso = std::make_shared<RecordingZovoAuthService>(journal);
        sso->answer = "https://127.0.0.1/sso?ticket=t1";
        prev_sso_ = ShellZovoAuthService::Install(sso);
        messages = std::make_shared<FakeMessageManager>();
        prev_messages_ = RuzMessageManager::Install(messages);
        dispatcher = RuzMqttReceiveDispatcher::create();
        dispatcher->setMobileAuthorisationHandler(
            [this](int64_t kind, const Json::Value&) { effects.push_back("mobileAuth " + std::to_string(kind)); });
        // The device name is added only when a record comes along, so hiding the prompt without
        // one reads "twin 0" and showing it for alice-pc reads "twin 1 alice-pc".
        dispatcher->setTwinLogonHandler([this](bool show, const std::optional<RuzAuthVerifyModel>& m) {
            effects.push_back(std::string("twin ") + (show ? "1" : "0") + (m ? " " + m->device_name() : ""));
        });
        // The arguments are written as compact JSON. A JSON object here keeps its keys sorted, so
        // the expected texts in the table list them alphabetically, not in the order of the
        // delivered payload.
        env.acc().setPromptMessageHandler([this](int64_t type, const Json::Value& args) {
            effects.push_back("prompt " + std::to_string(type) + " " + ruzmqtt::CompactText(args));
        });
        memberLogin_ = NotificationCenter::Default().AddObserver(
            RuzMqttMemberLoginNotification, nullptr,
            [this](const Notification& n) { effects.push_back("member-login " + ruzmqtt::Text(n.userInfo, "member")); });
        SignIn();
    }
    // Work already queued and reports still under way are finished first, while the fakes are
    // installed. The wait is an EXPECT, so a report that hangs fails the test but the previous
    // instances are still restored, in the reverse order of SetUp.
    void TearDown() override
    {
        env.rt().RunUntilIdle();
        EXPECT_TRUE(env.Until([this] { return ReachCalls() == 0; }, 10000)) << "a reach report is still on its way";
        // The observer's block captures this fixture, so it has to be gone before the fixture is.
        memberLogin_.reset();
        RuzMessageManager::Install(prev_messages_);
        ShellZovoAuthService::Install(prev_sso_);
        RuzWebPageRouter::Install(prev_router_);
        RuzMqttHandlerHost::Install(prev_host_);
        PeerFixture::TearDown();
    }
    void SignIn()
    {
        env.acc().signIn(peer->api().IssueTokens("alice").first);
        env.acc().setVpnid(kOwnVpnid);
    }
    // The reach reports asked for and not yet answered.
    int ReachCalls()
    {
        return int(env.log().Count("[MQTT-Handler] campaign reach report asked for ")) -
               int(env.log().Count("[MQTT-Handler] campaign reach report sent for ")) -
               int(env.log().Count("[MQTT-Handler] campaign reach report failed for "));
    }
    // The bytes as the broker delivers them: the code from the raw payload,
    // the normalised payload to the dispatcher.
    int64_t Deliver(const std::string& bytes, int64_t code_override = -1)
    {
        const int64_t code = code_override >= 0 ? code_override : RuzMqttSession::_handleMqttMsgWithData(bytes);
        dispatcher->receiveMqttActionWithType(code, RuzMqttNormalizedPayload(DispatchJson(bytes)));
        env.rt().RunUntilIdle();
        return code;
    }
    // Every effect, in a fixed order of kinds.
    std::vector<std::string> Effects(const FakeAccMgr& acc)
    {
        std::vector<std::string> out;
        if (host->disconnects) out.push_back("vpn disconnect x" + std::to_string(host->disconnects));
        for (const auto& u : acc.unbindQuestions())
            out.push_back("unbind " + std::to_string(u.kind) + (u.zovo ? " maker" : ""));
        // The fake records two flags and preserving is looked at first: "logout keep" is a
        // preserving logout, "logout clean" a clean one, and plain "logout" has neither flag.
        for (const auto& l : acc.logouts())
            out.push_back(std::string(l.preserving ? "logout keep " : l.clean ? "logout clean " : "logout ") + l.message);
        if (acc.postLogonCalls()) out.push_back("refresh x" + std::to_string(acc.postLogonCalls()));
        if (acc.oathClears()) out.push_back("clear approval");
        for (const auto& m : messages->inserted) out.push_back("message " + ruzmqtt::Text(m, "id"));
        for (const auto& a : host->alerts) {
            const auto& r = a->request;
            // A dash stands for an alert without a cancel button, while an empty title or message
            // leaves its place empty. "alert ||-|OK" is therefore an alert with no texts and a
            // single OK button.
            out.push_back("alert " + r.title + "|" + r.message + "|" + (r.cancelTitle ? *r.cancelTitle : "-") + "|" +
                          r.confirmTitle);
        }
        for (const auto& e : effects) out.push_back(e);
        // The journal comes last, so a page opened after a pressed button follows the alert in the
        // list even though they come from different fakes.
        for (const auto& j : *journal) out.push_back(j);
        return out;
    }

    std::shared_ptr<RecordingMqttHandlerHost> host;
    std::shared_ptr<NeighbourJournal> journal;
    std::shared_ptr<RecordingWebPageRouter> router;
    std::shared_ptr<RecordingZovoAuthService> sso;
    std::shared_ptr<FakeMessageManager> messages;
    std::shared_ptr<RuzMqttReceiveDispatcher> dispatcher;
    std::vector<std::string> effects;

private:
    std::shared_ptr<RuzMqttHandlerHost> prev_host_;
    std::shared_ptr<RuzWebPageRouter> prev_router_;
    std::shared_ptr<ShellZovoAuthService> prev_sso_;
    std::shared_ptr<RuzMessageManager> prev_messages_;
    NotificationToken memberLogin_;
};

struct DispatchRow {
    // Before delivery: the VPN status, signed in or not, the unbind answer.
    // After it: a button of the first alert pressed ("confirm", "cancel").
    DispatchRow(const char* n, std::string b, int64_t c, std::vector<std::string> e, int32_t v = 0, bool in = true,
                bool unbind = false, std::string p = "", int64_t given = -1)
        : name(n), bytes(std::move(b)), code(c), effects(std::move(e)), vpn(v), signedIn(in), unbindLogsOut(unbind),
          press(std::move(p)), codeOverride(given)
    {
    }
    const char* name;
    std::string bytes;
    // The code expected from Deliver. It is 0 for an action that is not recognised, including one
    // that stands only inside params.
    int64_t code;
    // The complete list in the order of Effects(), compared as a whole: an empty list states that
    // the message has no effect, and an extra effect fails the row just as a missing one does.
    std::vector<std::string> effects;
    // Given to the host as its VPN status. The rows that log out expect a disconnect at 1 or 2 and
    // none at 0; an unbind that ends in a refresh expects none even at 2.
    int32_t vpn;
    bool signedIn;
    // The scripted answer of the account manager to an unbind question: true leads to a logout,
    // false to a refresh.
    bool unbindLogsOut;
    std::string press;
    // -1 leaves the code to be read from the bytes.
    int64_t codeOverride;
};

}  // namespace

TEST_F(MqttDispatcher, ActionTextToCodeToEffect)
{
    // Sign-on applies only when is_internal_open is set and the address is https on the provider's
    // host. The rows vary one condition at a time: another host, http instead of https, the flag
    // set to "0", and an address whose part before the @ looks like the provider although the real
    // host follows the @.
    const std::string kCampaignUrl = "https://127.0.0.1/activity/spring";
    // The payloads are raw strings, so the \n in the first row is a JSON escape that the parser
    // turns into a line break; the expected text shows it trimmed together with the outer spaces.
    // In the row for window type 2, the url inside args is expected at the top level, while args
    // itself and the null position are gone. Where window_type and type are both given, as "3" and
    // 0, the prompt carries 3.
    const std::vector<DispatchRow> rows = {
        // Passive logouts: the VPN goes down first, only while up or coming up.
        {"logout with a message", R"({"action":"logout","from":"change-device","message":"  已在另一台电脑登录 \n"})", 2,
         {"vpn disconnect x1", "logout keep 已在另一台电脑登录"}, 2},
        {"logout without a message", R"({"action":"logout","message":"  "})", 2,
         {"logout keep Your account has signed in on another device"}},
        {"maker logout keeps the cache", R"({"action":"zovo-logout"})", 905,
         {"vpn disconnect x1", "logout Your account has signed in on another device"}, 1},
        // Security logouts.
        {"relogin from change-pwd", R"({"action":"relogin","from":"change-pwd"})", 3,
         {"vpn disconnect x1", "logout 您的密码已被修改，请重新登录"}, 2},
        {"relogin from destroy-account", R"({"action":"relogin","from":"destroy-account"})", 29,
         {"logout clean 您的账号已被注销"}},
        {"relogin from anywhere else", R"({"action":"relogin"})", 28, {"refresh x1"}},
        {"reset keeps the account", R"({"action":"reset"})", 4, {"logout keep 您的 UID 已被重置，请重新登录"}},
        {"delete-uid as a text is unknown", R"({"action":"delete-uid"})", 0, {}},
        {"code 5 deletes the UID", R"({})", 5, {"logout clean 您的 UID 已被删除"}, 0, true, false, "", 5},
        // Binds refresh; unbinds ask the account manager.
        {"bind-weixin", R"({"action":"bind-weixin"})", 6, {"refresh x1"}},
        {"unbind-mobile of the login's number", R"({"action":"unbind-mobile"})", 9,
         {"vpn disconnect x1", "unbind 1", "logout clean unbind"}, 2, true, true},
        {"unbind-mobile of an account-name login", R"({"action":"unbind-mobile"})", 9, {"unbind 1", "refresh x1"}, 2},
        {"maker unbind of WeChat", R"({"action":"zovo-unbind-weixin"})", 904, {"unbind 0 maker", "refresh x1"}},
        {"unbind-apple-id", R"({"action":"unbind-apple-id"})", 11, {"unbind 2", "refresh x1"}},
        {"member-name-changed", R"({"action":"member-name-changed"})", 909, {"refresh x1"}},
        {"change-dns", R"({"action":"change-dns"})", 15, {"refresh x1"}},
        // Member online and offline.
        {"offline of this member", R"({"action":"online-offline","event":"offline","platform":1,"member":"vpn-alice-77"})",
         909, {"clear approval", "twin 0"}},
        {"offline of another member", R"({"action":"online-offline","event":"offline","platform":1,"member":"vpn-bob"})",
         909, {}},
        {"offline on platform 2", R"({"action":"online-offline","event":"offline","platform":2})", 909, {}},
        {"offline signed out", R"({"action":"online-offline","event":"offline","platform":4})", 909, {}, 0, false},
        {"online in params", R"({"action":"online-offline","params":{"event":"online","platform":"4"}})", 909,
         {"refresh x1"}},
        // Hand-offs.
        {"change of device", R"({"action":"2fa-change-device","code":"918273","token":"otp-secret-1"})", 14,
         {"mobileAuth 0"}},
        {"random code", R"({"action":"mca-random-code-login","params":{"code":"5566"}})", 22, {"mobileAuth 1"}},
        {"online reminder", R"({"action":"online-reminder","device_name":"alice-pc"})", 12, {"twin 1 alice-pc"}},
        {"2fa-mobile-auth is logged only", R"({"action":"2fa-mobile-auth"})", 20, {}},
        {"Wi-Fi notice", R"({"action":"disable-wifi-account"})", 32, {}},
        {"an action only inside params", R"({"params":{"action":"logout"}})", 0, {}},
        {"message", R"({"action":"message","id":"m-17","title":"维护通知"})", 25, {"message m-17"}},
        {"member login", R"({"action":"member-login","member":"vpn-bob"})", 27, {"member-login vpn-bob"}},
        // Windows: the platform gate, then by window type.
        {"window for iOS and Mac", R"({"action":"window","receive_platform":["iOS","Mac"],"type":0,"args":{"title":"公告","content":"<b>今晚</b> 维护"}})",
         31, {"alert 公告|<b>今晚</b> 维护|-|OK"}},
        {"window for macOS in upper case", R"({"action":"window","receive_platform":[" ","MACOS",3],"args":{"title":"t"}})",
         31, {"alert t||-|OK"}},
        {"window for iOS only", R"({"action":"window","receive_platform":["ios"],"args":{"title":"t"}})", 31, {}},
        {"window for no platform", R"({"action":"window","receive_platform":[],"args":{"title":"t"}})", 31, {}},
        {"window without receive_platform", R"({"action":"window","args":{"title":"t"}})", 31, {}},
        {"window with a text for receive_platform", R"({"action":"window","receive_platform":"mac"})", 31, {}},
        {"window type 2 without window_type",
         R"({"action":"window","receive_platform":["mac"],"type":2,"delay":5,"from":"ops","position":null,"args":{"url":"https://127.0.0.1/p"}})",
         31,
         {R"(prompt 2 {"action":"window","delay":5,"from":"ops","receive_platform":["mac"],"type":2,"url":"https://127.0.0.1/p"})"}},
        {"window_type wins over type",
         R"({"action":"window","receive_platform":["mac"],"type":0,"window_type":"3","args":"no object"})", 31,
         {R"(prompt 3 {"action":"window","receive_platform":["mac"],"type":0,"window_type":"3"})"}},
        {"window with buttons, confirmed",
         R"({"action":"window","receive_platform":["mac"],"window_type":4,"args":{"title":"升级","content":"新版本","jump_url":"https://127.0.0.1/up","open_type":1,"confirm":{"text":"  去看看 "},"cancel":{"text":"稍后"}}})",
         31, {"alert 升级|新版本|稍后|去看看", "RuzWebPageRouter openMqttJump 1 https://127.0.0.1/up"}, 0, true, false,
         "confirm"},
        {"window with buttons, cancelled, default confirm",
         R"({"action":"window","receive_platform":["mac"],"window_type":4,"args":{"jump_url":"https://127.0.0.1/up","confirm":{"text":" "}}})",
         31, {"alert ||-|OK"}, 0, true, false, "cancel"},
        // Campaigns: the image to the dialog queue, texts as an alert.
        {"image campaign with is_internal_open 1",
         R"({"action":"campaign","push_config_id":" 4411 ","trigger_type_id":2,"image":" https://127.0.0.1/c.png ","url":")" +
             kCampaignUrl + R"(","is_internal_open":"1"})",
         910,
         {R"(prompt 4 {"height":600,"id":{"campaign":true,"internal":true,"jumpUrl":"https://127.0.0.1/activity/spring"},"url":"https://127.0.0.1/c.png","width":800})"}},
        {"image campaign to an outside address is not signed on",
         R"({"action":"campaign","image":"https://127.0.0.1/c.png","url":"https://ads.example.org/x","is_internal_open":1})",
         910,
         {R"(prompt 4 {"height":600,"id":{"campaign":true,"internal":false,"jumpUrl":"https://ads.example.org/x"},"url":"https://127.0.0.1/c.png","width":800})"}},
        {"text campaign with an empty url", R"({"action":"campaign","title":"春季活动","content":"折扣","url":""})", 910,
         {"alert 春季活动|折扣|Cancel|Go now"}, 0, true, false, "confirm"},
        {"text campaign signed on",
         R"({"action":"campaign","title":"活动","url":")" + kCampaignUrl + R"(","is_internal_open":true})", 910,
         {"alert 活动||Cancel|Go now", R"(prompt 2 {"needback":"1","url":"https://127.0.0.1/sso?ticket=t1"})",
          "RuzZovoAuthService buildSSOURL " + kCampaignUrl},
         0, true, false, "confirm"},
        {"text campaign to an outside address opens without sign-on",
         R"({"action":"campaign","title":"活动","url":"https://ads.example.org/x","is_internal_open":"1"})", 910,
         {"alert 活动||Cancel|Go now", "RuzWebPageRouter open https://ads.example.org/x"}, 0, true, false, "confirm"},
        // The provider's host over http, or behind a user part, carries no session either.
        {"text campaign to the provider over http opens without sign-on",
         R"({"action":"campaign","title":"活动","url":"http://127.0.0.1/activity/spring","is_internal_open":"1"})", 910,
         {"alert 活动||Cancel|Go now", "RuzWebPageRouter open http://127.0.0.1/activity/spring"}, 0, true, false,
         "confirm"},
        {"image campaign behind a user part is not signed on",
         R"({"action":"campaign","image":"https://127.0.0.1/c.png","url":"https://127.0.0.1@ads.example.org/x","is_internal_open":1})",
         910,
         {R"(prompt 4 {"height":600,"id":{"campaign":true,"internal":false,"jumpUrl":"https://127.0.0.1@ads.example.org/x"},"url":"https://127.0.0.1/c.png","width":800})"}},
        {"text campaign in the browser", R"({"action":"campaign","url":")" + kCampaignUrl + R"(","is_internal_open":"0"})",
         910, {"alert ||Cancel|Go now", "RuzWebPageRouter open " + kCampaignUrl}, 0, true, false, "confirm"},
        {"campaign signed out", R"({"action":"campaign","title":"活动","image":"x"})", 910, {}, 0, false},
    };
    for (const DispatchRow& row : rows) {
        SCOPED_TRACE(row.name);
        *journal = {};
        // Effects() reads everything recorded so far, so each recorder is emptied before the row.
        // The journal above is emptied in place because the router and the sign-on service hold
        // the same object.
        effects.clear();
        messages->inserted.clear();
        host->alerts.clear();
        host->disconnects = 0;
        host->vpnStatus = row.vpn;
        // Each row on an account manager of its own.
        auto acc = std::make_shared<FakeAccMgr>();
        // Keeps the manager that was installed so far; it goes back at the end of the row.
        std::shared_ptr<RuzAccMgr> fixtureAcc = RuzAccMgr::install(acc);
        // The prompt handler is set on an account manager, not on the dispatcher, so the row's new
        // manager needs the fixture's handler or prompts would only be logged as dropped.
        acc->setPromptMessageHandler(env.acc().promptMessageHandler());
        acc->signIn(peer->api().IssueTokens("alice").first, "", row.signedIn ? RuzAccMgr::kLoggedIn : RuzAccMgr::kLoggedOut);
        acc->setVpnid(kOwnVpnid);
        acc->scriptUnbindLogout(row.unbindLogsOut);
        auto data = std::make_shared<RuzAccApiData>();
        // The stored approval record names bob-pc while the online-reminder payload names
        // alice-pc, so the recorded text shows which of the two the handler was given.
        data->oathVerifyModel = RuzAuthVerifyModel::fromJson(DispatchJson(R"({"device_name":"bob-pc"})"));
        acc->setApiData(data);
        const int64_t code = Deliver(row.bytes, row.codeOverride);
        EXPECT_EQ(code, row.code);
        // The check for an alert keeps a row whose alert is missing from indexing an empty list;
        // it then fails on the comparison of effects instead.
        if (row.press == "confirm" && !host->alerts.empty()) host->confirm(0);
        if (row.press == "cancel" && !host->alerts.empty()) host->cancel(0);
        // A pressed button may queue more work, such as opening a page, which has to run before
        // the effects are collected.
        env.rt().RunUntilIdle();
        std::vector<std::string> got = Effects(*acc);
        // "online" refreshes, then hands the refreshed approval record on.
        if (std::string(row.name) == "online in params") {
            // This row needs its own check because its list names only the refresh. The hand-over
            // is compared here on its own and then removed from got, which leaves "refresh x1" for
            // the common comparison.
            EXPECT_EQ(effects, std::vector<std::string>{"twin 1 bob-pc"});
            std::erase(got, "twin 1 bob-pc");
        }
        EXPECT_EQ(got, row.effects);
        // The checks in the loop are non-fatal, so this line is reached after a failed row too and
        // the next row starts from the fixture's manager.
        RuzAccMgr::install(fixtureAcc);
    }
}

TEST_F(MqttDispatcher, SecondFactorPayloadsAreLoggedWithoutCodeOrToken)
{
    // The values sit at the top level and, as deep-1, one level down in params, so hiding only the
    // outer members would not pass.
    Deliver(R"({"action":"2fa-change-device","code":"918273","token":"otp-secret-1","params":{"otp_check_token":"deep-1"}})");
    Deliver(R"({"action":"online-reminder","code":"445566","device_name":"alice-pc"})");
    const std::string log = env.log().All();
    // Makes sure that the message was logged at all; otherwise the search for the secrets would
    // succeed on an empty log.
    EXPECT_NE(log.find("[MQTT-Handler] second factor, change of device"), std::string::npos) << log;
    for (const char* secret : {"918273", "otp-secret-1", "deep-1", "445566"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " logged:\n" << log;
}

TEST_F(MqttDispatcher, MissingHandlersAndWindowsAreWarnedAndDropped)
{
    dispatcher->setMobileAuthorisationHandler(nullptr);
    dispatcher->setTwinLogonHandler(nullptr);
    env.acc().setPromptMessageHandler(nullptr);
    // With no top view controller there is nothing to present an alert on, which concerns the
    // window of type 0 and the campaign below.
    host->hasTopViewController = false;
    Deliver(R"({"action":"2fa-change-device"})");
    Deliver(R"({"action":"online-reminder"})");
    // Type 2 goes to the prompt handler and not to an alert, so it accounts for the
    // promptMessageHandler warning and not for one of the two about the view controller.
    Deliver(R"({"action":"window","receive_platform":["mac"],"type":2})");
    Deliver(R"({"action":"window","receive_platform":["mac"],"type":0})");
    Deliver(R"({"action":"campaign","title":"t"})");
    EXPECT_EQ(env.log().Count("[MQTT-Handler] mobileAuthHandler is not set"), 1u);
    EXPECT_EQ(env.log().Count("[MQTT-Handler] twinLogonHandler is not set"), 1u);
    EXPECT_EQ(env.log().Count("promptMessageHandler is not set"), 1u);
    EXPECT_EQ(env.log().Count("no top view controller"), 2u);
    // The fixture's handlers were replaced by null, so an entry here would mean that a dropped
    // message still reached one of them.
    EXPECT_TRUE(effects.empty());
}

TEST_F(MqttDispatcher, AWindowWithADelayIsDismissedUnlessAnswered)
{
    const std::string window =
        R"({"action":"window","receive_platform":["mac"],"window_type":4,"delay":10,"args":{"title":"限时","cancel":{"text":"关闭"}}})";
    Deliver(window);
    ASSERT_EQ(host->alerts.size(), 1u);
    // The payload's delay of 10 counts in seconds. After 10000 ms on the test clock the alert is
    // still up and 100 ms later it is gone, which pins the dismissal between those two points.
    env.rt().Advance(10000);
    EXPECT_TRUE(host->alerts[0]->shown) << "still shown just before its time";
    env.rt().Advance(100);
    EXPECT_FALSE(host->alerts[0]->shown);
    EXPECT_TRUE(host->alerts[0]->dismissed);

    // Answered either way, a window is never dismissed afterwards.
    for (const char* press : {"confirm", "cancel"}) {
        SCOPED_TRACE(press);
        // Emptied so that index 0 is the window of this pass and not the one from before.
        host->alerts.clear();
        Deliver(window);
        ASSERT_EQ(host->alerts.size(), 1u);
        // Answered after 4 s, the clock then runs on to 24 s, well past the 10 s delay, so a
        // dismissal left pending would have shown itself.
        env.rt().Advance(4000);
        if (std::string(press) == "confirm")
            host->confirm(0);
        else
            host->cancel(0);
        env.rt().Advance(20000);
        EXPECT_FALSE(host->alerts[0]->dismissed);
    }
}

TEST_F(MqttDispatcher, ADelayThatIsNoPositiveNumberNeverDismisses)
{
    // The first part is pasted into the JSON as it stands, so the escaped quotes make a text:
    // "2.5" as a text still counts and gives 2500 ms. The rest covers the edges: 0.0001 s is a
    // tenth of a millisecond and becomes 1, because 0 stands for no dismissal; 1e30 is held to the
    // upper limit; negative numbers, other texts, null, arrays and true give 0.
    const std::vector<std::pair<std::string, int64_t>> delays = {
        {"10", 10000}, {"\"2.5\"", 2500}, {"-3", 0}, {"\"abc\"", 0}, {"null", 0}, {"[1]", 0},
        {"true", 0},       {"1e30", ruzmqtt::kMaxDismissDelayMs}, {"0.0001", 1}};
    for (const auto& [text, ms] : delays) {
        SCOPED_TRACE(text);
        Json::Value payload;
        std::string error;
        ASSERT_TRUE(RuzMqttParsePayload(R"({"delay":)" + text + "}", payload, error)) << error;
        EXPECT_EQ(ruzmqtt::DismissDelayMs(payload), ms);
    }
    host->alerts.clear();
    Deliver(R"({"action":"window","receive_platform":["mac"],"window_type":4,"delay":-5})");
    ASSERT_EQ(host->alerts.size(), 1u);
    // One hour on the test clock, to show that a negative delay neither closes the window at once
    // nor sets a later time.
    env.rt().Advance(3600 * 1000);
    EXPECT_TRUE(host->alerts[0]->shown);
}

TEST_F(MqttDispatcher, CampaignsAreReportedEvenSignedOut)
{
    // Only the state changes; the rest of the sign-in from SetUp stays as it was.
    env.acc().setAccountState(RuzAccMgr::kLoggedOut);
    Deliver(R"({"action":"campaign","push_config_id":" 9001 ","trigger_type_id":null,"title":"t"})");
    // The report travels to the test peer and back, so draining the queue in Deliver is not enough
    // and the test waits for the log line of its outcome.
    ASSERT_TRUE(env.Until([this] { return env.log().Count("campaign reach report sent for 9001") == 1; }, 20000))
        << env.log().All();
    const auto got = peer->api().ReceivedOn("/mq/sync/ruz_user_metrics");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    // The whole body is compared: the id arrives without its spaces, and the null trigger_type_id
    // is left out instead of being sent as null or 0, although the log line below shows it as
    // trigger 0.
    EXPECT_EQ(got[0].json(), DispatchJson(R"({"push_config_id":"9001"})"));
    EXPECT_EQ(env.log().Count("campaign (trigger 0) not shown: no account is logged in"), 1u);
    EXPECT_TRUE(host->alerts.empty());

    // No id, no report; a refused one is logged with its code.
    peer->api().ClearReceived();
    // An id of blanks only counts as no id. Its delivery comes before the refused one, so the
    // single request counted at the end also proves that this one sent nothing.
    Deliver(R"({"action":"campaign","push_config_id":"  "})");
    peer->api().SetOverride("POST", "/mq/sync/ruz_user_metrics", 500, R"({"code":500,"message":"down"})");
    // The id is a number here, not a text, and the log line still names it as 7.
    Deliver(R"({"action":"campaign","push_config_id":7})");
    ASSERT_TRUE(env.Until([this] { return env.log().Count("campaign reach report failed for 7: code ") == 1; }, 20000))
        << env.log().All();
    EXPECT_EQ(peer->api().ReceivedOn("/mq/sync/ruz_user_metrics").size(), 1u);
}
