#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/other/config.h"

// The RPC service, the client core and the uploads write the store from
// their own threads; every change must land in memory and in the file.
TEST(ConfigStoreMt, ConcurrentSettersAllLandInTheFile)
{
    char tmpl[] = "/tmp/zvcfgmt.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, path = dir + "/vynvpn.ini";
    {
        Configure c;
        c.LoadFile(path);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&c, t] {
                for (int i = 0; i < 25; ++i) {
                    c.SetConfigValue("mt", "k" + std::to_string(t), "v" + std::to_string(i));
                    c.SetTrafficData("vpn" + std::to_string(t), 1, 2);
                    (void)c.GetVPNToken();
                }
            });
        }
        for (auto& th : threads) th.join();

        Configure reread;
        ASSERT_TRUE(reread.LoadFile(path));
        for (int t = 0; t < 4; ++t) {
            EXPECT_EQ(reread.GetConfigValue("mt", "k" + std::to_string(t), ""), "v24");
            uint64_t a = 0, b = 0;
            reread.GetTrafficData("vpn" + std::to_string(t), a, b);
            EXPECT_EQ(a, 25u);
            EXPECT_EQ(b, 50u);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
