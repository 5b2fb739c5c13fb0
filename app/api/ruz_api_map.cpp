/*
 * Sorts an API path into a kind of service, given as a small integer. Pairs of path and key come
 * from an included table; on first use each key is turned into its number and stored in a hash map
 * beside the ordered list. A lookup tries the exact path, then the longest table path that begins
 * it, then fixed tests on parts of the path, and falls back to 0.
 */
#include "app/api/ruz_api_map.h"

#include <unordered_map>

namespace {

struct Table {
    std::vector<std::pair<std::string, std::string>> entries;
    std::unordered_map<std::string, int64_t> kinds;
};

const Table& TheTable()
{
    // Built once, on the first lookup (a thread-safe static), never changed.
    static const Table t = [] {
        Table out;
        out.entries = {
#include "app/api/ruz_api_map_table.inc"
        };
        // emplace keeps the first kind when a path is listed twice, while entries still holds both
        // pairs.
        for (const auto& [path, key] : out.entries) out.kinds.emplace(path, RuzApiMap::_domainTypeFromDomainKey(key));
        return out;
    }();
    return t;
}

bool Has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

const std::vector<std::pair<std::string, std::string>>& RuzApiMap::table() { return TheTable().entries; }

int64_t RuzApiMap::_domainTypeFromDomainKey(std::string_view key)
{
    static const std::pair<std::string_view, int64_t> kKeys[] = {
        {"ruzApi", 0},      {"userApi", 1},        {"clientApi", 2},    {"sdwan", 3}, {"passportApi", 4},
        {"shieldApiV3", 5}, {"personalSdwan", 6},  {"userauthApi", 7},  {"paymentApi", 8},
        {"zovoConsole", 9}, {"vynbox", 10},        {"tk", 11},          {"url", 12},
    };
    for (const auto& [k, kind] : kKeys)
        if (k == key) return kind;
    // An unknown key gets the same number as "ruzApi", so a caller cannot tell the two apart.
    return 0;
}

int64_t RuzApiMap::domainTypeForApiPath(std::string_view path)
{
    if (path.empty()) return 0;
    const Table& t = TheTable();
    if (auto it = t.kinds.find(std::string(path)); it != t.kinds.end()) return it->second;

    // Of the keys that begin the path, the longest wins: "/devices/groups/x"
    // belongs to "/devices/groups" (SD-WAN), not to "/devices" (the box API).
    size_t best_len = 0;
    // -1 marks that nothing was found, since 0 is itself a valid kind.
    int64_t best = -1;
    for (const auto& [key, kind] : t.kinds) {
        if (key.size() > best_len && path.size() > key.size() && path.compare(0, key.size(), key) == 0) {
            best_len = key.size();
            best = kind;
        }
    }
    if (best >= 0) return best;

    // This test has to come before the version tests: "/client/v2/vpnid/status", if the table does
    // not settle it, gives 0 here, but its "/v2/" and "/vpnid/" would give 3 below.
    if (Has(path, "/client/"))
        return Has(path, "/softwares/") || Has(path, "/materials/") || Has(path, "/messages/") ? 2 : 0;
    if (Has(path, "/v2/users/")) return 1;
    if (Has(path, "/v1/") || Has(path, "/v2/")) {
        static const std::string_view kSdwanParts[] = {"/user-info/", "/user-service/", "/vpnid/",    "/oauth/",
                                                       "/sdwan/",     "/radius/",       "/terminal-security/",
                                                       "/feedbacks",  "/storage/",      "/dns/",      "/mq/",
                                                       "/publish-worker/", "/device/",  "/teskbox-deploy/"};
        for (std::string_view p : kSdwanParts)
            if (Has(path, p)) return 3;
        return 0;
    }
    if (Has(path, "/users/") || Has(path, "/public-key") || Has(path, "/authorize/wechat")) return 1;
    if (Has(path, "/devices/") || Has(path, "/api/")) return 10;
    if (path.substr(0, 8) == "/devices") return 10;
    if (Has(path, "/track") || Has(path, "/vynapp-track")) return 11;
    return 0;
}
