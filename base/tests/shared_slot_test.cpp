/*
 * Checks in a single thread that a loaded reference survives replacement and that a displaced
 * value is destroyed after its successor is in place.
 */
#include "base/shared_slot.h"

#include <gtest/gtest.h>

namespace {

TEST(SharedSlot, LoadGivesTheStoredValueWithItsOwnReference)
{
    SharedSlot<int> slot(std::make_shared<int>(7));
    std::shared_ptr<int> a = slot.load();
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, 7);
    slot.store(nullptr);
    EXPECT_FALSE(slot.load());
    EXPECT_EQ(*a, 7) << "a reader's reference outlives the replacement";
    // The slot has dropped its share, leaving the reader as sole owner.
    EXPECT_EQ(a.use_count(), 1);
}

TEST(SharedSlot, TheReplacedValueIsReleasedOutsideTheLock)
{
    SharedSlot<int> slot;
    bool seen_new = false;
    // This deleter runs during the second store and loads from the slot itself.
    slot.store(std::shared_ptr<int>(new int(1), [&](int* p) {
        seen_new = slot.load() != nullptr;  // would deadlock under the slot's lock
        delete p;
    }));
    slot.store(std::make_shared<int>(2));
    EXPECT_TRUE(seen_new) << "the old value goes after the new one is in";
}

}  // namespace
