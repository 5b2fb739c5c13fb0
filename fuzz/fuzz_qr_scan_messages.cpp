// links: app_login_ui
// The QR-code login's words from the server: QR replies and status-socket
// messages in any order, each followed by the socket's close, a tick of the
// lifetime and the cancel target. The first byte picks reply or message for
// each newline-separated JSON document that follows.
#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>

#include "app/foundation/platform/provider_settings.h"
#include "app/login/ui/ruz_logon_scan_session.h"

namespace {
void Setup()
{
    static bool done = [] {
        Json::Value v(Json::objectValue);
        v["trusted_service_domains"].append("*.example.test");
        ProviderSettings::Install(std::make_shared<ProviderSettings>(v));
        return true;
    }();
    (void)done;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup();
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    RuzLogonScanSession session;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    size_t start = 0;
    for (int doc = 0; start <= text.size() && doc < 16; ++doc) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        Json::Value v;
        std::string errors;
        reader->parse(text.data() + start, text.data() + end, &v, &errors);
        if ((mode >> (doc % 8)) & 1) {
            auto out = session.setSqrDic(v);
            if (out.openSocket && !RuzLogonScanSession::isTrustedSocketUrl(out.wss)) __builtin_trap();
        } else {
            auto out = session.handleMessage(v, "visitor");
            if (out.logon && out.statusCode != 200) __builtin_trap();
        }
        session.handleClose();
        session.tick();
        if (auto target = session.cancelTarget()) {
            if (target->first.empty() || target->second.empty()) __builtin_trap();
        }
        start = end + 1;
    }
    return 0;
}
