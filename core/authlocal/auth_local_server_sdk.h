// The bridge's side of the local authorization service's exported
// interface: starts and stops the service, posts events in the daemon's JSON
// envelope and receives the service's callback, which may arrive on any of
// its worker threads and even after this object is gone.
#pragma once

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

enum AuthLocalWebServerEvent : int32_t {
    AuthLocalWebServerEventUserInfo = 1001,
    AuthLocalWebServerEventAuthRequest = 1002,
    AuthLocalWebServerEventAuthResult = 1003,
};

using AuthLocalServerEventHandler = std::function<void(AuthLocalWebServerEvent type, const std::string& json)>;

class AuthLocalServerSDK : public std::enable_shared_from_this<AuthLocalServerSDK> {
public:
    static constexpr int kStateRunning = 1;
    static constexpr int kStateNotInitialised = 3;

    // What the service's callback is registered with: it outlives the
    // registration, so a late callback finds the weak reference expired.
    struct CallbackUserData {
        AuthLocalServerSDK* self = nullptr;
        std::weak_ptr<AuthLocalServerSDK> weak;
    };

    explicit AuthLocalServerSDK(AuthLocalServerEventHandler handler);
    ~AuthLocalServerSDK();
    AuthLocalServerSDK(const AuthLocalServerSDK&) = delete;
    AuthLocalServerSDK& operator=(const AuthLocalServerSDK&) = delete;

    int GetState() const { return state_.load(); }
    void SetAuthUri(const std::string& uri);
    // Starts the service; the object must be owned by a shared pointer.
    void Init();
    // Stops it; returns the state it had.
    int UnInit();
    // Posts `payload` (with auth_provider and auth_uri added) as event `type`;
    // false when not running or the post failed.
    bool CallAuthLocalServerEvent(AuthLocalWebServerEvent type, Json::Value payload);

    // For the service's callback.
    void Dispatch(AuthLocalWebServerEvent type, const std::string& json);

private:
    std::atomic<int> state_{kStateNotInitialised};
    AuthLocalServerEventHandler handler_;
    std::mutex mu_;
    std::string auth_uri_;
    CallbackUserData* user_data_ = nullptr;
};

// `json` with the values of access_token, code and state masked, for a log line.
std::string AuthLocalMaskedJson(const std::string& json);

// The callback registered with the service.
void GlobalOnAuthLocalServerSDKEvent(uint64_t request_id, const char* json, void* user_data);
