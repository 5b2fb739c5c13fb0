// Decoders (and, for the test relay, encoders) of the relay's text payloads
// that the network core acts on: bypass routes and forced-forward settings
// (JSON) and the network-name change (XML).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vpn/vpn_records.h"

namespace vpnmsg {

// ---- 0x80127 bypass routes ----------------------------------------------------

enum class BypassParse {
    kOk,
    kUnparsable,  // not JSON, or not an object
    kEmpty,       // no element in "bypass"
};
// {"oper": n, "bypass": [{"id": n, "gateway": s, "netmask": s, "target": s}, ...]}.
// Each route carries its texts and, for the non-empty ones, their dotted-quad
// values in network byte order (0 when a text is no IPv4 address).
BypassParse DecodeBypassMessage(std::string_view text, int& oper, std::vector<BYPASS_ROUTE>& routes);
std::string EncodeBypassMessage(int oper, const std::vector<BYPASS_ROUTE>& routes);

// ---- 0x80126 forced forward ------------------------------------------------------

struct ForceForwardEntry {
    uint32_t hostid = 0;
    int32_t cipher = 0;
    uint8_t type = 0;  // low byte of "type"
    uint8_t kcp = 0;   // low byte of "kcp"
};
enum class ForceForwardParse {
    kOk,
    kUnparsable,
    kEmpty,  // not an array, or an empty one
};
// [{"hostid": n, "cipher": n, "type": n, "kcp": n}, ...]. An element without
// an integer "hostid" is skipped; other members that are not integers read as 0.
ForceForwardParse DecodeForceForwardCfg(std::string_view text, std::vector<ForceForwardEntry>& entries);
std::string EncodeForceForwardCfg(const std::vector<ForceForwardEntry>& entries);

// ---- 0x80128 network name ----------------------------------------------------------

enum class GroupNameParse {
    kOk,
    kNoRoot,  // no root element (also: not XML, or nested too deep to read safely)
    kNoName,  // no "name" child, or an empty one
};
// An XML text whose root element (of any name) has a child "name".
GroupNameParse DecodeGroupNameXml(std::string_view text, std::string& name);
std::string EncodeGroupNameXml(const std::string& name);

// Deepest element nesting the XML readers accept: the XML library reads
// nested elements recursively, so a hostile document could otherwise run a
// thread out of stack.
constexpr int kMaxXmlDepth = 128;

}  // namespace vpnmsg
