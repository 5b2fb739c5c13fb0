/*
 * Checks how the session table hands out, finds and frees ids, and how it counts references to the
 * sessions it holds. Each test builds its own table, and a table must be given its size with init
 * before sessions are put in. Ids run from 1 to one below that size, and the search for a free one
 * continues from the last id given, so the order of alloc and del calls decides which ids the
 * tests expect.
 */
#include "minivpn/p2p/session_mgr.h"

#include <gtest/gtest.h>

#include <vector>

#include "vpn/tests/log_capture.h"

namespace {

session_ptr NewSession()
{
    return session_ptr(new session);
}

}  // namespace

TEST(SessionMgr, HandsOutOneToNMinusOneThenReusesAFreedId)
{
    session_mgr t;
    ASSERT_TRUE(t.init(5));
    std::vector<uint32_t> ids;
    for (int i = 0; i < 4; ++i) {
        uint32_t id = 0;
        session_ptr s = NewSession();
        ASSERT_TRUE(t.alloc(s, id));
        EXPECT_EQ(s->id(), static_cast<int>(id));
        ids.push_back(id);
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3, 4}));
    // A value the table cannot give out, to show that a failed alloc leaves the caller's id
    // untouched.
    uint32_t id = 99;
    EXPECT_FALSE(t.alloc(NewSession(), id));
    EXPECT_EQ(id, 99u);
    ASSERT_TRUE(t.del(2));
    ASSERT_TRUE(t.alloc(NewSession(), id));
    EXPECT_EQ(id, 2u);
    // Both ends lie outside the range: 0 is not handed out, and a size of 5 stops at 4.
    EXPECT_FALSE(t.find(0));
    EXPECT_FALSE(t.find(5));
}

TEST(SessionMgr, SearchGoesOnFromTheLastIdAndWrapsAround)
{
    session_mgr t;
    ASSERT_TRUE(t.init(5));
    uint32_t id = 0;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.alloc(NewSession(), id));  // 1 2 3
    // Id 1 is free from here on, yet the next alloc must still give 4, because 3 was the last id
    // given.
    t.del(1);
    ASSERT_TRUE(t.alloc(NewSession(), id));
    EXPECT_EQ(id, 4u);  // the first pass starts after the last id
    ASSERT_TRUE(t.alloc(NewSession(), id));
    EXPECT_EQ(id, 1u);  // the second pass starts at 1
}

TEST(SessionMgr, TableHoldsAReferenceAndHandsOneOut)
{
    session_mgr t;
    ASSERT_TRUE(t.init(3));
    session_ptr s = NewSession();
    uint32_t id = 0;
    ASSERT_TRUE(t.alloc(s, id));
    // One reference is the test's own and one is the table's.
    EXPECT_EQ(s->RefCount(), 2);
    session_ptr found = t.find(id);
    EXPECT_EQ(found.get(), s.get());
    session_ptr removed = t.del(id);
    EXPECT_EQ(removed.get(), s.get());
    EXPECT_FALSE(t.find(id));
    // Before these two resets there are three references: s, found and the one del handed over.
    // Dropping two leaves the test's own, so the table kept none.
    removed.reset();
    found.reset();
    EXPECT_EQ(s->RefCount(), 1);
}

TEST(SessionMgr, ResetReleasesEverythingAndAllowsANewInit)
{
    session_mgr t;
    ASSERT_TRUE(t.init(4));
    EXPECT_FALSE(t.init(4));  // already set up
    session_ptr s = NewSession();
    uint32_t id = 0;
    ASSERT_TRUE(t.alloc(s, id));
    t.reset();
    EXPECT_EQ(s->RefCount(), 1);
    EXPECT_EQ(t.capacity(), 0u);
    ASSERT_TRUE(t.init(4));
    ASSERT_TRUE(t.alloc(NewSession(), id));
    // A new init also restarts the search at 1 instead of going on from the id given before the
    // reset.
    EXPECT_EQ(id, 1u);
}

class SessionMgrLog : public LogCapture {};

TEST_F(SessionMgrLog, CapacityLimits)
{
    session_mgr t;
    EXPECT_FALSE(t.init(0));
    // The largest accepted size is 65535, so the refused 65536 and the accepted 65535 mark both
    // sides of the limit.
    EXPECT_FALSE(t.init(65536));
    EXPECT_TRUE(logged_has("[session_manage] max alloc session count must < 65535"));
    EXPECT_TRUE(t.init(65535));
    EXPECT_TRUE(logged_has("[session_manage] max session count = 65535"));
}
