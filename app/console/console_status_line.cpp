/*
 * Decides what the console's status line says and does, as functions without state. A computed
 * account state and the VPN status select a ConsoleLine, ConsoleLookOf turns that into text keys,
 * colour, switch image and link, and ConsoleTapOf reads the same look to tell what a tap means. A
 * tap on a link is resolved by name in ConsoleLinkActionOf. The rest prepares the traffic figures:
 * speed sums, totals, sorted member rows and decoded names.
 */
#include "app/console/console_status_line.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/foundation/utils/ruz_verify.h"

const char* ConsoleLineName(ConsoleLine line)
{
    // There is no default case, so a compiler can warn when a new line lacks a name.
    switch (line) {
    case ConsoleLine::kConnected: return "_modifyVpnConnected";
    case ConsoleLine::kUnconnect: return "_modifyVpnUnconnect";
    case ConsoleLine::kNetUnable: return "_modifyVpnNetunablle";
    case ConsoleLine::kDevopsInactive: return "_modifyVpnstateInactive";
    case ConsoleLine::kDevopsConnected: return "_modifyVpnstateConnected";
    case ConsoleLine::kDevopsUnavailable: return "_modifyVpnstate_DevopsUnavalible";
    case ConsoleLine::kLayer2: return "_modifyUnsupportLayer2";
    case ConsoleLine::kExpire: return "_modifyVpnExpire";
    case ConsoleLine::kOutGroup: return "_modifyVpnstate_outGroup";
    case ConsoleLine::kAdminClose: return "_modifyVpnstate_adminClose";
    case ConsoleLine::kNoEmission: return "_modifyVpnstate_noEmission";
    case ConsoleLine::kForbidden: return "_modifyVpnstate_forbidden";
    }
    return "";
}

// The computed state outranks the facts: state 3 gives the expiry line even while the VPN status
// is 2. Only states without a case of their own, such as 0 and 1, go on to the facts.
ConsoleLine ConsoleLineForState(uint64_t computedState, const ConsoleLineFacts& facts)
{
    switch (computedState) {
    case 2: return ConsoleLine::kForbidden;
    case 3: return ConsoleLine::kExpire;
    case 4: return ConsoleLine::kAdminClose;
    case 5: return ConsoleLine::kOutGroup;
    case 6:
    case 7: return ConsoleLine::kNoEmission;
    case 8: return ConsoleLine::kDevopsInactive;
    case 9: return ConsoleLine::kDevopsUnavailable;
    default: break;
    }
    // For these members reachability plays no part, and a status of 1 counts as inactive like 0.
    if (facts.devopsMembers)
        return facts.vpnStatus == 2 ? ConsoleLine::kDevopsConnected : ConsoleLine::kDevopsInactive;
    if (facts.vpnStatus == 2) return ConsoleLine::kConnected;
    return facts.reachable ? ConsoleLine::kUnconnect : ConsoleLine::kNetUnable;
}

// Checks in order of precedence: computed state, then devops members, then the plain status. The
// first two set at most a line and request no reset; only the last part asks for one.
ConsoleStatusOutcome ConsoleOutcomeOfStatus(uint64_t computedState, int32_t status, int32_t errType,
                                            bool devopsMembers)
{
    using Reset = ConsoleStatusOutcome::Reset;
    ConsoleStatusOutcome out;
    if (computedState >= 2) {
        out.line = ConsoleLineForState(computedState, {});
        return out;
    }
    if (devopsMembers) {
        if (status == 2) out.line = ConsoleLine::kDevopsConnected;
        if (status == 0) out.line = ConsoleLine::kDevopsInactive;
        return out;
    }
    if (status == 2) {
        out.reset = Reset::kConnected;
        return out;
    }
    // While connecting, the outcome stays as constructed, with neither a line nor a reset set
    // here.
    if (status == 1) return out;
    out.reset = Reset::kDisconnected;
    // The layer 2 line comes in addition to the disconnected reset, not in place of it.
    if (errType == 8) out.line = ConsoleLine::kLayer2;
    return out;
}

