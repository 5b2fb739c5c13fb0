// The signed-in account as the daemon last posted it, with the state of the
// running authorization (code obtained, answered), shared by the loopback
// server's operations and the event handlers for the life of the process.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>

#include "localauth/json_text.h"
#include "localauth/std_error.h"

namespace localauth {

struct AccountInfo {
    std::string client_name;
    std::string client_version;
    std::string account;  // empty: nobody is signed in
    int64_t userid = 0;   // 64-bit here: provider ids past 2^31 are real
    std::string avatar;
    int32_t auth_status = 0;  // 0 none, 1 code obtained, 2 confirmed, 3 refused
    std::string code;
    std::string state;
    std::string auth_uri;
    std::string auth_provider;
    std::string login_at;  // RFC 3339, set at each store

    // Keys matched without regard to case, unknown ones ignored; a value of
    // the wrong type is an error.
    static Status FromJson(const ordered_json& j, AccountInfo& out);
    // Every key but login_at left out when empty or zero.
    ordered_json ToJson() const;
};

class SDKManager {
public:
    // A copy, or nothing when no account was ever stored.
    std::optional<AccountInfo> GetCurrentAccount() const;
    // Replaces the stored account by the one in `text`: the payload of an
    // event envelope whose success is true, else the whole text. A text that
    // does not decode leaves the stored account as it was.
    Status UpdateCurrentAccountInfo(const std::string& text);
    // One read-change-store under the write lock: `change` sees the stored
    // account and returns false to leave it untouched. False when no account
    // is stored (change is not called).
    bool UpdateCurrentAccount(const std::function<bool(AccountInfo&)>& change);

private:
    mutable std::shared_mutex mu_;
    std::optional<AccountInfo> current_;
};

// The process-wide store.
SDKManager& SdkMgr();

// Local time of the process clock in RFC 3339 ("…Z" in UTC).
std::string Rfc3339Now();

}  // namespace localauth
