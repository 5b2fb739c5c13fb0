// The UI lock: one flag per account in the standard user defaults
// ("ruz_ui_lock_" + the account name), announced on every change. Without an
// account name there is no key, so nothing locks and nothing is locked.
#pragma once

#include <optional>
#include <string>

inline constexpr const char* RuzUILockStateDidChangeNotification = "RuzUILockStateDidChangeNotification";

class RuzUILockManager {
public:
    static constexpr const char* kKeyPrefix = "ruz_ui_lock_";
    // Stores YES and posts {"isLock": true}; nothing without a key.
    static void lock();
    // Stores NO and posts {"isLock": false}; nothing without a key.
    static void unlock();
    static bool isLocked();
    // The key of the account name known now.
    static std::optional<std::string> key();
};
