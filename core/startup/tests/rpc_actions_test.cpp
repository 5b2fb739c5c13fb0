// The login and token actions against a recording client: what each action
// hands the client, in order, what it answers, and when it fires event 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "core/other/config.h"
#include "core/startup/tests/rpc_action_fixture.h"
#include "vpn/vpn_http_replies.h"

namespace {

using rpc_test::Action;
using rpc_test::Parse;
using Args = std::vector<std::string>;

// A bearer token whose payload the token helpers read.
std::string Token(const std::string& ser)
{
    // Three parts joined by dots, of which only the middle one is real Base64 JSON. The serial
    // makes two tokens differ, so a test can tell which one went where.
    return "h." + Base64Encode("{\"ser\":\"" + ser + "\",\"isa\":1000,\"exp\":2000,\"ext\":{}}") + ".sig";
}

std::string HostOfDefault() { return vpn_reply::AuthorityOf(vpn_reply::StripScheme(kDefaultAPIAddr)); }

class RpcActions : public RpcActionFixture {
protected:
    // Keeps only the causes of event 2, in the order they were queued, so other events do not
    // disturb the comparisons.
    std::vector<std::string> Causes()
    {
        std::vector<std::string> out;
        for (auto& e : queue->Taken())
            if (e.id == 2) out.push_back(e.parameters["cause"].asString());
        return out;
    }
};

TEST_F(RpcActions, LoginByAccountWithDefaultsAnswersAtOnce)
{
    // The reply says only that the login was handed over. The missing md5 and sn reach the client
    // as false and an empty text.
    EXPECT_EQ(Call(1, R"({"user_name":"u","pwd":"p"})"), Parse(R"({"result_code":0,"return":true})"));
    EXPECT_EQ(client.calls.Ops(), (Args{"LoginByAccount"}));
    EXPECT_EQ(client.calls.LastArgs("LoginByAccount"), (Args{"u", "p", "false", ""}));
    EXPECT_TRUE(logged_has("[rpc] start to Login by account:u "));
    // The quotes matter: a bare p also occurs in "[rpc]", so the search is for the password as a
    // JSON text.
    EXPECT_FALSE(logged_has("\"p\"")) << logged();
}

// Each login kind hands its parameters to its client operation in order.
TEST_F(RpcActions, LoginKindsPassTheirParameters)
{
    struct Case {
        int action;
        const char* params;
        const char* op;
        Args args;
    };
    const Case cases[] = {
        {1, R"({"user_name":"u","pwd":"p","md5":true,"sn":"S1"})", "LoginByAccount", {"u", "p", "true", "S1"}},
        {2, R"({"phone":"138","code":"4711","account_identity":"id"})", "LoginByPhone", {"138", "4711", "id"}},
        {3, R"({"wechat_code":"wc","account_identity":"id"})", "LoginByWechat", {"wc", "id"}},
        {68, R"({"type":"gh","code":"c0de"})", "LoginByExplorer", {"gh", "c0de"}},
        {5, R"({"account":"acc","package":"pkg","sn":"S2"})", "LoginByCustom", {"acc", "pkg", "S2"}},
    };
    for (const Case& c : cases) {
        // Without clearing, Ops would still list the earlier cases and the check for a single
        // operation would fail.
        client.calls.Clear();
        EXPECT_EQ(Call(c.action, c.params)["return"], true) << c.op;
        EXPECT_EQ(client.calls.Ops(), (Args{c.op})) << c.op;
        EXPECT_EQ(client.calls.LastArgs(c.op), c.args) << c.op;
    }
    // No code or password reaches the log.
    for (const char* secret : {"4711", "wc", "c0de", "\"p\""}) EXPECT_FALSE(logged_has(secret)) << secret;
    // A login that was handed over fires no event 2; the event is kept for failures.
    EXPECT_TRUE(Causes().empty());
}

TEST_F(RpcActions, LoginByTokenLogsItsFlagsAndPassesBothTokens)
{
    // The logout comes first so that the later check proves the token login clears the flag,
    // rather than finding it clear from the start.
    Call(6, "{}");  // sets the logged-out flag
    EXPECT_TRUE(svc.IsLoggedOut());
    client.calls.Clear();
    const std::string t = Token("client"), z = Token("maker");
    Json::Value p(Json::objectValue);
    p["token"] = t;
    p["refresh_token"] = "r1";
    p["create_token"] = 1700000000;
    // Larger than 4294967295, so the value survives only if it is carried in 64 bits all the way
    // to the client.
    p["refresh_timeout"] = Json::Int64(5000000000LL);
    p["zovo_token"] = z;
    p["zovo_refresh_token"] = "r2";
    p["zovo_create_token"] = 1700000001;
    p["zovo_refresh_timeout"] = 7;
    p["check_conflict"] = true;
    p["security_checked"] = false;
    p["manual_login"] = true;
    EXPECT_EQ(rpc_test::Process(svc, Action(4, p), 0), Parse(R"({"result_code":0,"return":true})"));
    EXPECT_TRUE(logged_has("[rpc] start to Login by token ,bSecurityChecked = 0, bManualLogin=1, bCheckConflict=1"));
    // Each token set is recorded as token, refresh token, creation time and timeout. The flags
    // follow, with security_checked, the only false one, in the middle.
    EXPECT_EQ(client.calls.LastArgs("LoginByToken"),
              (Args{t + "|r1|1700000000|5000000000", z + "|r2|1700000001|7", "true", "false", "true"}));
    EXPECT_FALSE(svc.IsLoggedOut());
    EXPECT_FALSE(logged_has(t)) << "no token in the log";
}

// A token set that cannot log in is refused before anything is posted.
TEST_F(RpcActions, LoginByTokenRefusesASetThatDoesNotParse)
{
    const std::string good = Token("c");
    // The cases are a text without dots, a missing token, a maker-account token of two parts
    // beside a good first token, a negative creation time and a negative timeout. One bad half is
    // enough to refuse the whole set.
    const std::string cases[] = {
        R"({"token":"not-a-token"})",
        R"({})",
        R"({"token":")" + good + R"(","zovo_token":"x.y"})",
        R"({"token":")" + good + R"(","create_token":-1})",
        R"({"token":")" + good + R"(","zovo_refresh_timeout":-5})",
    };
    for (const std::string& c : cases) {
        queue->Clear();
        // A refused action still has result_code 0; the failure shows in "return" and the message.
        EXPECT_EQ(Call(4, c), Parse(R"({"result_code":0,"return":false,"message":"parse token fail"})")) << c;
        EXPECT_EQ(Causes(), (std::vector<std::string>{"parse token fail"})) << c;
    }
    // The recorder is not cleared between the cases, so this one count covers them all.
    EXPECT_EQ(client.calls.Count("LoginByToken"), 0u);
    EXPECT_TRUE(logged_has("[rpc] Login by Token error, cause parse token fail"));
}

// A parameter of the wrong JSON type fails the action with the reader's
// message; only the login kinds of the table fire event 2.
TEST_F(RpcActions, WrongTypesFailAndOnlySomeFireEventTwo)
{
    // Action 68 is a login too, yet its failure stays silent, while the same mistake in action 2
    // below fires the event.
    Json::Value r = Call(68, R"({"type":"gh","code":{"a":1}})");
    EXPECT_EQ(r, Parse(R"({"result_code":0,"return":false})"));
    EXPECT_TRUE(Causes().empty());
    r = Call(2, R"({"phone":"1","code":{"a":1}})");
    EXPECT_EQ(r, Parse(R"({"result_code":0,"return":false})"));
    EXPECT_EQ(Causes(), (std::vector<std::string>{"code is not a text"}));
    EXPECT_TRUE(logged_has("[rpc] Login by phone error, cause code is not a text"));
    EXPECT_TRUE(client.calls.Ops().empty());

    struct Row {
        int action;
        bool event2;
    };
    // Logout (6) and the explorer login (68) are quiet, as are the token actions 9, 34, 63 and 71,
    // whereas relogin (7) and network (8) do report. An action whose error handling changes needs
    // its row changed here.
    const Row rows[] = {{1, true}, {2, true},  {3, true},  {4, true},   {5, true},   {6, false},  {7, true},
                        {8, true}, {9, false}, {34, false}, {63, false}, {68, false}, {71, false}};
    for (const Row& row : rows) {
        queue->Clear();
        Json::Value body = Action(row.action);
        // A number in place of the parameter object makes each action fail whatever parameters it
        // reads, so one body serves all rows.
        body["parameters"] = 5;
        Json::Value reply = rpc_test::Process(svc, body, 0);
        EXPECT_EQ(reply["result_code"], 0) << row.action;
        EXPECT_EQ(reply["return"], false) << row.action;
        EXPECT_EQ(Causes().size(), row.event2 ? 1u : 0u) << row.action;
    }
    // A text where a bool is expected.
    EXPECT_EQ(Call(1, R"({"user_name":"u","md5":"yes"})")["return"], false);
}

TEST_F(RpcActions, LogoutResetRuleAndLoggedOutFlag)
{
    struct Case {
        const char* params;
        const char* reset;
    };
    // The token is reset unless the request clearly says no. A missing value or a text gives true,
    // so even "no" resets; a number counts as false only when it is 0, so 2 resets.
    const Case cases[] = {
        {R"({})", "true"},
        {R"({"reset_token":"no"})", "true"},
        {R"({"reset_token":0})", "false"},
        {R"({"reset_token":2})", "true"},
        {R"({"reset_token":false})", "false"},
        {R"({"reset_token":true,"flag":"ui"})", "true"},
    };
    for (const Case& c : cases) {
        client.calls.Clear();
        EXPECT_EQ(Call(6, c.params), Parse(R"({"result_code":0,"return":true})")) << c.params;
        EXPECT_EQ(client.calls.Ops(), (Args{"ForceLogout"})) << c.params;
        EXPECT_EQ(client.calls.LastArgs("ForceLogout"), (Args{c.reset})) << c.params;
        EXPECT_TRUE(svc.IsLoggedOut());
    }
    // This line comes from the last case, the only one with a flag; stopapp was not given and is
    // logged as 0.
    EXPECT_TRUE(logged_has("[rpc] Logout ...,bStopApp=0, bResetToken=1, strFlag=ui"));
    // Without the start-up object a stop request stops nothing.
    EXPECT_EQ(Call(6, R"({"stopapp":true})")["return"], true);
    EXPECT_FALSE(g_bStopApp.load());
    // A failing logout stops the client.
    client.calls.Clear();
    // Unlike reset_token, stopapp does not tolerate a text. The action fails before ForceLogout is
    // reached, so Stop is the only call recorded.
    EXPECT_EQ(Call(6, R"({"stopapp":"yes"})")["return"], false);
    EXPECT_EQ(client.calls.Ops(), (Args{"Stop"}));
    EXPECT_EQ(client.calls.LastArgs("Stop"), (Args{"true"}));
    // Neither the successful logouts nor the failed one fire event 2.
    EXPECT_TRUE(Causes().empty());
}

TEST_F(RpcActions, ReloginAndNetworkCallTheClientInOrder)
{
    // Sets the logged-out flag, so that the check below shows the relogin clearing it.
    Call(6, "{}");
    client.calls.Clear();
    EXPECT_EQ(Call(7, R"({"flag":"f","security_checked":true,"manual_login":false})")["return"], true);
    // The security flag must reach the client before the relogin starts, or the relogin could run
    // with the previous value.
    EXPECT_EQ(client.calls.Ops(), (Args{"SetSecurityChecked", "ForceRelogin"}));
    EXPECT_EQ(client.calls.LastArgs("SetSecurityChecked"), (Args{"true"}));
    EXPECT_EQ(client.calls.LastArgs("ForceRelogin"), (Args{"false"}));
    EXPECT_FALSE(svc.IsLoggedOut());
    EXPECT_TRUE(logged_has("[rpc] start to relogin,flag=f, bSecurityChecked=1, bManualLogin=0"));

    client.calls.Clear();
    // Action 8 works in two directions: with close true it records the choice and logs out, and
    // without it the two flags are set before Network is called. The close choice is stored first
    // in both.
    EXPECT_EQ(Call(8, R"({"close":true})")["return"], true);
    EXPECT_EQ(client.calls.Ops(), (Args{"SetVpnCloseLast", "Logout"}));
    EXPECT_EQ(client.calls.LastArgs("Logout"), (Args{"false"}));
    client.calls.Clear();
    EXPECT_EQ(Call(8, R"({})")["return"], true);
    EXPECT_EQ(client.calls.Ops(), (Args{"SetVpnCloseLast", "SetManualNetwork", "SetSecurityChecked", "Network"}));
    EXPECT_EQ(client.calls.LastArgs("SetVpnCloseLast"), (Args{"false"}));

    // Failures stop the client and tell the application.
    for (int action : {7, 8}) {
        client.calls.Clear();
        queue->Clear();
        // Each action gets a text where it expects a bool, which makes it fail before any of its
        // normal client calls.
        EXPECT_EQ(Call(action, action == 7 ? R"({"manual_login":"x"})" : R"({"close":"x"})")["return"], false);
        EXPECT_EQ(client.calls.Ops(), (Args{"Stop"})) << action;
        EXPECT_EQ(Causes().size(), 1u) << action;
    }
}

TEST_F(RpcActions, GetAPITokenAnswersTheClientsToken)
{
    // Having no token is an ordinary answer: return is false, but the token and status fields are
    // still present and there is no message.
    EXPECT_EQ(Call(9, "{}"), Parse(R"({"result_code":0,"return":false,"token":"","status":0})"));
    client.SetToken("tok", true, 2);
    EXPECT_EQ(Call(9, "{}"), Parse(R"({"result_code":0,"return":true,"token":"tok","status":2})"));
    // The status is asked for only after the wait for the token, so both fields of a reply
    // describe the state after that wait.
    EXPECT_EQ(client.calls.Ops(), (Args{"WaitToken", "TokenStatus", "WaitToken", "TokenStatus"}));
}

TEST_F(RpcActions, ChangeTokenInfoTakesTheRefreshHalfOnlyWhenComplete)
{
    // The two different numbers show whether creation time and timeout keep their places: 11 and
    // 12 must come back in this order in the client's arguments.
    VpnTokenInfo stored{"stored", "sr", 11, 12};
    ASSERT_TRUE(Configure::instance().SetZovoTokenInfo(stored));
    // Refresh token without its creation time: not refreshable, half empty;
    // no maker-account token given: the stored one.
    EXPECT_EQ(Call(34, R"({"token":"t","refresh_token":"r","refresh_timeout":9})"),
              Parse(R"({"result_code":0,"return":true,"message":""})"));
    EXPECT_EQ(client.calls.Ops(), (Args{"SetNeedRefreshToken", "ChangeTokenInfo"}));
    EXPECT_EQ(client.calls.LastArgs("SetNeedRefreshToken"), (Args{"false"}));
    // Without create_token the whole refresh half is dropped, so "r" and 9 become an empty text
    // and zeros instead of travelling half complete.
    EXPECT_EQ(client.calls.LastArgs("ChangeTokenInfo"), (Args{"t||0|0", "stored|sr|11|12"}));

    client.calls.Clear();
    // The request names the timeout before the creation time, but the client gets them the other
    // way round: 9 and 8 arrive as 8 and 9.
    Call(34, R"({"token":"t","refresh_token":"r","refresh_timeout":9,"create_token":8,
                 "zovo_token":"z","zovo_refresh_token":"zr","zovo_refresh_timeout":3,"zovo_create_token":4})");
    EXPECT_EQ(client.calls.LastArgs("SetNeedRefreshToken"), (Args{"true"}));
    EXPECT_EQ(client.calls.LastArgs("ChangeTokenInfo"), (Args{"t|r|8|9", "z|zr|4|3"}));

