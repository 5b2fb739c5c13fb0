/*
 * Four threads issue ten requests each to two local servers that echo the request path, so a reply
 * handed to the wrong synchronous caller shows as a mismatched body. Synchronous results are
 * judged in the calling thread, asynchronous ones after the threads have joined and the shared
 * completion counter has caught up.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "netlibs/http_call/http_callmgr.h"
#include "netlibs/http_call/tests/test_request.h"
#include "testing/httpserver/test_http_server.h"

namespace {

// Callers on several threads over real loopback sockets, synchronous and
// asynchronous, to two server keys: every call gets its own answer.
TEST(HttpEngineThreads, ConcurrentCallersOverLoopback)
{
    http::initialize();
    zv_test::TestHttpServer a, b;
    std::string error;
    ASSERT_TRUE(a.Start({}, error)) << error;
    ASSERT_TRUE(b.Start({}, error)) << error;
    auto echo = [](const zv_test::ReceivedRequest& r) { return zv_test::ScriptedReply::Make(200, r.path); };
    a.SetHandler(echo);
    b.SetHandler(echo);
    std::atomic<int> ok{0};
    http_test::Done done;
    std::vector<CRefObj<http_test::Request>> async_reqs;
    std::mutex mu;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                zv_test::TestHttpServer& s = (t + i) % 2 ? a : b;
                std::string path = "/t" + std::to_string(t) + "i" + std::to_string(i);
                // Every third call is asynchronous: i = 0, 3, 6 and 9, so four of ten per thread,
                // 16 of 40 in all, which leaves 24 synchronous ones for the final count.
                CRefObj<http_test::Request> r(new http_test::Request(s.url(path), i % 3 == 0));
                r->set_timeout(5000);
                if (r->async()) {
                    {
                        // The vector is shared by the four threads and keeps a reference to the
                        // request until its result is read below.
                        std::lock_guard<std::mutex> g(mu);
                        async_reqs.push_back(r);
                    }
                    http::call3(r.get(), done.task());
                } else {
                    http::call3(r.get(), CRefObj<ITask>());
                    if (r->error_code(nullptr) == 0 && r->parsed == path) ++ok;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    // Reading the size is right only after the joins, when no thread can add to the vector.
    ASSERT_TRUE(done.Wait(static_cast<int>(async_reqs.size()), 10000));
    for (auto& r : async_reqs) EXPECT_EQ(r->error_code(nullptr), 0);
    EXPECT_EQ(ok.load(), 40 - static_cast<int>(async_reqs.size()));
}

}  // namespace
