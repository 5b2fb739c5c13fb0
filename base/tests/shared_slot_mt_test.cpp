/*
 * One thread stores pairs (i, -i) while another loads them; halves that don't cancel out would
 * betray a torn value.
 */
#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "base/shared_slot.h"

namespace {

TEST(SharedSlot, ReadersAndAWriterAtOnceSeeWholeValues)
{
    SharedSlot<std::pair<int, int>> slot(std::make_shared<std::pair<int, int>>(0, 0));
    std::thread writer([&] {
        for (int i = 1; i <= 2000; ++i) slot.store(std::make_shared<std::pair<int, int>>(i, -i));
    });
    for (int i = 0; i < 2000; ++i) {
        auto v = slot.load();
        ASSERT_TRUE(v);
        EXPECT_EQ(v->first, -v->second);
    }
    writer.join();
    // After the join, the last pair stored must be there.
    EXPECT_EQ(slot.load()->first, 2000);
}

}  // namespace
