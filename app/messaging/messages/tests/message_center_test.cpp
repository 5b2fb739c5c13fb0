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
    EXPECT_EQ(env.listedTitles(0), std::vector<std::string>{"系统维护通知"});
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
    for (size_t i = 0; i < env.lists.size(); ++i) EXPECT_EQ(env.listedTitles(i), std::vector<std::string>{"mine"});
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

// Each push's post is the one record filed, not the list: in order, with
// the msgid the table gave it and the unread flag of the whole list.
TEST_F(MessageCenter, APushPostsTheNewRecordAloneInOrder)
{
    Json::Value read(Json::objectValue);
    read["isread"] = "1";
    center.notifyListDidChange();  // the list as a screen first gets it: empty
    center.insertMessageAndNotify(Push("alice-vpn", "A", read));
    center.insertMessageAndNotify(Push("alice-vpn", "B"));
    center.insertMessageAndNotify(Push("alice-vpn", "C", read));
    scene.drain();
    ASSERT_EQ(env.lists.size(), 4u);
    struct Want {
        const char* title;
        const char* msgid;
        bool unread;
    };
    const Want want[] = {{"A", "1", false}, {"B", "2", true}, {"C", "3", true}};
    for (size_t i = 0; i < 3; ++i) {
        const Json::Value& info = env.lists[i + 1];
        SCOPED_TRACE(want[i].title);
        EXPECT_FALSE(info.isMember("messages"));
        EXPECT_EQ(info["inserted"]["title"].asString(), want[i].title);
        EXPECT_EQ(info["inserted"]["msgid"].asString(), want[i].msgid);
        EXPECT_EQ(info["inserted"]["member"].asString(), "alice-vpn");
        EXPECT_EQ(info["unread"].asBool(), want[i].unread);
    }
    EXPECT_EQ(env.listedTitles(3), (std::vector<std::string>{"A", "B", "C"}));
    // The list folded from the posts is the table's, field by field.
    ASSERT_TRUE(center.messages());
    ASSERT_EQ(env.listed[3].size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(env.listed[3][i].toJson(), center.messages()->at(i).toJson()) << i;

    // Reading B, the only unread one: the post names it and clears the flag.
    center.markRead(center.messages()->at(1));
    EXPECT_FALSE(center.unread());
    center.notifyMessageRead("2");
    scene.drain();
    ASSERT_EQ(env.lists.size(), 5u);
    EXPECT_EQ(env.lists[4]["read"].asString(), "2");
    EXPECT_FALSE(env.lists[4]["unread"].asBool());
    EXPECT_TRUE(env.listed[4][1].isRead());
    EXPECT_EQ(env.allRows()[1][8], "1");
}

// Another network's push is filed but changes nothing of the current list:
// its post carries the unread flag alone; that network's own list is read
// once it becomes the current one.
TEST_F(MessageCenter, AnotherNetworksPushPostsOnlyTheFlag)
{
    center.insertMessageAndNotify(Push("alice-vpn", "mine"));
    scene.drain();
    center.insertMessageAndNotify(Push("bob-vpn", "bob's"));
    scene.drain();
    ASSERT_EQ(env.lists.size(), 2u);
    EXPECT_EQ(env.lists[1].getMemberNames(), std::vector<std::string>{"unread"});
    EXPECT_TRUE(env.lists[1]["unread"].asBool());
    EXPECT_EQ(env.alerts.size(), 1u);
    ASSERT_TRUE(center.messages());
    EXPECT_EQ(center.messages()->size(), 1u);
    env.acc->vpn = "bob-vpn";
    ASSERT_TRUE(center.messages());
    ASSERT_EQ(center.messages()->size(), 1u);
    EXPECT_EQ(center.messages()->at(0).title, "bob's");
    env.acc->vpn = "carol-vpn";
    EXPECT_FALSE(center.messages());
    EXPECT_FALSE(center.unread());
}

// Signed out, the kept list goes and every post is the empty list; signed in
// again, the table is read afresh, the rows filed meanwhile included.
TEST_F(MessageCenter, SignOutDropsTheKeptListAndSignInReadsItAgain)
{
    center.insertMessageAndNotify(Push("alice-vpn", "A"));
    scene.drain();
    env.acc->state = RuzAccMgr::kLoggedOut;
    center.notifyListDidChange();
    center.insertMessageAndNotify(Push("alice-vpn", "B"));
    scene.drain();
    ASSERT_EQ(env.lists.size(), 3u);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_FALSE(env.lists[i].isMember("inserted"));
        EXPECT_EQ(env.lists[i]["messages"].size(), 0u);
        EXPECT_TRUE(env.listed[i].empty());
    }
    env.acc->state = RuzAccMgr::kLoggedIn;
    center.notifyListDidChange();
    center.insertMessageAndNotify(Push("alice-vpn", "C"));
    scene.drain();
    EXPECT_EQ(env.listedTitles(4), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_TRUE(env.lists[4]["unread"].asBool());
}

// A row written past the centre (the table helper itself) is seen at the
// next call; the posts keep the order of the calls that made them.
TEST_F(MessageCenter, TheKeptListFollowsOtherWritesAndPostsKeepTheirOrder)
{
    center.insertMessageAndNotify(Push("alice-vpn", "A"));
    ASSERT_EQ(center.messages()->size(), 1u);
    RuzSQLiteMessageDB().insertMessageModel(RuzMessageModel::initWithDictionary(Push("alice-vpn", "B")));
    ASSERT_EQ(center.messages()->size(), 2u);
    EXPECT_EQ(center.messages()->at(1).title, "B");
    center.notifyListDidChange();
    center.insertMessageAndNotify(Push("alice-vpn", "C"));
    center.cleanMessages();
    center.insertMessageAndNotify(Push("alice-vpn", "D"));
    scene.drain();
    ASSERT_EQ(env.lists.size(), 5u);
    EXPECT_EQ(env.listedTitles(0), std::vector<std::string>{"A"});
    EXPECT_EQ(env.listedTitles(1), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(env.listedTitles(2), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_TRUE(env.listed[3].empty());
    EXPECT_EQ(env.listedTitles(4), std::vector<std::string>{"D"});
    EXPECT_EQ(center.messages()->size(), 1u);
}

}  // namespace
