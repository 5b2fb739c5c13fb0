#include "app/api/vpn_member.h"

#include <arpa/inet.h>

#include <cmath>
#include <sstream>

std::string VpnTextOf(const Json::Value& v)
{
    if (v.isString()) return v.asString();
    if (v.isBool()) return v.asBool() ? "1" : "0";
    if (v.isInt64()) return std::to_string(v.asInt64());
    if (v.isUInt64()) return std::to_string(v.asUInt64());
    if (v.isDouble()) {
        std::ostringstream out;
        out << v.asDouble();
        return out.str();
    }
    return "";
}

int64_t VpnIntegerOf(const Json::Value& v)
{
    if (v.isInt64()) return v.asInt64();
    if (v.isUInt64()) return INT64_MAX;
    if (v.isDouble()) {
        const double d = v.asDouble();
        if (!std::isfinite(d)) return 0;
        if (d >= 9.2e18) return INT64_MAX;
        if (d <= -9.2e18) return INT64_MIN;
        return static_cast<int64_t>(d);
    }
    if (v.isBool()) return v.asBool() ? 1 : 0;
    if (!v.isString()) return 0;
    const std::string text = v.asString();
    size_t i = text.find_first_not_of(" \t\n");
    if (i == std::string::npos) return 0;
    bool negative = false;
    if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
    int64_t out = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Too many digits: the nearest end of the range.
        if (out > (INT64_MAX - (text[i] - '0')) / 10) return negative ? INT64_MIN : INT64_MAX;
        out = out * 10 + (text[i] - '0');
    }
    return negative ? -out : out;
}

namespace {

int64_t IntegerOfText(const std::string& text) { return VpnIntegerOf(Json::Value(text)); }

bool Ipv4(const std::string& text, uint32_t& out)
{
    in_addr a{};
    if (text.empty() || ::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    out = ntohl(a.s_addr);
    return true;
}

}  // namespace

VpnMember VpnMember::fromDictionary(const Json::Value& dict)
{
    VpnMember m;
    if (!dict.isObject()) return m;
    for (const std::string& key : dict.getMemberNames()) {
        const Json::Value& v = dict[key];
        if (!(v.isString() || v.isNumeric() || v.isBool())) continue;
        const std::string t = VpnTextOf(v);
        if (key == "id") m._id = t;
        else if (key == "sn") m.sn = t;
        else if (key == "name") m.name = t;
        else if (key == "type") m.type = t;
        else if (key == "connect_type") m.connect_type = IntegerOfText(t);
        else if (key == "force_forward") m.force_forward = t;
        else if (key == "platform_type") m.platform_type = t;
        else if (key == "dev_type") m.devType = t;
        else if (key == "mac" || key == "macaddr") m.macAddr = t;
        else if (key == "lan_ip") m.lanIp = t;
        else if (key == "lan_mask") m.lanMask = t;
        else if (key == "is_online") m.status = t;
        else if (key == "ip_address") m.ip = t;
        else if (key == "net_group_id") m.netGroupId = t;
    }
    return m;
}

Vgroup Vgroup::fromDictionary(const Json::Value& dict)
{
    Vgroup g;
    if (!dict.isObject()) return g;
    g._id = VpnTextOf(dict["id"]);
    g.parent = VpnTextOf(dict["pid"]);
    g.name = VpnTextOf(dict["name"]);
    const Json::Value& access = dict.isMember("access_groups") ? dict["access_groups"] : dict["access_list"];
    const std::string list = VpnTextOf(access);
    size_t start = 0;
    while (!list.empty() && start <= list.size()) {
        const size_t comma = list.find(',', start);
        g.accessArray.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return g;
}

VpnMemberBusinessInfo VpnMemberBusinessInfo::compute(
    const VpnMember& member, const std::string& localIp,
    const std::vector<std::pair<std::string, std::string>>& localSegments)
{
    VpnMemberBusinessInfo info;
    const int64_t dev = member.devType.empty() ? -1 : IntegerOfText(member.devType);
    info.compareLevel = dev == 0 ? 3 : dev == 1 ? 1 : dev == 2 ? 2 : 0;
    info.localHost = !member.ip.empty() && member.ip == localIp;
    uint32_t ip = 0, mask = 0;
    if (dev == 0 && member.status == "1" && Ipv4(member.lanIp, ip) && Ipv4(member.lanMask, mask)) {
        for (const auto& [address, local_mask_text] : localSegments) {
            uint32_t local = 0, local_mask = 0;
            if (!Ipv4(address, local) || !Ipv4(local_mask_text, local_mask)) continue;
            // Two segments overlap when they agree under the wider of the two masks.
            const uint32_t wider = mask & local_mask;
            if ((ip & wider) == (local & wider)) {
                info.segmentConflict = true;
                break;
            }
        }
    }
    return info;
}
