// links: app_login_core
// Any JSON document as a 2xx login answer of each screening class, and as
// the answer of a refused code logon: no crash; only a dictionary is ever a
// good answer; a refusal carries the status or one of its class's codes, a
// text only for the one-tap login; the reported code of a refused code
// logon is the layer's, 409, or a positive business code of a client error;
// the token models a good answer would make read without throwing.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "app/api/models/ruz_acc_token_model.h"
#include "app/login/ruz_logon_answer_screening.h"
#include "base/json_util.h"

namespace {
bool In(int64_t v, std::initializer_list<int64_t> set)
{
    for (int64_t s : set)
        if (s == v) return true;
    return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Json::Value v;
    if (!ZvParseJson(std::string_view(reinterpret_cast<const char*>(data), size), v)) return 0;
    constexpr int64_t kStatus = 201;
    for (RuzLogonScreeningClass cls :
         {RuzLogonScreeningClass::kAccount, RuzLogonScreeningClass::kMobile, RuzLogonScreeningClass::kWechat,
          RuzLogonScreeningClass::kQuickPlatformToken, RuzLogonScreeningClass::kNone}) {
        const RuzLogonScreening s = RuzScreenLogonAnswer(cls, kStatus, v);
        if (s.good) {
            if (!v.isObject()) __builtin_trap();
            continue;
        }
        if (!v.isObject() && (s.code != kStatus || !s.message.empty())) __builtin_trap();
        if (!In(s.code, {kStatus, 409, 2020011, 2020012, 202001, 400110, 400109})) __builtin_trap();
        if (cls != RuzLogonScreeningClass::kQuickPlatformToken && !s.message.empty()) __builtin_trap();
        if (cls == RuzLogonScreeningClass::kNone && v.isObject()) __builtin_trap();
    }
    (void)RuzQuickLoginAnswerMessage(v);
    const int64_t business = RuzLogonAnswerCode(v);
    for (int64_t layer : {int64_t(400), int64_t(403), int64_t(409), int64_t(500), int64_t(409001)}) {
        const int64_t reported = RuzMapCodeLogonFailureCode(layer, v);
        const bool clientError = layer >= 400 && layer <= 499;
        if (reported != layer && reported != 409 && !(clientError && reported == business && business > 0))
            __builtin_trap();
    }
    // What a good answer becomes: the UID token and the maker account's.
    const RuzAccTokenModel token = RuzAccTokenModel::initWithDictionary(v);
    (void)token.tokenAvailable();
    if (v.isObject() && v["zovo_auth"].isObject()) (void)RuzAccTokenModel::initWithDictionary(v["zovo_auth"]).description();
    return 0;
}
