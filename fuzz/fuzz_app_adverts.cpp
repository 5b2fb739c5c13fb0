// links: app_messaging
// The advert module's inputs. The first byte picks the path; the rest is text.
// 0: a campaign service reply read into a campaign and picked from (the
//    second byte is the personalisation type); whatever is picked stands
//    first, and the campaign's archive reads back to the same archive.
// 1: a stored counter entry: it decodes to a record or to nothing, and a
//    decoded record archives back to itself.
// 2: an access token: its uid, when read, is a non-empty text.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/foundation/platform/defaults.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/runtime/runtime.h"
#include "app/messaging/advert/zovo_advertising_analytics.h"
#include "app/messaging/advert/zovo_advertising_selection.h"
#include "app/messaging/advert/zovo_advertising_statistics.h"
#include "base/json_util.h"
#include "fuzz/scratch.h"

namespace {

struct AdvertWorld {
    std::string root;
    std::shared_ptr<ManualRuntime> runtime = std::make_shared<ManualRuntime>();
    AdvertWorld()
    {
        std::string tmpl = FuzzScratch("zv_fuzz_adverts.XXXXXX");
        const char* d = ::mkdtemp(tmpl.data());
        root = d ? std::string(d) : FuzzScratch("zv_fuzz_adverts");
        Runtime::Install(runtime);
        Paths::Install(std::make_shared<FakePaths>(root));
        Defaults::ForgetAllSuites();
    }
    ~AdvertWorld()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    static AdvertWorld& world()
    {
        static AdvertWorld w;
        return w;
    }
};

void Campaign(const std::string& text, int64_t personalization)
{
    Json::Value reply;
    if (!ZvParseJson(text, reply)) return;
    const Json::Value& first =
        reply.isObject() && reply["campaigns"].isArray() && !reply["campaigns"].empty() ? reply["campaigns"][0] : reply;
    ZovoAdvertisingModelPtr c = ZovoAdvertisingModel::modelWithDictionary(first);
    if (!c) return;
    const size_t count = c->advertisements.size();
    auto chosen = ZovoAdvertisingSelection::findBestAdvertisementWithUserId(*c, "fuzz", personalization);
    if (chosen && c->advertisement() != chosen) abort();
    if (c->advertisements.size() != count) abort();
    std::string error;
    const std::string bytes = c->archive();
    ZovoAdvertisingModelPtr back = ZovoAdvertisingModel::unarchive(bytes, error);
    if (!back || back->archive() != bytes) abort();
    for (const auto& a : c->advertisements) (void)ZovoAdvertisingSelection::descriptionFromRules(a->rules);
    ZovoAdvertisingStatistics::clearAllStatisticsForUser("fuzz");
}

void Counter(const std::string& text)
{
    std::string error;
    auto m = ZovoAdvertisingStatisticsModel::unarchive(text, error);
    if (!m) return;
    auto back = ZovoAdvertisingStatisticsModel::unarchive(m->archive(), error);
    if (!back || back->user_id != m->user_id || back->views_num != m->views_num ||
        back->clicks_num != m->clicks_num || back->advertisement_id != m->advertisement_id)
        abort();
}

void Token(const std::string& text)
{
    if (auto uid = ZovoAdvertisingJWTDecoder::extractVPNIDFromToken(text); uid && uid->empty()) abort();
    (void)ZovoAdvertisingJWTDecoder::base64URLDecode(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    AdvertWorld::world();
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
    switch (data[0] % 3) {
    case 0: Campaign(text, data[1] % 3); break;
    case 1: Counter(text); break;
    default: Token(text); break;
    }
    return 0;
}
