#include <gtest/gtest.h>

#include "app/foundation/tests/app_scene.h"
#include "app/messaging/messages/tests/message_test_env.h"

namespace {

using messagetest::MessageEnv;
using messagetest::Push;

class MessageCenter : public testing::Test {
protected:
    AppScene scene;
    MessageEnv<AppScene> env{scene};
    RuzMessageCenter center;
};

TEST_F(MessageCenter, AMessageOfTheCurrentNetworkIsFiledAlertedAndListed)
{
    center.insertMessageAndNotify(Push("alice-vpn", "系统维护通知"));
    // Posted later on the main queue, never inside the call.
    EXPECT_TRUE(env.lists.empty());
    EXPECT_TRUE(env.alerts.empty());
    scene.drain();
    ASSERT_EQ(env.alerts.size(), 1u);
    EXPECT_EQ(env.alerts[0]["message"]["title"].asString(), "系统维护通知");
    ASSERT_EQ(env.lists.size(), 1u);
    EXPECT_EQ(env.titlesOf(env.lists[0]), std::vector<std::string>{"系统维护通知"});
    EXPECT_TRUE(env.lists[0]["unread"].asBool());
    EXPECT_TRUE(center.hasUnreadMessage());
    ASSERT_TRUE(center.messages());
    EXPECT_EQ(center.messages()->at(0).msgid, "1");
}

TEST_F(MessageCenter, AMessageOfAnotherNetworkIsStoredWithoutAnAlert)
{
    center.insertMessageAndNotify(Push("alice-vpn", "mine"));
    center.insertMessageAndNotify(Push("bob-vpn", "bob's"));
    center.insertMessageAndNotify(Push("", "nobody's"));
    scene.drain();
    EXPECT_EQ(env.allRows().size(), 3u);
    EXPECT_EQ(env.alerts.size(), 1u);
    ASSERT_EQ(env.lists.size(), 3u);
    for (const auto& info : env.lists) EXPECT_EQ(env.titlesOf(info), std::vector<std::string>{"mine"});
    // Not a dictionary: nothing at all.
    center.insertMessageAndNotify(Json::Value("message"));
    center.insertMessageAndNotify(std::optional<RuzMessageModel>());
    scene.drain();
    EXPECT_EQ(env.allRows().size(), 3u);
    EXPECT_EQ(env.lists.size(), 3u);
}

TEST_F(MessageCenter, UnreadWhenOnlyTheOldestIsUnread)
{
    Json::Value read(Json::objectValue);
    read["isread"] = "1";
    center.insertMessageAndNotify(Push("alice-vpn", "A"));
    center.insertMessageAndNotify(Push("alice-vpn", "B", read));
    center.insertMessageAndNotify(Push("alice-vpn", "C", read));
    EXPECT_TRUE(center.unread());
    center.messages()->at(0).read();
    EXPECT_FALSE(center.unread());
    center.notifyListDidChange();
    scene.drain();
    EXPECT_EQ(env.titlesOf(env.lists.back()), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_FALSE(env.lists.back()["unread"].asBool());
}

TEST_F(MessageCenter, SignedOutListsNothingAndCleansNothing)
{
    center.insertMessageAndNotify(Push("alice-vpn", "A"));
    scene.drain();
    env.acc->state = RuzAccMgr::kLoggedOut;
    env.lists.clear();
    center.notifyListDidChange();
    center.insertMessageAndNotify(Push("alice-vpn", "B"));
    scene.drain();
    ASSERT_EQ(env.lists.size(), 2u);
    for (const auto& info : env.lists) {
        EXPECT_TRUE(info["messages"].isArray());
        EXPECT_EQ(info["messages"].size(), 0u);
        EXPECT_FALSE(info["unread"].asBool());
    }
    // Nobody's network: no clean, no post.
    env.acc->vpn.clear();
    center.cleanMessages();
    scene.drain();
    EXPECT_EQ(env.lists.size(), 2u);
    EXPECT_EQ(env.allRows().size(), 2u);
    EXPECT_FALSE(center.messages());
    EXPECT_FALSE(center.unread());
}

TEST_F(MessageCenter, CleanRemovesOnlyTheCurrentNetworksMessages)
{
    center.insertMessageAndNotify(Push("alice-vpn", "A"));
    center.insertMessageAndNotify(Push("bob-vpn", "B"));
    center.cleanMessages();
    scene.drain();
    EXPECT_FALSE(center.messages());
    ASSERT_EQ(env.allRows().size(), 1u);
    EXPECT_EQ(env.allRows()[0][3], "bob-vpn");
    EXPECT_EQ(env.lists.back()["messages"].size(), 0u);
    EXPECT_FALSE(env.lists.back()["unread"].asBool());
}

}  // namespace
