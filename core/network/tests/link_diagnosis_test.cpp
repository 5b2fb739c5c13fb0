/*
 * Checks the ring of probes that measures a link's loss and delay, with time moved by hand so that
 * every figure is exact. A ping hands out a sequence number, which names a slot, and an extra
 * sequence, which tells apart successive probes in that slot. A pong must bring both back to count
 * as an answer. The loss and delay figures are then computed from the probes still held in the
 * ring, so reusing a slot changes them.
 */
#include "core/network/link_diagnosis.h"

#include <gtest/gtest.h>

#include "base/manual_clock.h"

namespace {

// `clock` must stay declared before `scope`: members are built in order and destroyed in reverse,
// so the clock outlives the scope that refers to it.
class ProbeRing : public ::testing::Test {
protected:
    ManualClock clock;
    CScopedProcessClock scope{clock};
};

TEST_F(ProbeRing, SmallRingHasTenSlotsAndTheEleventhProbeReusesSlotZero)
{
    link_diagnosis ring(5, 100, 10000);
    EXPECT_EQ(ring.ring_size(), 10u);
    unsigned seq = 0, ex = 0, first_ex = 0;
    // Extra sequence 0 would match any answer; make sure the probes below carry others.
    link_diagnosis(10, 0, 10000).ping(seq, ex);
    for (unsigned i = 0; i < 10; ++i) {
        ASSERT_TRUE(ring.ping(seq, ex));
        EXPECT_EQ(seq, 100 + i);
        if (i == 0) first_ex = ex;
    }
    ASSERT_TRUE(ring.pong(100, first_ex));
    unsigned total, lost, answered;
    ring.get_lose(total, lost, answered);
    EXPECT_EQ(total, 10u);
    EXPECT_EQ(answered, 1u);
    clock.Advance(3);
    ASSERT_TRUE(ring.ping(seq, ex));
    // The sequence is the base plus the slot index, so the eleventh probe wraps from 109 back to
    // 100.
    EXPECT_EQ(seq, 100u);
    EXPECT_NE(ex, first_ex);
    // The new probe took over slot 0: its answer is gone, and the old extra sequence no longer matches.
    ring.get_lose(total, lost, answered);
    EXPECT_EQ(total, 10u);
    EXPECT_EQ(answered, 0u);
    EXPECT_FALSE(ring.pong(100, first_ex));
    EXPECT_TRUE(ring.pong(100, ex));
    // The clock counts milliseconds and the probe time is in nanoseconds, hence the factor of
    // 1000000.
    EXPECT_EQ(ring.last_probe_time(), static_cast<int64_t>(clock.TickMs()) * 1000000);
}

TEST_F(ProbeRing, AnswersMatchOnlyPendingProbes)
{
    link_diagnosis ring(10, 50, 10000);
    unsigned seq = 0, ex = 0;
    ASSERT_TRUE(ring.ping(seq, ex));
    // Row order matters. Base 50 with ten slots covers 50 to 59, and only 50 is pending. The row
    // with extra sequence 0 uses up that probe, so the last row is refused although its numbers
    // are right.
    const struct {
        const char* what;
        unsigned seq;
        unsigned ex;
        bool accepted;
    } cases[] = {
        {"below the sequence base", 49, 0, false},
        {"beyond the ring", 60, 0, false},
        {"slot never used", 51, 0, false},
        {"other extra sequence", 50, ex + 1, false},
        {"extra sequence 0 matches any", 50, 0, true},
        {"a second answer", 50, ex, false},
    };
    for (const auto& c : cases) EXPECT_EQ(ring.pong(c.seq, c.ex), c.accepted) << c.what;
}

TEST_F(ProbeRing, UnansweredProbeIsLostOnlyAfterTheTimeOut)
{
    link_diagnosis ring(10, 0, 10000);
    unsigned seq, ex, total, lost, answered;
    ASSERT_TRUE(ring.ping(seq, ex));
    clock.Advance(9999);
    ring.get_lose(total, lost, answered);
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(lost, 0u);
    clock.Advance(1);
    ring.get_lose(total, lost, answered);
    EXPECT_EQ(lost, 0u) << "exactly the time-out is not yet lost";
    // Now 10001 ms have passed against a time-out of 10000, the first tick at which the probe
    // counts as lost.
    clock.Advance(1);
    ring.get_lose(total, lost, answered);
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(lost, 1u);
    EXPECT_EQ(answered, 0u);
}

TEST_F(ProbeRing, DelaysOverAnsweredProbes)
{
    link_diagnosis ring(10, 0, 10000);
    // With no answered probe all three delays read 0xFFFFFFFF, which keeps "no figure" distinct
    // from a true delay of 0 ms.
    EXPECT_EQ(ring.get_avg_delay(), 0xFFFFFFFFu);
    EXPECT_EQ(ring.get_min_delay(), 0xFFFFFFFFu);
    EXPECT_EQ(ring.get_max_delay(), 0xFFFFFFFFu);
    unsigned seq, ex;
    ASSERT_TRUE(ring.ping(seq, ex));  // never answered: no delay figures yet
    EXPECT_EQ(ring.get_avg_delay(), 0xFFFFFFFFu);
    for (uint64_t ms : {5u, 10u, 31u, 0u}) {
        ASSERT_TRUE(ring.ping(seq, ex));
        clock.Advance(ms);
        ASSERT_TRUE(ring.pong(seq, ex));
    }
    // The sum is 46 and 46 / 4 = 11.5 is cut to 11. The unanswered first probe isn't in the
    // divisor.
    EXPECT_EQ(ring.get_avg_delay(), 11u);  // (5 + 10 + 31 + 0) / 4
    EXPECT_EQ(ring.get_min_delay(), 0u);
    EXPECT_EQ(ring.get_max_delay(), 31u);
    unsigned total, lost, answered;
    ring.get_lose(total, lost, answered);
    EXPECT_EQ(total, 5u);
    EXPECT_EQ(answered, 4u) << "an answer within the same tick still counts";
}

TEST_F(ProbeRing, SizeIsBoundedAndResetEmptiesTheRing)
{
    EXPECT_EQ(link_diagnosis(0, 0, 10000).ring_size(), 10u);
    EXPECT_EQ(link_diagnosis(11, 0, 10000).ring_size(), 11u);
    // Requested sizes are held between 10 and 1024.
    EXPECT_EQ(link_diagnosis(0xFFFFFFFF, 0, 10000).ring_size(), 1024u);
    link_diagnosis ring(20, 0, 10000);
    unsigned seq, ex, total, lost, answered;
    ASSERT_TRUE(ring.ping(seq, ex));
    // Resetting drops the pending probe as well as resizing, so the next ping starts again at the
    // sequence base 0 instead of going on to 1.
    ring.reset(12);
    EXPECT_EQ(ring.ring_size(), 12u);
    EXPECT_EQ(ring.last_probe_time(), 0);
    ring.get_lose(total, lost, answered);
    EXPECT_EQ(total, 0u);
    ASSERT_TRUE(ring.ping(seq, ex));
    EXPECT_EQ(seq, 0u);
}

TEST_F(ProbeRing, ExtraSequenceIsSharedByAllRings)
{
    link_diagnosis a(10, 0, 10000), b(10, 0, 10000);
    unsigned seq, ex1, ex2, ex3;
    ASSERT_TRUE(a.ping(seq, ex1));
    ASSERT_TRUE(b.ping(seq, ex2));
    ASSERT_TRUE(a.ping(seq, ex3));
    EXPECT_EQ(ex2, ex1 + 1);
    EXPECT_EQ(ex3, ex2 + 1);
    // The shared counter holds the value the next ping will hand out, whichever ring sends it.
    EXPECT_EQ(link_diagnosis::s_cur_ping_seq_.load(), ex3 + 1);
}

}  // namespace
