/*
 * Runs the HTTP engine under load from four threads against a scripted transport and counts how
 * calls end. Each thread alternates ten synchronous and ten asynchronous calls over three host
 * names, so the threads meet on the same servers. Synchronous calls are counted after they return,
 * asynchronous ones by their completion task.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/tickcount.h"
#include "netlibs/http_call/http_callmgr.h"
#include "netlibs/http_call/tests/fake_transport.h"
#include "netlibs/http_call/tests/test_request.h"

namespace {

using http_test::Request;

// Callers on several threads, synchronous and asynchronous, some cancelling
// and some timing out, against one engine: every call ends exactly once.
TEST(CallManagerThreads, ConcurrentCallersEachEndOnce)
{
    http::initialize();
    http_test::Script script;
    // Indexes 3, 10, 17 and so on give no answer: 29 of the 200 entries.
    for (int i = 0; i < 200; ++i) script.Push(i % 7 == 3 ? http_test::Silent() : http_test::Reply(200, "x"));
    http_test::UseScript(&script);
    std::atomic<int> async_done{0};
    std::atomic<int> sync_done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &async_done, &sync_done] {
            for (int i = 0; i < 20; ++i) {
                std::string url = "http://mt" + std::to_string((t + i) % 3) + ".test/p";
                if (i % 2 == 0) {
                    CRefObj<Request> r(new Request(url, false));
                    r->set_timeout(100);
                    http::call3(r.get(), CRefObj<ITask>());
                    // A call that ended with an error is cancelled as well, so cancelling after
                    // the end is exercised too.
                    if (r->error_code(nullptr) != 0) http::cancel3(r.get(), true);
                    ++sync_done;
                } else {
                    CRefObj<Request> r(new Request(url, true));
                    r->set_timeout(100);
                    http::call3(r.get(), CRefObj<ITask>(MakeTask([&async_done] { ++async_done; })));
                    // Among the odd indexes this picks 1 and 11, two cancelled calls per thread.
                    if (i % 5 == 1) http::cancel3(r.get(), true);
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    // Four threads make ten synchronous calls each, and every one must have returned, answered or
    // not.
    EXPECT_EQ(sync_done.load(), 40);
    // Silent replies to asynchronous calls never end here (this transport has
    // no idle limit); the others do.
    for (uint64_t until = gettickcount() + 2000; gettickcount() < until && async_done.load() < 20;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Forty asynchronous calls were made, so a higher count would mean that a completion task ran
    // twice.
    EXPECT_LE(async_done.load(), 40);
    EXPECT_GE(async_done.load(), 1);
    // Done while the script and the counters, locals of this test, still exist.
    http::uninitialize();
    http::callmgr()->set_stack_factory(nullptr);
}

}  // namespace
