/*
 * Turns the bundle's config text into a key-value table and answers region and identifier queries
 * from it. The first lookup loads and parses the file under a mutex; later lookups share that
 * table until a reset drops it. Accessors built on Read fall back to a built-in default when the
 * table has no value, while the display name comes from the localized strings instead.
 */
#include "app/foundation/build_info/region_config.h"

#include <memory>
#include <mutex>

#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/system_log.h"
#include "app/foundation/utils/utf8_text.h"

namespace {

std::mutex g_mu;
std::shared_ptr<const std::map<std::string, std::string>> g_table;

// Returns shared ownership, so a caller can go on reading its map after reloadForTesting drops the
// global pointer.
std::shared_ptr<const std::map<std::string, std::string>> Table()
{
    std::lock_guard lock(g_mu);
    if (!g_table) {
        auto bytes = Bundle::Current()->ReadResource("config", "txt");
        if (bytes && !IsValidUtf8(*bytes))
            WriteSystemLog("[RegionConfig] config.txt is not UTF-8 text; the built-in defaults apply");
        // An absent file is cached as an empty table too, so it is not looked for again at each
        // lookup.
        g_table = std::make_shared<const std::map<std::string, std::string>>(
            bytes ? RegionConfig::ParseTable(*bytes) : std::map<std::string, std::string>());
    }
    return g_table;
}

std::string Read(const char* key, const char* fallback)
{
    auto t = Table();
    auto it = t->find(key);
    // The result is a copy, since the table may be released once t goes out of scope.
    return it != t->end() && !it->second.empty() ? it->second : std::string(fallback);
}

}  // namespace

std::map<std::string, std::string> RegionConfig::ParseTable(std::string_view text)
{
    std::map<std::string, std::string> table;
    if (!IsValidUtf8(text))
        return table;
    for (const std::string& raw : SplitUnicodeLines(text)) {
        std::string line = TrimUnicodeSpace(raw, true);
        if (line.empty() || line[0] == '#')
            continue;
        // Only the first equals sign separates, so "k=a=b" gives key "k" and value "a=b".
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = TrimUnicodeSpace(std::string_view(line).substr(0, eq), false);
        std::string value = TrimUnicodeSpace(std::string_view(line).substr(eq + 1), false);
        if (key.empty() || value.empty())
            continue;
        table[key] = value;
    }
    return table;
}

void RegionConfig::reloadForTesting()
{
    std::lock_guard lock(g_mu);
    g_table.reset();
}

std::string RegionConfig::appGroupName() { return Read("app_group_teskbox", "group.com.zovo.teskbox.razeduzo"); }
std::string RegionConfig::appBundleId() { return Read("app_bundle_id", Bundle::kIdentifier); }
std::string RegionConfig::extensionBundleId() { return Read("ext_bundle_id", "com.zovo.teskbox.razeduzo.Teskbox"); }
std::string RegionConfig::vpnDisplayName() { return LocalizedString("APPNAME"); }
std::string RegionConfig::regionCode() { return Read("region", "mainland"); }
// The comparison is exact and case-sensitive: a configured region such as "Global" makes both this
// and isRegionMainland false.
bool RegionConfig::isRegionGlobal() { return regionCode() == "global"; }
bool RegionConfig::isRegionMainland() { return regionCode() == "mainland"; }
