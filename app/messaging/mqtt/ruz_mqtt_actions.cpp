// The action codes: how an incoming message's "action" text becomes a code,
// and each code's name in log lines.
#include <map>
#include <string_view>

#include "app/messaging/mqtt/ruz_mqtt_payload.h"
#include "app/messaging/mqtt/ruz_mqtt_session.h"

namespace {

// One code with the name that log lines show for it. The link runs one way only: several action
// texts can share a code, so a name need not be the text that arrived. "mca-deny-auth", for
// example, parses to 21 and is logged as "2fa-deny-auth".
struct MqttActionRow {
    int64_t code;
    const char* name;
};

// Every code and its name; codes the parser never produces are named too.
constexpr MqttActionRow kMqttActionNames[] = {
    {0, "Unknown"},
    {1, "bind-mac"},
    {2, "logout"},
    {3, "change-pwd"},
    {4, "reset"},
    {5, "delete-uid"},
    {6, "bind-weixin"},
    {7, "unbind-weixin"},
    {8, "bind-mobile"},
    {9, "unbind-mobile"},
    {10, "bind-apple-id"},
    {11, "unbind-apple-id"},
    {12, "online-reminder"},
    {13, "show-dynamic-token-verify-page"},
    {14, "2fa-change-device"},
    {15, "change-dns"},
    {16, "addwhitelist"},
    {17, "removewhitelist"},
    {18, "security-policy-change"},
    {19, "security-md5-trust"},
    {20, "2fa-mobile-auth"},
    {21, "2fa-deny-auth"},
    {22, "2fa-random-code-auth"},
    {23, "user-auth-success"},
    {24, "user-auth-failed"},
    {25, "message"},
    {26, "change-notice"},
    {27, "member-login"},
    {28, "relogin"},
    {29, "destroy-account"},
    {30, "change-login-device"},
    {31, "window"},
    {32, "disable-wifi-account"},
    {33, "reset-rad-member-pwd"},
    {34, "network-export"},
    {901, "zovo-bind-mobile"},
    {902, "zovo-unbind-mobile"},
    {903, "zovo-bind-weixin"},
    {904, "zovo-unbind-weixin"},
    {905, "zovo-logout"},
    {906, "change-ops-license"},
    {907, "member-state-changed"},
    {908, "member-name-changed"},
    {909, "zovoMemberStatusModify"},
    {910, "campaign"},
    {911, "diagnosis"},
};

// The action texts and their codes ("relogin" depends on "from": below).
const std::map<std::string_view, int64_t>& MqttActionTexts()
{
    // Built once, on the first call. The keys are views that own no characters, which works
    // because each points at a string literal; a key made from a temporary string would dangle. A
    // code added here also needs a row in kMqttActionNames, or it is logged as "Unknown".
    static const std::map<std::string_view, int64_t> table = {
        {"bind-mac", 1},
        {"logout", 2},
        {"change-pwd", 3},
        {"reset", 4},
        {"bind-weixin", 6},
        {"unbind-weixin", 7},
        {"bind-mobile", 8},
        {"unbind-mobile", 9},
        {"bind-apple-id", 10},
        {"unbind-apple-id", 11},
        {"online-reminder", 12},
        {"show-dynamic-token-verify-page", 13},
        {"2fa-change-device", 14},
        {"mca-change-device", 14},
        {"change-dns", 15},
        {"addwhitelist", 16},
        {"removewhitelist", 17},
        {"security-policy-change", 18},
        {"security-md5-trust", 19},
        {"2fa-mobile-auth", 20},
        {"mca-mobile-auth", 20},
        {"2fa-deny-auth", 21},
        {"mca-deny-auth", 21},
        {"2fa-random-code-auth", 22},
        {"mca-random-code-login", 22},
        {"message", 25},
        {"change-notice", 26},
        {"member-login", 27},
        {"change-login-device", 30},
        {"window", 31},
        {"disable-wifi-account", 32},
        {"reset-rad-member-pwd", 33},
        {"network-export", 34},
        {"zovo-bind-mobile", 901},
        {"zovo-unbind-mobile", 902},
        {"zovo-bind-weixin", 903},
        {"zovo-unbind-weixin", 904},
        {"zovo-logout", 905},
        {"change-ops-license", 906},
        {"device-group-changed", 906},
        {"member-state-changed", 907},
        {"member-name-changed", 909},
        {"bind-device", 909},
        {"unbind-device", 909},
        {"join-network", 909},
        {"quit-network", 909},
        {"remove-member", 909},
        {"add-member", 909},
        {"set-virtual-ip", 909},
        {"unbind-embed-device", 909},
        {"bind-embed-device", 909},
        {"change-device-lan-ip", 909},
        {"online-offline", 909},
        {"campaign", 910},
        {"diagnosis", 911},
    };
    return table;
}

}  // namespace

// Turns the "action" member into a code by exact, case-sensitive match, so "Logout" gives 0 where
// "logout" gives 2. Only the top level of the value is searched; an "action" inside "params"
// counts only if the caller flattened the payload first.
int64_t RuzMqttSession::actionTypeForPayload(const Json::Value& payload)
{
    // The object test must come first, since JsonCpp refuses a lookup by key on a string, number
    // or array. A missing "action" reads as null and so ends here too.
    if (!payload.isObject() || !payload["action"].isString()) return 0;
    const std::string action = payload["action"].asString();
    if (action == "relogin") {
        const Json::Value& from = payload["from"];
        // A missing or non-text "from" becomes "" and falls through to the plain relogin code 28.
        // With "change-pwd" the result is 3, the same code the action text "change-pwd" gives, so
        // both are handled alike.
        const std::string f = from.isString() ? from.asString() : std::string();
        if (f == "change-pwd") return 3;
        if (f == "destroy-account") return 29;
        return 28;
    }
    const auto& table = MqttActionTexts();
    auto it = table.find(action);
    return it == table.end() ? 0 : it->second;
}

// Parses raw message bytes and hands the value to actionTypeForPayload. The parser's reason is
// dropped, so a caller cannot tell an unreadable message from one with an unknown action: both
// give 0.
int64_t RuzMqttSession::_handleMqttMsgWithData(const std::string& data)
{
    Json::Value parsed;
    std::string error;
    if (!RuzMqttParsePayload(data, parsed, error)) return 0;
    return actionTypeForPayload(parsed);
}

std::string RuzMqttSession::nameForActionType(int64_t type)
{
    // A linear scan, so the rows need no order. A code without a row gets the same name as code 0.
    for (const MqttActionRow& row : kMqttActionNames)
        if (row.code == type) return row.name;
    return "Unknown";
}
