/*
 * Loads, stores and removes the signed-in account, with both methods under one lock. The keychain
 * is asked first and the shared defaults serve only as a fallback, whose copy is removed once the
 * keychain holds the account.
 */
#include "app/login/ruz_current_account_storage.h"

#include <mutex>

#include "app/api/api_log.h"
#include "app/foundation/platform/defaults.h"
#include "app/foundation/storage/gs_keychain.h"
#include "app/foundation/storage/ruz_shared_storage.h"
#include "app/login/login_storage.h"

namespace {
constexpr const char* kTag = "[RuzCurrentAccountStorage]";

// Never destroyed, so threads still running at process exit find a valid mutex. Not recursive:
// load and save must not call each other.
std::mutex& StorageLock()
{
    static std::mutex* m = new std::mutex();
    return *m;
}
}  // namespace

std::shared_ptr<RuzAccLogonModel> RuzCurrentAccountStorage::loadCurrentAccount()
{
    std::lock_guard lock(StorageLock());
    std::string bytes;
    std::string error;
    const SecretStore::Lookup found = login_storage::FindItem(kItem, bytes, &error);
    if (found == SecretStore::Lookup::kFound) return RuzAccLogonModel::initWithData(bytes);

    auto defaults = RuzSharedStorage::sharedDefaults();
    std::optional<std::string> left = login_storage::DefaultsBytes(*defaults, kItem);
    if (!left) return nullptr;
    auto model = RuzAccLogonModel::initWithData(left);
    if (found == SecretStore::Lookup::kFailed) {
        // The keychain could not be asked: the old copy is read this time and
        // kept, since deleting it now could lose the account.
        ApiLogWarning(std::string(kTag) + " L" + std::to_string(__LINE__) + " 钥匙串不可用，读取旧副本: " + error);
        return model;
    }
    // A refused write keeps the copy for the next load to retry. A copy that cannot be restored
    // skips the write and is deleted below.
    if (model && !login_storage::StoreItem(kItem, model->archive())) return model;
    defaults->Remove(kItem);
    ApiLogInfo(std::string(kTag) + " L" + std::to_string(__LINE__) + " 旧副本已移入钥匙串并删除");
    return model;
}

bool RuzCurrentAccountStorage::saveCurrentAccount(const RuzAccLogonModelPtr& model)
{
    std::lock_guard lock(StorageLock());
    auto defaults = RuzSharedStorage::sharedDefaults();
    if (!model) {
        const bool removed = login_storage::RemoveItem(kItem);
        // Runs even if the keychain removal failed; a copy left here could bring the cleared
        // account back on a later load.
        defaults->Remove(kItem);
        ApiLogDebug(std::string(kTag) + " L" + std::to_string(__LINE__) + " 已清空当前账号");
        return removed;
    }
    const std::string bytes = model->archive();
    // Checked before the write, so an empty archive cannot replace the stored account.
    if (bytes.empty()) {
        ApiLogError(std::string(kTag) + " 归档失败: no bytes");
        return false;
    }
    std::string error;
    if (!login_storage::StoreItem(kItem, bytes, &error)) {
        ApiLogError(std::string(kTag) + " 归档失败: " + (error.empty() ? "keychain refused the item" : error));
        return false;
    }
    defaults->Remove(kItem);
    ApiLogDebug(std::string(kTag) + " L" + std::to_string(__LINE__) + " 已保存当前账号: " + model->accountName);
    return true;
}
