// links: app_login_core
// Any JSON document as each answer of the logon check and its neighbours: a
// prohibition answer (the notice, its archive read back the same), an
// otp/check answer's type, a second-factor verification answer and the
// check-login-type answer. No crash, and the results stay within their sets.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "app/foundation/runtime/runtime.h"
#include "app/login/ruz_login_acc_mgr.h"
#include "base/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool installed = [] {
        Runtime::Install(std::make_shared<ManualRuntime>());
        return true;
    }();
    (void)installed;
    Json::Value v;
    if (!ZvParseJson(std::string_view(reinterpret_cast<const char*>(data), size), v)) return 0;

    if (auto notice = RuzLoginAccMgr::noticeFromProhibitionAnswer(v)) {
        if (notice->ruzProhibitionType < 0 || notice->ruzProhibitionType > 2) __builtin_trap();
        auto back = RuzProhibitionModel::initWithData(notice->archive());
        if (!back || back->dictionary() != notice->dictionary()) __builtin_trap();
        (void)notice->sameNotice(*back);
    }
    if (auto direct = RuzProhibitionModel::initWithDictionary(v)) (void)direct->dictionary();

    // Only an object has members: asking any other value for one throws.
    const Json::Value type = v.isObject() ? v.get("type", Json::Value()) : Json::Value();
    for (const Json::Value* t : {static_cast<const Json::Value*>(&v), &type}) {
        const int64_t r = RuzLoginAccMgr::_mapOtpTypeToCheckResult(*t);
        if (r != 0 && (r < 3 || r > 8) && r != 11) __builtin_trap();
    }
    const auto verify = RuzLoginAccMgr::readOtpVerifyAnswer(v);
    if (verify.kind != RuzLoginAccMgr::OtpVerifyAnswer::kChangeDevice && (!verify.token.empty() || !verify.clientName.empty()))
        __builtin_trap();
    const auto mca = RuzLoginAccMgr::readCheckLoginTypeAnswer(v);
    if (!mca.dictionary && (mca.mca || !mca.memo.empty())) __builtin_trap();
    (void)RuzLoginAccMgr::serverCode(500, v);
    return 0;
}
