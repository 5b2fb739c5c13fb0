// The console's status line and the sums of its traffic panel as pure
// functions: which line a computed account state, a VPN status, an error
// type and the account's flags draw; what each line looks like (keys,
// colour, switch, link); what a tap at a character index does; what each
// link opens. The screen only applies what these return, so every case is
// testable without a window.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/api/vpn_member.h"
#include "app/service/vpn/ruz_rpc_vpn_manager.h"

// One line per drawing operation of the console.
enum class ConsoleLine {
    kConnected,          // switch on: "VPN_CONNECTED" or the segment conflict
    kUnconnect,          // switch off: "VPN_UNCONNECT"
    kNetUnable,          // no network
    kDevopsInactive,     // devops, not connected (no switch)
    kDevopsConnected,    // devops, connected (no switch)
    kDevopsUnavailable,  // devops account without devops members
    kLayer2,             // the network's layer-2 mode is not supported
    kExpire,             // state 3
    kOutGroup,           // state 5
    kAdminClose,         // state 4
    kNoEmission,         // states 6 and 7
    kForbidden,          // state 2
};

const char* ConsoleLineName(ConsoleLine line);

// What the line for an account state reads besides the state.
struct ConsoleLineFacts {
    int32_t vpnStatus = 0;  // 0 inactive, 1 connecting, 2 connected
    bool devopsMembers = false;
    bool reachable = true;
};

// The line for a computed state: 2 to 9 by the account, any other by the
// VPN status (devops members first, then connected, then reachability).
ConsoleLine ConsoleLineForState(uint64_t computedState, const ConsoleLineFacts& facts);

// What a VPN status event does. The connected reset draws kConnected; the
// disconnected reset draws kUnconnect or kNetUnable; `line`, when set, is
// drawn after the reset and replaces what it drew.
struct ConsoleStatusOutcome {
    enum class Reset { kNone, kConnected, kDisconnected };
    Reset reset = Reset::kNone;
    std::optional<ConsoleLine> line;
    bool operator==(const ConsoleStatusOutcome&) const = default;
};
// `computedState` is the state read afresh when the event comes. A status 0
// resets the panels whenever that state is below 2 (state 0 included), so a
// disconnect before the first refresh never leaves the switch drawn on.
ConsoleStatusOutcome ConsoleOutcomeOfStatus(uint64_t computedState, int32_t status, int32_t errType,
                                            bool devopsMembers);

enum class ConsoleLineColor { kWhite, kRed };

// How a line is drawn. Keys are localisation keys; the link key's text is
// sought in the main key's text (shifted past the switch zone when
// `linkShifted`).
struct ConsoleLineLook {
    std::string key;
    std::string linkKey;
    std::string linkName;
    bool linkShifted = false;
    ConsoleLineColor color = ConsoleLineColor::kWhite;
    std::string switchImage;  // empty: no switch
    bool tappable = false;    // false: the label's tap action is removed
};
ConsoleLineLook ConsoleLookOf(ConsoleLine line, bool segmentConflict, bool makerAccount);

// The first characters of a line with a switch: the attachment and two spaces.
inline constexpr int kConsoleSwitchZone = 3;

enum class ConsoleTap { kNothing, kConnect, kDisconnect, kLink };
// A tap at `index` (-1: on no character) of a line of `length` characters
// whose tapped character carries `linkName` ("" none).
ConsoleTap ConsoleTapOf(const ConsoleLineLook& look, int index, int length, const std::string& linkName);

// What a tap on a link of the status line does.
struct ConsoleLinkAction {
    std::string analyticsElement;  // empty: no analytics click
    int64_t shortLink = 0;         // 0: none
    bool singleSignOn = false;     // opened with the maker account's sign-on
    bool renewalPage = false;      // the renewal purchase page instead
};
std::optional<ConsoleLinkAction> ConsoleLinkActionOf(const std::string& linkName);

// The limit alert's message key when the state changes to 6 or 7.
std::optional<std::string> ConsoleLimitAlertMessage(uint64_t previous, uint64_t next);

// ---- Speed and traffic ----

// Whole bytes per second over all members; each addition drops its fraction.
// A speed that is no number, infinite or negative counts as 0, and a sum
// stops at the largest value instead of overflowing.
struct ConsoleSpeedSums {
    int64_t send = 0;
    int64_t receive = 0;
};
ConsoleSpeedSums ConsoleSumSpeeds(const std::map<std::string, Rpc_speed>& speeds);
// A speed in bytes per second as whole bytes (the same rule, one value).
int64_t ConsoleWholeSpeed(double bytesPerSecond);
// A byte total as the panel shows it; a negative total reads "0 KB".
std::string ConsoleTotalText(int64_t bytes);

// The traffic list's rows: the online members other than the one with
// `ownMac`, by name, then address (the index's order is not stable).
std::vector<VpnMemberRef> ConsoleTrafficRows(const VpnMemberLookup& onlineByMac, const std::string& ownMac);

// A name as the greeting shows it: URL-decoded ("+" a space), or as
// received when it does not decode.
std::string ConsoleDecodedName(const std::string& name);
