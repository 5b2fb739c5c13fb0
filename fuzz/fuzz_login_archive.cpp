// links: app_login_core
// Stored bytes as the login stores find them: any bytes as a logon-model
// archive (current or legacy record types), as a keychain item of the
// current account and as a region's account dictionary. A damaged store
// reads as no account or fewer accounts, never a crash; whatever decodes
// archives again to bytes that decode to the same account.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/api/models/ruz_acc_logon_model.h"
#include "app/foundation/platform/fake_secret_store.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/platform/seam.h"
#include "app/foundation/runtime/runtime.h"
#include "app/foundation/storage/gs_keychain.h"
#include "app/login/ruz_account_history_storage.h"
#include "app/login/ruz_current_account_storage.h"
#include "fuzz/scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto store = std::make_shared<FakeSecretStore>();
    static const bool installed = [] {
        Runtime::Install(std::make_shared<ManualRuntime>());
        Paths::Install(std::make_shared<FakePaths>(FuzzScratch("zv_fuzz_login_archive")));
        GSKeyChain::setStore(store);
        return true;
    }();
    (void)installed;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    if (auto m = RuzAccLogonModel::initWithData(bytes)) {
        if (!m->accountPwd.empty()) __builtin_trap();
        auto again = RuzAccLogonModel::initWithData(m->archive());
        if (!again || again->accountName != m->accountName || again->archive() != m->archive()) __builtin_trap();
        (void)m->description();
        (void)m->tokenString();
        if (m->token) (void)m->token->tokenAvailable();
    }
    store->Put(GSKeyChain::getKeychainQuery(RuzCurrentAccountStorage::kItem), bytes);
    if (auto m = RuzCurrentAccountStorage::loadCurrentAccount())
        if (!m->accountPwd.empty()) __builtin_trap();
    store->Put(GSKeyChain::getKeychainQuery(RuzAccountHistoryStorage::kMainlandKey), bytes);
    if (RuzAccountHistoryStorage::accountsForRegion("mainland").size() > RuzAccountHistoryStorage::kLimit)
        __builtin_trap();
    return 0;
}
