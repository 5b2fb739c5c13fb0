/*
 * Owns the bridge to the local authorization service for its whole lifetime: construction starts
 * it and destruction stops it. Outgoing calls build a payload and hand it to the bridge, which
 * adds the provider and URI. Incoming events arrive through a lambda on the service's threads, and
 * only an authorization request reaches the registered callback. mu_ guards that callback, since
 * it may be set while an event is being handled.
 */
#include "core/authlocal/auth_local_web_server_service.h"

#include "base/logger/flogger.h"

AuthLocalWebServerService::AuthLocalWebServerService()
{
    // The bridge must be owned by a shared pointer before Init, which takes a weak reference to
    // it. The lambda holds a raw `this`, so the bridge has to be stopped before this object goes.
    sdk_ = std::make_shared<AuthLocalServerSDK>(
        [this](AuthLocalWebServerEvent type, const std::string& json) { _OnAuthLocalServerSDKEvent(type, json); });
    sdk_->Init();
}

AuthLocalWebServerService::~AuthLocalWebServerService()
{
    // Stopping comes first because it waits for the service's tasks, which may still be using the
    // mutex and callback below.
    if (sdk_) sdk_->UnInit();
    sdk_.reset();
    std::lock_guard<std::mutex> g(mu_);
    auth_request_callback_ = nullptr;
}

int AuthLocalWebServerService::GetState() { return sdk_ ? sdk_->GetState() : kStateNotInitialised; }

void AuthLocalWebServerService::SetAuthRequestCallback(std::function<void()> callback)
{
    std::lock_guard<std::mutex> g(mu_);
    auth_request_callback_ = std::move(callback);
}

void AuthLocalWebServerService::SetAuthUri(const std::string& uri)
{
    if (sdk_) sdk_->SetAuthUri(uri);
}

bool AuthLocalWebServerService::SendUserInfo(const std::string& client_name, const std::string& client_version,
                                             const std::string& account, const std::string& avatar, unsigned user_id)
{
    if (!sdk_) return false;
    Json::Value payload(Json::objectValue);
    payload["client_name"] = client_name;
    payload["client_version"] = client_version;
    // Stored as unsigned, so an id such as 4000000000 does not turn negative.
    payload["userid"] = Json::UInt(user_id);
    payload["account"] = account;
    payload["avatar"] = avatar;
    sdk_->CallAuthLocalServerEvent(AuthLocalWebServerEventUserInfo, payload);
    return true;
}

bool AuthLocalWebServerService::SendAuthResult(bool confirm, const std::string& access_token)
{
    if (!sdk_) return false;
    Json::Value payload(Json::objectValue);
    payload["confirm"] = confirm;
    payload["access_token"] = access_token;
    sdk_->CallAuthLocalServerEvent(AuthLocalWebServerEventAuthResult, payload);
    return true;
}

void AuthLocalWebServerService::_OnAuthLocalServerSDKEvent(AuthLocalWebServerEvent type, const std::string& json)
{
    const std::string masked = AuthLocalMaskedJson(json);
    flogger::GetInitance()->write_log(LOG_LEVEL_DEBUG, "[AuthLocalWebServerService] GlobalOnAuthLocalServerSDKEvent: %d, %s",
                                      static_cast<int>(type), masked.c_str());
    // The other two event types are only sent from here, so their arrival, like type 0 from a
    // malformed envelope, is logged and dropped.
    if (type != AuthLocalWebServerEventAuthRequest) {
        flogger::GetInitance()->write_log(LOG_LEVEL_WARNING,
                                          "[AuthLocalWebServerService] GlobalOnAuthLocalServerSDKEvent unkown event: %d, %s",
                                          static_cast<int>(type), masked.c_str());
        return;
    }
    std::function<void()> cb;
    {
        std::lock_guard<std::mutex> g(mu_);
        // Copied under the lock and called after its release, so the callback can itself call
        // SetAuthRequestCallback without deadlocking.
        cb = auth_request_callback_;
    }
    // The page's code and state stay with the service.
    if (cb) cb();
}
