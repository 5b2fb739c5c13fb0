// The console's status line as a function of the computed account state,
// the VPN status, the error type and the flags; taps, links, limit alerts,
// speed sums, totals and the traffic rows.
#include "app/console/console_status_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/foundation/utils/ruz_verify.h"

namespace {

// Checks the console's rules as plain functions, without a window. State, status, devops flag and
// reachability choose a line; the line, conflict flag and account kind choose its look; the look
// and the tapped character choose an action, and a link's name leads to what it opens. Status
// events take a path of their own that may also ask for a reset. The remaining tests cover limit
// alerts, speed sums, total texts, traffic rows and decoded names. Nearly all of them run tables
// of inputs and expected results, so a new case is usually a new row.
struct StateRow {
    uint64_t state;
    int32_t status;
    bool devops;
    bool reachable;
    ConsoleLine line;
};

// The account state is looked at first: 2 to 9 fix the line whatever the status says. States 0, 1,
// 10 and 42 fall through to the status, so an unknown state behaves like a usable account.
TEST(ConsoleStatusLine, LineForEachStateAndStatus)
{
    // Reachability counts just for an ordinary account that isn't connected: state 1 with status 2
    // stays on the connected line without network, and devops accounts keep their inactive line.
    // Status 1, connecting, gives the same line as status 0.
    const StateRow rows[] = {
        {0, 0, false, true, ConsoleLine::kUnconnect},
        {0, 0, false, false, ConsoleLine::kNetUnable},
        {1, 0, false, true, ConsoleLine::kUnconnect},
        {1, 1, false, true, ConsoleLine::kUnconnect},
        {1, 2, false, true, ConsoleLine::kConnected},
        {1, 2, false, false, ConsoleLine::kConnected},
        {1, 2, true, true, ConsoleLine::kDevopsConnected},
        {1, 0, true, true, ConsoleLine::kDevopsInactive},
        {1, 1, true, false, ConsoleLine::kDevopsInactive},
        {2, 2, false, true, ConsoleLine::kForbidden},
        {3, 2, false, true, ConsoleLine::kExpire},
        {4, 2, false, true, ConsoleLine::kAdminClose},
        {5, 0, false, true, ConsoleLine::kOutGroup},
        {6, 0, false, true, ConsoleLine::kNoEmission},
        {7, 0, false, true, ConsoleLine::kNoEmission},
        {8, 2, true, true, ConsoleLine::kDevopsInactive},
        {9, 2, false, true, ConsoleLine::kDevopsUnavailable},
        {10, 2, false, true, ConsoleLine::kConnected},
        {42, 0, false, false, ConsoleLine::kNetUnable},
    };
    for (const StateRow& r : rows)
        EXPECT_EQ(ConsoleLineForState(r.state, {r.status, r.devops, r.reachable}), r.line)
            << "state " << r.state << " status " << r.status << " devops " << r.devops;
}

// A status event and what it should cause. The outcome pairs a panel reset with an optional line;
// nullopt names no separate line. After a reset without one, the window still ends on the
// connected or switch-off line, as the screen tests show.
struct EventRow {
    const char* name;
    uint64_t state;
    int32_t status, err;
    bool devops;
    ConsoleStatusOutcome outcome;
};

TEST(ConsoleStatusLine, StatusEvents)
{
    using R = ConsoleStatusOutcome::Reset;
    // Error 8 matters just together with status 0; with status 1 it changes nothing. Devops
    // accounts get a line but no reset, and in states 4, 8 and 9 the state's own line wins, even
    // over error 8 in state 9.
    const EventRow rows[] = {
        {"connected in state 4 keeps the admin line, no reset", 4, 2, 0, false, {R::kNone, ConsoleLine::kAdminClose}},
        {"state 8 stays without switch after status 2", 8, 2, 0, true, {R::kNone, ConsoleLine::kDevopsInactive}},
        {"connected resets the panels", 1, 2, 0, false, {R::kConnected, std::nullopt}},
        {"connecting changes nothing", 1, 1, 0, false, {R::kNone, std::nullopt}},
        {"connecting with error 8 changes nothing", 1, 1, 8, false, {R::kNone, std::nullopt}},
        {"disconnected resets", 1, 0, 0, false, {R::kDisconnected, std::nullopt}},
        {"disconnected before any data resets too", 0, 0, 0, false, {R::kDisconnected, std::nullopt}},
        {"error 8: reset, then the layer-2 line", 1, 0, 8, false, {R::kDisconnected, ConsoleLine::kLayer2}},
        {"error 8 in state 0 as well", 0, 0, 8, false, {R::kDisconnected, ConsoleLine::kLayer2}},
        {"devops connected", 1, 2, 0, true, {R::kNone, ConsoleLine::kDevopsConnected}},
        {"devops disconnected", 1, 0, 0, true, {R::kNone, ConsoleLine::kDevopsInactive}},
        {"devops connecting", 1, 1, 0, true, {R::kNone, std::nullopt}},
        {"state 9 decides over the event", 9, 0, 8, false, {R::kNone, ConsoleLine::kDevopsUnavailable}},
    };
    for (const EventRow& r : rows) {
        ConsoleStatusOutcome got = ConsoleOutcomeOfStatus(r.state, r.status, r.err, r.devops);
        EXPECT_TRUE(got == r.outcome) << r.name;
    }
}

// The account kind decides whether a line offers a way out: a maker gets a link and a tappable
// line, a UID account gets text alone. The lines for kOutGroup and kNoEmission share their maker
// text and link. None of these lines has a switch image, so their links aren't shifted.
TEST(ConsoleStatusLine, LooksOfTheAccountLinesByAccountKind)
{
    struct Row {
        ConsoleLine line;
        bool maker;
        const char* key;
        const char* linkKey;
        const char* linkName;
        bool tappable;
    };
    const Row rows[] = {
        {ConsoleLine::kExpire, true, "NETWORK_VPN_EXPIRE_ZOVO", "NETWORK_VPN_EXPIRE_ZOVO2", "upgradePurchase", true},
        {ConsoleLine::kExpire, false, "NETWORK_VPN_EXPIRE_UID", "", "", false},
        {ConsoleLine::kOutGroup, true, "NETWORK_VPN_NO_ERMISSION_ZOVO", "NETWORK_VPN_NO_ERMISSION_ZOVO2", "accountInfo",
         true},
        {ConsoleLine::kNoEmission, true, "NETWORK_VPN_NO_ERMISSION_ZOVO", "NETWORK_VPN_NO_ERMISSION_ZOVO2",
         "accountInfo", true},
        {ConsoleLine::kNoEmission, false, "NETWORK_VPN_NO_ERMISSION_UID", "", "", false},
        {ConsoleLine::kAdminClose, true, "NETWORK_VPN_ADMIN_CLOSE_ZOVO", "NETWORK_VPN_ADMIN_CLOSE_ZOVO2",
         "accountInfo", true},
        {ConsoleLine::kAdminClose, false, "NETWORK_VPN_ADMIN_CLOSE_UID", "", "", false},
        {ConsoleLine::kForbidden, true, "NETWORK_VPN_NO_FORBIDDEN_ZOVO", "NETWORK_VPN_NO_FORBIDDEN_ZOVO2", "help", true},
        {ConsoleLine::kForbidden, false, "NETWORK_VPN_NO_FORBIDDEN_UID", "", "", false},
    };
    for (const Row& r : rows) {
        ConsoleLineLook look = ConsoleLookOf(r.line, false, r.maker);
        EXPECT_EQ(look.key, r.key);
        EXPECT_EQ(look.linkKey, r.linkKey) << r.key;
        EXPECT_EQ(look.linkName, r.linkName) << r.key;
        EXPECT_EQ(look.tappable, r.tappable) << r.key;
        EXPECT_EQ(look.color, ConsoleLineColor::kRed) << r.key;
        EXPECT_TRUE(look.switchImage.empty()) << r.key;
        EXPECT_FALSE(look.linkShifted) << r.key;
    }
}

TEST(ConsoleStatusLine, SwitchLinesAndPlainLines)
{
    ConsoleLineLook on = ConsoleLookOf(ConsoleLine::kConnected, false, true);
    EXPECT_EQ(on.key, "VPN_CONNECTED");
    EXPECT_EQ(on.switchImage, "option_open");
    EXPECT_TRUE(on.linkName.empty());
    // A conflict replaces the text of the connected line and adds a link, but the switch-off line
    // below ignores the flag. This is the look with linkShifted set, because a link shares the
    // line with the switch.
    ConsoleLineLook conflict = ConsoleLookOf(ConsoleLine::kConnected, true, false);
    EXPECT_EQ(conflict.key, "NETWORK_MEMBER_SEGMENTCONFLICT");
    EXPECT_EQ(conflict.linkKey, "NETWORK_MEMBER_SEGMENTCONFLICT2");
    EXPECT_EQ(conflict.linkName, "segmentConflict");
    EXPECT_TRUE(conflict.linkShifted);
    EXPECT_EQ(ConsoleLookOf(ConsoleLine::kUnconnect, true, true).switchImage, "option_off");
    EXPECT_EQ(ConsoleLookOf(ConsoleLine::kUnconnect, true, true).key, "VPN_UNCONNECT");
    struct Row {
        ConsoleLine line;
        const char* key;
        ConsoleLineColor color;
    };
    const Row plain[] = {
        {ConsoleLine::kNetUnable, "NETWORK_ERROR_DESTRIBUTION", ConsoleLineColor::kRed},
        {ConsoleLine::kDevopsInactive, "VPN_UNCONNECT", ConsoleLineColor::kWhite},
        {ConsoleLine::kDevopsConnected, "VPN_CONNECTED", ConsoleLineColor::kWhite},
        {ConsoleLine::kDevopsUnavailable, "NETWORK_VPN_DEVOPS_UNABLE", ConsoleLineColor::kRed},
    };
    for (const Row& r : plain) {
        // Conflict and maker are both true here, to show that these lines take neither a link to
        // tap nor a switch from them.
        ConsoleLineLook look = ConsoleLookOf(r.line, true, true);
        EXPECT_EQ(look.key, r.key);
        EXPECT_EQ(look.color, r.color) << r.key;
        EXPECT_TRUE(look.switchImage.empty()) << r.key;
        EXPECT_FALSE(look.tappable) << r.key;
    }
    // The layer-2 link is there for a UID account too, unlike the links of the account lines
    // above.
    ConsoleLineLook layer2 = ConsoleLookOf(ConsoleLine::kLayer2, false, false);
    EXPECT_EQ(layer2.linkKey, "NETWORK_VPN_LAYER2_UNSUPPORT2");
    EXPECT_EQ(layer2.linkName, "layer2Help");
    EXPECT_TRUE(layer2.tappable);
}

// A tap is judged by the look, the character index, the text length and the name of the link under
// that character. A link counts when its name is the one the look carries; otherwise indexes 0 to
// 2 work the switch, if the look has one.
TEST(ConsoleStatusLine, TapsByIndex)
{
    const ConsoleLineLook on = ConsoleLookOf(ConsoleLine::kConnected, false, false);
    const ConsoleLineLook conflict = ConsoleLookOf(ConsoleLine::kConnected, true, false);
    const ConsoleLineLook off = ConsoleLookOf(ConsoleLine::kUnconnect, false, false);
    const ConsoleLineLook expire = ConsoleLookOf(ConsoleLine::kExpire, false, true);
    const ConsoleLineLook uid = ConsoleLookOf(ConsoleLine::kExpire, false, false);
    const ConsoleLineLook plain = ConsoleLookOf(ConsoleLine::kDevopsConnected, false, false);
    struct Row {
        const char* name;
        // Points to one of the looks above, which have to outlive the table.
        const ConsoleLineLook* look;
        int index, length;
        const char* link;
        ConsoleTap tap;
    };
    // The bounds come before the zone: index 2 belongs to the switch, but in a text of length 2
    // the last character is 1, so nothing happens. Likewise index 10 of 10 is past the end and -1
    // means no character was hit. On the expiry line, index 12 works with upgradePurchase and does
    // nothing with help.
    const Row rows[] = {
        {"index 1 of the connected line", &on, 1, 10, "", ConsoleTap::kDisconnect},
        {"index 0 of the connected line", &on, 0, 10, "", ConsoleTap::kDisconnect},
        {"index 2 of the connected line", &on, 2, 10, "", ConsoleTap::kDisconnect},
        {"index 3 of the connected line", &on, 3, 10, "", ConsoleTap::kNothing},
        {"no character", &on, -1, 10, "", ConsoleTap::kNothing},
        {"past the end", &on, 10, 10, "", ConsoleTap::kNothing},
        {"the conflict link", &conflict, 7, 20, "segmentConflict", ConsoleTap::kLink},
        {"the conflict text off the link", &conflict, 5, 20, "", ConsoleTap::kNothing},
        {"index 1 of the switch-off line", &off, 1, 10, "", ConsoleTap::kConnect},
        {"the switch-off line past the zone", &off, 4, 10, "", ConsoleTap::kNothing},
        {"switch zone past a short text", &off, 2, 2, "", ConsoleTap::kNothing},
        {"the expiry link", &expire, 12, 20, "upgradePurchase", ConsoleTap::kLink},
        {"the expiry line elsewhere", &expire, 1, 20, "", ConsoleTap::kNothing},
        {"another link name", &expire, 12, 20, "help", ConsoleTap::kNothing},
        {"a UID line", &uid, 1, 20, "", ConsoleTap::kNothing},
        {"index 3 on plain connected text", &plain, 3, 20, "", ConsoleTap::kNothing},
        {"index 1 on plain connected text", &plain, 1, 20, "", ConsoleTap::kNothing},
    };
    for (const Row& r : rows) EXPECT_EQ(ConsoleTapOf(*r.look, r.index, r.length, r.link), r.tap) << r.name;
}

// Maps a link's name to its effects. A shortLink of 0 goes with the renewal page, which needs no
// address; the other numbers are the ones the screen tests find after getShortLinkURL. The
// conflict link is the one short link opened without single sign-on.
TEST(ConsoleStatusLine, LinkActions)
{
    struct Row {
        const char* link;
        const char* element;
        int64_t shortLink;
        bool sso, renew;
    };
    const Row rows[] = {
        {"segmentConflict", "控制台_服务过期_前往续费", 6, false, false},
        {"layer2Help", "", 35, true, false},
        {"upgradePurchase", "控制台_服务过期_前往续费", 0, false, true},
        {"accountInfo", "控制台_授权未开启_前往开启", 29, true, false},
        {"help", "控制台_授权未开启_前往开启", 30, true, false},
    };
    for (const Row& r : rows) {
        auto a = ConsoleLinkActionOf(r.link);
        // The result is optional and is dereferenced below, so a missing action must end the test
        // here. Unknown and empty names give no action.
        ASSERT_TRUE(a) << r.link;
        EXPECT_EQ(a->analyticsElement, r.element) << r.link;
        EXPECT_EQ(a->shortLink, r.shortLink) << r.link;
        EXPECT_EQ(a->singleSignOn, r.sso) << r.link;
        EXPECT_EQ(a->renewalPage, r.renew) << r.link;
    }
    EXPECT_FALSE(ConsoleLinkActionOf("other"));
    EXPECT_FALSE(ConsoleLinkActionOf(""));
}

// The arguments are the previous and the new state. A message appears when the state changes to 6
// or 7, so 6 to 7 alerts again with the other text, while 6 to 6 and leaving 6 stay silent.
TEST(ConsoleStatusLine, LimitAlertOnlyOnEnteringSixOrSeven)
{
    EXPECT_EQ(ConsoleLimitAlertMessage(1, 6), "NETWORK_EXCEED");
    EXPECT_EQ(ConsoleLimitAlertMessage(0, 7), "VPN_MEMEBER_FULL");
    EXPECT_EQ(ConsoleLimitAlertMessage(6, 6), std::nullopt);
    EXPECT_EQ(ConsoleLimitAlertMessage(6, 7), "VPN_MEMEBER_FULL");
    EXPECT_EQ(ConsoleLimitAlertMessage(1, 3), std::nullopt);
    EXPECT_EQ(ConsoleLimitAlertMessage(6, 1), std::nullopt);
}

// The running sum is cut to an integer after each member: 700.6 becomes 700, then 1100.7 becomes
// 1100, where a single cut at the end would give 1101. In the same way 0.9 twice stays 0 instead
// of 1.
TEST(ConsoleSpeed, SumsDropTheFractionAfterEachAddition)
{
    std::map<std::string, Rpc_speed> two;
    two["a"].sendSpeed = 700.6;
    two["b"].sendSpeed = 400.7;
    two["a"].receiveSpeed = 0.9;
    two["b"].receiveSpeed = 0.9;
    ConsoleSpeedSums s = ConsoleSumSpeeds(two);
    EXPECT_EQ(s.send, 1100);
    EXPECT_EQ(s.receive, 0);
    // The speed text multiplies by 8 and divides by 1024, dropping the fraction: 1100 gives 8.59
    // and shows 8 Kbps. 200000 gives 1.53 after a second division by 1024 and shows 1 Mbps.
    EXPECT_EQ(RuzVerify::coverSpeed(s.send), "8 Kbps");
    EXPECT_EQ(RuzVerify::coverSpeed(200000), "1 Mbps");
    EXPECT_EQ(ConsoleSumSpeeds({}).send, 0);
    EXPECT_EQ(RuzVerify::coverSpeed(ConsoleSumSpeeds({}).receive), "0 Kbps");
}

TEST(ConsoleSpeed, BadSpeedsCountAsZeroAndSumsSaturate)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        double a, b;
        int64_t sum;
    };
    const Row rows[] = {
        {std::nan(""), 1500.5, 1500},
        {inf, 10, 10},
        {-inf, 10, 10},
        {-500, 800, 800},
        {1e300, 1e300, std::numeric_limits<int64_t>::max()},
        {9.3e18, 9.3e18, std::numeric_limits<int64_t>::max()},
    };
    for (const Row& r : rows) {
        std::map<std::string, Rpc_speed> m;
        m["1"].sendSpeed = r.a;
        m["2"].sendSpeed = r.b;
        // The receive side gets the two values swapped. The map is walked in key order, so a bad
        // value is met both before and after a good one.
        m["1"].receiveSpeed = r.b;
        m["2"].receiveSpeed = r.a;
        ConsoleSpeedSums s = ConsoleSumSpeeds(m);
        EXPECT_EQ(s.send, r.sum) << r.a << " + " << r.b;
        EXPECT_EQ(s.receive, r.sum) << r.b << " + " << r.a;
    }
}