    // The client's checked answer is the reply.
    client.SetChangeAnswer(false, "parse token fail");
    // The service passes the token on without judging it, unlike the token login, so both the
    // refusal and its message come from the client.
    EXPECT_EQ(Call(34, R"({"token":"bad"})"),
              Parse(R"({"result_code":0,"return":false,"message":"parse token fail"})"));
}

TEST_F(RpcActions, ZovoTokenActions)
{
    // Action 71 reads its refresh fields without the zovo_ prefix that action 34 uses for the same
    // half. It also does not start a relogin, in contrast to action 63 below.
    EXPECT_EQ(Call(71, R"({"zovo_token":"z","refresh_token":"r","refresh_timeout":5,"create_token":6})"),
              Parse(R"({"result_code":0,"return":true,"message":""})"));
    EXPECT_EQ(client.calls.Ops(), (Args{"SetNeedRefreshToken", "ChangeZovoTokenInfo"}));
    EXPECT_EQ(client.calls.LastArgs("SetNeedRefreshToken"), (Args{"true"}));
    EXPECT_EQ(client.calls.LastArgs("ChangeZovoTokenInfo"), (Args{"z|r|6|5"}));

    // A token that does not parse: the client's answer, and a relogin anyway.
    client.calls.Clear();
    client.SetChangeAnswer(false, "parse token fail");
    EXPECT_EQ(Call(63, R"({"zovo_token":"bad"})"),
              Parse(R"({"result_code":0,"return":false,"message":"parse token fail"})"));
    // The relogin comes last, after the client has been offered the new token. With no refresh
    // fields in the request, the refresh flag is set to false.
    EXPECT_EQ(client.calls.Ops(), (Args{"SetNeedRefreshToken", "ChangeZovoTokenInfo", "ForceRelogin"}));
    EXPECT_EQ(client.calls.LastArgs("SetNeedRefreshToken"), (Args{"false"}));
    EXPECT_EQ(client.calls.LastArgs("ForceRelogin"), (Args{"true"}));
}