namespace {

// An account that is not the maker's gets a plain red text without link or tap. For the maker's,
// the link text's key is the base key plus "2", such as "NETWORK_VPN_EXPIRE_ZOVO2", so both keys
// must exist in the string table.
ConsoleLineLook AccountLook(bool maker, const char* base, const char* uidKey, const char* linkName)
{
    ConsoleLineLook look;
    look.color = ConsoleLineColor::kRed;
    if (!maker) {
        look.key = uidKey;
        return look;
    }
    look.key = base;
    look.linkKey = std::string(base) + "2";
    look.linkName = linkName;
    look.tappable = true;
    return look;
}

}  // namespace

// `segmentConflict` matters only to the connected line, and `makerAccount` only to the lines that
// go through AccountLook.
ConsoleLineLook ConsoleLookOf(ConsoleLine line, bool segmentConflict, bool makerAccount)
{
    ConsoleLineLook look;
    switch (line) {
    case ConsoleLine::kConnected:
        look.key = segmentConflict ? "NETWORK_MEMBER_SEGMENTCONFLICT" : "VPN_CONNECTED";
        if (segmentConflict) {
            look.linkKey = "NETWORK_MEMBER_SEGMENTCONFLICT2";
            look.linkName = "segmentConflict";
            look.linkShifted = true;
        }
        look.switchImage = "option_open";
        look.tappable = true;
        return look;
    case ConsoleLine::kUnconnect:
        look.key = "VPN_UNCONNECT";
        look.switchImage = "option_off";
        look.tappable = true;
        return look;
    case ConsoleLine::kNetUnable:
        look.key = "NETWORK_ERROR_DESTRIBUTION";
        look.color = ConsoleLineColor::kRed;
        return look;
    // The devops lines reuse the ordinary texts but set neither switch image nor tappable, so
    // ConsoleTapOf answers every tap on them with nothing.
    case ConsoleLine::kDevopsInactive: look.key = "VPN_UNCONNECT"; return look;
    case ConsoleLine::kDevopsConnected: look.key = "VPN_CONNECTED"; return look;
    case ConsoleLine::kDevopsUnavailable:
        look.key = "NETWORK_VPN_DEVOPS_UNABLE";
        look.color = ConsoleLineColor::kRed;
        return look;
    case ConsoleLine::kLayer2:
        look.key = "NETWORK_VPN_LAYER2_UNSUPPORT";
        look.linkKey = "NETWORK_VPN_LAYER2_UNSUPPORT2";
        look.linkName = "layer2Help";
        look.color = ConsoleLineColor::kRed;
        look.tappable = true;
        return look;
    case ConsoleLine::kExpire:
        return AccountLook(makerAccount, "NETWORK_VPN_EXPIRE_ZOVO", "NETWORK_VPN_EXPIRE_UID", "upgradePurchase");
    case ConsoleLine::kOutGroup:
    case ConsoleLine::kNoEmission:
        return AccountLook(makerAccount, "NETWORK_VPN_NO_ERMISSION_ZOVO", "NETWORK_VPN_NO_ERMISSION_UID",
                           "accountInfo");
    case ConsoleLine::kAdminClose:
        return AccountLook(makerAccount, "NETWORK_VPN_ADMIN_CLOSE_ZOVO", "NETWORK_VPN_ADMIN_CLOSE_UID",
                           "accountInfo");
    case ConsoleLine::kForbidden:
        return AccountLook(makerAccount, "NETWORK_VPN_NO_FORBIDDEN_ZOVO", "NETWORK_VPN_NO_FORBIDDEN_UID", "help");
    }
    return look;
}

// The valid range is 0 to length - 1. The switch is tested before the link, so on a connected line
// with a segment conflict a tap in the switch zone disconnects, and the link answers only beyond
// it. With "option_off" everything outside the zone is dead.
ConsoleTap ConsoleTapOf(const ConsoleLineLook& look, int index, int length, const std::string& linkName)
{
    if (!look.tappable || index < 0 || index >= length) return ConsoleTap::kNothing;
    const bool inSwitch = index < kConsoleSwitchZone;
    if (look.switchImage == "option_open" && inSwitch) return ConsoleTap::kDisconnect;
    if (look.switchImage == "option_off") return inSwitch ? ConsoleTap::kConnect : ConsoleTap::kNothing;
    if (!look.linkName.empty() && linkName == look.linkName) return ConsoleTap::kLink;
    return ConsoleTap::kNothing;
}

