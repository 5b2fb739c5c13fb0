// Numbered events between the daemon and the service, as JSON envelopes
// delivered to one registered callback: the service raises 1002 (a page asks
// to sign in); the daemon posts 1001 (the signed-in account) and 1003 (the
// user's answer), which the handler table routes to their handlers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "localauth/json_text.h"

namespace localauth {

enum SDKEventType : int32_t {
    AuthEventUserInfo = 1001,
    AuthEventAuthRequest = 1002,
    AuthEventAuthResult = 1003,
};

// request id, zero-terminated UTF-8 JSON (valid during the call only), user data.
using SDKCallback = void (*)(uint64_t request_id, const char* json, void* user_data);

// Calls `callback` (when set) with a zero-terminated copy of `text` in the
// system allocator's memory, released once the call returns.
void CallWithText(SDKCallback callback, void* user_data, uint64_t request_id, const std::string& text);

// "2026-12-16T14:05:09+01:00" ("Z" in UTC) for the process clock's present.
std::string EnvelopeTimestamp();

namespace sdk {

// Sets the registration raised events are delivered to; null stops delivery.
void RegisterCallback(SDKCallback callback, void* user_data);

// Raises an event: takes the next request id and delivers envelope 2 on a
// pool thread, never this one. Returns the id, or 0 (with a line) when the
// pool refuses the work.
uint64_t PostEventFromGo(int32_t type, const ordered_json& payload);

// {"success":true,"data":{"received_event":T,"payload_length":N,"payload":P,"timestamp":"…"}}
std::string BuildRaisedEnvelope(int32_t type, const ordered_json& payload, const std::string& timestamp);

}  // namespace sdk

namespace event {

using EventHandler = std::function<void(uint64_t request_id, const std::string& text)>;

// A later registration for a type replaces the earlier one.
void RegisterEventHandler(int32_t type, EventHandler handler);
// Calls the type's handler outside the table's lock; a type without one
// prints "[sdk/event] No handler registered for event N".
void HandleEvent(uint64_t request_id, int32_t type, const std::string& text);

}  // namespace event

}  // namespace localauth