TEST_F(RpcActions, ApiAddressOverrideOnlyForAllowedHosts)
{
    // Kept to show that neither an empty nor a refused address touches the global value.
    const std::string before = GetGlobalString(g_strAPIAddr);
    // Empty: nothing changes.
    EXPECT_EQ(Call(1, R"({"user_name":"u","api_addr":""})")["return"], true);
    EXPECT_EQ(client.calls.Count("SetCustomApiAddress"), 0u);
    EXPECT_EQ(GetGlobalString(g_strAPIAddr), before);

    // A host nobody named: refused, nothing changed, no login.
    client.calls.Clear();
    EXPECT_EQ(Call(1, R"({"user_name":"u","api_addr":"evil.example:443"})"),
              Parse(R"({"result_code":0,"return":false,"message":"api address not allowed"})"));
    EXPECT_EQ(Call(63, R"({"zovo_token":"z","api_addr":"evil.example"})")["message"], "api address not allowed");
    // The address is checked before any client call, so a refused one leaves no trace of the login
    // or the token change.
    EXPECT_TRUE(client.calls.Ops().empty());
    EXPECT_EQ(GetGlobalString(g_strAPIAddr), before);

    // Listed in the INI setting (plain HTTP only from there).
    ASSERT_TRUE(Configure::instance().SetConfigValue("rpc", "allowed_api_hosts", "api.lab.test:8443, http://plain.test"));
    EXPECT_TRUE(svc.IsAllowedApiAddress("api.lab.test:8443"));
    // Scheme, letter case and path do not affect the match: this address and the listed
    // api.lab.test:8443 count as the same host.
    EXPECT_TRUE(svc.IsAllowedApiAddress("https://API.lab.test:8443/v1"));
    EXPECT_TRUE(svc.IsAllowedApiAddress("http://plain.test"));
    EXPECT_FALSE(svc.IsAllowedApiAddress("http://" + HostOfDefault()));
    EXPECT_TRUE(svc.IsAllowedApiAddress(HostOfDefault()));
    // The port is part of the match, so a listed host on another port is refused.
    EXPECT_FALSE(svc.IsAllowedApiAddress("api.lab.test:9999"));
    EXPECT_EQ(Call(5, R"({"account":"a","api_addr":"api.lab.test:8443"})")["return"], true);
    // The address is set before the login is posted, so the login already goes to the new host.
    EXPECT_EQ(client.calls.Ops(), (Args{"SetCustomApiAddress", "LoginByCustom"}));
    EXPECT_EQ(client.calls.LastArgs("SetCustomApiAddress"), (Args{"api.lab.test:8443"}));
    EXPECT_EQ(GetGlobalString(g_strAPIAddr), "api.lab.test:8443");
    EXPECT_TRUE(logged_has("[rpc] api addess is api.lab.test:8443"));
}

TEST_F(RpcActions, EveryActionIsForRootAndTheConsoleUserOnly)
{
    for (int a : {1, 2, 3, 4, 5, 6, 7, 8, 9, 34, 63, 68, 71}) {
        // Uid 1001 is neither root nor the fake console user, who is 1000.
        EXPECT_EQ(Call(a, "{}", 1001)["message"], "permission denied") << a;
        // With empty parameters some of these actions fail for other reasons, so only the
        // permission message is ruled out, not failure as such.
        EXPECT_NE(Call(a, "{}", 1000)["message"], "permission denied") << a;
    }
}

}  // namespace
