// The event channel under load: raised events reach the callback only on the
// pool's threads, a flood is carried by the pool's fixed threads, and Drain
// returns only after the last callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "localauth/event_channel.h"
#include "localauth/event_workers.h"

namespace localauth {
namespace {

// Written by OnEvent on whichever thread runs the callback. The counters are atomic, while the set
// of thread ids needs mu. A test reads them after Drain.
struct Seen {
    std::atomic<int> calls{0};
    std::atomic<int> off_pool{0};
    std::atomic<int> bad_text{0};
    std::mutex mu;
    std::set<std::thread::id> threads;
};

void OnEvent(uint64_t, const char* json, void* user)
{
    auto* s = static_cast<Seen*>(user);
    if (!EventWorkers::Shared().OnWorkerThread()) ++s->off_pool;
    if (!json || std::string(json).find("\"received_event\":1002") == std::string::npos) ++s->bad_text;
    {
        std::lock_guard<std::mutex> g(s->mu);
        s->threads.insert(std::this_thread::get_id());
    }
    // Counted last, so a call shows up in the total only once its checks and its thread id are
    // recorded.
    ++s->calls;
}

// First in this binary, so the channel's ids start here.
TEST(LocalAuthEventsMt, RaisedIdsStartAtOneAndCount)
{
    Seen seen;
    sdk::RegisterCallback(&OnEvent, &seen);
    EXPECT_EQ(sdk::PostEventFromGo(1002, ordered_json{{"code", "c"}, {"state", "s"}}), 1u);
    EXPECT_EQ(sdk::PostEventFromGo(1002, ordered_json{{"code", "c"}, {"state", "s"}}), 2u);
    EventWorkers::Shared().Drain();
    EXPECT_EQ(seen.calls.load(), 2);
    sdk::RegisterCallback(nullptr, nullptr);
}

TEST(LocalAuthEventsMt, TenThousandEventsRunOnThePoolThreadsAndDrainWaitsForTheLast)
{
    Seen seen;
    sdk::RegisterCallback(&OnEvent, &seen);
    constexpr int kEvents = 10000;
    const ordered_json payload = {{"code", "c"}, {"state", "s"}};
    int accepted = 0;
    std::thread posters[2];
    std::atomic<int> refused{0};
    std::atomic<int> ok{0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (auto& t : posters) {
        t = std::thread([&] {
            // i moves on only when a post is accepted, so a refused event is tried again and each
            // poster lands exactly 5000. The 60-second deadline ends the loop if the workers
            // stall, and the accepted == kEvents check then fails.
            for (int i = 0; i < kEvents / 2 && std::chrono::steady_clock::now() < deadline;) {
                if (sdk::PostEventFromGo(1002, payload) != 0) {
                    ++ok;
                    ++i;
                } else {
                    // The bounded queue is full: give the workers a moment.
                    ++refused;
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
        });
    }
    for (auto& t : posters) t.join();
    accepted = ok.load();
    EventWorkers::Shared().Drain();
    // Nothing is still to come once Drain has returned.
    EXPECT_EQ(seen.calls.load(), accepted);
    // A callback still running after Drain would raise the count during this pause and fail the
    // second comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(seen.calls.load(), accepted);
    EXPECT_EQ(accepted, kEvents);
    EXPECT_EQ(seen.off_pool.load(), 0);
    EXPECT_EQ(seen.bad_text.load(), 0);
    // Read without mu, since the posters are joined and Drain has returned.
    EXPECT_LE(seen.threads.size(), EventWorkers::kThreads);
    EXPECT_LE(EventWorkers::Shared().thread_count(), EventWorkers::kThreads);
    sdk::RegisterCallback(nullptr, nullptr);
}

TEST(LocalAuthEventsMt, RegistrationChangesWhileEventsFly)
{
    Seen a, b;
    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        // Odd rounds register a and even rounds b, with the same function, so an event may reach
        // either recorder. That is why the final check adds up both.
        for (int i = 0; i < 2000 && !stop.load(); ++i) sdk::RegisterCallback(&OnEvent, (i % 2) ? &a : &b);
    });
    // A refused event is not posted again here, so the number delivered is left unchecked and only
    // the thread it ran on counts.
    for (int i = 0; i < 500; ++i)
        if (sdk::PostEventFromGo(1002, ordered_json{{"code", "c"}, {"state", "s"}}) == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    stop = true;
    flipper.join();
    // The order matters: with the flipper joined nothing registers a or b again, and Drain lets
    // the running callbacks finish before those locals go out of scope.
    EventWorkers::Shared().Drain();
    sdk::RegisterCallback(nullptr, nullptr);
    EXPECT_EQ(a.off_pool.load() + b.off_pool.load(), 0);
}

}  // namespace
}  // namespace localauth
