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
    return VpnIntegerOf(v) != 0 || v.asString() == "true";
}

}  // namespace

VpnNetsourceModel VpnNetsourceModel::initWithDictionary(const Json::Value& dict)
{
    VpnNetsourceModel m;
    if (!dict.isObject()) return m;
    m.raw = dict;
    m._id = VpnTextOf(dict["id"]);
    m.scheme = VpnTextOf(dict["scheme"]);
    m.strategyids = TextsOf(dict.isMember("strategyids") ? dict["strategyids"] : dict["strategy_ids"]);
    m.hostid = VpnTextOf(dict["hostid"]);
    return m;
}

VpnBypassRoute VpnBypassRoute::initWithDictionary(const Json::Value& dict)
{
    VpnBypassRoute r;
    if (!dict.isObject()) return r;
    r.raw = dict;
    r.hide = FlagOf(dict["hide"]);
    return r;
}
