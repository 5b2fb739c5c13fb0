#include "app/foundation/storage/gs_keychain.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/foundation/platform/fake_secret_store.h"
#include "app/foundation/runtime/runtime.h"

namespace {

// Saves and reads from several threads while the keychain queue runs on the
// pool: one UUID is stored, once, and every read sees nothing or that one.
TEST(KeychainThreads, SavesAndReadsFromManyThreadsKeepTheFirstUuid)
{
    ScopedRuntime runtime(std::make_shared<QtRuntime>(4));
    auto fake = std::make_shared<FakeSecretStore>();
    GSKeyChain::setStore(fake);
    GSKeyChainDataManager::resetForTesting();
    std::vector<std::thread> threads;
    std::vector<std::vector<std::string>> reads(6);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t, &reads] {
            for (int i = 0; i < 50; ++i) {
                GSKeyChainDataManager::saveUUID("UUID-" + std::to_string(t));
                reads[t].push_back(GSKeyChainDataManager::readUUID());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::string stored = GSKeyChainDataManager::readUUID();
    ASSERT_EQ(stored.rfind("UUID-", 0), 0u);
    EXPECT_EQ(fake->stores(), 1);
    for (const auto& list : reads)
        for (const std::string& value : list) EXPECT_TRUE(value.empty() || value == stored) << value;
    EXPECT_EQ(reads[0].back(), stored) << "a read after a save sees it";
    GSKeyChainDataManager::resetForTesting();
    GSKeyChain::setStore(nullptr);
}

}  // namespace
