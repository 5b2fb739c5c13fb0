// The depot of task blocks: it keeps a lasting stock for good, takes up to
// its burst bound while a backlog comes and goes, and lets go of what a whole
// trim period left unused beyond the stock.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <vector>

#include "base/task_blocks.h"

namespace {

using zv_detail::TaskBlockDepot;
using zv_detail::TaskBlocks;
using Node = TaskBlockDepot::Node;

constexpr size_t kCls = TaskBlocks::ClassOf(96);

// A chain of kBatch fresh blocks of the class.
Node* MakeBatch(size_t cls)
{
    Node* head = nullptr;
    for (size_t i = 0; i < TaskBlocks::kBatch; ++i) {
        Node* n = static_cast<Node*>(::operator new(TaskBlocks::ClassSize(cls)));
        n->next = head;
        n->next_batch = nullptr;
        head = n;
    }
    return head;
}

size_t ChainLength(Node* n)
{
    size_t k = 0;
    for (; n; n = n->next) ++k;
    return k;
}

// Fills the depot with `batches` batches; returns how many it refused.
size_t Fill(TaskBlockDepot& d, size_t cls, size_t batches)
{
    size_t refused = 0;
    for (size_t i = 0; i < batches; ++i) {
        Node* b = MakeBatch(cls);
        if (!d.Put(cls, b)) {
            TaskBlockDepot::FreeChain(b);
            ++refused;
        }
    }
    return refused;
}

TEST(TaskBlockDepot, SizeClassesCoverEveryPooledSize)
{
    for (size_t size = 1; size <= TaskBlocks::kMaxSize; ++size) {
        const size_t cls = TaskBlocks::ClassOf(size);
        ASSERT_LT(cls, TaskBlocks::kClasses) << size;
        EXPECT_GE(TaskBlocks::ClassSize(cls), size);
        EXPECT_LT(TaskBlocks::ClassSize(cls) - size, TaskBlocks::kGrain) << size;
    }
    EXPECT_LT(TaskBlockDepot::LastingBatches(kCls), TaskBlockDepot::BurstBatches(kCls));
}

TEST(TaskBlockDepot, TakesWholeBatchesUpToItsBurstBoundAndGivesThemBack)
{
    TaskBlockDepot d;
    const size_t burst = TaskBlockDepot::BurstBatches(kCls);
    EXPECT_EQ(Fill(d, kCls, burst + 3), 3u);
    EXPECT_EQ(d.Batches(kCls), burst);
    EXPECT_TRUE(d.HasExcess());
    Node* b = d.Take(kCls);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ChainLength(b), TaskBlocks::kBatch);
    TaskBlockDepot::FreeChain(b);
    EXPECT_EQ(d.Take(TaskBlocks::ClassOf(32)), nullptr);  // another class holds nothing
}

TEST(TaskBlockDepot, HandsOutTheBatchThatCameFirst)
{
    TaskBlockDepot d;
    Node* first = MakeBatch(kCls);
    Node* second = MakeBatch(kCls);
    ASSERT_TRUE(d.Put(kCls, first));
    ASSERT_TRUE(d.Put(kCls, second));
    EXPECT_EQ(d.Take(kCls), first);
    Node* third = MakeBatch(kCls);
    ASSERT_TRUE(d.Put(kCls, third));
    EXPECT_EQ(d.Take(kCls), second);
    EXPECT_EQ(d.Take(kCls), third);
    EXPECT_EQ(d.Take(kCls), nullptr);
    // Emptied, it takes batches again.
    ASSERT_TRUE(d.Put(kCls, first));
    EXPECT_EQ(d.Take(kCls), first);
    for (Node* b : {first, second, third}) TaskBlockDepot::FreeChain(b);
}

TEST(TaskBlockDepot, AQuietPeriodReturnsTheBurstButKeepsTheLastingStock)
{
    TaskBlockDepot d;
    const size_t lasting = TaskBlockDepot::LastingBatches(kCls);
    const uint64_t period = TaskBlockDepot::kTrimPeriodMs;
    uint64_t now = 1000000;
    // The first trim only starts the count: nothing was measured unused yet.
    EXPECT_FALSE(d.Trim(now));
    Fill(d, kCls, lasting + 40);
    EXPECT_TRUE(d.Trim(now + period));
    EXPECT_EQ(d.Batches(kCls), lasting + 40);
    // Within the period nothing goes, however often it is asked.
    EXPECT_TRUE(d.Trim(now + period + period / 2));
    EXPECT_EQ(d.Batches(kCls), lasting + 40);
    // A whole period without a take: everything beyond the stock goes.
    EXPECT_FALSE(d.Trim(now + 2 * period));
    EXPECT_EQ(d.Batches(kCls), lasting);
    EXPECT_FALSE(d.HasExcess());
}

TEST(TaskBlockDepot, BatchesInUseDuringThePeriodStay)
{
    TaskBlockDepot d;
    const size_t lasting = TaskBlockDepot::LastingBatches(kCls);
    const uint64_t period = TaskBlockDepot::kTrimPeriodMs;
    uint64_t now = 5000000;
    d.Trim(now);
    Fill(d, kCls, lasting + 50);
    d.Trim(now + period);
    // A backlog takes 30 batches and returns them within the next period:
    // only the 20 it never needed are let go.
    std::vector<Node*> taken;
    for (int i = 0; i < 30; ++i) taken.push_back(d.Take(kCls));
    for (Node* b : taken) ASSERT_TRUE(d.Put(kCls, b));
    EXPECT_TRUE(d.Trim(now + 2 * period));
    EXPECT_EQ(d.Batches(kCls), lasting + 30);
    // The next quiet period lets go of those too.
    EXPECT_FALSE(d.Trim(now + 3 * period));
    EXPECT_EQ(d.Batches(kCls), lasting);
}

TEST(TaskBlocks, AllocatedBlocksHoldTheirSizeAndComeBack)
{
    // Through whichever path the build uses: cached, or the allocator's.
    std::vector<std::pair<void*, size_t>> blocks;
    for (size_t round = 0; round < 3; ++round) {
        for (size_t size : {8u, 40u, 96u, 200u, 256u, 300u, 4000u})
            for (int i = 0; i < 300; ++i) {
                void* p = TaskBlocks::Allocate(size);
                std::fill_n(static_cast<unsigned char*>(p), size, static_cast<unsigned char>(i));
                blocks.emplace_back(p, size);
            }
        for (auto [p, size] : blocks) TaskBlocks::Free(p, size);
        blocks.clear();
    }
    TaskBlocks::Free(nullptr, 64);
    TaskBlocks::TrimIdle();
}

}  // namespace
