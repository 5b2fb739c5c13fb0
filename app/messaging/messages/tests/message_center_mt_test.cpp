// The message centre from several threads at once: pushes of two networks,
// reads, marks and whole-list posts. The kept list ends as the table has it,
// every push of the current network is posted once, and the unread flag is
// the table's.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "app/foundation/tests/app_scene.h"
#include "app/messaging/messages/tests/message_test_env.h"

namespace {

using messagetest::MessageEnv;
using messagetest::Push;

TEST(MessageCenterThreads, TheKeptListEndsAsTheTableHasIt)
{
    AppScene scene;
    MessageEnv<AppScene> env(scene);
    RuzMessageCenter center;
    constexpr int kThreads = 6;
    constexpr int kRounds = 40;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &center, &ready] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                const std::string title = "t" + std::to_string(t) + "-" + std::to_string(i);
                switch (i % 4) {
                    case 0: center.insertMessageAndNotify(Push(i % 8 ? "alice-vpn" : "bob-vpn", title)); break;
                    case 1: {
                        auto list = center.messages();
                        if (list && !list->empty()) center.markRead(list->at(list->size() / 2));
                        break;
                    }
                    case 2: (void)center.unread(); break;
                    default: center.notifyListDidChange(); break;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    scene.drain();

    // The table read afresh, beside the kept list.
    auto table = RuzSQLiteMessageDB().queryMessageWithVpnId("alice-vpn");
    auto kept = center.messages();
    ASSERT_TRUE(table);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), table->size());
    bool anyUnread = false;
    for (size_t i = 0; i < table->size(); ++i) {
        EXPECT_EQ(kept->at(i).toJson(), table->at(i).toJson()) << i;
        anyUnread = anyUnread || !table->at(i).isRead();
    }
    EXPECT_EQ(center.unread(), anyUnread);
    // Each push of alice's network was posted once, with the msgid it was filed under.
    std::set<std::string> posted;
    size_t inserts = 0;
    for (const Json::Value& info : env.lists)
        if (info["inserted"].isObject()) {
            ++inserts;
            posted.insert(info["inserted"]["msgid"].asString());
        }
    EXPECT_EQ(inserts, table->size());
    EXPECT_EQ(posted.size(), table->size());
    EXPECT_EQ(env.allRows().size(), static_cast<size_t>(kThreads * (kRounds / 4)));
}

}  // namespace
