/*
 * Checks the event channel piece by piece: the JSON envelope and its timestamp, the routing of an
 * event to its handler by type, the ids given out when nobody listens, and the worker pool's
 * refusal when its queue is full. The envelope and routing tests call the functions directly and
 * read the result at once. The handler table, the callback and the id counter are shared by the
 * process, so the tests use relative ids and separate event types.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "base/manual_clock.h"
#include "localauth/event_channel.h"
#include "localauth/event_workers.h"

namespace localauth {
namespace {

TEST(LocalAuthEvents, RaisedEnvelopeCarriesThePayloadAndItsLengthInOrder)
{
    const ordered_json payload = {{"code", "c"}, {"state", "s"}};
    // The length is that of the compact payload text: {"code":"c","state":"s"} is 24 bytes. The
    // comparison is exact, so the order of the keys counts too.
    EXPECT_EQ(sdk::BuildRaisedEnvelope(AuthEventAuthRequest, payload, "2026-12-16T10:00:00Z"),
              R"({"success":true,"data":{"received_event":1002,"payload_length":24,)"
              R"("payload":{"code":"c","state":"s"},"timestamp":"2026-12-16T10:00:00Z"}})");
    // Multi-byte text counts in bytes.
    const ordered_json wide = {{"code", "é"}, {"state", ""}};
    // é takes two bytes in UTF-8 and state is empty, which gives 24 again; counting characters
    // would give 23.
    EXPECT_NE(sdk::BuildRaisedEnvelope(1002, wide, "t").find("\"payload_length\":24"), std::string::npos);
}

TEST(LocalAuthEvents, TimestampIsLocalRfc3339ToTheSecond)
{
    ManualClock clock;
    CScopedProcessClock scope(clock);
    clock.SetUnixSeconds(1797433200);  // 2026-12-16 15:00:00 UTC
    EXPECT_EQ(EnvelopeTimestamp(), "2026-12-16T15:00:00Z");
    // 15:00 UTC plus 28800 seconds is 23:00. A zero offset is written as Z, any other as a signed
    // hh:mm.
    clock.SetUtcOffsetSeconds(8 * 3600);
    EXPECT_EQ(EnvelopeTimestamp(), "2026-12-16T23:00:00+08:00");
    clock.SetUtcOffsetSeconds(-(3 * 3600 + 30 * 60));
    EXPECT_EQ(EnvelopeTimestamp(), "2026-12-16T11:30:00-03:30");
}

TEST(LocalAuthEvents, HandleEventRoutesByTypeAndNamesAMissingHandler)
{
    std::atomic<int> calls{0};
    uint64_t got_id = 0;
    std::string got_text;
    event::RegisterEventHandler(4001, [&](uint64_t id, const std::string& text) {
        ++calls;
        got_id = id;
        got_text = text;
    });
    // The handler has to run before HandleEvent returns, because its plain variables are read
    // right below without a Drain.
    event::HandleEvent(7, 4001, "{\"a\":1}");
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(got_id, 7u);
    EXPECT_EQ(got_text, "{\"a\":1}");
    // A later registration replaces the earlier one.
    std::atomic<int> second{0};
    event::RegisterEventHandler(4001, [&](uint64_t, const std::string&) { ++second; });
    event::HandleEvent(8, 4001, "{}");
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(second.load(), 1);

    testing::internal::CaptureStdout();
    event::HandleEvent(9, 1002, "{}");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[sdk/event] No handler registered for event 1002\n");
}

TEST(LocalAuthEvents, ARaisedEventWithoutCallbackReachesNobody)
{
    sdk::RegisterCallback(nullptr, nullptr);
    const uint64_t a = sdk::PostEventFromGo(1002, ordered_json{{"code", "c"}, {"state", "s"}});
    const uint64_t b = sdk::PostEventFromGo(1002, ordered_json{{"code", "c"}, {"state", "s"}});
    EXPECT_GE(a, 1u);
    // Ids are used up even when no callback is registered, one for each raised event.
    EXPECT_EQ(b, a + 1);
    EventWorkers::Shared().Drain();
}

TEST(LocalAuthEventWorkers, AFullQueueRefusesAndNeverRunsOnTheCaller)
{
    EventWorkers pool(1, 2);
    std::atomic<bool> release{false};
    std::atomic<int> ran{0};
    std::atomic<bool> on_caller{false};
    const auto caller = std::this_thread::get_id();
    auto task = [&] {
        if (std::this_thread::get_id() == caller) on_caller = true;
        // Holds the worker until release is set, or for 5000 naps of a millisecond, so a failed
        // test cannot hang for good.
        for (int i = 0; i < 5000 && !release.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++ran;
    };
    ASSERT_TRUE(pool.Submit(task));
    // The one worker holds the first; two more fill the queue.
    for (int i = 0; i < 2000 && ran.load() == 0 && pool.thread_count() == 1; ++i) {
        if (pool.Submit(task) && pool.Submit(task)) break;
    }
    int refused = 0;
    for (int i = 0; i < 4; ++i) refused += pool.Submit(task) ? 0 : 1;
    EXPECT_GE(refused, 1);
    // Must come before Drain, which would otherwise sit through the full nap loop of every
    // accepted task.
    release = true;
    pool.Drain();
    EXPECT_FALSE(on_caller.load());
    EXPECT_EQ(pool.thread_count(), 1u);
}

}  // namespace
}  // namespace localauth
