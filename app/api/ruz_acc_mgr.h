// What the web-API client needs of the account manager: the signed-in
// account, its two bearer tokens and its own API address, a token refresh and
// the forced logout. The login layer installs its manager here; until then an
// inert one answers "logged out, no account".
#pragma once

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class RuzAccTokenModel {
public:
    RuzAccTokenModel() = default;
    // `received_unix_s`: the local time at which the token was received.
    RuzAccTokenModel(std::string access_token, int64_t received_unix_s, std::string refresh_token = "");

    std::string access_token;
    std::string refresh_token;
    int64_t received_unix_s = 0;

    // The token's payload can be read (its issue and expiry claims) and it is
    // still more than 60 seconds from its expiry, counted from the time it
    // was received on this machine's wall clock (the runtime's).
    bool tokenAvailable() const;
    // The same at a given wall-clock time.
    bool tokenAvailableAt(int64_t now_unix_s) const;
};

class RuzAccLogonModel {
public:
    std::shared_ptr<const RuzAccTokenModel> token;       // the UID token
    std::shared_ptr<const RuzAccTokenModel> zovo_token;  // the maker-account token
    bool logonSuccess = false;
    std::optional<int64_t> logonSuccessDate;  // Unix seconds of the last successful logon
    int64_t accountType = 0;                  // 1: an account of the maker's own service

    const std::string& uidAccessToken() const;
    const std::string& zovoAccessToken() const;
    // For log lines: which tokens are held and the logon flags; never a
    // character of a token.
    std::string description() const;
};

using RuzAccLogonModelPtr = std::shared_ptr<const RuzAccLogonModel>;

class RuzAccMgr {
public:
    using RefreshSuccess = std::function<void(RuzAccLogonModelPtr model)>;
    using RefreshFailure = std::function<void(int64_t code, const std::string& message, const Json::Value& reply)>;

    enum : int64_t { kLoggedOut = 0, kLoggingIn = 1, kLoggedIn = 2 };

    virtual ~RuzAccMgr() = default;

    // The application's account manager: the one the login layer installed,
    // else an inert one.
    static std::shared_ptr<RuzAccMgr> shared();
    static std::shared_ptr<RuzAccMgr> install(std::shared_ptr<RuzAccMgr> manager);

    // The current logon model; replaced whole, never changed in place.
    virtual RuzAccLogonModelPtr logonModel() const = 0;
    virtual bool isZovoAccount() const = 0;
    virtual int64_t accountState() const = 0;
    // The account's own API host (apiData.accountModel.apiaddress); may be empty.
    virtual std::string apiaddress() const = 0;
    virtual std::string userid() const = 0;
    // Exactly one block is called: at once on the caller's thread when there
    // is no logon model, else later on the main queue. Codes 600001 (network),
    // 600002 (refused or failed), 600003 (no token to refresh).
    virtual void refreshLogonTokens(RefreshSuccess success, RefreshFailure failed) = 0;
    // On the main queue.
    virtual void logoutWithCleanCache(bool clean, const std::string& message) = 0;
};
