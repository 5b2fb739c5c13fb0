/*
 * Carries numbered events in both directions. PostEventFromGo takes a request id and queues a task
 * on the shared worker pool; the task builds the JSON envelope and hands it to the callback
 * RegisterCallback last set. The other way, HandleEvent looks up a handler by event type and runs
 * it on the calling thread. The registration and the handler table have separate locks, held to
 * read or change them but not while a callback or handler runs.
 */
#include "localauth/event_channel.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <shared_mutex>

#include "base/clock.h"
#include "localauth/event_workers.h"
#include "localauth/logger.h"

namespace localauth {

namespace {

struct Registration {
    std::shared_mutex mu;
    SDKCallback callback = nullptr;
    void* user_data = nullptr;
};

Registration& Raised()
{
    static Registration r;
    return r;
}

std::atomic<uint64_t>& NextRequestId()
{
    static std::atomic<uint64_t> id{0};
    return id;
}

struct HandlerTable {
    std::shared_mutex mu;
    std::map<int32_t, event::EventHandler> handlers;
};

HandlerTable& Handlers()
{
    static HandlerTable t;
    return t;
}

void Deliver(uint64_t id, const std::string& envelope)
{
    SDKCallback cb = nullptr;
    void* user = nullptr;
    {
        // Callback and user data are copied under one lock so that they belong together. The call
        // comes after the release, so a callback may itself call RegisterCallback. A delivery
        // already past this block still uses the old pair, whose user data must stay valid until
        // it ends.
        std::shared_lock<std::shared_mutex> g(Raised().mu);
        cb = Raised().callback;
        user = Raised().user_data;
    }
    CallWithText(cb, user, id, envelope);
}

}  // namespace

void CallWithText(SDKCallback callback, void* user_data, uint64_t request_id, const std::string& text)
{
    // The callback gets a text of the system allocator's, released here
    // whether or not anyone was called.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) return;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    if (callback) callback(request_id, copy, user_data);
    std::free(copy);
}

std::string EnvelopeTimestamp()
{
    const int64_t now = ClockUnixSeconds();
    std::tm tm{};
    ClockLocalTime(now, tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out = buf;
    long off = tm.tm_gmtoff;
    if (off == 0) return out + "Z";
    const char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    // The sign was taken off first because division would lose it for offsets under an hour: -1800
    // / 3600 is 0. An offset of -12600 gives '-', 12600 / 3600 = 3 and 1800 / 60 = 30, so
    // "-03:30".
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
    return out + buf;
}

namespace sdk {

void RegisterCallback(SDKCallback callback, void* user_data)
{
    std::unique_lock<std::shared_mutex> g(Raised().mu);
    Raised().callback = callback;
    Raised().user_data = user_data;
}

std::string BuildRaisedEnvelope(int32_t type, const ordered_json& payload, const std::string& timestamp)
{
    const std::string body = Compact(payload);
    ordered_json data = ordered_json::object();
    data["received_event"] = type;
    // Bytes of the compact JSON, not characters: {"a":1} gives 7.
    data["payload_length"] = body.size();
    data["payload"] = payload;
    data["timestamp"] = timestamp;
    ordered_json env = ordered_json::object();
    env["success"] = true;
    env["data"] = std::move(data);
    return Compact(env);
}

uint64_t PostEventFromGo(int32_t type, const ordered_json& payload)
{
    // fetch_add returns the value before the addition, so the first id is 1 and 0 stays free to
    // mean refused. A refused event still uses up its id.
    const uint64_t id = NextRequestId().fetch_add(1, std::memory_order_relaxed) + 1;
    // The envelope is built inside the task, so its timestamp tells when the task ran, not when
    // the event was posted.
    const bool queued = EventWorkers::Shared().Submit(
        [id, type, payload] { Deliver(id, BuildRaisedEnvelope(type, payload, EnvelopeTimestamp())); });
    if (!queued) {
        AppLogger()->Error("local authorize - fail[事件队列已满][" + std::to_string(type) + "]",
                           {{"request_id", id}, {"queue_limit", EventWorkers::kQueueLimit}});
        return 0;
    }
    return id;
}

}  // namespace sdk

namespace event {

void RegisterEventHandler(int32_t type, EventHandler handler)
{
    std::unique_lock<std::shared_mutex> g(Handlers().mu);
    Handlers().handlers[type] = std::move(handler);
}

void HandleEvent(uint64_t request_id, int32_t type, const std::string& text)
{
    EventHandler h;
    {
        std::shared_lock<std::shared_mutex> g(Handlers().mu);
        auto it = Handlers().handlers.find(type);
        if (it != Handlers().handlers.end()) h = it->second;
    }
    // An empty function registered for the type counts as no handler.
    if (!h) {
        std::printf("[sdk/event] No handler registered for event %d\n", type);
        std::fflush(stdout);
        return;
    }
    h(request_id, text);
}

}  // namespace event

}  // namespace localauth
