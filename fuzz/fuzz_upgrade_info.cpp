// links: app_upgrade
// A version check's reply as the upgrade manager keeps it: any JSON stored
// as the upgrade information, the package check that reads its digest (no
// package on disk), the prompt's texts and the download window's text for
// a failure. The first byte picks the notes' language and a failure code.
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include <json/json.h>

#include "app/foundation/platform/paths.h"
#include "app/foundation/runtime/runtime.h"
#include "app/shell/upgrade/ruz_upgrade_manager.h"
#include "fuzz/scratch.h"

namespace {

struct World {
    World()
    {
        std::string tmpl = FuzzScratch("zv_fuzz_upgrade.XXXXXX");
        const char* d = ::mkdtemp(tmpl.data());
        Runtime::Install(runtime);
        Paths::Install(std::make_shared<FakePaths>(d ? std::string(d) : FuzzScratch("zv_fuzz_upgrade")));
    }
    std::shared_ptr<ManualRuntime> runtime = std::make_shared<ManualRuntime>();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    if (size < 1) return 0;
    const char* languages[] = {"en", "zh-Hans", "", "x"};
    const std::string language = languages[data[0] & 3];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    Json::Value info;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &info, &errors)) info = Json::Value(text);
    auto m = RuzUpgradeManager::sharedManager();
    m->_setUpgradeInfoAndNotify(&info);
    (void)m->_downloadPackageExists();
    const RuzUpgradeOffer offer = RuzUpgradeOfferFromInfo(info, language);
    (void)RuzUpgradeManager::signatureUrl(offer.downloadurl);
    RuzUpgradeError e;
    e.code = static_cast<int64_t>(data[0]) * 2 - 100;
    (void)RuzUpgradeFailureTextKey(e);
    (void)RuzUpgradeFailureTextKey(std::nullopt);
    world.runtime->RunUntilIdle();
    return 0;
}
