// Incoming MQTT payloads: the bounded JSON parse every message goes through
// and the normalised form the manager hands on (a "params" object
// flattened into the top level).
#pragma once

#include <json/json.h>

#include <cstddef>
#include <string>

// Payloads above this size are dropped unread: no message of the provider's
// comes near it, and a parse of a hostile one would hold the main queue.
inline constexpr size_t kRuzMqttMaxPayloadBytes = 256 * 1024;
// Deeper nesting is refused by the parser (its recursion is bounded by it).
inline constexpr unsigned kRuzMqttMaxPayloadDepth = 64;

// Parses `data` as one JSON value; false with the reason (never the
// content) for one too large, too deep, or not JSON.
bool RuzMqttParsePayload(const std::string& data, Json::Value& out, std::string& error);

// A copy of the "params" object with every other non-null top-level member
// written over it; the value itself when "params" is no object.
Json::Value RuzMqttNormalizedPayload(const Json::Value& parsed);
