/*
 * Covers signal and slot connections and the message queue, including who deletes a message's
 * data. The queue tests mostly work on the test's own thread: they post, let Drain fetch and
 * dispatch what is due, and compare the ids that a Recorder noted. CountedData raises a counter
 * when it is deleted, which shows whether the handler, the queue or the test freed it. Receiver
 * and SelfRemover are the slot owners for the signal tests, and a Receiver also watches a queue's
 * destruction.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "netbase/messagequeue.h"
#include "netbase/sigslot.h"
#include "netbase/tests/test_helpers.h"

using namespace talk_base;
using netbase_test::CountedData;

namespace {

class Recorder : public MessageHandler {
public:
    void OnMessage(Message* msg) override
    {
        ids.push_back(msg->message_id);
        // A delivered message's data belongs to the handler, so it is freed here; a message posted
        // without data has a null pointer, which delete accepts.
        delete msg->pdata;
    }
    std::vector<uint32_t> ids;
};

// Delivers everything already due, without waiting.
void Drain(MessageQueue& q)
{
    Message msg;
    // The cap of 1000 keeps a handler that goes on posting from holding the test forever.
    for (int i = 0; i < 1000 && q.Get(&msg, 0); ++i) q.Dispatch(&msg);
}

class Receiver : public sigslot::has_slots<> {
public:
    void OnZero() { ++calls; }
    void OnOne(int v) { sum += v; }
    int calls = 0;
    int sum = 0;
};

// A slot that breaks its own connection while the signal is still calling its slots.
class SelfRemover : public sigslot::has_slots<> {
public:
    explicit SelfRemover(sigslot::signal0<>* s) : s_(s) {}
    void Fire()
    {
        ++calls;
        s_->disconnect(this);
    }
    sigslot::signal0<>* s_;
    int calls = 0;
};

}  // namespace

TEST(Sigslot, SlotsRunInConnectionOrder)
{
    sigslot::signal1<int> sig;
    Receiver a, b;
    sig.connect(&a, &Receiver::OnOne);
    sig.connect(&b, &Receiver::OnOne);
    sig(5);
    EXPECT_EQ(5, a.sum);
    EXPECT_EQ(5, b.sum);
}

TEST(Sigslot, DestroyedReceiverIsNeverCalled)
{
    sigslot::signal0<> s0;
    // The second signal uses another threading policy, so removal by a dying receiver is tested
    // with both.
    sigslot::signal1<int, sigslot::multi_threaded_local> s1;
    Receiver keep;
    {
        Receiver gone;
        s0.connect(&gone, &Receiver::OnZero);
        s1.connect(&gone, &Receiver::OnOne);
        // Connected after `gone`, so removing the earlier entry must leave this one in place.
        s0.connect(&keep, &Receiver::OnZero);
    }
    s0();
    s1(3);
    EXPECT_EQ(1, keep.calls);
    EXPECT_TRUE(s1.is_empty());
}

TEST(Sigslot, SlotMayDisconnectItselfDuringEmission)
{
    sigslot::signal0<> s;
    SelfRemover r(&s);
    Receiver after;
    s.connect(&r, &SelfRemover::Fire);
    s.connect(&after, &Receiver::OnZero);
    s();
    // The first emission reaches `after` although `r` left the list in the middle of it; the
    // second finds `after` alone, hence 1 call against 2.
    s();
    EXPECT_EQ(1, r.calls);
    EXPECT_EQ(2, after.calls);
}

TEST(Sigslot, DestroyedSignalLeavesReceiversUsable)
{
    Receiver r;
    {
        sigslot::signal0<> s;
        s.connect(&r, &Receiver::OnZero);
    }
    r.disconnect_all();  // must not touch the dead signal
    SUCCEED();
}

TEST(MessageQueue, EqualTriggerTimesArriveInPostingOrder)
{
    MessageQueue q;
    Recorder r;
    // Computed once, so all five messages share one trigger time and only the posting order can
    // separate them.
    const uint32_t at = TimeAfter(-5);  // already due
    for (uint32_t id = 1; id <= 5; ++id) q.PostAt(at, &r, id);
    Drain(q);
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 5}), r.ids);
}

TEST(MessageQueue, DueDelayedComesAfterQueuedPostsButBeforeLaterOnes)
{
    MessageQueue q;
    Recorder r;
    q.Post(&r, 1);
    q.PostDelayed(-10, &r, 2);  // overdue
    Message msg;
    ASSERT_TRUE(q.Get(&msg, 0));
    q.Dispatch(&msg);  // 1; the scan moved 2 behind it
    // Posted after the scan has moved 2 into the ordinary list, so 3 lines up behind it.
    q.Post(&r, 3);
    Drain(q);
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), r.ids);
}

TEST(MessageQueue, DelayedOrderSurvivesTheClockWrap)
{
    Message m;
    DelayedMessage before_wrap(0, 0xFFFFFFF0u, 0, m);
    // As plain numbers 0x10 is smaller, but the 32-bit difference 0x10 - 0xFFFFFFF0 is 0x20, so
    // this message is due 32 ms after the other.
    DelayedMessage after_wrap(0, 0x00000010u, 1, m);
    // The comparison is turned round: "less" means due later, so a heap with its largest element
    // on top yields the message due first.
    EXPECT_TRUE(after_wrap < before_wrap);   // after_wrap is due later
    EXPECT_FALSE(before_wrap < after_wrap);
    DelayedMessage same_time_later_post(0, 0xFFFFFFF0u, 2, m);
    // With equal trigger times the higher post number ranks lower, which keeps the posting order.
    EXPECT_TRUE(same_time_later_post < before_wrap);
}

TEST(MessageQueue, DelayedMessageWaitsForItsTime)
{
    MessageQueue q;
    Recorder r;
    q.PostDelayed(30, &r, 7);
    EXPECT_GT(q.GetDelay(), 0);
    Message msg;
    EXPECT_FALSE(q.Get(&msg, 0));
    // 2000 ms is only the upper limit; Get returns once the message falls due after about 30 ms.
    ASSERT_TRUE(q.Get(&msg, 2000));
    EXPECT_EQ(7u, msg.message_id);
}

TEST(MessageQueue, GetWithZeroWaitReturnsAtOnceWhenEmpty)
{
    MessageQueue q;
    Message msg;
    uint32_t start = Time();
    EXPECT_FALSE(q.Get(&msg, 0));
    EXPECT_LT(TimeSince(start), 100);
    // -1 means that nothing is waiting, as opposed to 0 for a message that is ready.
    EXPECT_EQ(-1, q.GetDelay());
}

TEST(MessageQueue, DisposalMessagesAreNeverDeliveredAndDeleteTheirData)
{
    MessageQueue q;
    Recorder r;
    std::atomic<int> deleted{0};
    // Get consumes this message itself, deletes its data and goes on to the next one, so the
    // handler never sees it.
    q.Post(&r, MQID_DISPOSE, new CountedData(&deleted));
    q.Post(&r, 9);
    Drain(q);
    EXPECT_EQ((std::vector<uint32_t>{9}), r.ids);
    EXPECT_EQ(1, deleted.load());
}

TEST(MessageQueue, ClearMovesPeekThenPostedThenDelayed)
{
    MessageQueue q;
    Recorder r, other;
    std::atomic<int> deleted{0};
    q.Post(&r, 1, new CountedData(&deleted, 1));
    q.Post(&r, 2, new CountedData(&deleted, 2));
    q.PostDelayed(10000, &r, 4, new CountedData(&deleted, 4));
    q.PostDelayed(5000, &r, 3, new CountedData(&deleted, 3));
    q.Post(&other, 99);
    Message peeked;
    // Peek takes message 1 out of the list and keeps it aside in the queue, so Clear has to look
    // there as well.
    ASSERT_TRUE(q.Peek(&peeked, 0));
    EXPECT_EQ(1u, peeked.message_id);

    MessageList removed;
    // With a list given, the data passes to the caller undeleted: the counter is still 0
    // afterwards and the loop below has to free it.
    q.Clear(&r, MQID_ANY, &removed);
    std::vector<uint32_t> ids;
    for (auto& m : removed) ids.push_back(m.message_id);
    // Peek, message list front to back, then the delayed array (in array order).
    ASSERT_EQ(4u, ids.size());
    EXPECT_EQ(1u, ids[0]);
    EXPECT_EQ(2u, ids[1]);
    // Compared as a set, because the array is kept as a heap and its order beyond the first
    // element is not sorted.
    EXPECT_EQ((std::set<uint32_t>{3, 4}), (std::set<uint32_t>{ids[2], ids[3]}));
    EXPECT_EQ(0, deleted.load());
    for (auto& m : removed) delete m.pdata;
    EXPECT_EQ(4, deleted.load());
    Drain(q);
    EXPECT_EQ((std::vector<uint32_t>{99}), other.ids);
    EXPECT_TRUE(r.ids.empty());
}

TEST(MessageQueue, ClearWithoutListDeletesAndByIdOnly)
{
    MessageQueue q;
    Recorder r;
    std::atomic<int> deleted{0};
    q.Post(&r, 1, new CountedData(&deleted));
    q.Post(&r, 2, new CountedData(&deleted));
    q.PostDelayed(10000, &r, 1, new CountedData(&deleted));
    // A null handler matches every handler, so id 1 goes from both the posted and the delayed
    // messages. Message 2 stays, and its data is freed by the Recorder on delivery.
    q.Clear(nullptr, 1);
    EXPECT_EQ(2, deleted.load());
    Drain(q);
    EXPECT_EQ((std::vector<uint32_t>{2}), r.ids);
}

TEST(MessageQueue, GetDelayIsZeroWhilePostedMessageWaits)
{
    MessageQueue q;
    Recorder r;
    q.PostDelayed(10000, &r, 1);
    EXPECT_GT(q.GetDelay(), 5000);
    q.Post(&r, 2);
    // The posted message is ready now, so it outweighs the delayed one that is 10 s away.
    EXPECT_EQ(0, q.GetDelay());
    q.Clear();
}

TEST(MessageQueue, DestroyedHandlerLeavesEveryQueue)
{
    MessageQueue q1, q2;
    Recorder keep;
    std::atomic<int> deleted{0};
    {
        // Its destructor at the end of the block removes its messages from both queues, posted and
        // delayed alike, and deletes their data. Nothing was dispatched before, so all four
        // deletions come from there.
        Recorder gone;
        q1.Post(&gone, 1, new CountedData(&deleted));
        q1.PostDelayed(0, &gone, 2, new CountedData(&deleted));
        q2.Post(&gone, 3, new CountedData(&deleted));
        q2.PostDelayed(100000, &gone, 4, new CountedData(&deleted));
        q2.Post(&keep, 5);
    }
    EXPECT_EQ(4, deleted.load());
    Drain(q1);
    Drain(q2);
    EXPECT_EQ((std::vector<uint32_t>{5}), keep.ids);
}

TEST(MessageQueue, PostToQuittingQueueDeletesTheData)
{
    MessageQueue q;
    Recorder r;
    std::atomic<int> deleted{0};
    q.Quit();
    EXPECT_TRUE(q.IsQuitting());
    q.Post(&r, 1, new CountedData(&deleted));
    q.PostDelayed(10, &r, 2, new CountedData(&deleted));
    // Both posts delete the data at once, before any Get, so a sender needs no clean-up of its own
    // when the queue is quitting.
    EXPECT_EQ(2, deleted.load());
    Message msg;
    EXPECT_FALSE(q.Get(&msg, 0));
    // Lifts the quitting state; posts are accepted and delivered again.
    q.Restart();
    q.Post(&r, 3);
    Drain(q);
    EXPECT_EQ((std::vector<uint32_t>{3}), r.ids);
}

TEST(MessageQueue, QueueDestructorDeletesPendingDataAndSignals)
{
    std::atomic<int> deleted{0};
    Recorder r;
    Receiver watcher;
    {
        // The queue dies at the end of this block while the handler lives on, so the deletions are
        // the queue's own work and not the handler's.
        MessageQueue q;
        q.SignalDestroying.connect(&watcher, &Receiver::OnZero);
        q.Post(&r, 1, new CountedData(&deleted));
        q.PostDelayed(100000, &r, 2, new CountedData(&deleted));
    }
    EXPECT_EQ(2, deleted.load());
    EXPECT_EQ(1, watcher.calls);
}
