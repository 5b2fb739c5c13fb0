// What the VPN client uses of the bridge to the local authorization service,
// through which the provider's web pages learn the signed-in account.
#pragma once

#include <functional>
#include <string>

class IAuthLocalWebServerService {
public:
    // GetState: the service runs.
    static constexpr int kStateRunning = 1;
    // GetState: the service is not initialised.
    static constexpr int kStateNotInitialised = 3;

    virtual ~IAuthLocalWebServerService() = default;
    virtual int GetState() = 0;
    // Runs when a web page asks to authorize; on one of the service's threads.
    virtual void SetAuthRequestCallback(std::function<void()> callback) = 0;
    // Added as "auth_uri" to every event posted.
    virtual void SetAuthUri(const std::string& uri) = 0;
    // Event 1001; false when the bridge is missing.
    virtual bool SendUserInfo(const std::string& client_name, const std::string& client_version,
                              const std::string& account, const std::string& avatar, unsigned user_id) = 0;
    // Event 1003 with the user's answer and, when confirmed, the maker-account token.
    virtual bool SendAuthResult(bool confirm, const std::string& access_token) = 0;
};
