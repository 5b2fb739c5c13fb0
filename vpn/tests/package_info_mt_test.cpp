// The package record replaced on one thread while others read it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "vpn/package_info.h"

namespace {

TEST(PackageInfoThreads, ReadersSeeWholeRecords)
{
    PackageInfo info;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                PackageInfo::Record r = info.Get();
                // Every record written pairs the package with its server.
                if (!r.package.empty() && r.api_server != r.package + ".api") ++torn;
                (void)info.GetPackage();
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        PackageInfo::Record r;
        r.app_type = static_cast<int16_t>(i % 3);
        r.package = "front-" + std::to_string(i) + std::string(static_cast<size_t>(i % 40), 'x');
        r.api_server = r.package + ".api";
        info.Set(r);
    }
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
