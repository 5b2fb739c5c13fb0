// The build options file (the bundle's config.txt): service region,
// application group and bundle identifiers, read once per process with a
// built-in default for every key.
#pragma once

#include <map>
#include <string>
#include <string_view>

class RegionConfig {
public:
    static std::string appGroupName();
    static std::string appBundleId();
    static std::string extensionBundleId();
    // The bundle's localized "APPNAME".
    static std::string vpnDisplayName();
    static std::string regionCode();
    static bool isRegionGlobal();
    static bool isRegionMainland();

    // The key-value table of a build options text: lines split at every
    // newline character, trimmed; "#" lines, lines without "=", and lines
    // with an empty key or value skipped; split at the first "="; the last
    // line of a key wins. Text that is no UTF-8 gives an empty table.
    static std::map<std::string, std::string> ParseTable(std::string_view text);
    // Tests: reads the bundle's file again at the next use.
    static void reloadForTesting();
};
