// Reading JSON that arrives from callers, peers and files: nesting bounded as
// everywhere in the daemon, never an exception out, and members found by name
// without regard to letter case where the service's records are read so.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace localauth {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Deepest nesting accepted (the daemon's bound for every JSON it reads).
constexpr int kMaxJsonDepth = 256;

// False (with `error`) for text that is not one JSON value or nests deeper
// than kMaxJsonDepth.
bool ParseJson(std::string_view text, ordered_json& out, std::string* error = nullptr);

// The member of `object` whose name equals `key` ignoring ASCII case (an
// exact match first); null when there is none or `object` is no object.
const ordered_json* FindMember(const ordered_json& object, std::string_view key);

// Compact text (no white space); invalid UTF-8 is replaced, never thrown.
std::string Compact(const ordered_json& value);

// `text` with the values of the members access_token, code and state masked,
// wherever they sit in a JSON document; text that is not JSON is masked
// after each of those names as best as can be told.
std::string MaskSecrets(std::string_view text);

// True for the member names whose values never reach a log line.
bool IsMaskedName(std::string_view name);

}  // namespace localauth
