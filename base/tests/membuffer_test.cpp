/*
 * Checks the reference-counted buffers, the allocators that create them, the cpy2buf helpers and
 * buffer_manager. A buffer has a capacity and a separate used size that cannot exceed it. CRefObj
 * holds the references in most tests; one test takes a raw pointer and must release it by hand.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/membuffer.h"

namespace {

TEST(MemBuffer, NewBufferHasCapacityAndNoUsedBytes)
{
    CRefObj<IBuffer> b = g_pMemAlloctor->GetFreeBuffer(64);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->GetBufferSize(), 64u);
    EXPECT_EQ(b->GetActualSize(), 64u);
    EXPECT_EQ(b->GetSize(), 0u);
    EXPECT_EQ(b->FreeRoom(), 64u);
    EXPECT_EQ(b->GetPointer(), b->GetActualPointer());
    EXPECT_EQ(b->GetCurAlloctor().get(), g_pMemAlloctor.get());
}

TEST(MemBuffer, SetSizeBeyondCapacityStoresCapacity)
{
    CRefObj<IBuffer> b = g_pMemAlloctor->GetFreeBuffer(10);
    EXPECT_EQ(b->SetSize(4), 4u);
    // Returns the size stored, not the size asked for: 11 is cut to the capacity of 10.
    EXPECT_EQ(b->SetSize(11), 10u);
    EXPECT_EQ(b->GetSize(), 10u);
}

TEST(MemBuffer, ReallocLargerKeepsUsedSizeAndBytes)
{
    CRefObj<IBuffer> b = cpy2buf("hello", 5);
    ASSERT_TRUE(b);
    ASSERT_NE(b->Realloc(4096), nullptr);
    EXPECT_EQ(b->GetBufferSize(), 4096u);
    EXPECT_EQ(b->GetSize(), 5u);
    EXPECT_EQ(std::memcmp(b->GetPointer(), "hello", 5), 0);
}

TEST(MemBuffer, ReallocToZeroLeavesNoCapacity)
{
    CRefObj<IBuffer> b = g_pMemAlloctor->GetFreeBuffer(32);
    b->Realloc(0);
    EXPECT_EQ(b->GetBufferSize(), 0u);
    // With no capacity left, a used size of 5 is cut to 0.
    EXPECT_EQ(b->SetSize(5), 0u);
}

TEST(MemBuffer, UserDataSetReturnsPrevious)
{
    CRefObj<IBuffer> b = g_pMemAlloctor->GetFreeBuffer(1);
    int x = 0, y = 0;
    EXPECT_EQ(b->SetUserData(&x), nullptr);
    EXPECT_EQ(b->SetUserData(&y), &x);
    EXPECT_EQ(b->GetUserData(), &y);
}

TEST(MemAlloctor, SizeAboveMaximumIsLowered)
{
    // 16 is the largest buffer this allocator gives, so the request for 100 succeeds with 16
    // bytes, while copying 32 bytes must fail.
    CRefObj<IMemAlloctor> a(new CMemAlloctorEx<CMemBuffer>(16));
    CRefObj<IBuffer> b = a->CreateBuffer(100);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->GetBufferSize(), 16u);
    EXPECT_EQ(a->GetMaxBufferSize(), 16u);
    // A copy that does not fit gives nothing rather than a short buffer.
    char data[32] = {};
    EXPECT_FALSE(cpy2buf(a.get(), data, sizeof data));
}

TEST(MemAlloctor, BufferKeepsItsAllocatorAlive)
{
    CRefObj<IBuffer> b;
    {
        CRefObj<IMemAlloctor> a(new CMemAlloctorEx<CMemBuffer>());
        b = a->CreateBuffer(8);
    }
    // The allocator went out of scope; the buffer still frees through it.
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->GetCurAlloctor());
}

TEST(MemAlloctor, OutPointerFormHandsOverOneReference)
{
    // A non-null junk value: the Release below can work only if the call replaced it with a real
    // buffer.
    IBuffer* raw = reinterpret_cast<IBuffer*>(0x1);
    EXPECT_FALSE(g_pMemAlloctor->GetFreeBuffer(static_cast<IBuffer**>(nullptr), 4));
    ASSERT_TRUE(g_pMemAlloctor->GetFreeBuffer(&raw, 4));
    ASSERT_NE(raw, nullptr);
    // A result of 0 proves that the caller was given exactly one reference.
    EXPECT_EQ(raw->Release(), 0);
}

TEST(Cpy2Buf, ZeroBytesGiveAnEmptyBuffer)
{
    CRefObj<IBuffer> b = cpy2buf(nullptr, 0);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->GetSize(), 0u);
    EXPECT_FALSE(cpy2buf(nullptr, nullptr, 3));
}

TEST(BufferManager, ReleaseTwiceReturnsTrueThenFalse)
{
    buffer_manager m;
    const char d[] = "datagram";
    // sizeof counts the terminating zero, so the copy can be compared as a string.
    auto* p = static_cast<char*>(m.alloc(d, sizeof d));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "datagram");
    // Only the exact address that alloc returned is accepted, not one inside the block.
    EXPECT_FALSE(m.release(p + 1));
    EXPECT_TRUE(m.release(p));
    EXPECT_FALSE(m.release(p));
    // The returned pointer is dropped, but the manager still tracks the block until clear.
    m.alloc(d, 3);
    EXPECT_EQ(m.count(), 1u);
    m.clear();
    EXPECT_EQ(m.count(), 0u);
}

}  // namespace
