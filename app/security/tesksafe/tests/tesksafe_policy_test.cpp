/*
 * Checks the decision logic for threats without a window, a VPN or a network: a policy and state
 * replies go in, and lists of effects come out for a caller to carry out. The policy object needs
 * a first policy before it is given states. From then on, state replies, later policies and trust
 * changes sort the known threats into a trusted and an untrusted map, and the popup flag they
 * share decides whether an alert is raised, lifted or left alone. The last part tests the two
 * readers that turn a server reply and a JSON configuration into the inputs used above.
 */
#include "app/security/tesksafe/tesksafe_policy.h"

#include <gtest/gtest.h>

namespace {

using K = TesksafeEffect::Kind;

// The parameters are ordered by how often tests set them, while the struct takes the path second.
// The defaults matter in later tests: the MD5 is "m" and the path "/opt/x".
ThreatProcInfo Threat(std::string pid, std::string type, std::string md5 = "m", std::string path = "/opt/x")
{
    return ThreatProcInfo{std::move(pid), std::move(path), std::move(type), std::move(md5)};
}

// The policy is marked as present even when it is disabled. For md5, nullopt means that no trust
// list was delivered, which is a different case from a delivered but empty list.
TesksafeConfig PolicyConfig(bool enabled, std::set<std::string> types, std::optional<std::vector<std::string>> md5)
{
    TesksafeConfig c;
    c.server_domain = "sec.example";
    c.has_policy = true;
    c.enabled = enabled;
    c.malware_types = std::move(types);
    c.trust_md5 = std::move(md5);
    return c;
}

// Reduces effects to their kinds and keeps the order, so a comparison also checks the sequence in
// which the caller is to act.
std::vector<K> KindsOf(const TesksafeEffects& e)
{
    std::vector<K> out;
    for (const auto& x : e) out.push_back(x.kind);
    return out;
}

TesksafeStateReply ThreatsReply(std::vector<ThreatProcInfo> t)
{
    return {TesksafeStateReply::Kind::kThreats, std::move(t)};
}

// One row of the counting table. counts is true when the threat must land in the untrusted map and
// raise the alert, and false when it must land in the trusted one without effects.
struct CountCase {
    const char* name;
    std::set<std::string> types;
    std::optional<std::vector<std::string>> md5;
    ThreatProcInfo threat;
    bool counts;
};

class TesksafePolicyCounting : public ::testing::TestWithParam<CountCase> {};

// A threat counts when its type matches the list, ignoring case on both sides, or the list is
// empty, and its MD5 is not trusted. For example, "TROJAN" counts against {"trojan"}, while MD5
// "abc" against the trust list {"abc"} does not.
TEST_P(TesksafePolicyCounting, CountsByTypeAndMd5)
{
    const CountCase& c = GetParam();
    TesksafePolicy p;
    p.storeFirstPolicy(PolicyConfig(true, c.types, c.md5));
    TesksafeEffects e = p.applyState(ThreatsReply({c.threat}));
    EXPECT_EQ(p.untrusted().size(), c.counts ? 1u : 0u);
    EXPECT_EQ(p.trusted().size(), c.counts ? 0u : 1u);
    if (c.counts) {
        EXPECT_EQ(KindsOf(e), (std::vector<K>{K::kCloseVpn, K::kOpenAlert, K::kReport}));
        // Index 1 is the open-alert effect, which carries the threat so that the alert can show
        // it.
        EXPECT_EQ(e[1].threat, c.threat);
    } else {
        EXPECT_TRUE(e.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TesksafePolicyCounting,
    ::testing::Values(CountCase{"EmptyListCountsAll", {}, std::nullopt, Threat("1", "whatever"), true},
                      CountCase{"UpperCaseTypeCounts", {"trojan"}, std::nullopt, Threat("1", "TROJAN"), true},
                      CountCase{"ListedUpperCaseTypes", {"Worm"}, std::nullopt, Threat("1", "worm"), true},
                      CountCase{"OtherTypeDoesNot", {"trojan"}, std::nullopt, Threat("1", "adware"), false},
                      CountCase{"TrustedMd5DoesNot", {}, std::vector<std::string>{"abc"}, Threat("1", "x", "abc"), false},
                      CountCase{"OtherMd5Counts", {}, std::vector<std::string>{"abc"}, Threat("1", "x", "abd"), true}),
    [](const auto& info) { return std::string(info.param.name); });

// The first entry for a pid wins. Pid 7 is stored as trusted "adware", so its later "trojan" entry
// is dropped; pid 8 keeps its first path, and its second entry adds no report.
TEST(TesksafePolicy, SamePidTwiceOrKnownIsIgnored)
{
    TesksafePolicy p;
    p.storeFirstPolicy(PolicyConfig(true, {"trojan"}, std::nullopt));
    TesksafeEffects e = p.applyState(ThreatsReply({Threat("7", "adware"), Threat("7", "trojan"), Threat("8", "trojan"),
                                                   Threat("8", "trojan", "n", "/other")}));
    EXPECT_EQ(p.trusted().size(), 1u);
    ASSERT_EQ(p.untrusted().size(), 1u);
    EXPECT_EQ(p.untrusted().at("8").strFilePath, "/opt/x");
    EXPECT_EQ(KindsOf(e), (std::vector<K>{K::kCloseVpn, K::kOpenAlert, K::kReport}));
    // Already known in the trusted map: classify says no and stores nothing.
    TesksafeEffects more;
    // classify can also be called directly with a threat. Its result says whether the threat newly
    // counts, and effects are appended to the list passed in.
    EXPECT_FALSE(p.classify(Threat("7", "trojan"), more));
    EXPECT_TRUE(more.empty());
    EXPECT_EQ(p.untrusted().size(), 1u);
}

// The popup flag outlives the rebuilding of the maps, which keeps a repeated state reply from
// raising the alert or sending reports over and over.
TEST(TesksafePolicy, CountedThreatWithAlertUpIsStoredOnly)
{
    TesksafePolicy p;
    p.storeFirstPolicy(PolicyConfig(true, {}, std::nullopt));
    p.applyState(ThreatsReply({Threat("1", "a")}));
    ASSERT_TRUE(p.isPopup());
    // The next reply names the same threat and a new one: maps are rebuilt,
    // the alert is already up, so nothing is alerted or reported again.
    TesksafeEffects e = p.applyState(ThreatsReply({Threat("1", "a"), Threat("2", "b")}));
    EXPECT_TRUE(e.empty());
    EXPECT_EQ(p.untrusted().size(), 2u);
}

// The VPN is closed and the alert opened once per batch, but the server hears of all three
// threats: five effects for three entries.
TEST(TesksafePolicy, SeveralCountedThreatsOneAlertAReportEach)
{
    TesksafePolicy p;
    p.storeFirstPolicy(PolicyConfig(true, {}, std::nullopt));
    TesksafeEffects e = p.applyState(ThreatsReply({Threat("1", "a"), Threat("2", "b"), Threat("3", "c")}));
    EXPECT_EQ(KindsOf(e), (std::vector<K>{K::kCloseVpn, K::kOpenAlert, K::kReport, K::kReport, K::kReport}));
}

// A disabled policy still sorts threats into the maps. That lets a later switch-on act at once on
// what is already known, without waiting for another state reply.
TEST(TesksafePolicy, PolicyOffStoresWithoutAlertAndBarrierOpen)
{
    TesksafePolicy p;
    p.storeFirstPolicy(PolicyConfig(false, {}, std::nullopt));
    EXPECT_TRUE(p.applyState(ThreatsReply({Threat("1", "a")})).empty());
    EXPECT_EQ(p.untrusted().size(), 1u);
    TesksafeEffects e;
    // The barrier lets the user through because the policy is off, although an untrusted threat is
    // stored.
    EXPECT_TRUE(p.checkSafeStatus(e));
    // Switched on later with the same lists: the known threat is alerted and reported.
    e = p.applyLaterPolicy(PolicyConfig(true, {}, std::nullopt));
    EXPECT_EQ(KindsOf(e), (std::vector<K>{K::kCloseVpn, K::kOpenAlert, K::kReport}));
    EXPECT_TRUE(p.isPopup());
}

// A safe reply empties the untrusted map and undoes the earlier closing: the VPN is started before
// the alert is closed. The popup flag goes down with it, which is why a second safe reply does not
// start the VPN again.
TEST(TesksafePolicy, SafeLiftsTheAlert)
{
    TesksafePolicy p;
    p.storeFirstPolicy(PolicyConfig(true, {}, std::nullopt));
    p.applyState(ThreatsReply({Threat("1", "a")}));
    TesksafeEffects e = p.applyState({TesksafeStateReply::Kind::kSafe, {}});
    EXPECT_EQ(KindsOf(e), (std::vector<K>{K::kStartVpn, K::kCloseAlert}));
    EXPECT_FALSE(p.isPopup());
    EXPECT_TRUE(p.untrusted().empty());
    // Safe without our alert: no reconnect of a VPN we never closed.
    EXPECT_EQ(KindsOf(p.applyState({TesksafeStateReply::Kind::kSafe, {}})), (std::vector<K>{K::kCloseAlert}));
}

// checkSafeStatus answers whether the user may go on and, when not, asks for the alert again with
// the stored threat. It appends to the list it is given; that list still holds one entry at the
// second check because the first, passing check added nothing.
TEST(TesksafePolicy, BarrierAnswersAndShowsAlertAgain)
{
    TesksafePolicy p;
    p.storeFirstPolicy(PolicyConfig(true, {}, std::nullopt));
    TesksafeEffects e;
    EXPECT_TRUE(p.checkSafeStatus(e));
    p.applyState(ThreatsReply({Threat("1", "a", "m", "/bin/evil")}));
    EXPECT_FALSE(p.checkSafeStatus(e));
    ASSERT_EQ(KindsOf(e), (std::vector<K>{K::kOpenAlert}));  // the VPN is already closed by us
    EXPECT_EQ(e[0].threat.strFilePath, "/bin/evil");
    // The trust flag alone opens the barrier here; no safe reply has arrived and the policy is
    // unchanged.
    p.setTrust(true);
    e.clear();
    EXPECT_TRUE(p.checkSafeStatus(e));
    EXPECT_TRUE(e.empty());
}

// The same threat moves between the maps twice without a new state reply: "worm" is trusted under
// {"trojan"}, untrusted under {"WORM"}, and trusted again once its MD5 "m" is on the trust list.
TEST(TesksafePolicy, PolicyChangesReclassify)
{
    TesksafePolicy p;
    p.storeFirstPolicy(PolicyConfig(true, {"trojan"}, std::nullopt));
    p.applyState(ThreatsReply({Threat("1", "worm")}));
    ASSERT_EQ(p.trusted().size(), 1u);
    // The type list now names worms: the known threat counts and is alerted.
    TesksafeEffects e = p.applyLaterPolicy(PolicyConfig(true, {"WORM"}, std::nullopt));
    EXPECT_EQ(KindsOf(e), (std::vector<K>{K::kCloseVpn, K::kOpenAlert, K::kReport}));
    // Its MD5 trusted: no counted threat is left, the alert goes and the VPN comes back.
    e = p.applyLaterPolicy(PolicyConfig(true, {"worm"}, std::vector<std::string>{"m"}));
    EXPECT_EQ(KindsOf(e), (std::vector<K>{K::kStartVpn, K::kCloseAlert}));
    EXPECT_EQ(p.trusted().size(), 1u);
}

// The first policy delivers an empty trust list, so there is a list to add to. Trusting "abc"
// removes the last counted threat and lifts the alert; withdrawing the trust makes it count again
// and raises the alert and the report anew.
TEST(TesksafePolicy, TrustChangesReclassify)
{
    TesksafePolicy p;
    p.storeFirstPolicy(PolicyConfig(true, {}, std::vector<std::string>{}));
    p.applyState(ThreatsReply({Threat("1", "a", "abc")}));
    EXPECT_EQ(KindsOf(p.changeTrust(true, "abc")), (std::vector<K>{K::kStartVpn, K::kCloseAlert}));
    // A change that leaves the list as it was yields no effects, so repeated messages do no harm.
    EXPECT_TRUE(p.changeTrust(true, "abc").empty());   // already trusted
    EXPECT_TRUE(p.changeTrust(false, "zzz").empty());  // never trusted
    EXPECT_EQ(KindsOf(p.changeTrust(false, "abc")), (std::vector<K>{K::kCloseVpn, K::kOpenAlert, K::kReport}));
}

// With no delivered list, changeTrust does not create one. The threat with MD5 "abc" therefore
// still counts after being trusted, and as the alert is already up there is nothing to do.
TEST(TesksafePolicy, TrustWithoutDeliveredListAddsNothingButReclassifies)
{
    TesksafePolicy p;
    p.storeFirstPolicy(PolicyConfig(false, {}, std::nullopt));
    p.applyState(ThreatsReply({Threat("1", "a", "abc")}));
    p.applyLaterPolicy(PolicyConfig(true, {}, std::nullopt));  // alert up
    TesksafeEffects e = p.changeTrust(true, "abc");
    EXPECT_FALSE(p.trustMd5().has_value());
    EXPECT_TRUE(e.empty());  // re-classified: still counted, alert already up
    EXPECT_EQ(p.untrusted().size(), 1u);
}

// A default-built configuration stands for a missing policy. Applied after an enabled one it acts
// as a switch-off and lifts the alert; applied once more it changes nothing and returns no
// effects.
TEST(TesksafePolicy, NullPolicyAfterOnSwitchesOff)
{
    TesksafePolicy p;
    p.storeFirstPolicy(PolicyConfig(true, {}, std::nullopt));
    p.applyState(ThreatsReply({Threat("1", "a")}));
    TesksafeConfig none;
    TesksafeEffects e = p.applyLaterPolicy(none);
    EXPECT_EQ(KindsOf(e), (std::vector<K>{K::kStartVpn, K::kCloseAlert}));
    EXPECT_FALSE(p.isSecurityPolicyEnable());
    EXPECT_TRUE(p.applyLaterPolicy(none).empty());
    // Switched off together with a new type list: the alert still goes.
    TesksafePolicy q;
    q.storeFirstPolicy(PolicyConfig(true, {}, std::nullopt));
    q.applyState(ThreatsReply({Threat("1", "a")}));
    // The new list {"a"} would still count the threat of type "a", so this shows that switching
    // off takes precedence over sorting again.
    EXPECT_EQ(KindsOf(q.applyLaterPolicy(PolicyConfig(false, {"a"}, std::nullopt))),
              (std::vector<K>{K::kStartVpn, K::kCloseAlert}));
}

// One row of the reading table: the HTTP status and body that go in, and the kind and number of
// threats expected. Ignored replies are expected to carry no threats.
struct ReplyCase {
    const char* name;
    int64_t status;
    std::string body;
    TesksafeStateReply::Kind kind;
    size_t threats;
};

class TesksafeStateReading : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(TesksafeStateReading, Reads)
{
    const ReplyCase& c = GetParam();
    TesksafeStateReply r = ReadTesksafeStateReply(c.status, c.body);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.threats.size(), c.threats);
}

// Two entries that differ in form: the first has a numeric pid and all its fields, the second a
// text pid and nothing else. Both must be accepted.
const std::string kTwo =
    R"({"responseCode":0,"data":{"state":"threat","threatInfo":{"a":{"pid":12,"filePath":"/x","malware_type":"Trojan","md5":"ff"},"b":{"pid":"13"}}}})";

// Only a state that says "safe" is read as safe; a reply without a state becomes a threat reply
// with no entries. A missing responseCode passes, but a non-zero one or status 500 makes the reply
// ignored even if its body says safe. Among the wrongly shaped entries, "a" is no object, "b" has
// an object as pid and "c" an array as md5, which leaves just "d".
INSTANTIATE_TEST_SUITE_P(
    Table, TesksafeStateReading,
    ::testing::Values(
        ReplyCase{"Safe", 200, R"({"responseCode":0,"data":{"state":"safe"}})", TesksafeStateReply::Kind::kSafe, 0},
        ReplyCase{"Threats", 200, kTwo, TesksafeStateReply::Kind::kThreats, 2},
        ReplyCase{"NoCodeCountsAsSuccess", 204, R"({"data":{"state":"safe"}})", TesksafeStateReply::Kind::kSafe, 0},
        ReplyCase{"NonZeroCode", 200, R"({"responseCode":3,"data":{"state":"safe"}})",
                  TesksafeStateReply::Kind::kIgnored, 0},
        ReplyCase{"ServerError", 500, R"({"data":{"state":"safe"}})", TesksafeStateReply::Kind::kIgnored, 0},
        ReplyCase{"NotJson", 200, "<html>", TesksafeStateReply::Kind::kIgnored, 0},
        ReplyCase{"NoStateNoThreats", 200, R"({"data":{}})", TesksafeStateReply::Kind::kThreats, 0},
        ReplyCase{"WrongShapeEntriesSkipped", 200,
                  R"({"data":{"threatInfo":{"a":5,"b":{"pid":{"x":1}},"c":{"pid":"9","md5":[1]},"d":{"pid":"4"}}}})",
                  TesksafeStateReply::Kind::kThreats, 1},
        ReplyCase{"NestedTooDeep", 200, std::string(200, '[') + std::string(200, ']'),
                  TesksafeStateReply::Kind::kIgnored, 0},
        ReplyCase{"TooLong", 200, std::string(kTesksafeMaxReplyBytes + 1, ' '), TesksafeStateReply::Kind::kIgnored,
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

// The numeric pid 12 is turned into the text "12", so it compares equal to a pid sent as text.
// Fields that are absent become empty strings and do not cause the entry to be dropped.
TEST(TesksafeStateReading, EntryValuesAsText)
{
    TesksafeStateReply r = ReadTesksafeStateReply(200, kTwo);
    ASSERT_EQ(r.threats.size(), 2u);
    EXPECT_EQ(r.threats[0], (ThreatProcInfo{"12", "/x", "Trojan", "ff"}));
    EXPECT_EQ(r.threats[1], (ThreatProcInfo{"13", "", "", ""}));
}

TEST(TesksafeConfigReading, ReadsPolicyAndAbsentLists)
{
    Json::Value v;
    v["server_domain"] = "sec.example";
    v["is_trust"] = true;
    v["security_policy"]["enabled"] = true;
    v["security_policy"]["malware_type"].append("Trojan");
    // A number among the types is skipped; the text entries beside it are kept.
    v["security_policy"]["malware_type"].append(3);
    auto c = ReadTesksafeConfig(v);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->server_domain, "sec.example");
    EXPECT_TRUE(c->is_trust && c->has_policy && c->enabled);
    EXPECT_EQ(c->malware_types, (std::set<std::string>{"Trojan"}));
    // An absent trust list stays absent and is not turned into an empty one, a difference that
    // changeTrust depends on.
    EXPECT_FALSE(c->trust_md5.has_value());
    // A null policy reads as no policy, while the rest of the configuration is still accepted. A
    // value that is not an object at all gives no configuration.
    v["security_policy"] = Json::Value();
    EXPECT_FALSE(ReadTesksafeConfig(v)->has_policy);
    EXPECT_FALSE(ReadTesksafeConfig(Json::Value("x")));
}

}  // namespace
