/*
 * Writes a boolean under the current account's key and then announces it; reading builds the key
 * afresh, so a change of account changes which flag is seen.
 */
#include "app/shell/mainwindow/ruz_ui_lock_manager.h"

#include <json/json.h>

#include "app/api/ruz_acc_mgr.h"
#include "app/foundation/platform/defaults.h"
#include "app/foundation/runtime/notification_center.h"

namespace {
void Store(bool locked)
{
    auto key = RuzUILockManager::key();
    if (!key)
        return;
    // Written before the post, so an observer that asks isLocked() while handling it finds the new
    // flag.
    Defaults::Standard()->Set(*key, Json::Value(locked));
    Json::Value info(Json::objectValue);
    info["isLock"] = locked;
    NotificationCenter::Default().Post(RuzUILockStateDidChangeNotification, nullptr, info);
}
}  // namespace

std::optional<std::string> RuzUILockManager::key()
{
    std::string name = RuzAccMgr::shared()->accountName();
    if (name.empty())
        return std::nullopt;
    return std::string(kKeyPrefix) + name;
}

void RuzUILockManager::lock() { Store(true); }

void RuzUILockManager::unlock() { Store(false); }

bool RuzUILockManager::isLocked()
{
    auto k = key();
    return k && Defaults::Standard()->Bool(*k, false);
}
