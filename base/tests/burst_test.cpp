// Work held back until the end of a thread's burst.
#include "base/burst.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zv {
namespace {

// Work that logs its flushes into `log` under its name.
struct Logged : BurstWork {
    // The log must outlive this object, since both Flush and the destructor write through the
    // pointer.
    Logged(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
    ~Logged() override { log_->push_back("~" + name_); }
    void Flush() override
    {
        log_->push_back(name_ + ":" + std::to_string(items));
        // More work while flushing sees no burst: it is done at once.
        if (on_flush) on_flush();
    }
    std::vector<std::string>* log_;
    std::string name_;
    // Raised by the caller for each request, so the flushed number tells how many requests shared
    // one object.
    int items = 0;
    void (*on_flush)() = nullptr;
};

// Gives null when no burst is open on this thread, so a caller may use the result unchecked only
// inside one. A second call with the same key in the burst gets the object made by the first, and
// `name` then goes unused.
Logged* Get(uint64_t key, std::vector<std::string>* log, const char* name)
{
    return Burst::Work<Logged>(key, [&] { return std::make_unique<Logged>(log, name); });
}

TEST(Burst, WorkIsFlushedOnceInTheOrderFirstAskedWhenTheOutermostBurstEnds)
{
    std::vector<std::string> log;
    const uint64_t a = Burst::NewKey(), b = Burst::NewKey();
    EXPECT_NE(a, b);
    EXPECT_EQ(Get(a, &log, "a"), nullptr) << "no burst: do it now";
    EXPECT_FALSE(Burst::Open());
    {
        Burst outer;
        EXPECT_TRUE(Burst::Open());
        Get(b, &log, "b")->items++;
        {
            Burst inner;
            Get(a, &log, "a")->items++;
            Get(b, &log, "b")->items++;
        }
        EXPECT_TRUE(log.empty()) << "an inner burst belongs to the outer one";
        Get(a, &log, "a")->items++;
    }
    // b flushes first because it was asked for first, although a's key is older. Each has one item
    // from the inner burst and one from the outer, hence 2. Both flushes come before either object
    // is destroyed.
    EXPECT_EQ(log, (std::vector<std::string>{"b:2", "a:2", "~b", "~a"}));
    EXPECT_FALSE(Burst::Open());
}

TEST(Burst, AFlushSeesNoBurstAndEachThreadHasItsOwn)
{
    // on_flush is a plain function pointer, so its lambda can't capture; log and key are static
    // for that reason, and log is cleared because it outlasts a run of the test.
    static std::vector<std::string> log;
    log.clear();
    static uint64_t key;
    key = Burst::NewKey();
    {
        Burst burst;
        Logged* w = Get(key, &log, "w");
        w->on_flush = [] {
            EXPECT_FALSE(Burst::Open());
            EXPECT_EQ(Get(key, &log, "again"), nullptr);
            Burst nested;  // opened by a flush: flushes nothing of its own
        };
        bool other_open = true;
        // Joined while `burst` is still open here, so the answer is about the other thread and not
        // about a burst already ended.
        std::thread([&] { other_open = Burst::Open(); }).join();
        EXPECT_FALSE(other_open);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"w:0", "~w"}));
}

TEST(Burst, LastingBytesAreKnownOnlyInsideTheBurstThatMarkedThem)
{
    char bytes[64] = {};
    Burst::Lasting(bytes, sizeof bytes);
    EXPECT_FALSE(Burst::Lasts(bytes, 8)) << "no burst: nothing is marked";
    {
        Burst burst;
        // Marks offsets 16 up to 48. So 20 to 30 lies inside, the empty range at 48 still counts,
        // and 40 to 56 ends too late.
        Burst::Lasting(bytes + 16, 32);
        EXPECT_TRUE(Burst::Lasts(bytes + 16, 32));
        EXPECT_TRUE(Burst::Lasts(bytes + 20, 10));
        EXPECT_TRUE(Burst::Lasts(bytes + 48, 0));
        EXPECT_FALSE(Burst::Lasts(bytes + 8, 16)) << "starts before the range";
        EXPECT_FALSE(Burst::Lasts(bytes + 40, 16)) << "runs past its end";
        EXPECT_FALSE(Burst::Lasts(nullptr, 0));
        bool other = true;
        std::thread([&] { other = Burst::Lasts(bytes + 16, 1); }).join();
        EXPECT_FALSE(other) << "each thread has its own";
    }
    Burst again;
    EXPECT_FALSE(Burst::Lasts(bytes + 16, 1)) << "forgotten once the burst ended";
}

}  // namespace
}  // namespace zv
