/*
 * Checks the two halves of message handling without a stream. NextFrameStep looks at a head, the
 * bytes held and the buffer's capacity, and decides whether the message is complete, needs more
 * bytes or must end the connection. SeparationMessage takes a whole message and calls the function
 * its type has in a map; Dispatcher supplies such a map and records the call. Header builds the
 * input for both, and the growth test plays the reader by applying each step to its own counters.
 */
#include "netlibs/kwstream/framing.h"

#include <gtest/gtest.h>

#include <vector>

#include "netlibs/kwstream/message_separation.h"

namespace {

using kwstream::FrameStep;
using kwstream::NextFrameStep;

// The total is written as given and not tied to the 20 bytes returned, so tests can announce any
// length.
std::vector<uint8_t> Header(uint32_t type, uint32_t total, bool check_word = false)
{
    std::vector<uint8_t> h(20);
    _ZOVO_MSG_HEAD::Write(h.data(), type, total);
    if (check_word) _ZOVO_MSG_HEAD::SetCheckWord(h.data(), 0x1040);
    return h;
}

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kMax = 16 * kMiB;

TEST(Framing, HeaderOnlyMessageIsComplete)
{
    auto h = Header(7, 20);
    EXPECT_EQ(NextFrameStep(h.data(), 20, 20, false, kMax, kMiB).kind, FrameStep::kComplete);
}

TEST(Framing, ShortReadBreaksTheFraming)
{
    auto h = Header(7, 20);
    // One byte short of a head is not a reason to read on: the step disconnects at once.
    FrameStep s = NextFrameStep(h.data(), 19, 20, false, kMax, kMiB);
    EXPECT_EQ(s.kind, FrameStep::kDisconnect);
    EXPECT_EQ(s.code, 0xE034u);
}

TEST(Framing, LengthBelowHeaderBreaksTheFraming)
{
    auto h = Header(7, 19);
    FrameStep s = NextFrameStep(h.data(), 20, 20, false, kMax, kMiB);
    EXPECT_EQ(s.kind, FrameStep::kDisconnect);
    EXPECT_EQ(s.why, FrameStep::kLengthBelowHeader);
}

TEST(Framing, FailedHeaderCheckDisconnectsRatherThanSkipping)
{
    // The length of 1000 is valid and would allow skipping the message, but once the check fails
    // the length is not relied on either.
    auto h = Header(7, 1000);
    _ZOVO_MSG_HEAD::SetCheckWord(h.data(), 0x1041);
    FrameStep s = NextFrameStep(h.data(), 20, 20, true, kMax, kMiB);
    EXPECT_EQ(s.kind, FrameStep::kDisconnect);
    EXPECT_EQ(s.code, 0xE034u);
    EXPECT_EQ(s.why, FrameStep::kBadHeader);
    // With the check off the same header is only a header.
    EXPECT_EQ(NextFrameStep(h.data(), 20, 20, false, kMax, kMiB).kind, FrameStep::kReadMore);
    auto good = Header(7, 20, true);
    EXPECT_EQ(NextFrameStep(good.data(), 20, 20, true, kMax, kMiB).kind, FrameStep::kComplete);
}

TEST(Framing, LengthAboveTheLimitDisconnects)
{
    auto h = Header(7, 0xFFFFFFFF);
    FrameStep s = NextFrameStep(h.data(), 20, 20, false, kMax, kMiB);
    EXPECT_EQ(s.kind, FrameStep::kDisconnect);
    EXPECT_EQ(s.why, FrameStep::kTooLong);
    // The limit itself is still allowed; only a greater length is refused.
    auto at = Header(7, static_cast<uint32_t>(kMax));
    EXPECT_EQ(NextFrameStep(at.data(), 20, 20, false, kMax, kMiB).kind, FrameStep::kReadMore);
}

TEST(Framing, BigMessageGrowsByAtMostTheGrowthLimitPerStep)
{
    const uint64_t total = 5 * kMiB;
    auto h = Header(7, static_cast<uint32_t>(total));
    // Starting at 20 bytes, four steps of at most 1 MiB reach no further than 4 MiB + 20, so a 5
    // MiB message needs a fifth, which adds the remaining 1 MiB - 20.
    uint64_t used = 20, cap = 20;
    int steps = 0;
    for (; steps < 100; ++steps) {
        FrameStep s = NextFrameStep(h.data(), used, cap, false, kMax, kMiB);
        if (s.kind == FrameStep::kComplete) break;
        ASSERT_EQ(s.kind, FrameStep::kReadMore);
        // The difference is unsigned: a smaller grow_to would wrap to a huge value and fail here
        // as well.
        ASSERT_LE(s.grow_to - cap, kMiB);
        ASSERT_GE(s.grow_to, cap);
        cap = s.grow_to;
        ASSERT_LE(used + s.read, cap);
        used += s.read;
    }
    EXPECT_EQ(used, total);
    EXPECT_EQ(steps, 5);
}

TEST(Framing, RoomyBufferIsReadWithoutGrowing)
{
    auto h = Header(7, 120);
    // Only the missing 100 bytes are asked for, although 4076 would fit; reading more would take
    // bytes of the next message.
    FrameStep s = NextFrameStep(h.data(), 20, 4096, false, kMax, kMiB);
    EXPECT_EQ(s.kind, FrameStep::kReadMore);
    EXPECT_EQ(s.grow_to, 4096u);
    EXPECT_EQ(s.read, 100u);
}

TEST(Framing, DefaultLimitIsSixteenMiBAndSettable)
{
    EXPECT_EQ(kwstream::GetDefaultMaxMessageLength(), kMax);
    kwstream::SetDefaultMaxMessageLength(1000);
    EXPECT_EQ(kwstream::GetDefaultMaxMessageLength(), 1000u);
    // Puts the limit back for tests that run later. The check above is not fatal, so this line is
    // reached even if it fails.
    kwstream::SetDefaultMaxMessageLength(kMax);
}

// A dispatcher with two message types.
class Dispatcher : public CMessageSeparation_T<_ZOVO_MSG_HEAD, void*, 1ul, unsigned long, bool> {
public:
    using Row = SeparationMessageRow<Dispatcher, void*>;
    static const Row s_map[];

