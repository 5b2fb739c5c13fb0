/*
 * Pins down how an API path is sorted into a numbered domain kind. One test walks the whole path
 * table, one fixes the number behind each domain key, and one feeds paths to the lookup, where
 * exact entries, prefixes and substrings compete. A change to the table needs the totals here
 * changed with it.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/api/ruz_api_map.h"

namespace {

TEST(RuzApiMap, TableHoldsTheHundredAndFortyThreePathsAndEachMapsToItsKeysKind)
{
    const auto& t = RuzApiMap::table();
    ASSERT_EQ(t.size(), 143u);
    std::map<std::string, int> per_key;
    std::set<std::string> paths;
    for (const auto& [path, key] : t) {
        paths.insert(path);
        ++per_key[key];
        EXPECT_EQ(RuzApiMap::domainTypeForApiPath(path), RuzApiMap::_domainTypeFromDomainKey(key)) << path;
    }
    EXPECT_EQ(paths.size(), 143u);
    // The counts per key add up to the 143 entries checked above: 80 + 11 + 10 + 33 + 7 + 2.
    EXPECT_EQ(per_key, (std::map<std::string, int>{
                           {"ruzApi", 80}, {"userApi", 11}, {"clientApi", 10}, {"sdwan", 33}, {"vynbox", 7}, {"tk", 2}}));
}

TEST(RuzApiMap, DomainKeysGiveTheirKinds)
{
    const std::pair<const char*, int64_t> rows[] = {
        {"ruzApi", 0},       {"userApi", 1},      {"clientApi", 2},   {"sdwan", 3},   {"passportApi", 4},
        {"shieldApiV3", 5},  {"personalSdwan", 6}, {"userauthApi", 7}, {"paymentApi", 8}, {"zovoConsole", 9},
        {"vynbox", 10},      {"tk", 11},          {"url", 12},        {"", 0},        {"nonsense", 0},
    };
    // An empty or unknown key gives 0, the same number as ruzApi, so a result of 0 does not tell
    // them apart.
    for (const auto& [key, kind] : rows) EXPECT_EQ(RuzApiMap::_domainTypeFromDomainKey(key), kind) << key;
}

TEST(RuzApiMap, ExactPrefixAndSubstringRules)
{
    const std::pair<const char*, int64_t> rows[] = {
        {"/client/v2/visitor/login", 0},
        {"/v1/dns/info", 3},
        {"/devices/-/detail", 10},
        {"/track", 11},
        {"/softwares/RUZ_TESKBOX", 2},
        {"/users/12345", 1},
        {"/devices/ABC/info", 10},
        {"/client/v2/unknown/softwares/x", 2},
        {"/client/v2/unknown", 0},
        {"/v2/users/any", 1},
        {"/v2/other", 0},
        {"/v1/mq/any", 3},
        {"/api/any", 10},
        {"", 0},
        {"/v1/dns/info?x=1", 3},
        // The longest key that begins the path wins.
        {"/devices/groups/x", 3},
        {"/devicesX", 10},
        {"/somewhere/track/it", 11},
        {"/nothing", 0},
        {"/Users/1", 0},
    };
    // Matching is case-sensitive: "/users/12345" gives 1 but "/Users/1" gives 0. A fragment inside
    // the path can also decide: "/client/v2/unknown" gives 0, with "/softwares/x" added it gives
    // 2.
    for (const auto& [path, kind] : rows) EXPECT_EQ(RuzApiMap::domainTypeForApiPath(path), kind) << path;
}

}  // namespace
