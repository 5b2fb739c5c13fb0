/*
 * Feeds byte blocks to a reader that takes a type byte, a length byte and then that many value
 * bytes, moving the caller's offset past them. A block too short for the header or for the
 * declared length is refused, leaving both offset and item unchanged. Consecutive items are read
 * by calling again with the same offset and the bytes that remain.
 */
#include "base/tlv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TlvCase {
    const char* name;
    std::vector<uint8_t> bytes;
    // Counts the bytes from the offset on, header included.
    size_t remaining;
    bool ok;
    uint8_t type;
    size_t value_size;
    // Two header bytes plus the value on success, for example 2 + 3 = 5; 0 on failure, where the
    // reading began.
    size_t offset_after;
};

class TlvRead : public ::testing::TestWithParam<TlvCase> {};

}  // namespace

TEST_P(TlvRead, ReadsOneItemOrLeavesTheOffset)
{
    const TlvCase& c = GetParam();
    tlv_t8l8_obj item;
    item.type = 9;
    // A successful read must shrink this to the new length, and a refused one must keep all 40
    // bytes.
    item.value.assign(40, 0xEE);  // a longer value from an earlier item
    size_t offset = 0;
    EXPECT_EQ(item.read_from_memory_safe(c.bytes.data(), offset, c.remaining), c.ok);
    EXPECT_EQ(offset, c.offset_after);
    if (c.ok) {
        EXPECT_EQ(item.type, c.type);
        EXPECT_EQ(item.value.size(), c.value_size);
    } else {
        EXPECT_EQ(item.type, 9);
        EXPECT_EQ(item.value.size(), 40u);
    }
}

// g++ 12 at -O2 reports the resize of the two-byte vector below as a memmove
// out of bounds (-Warray-bounds), a false report on the vector's own growth.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
INSTANTIATE_TEST_SUITE_P(
    Items, TlvRead,
    ::testing::Values(TlvCase{"one_byte_left", {1}, 1, false, 0, 0, 0},
                      TlvCase{"nothing_left", {}, 0, false, 0, 0, 0},
                      TlvCase{"empty_value", {1, 0}, 2, true, 1, 0, 2},
                      // length 24 with 20 value bytes behind the header
                      TlvCase{"short_value", [] {
                                  std::vector<uint8_t> b{2, 24};
                                  // The new size of 22 includes the two header bytes, while the
                                  // header asks for 2 + 24 = 26.
                                  b.resize(22, 7);
                                  return b;
                              }(),
                              22, false, 0, 0, 0},
                      TlvCase{"whole_value", {5, 3, 'a', 'b', 'c'}, 5, true, 5, 3, 5}),
    [](const auto& info) { return std::string(info.param.name); });
#pragma GCC diagnostic pop

TEST(TlvReadBlock, TwoItemsBackToBackCarryTheOffset)
{
    const std::vector<uint8_t> block{1, 2, 0xA1, 0xA2, 3, 1, 0xB1};
    tlv_t8l8_obj item;
    size_t offset = 0;
    // The limit shrinks with the offset: 7 bytes for the first item, 3 for the second, then 0,
    // which is refused.
    ASSERT_TRUE(item.read_from_memory_safe(block.data(), offset, block.size() - offset));
    EXPECT_EQ(item.type, 1);
    EXPECT_EQ(item.value, (std::vector<uint8_t>{0xA1, 0xA2}));
    ASSERT_TRUE(item.read_from_memory_safe(block.data(), offset, block.size() - offset));
    EXPECT_EQ(item.type, 3);
    EXPECT_EQ(item.value, (std::vector<uint8_t>{0xB1}));
    EXPECT_EQ(offset, block.size());
    EXPECT_FALSE(item.read_from_memory_safe(block.data(), offset, block.size() - offset));
    EXPECT_EQ(offset, block.size());
}
