// links: app_foundation
// The desktop application's stored settings: the settings file's decoder
// (any text is taken whole or refused whole, and what it takes writes back to
// the same settings), the keychain's store file and archives (what parses
// renders back to the same items and values), and the storage classes over a
// suite file of any content (no reader crashes). The first byte picks the
// reader; the rest is the text.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/foundation/platform/defaults.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/platform/secret_store_file.h"
#include "app/foundation/settings/ruz_configuration_model.h"
#include "app/foundation/storage/gs_keychain.h"
#include "app/foundation/storage/ruz_local_storage.h"
#include "app/foundation/storage/ruz_shared_storage.h"
#include "fuzz/scratch.h"

namespace {

void settings(const std::string& text)
{
    auto model = RuzConfigurationModel::decode(text);
    if (!model) return;
    std::string bytes;
    if (!model->encode(&bytes)) return;  // a domain with no UTF-8 form is never written
    auto again = RuzConfigurationModel::decode(bytes);
    if (!again || again->description() != model->description()) std::abort();
    std::string twice;
    if (!again->encode(&twice) || twice != bytes) std::abort();
}

void keychain(const std::string& text)
{
    std::vector<FileSecretStore::Item> items;
    if (FileSecretStore::Parse(text, &items)) {
        std::vector<FileSecretStore::Item> back;
        if (!FileSecretStore::Parse(FileSecretStore::Render(items), &back) || back.size() != items.size()) std::abort();
        for (size_t i = 0; i < items.size(); ++i)
            if (back[i].attributes != items[i].attributes || back[i].secret != items[i].secret) std::abort();
    }
    Json::Value value = GSKeyChain::unarchive(text);
    if (!value.isNull() && GSKeyChain::unarchive(GSKeyChain::archive(value)) != value) std::abort();
}

void suites(const std::string& text)
{
    static const std::string root = [] {
        std::string dir = FuzzScratch("zvfuzz-appsettings-") + std::to_string(::getpid());
        Paths::Install(std::make_shared<FakePaths>(dir));
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(FuzzScratch("zvfuzz-appsettings-") + std::to_string(::getpid()), ignored);
        });
        return dir;
    }();
    std::string folder = Paths::Current()->DefaultsFolder();
    std::filesystem::create_directories(folder);
    for (const char* suite : {"com.zovo.teskbox.razeduzo", "group.com.zovo.teskbox.razeduzo"})
        std::ofstream(folder + "/" + suite + ".json", std::ios::binary | std::ios::trunc) << text;
    Defaults::ForgetAllSuites();
    (void)RuzLocalStorage::wechatBindDismissedAt();
    (void)RuzLocalStorage::hasAgreedPrivacy();
    (void)RuzLocalStorage::privacyPolicyTimestamp();
    (void)RuzLocalStorage::shouldShowEnterpriseWechatAddGuide();
    (void)RuzLocalStorage::parseTimestamp(text);
    (void)RuzSharedStorage::apnsDeviceToken();
    (void)RuzSharedStorage::vpnLocalApi();
    (void)RuzSharedStorage::mqttClientId();
    (void)RuzSharedStorage::vpnPermanent();
    (void)RuzSharedStorage::isBonusEggEnabled();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: settings(text); break;
    case 1: keychain(text); break;
    default: suites(text); break;
    }
    return 0;
}
