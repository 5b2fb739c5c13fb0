// The local authorization service as the VPN client holds it: starts the
// service when made, stops it when destroyed, posts the signed-in account
// and the user's answers, and tells the client when a page asks to sign in.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/authlocal/auth_local_server_sdk.h"
#include "core/services/local_auth_service.h"

class AuthLocalWebServerService : public IAuthLocalWebServerService,
                                  public std::enable_shared_from_this<AuthLocalWebServerService> {
public:
    AuthLocalWebServerService();
    ~AuthLocalWebServerService() override;

    int GetState() override;
    void SetAuthRequestCallback(std::function<void()> callback) override;
    void SetAuthUri(const std::string& uri) override;
    bool SendUserInfo(const std::string& client_name, const std::string& client_version, const std::string& account,
                      const std::string& avatar, unsigned user_id) override;
    bool SendAuthResult(bool confirm, const std::string& access_token) override;

    void _OnAuthLocalServerSDKEvent(AuthLocalWebServerEvent type, const std::string& json);

private:
    std::mutex mu_;
    std::function<void()> auth_request_callback_;
    std::shared_ptr<AuthLocalServerSDK> sdk_;
};
