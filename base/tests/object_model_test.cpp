/*
 * Checks the base layer's object model: reference counting and aggregation, bound tasks, re-entry
 * guards, singletons, events, UTF-8 encoding and live-object counters. The counting tests use
 * small local types that report their own destruction through an int owned by the test, so the
 * result can be read after the object is gone. The monitor tests work partly on the process-wide
 * table and partly on tables of their own, where the exact report text can be compared.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/event.h"
#include "base/lock.h"
#include "base/object_monitor.h"
#include "base/reference.h"
#include "base/singleton.h"
#include "base/task.h"
#include "base/tickcount.h"
#include "base/utf8.h"

namespace {

// Takes a pointer to the test's counter, which must outlive the probe because the destructor
// writes through it.
struct Probe : IReference, CReference {
    explicit Probe(int* deleted) : deleted_(deleted) {}
    ~Probe() override { ++*deleted_; }
    ZV_IMPLEMENT_REFERENCE
    int* deleted_;
};

TEST(Reference, DeletedAtLastReleaseOnly)
{
    int deleted = 0;
    auto* p = new Probe(&deleted);
    // A new object starts at a count of zero, so the first AddRef gives 1 and a raw pointer needs
    // one before it can be released.
    EXPECT_EQ(p->AddRef(), 1);
    EXPECT_EQ(p->AddRef(), 2);
    EXPECT_EQ(p->Release(), 1);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(p->Release(), 0);
    EXPECT_EQ(deleted, 1);
}

TEST(Reference, RefObjCopiesAndSelfAssignmentKeepTheCount)
{
    int deleted = 0;
    {
        CRefObj<Probe> a(new Probe(&deleted));
        EXPECT_EQ(a->RefCount(), 1);
        CRefObj<Probe> b = a;
        EXPECT_EQ(a->RefCount(), 2);
        // Assigning the pointer it already holds must neither add nor lose a count, so the total
        // stays at 2 through both assignments.
        b = b.get();
        auto& same = b;  // self-assignment, through a name clang does not flag
        b = same;
        EXPECT_EQ(a->RefCount(), 2);
        // A move hands the reference over: b becomes empty and the count stays at 2. Clearing c
        // then gives that reference up.
        CRefObj<Probe> c = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_EQ(a->RefCount(), 2);
        c = nullptr;
        EXPECT_EQ(a->RefCount(), 1);
    }
    EXPECT_EQ(deleted, 1);
}

TEST(Reference, AggregateKeepsOuterAliveAndDiesWithIt)
{
    int deleted = 0;
    struct Outer : Probe {
        using Probe::Probe;
        // Holds the aggregate by its internal count, which is separate from the count its users
        // see. An ordinary reference here would count on the outer object itself and keep it alive
        // for good.
        CRefObj<INTERNAL_REF> keep;
    };
    struct Agg : CAggRef_T<> {
        Agg(IReference* outer, int* d) : CAggRef_T<>(outer), d_(d) {}
        ~Agg() override { ++*d_; }
        int* d_;
    };
    int agg_deleted = 0;
    auto* outer = new Outer(&deleted);
    outer->AddRef();
    auto* agg = new Agg(outer, &agg_deleted);
    outer->keep = agg->InternalRef();
    agg->AddRef();  // a user holds the aggregate: the outer object gains a count too
    EXPECT_EQ(outer->RefCount(), 2);
    // Trace: the outer count goes from 1 to 2 with agg->AddRef and back to 1 here, so the outer
    // object lives on through the aggregate's user. The next Release takes it to 0; its destructor
    // runs, then its keep member lets go of the aggregate, which is deleted too.
    outer->Release();
    EXPECT_EQ(deleted, 0);
    agg->Release();  // last outer count goes: the outer object drops the aggregate
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(agg_deleted, 1);
}

TEST(Tasks, BindersCopyTheirArguments)
{
    struct Target {
        std::string got;
        int sum = 0;
        void One(std::string s) { got = s; }
        int Five(int a, int b, int c, int d, int e) { return sum = a + b + c + d + e; }
        void None() { sum = -1; }
    } t;
    std::string s = "copied";
    // The string is copied when the task is made, so changing s afterwards has no effect. The
    // target is held by address, so t must outlive the tasks.
    CRefObj<ITask> one(ITaskBind(&Target::One, &t, s));
    s = "changed";
    one->Done();
    EXPECT_EQ(t.got, "copied");
    CRefObj<ITask> five(ITaskBind(&Target::Five, &t, 1, 2, 3, 4, 5));
    five->Done();
    EXPECT_EQ(t.sum, 15);
    CRefObj<ITask> none(ITaskBind(&Target::None, &t));
    none->Done();
    EXPECT_EQ(t.sum, -1);
    int calls = 0;
    // Done may run more than once on the same task; each call runs the lambda again.
    CRefObj<ITask> lambda(MakeTask([&calls] { ++calls; }));
    lambda->Done();
    lambda->Done();
    EXPECT_EQ(calls, 2);
    ASSERT_NE(lambda->ThreadSaftyImpl(), nullptr);
}

TEST(ThreadSafty, MonopolizeReentersOnlyForTheSameKey)
{
    IThreadSaftyImpl m;
    // Ownership goes by the key passed in, not by the thread, since all calls here come from one
    // thread. Key 7 enters twice and is relinquished twice before 8 gets in; the refused call
    // needs no Relinquish.
    EXPECT_TRUE(m.Monopolize(7));
    EXPECT_TRUE(m.Monopolize(7));
    EXPECT_FALSE(m.Monopolize(8));
    EXPECT_EQ(m.Owner(), 7u);
    m.Relinquish();
    m.Relinquish();
    EXPECT_TRUE(m.Monopolize(8));
}

TEST(SingleEntrance, SecondEntrantDoesNotEnter)
{
    CSingleEntrance flag;
    {
        CAutoLockEx<CSingleEntrance> first(flag);
        EXPECT_TRUE(first.entered);
        {
            // Built on the same thread while the first guard holds the flag, so it must report
            // entered as false at once. Waiting here would hang the test.
            CAutoLockEx<CSingleEntrance> second(flag);
            EXPECT_FALSE(second.entered);
        }
        EXPECT_TRUE(flag.busy());  // the second one must not clear the flag
    }
    EXPECT_FALSE(flag.busy());
}

TEST(Singleton, OneInstanceForAllThreads)
{
    struct One {
        int value = 42;
    };
    std::vector<One*> seen(8);
    std::vector<std::thread> th;
    // The vector already has its full size and each thread writes its own slot, so the writes need
    // no lock. The joins come before the slots are read.
    for (int i = 0; i < 8; ++i) th.emplace_back([&, i] { seen[i] = CSingleton_T<One>::Instance(); });
    for (auto& t : th) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(seen[0]->value, 42);
}

// One row: the kind of event, how often it is set before any wait, and how many of three zero-time
// waits should then succeed.
struct EventCase {
    bool manual;
    int sets;
    int expected_successes_of_three;
};

class EventWaits : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventWaits, SetsReleaseTheExpectedWaits)
{
    const auto& c = GetParam();
    zovo::event_t* e = zovo::event_create(c.manual, false);
    ASSERT_NE(e, nullptr);
    for (int i = 0; i < c.sets; ++i) EXPECT_EQ(zovo::event_set(e), 0);
    int ok = 0;
    for (int i = 0; i < 3; ++i) ok += zovo::event_timedwait(e, 0) == 0;
    EXPECT_EQ(ok, c.expected_successes_of_three);
    zovo::event_destroy(e);
}

// Sets on an auto-reset event do not add up: two sets release one wait, which clears the event for
// the other two. A manual event stays set, so one set lets all three through. With no set, every
// wait times out.
INSTANTIATE_TEST_SUITE_P(AutoAndManual, EventWaits,
                         ::testing::Values(EventCase{false, 2, 1}, EventCase{true, 1, 3}, EventCase{false, 0, 0},
                                           EventCase{true, 0, 0}),
                         [](const auto& info) {
                             // gtest needs unique names made of letters, digits and underscores;
                             // the first row becomes AutoSet2.
                             return std::string(info.param.manual ? "Manual" : "Auto") + "Set" +
                                    std::to_string(info.param.sets);
                         });

TEST(Event, TimedWaitTimesOutAfterItsTimeAndWakesOnSet)
{
    zovo::event_t* e = zovo::event_create(false, false);
    uint64_t t0 = gettickcount();
    EXPECT_EQ(zovo::event_timedwait(e, 50), 1);
    uint64_t waited = gettickcount() - t0;
    // Asking for 49 rather than 50 leaves room for ticks rounded to whole milliseconds, and the
    // loose upper bound allows for a busy machine.
    EXPECT_GE(waited, 49u);
    EXPECT_LT(waited, 2000u);
    std::thread setter([e] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        zovo::event_set(e);
    });
    EXPECT_EQ(zovo::event_timedwait(e, 5000), 0);
    // The waiter can wake while the setter is still inside event_set, so the thread is joined
    // before the event is destroyed.
    setter.join();
    EXPECT_EQ(zovo::event_timedwait(e, 0), 1);  // auto reset
    zovo::event_destroy(e);
}

TEST(Utf8, EncodesEveryLength)
{
    // From the second row on, each value is the largest that fits its length, except 0x10FFFF,
    // which is the end of Unicode. The five- and six-byte forms lie beyond Unicode and need a
    // 32-bit wchar_t.
    struct {
        wchar_t cp;
        size_t bytes;
    } cases[] = {{L'A', 1}, {0x7FF, 2}, {0xFFFF, 3}, {0x10FFFF, 4}, {0x3FFFFFF, 5}, {0x7FFFFFFF, 6}};
    for (auto& c : cases) {
        wchar_t s[2] = {c.cp, 0};
        EXPECT_EQ(W2UTF8(s).size(), c.bytes) << std::hex << static_cast<unsigned>(c.cp);
    }
    // 0x20AC splits into the bits 0010, 000010 and 101100, which with the lead and continuation
    // marks give E2, 82 and AC.
    wchar_t euro[] = {0x20AC, 0};
    EXPECT_EQ(W2UTF8(euro), "\xE2\x82\xAC");
    char* out = nullptr;
    int len = -1;
    // Even an empty string yields an allocated, terminated result, which the caller frees with
    // delete[].
    ASSERT_TRUE(W2UTF8(L"", out, len));
    EXPECT_EQ(len, 0);
    EXPECT_STREQ(out, "");
    delete[] out;
    EXPECT_FALSE(W2UTF8(nullptr, out, len));
    EXPECT_EQ(W2UTF8(static_cast<const wchar_t*>(nullptr)), "");
}

TEST(Event, CodeNames)
{
    const std::pair<int, const char*> cases[] = {
        {-1, "event_error"}, {0, "event_ok"}, {1, "event_timeout"}, {2, "unknown event code"}, {-2, "unknown event code"}};
    for (auto& [code, name] : cases) EXPECT_STREQ(zovo::event_code_name(code), name) << code;
    zovo::event_t* e = zovo::event_create(false, false);
    ASSERT_NE(e, nullptr);
    // Feeds real wait results into the name lookup, tying the two together: an unset event times
    // out, a set one gives ok.
    EXPECT_STREQ(zovo::event_code_name(zovo::event_timedwait(e, 1)), "event_timeout");
    zovo::event_set(e);
    EXPECT_STREQ(zovo::event_code_name(zovo::event_timedwait(e, 1)), "event_ok");
    zovo::event_destroy(e);
}

// The member is built, copied and destroyed along with its owner, and that is what drives the
// class's counters.
struct MonitoredA {
    OBJECT_MONITOR<MonitoredA> mon;
};

TEST(ObjectMonitor, CountsLiveObjectsAndListsTheClass)
{
    // Static because the process-wide table keeps a pointer to this object after the test returns.
    static ADD_TO_MONITORING_LIST<MonitoredA> reg("MonitoredA");
    // Taken as a baseline, so the checks hold even if objects of this class were counted earlier.
    int64_t before = reg.NewCount() - reg.DeleteCount();
    {
        MonitoredA a, b;
        // A copy must count as a new object as well, or deletions would outrun creations.
        MonitoredA c = a;
        EXPECT_EQ(reg.NewCount() - reg.DeleteCount(), before + 3);
        std::string counts;
        DumpObjectCounts(counts);
        EXPECT_NE(counts.find("MonitoredA_alive: " + std::to_string(before + 3) + "\n"), std::string::npos) << counts;
    }
    EXPECT_EQ(reg.NewCount() - reg.DeleteCount(), before);
    bool listed = false;
    // The index can grow past the table when too many classes register, so it is capped before it
    // is used as a bound.
    int64_t n = std::min(__MonitoringObjectIndex__()->load(), kMonitoringTableSize);
    for (int64_t i = 0; i < n; ++i) listed |= __MonitorintObjects__()[i].object == &reg;
    EXPECT_TRUE(listed);
}

// A counter object with fixed numbers, for reports of a table of our own.
class FixedCounts : public ICObjectMonitor {
public:
    FixedCounts(int64_t made, int64_t gone) : made_(made), gone_(gone) {}
    int64_t NewCount() override { return made_; }
    int64_t DeleteCount() override { return gone_; }

private:
    int64_t made_, gone_;
};

TEST(ObjectMonitor, ReportsOfFiveClassesMarkTheOnesWithLiveObjects)
{
    MonitoringEntry table[kMonitoringTableSize] = {};
    std::atomic<int64_t> count{0};
    // Alive is made minus gone: 7 - 5 = 2 earns base a mark, while 10 - 10 = 0 does not. The count
    // of 3000000000 does not fit in a signed 32-bit integer, so it shows that the report keeps
    // 64-bit values.
    FixedCounts mem(10, 10), base(7, 5), task(0, 0), sock(3000000000LL, 1), thread(2, 2);
    RegisterObjectMonitor(table, count, &mem, "CMemBuffer");
    RegisterObjectMonitor(table, count, &base, "CBaseStream");
    RegisterObjectMonitor(table, count, &task, "CTCPStreamTask");
    RegisterObjectMonitor(table, count, &sock, "CSockStream");
    RegisterObjectMonitor(table, count, &thread, "CBaseThread");
    // Text left in the string must be replaced by the report, not added to.
    std::string out = "old text";
    DumpObjectMonitor(out, table, count.load());
    EXPECT_EQ(out,
              " id     alive|     new|  delete| name\r\n"
              "  0         0|      10|      10| CMemBuffer\r\n"
              "  1 !       2|       7|       5| CBaseStream\r\n"
              "  2         0|       0|       0| CTCPStreamTask\r\n"
              "  3 !2999999999|3000000000|       1| CSockStream\r\n"
              "  4         0|       2|       2| CBaseThread\r\n");
    DumpObjectCounts(out, table, count.load());
    // The first class takes two lines, of 21 and 20 characters with their newlines, hence 41.
    EXPECT_EQ(out.substr(0, 41), "CMemBuffer_count: 10\nCMemBuffer_alive: 0\n");
    EXPECT_NE(out.find("CSockStream_count: 3000000000\nCSockStream_alive: 2999999999\n"), std::string::npos);
}

TEST(ObjectMonitor, EmptyAndOverfullTables)
{
    MonitoringEntry table[kMonitoringTableSize] = {};
    std::atomic<int64_t> count{0};
    std::string out = "x";
    DumpObjectMonitor(out, table, count.load());
    EXPECT_EQ(out, " id     alive|     new|  delete| name\r\n");
    DumpObjectCounts(out, table, count.load());
    EXPECT_EQ(out, "");
    // A 1025th class still counts but is not listed; unset rows are skipped.
    FixedCounts c(1, 0);
    for (int i = 0; i < kMonitoringTableSize + 1; ++i) RegisterObjectMonitor(table, count, &c, "C");
    EXPECT_EQ(count.load(), kMonitoringTableSize + 1);
    table[5] = {nullptr, "gone"};
    DumpObjectCounts(out, table, count.load());
    size_t lines = 0;
    for (char ch : out) lines += ch == '\n';
    // Each listed class gives two lines. Of the 1024 rows one was unset above, so 1023 remain and
    // 2046 lines are expected, even though the count passed in is 1025.
    EXPECT_EQ(lines, 2u * (kMonitoringTableSize - 1));
}

}  // namespace