    // The base class does not know the row type, so it needs the row size along with the untyped
    // pointer to step through the map.
    const void* GetSeparationMessageMap(unsigned long& row_size) override
    {
        row_size = sizeof(Row);
        return s_map;
    }
    // The base class passes the index of the matching row; CallRow then calls the member function
    // stored there on this object.
    bool OnSeparationMessage(int row, const void* body, unsigned long length, void* extra) override
    {
        return CallRow(this, s_map, row, body, length, extra);
    }

    bool OnPing(const void* body, unsigned long length, void* extra)
    {
        ++pings;
        last_len = length;
        last_body = body;
        last_extra = extra;
        return true;
    }
    bool OnRefuse(const void*, unsigned long, void*) { return false; }

    int pings = 0;
    // Starts at a value no test expects, so a recorded 0 proves that OnPing ran with an empty
    // body.
    unsigned long last_len = 99;
    const void* last_body = nullptr;
    void* last_extra = nullptr;
};
const Dispatcher::Row Dispatcher::s_map[] = {
    {0x80005, 1, &Dispatcher::OnPing},
    {0x80006, 1, &Dispatcher::OnRefuse},
    {0, 0, nullptr},
};
static_assert(sizeof(Dispatcher::Row) == 32, "message map rows are 32 bytes");

TEST(MessageSeparation, DispatchesByTypeWithTheBody)
{
    Dispatcher d;
    auto m = Header(0x80005, 24);
    m.insert(m.end(), {1, 2, 3, 4});
    int tag = 0;
    EXPECT_TRUE(d.SeparationMessage(m.data(), m.size(), &tag));
    EXPECT_EQ(d.pings, 1);
    EXPECT_EQ(d.last_len, 4u);
    EXPECT_EQ(d.last_body, m.data() + 20);
    EXPECT_EQ(d.last_extra, &tag);
}

TEST(MessageSeparation, HeaderOnlyGetsAnEmptyBody)
{
    Dispatcher d;
    auto m = Header(0x80005, 20);
    EXPECT_TRUE(d.SeparationMessage(m.data(), m.size(), nullptr));
    EXPECT_EQ(d.last_len, 0u);
}

TEST(MessageSeparation, TypeIgnoresTheHighByte)
{
    Dispatcher d;
    auto m = Header(0x80005, 20);
    // Sets the top byte of the type, which then reads 0x7F080005; the lookup must still find the
    // row for 0x80005.
    m[15] = 0x7F;
    EXPECT_TRUE(d.SeparationMessage(m.data(), m.size(), nullptr));
}

TEST(MessageSeparation, RefusedCases)
{
    Dispatcher d;
    auto unknown = Header(0x12345, 20);
    EXPECT_FALSE(d.SeparationMessage(unknown.data(), unknown.size(), nullptr));
    // The head announces 30 bytes but only 20 are passed, so dispatching would give the function a
    // body reaching past the data.
    auto truncated = Header(0x80005, 30);
    EXPECT_FALSE(d.SeparationMessage(truncated.data(), truncated.size(), nullptr));
    auto below = Header(0x80005, 10);
    EXPECT_FALSE(d.SeparationMessage(below.data(), below.size(), nullptr));
    EXPECT_FALSE(d.SeparationMessage(nullptr, 20, nullptr));
    EXPECT_FALSE(d.SeparationMessage(unknown.data(), 19, nullptr));
    // This type does have a row; the false comes from the function itself and is passed on to the
    // caller.
    auto refused = Header(0x80006, 20);
    EXPECT_FALSE(d.SeparationMessage(refused.data(), refused.size(), nullptr));
    EXPECT_EQ(d.pings, 0);
    CMessageSeparation_T<_ZOVO_MSG_HEAD, void*> none;
    auto m = Header(0x80005, 20);
    EXPECT_FALSE(none.SeparationMessage(m.data(), m.size(), nullptr));
}

}  // namespace
