/*
 * Checks frame buffers that keep headroom before their data, views that show part of another
 * buffer, and the allocator that recycles blocks. A buffer holds a reference to its allocator and
 * a view holds one to its parent, so either can outlive the handle it was made from. Releasing the
 * last reference to a buffer of the fixed capacity puts its block on the allocator's free list, up
 * to a bound.
 */
#include "base/frame_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(FrameBuffer, DataStartsAfterTheHeadroomAndCanGrowIntoIt)
{
    // 10 bytes of headroom and a fixed capacity of 2048, so the whole block has 2058 bytes, even
    // for a request of 100.
    CRefObj<CFrameAlloctor> alloc(new CFrameAlloctor(10, 2048));
    CRefObj<IBuffer> b = alloc->GetFreeBuffer(100);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->GetBufferSize(), 2048u) << "at least the fixed capacity";
    EXPECT_EQ(b->GetActualSize(), 2058u);
    EXPECT_EQ(b->GetPointer(), b->GetActualPointer() + 10);
    EXPECT_EQ(b->GetCurAlloctor().get(), static_cast<IMemAlloctor*>(alloc.get()));
    // A size beyond the capacity is cut to it, and the result tells what was set.
    EXPECT_EQ(b->SetSize(5000), 2048u);
    std::memcpy(b->GetPointer(), "abcd", 4);
    b->SetSize(4);

    auto* f = static_cast<CFrameBuffer*>(b.get());
    // One byte more than the headroom: refused, with the size left as it was.
    EXPECT_FALSE(f->Prepend(11));
    EXPECT_EQ(b->GetSize(), 4u);
    // The start moves back by 4: headroom 10 - 4 = 6, size 4 + 4 = 8, and the capacity from the
    // new start 2048 + 4 = 2052.
    ASSERT_TRUE(f->Prepend(4));
    EXPECT_EQ(f->Headroom(), 6u);
    EXPECT_EQ(b->GetSize(), 8u);
    EXPECT_EQ(std::memcmp(b->GetPointer() + 4, "abcd", 4), 0);
    EXPECT_EQ(b->Realloc(9000), nullptr);
    EXPECT_EQ(b->Reset(nullptr, 0), nullptr);
    EXPECT_EQ(b->GetBufferSize(), 2052u);
}

TEST(FrameBuffer, LargerRequestsGetTheirSize)
{
    CRefObj<CFrameAlloctor> alloc(new CFrameAlloctor(0, 64));
    CRefObj<IBuffer> b = alloc->GetFreeBuffer(9000);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->GetBufferSize(), 9000u);
    std::memset(b->GetPointer(), 0x5a, 9000);
    // The 64-bit operand keeps the shift from overflowing an int. Cut to 32 bits the request would
    // become 0, so it has to be refused before any such narrowing.
    EXPECT_FALSE(alloc->GetFreeBuffer(uint64_t{1} << 33)) << "beyond what a block can hold";
}

TEST(BufferView, ShowsItsParentsBytesKeepsItAliveAndIsReusedOnlyWhenNobodyElseHoldsIt)
{
    CRefObj<IBuffer> parent = cpy2buf("header-and-payload", 18);
    CRefObj<CBufferView> slot;
    // "and" is at offset 7 of the parent and "payload" at 11.
    CBufferView* v = CBufferView::Reuse(slot, parent.get(), parent->GetPointer() + 7, 3);
    EXPECT_EQ(std::string(v->GetPointer(), v->GetSize()), "and");
    EXPECT_EQ(v->Parent(), parent.get());
    EXPECT_EQ(v->SetSize(99), 3u);
    EXPECT_EQ(v->Realloc(10), nullptr);
    // Nobody else holds it: the same view, pointed elsewhere.
    EXPECT_EQ(CBufferView::Reuse(slot, parent.get(), parent->GetPointer() + 11, 7), v);
    EXPECT_EQ(std::string(v->GetPointer(), v->GetSize()), "payload");
    // Kept by someone: a new view, and the kept one goes on showing its bytes.
    CRefObj<IBuffer> kept(v);
    CBufferView* w = CBufferView::Reuse(slot, parent.get(), parent->GetPointer(), 6);
    EXPECT_NE(w, v);
    parent = nullptr;  // the views hold it
    EXPECT_EQ(std::string(kept->GetPointer(), kept->GetSize()), "payload");
    EXPECT_EQ(std::string(w->GetPointer(), w->GetSize()), "header");
    // Affects this view only; `kept` has its own reference to the parent.
    w->Detach();
    EXPECT_EQ(w->GetSize(), 0u);
    EXPECT_EQ(w->Parent(), nullptr);
}

TEST(FrameAlloctor, ReleasedFramesOfTheFixedCapacityAreHandedOutAgain)
{
    CRefObj<CFrameAlloctor> alloc(new CFrameAlloctor(20, 1500));
    CRefObj<IBuffer> a = alloc->GetFreeBuffer(1400);
    ASSERT_TRUE(a);
    // Kept only to compare addresses later; it isn't read through once the buffer is gone.
    char* block = a->GetActualPointer();
    // Uses up the headroom and then sets a size, so the reuse below shows that both are put back.
    static_cast<CFrameBuffer*>(a.get())->Prepend(20);
    a->SetSize(1420);
    a.reset();
    EXPECT_EQ(alloc->free_blocks(), 1u);
    // The same memory, as a new buffer: full headroom, nothing in it.
    CRefObj<IBuffer> b = alloc->GetFreeBuffer(60);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->GetActualPointer(), block);
    EXPECT_EQ(alloc->free_blocks(), 0u);
    EXPECT_EQ(static_cast<CFrameBuffer*>(b.get())->Headroom(), 20u);
    EXPECT_EQ(b->GetSize(), 0u);
    EXPECT_EQ(b->GetBufferSize(), 1500u);
    EXPECT_EQ(b->GetCurAlloctor().get(), static_cast<IMemAlloctor*>(alloc.get()));
    // Larger requests are freed, not kept.
    alloc->GetFreeBuffer(9000).reset();
    EXPECT_EQ(alloc->free_blocks(), 0u);
}

TEST(FrameAlloctor, KeepsABoundedNumberOfBlocks)
{
    CRefObj<CFrameAlloctor> alloc(new CFrameAlloctor(0, 256));
    std::vector<CRefObj<IBuffer>> held;
    // All are held at once, so none can reuse another's block; clearing the vector then releases
    // 40 more than the list may keep.
    for (size_t i = 0; i < CFrameAlloctor::kMaxFreeBlocks + 40; ++i) held.push_back(alloc->GetFreeBuffer(10));
    held.clear();
    EXPECT_EQ(alloc->free_blocks(), CFrameAlloctor::kMaxFreeBlocks);
}

TEST(FrameAlloctor, BuffersKeepTheirAllocatorUntilTheLastGoes)
{
    CRefObj<IBuffer> kept;
    {
        CRefObj<CFrameAlloctor> alloc(new CFrameAlloctor(8, 128));
        alloc->GetFreeBuffer(1).reset();  // one block on the free list
        // Takes the block just put on the free list, so `other` needs a new one. At the end of the
        // scope `other` goes back before the `alloc` handle is dropped.
        kept = alloc->GetFreeBuffer(1);
        CRefObj<IBuffer> other = alloc->GetFreeBuffer(1);
    }
    // The allocator lives on in its buffer; its blocks go with the last one.
    std::memset(kept->GetPointer(), 0x11, 128);
    EXPECT_TRUE(kept->GetCurAlloctor());
    // The last reference to the buffer, and through it to the allocator that takes the block back.
    kept.reset();
}

}  // namespace
