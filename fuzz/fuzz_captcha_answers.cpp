// links: app_security
// The captcha page's messages and the official-account window's answers:
// the first byte picks a message name, the rest is the body (as JSON when it
// parses, and always as a text body) and, as JSON, a status and a QR answer.
// No crash; a pass only with a non-empty token; a token never in a log line
// in clear; the stored quiet moment never before now.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/security/captcha/captcha_message.h"
#include "app/security/wechat/ruz_wechat_account_bind_view_controller.h"

namespace {

void CheckReading(const std::string& name, const Json::Value& body)
{
    std::vector<std::string> log;
    const captcha::Reading r = captcha::Read(name, body, log);
    if (r.kind == captcha::Reading::kPassed) {
        if (r.token.empty() || r.body["val"].asString() != r.token) __builtin_trap();
        // Long tokens only: a short one may stand in any line by chance.
        if (r.token.size() >= 24)
            for (const std::string& line : log)
                if (line.find("获取到val") != std::string::npos && line.find(r.token) != std::string::npos)
                    __builtin_trap();
    }
    if (r.kind == captcha::Reading::kFailed && r.reason.empty()) __builtin_trap();
    if (!r.body.isObject()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    static const char* names[] = {"AliyunCaptchaSuccess", "AliyunCaptchaFail", "other", ""};
    const std::string name = names[data[0] % 4];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    CheckReading(name, Json::Value(text));

    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors)) return 0;
    CheckReading(name, v);

    const ZovoWechatBindingModel state = ZovoWechatBindingModel::fromJson(v);
    const int64_t now = 800000000;
    const int64_t until = RuzWechatAccountBindViewController::dismissedUntil(now, state);
    if (until <= now) __builtin_trap();
    const QString url = RuzWechatAccountBindViewController::qrMessageFromReply(v);
    if (!url.isEmpty() && !(v.isObject() && v["url"].isString())) __builtin_trap();
    return 0;
}
