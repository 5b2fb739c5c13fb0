/*
 * Turns one entry of a device list into a member record and ranks such records. initWithDictionary
 * walks the entry's keys, sends texts through the kTextKeys table and other types through named
 * branches, and settles vpnAvalible only after the walk. The kind read from devicetype then
 * decides which fields identify, name and address the record, and it steers both ranks, which are
 * sums of weights to be compared as totals. The forms without a VPN id fetch it from the shared
 * account manager and pass it to the form that takes one.
 */
#include "app/api/models/product_member_model.h"

#include <array>
#include <cctype>
#include <utility>

#include "app/api/models/ruz_user_info_base_model.h"
#include "app/api/ruz_acc_mgr.h"
#include "app/api/vpn_member.h"

namespace {

using Model = RuzProductMemberModel;

// Ties a JSON key to the text field it fills; a null field marks a key whose value goes through
// setPlatform instead.
struct TextKey {
    const char* key;
    std::string Model::*field;
};

// The size must match the rows: a larger one would add rows with a null key, which the comparison
// in initWithDictionary cannot take. "platform" has no field pointer because a direct write would
// leave platformType_ out of step.
constexpr std::array<TextKey, 34> kTextKeys = {{
    {"devicetype", &Model::devicetype},   {"mobile", &Model::mobile},
    {"memo", &Model::memo},               {"networkname", &Model::networkname},
    {"isnetworked", &Model::isnetworked}, {"clientid", &Model::clientid},
    {"state", &Model::state},             {"isdiyip", &Model::isdiyip},
    {"iswebvpn", &Model::iswebvpn},       {"publicip", &Model::publicip},
    {"version", &Model::version},         {"otpopen", &Model::otpopen},
    {"createtime", &Model::createtime},   {"sn", &Model::sn},
    {"avatar", &Model::avatar},           {"modeltype", &Model::modeltype},
    {"model", &Model::model},             {"originmodel", &Model::originmodel},
    {"ip", &Model::ip},                   {"mask", &Model::mask},
    {"versiontype", &Model::versiontype}, {"networkid", &Model::networkid},
    {"isbypasser", &Model::isbypasser},   {"bindtime", &Model::bindtime},
    {"vpnid", &Model::vpnid},             {"mac", &Model::mac},
    {"isowner", &Model::isowner},         {"owneraccount", &Model::owneraccount},
    {"isshare", &Model::isshare},         {"virtualip", &Model::virtualip},
    {"memberid", &Model::memberid},       {"otpbind", &Model::otpbind},
    {"status", &Model::status},           {"platform", nullptr},
}};

// The truth of a text the way the platform reads one: leading blanks, a
// sign and zeros skipped, then "Y", "y", "T", "t" or a digit 1 to 9.
bool TextTruth(const std::string& t)
{
    // " -01" is true: the blank, the sign and the zero are skipped and 1 remains. "00" runs out of
    // characters and is false, and "0.5" is false because the scan stops at the point.
    size_t i = 0;
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    while (i < t.size() && t[i] == '0') ++i;
    if (i >= t.size()) return false;
    const char c = t[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// None tells the caller to leave the field alone; null, lists and dictionaries end there. A JSON
// number 0.5 is true, since it is compared with zero as a fraction, unlike the text "0.5".
std::optional<bool> TruthOf(const Json::Value& v)
{
    if (v.isBool()) return v.asBool();
    if (v.isDouble()) return v.asDouble() != 0;
    if (v.isNumeric()) return VpnIntegerOf(v) != 0;
    if (v.isString()) return TextTruth(v.asString());
    return std::nullopt;
}

// Null gives none here, so a number field keeps its value, whereas TextFieldOf turns null into an
// empty text.
std::optional<int64_t> NumberOf(const Json::Value& v)
{
    if (v.isNumeric() || v.isBool() || v.isString()) return VpnIntegerOf(v);
    return std::nullopt;
}

// A field's text; none for null; no change for a list or a dictionary.
std::optional<std::string> TextFieldOf(const Json::Value& v)
{
    if (v.isNull()) return std::string();
    if (v.isString() || v.isNumeric() || v.isBool()) return RuzUserInfoBaseModel::textOf(v);
    return std::nullopt;
}

// The numbers must agree with kPlatformWindows and kPlatformMac in the class, which clientLevel
// compares against.
constexpr std::array<std::pair<const char*, int64_t>, 5> kPlatforms = {
    {{"windows", 1}, {"ios", 2}, {"android", 3}, {"mac", 4}, {"linux", 5}}};

std::string AccountVpnid() { return RuzAccMgr::shared()->vpnid(); }

}  // namespace

RuzProductMemberModel RuzProductMemberModel::initWithDictionary(const Json::Value& dict)
{
    Model m;
    if (!dict.isObject()) return m;
    // JsonCpp walks an object in key order, so "platform" is applied before "platformType" and a
    // known number has the last word: "ios" with platformType 4 ends as "mac".
    for (auto it = dict.begin(); it != dict.end(); ++it) {
        const std::string key = it.name();
        const Json::Value& v = *it;
        bool text_key = false;
        for (const TextKey& k : kTextKeys) {
            if (key != k.key) continue;
            text_key = true;
            if (const std::optional<std::string> t = TextFieldOf(v)) {
                if (k.field) m.*k.field = *t;
                else m.setPlatform(*t);
            }
            break;
        }
        if (text_key) continue;
        if (key == "vpnAvalible" || key == "is_online") {
            if (const std::optional<bool> b = TruthOf(v)) (key == "is_online" ? m.is_online : m.vpnAvalible) = *b;
        } else if (key == "platformType") {
            if (const std::optional<int64_t> n = NumberOf(v)) m.setPlatformType(*n);
        } else if (key == "networklicenseid") {
            if (const std::optional<int64_t> n = NumberOf(v)) m.networklicenseid = *n;
        } else if (key == "useAction") {
            if (const std::optional<int64_t> n = NumberOf(v)) m.useAction = *n;
        } else if (key == "simIccids") {
            // Null resets to none, while an empty array, or one without any objects, stores an
            // empty list; the two states stay distinct. A value of another type changes nothing.
            if (v.isNull()) {
                m.simIccids.reset();
            } else if (v.isArray()) {
                std::vector<RuzSimIccidInfo> cards;
                for (const Json::Value& e : v)
                    if (e.isObject()) cards.push_back(RuzSimIccidInfo::initWithDictionary(e));
                m.simIccids = std::move(cards);
            }
        }
    }
    // Needs both networkid and state, so it waits for the end of the walk. It also replaces any
    // vpnAvalible taken from the entry: state "1" with an empty networkid gives false.
    m.vpnAvalible = !m.networkid.empty() && TextTruth(m.state);
    return m;
}

// Worked out from devicetype on each call, so a change of that text at once changes what key, name
// and adress_ip return.
int64_t RuzProductMemberModel::deviceKind() const { return VpnIntegerOf(Json::Value(devicetype)); }

bool RuzProductMemberModel::isVpnidKind() const
{
    const int64_t kind = deviceKind();
    return kind == kKindClient || kind == kKindVpnidMember;
}

// Returns a reference into the record, so it must not be used after the record is gone.
const std::string& RuzProductMemberModel::key() const { return isVpnidKind() ? vpnid : sn; }

std::string RuzProductMemberModel::name() const
{
    if (!memo.empty()) return memo;
    return isVpnidKind() ? "-" : model;
}

const std::string& RuzProductMemberModel::adress_ip() const { return isVpnidKind() ? virtualip : ip; }

bool RuzProductMemberModel::islocal() const { return islocal(AccountVpnid()); }

bool RuzProductMemberModel::islocal(const std::string& accountVpnid) const
{
    // Without the empty test, a record with no VPN id would match an account that has none.
    return deviceKind() == kKindClient && !vpnid.empty() && vpnid == accountVpnid &&
           (platform_.empty() || platform_ == "mac");
}

uint64_t RuzProductMemberModel::memberAvalible() const
{
    // The status text is tested first, so a record with both marks gives 2.
    if (status == kStatusOnline) return 2;
    return is_online ? 1 : 0;
}

int64_t RuzProductMemberModel::clientLevel() const { return clientLevel(AccountVpnid()); }

int64_t RuzProductMemberModel::clientLevel(const std::string& accountVpnid) const
{
    if (!isVpnidKind()) return 0;
    const bool local = islocal(accountVpnid);
    // Being local weighs 64 and being online 32. Another device reaches at most 32 + 16 + 8 + 4 =
    // 60, so a local record wins even when offline.
    int64_t level = is_online ? (local ? 96 : 32) : (local ? 64 : 0);
    if (platformType_ == kPlatformMac || platformType_ == kPlatformWindows) level += 16;
    if (vpnAvalible) level += 8;
    if (status == kStatusOnline) level += 4;
    return level;
}

int64_t RuzProductMemberModel::memberLevel() const { return memberLevel(AccountVpnid()); }

int64_t RuzProductMemberModel::memberLevel(const std::string& accountVpnid) const
{
    const bool up = is_online || status == kStatusOnline;
    const int64_t kind = deviceKind();
    // The weights keep groups apart: local records start at 64, boxes that are up reach 36 to 38,
    // VPN-id members that are up 16 to 18, clients that are up 8 to 10, boxes that are down 4 to
    // 6, and the rest 0 to 2.
    int64_t level = 0;
    if (kind == kKindClient || kind == kKindVpnidMember) {
        if (islocal(accountVpnid)) level += 64;
        if (up) level += kind == kKindVpnidMember ? 16 : 8;
    } else {
        if (up) level += 32;
        level += 4;
    }
    if (vpnAvalible) level += 2;
    return level;
}

RuzProductMemberModel RuzProductMemberModel::copyWithZone() const
{
    // devicetype is not carried over, so the copy counts as a box and its key() is sn, even if the
    // source was keyed by vpnid.
    Model c;
    c.sn = sn;
    c.vpnid = vpnid;
    c.vpnAvalible = vpnAvalible;
    c.simIccids = simIccids;
    return c;
}

void RuzProductMemberModel::setPlatform(std::string name)
{
    // Writes the number field directly; calling setPlatformType from here would make the setters
    // call each other. The match is exact, so "Windows" is not known, and after "ios" it would
    // leave the number at 2.
    platform_ = std::move(name);
    for (const auto& [known, number] : kPlatforms)
        if (platform_ == known) platformType_ = number;
}

void RuzProductMemberModel::setPlatformType(int64_t type)
{
    platformType_ = type;
    for (const auto& [known, number] : kPlatforms)
        if (number == type) platform_ = known;
}
