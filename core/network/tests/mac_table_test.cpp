#include "core/network/mac_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "core/network/tests/numbered_mac.h"

namespace {

_MACADDR RandomMac(std::mt19937& rng)
{
    _MACADDR m;
    for (uint8_t& b : m.b) b = static_cast<uint8_t>(rng());
    return m;
}

bool Less(const _MACADDR& a, const _MACADDR& b)
{
    return std::lexicographical_compare(a.b, a.b + 6, b.b, b.b + 6);
}

using Model = std::map<_MACADDR, uint32_t, decltype(&Less)>;

// Every entry of the model is found with its value, the table holds nothing
// else, and MACs outside it are not found.
void ExpectSame(const MacTable<uint32_t>& t, const Model& model, const std::vector<_MACADDR>& absent)
{
    ASSERT_EQ(t.size(), model.size());
    for (const auto& [mac, v] : model) {
        const uint32_t* got = t.find(mac);
        ASSERT_NE(got, nullptr) << mac.to_string();
        ASSERT_EQ(*got, v) << mac.to_string();
    }
    for (const _MACADDR& mac : absent) {
        if (!model.count(mac)) {
            ASSERT_EQ(t.find(mac), nullptr) << mac.to_string();
        }
    }
    size_t seen = 0;
    t.for_each([&](const _MACADDR& mac, uint32_t v) {
        ++seen;
        auto it = model.find(mac);
        ASSERT_NE(it, model.end()) << mac.to_string();
        EXPECT_EQ(it->second, v);
    });
    EXPECT_EQ(seen, model.size());
}

}  // namespace

TEST(MacTable, AgreesWithAnOrderedMapThroughGrowthAndRemovalsAtTwentyThousandMembers)
{
    // Numbered MACs differ only in their last bytes (how members' MACs
    // usually look) and crowd probe runs; random ones spread.
    for (const bool numbered : {true, false}) {
        SCOPED_TRACE(numbered ? "numbered MACs" : "random MACs");
        std::mt19937 rng(numbered ? 7 : 11);
        std::vector<_MACADDR> macs;
        for (uint32_t i = 1; i <= 20000; ++i) macs.push_back(numbered ? NumberedMac(i) : RandomMac(rng));
        MacTable<uint32_t> t;
        Model model(&Less);
        for (uint32_t i = 0; i < macs.size(); ++i) {
            t[macs[i]] = i;
            model[macs[i]] = i;
        }
        ExpectSame(t, model, macs);
        // Every third removed, from the middle of runs too, then some overwritten
        // and a second round of removals and insertions.
        for (size_t i = 0; i < macs.size(); i += 3) {
            EXPECT_TRUE(t.erase(macs[i]));
            model.erase(macs[i]);
        }
        EXPECT_FALSE(t.erase(macs[0]));
        ExpectSame(t, model, macs);
        for (int round = 0; round < 20000; ++round) {
            const _MACADDR& mac = macs[rng() % macs.size()];
            if (rng() % 2) {
                EXPECT_EQ(t.erase(mac), model.erase(mac) == 1);
            } else {
                const auto v = static_cast<uint32_t>(rng());
                t[mac] = v;
                model[mac] = v;
            }
        }
        ExpectSame(t, model, macs);
        t.clear();
        ExpectSame(t, Model(&Less), macs);
    }
}

TEST(MacTable, EachRemovalFromASmallTableKeepsTheRestReachable)
{
    // Eight entries in the first sixteen slots, numbered far apart: each
    // removed in turn leaves the rest found, whatever run it sat in.
    std::vector<_MACADDR> macs;
    for (uint32_t i = 1; i <= 8; ++i) macs.push_back(NumberedMac(i * 977));
    for (size_t gone = 0; gone < macs.size(); ++gone) {
        MacTable<uint32_t> t;
        Model model(&Less);
        for (uint32_t i = 0; i < macs.size(); ++i) {
            t[macs[i]] = i;
            model[macs[i]] = i;
        }
        EXPECT_TRUE(t.erase(macs[gone]));
        model.erase(macs[gone]);
        ExpectSame(t, model, macs);
    }
}
