/*
 * Turns JSON objects from the service into records for network resources and bypass routes, and
 * builds a resource's address from its parts. Both factories start from a default record and hand
 * it back unchanged when the input is not an object, so a malformed element gives empty fields and
 * no error. Otherwise the whole input is kept in `raw` and the fields are read from it through
 * shared helpers that accept loosely typed values.
 */
#include "app/service/seams/vpn_network_services.h"

namespace {

// A text member, or the texts of an array, or the comma-separated parts of a text.
std::vector<std::string> TextsOf(const Json::Value& v)
{
    std::vector<std::string> out;
    if (v.isArray()) {
        for (const Json::Value& e : v) {
            const std::string t = VpnTextOf(e);
            if (!t.empty()) out.push_back(t);
        }
        return out;
    }
    const std::string text = VpnTextOf(v);
    size_t start = 0;
    // Empty parts are dropped and blanks are kept: "a,,b," gives "a" and "b", and the loop ends
    // because `start` reaches the text's size after the last comma.
    while (start < text.size()) {
        const size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!part.empty()) out.push_back(part);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

bool FlagOf(const Json::Value& v)
{
    if (v.isBool()) return v.asBool();
    if (v.isNumeric()) return v.asDouble() != 0;
    // Booleans and numbers have returned above, so this is mainly for texts; "true" counts only in
    // lower case.
    return VpnIntegerOf(v) != 0 || v.asString() == "true";
}

}  // namespace

std::string VpnNetsourceModel::SchemeOfCode(const Json::Value& code)
{
    static const char* const kNames[] = {"general", "http", "https", "ftp", "tcp", "smb", "udp"};
    int64_t n = -1;
    // A boolean is kept out so that true is not read as code 1. An unsigned value too large for
    // int64 stays at -1 and names no scheme.
    if (code.isIntegral() && !code.isBool()) {
        n = code.isInt64() ? code.asInt64() : -1;
    } else if (code.isDouble()) {
        const double d = code.asDouble();
        // The range is tested before the cast, because converting a double that does not fit an
        // integer is undefined. 2.5 casts to 2, differs, and is refused.
        if (d >= 0 && d <= 6 && d == static_cast<double>(static_cast<int64_t>(d))) n = static_cast<int64_t>(d);
    } else if (code.isString()) {
        // A code sent as its decimal text; any other text names no scheme.
        const std::string t = code.asString();
        // One digit exactly, so "06" and "12" are refused and an empty text is not indexed.
        if (t.size() == 1 && t[0] >= '0' && t[0] <= '6') n = t[0] - '0';
    }
    return n >= 0 && n <= 6 ? kNames[n] : "";
}

VpnNetsourceModel VpnNetsourceModel::initWithDictionary(const Json::Value& dict)
{
    VpnNetsourceModel m;
    if (!dict.isObject()) return m;
    m.raw = dict;
    m._id = VpnTextOf(dict["id"]);
    m.ip = VpnTextOf(dict["ip"]);
    m.name = VpnTextOf(dict["name"]);
    m.port = VpnTextOf(dict["port"]);
    m.multiport = VpnTextOf(dict["multiport"]);
    m.scheme = SchemeOfCode(dict["scheme"]);
    // The first spelling wins whenever the key is present, even with an empty value;
    // "strategy_ids" is then not looked at.
    m.strategyids = TextsOf(dict.isMember("strategyids") ? dict["strategyids"] : dict["strategy_ids"]);
    m.hostid = VpnTextOf(dict["hostid"]);
    m.uri = VpnTextOf(dict["uri"]);
    if (dict["supportPorts"].isArray()) m.supportPorts = dict["supportPorts"];
    return m;
}

std::string VpnNetsourceModel::url() const
{
    std::string out = scheme.empty() ? "http://" : scheme + "://";
    out += ip;
    if (VpnIntegerOfText(multiport) != 0)
        out += ":" + multiport;
    else if (VpnIntegerOfText(port) != 0)
        out += ":" + port;
    out += uri;
    return out;
}

VpnBypassRoute VpnBypassRoute::initWithDictionary(const Json::Value& dict)
{
    VpnBypassRoute r;
    if (!dict.isObject()) return r;
    r.raw = dict;
    r.hide = FlagOf(dict["hide"]);
    r._id = VpnTextOf(dict["id"]);
    r.sn = VpnTextOf(dict["sn"]);
    r.gateway = VpnTextOf(dict["gateway"]);
    r.netmask = VpnTextOf(dict["netmask"]);
    r.target = VpnTextOf(dict["target"]);
    return r;
}
