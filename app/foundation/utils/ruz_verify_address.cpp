// RuzVerify: IPv4 numbers of the member records, MAC address texts, and the
// local address and hardware address the login requests report.
#include <sys/socket.h>

#include <cctype>
#include <cstdio>

#include "app/foundation/platform/net_info.h"
#include "app/foundation/utils/collection_text.h"
#include "app/foundation/platform/system_log.h"
#include "app/foundation/utils/ruz_verify.h"
#include "platform/sysinfo/sysinfo.h"

namespace {

std::vector<std::string> split_dots(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find('.', start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

// The Linux names that stand for the interface kinds a login reports:
// wired and wireless ("en" on the Mac), mobile data ("pdp_ip"), the VPN's
// own tunnel ("utun").
bool reported_kind(const std::string& key)
{
    for (const char* prefix : {"en", "eth", "wl", "ww", "utun"})
        if (key.rfind(prefix, 0) == 0) return true;
    return false;
}

// Reads a hexadecimal number as scanf's %X does (blanks, an optional 0x),
// saturating on overflow; false when no digit is there.
bool scan_hex(const std::string& s, size_t& i, unsigned& value)
{
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && i + 2 < s.size() &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2])))
        i += 2;
    size_t start = i;
    unsigned long long v = 0;
    for (; i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])); ++i) {
        int d = std::isdigit(static_cast<unsigned char>(s[i])) ? s[i] - '0' : (std::tolower(s[i]) - 'a' + 10);
        v = v > 0xFFFFFFFFull ? v : v * 16 + static_cast<unsigned>(d);
    }
    value = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(v);
    return i > start;
}

}  // namespace

uint32_t RuzVerify::_netUInt32Ip(const std::string& text)
{
    auto parts = split_dots(text);
    if (parts.size() != 4) return 0;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= (static_cast<uint32_t>(intValue(Json::Value(parts[static_cast<size_t>(i)]))) & 0xFFu) << (8 * i);
    return value;
}

std::string RuzVerify::_stringWithNetUInt32(uint32_t value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF,
                  (value >> 24) & 0xFF);
    return buf;
}

std::string RuzVerify::macStrFromData(std::string_view bytes)
{
    if (bytes.size() != 6) return {};
    char buf[18];
    auto b = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])); };
    std::snprintf(buf, sizeof buf, "%02X-%02X-%02X-%02X-%02X-%02X", b(0), b(1), b(2), b(3), b(4), b(5));
    return buf;
}

std::optional<std::string> RuzVerify::macData(const std::string& text)
{
    if (length(Json::Value(text)) != 17) return std::nullopt;
    std::string out(6, '\0');
    size_t i = 0;
    for (size_t n = 0; n < 6; ++n) {
        if (n > 0) {
            if (i >= text.size() || text[i] != '-') break;
            ++i;
        }
        unsigned v = 0;
        if (!scan_hex(text, i, v)) break;
        out[n] = static_cast<char>(v & 0xFF);
    }
    return out;
}

void RuzVerify::_appendUInt8(std::string& data, uint8_t value) { data.push_back(static_cast<char>(value)); }

void RuzVerify::_appendUInt16(std::string& data, uint16_t value)
{
    data.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void RuzVerify::_appendUInt32(std::string& data, uint32_t value)
{
    data.append(reinterpret_cast<const char*>(&value), sizeof value);
}

std::optional<std::map<std::string, std::string>> RuzVerify::getIPAddresses()
{
    auto list = NetInfo().InterfaceAddresses();
    if (!list) return std::nullopt;
    std::map<std::string, std::string> map;
    for (const auto& a : *list) {
        if (!a.up || (a.family != AF_INET && a.family != AF_INET6)) continue;
        map[a.name + (a.family == AF_INET ? "/ipv4" : "/ipv6")] = a.address;
    }
    if (map.empty()) return std::nullopt;
    return map;
}

std::string RuzVerify::getIPAddress(bool /*preferIPv4*/)
{
    auto map = getIPAddresses();
    if (!map) return "0.0.0.0";
    // The default route's interface first, then the rest by name: the same
    // machine reports the same address from one login to the next.
    std::vector<const std::pair<const std::string, std::string>*> order;
    std::string preferred = NetInfo().DefaultRouteInterface();
    if (!preferred.empty())
        for (const auto& e : *map)
            if (e.first.rfind(preferred + "/", 0) == 0) order.push_back(&e);
    for (const auto& e : *map)
        if (preferred.empty() || e.first.rfind(preferred + "/", 0) != 0) order.push_back(&e);
    for (const auto* e : order)
        if (reported_kind(e->first) && isValidatIP(e->second)) return e->second;
    return "0.0.0.0";
}

std::optional<std::string> RuzVerify::primaryMacAddress()
{
    auto hw = zv::platform::SysInfo().PrimaryHardwareAddress();
    if (!hw) {
        // The Mac's first failure: there is no interface to take it from.
        WriteSystemLog("Error: if_nametoindex failure");
        return std::nullopt;
    }
    char buf[18];
    const auto& a = *hw;
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return std::string(buf);
}

std::string RuzVerify::getMacAddress()
{
    return primaryMacAddress().value_or(std::string());
}
