// How account security reads the web API's answers, with no widgets: the
// bind-mobile reply handed on with the entered number, the refusal of a
// number bound to another account (400037 with a token), and what a WeChat
// or Apple bind answer asks for. Any JSON value is read without failing.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

namespace security_answers {

// The integer value of "code" (a number or decimal text), 0 when none.
int64_t CodeOf(const Json::Value& reply);
// A text member, a number written in decimal, else "".
std::string TextOf(const Json::Value& reply, const char* key);
// The reply's members (none for a non-object) with "mobile" added.
Json::Value BindedInfo(const Json::Value& reply, const std::string& mobile);
// 400037 with a non-empty token: the number is bound to another account.
bool IsBoundElsewhere(const Json::Value& info);

enum class BindAnswer {
    kNothing,        // not an object, or nothing to show
    kBound,          // "nick" present and "vpnid" the account's own
    kBoundElsewhere  // 202002 with "vpnid": ask whether to move it here
};
BindAnswer ClassifyBindAnswer(const Json::Value& result, const std::string& ownVpnid);

}  // namespace security_answers
