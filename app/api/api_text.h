// The few text helpers the web-API client uses, in one place: percent
// encoding and MD5 as the application's hashing helpers give them, compact
// JSON, and the application's user agent.
#pragma once

#include <json/json.h>

#include <string>

// Percent-encoding of a query value: everything but ASCII letters, digits
// and "-", ".", "_", "~".
std::string RuzUrlEncode(const std::string& text);
// 32 lower-case hexadecimal characters.
std::string RuzMd5Hex(const std::string& text);
std::string CompactJson(const Json::Value& value);
// The JSON text with members indented, one a line.
std::string PrettyJson(const Json::Value& value);
// The application's user agent (the build information's).
std::string RuzUserAgent();
