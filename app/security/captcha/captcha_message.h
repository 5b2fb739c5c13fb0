// What the captcha page's script messages say, as plain functions (no page
// engine): the page posts "AliyunCaptchaSuccess" with {"val": token} or
// "AliyunCaptchaFail" with {"error"} or {"message"}; a body may also come as
// JSON text. The captcha view and the fuzz target read messages through these.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

namespace captcha {

constexpr const char* kSuccessMessage = "AliyunCaptchaSuccess";
constexpr const char* kFailMessage = "AliyunCaptchaFail";
const std::vector<std::string>& MessageNames();

struct Reading {
    enum Kind { kIgnored, kPassed, kBadToken, kFailed } kind = kIgnored;
    std::string token;   // kPassed: the non-empty "val"
    std::string reason;  // kFailed: "error", else "message", else the default
    Json::Value body{Json::objectValue};  // the body as a dictionary (empty when none)
};

// The body as a dictionary: an object as it stands, a non-empty text parsed
// as JSON that must give an object; anything else an empty one. Each line
// worth logging is appended to `log`.
Json::Value BodyDictionary(const Json::Value& body, std::vector<std::string>& log);
// One message read; the lines to log (tokens redacted) appended to `log`.
Reading Read(const std::string& name, const Json::Value& body, std::vector<std::string>& log);

// A token as it may appear in a log line: its length only.
std::string RedactedToken(const std::string& token);
// A body as it may appear in a log line: compact JSON with every "val" redacted.
std::string RedactedBody(const Json::Value& body);

}  // namespace captcha
