// Pushed account messages after a token login against the provider peer's
// web API: for each kind, last login method and session state, whether the
// client logs out, which disconnect reason it leaves, whether the stored
// tokens go and which event the application hears; and that a message from
// a sender the RPC did not authorise changes nothing at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/client/tests/common_client_fixture.h"

namespace zv_test {
namespace {

// Pushes account messages into a logged-in client and checks what they leave behind: logouts
// counted in the log, the network core's disconnect reason, the stored token keys and the events
// heard by the application. One table of cases serves two tests, first with an authorised origin,
// where the listed outcome must follow, and then with an unauthorised one, where nothing may
// change. Handling is asynchronous, so Drain stands between a push and its checks, and also before
// the listener's record is cleared. The remaining tests look at single kinds more closely,
// including their web requests.
constexpr const char* kLogoutLine = "[VpnClientBase] LogoutImpl start, bResetToken=1";

// The lambda takes unsigned char because toupper is undefined for negative values other than EOF,
// which a plain char can hold.
std::string Upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// The address of the machine running the test, so a bound list can be built that includes it.
std::string OwnMac()
{
    std::string mac;
    GetMacAddress(mac);
    return mac;
}

class PushedMessages : public CommonClientPeerTest<LogCapture> {
protected:
    // The token login stores one token set, and the explicit call adds the zovo_ set, so a test
    // can tell which of the two a message removes. The events are cleared after Drain, since late
    // ones from the login would otherwise count as results of a push.
    void SetUp() override
    {
        CommonClientPeerTest<LogCapture>::SetUp();
        LogInByToken();
        ASSERT_TRUE(Configure::instance().SetZovoTokenInfo(Issued("alice")));
        Drain();
        listeners.calls.Clear();
        reason_before = ReasonOnReactor();
    }
    // Reads the reason on the main reactor, behind whatever is already queued there. The check is
    // an EXPECT because a fatal assertion cannot be used in a function that returns a value.
    uint32_t ReasonOnReactor()
    {
        uint32_t r = 0;
        EXPECT_TRUE(RunOnReactor(client->MainReactor(), [&] { r = client->NetworkCore().GetDisconnectReason(); }));
        return r;
    }
    // The event-listener calls since the push, without the login's own.
    std::vector<std::string> Events()
    {
        std::vector<std::string> out;
        // The rfind at position 0 is a test for the prefix. "OnVPNLoginBegin" is dropped by it,
        // while "OnVPNLogout" differs in its ninth letter and is kept.
        for (const RecordedCall& c : listeners.calls.All())
            if (c.op.rfind("OnVPNLogin", 0) != 0 && c.op != "OnVpnNetworkPhase" && c.op != "OnVPNConfigUpdateHistory")
                out.push_back(c.op);
        return out;
    }
    // Counts over the whole log so far, so a test with several pushes has to compare the number
    // before and after.
    size_t Logouts() { return Occurrences(logged(), kLogoutLine); }
    static size_t Occurrences(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        // The search goes on one character after the last hit, and the loop ends when find returns
        // npos.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    // The reason right after the login. It is the value refused messages must leave in place, and
    // the one put back after a row that logged out or wiped the tokens.
    uint32_t reason_before = 0;
};

// One pushed message with the state it meets and the outcome expected. The sender's origin is a
// parameter of the push and not a field, which lets the same row run as an authorised and as a
// refused message.
struct PushCase {
    const char* name;
    // Cast to the configuration's login method; as the row names show, 1 is mobile, 2 account and
    // 3 WeChat. The method decides whether an unbind ends the session: losing the mobile logs out
    // after 1, while after 2 it is just reported.
    uint32_t login_method;
    // Absent and empty differ: absent leaves the session's mobile alone, while an empty text sets
    // it to empty. Binding a mobile over an empty one is an event, but over an existing one it
    // logs out after a mobile login.
    std::optional<std::string> session_mobile;  // set before the push when given
    // Decides the fate of the tokens on a logout without relogin: they are wiped when this is off
    // and kept when it is on, with the same two events either way.
    bool push_login;
    std::function<void(VpnClientCommon&, EPushOrigin)> push;
    // Counts the client's own logout. The "logout without relogin" rows have false here although
    // one of them wipes the tokens, because the application gets the event and no logout runs.
    bool logout;
    std::optional<uint32_t> reason;  // the reason left for the disconnect; unchanged when absent
    // True means that all four keys are gone, both token sets with their refresh tokens.
    bool tokens_wiped;
    // The exact sequence, not a subset. The rows that log out expect none: the reason left for the
    // disconnect tells why instead.
    std::vector<std::string> events;
};

// Built once on first use and kept until the program ends, so the returned reference stays valid
// and both tests walk the same rows.
const std::vector<PushCase>& Cases()
{
    static const std::vector<PushCase> cases = {
        {"unbind mobile after a mobile login", 1, std::nullopt, false,
         [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberUnbindMobile(o); }, true, 1002, true, {}},
        {"unbind mobile after an account login", 2, std::nullopt, false,
         [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberUnbindMobile(o); }, false, std::nullopt, false,
         {"OnVPNUnbindMobile"}},
        {"bind mobile without a session mobile after a mobile login", 1, "", false,
         [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberBindMobile(o, "13900000009"); }, false,
         std::nullopt, false, {"OnVPNBindMobile"}},
        {"bind mobile over a session mobile after a mobile login", 1, "13800000001", false,
         [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberBindMobile(o, "13900000009"); }, true, 1002, true,
         {}},
        {"bind mobile over a session mobile after a WeChat login", 3, "13800000001", false,
         [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberBindMobile(o, "13900000009"); }, false,
         std::nullopt, false, {"OnVPNBindMobile"}},
        {"unbind WeChat after a WeChat login", 3, std::nullopt, false,
         [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberUnbindWechat(o); }, true, 1000, true, {}},
        {"unbind WeChat after an account login", 2, std::nullopt, false,
         [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberUnbindWechat(o); }, false, std::nullopt, false,
         {"OnVPNUnbindWechat"}},
        {"bind MAC with an empty list", 2, std::nullopt, false,
         [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberBindMac(o, ""); }, true, 1001, true, {}},
        {"bind MAC with the own address in upper case in a longer list", 2, std::nullopt, false,
         [](VpnClientCommon& c, EPushOrigin o) {
             // The own address stands between two others and in upper case, so the match must
             // depend neither on position nor on case.
             c.OnMySubscriberBindMac(o, "02:00:00:00:00:01," + Upper(OwnMac()) + ",02:00:00:00:00:02");
         },
         false, std::nullopt, false, {}},
        {"logout with relogin", 2, std::nullopt, false,
         [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberLogout(o, true, "signed in elsewhere"); }, false,
         std::nullopt, false, {"OnVPNLogout"}},
        {"logout without relogin", 2, std::nullopt, false,
         [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberLogout(o, false, "signed out"); }, false,
         std::nullopt, true, {"OnVPNLogout", "OnVPNConfigChanged"}},
        {"logout without relogin under push login", 2, std::nullopt, true,
         [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberLogout(o, false, "signed out"); }, false,
         std::nullopt, false, {"OnVPNLogout", "OnVPNConfigChanged"}},
        {"relogin asked with the application listening", 2, std::nullopt, false,
         [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberRelogin(o); }, false, std::nullopt, false,
         {"OnForceRelogin"}},
        {"broadcast setting without a tun driver", 2, std::nullopt, false,
         [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberSetBroadcast(o, 1); }, false, std::nullopt, false,
         {}},
        {"reset", 2, std::nullopt, false, [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberReset(o); }, false,
         std::nullopt, false, {"OnVPNReset"}},
        {"bind WeChat", 2, std::nullopt, false,
         [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberBindWechat(o, "Alice W"); }, false, std::nullopt,
         false, {"OnVPNBindWechat"}},
        {"change notice", 2, std::nullopt, false,
         [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberChangeNotice(o); }, false, std::nullopt, false,
         {"OnVPNChangedNotice"}},
        {"change resource", 2, std::nullopt, false,
         [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberChangeResource(o); }, false, std::nullopt, false,
         {"OnVPNChangedResource"}},
        {"change login device", 2, std::nullopt, false,
         [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberChangeLoginDevice(o, "add", 7); }, false,
         std::nullopt, false, {"OnVPNChangedLoginDevice"}},
        {"member login", 2, std::nullopt, false,
         [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberMemberLogin(o, 2, "phone"); }, false, std::nullopt,
         false, {"OnMemberLoginEvent"}},
        {"second factor status", 2, std::nullopt, false,
         [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberOptStatus(o, 1); }, false, std::nullopt, false,
         {"OnOptStatus"}},
        {"customised quit", 2, std::nullopt, false,
         [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberCustomizedQuite(o); }, false, std::nullopt, false,
         {"OnCustomizedQuite"}},
        {"drive state", 2, std::nullopt, false,
         [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberRefreshZovoDirve(o, 1, ""); }, false, std::nullopt,
         false, {"OnVPNRefreshZovoDirve"}},
        {"network renamed", 2, std::nullopt, false,
         [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberNetworkNameChanged(o, "renamed"); }, false,
         std::nullopt, false, {"OnVPNNetworkNameChanged"}},
        {"ops change of another network", 2, std::nullopt, false,
         [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberOpsChanged(o, std::string("other"), "SN", "n", true); },
         false, std::nullopt, false, {}},
        {"ops change naming no network", 2, std::nullopt, false,
         [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberOpsChanged(o, std::nullopt, "SN", "n", true); }, false,
         std::nullopt, false, {"OnVPNOpsChanged"}},
        {"ops change with an empty network", 2, std::nullopt, false,
         [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberOpsChanged(o, std::string(), "SN", "n", false); },
         false, std::nullopt, false, {"OnVPNOpsChanged"}},
        {"MQTT login", 2, std::nullopt, false,
         [](VpnClientCommon& c, EPushOrigin o) { c.OnMySubscriberMqttLogin(o, "scan", "mq-code-1234", "cid", "dev"); },
         false, std::nullopt, false, {"OnVpnMqttMessage"}},
    };
    return cases;
}

TEST_F(PushedMessages, EachKindActsByTheLoginMethodAndTheSession)
{
    // The rows share one client, so their order matters and whatever a row changes has to be
    // undone or overwritten before the next.
    for (const PushCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // Every case starts logged in with both stored token sets.
        if (client->Logins().GetLoginType() == -1 || !Configure::instance().HasKey("account", "token")) {
            // An earlier row may have logged out or wiped the tokens. The login is then repeated
            // with push login off, and both token sets are stored again.
            Configure::instance().SetSupportPushLogin(false);
            LogInByToken();
            ASSERT_TRUE(Configure::instance().SetZovoTokenInfo(Issued("alice")));
        }
        // Set after the possible login above, so the row's method is the one in force when the
        // message comes.
        ASSERT_TRUE(Configure::instance().SetLastLoginMethod(static_cast<Configure::ELoginMethod>(c.login_method)));
        ASSERT_TRUE(Configure::instance().SetSupportPushLogin(c.push_login));
        if (c.session_mobile) client->SyncSessionMobile(*c.session_mobile);
        // Work from the preparation must finish before the baselines are taken, or it would be
        // counted as an effect of the push.
        Drain();
        listeners.calls.Clear();
        const uint32_t reason = ReasonOnReactor();
        const size_t logouts = Logouts();

        c.push(*client, EPushOrigin::kAuthorisedCaller);
        Drain();

        // Compares the growth and not the total, since earlier rows have left their own logout
        // lines in the log.
        EXPECT_EQ(Logouts() - logouts, c.logout ? 1u : 0u);
        // A row without a reason expects the value read just before the push, so an unwanted
        // change shows up too.
        EXPECT_EQ(ReasonOnReactor(), c.reason.value_or(reason));
        EXPECT_EQ(!Configure::instance().HasKey("account", "token") &&
                      !Configure::instance().HasKey("account", "refreshtoken") &&
                      !Configure::instance().HasKey("account", "zovo_token") &&
                      !Configure::instance().HasKey("account", "zovo_refreshtoken"),
                  c.tokens_wiped)
            << IniText();
        // For "logout without relogin" this must be OnVPNLogout followed by OnVPNConfigChanged, in
        // that order.
        EXPECT_EQ(Events(), c.events);
        // Only one row turns push login on; switching it off here keeps it from the rows after it.
        Configure::instance().SetSupportPushLogin(false);
        // A wiped set is restored for the next case.
        if (c.tokens_wiped || c.logout) client->NetworkCore().SetDisconnectReason(reason_before);
    }
    // The code from the MQTT row must not reach the log in clear text, and the next check shows
    // that the masked line was written.
    EXPECT_FALSE(logged_has("mq-code-1234"));
    EXPECT_TRUE(logged_has("mqttCode=***"));
}

TEST_F(PushedMessages, NoKindFromAnUnauthorisedSenderChangesAnything)
{
    // Under this method an authorised unbinding of the mobile would log out, so the refusal is
    // tested where it makes a difference.
    Configure::instance().SetLastLoginMethod(Configure::LOGIN_METHOD_MOBILE);
    const std::string ini_before = IniText();
    const VpnClientSession session_before = client->GetSession();
    size_t refusals = 0;
    // The rows' preparations are left out: each message meets the state from SetUp, and any effect
    // would show in the comparisons below.
    for (const PushCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        c.push(*client, EPushOrigin::kUnauthorisedCaller);
        ++refusals;
    }
    // These five kinds have no row in the table, so they are pushed one by one and added to the
    // count by hand.
    client->OnMySubscriberAuthSourceLogin(EPushOrigin::kUnauthorisedCaller, "auth-alice");
    client->OnMySubscriberPwdChanged(EPushOrigin::kUnauthorisedCaller);
    client->OnMySubscriberMemoChanged(EPushOrigin::kUnauthorisedCaller, "memo");
    client->OnMySubscriberBypassChange(EPushOrigin::kUnauthorisedCaller);
    client->OnMySubscriberMessage(EPushOrigin::kUnauthorisedCaller, "{}");
    refusals += 5;
    Drain();
    EXPECT_EQ(Logouts(), 0u);
    EXPECT_EQ(ReasonOnReactor(), reason_before);
    // Comparing the whole configuration text catches any changed key, not just the token keys.
    EXPECT_EQ(IniText(), ini_before);
    // The streamed text is evaluated only when the check fails, and then the list has a first
    // element.
    EXPECT_TRUE(listeners.calls.All().empty()) << listeners.calls.All().front().op;
    const VpnClientSession s = client->GetSession();
    // Memo and network name are fields that an authorised message would have rewritten.
    EXPECT_EQ(s.mobile, session_before.mobile);
    EXPECT_EQ(s.memo, session_before.memo);
    EXPECT_EQ(s.networkname, session_before.networkname);
    // One refusal line for each message pushed, so none was dropped silently and none logged
    // twice.
    EXPECT_EQ(Occurrences(logged(), VpnClientCommon::kRefusedPushLine), refusals);
    // An authorised auth-source login would have sent its request to this path.
    EXPECT_EQ(Requests("/client/v2/visitor/login"), 0u);
}

TEST_F(PushedMessages, TheOwnRelaySessionMayRenameTheNetwork)
{
    // This route takes no origin argument: the name comes from the client's own relay session and
    // is accepted without the sender check. It runs on the main reactor.
    ASSERT_TRUE(RunOnReactor(client->MainReactor(), [&] { client->OnUpdateGroupName("office"); }));
    Drain();
    EXPECT_EQ(client->GetSession().networkname, "office");
    EXPECT_EQ(listeners.Args("OnVPNNetworkNameChanged"), (std::vector<std::string>{"office"}));
}

TEST_F(PushedMessages, SessionFieldsFollowTheirMessages)
{
    client->OnMySubscriberMemoChanged(EPushOrigin::kAuthorisedCaller, "new memo");
    client->OnMySubscriberBindWechat(EPushOrigin::kAuthorisedCaller, "Alice W");
    // The pushed status is stored in the session's token_status as it comes.
    client->OnMySubscriberOptStatus(EPushOrigin::kAuthorisedCaller, 3);
    Drain();
    VpnClientSession s = client->GetSession();
    EXPECT_EQ(s.memo, "new memo");
    EXPECT_TRUE(s.haswechat);
    EXPECT_EQ(s.wechatnick, "Alice W");
    EXPECT_EQ(s.token_status, 3);
    // The unbind must take back both things the bind set, the flag and the nickname. The last
    // login was not by WeChat as far as the outcome shows, since the session lives on.
    client->OnMySubscriberUnbindWechat(EPushOrigin::kAuthorisedCaller);
    Drain();
    s = client->GetSession();
    EXPECT_FALSE(s.haswechat);
    EXPECT_TRUE(s.wechatnick.empty());
}

TEST_F(PushedMessages, PasswordChangeDropsTheWholeMakerAccountSetOnly)
{
    // A changed password makes the zovo_ tokens go, both the token and its refresh token, while
    // the client's own token stays and the application hears one event.
    client->OnMySubscriberPwdChanged(EPushOrigin::kAuthorisedCaller);
    Drain();
    Configure& c = Configure::instance();
    EXPECT_FALSE(c.HasKey("account", "zovo_token"));
    EXPECT_FALSE(c.HasKey("account", "zovo_refreshtoken"));
    EXPECT_TRUE(c.HasKey("account", "token"));
    EXPECT_EQ(Events(), (std::vector<std::string>{"OnVPNPwdChanged"}));
}

TEST_F(PushedMessages, BroadcastSettingIsStoredAsItComesWithoutATunDriver)
{
    // The table shows that this message raises no event here; this test looks at the stored value,
    // switched on and then off, so that neither result can be a leftover default.
    client->OnMySubscriberSetBroadcast(EPushOrigin::kAuthorisedCaller, 1);
    Drain();
    EXPECT_TRUE(client->NetworkCore().IsBroadcastOn());
    client->OnMySubscriberSetBroadcast(EPushOrigin::kAuthorisedCaller, 0);
    Drain();
    EXPECT_FALSE(client->NetworkCore().IsBroadcastOn());
}

TEST_F(PushedMessages, BypassChangeReloadsTheRoutesAndReportsThem)
{
    client->OnMySubscriberBypassChange(EPushOrigin::kAuthorisedCaller);
    // The routes come from the web API first, so the event needs a real wait with a limit of 20 s,
    // where a Drain serves the other kinds.
    ASSERT_TRUE(listeners.WaitFor("OnVPNBypassChange", 1, 20000));
    EXPECT_EQ(Requests("/client/v2/bypass/route"), 1u);
}

TEST_F(PushedMessages, MessageGoesToTheUserMetricsAndThenToTheApplication)
{
    client->OnMySubscriberMessage(EPushOrigin::kAuthorisedCaller, R"({"m":1})");
    // The application's event is awaited first and the peer's record after it, because the record
    // can appear later than the event.
    ASSERT_TRUE(listeners.WaitFor("OnPromptMessage", 1, 20000));
    // The peer records a request once it has answered it.
    ASSERT_TRUE(WaitUntil([&] { return Requests("/mq/sync/ruz_user_metrics") == 1; }, 20000))
        << LinesWith("ruz_user_metrics");
    const std::vector<WebRequest> sent = server->api().ReceivedOn("/mq/sync/ruz_user_metrics");
    ASSERT_EQ(sent.size(), 1u) << LinesWith("ruz_user_metrics");
    // The body must arrive unchanged, byte for byte, and not be rebuilt from the parsed message.
    EXPECT_EQ(sent[0].body, R"({"m":1})");
    EXPECT_TRUE(client->GetServiceInitInfo().empty()) << "not a notice of the client";
}

TEST_F(PushedMessages, AuthSourceLoginFromAnAuthorisedCallerLogsIn)
{
    // The same call is refused in the test for unauthorised senders; only the origin differs.
    client->OnMySubscriberAuthSourceLogin(EPushOrigin::kAuthorisedCaller, "auth-alice");
    // SetUp has cleared the events of its own login, so this success belongs to the pushed one.
    ASSERT_TRUE(listeners.WaitFor("OnVPNLoginSuccess", 1, 20000)) << logged();
    // Exactly one: the token login in SetUp does not use this path.
    EXPECT_EQ(server->api().ReceivedOn("/client/v2/visitor/login").size(), 1u);
}

}  // namespace
}  // namespace zv_test
