// How the action dispatcher reads a pushed payload: members in the form the
// effect needs whatever kind the provider sent (a member of a kind that
// cannot give the form reads as the default), the window gate, the window
// type, the prompt arguments, the auto-dismiss delay and the campaign's
// fields. Nothing here throws and nothing reads past a missing member.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

namespace ruzmqtt {

// A member in text form (RuzMqttText: a text as it is, a number as its
// digits, a boolean as "1" or "0"); anything else and a missing member "".
std::string Text(const Json::Value& object, const char* key);
// Trimmed of white space and line breaks at both ends (TrimUnicodeSpace).
std::string TrimmedText(const Json::Value& object, const char* key);
// An integer member (RuzMqttInteger: a number truncated and clamped, a
// text's leading integer, a boolean as 1 or 0); else 0.
int64_t Integer(const Json::Value& object, const char* key);
// The member when it is an object, else an empty object.
Json::Value ObjectMember(const Json::Value& object, const char* key);

// The window gate of "window": "receive_platform" is an array whose text
// elements, lower-cased, hold "mac" or "macos".
bool PassesWindowPlatformGate(const Json::Value& payload);
// "window_type" when present, else "type" when present, else 0.
int64_t WindowType(const Json::Value& payload);
// What the prompt handler gets for a window of another type: a copy of
// "args" (empty when no object) with the payload's "delay", "from",
// "position", "type", "window_type", "action" and "receive_platform" copied
// in when present and not null.
Json::Value PromptArguments(const Json::Value& payload);
// The auto-dismiss delay of a window with buttons, in milliseconds: the
// top-level "delay" in seconds as a number or a text; one that is not a
// finite number above 0 counts as 0; at most one day.
int64_t DismissDelayMs(const Json::Value& payload);
inline constexpr int64_t kMaxDismissDelayMs = 24LL * 3600 * 1000;

// A campaign's "is_internal_open": a number or boolean by its truth, any
// other non-null value by its text's integer being 1; missing or null NO.
bool InternalOpenFlag(const Json::Value& payload);

struct CampaignFields {
    std::string pushConfigId;  // trimmed
    int64_t triggerTypeId = 0;
    std::string image;         // trimmed
    std::string title, content, url;
    bool internal = false;
};
CampaignFields ReadCampaign(const Json::Value& payload);

// A copy for log lines: members named "code" or that the request layer's
// logs take for credentials (at any depth) give their length.
Json::Value RedactedForLog(const Json::Value& value);
// The compact one-line text of `value`.
std::string CompactText(const Json::Value& value);

}  // namespace ruzmqtt
