/*
 * Runs four reader threads against a main thread that keeps changing the settings, then checks
 * that the readers got one and the same manager and that the last domain set reached the file. The
 * readers are started before the main thread makes its first call to the manager, so its
 * construction is contended as well.
 */
#include "app/foundation/settings/ruz_configuration_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/foundation/tests/app_scene.h"

namespace {

// Readers on other queues read the live model while the main thread changes
// it; the first callers from several threads share one construction.
TEST(SettingsManagerThreads, ReadersRaceWithNothingWhileTheMainThreadChangesSettings)
{
    AppScene scene;
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    // Sized up front, so each thread writes its own element and the vector is not reallocated
    // under them.
    std::vector<std::shared_ptr<RuzConfigurationManager>> seen(4);
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            seen[t] = RuzConfigurationManager::defaultManager();
            size_t total = 0;
            for (int i = 0; i < 100000 && !stop.load(); ++i) {
                auto model = RuzConfigurationManager::defaultManager()->model();
                total += model->privateDomain().size() + model->httpsVerify() + model->debugLog();
                if (i % 64 == 0) std::this_thread::yield();
            }
            EXPECT_GE(total, 0u);
        });
    }
    // Ends on i = 199, which is odd, so the last domain set is a.example.test, the value looked
    // for on disk below.
    for (int i = 0; i < 200; ++i) {
        RuzConfigurationManager::setPrivateDomain(i % 2 ? "a.example.test" : "");
        RuzConfigurationManager::setHttpsVerify(i % 3 != 0);
        RuzConfigurationManager::openDebugLog(i % 5 == 0);
        if (i % 20 == 0) scene.drain();
    }
    stop.store(true);
    for (auto& reader : readers) reader.join();
    for (const auto& manager : seen) EXPECT_EQ(manager, seen[0]);
    scene.drain();
    auto on_disk = RuzConfigurationModel::decode(AppScene::read(scene.settingsPath()));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->privateDomain(), "a.example.test");
}

}  // namespace
