// links: app_api
// Replies of the provider's web API as the application meets them: a status
// and a body through the base API's classification, the pipeline's error
// text (rule E), the dispatch reply's models and the domain normalising, the
// path map and the query helper. The first two bytes are the status, the
// third picks whether the response is HTTP; the rest is the body.
#include <cstdint>
#include <memory>
#include <string>

#include "app/api/ruz_api_map.h"
#include "app/api/ruz_api_mgr.h"
#include "app/api/zovo_base_api.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/system_log.h"

namespace {

class NullSystemLog final : public SystemLog {
public:
    void Write(const std::string&) override {}
};

void Setup()
{
    static bool done = [] {
        auto b = std::make_shared<FakeBundle>();
        b->SetString("en", "RUZ_API_ERROR_0", "zero");
        b->SetString("en", "RUZ_API_ERROR_401002", "expired");
        b->SetString("en", "ZOVO_ERROR_UNKNOWN", "unknown", "ZovoBaseApi");
        Bundle::Install(b);
        SystemLog::Install(std::make_shared<NullSystemLog>());
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup();
    if (size < 3) return 0;
    URLResponse response;
    response.statusCode = static_cast<int64_t>(data[0]) << 8 | data[1];
    response.isHTTP = (data[2] & 1) != 0;
    const std::string body(reinterpret_cast<const char*>(data + 3), size - 3);
    int calls = 0;
    Json::Value reply;
    ZovoBaseApi::handleApiResponseWithData(
        body, (data[2] & 2) ? nullptr : &response, "https://h/p",
        [&](const Json::Value& r) {
            ++calls;
            reply = r;
        },
        [&](const Json::Value& r, int64_t status, const std::string& message) {
            ++calls;
            reply = r;
            std::string text = RuzApiMgr::errorTextForReply(r, status, message);
            if (text.empty() && !message.empty()) __builtin_trap();
        });
    if (calls != 1) __builtin_trap();
    if (auto m = ZovoDynamicDomainResponse::modelWithDictionary(reply)) {
        for (const auto& [k, v] : m->service->toDomainMap()) {
            std::string plain = ZovoDynamicDomainService::_normalizeDomainToPlain(v);
            if (plain.find("https://") != std::string::npos) __builtin_trap();
        }
    }
    (void)RuzApiMap::domainTypeForApiPath(body);
    (void)UrlDetail::getURLParametersDict(body);
    return 0;
}
