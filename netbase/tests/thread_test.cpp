#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "netbase/thread.h"

using namespace talk_base;

namespace {
class Counter : public MessageHandler {
public:
    void OnMessage(Message* msg) override
    {
        ++calls;
        last_id = msg->message_id;
        delete msg->pdata;
    }
    int calls = 0;
    uint32_t last_id = 0;
};
}  // namespace

TEST(Thread, SendToSelfRunsInline)
{
    Thread* self = Thread::Current();
    ASSERT_NE(nullptr, self);
    Counter c;
    self->Send(&c, 4);
    EXPECT_EQ(1, c.calls);
    EXPECT_EQ(4u, c.last_id);
}

TEST(Thread, SetNameAppendsACutAddressSuffix)
{
    Thread t;
    int obj = 0;
    ASSERT_TRUE(t.SetName("worker", &obj));
    ASSERT_EQ(0u, t.name().rfind("worker 0x", 0));
    EXPECT_LE(t.name().size(), std::strlen("worker") + 15);
    ASSERT_TRUE(t.SetName("plain", nullptr));
    EXPECT_EQ("plain", t.name());
}

TEST(Thread, SprintfnCutsToTheBuffer)
{
    char buf[6];
    EXPECT_EQ(5u, sprintfn(buf, sizeof(buf), "%s", "abcdefgh"));
    EXPECT_STREQ("abcde", buf);
    EXPECT_EQ(2u, sprintfn(buf, sizeof(buf), "%d", 42));
}

TEST(Thread, ProcessMessagesWithZeroDispatchesWhatIsDue)
{
    Thread t;  // not started: processed on this thread
    Counter c;
    t.Post(&c, 1);
    t.Post(&c, 2);
    // A zero budget ends once a millisecond has passed, which a loaded machine
    // can reach after the first message: each call dispatches at least one.
    EXPECT_TRUE(t.ProcessMessages(0));
    EXPECT_GE(c.calls, 1);
    for (int i = 0; i < 10 && c.calls < 2; ++i) EXPECT_TRUE(t.ProcessMessages(0));
    EXPECT_EQ(2, c.calls);
    t.Quit();
    EXPECT_FALSE(t.ProcessMessages(-1));
}

TEST(Thread, WrappedThreadCannotBeStarted)
{
    EXPECT_FALSE(Thread::Current()->IsOwned());
    EXPECT_FALSE(Thread::Current()->Start());
}
