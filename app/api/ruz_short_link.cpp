/*
 * Turns a numeric link type into an https URL, and normalises arbitrary URL text before it is
 * opened outside. For short links the region picks a path from a constant table and the
 * dynamic-domain service supplies the host; one getShortLinkURL reads the domain already held, the
 * other waits for it through a callback. RuzURLBuilder works apart from that table: it adds a
 * missing scheme, then compares the host with the provider's shortener setting to decide whether
 * the user ID is appended. Failures come back as an empty string or an empty optional.
 */
#include "app/api/ruz_short_link.h"

#include <algorithm>
#include <cctype>

#include "app/api/api_log.h"
#include "app/api/ruz_acc_mgr.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/platform/provider_settings.h"

namespace {

constexpr int64_t kShortenerDomainType = 12;

std::string lower(std::string s)
{
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char holding a non-ASCII byte can have.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// compare clips the range to the length of s, so a text shorter than the prefix is simply unequal.
bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// The text begins with a scheme of its own ("file:", "mailto:", "HTTPS:"):
// a letter, then letters, digits, "+", "-" or ".", then ":". A host with a
// port ("example.test:8080/x") is not one: digits alone run from its colon
// to the end or to the path, query or fragment.
bool hasScheme(const std::string& s)
{
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    size_t i = 1;
    // Dots may occur in a scheme, so a host name also runs through this loop up to its colon; what
    // follows the colon tells the two apart.
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
        ++i;
    if (i >= s.size() || s[i] != ':') return false;
    size_t j = i + 1;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    // For "example.test:8080/x" i is 12 and j stops at 17 on the slash: a port. For "mailto:a" j
    // stays at i + 1, so there are no digits and it is a scheme.
    const bool port = j > i + 1 && (j == s.size() || s[j] == '/' || s[j] == '?' || s[j] == '#');
    return !port;
}

}  // namespace

const std::map<int64_t, std::map<std::string, std::string>>& RuzShortLink::ruz_shortLinkPathMap()
{
    // The language initialises this once, even with concurrent first calls, and the returned
    // reference stays valid until exit.
    static const std::map<int64_t, std::map<std::string, std::string>> table = [] {
        const std::map<int64_t, std::string> mainland = {
            {0, "/tcGXZd"},  {1, "/IJtWJt"},  {2, "/taccqc"},  {3, "/sIbWJd"},  {4, "/bGHtsq"},  {5, "/YZZXHd"},
            {6, "/YJHHXb"},  {7, "/qcsaGt"},  {8, "/HbGXJb"},  {9, "/GXdYds"},  {10, "/d/chat"}, {11, "/IdsWdq"},
            {12, "/sYbqaq"}, {13, "/tYdasa"}, {14, "/JHXXbs"}, {15, "/XZZraq"}, {16, "/GrYZts"}, {17, "/cIXXZd"},
            {18, "/ZZdGJt"}, {19, "/JXtWda"}, {20, "/bacIts"}, {21, "/sssGZt"}, {22, "/ssGtaq"}, {25, "/rYrGdq"},
            {26, "/bWbqGt"}, {27, "/WZdWts"}, {28, "/HrasIr"}, {29, "/bsqcaa"}, {30, "/JJtcWd"}, {31, "/cscGbs"},
            {32, "/ZJHHda"}, {33, "/bsqcaa"}, {34, "/bsGHbq"}, {35, "/dGbsWd"}, {36, "/HZXXbs"}, {37, "/cYrscs"},
            {38, "/XHXZta"}, {39, "/IbYtqa"}, {40, "/rYrqYt"}, {41, "/YZHXbs"}, {42, "/sYXZra"}, {43, "/bGZZXt"},
            {44, "/sqqcIr"}, {45, "/tIXdcq"}, {46, "/YtaGHt"}, {47, "/HJbccq"}, {48, "/sGZtqq"}, {49, "/WdYXJb"},
            {50, "/IdGrsc"}, {51, "/ccssaq"},
        };
        // Types 23 and 24 stand in this table alone, so outside the global region they have no
        // path.
        const std::map<int64_t, std::string> global = {
            {3, "/rccsqc"},  {4, "/XXZJrq"},  {17, "/JrqWXd"}, {19, "/sYJXZb"},
            {23, "/csYtYt"}, {24, "/qIZtId"}, {45, "/racqWd"}, {49, "/WdYXJb"},
        };
        std::map<int64_t, std::map<std::string, std::string>> t;
        for (const auto& [type, path] : mainland) t[type]["mainland"] = path;
        for (const auto& [type, path] : global) t[type]["global"] = path;
        return t;
    }();
    return table;
}

std::string RuzShortLink::getShortLinkPath(int64_t type)
{
    const auto& table = ruz_shortLinkPathMap();
    const auto it = table.find(type);
    if (it == table.end()) {
        ApiLogWarning("[RuzShortLink] Unknown short link type: " + std::to_string(type));
        return "";
    }
    const std::string region = ZovoDynamicDomainService::sharedInstance().currentRegion();
    // Every region text other than "global", the empty one included, counts as mainland.
    const std::string key = region == "global" ? "global" : "mainland";
    std::string path;
    if (const auto p = it->second.find(key); p != it->second.end()) path = p->second;
    // Type 10 has no global entry, so the global region gets "/d/chat" here.
    if (path.empty())
        if (const auto p = it->second.find("mainland"); p != it->second.end()) path = p->second;
    if (path.empty()) {
        ApiLogWarning("[RuzShortLink] No path for type: " + std::to_string(type));
        return "";
    }
    if (path[0] != '/') path = "/" + path;
    return path;
}

std::string RuzShortLink::ruz_buildURLWithDomain(const std::string& domain, const std::string& path)
{
    std::string d = domain;
    if (startsWith(d, "http://"))
        d = d.substr(7);
    else if (startsWith(d, "https://"))
        d = d.substr(8);
    if (!d.empty() && d.back() == '/') d.pop_back();
    const std::string p = startsWith(path, "/") ? path : "/" + path;
    return "https://" + d + p;
}

std::string RuzShortLink::getShortLinkURL(int64_t type)
{
    const std::string domain = ZovoDynamicDomainService::sharedInstance().getDomainForType(kShortenerDomainType);
    if (domain.empty()) {
        ApiLogWarning("[RuzShortLink] Domain not initialized for type: " + std::to_string(type));
        return "";
    }
    const std::string path = getShortLinkPath(type);
    if (path.empty()) return "";
    return ruz_buildURLWithDomain(domain, path);
}

void RuzShortLink::getShortLinkURL(int64_t type, URLBlock completion)
{
    if (!completion) {
        ApiLogWarning("[RuzShortLink] Completion block is nil");
        return;
    }
    // The path is settled before the domain is requested, so an unknown type fails without a load
    // and a region change during the wait does not alter the path.
    const std::string path = getShortLinkPath(type);
    if (path.empty()) {
        ApiLogWarning("[RuzShortLink] Invalid short link type: " + std::to_string(type));
        completion(std::nullopt);
        return;
    }
    ZovoDynamicDomainService::sharedInstance().getDomainSafeForType(
        kShortenerDomainType, [type, path, completion](const std::optional<std::string>& domain) {
            if (!domain || domain->empty()) {
                ApiLogWarning("[RuzShortLink] Failed to get domain for type: " + std::to_string(type));
                completion(std::nullopt);
                return;
            }
            const std::string url = ruz_buildURLWithDomain(*domain, path);
            ApiLogDebug("[RuzShortLink] Short link URL: " + url);
            completion(url);
        });
}

std::string RuzURLBuilder::hostOf(const std::string& url)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return "";
    const std::string s = lower(url.substr(0, scheme));
    if (s != "http" && s != "https") return "";
    std::string rest = url.substr(scheme + 3);
    // The authority must be cut out before the search for "@", which may also occur in a path. A
    // backslash ends it too, as browsers treat it like a slash.
    rest = rest.substr(0, rest.find_first_of("/?#\\"));
    if (const size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    if (!rest.empty() && rest[0] == '[') return "";  // no shortener is reached by an address literal
    rest = rest.substr(0, rest.find(':'));
    if (!rest.empty() && rest.back() == '.') rest.pop_back();
    return lower(rest);
}

std::string RuzURLBuilder::buildURLWithString(const std::string& url, bool autoAddUserID)
{
    if (url.empty()) {
        ApiLogWarning("[RuzURLBuilder] URL 字符串为空");
        return "";
    }
    // Only a text without a scheme becomes https; any other scheme stays as
    // it is, for the opener to judge (it takes https alone).
    std::string out = url;
    if (startsWith(out, "//"))
        out = "https:" + out;
    else if (!hasScheme(out))
        out = "https://" + out;
    if (!autoAddUserID) return out;
    const std::string shortener = lower(ProviderSettings::Current()->String(kShortenerHostSetting));
    if (shortener.empty() || !startsWith(lower(out), "https://")) return out;
    // Only the shortener (or a host below it) is told who follows its link.
    const std::string host = hostOf(out);
    // The dot keeps "xs.test" from passing as a host below "s.test". For "a.s.test" the sizes are
    // 8 and 6, so the comparison starts at index 1; the size test keeps that subtraction from
    // wrapping.
    const bool ours = host == shortener ||
                      (host.size() > shortener.size() + 1 &&
                       host.compare(host.size() - shortener.size() - 1, std::string::npos, "." + shortener) == 0);
    if (!ours) return out;
    const std::shared_ptr<RuzAccMgr> acc = RuzAccMgr::shared();
    const std::string userid = acc ? acc->userid() : std::string();
    if (userid.empty()) return out;
    out += (out.find('?') != std::string::npos ? "&" : "?") + std::string("userid=") + userid;
    return out;
}