// Totals step up at 1024, so 1000 stays in bytes and 1536 becomes 1.5 KB. Zero is written in KB,
// and negative totals read as zero, including the smallest int64_t, whose negation would overflow.
TEST(ConsoleSpeed, TotalTexts)
{
    EXPECT_EQ(ConsoleTotalText(0), "0 KB");
    EXPECT_EQ(ConsoleTotalText(1536), "1.5 KB");
    EXPECT_EQ(ConsoleTotalText(-1), "0 KB");
    EXPECT_EQ(ConsoleTotalText(std::numeric_limits<int64_t>::min()), "0 KB");
    EXPECT_EQ(ConsoleTotalText(1000), "1000 B");
}

VpnMemberRef RowsTestMember(std::string name, std::string ip, std::string mac)
{
    auto m = std::make_shared<VpnMember>();
    m->name = std::move(name);
    m->setIp(std::move(ip));
    m->macAddr = std::move(mac);
    m->setStatus("1");
    return m;
}

// The own device is recognised by its MAC address, not by name or IP. An empty name sorts first,
// and the two bobs are ordered by address. Their MAC keys run the other way round, so the map's
// own order would fail the test.
TEST(ConsoleTrafficRows, LeaveOutTheOwnDeviceSortedByNameThenAddress)
{
    std::map<std::string, VpnMemberRef> online;
    online["02:00:00:00:00:01"] = RowsTestMember("alice", "10.26.0.2", "02:00:00:00:00:01");
    online["02:00:00:00:00:02"] = RowsTestMember("bob", "10.26.0.9", "02:00:00:00:00:02");
    online["02:00:00:00:00:03"] = RowsTestMember("bob", "10.26.0.3", "02:00:00:00:00:03");
    online["02:00:00:00:00:04"] = RowsTestMember("", "10.26.0.4", "02:00:00:00:00:04");
    std::vector<VpnMemberRef> rows = ConsoleTrafficRows(*VpnMemberMapOf(online), "02:00:00:00:00:01");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->ip(), "10.26.0.4");
    EXPECT_EQ(rows[1]->ip(), "10.26.0.3");
    EXPECT_EQ(rows[2]->ip(), "10.26.0.9");
    // An empty own MAC matches no member, so all four remain.
    EXPECT_EQ(ConsoleTrafficRows(*VpnMemberMapOf(online), "").size(), 4u);
    EXPECT_TRUE(ConsoleTrafficRows(VpnMemberLookup(), "x").empty());
}

// Percent escapes and plus signs are decoded, so "A%20B+C" becomes "A B C". If decoding fails, the
// name comes back as received: "100%" has an incomplete escape, and the byte FF isn't valid UTF-8.
// Markup in a name is left as it is.
TEST(ConsoleNames, DecodedOrAsReceived)
{
    EXPECT_EQ(ConsoleDecodedName("A%20B+C"), "A B C");
    EXPECT_EQ(ConsoleDecodedName("%E4%BD%A0"), "你");
    EXPECT_EQ(ConsoleDecodedName("100%"), "100%");
    EXPECT_EQ(ConsoleDecodedName("%FF"), "%FF");
    EXPECT_EQ(ConsoleDecodedName("<b>x</b>"), "<b>x</b>");
}

}  // namespace
