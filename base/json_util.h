// The one way the daemon reads JSON text from peers, files and callers:
// comments allowed, nesting bounded, and never an exception out of it, so a
// hostile or broken document is a parse failure and not a crash.
#pragma once

#include <json/json.h>

#include <string>
#include <string_view>

// Deepest nesting accepted; deeper documents fail to parse.
constexpr int kJsonMaxDepth = 256;

// On failure `root` is null and `errors` (when given) says why.
bool ZvParseJson(std::string_view text, Json::Value& root, std::string* errors = nullptr);

// Multi-line text with three-space indentation, members in key order and a
// final newline: the layout peers of the daemon have always been sent (web-API
// bodies, local RPC envelopes), whatever this jsoncpp's default style is.
std::string ZvStyledJson(const Json::Value& value);
