// links: app_security
// Any JSON document as a login-device history answer, a bind-mobile reply
// and a WeChat or Apple bind answer: no crash, entries only from objects of
// the list, the bound-elsewhere refusal only with its code and token, and a
// bind counted as the account's own only under its own id.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/security/ruz_entry_history.h"
#include "app/security/security_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    const char* text = reinterpret_cast<const char*>(data);
    if (!reader->parse(text, text + size, &v, &errors)) return 0;

    const auto history = RuzEntryHistory::listFromReply(v);
    if (!history.empty() && (!v.isObject() || !v["list"].isArray() || history.size() > v["list"].size()))
        __builtin_trap();

    const Json::Value info = security_answers::BindedInfo(v, "13900000009");
    if (info["mobile"].asString() != "13900000009") __builtin_trap();
    if (security_answers::IsBoundElsewhere(info) &&
        (security_answers::CodeOf(info) != 400037 || security_answers::TextOf(info, "token").empty()))
        __builtin_trap();

    const std::string own = "alice-vpn";
    switch (security_answers::ClassifyBindAnswer(v, own)) {
    case security_answers::BindAnswer::kBound:
        if (security_answers::TextOf(v, "vpnid") != own) __builtin_trap();
        break;
    case security_answers::BindAnswer::kBoundElsewhere:
        if (security_answers::CodeOf(v) != 202002) __builtin_trap();
        break;
    case security_answers::BindAnswer::kNothing: break;
    }
    return 0;
}
