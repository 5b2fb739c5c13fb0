// What a logon makes of the web API's answer before it builds a logon
// model: the business codes of a 2xx answer that mean the sign-in did not
// complete (by the logon's screening class), the failure text of the one-tap
// login, and the code a refused code logon reports to the login screens
// (the identity conflict as 409). Pure functions of the answer, any thread.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

enum class RuzLogonScreeningClass {
    kAccount,             // account and password, domestic and global
    kMobile,              // mobile number and SMS code
    kWechat,              // WeChat authorisation code
    kQuickPlatformToken,  // one-tap login by platform token
    kNone,                // every dictionary answer is good
};

struct RuzLogonScreening {
    bool good = false;
    int64_t code = 0;
    std::string message;
};

// The answer's "code" as an integer: a number (whole part), or a text read
// as its leading integer; anything else, or a value beyond 64 bits, is 0.
int64_t RuzLogonAnswerCode(const Json::Value& answer);

// The one-tap login's failure text: the first of "message", "errorMessage",
// "error_message", "errormessage" and "error" that the answer holds, when it
// is a non-empty text; otherwise empty (later keys are not consulted).
std::string RuzQuickLoginAnswerMessage(const Json::Value& answer);

// A 2xx answer of `status`: good, or the failure (code, message) to report.
// An answer that is no dictionary fails with the status and no message.
RuzLogonScreening RuzScreenLogonAnswer(RuzLogonScreeningClass cls, int64_t status, const Json::Value& answer);

// The code a failed code logon (mobile, WeChat, one-tap) reports: the
// request layer's `code`, with an identity conflict (409001, 409002, as the
// code or as the answer's business code) made 409 and, for a client error
// (400..499), the answer's positive business code in its place.
int64_t RuzMapCodeLogonFailureCode(int64_t code, const Json::Value& answer);