// These names must stay equal to the link names set in ConsoleLookOf; a link added there without
// an entry here resolves to no action.
std::optional<ConsoleLinkAction> ConsoleLinkActionOf(const std::string& linkName)
{
    if (linkName == "segmentConflict") return ConsoleLinkAction{"控制台_服务过期_前往续费", 6, false, false};
    if (linkName == "layer2Help") return ConsoleLinkAction{"", 35, true, false};
    if (linkName == "upgradePurchase") return ConsoleLinkAction{"控制台_服务过期_前往续费", 0, false, true};
    if (linkName == "accountInfo") return ConsoleLinkAction{"控制台_授权未开启_前往开启", 29, true, false};
    if (linkName == "help") return ConsoleLinkAction{"控制台_授权未开启_前往开启", 30, true, false};
    return std::nullopt;
}

// Reports only a change: going from 1 to 6 gives the message once, staying at 6 gives none, and 6
// to 7 gives the other one.
std::optional<std::string> ConsoleLimitAlertMessage(uint64_t previous, uint64_t next)
{
    if (previous == next) return std::nullopt;
    if (next == 6) return "NETWORK_EXCEED";
    if (next == 7) return "VPN_MEMEBER_FULL";
    return std::nullopt;
}

int64_t ConsoleWholeSpeed(double v)
{
    // NaN and both infinities count as 0, so an infinite speed does not become the maximum.
    // Fractions are cut off: 1536.9 becomes 1536.
    if (!std::isfinite(v) || v <= 0) return 0;
    // The largest double below 2^63: casting anything at or above it is undefined.
    if (v >= 9223372036854774784.0) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(v);
}

namespace {

// Adds in double so that a huge sum stops at the int64 maximum instead of overflowing. The
// fraction is dropped after each addition: 1.6 and 1.6 give 1, then 2.6 and so 2, not 3.
int64_t AddSpeed(int64_t sum, double speed)
{
    const double v = std::isfinite(speed) && speed > 0 ? speed : 0;
    return ConsoleWholeSpeed(static_cast<double>(sum) + v);
}

}  // namespace

ConsoleSpeedSums ConsoleSumSpeeds(const std::map<std::string, Rpc_speed>& speeds)
{
    ConsoleSpeedSums sums;
    for (const auto& [id, s] : speeds) {
        (void)id;
        sums.send = AddSpeed(sums.send, s.sendSpeed);
        sums.receive = AddSpeed(sums.receive, s.receiveSpeed);
    }
    return sums;
}

std::string ConsoleTotalText(int64_t bytes)
{
    return RuzVerify::convertFileSize(bytes < 0 ? 0 : bytes);
}

std::vector<VpnMemberRef> ConsoleTrafficRows(const VpnMemberLookup& onlineByMac, const std::string& ownMac)
{
    std::vector<VpnMemberRef> rows;
    rows.reserve(onlineByMac.size());
    // Null members must go, as the sort below dereferences each one. The own device is left out
    // whether its address is the map key or the member's field; with an empty `ownMac` this test
    // is off, so members without an address stay.
    for (const auto& [mac, member] : onlineByMac)
        if (member && !(!ownMac.empty() && (mac == ownMac || member->macAddr == ownMac))) rows.push_back(member);
    // Names are compared as stored, not decoded, and the IP decides between equal names. Rows
    // equal in both have no guaranteed order.
    std::sort(rows.begin(), rows.end(), [](const VpnMemberRef& a, const VpnMemberRef& b) {
        if (a->name != b->name) return a->name < b->name;
        return a->ip() < b->ip();
    });
    return rows;
}

// A name that cannot be decoded is returned unchanged.
std::string ConsoleDecodedName(const std::string& name)
{
    return RuzVerify::_urlDecode(name).value_or(name);
}
