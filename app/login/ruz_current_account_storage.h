// The signed-in account kept across runs: one archived logon model in the
// keychain item "AccountCacheLogonModel" (the desktop's Secret Service, or the
// 0600 file where there is none). Earlier versions left a clear-text copy in
// the application group's defaults; the first read that finds one moves it
// into the keychain and deletes it. Every call runs under one process-wide
// lock, so no thread of the process sees a half-written record.
#pragma once

#include <memory>

#include "app/api/models/ruz_acc_logon_model.h"

class RuzCurrentAccountStorage {
public:
    static constexpr const char* kItem = "AccountCacheLogonModel";

    // The stored account; null when none is stored or the bytes are damaged.
    static std::shared_ptr<RuzAccLogonModel> loadCurrentAccount();
    // Stores `model` (null removes the stored account). The defaults' copy
    // goes either way. False when the keychain refused the write (the
    // stored account is then unchanged).
    static bool saveCurrentAccount(const RuzAccLogonModelPtr& model);
    static bool clearCurrentAccount() { return saveCurrentAccount(nullptr); }
};
