// Local notifications shown at once by the desktop's notification service
// (org.freedesktop.Notifications on the session bus). A notification is
// posted under an identifier: a later one with the same identifier replaces
// it on the screen. A click on one (the service's "default" action) reaches
// the centre's delegate with the identifier and the user info it was posted
// with.
#pragma once

#include <json/json.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/foundation/platform/dbus_bus.h"

class UserNotificationCenterDelegate {
public:
    virtual ~UserNotificationCenterDelegate() = default;
    // The user clicked the notification; `completionHandler` is to be called once.
    virtual void didReceiveNotificationResponse(const std::string& identifier, const Json::Value& userInfo,
                                                std::function<void()> completionHandler) = 0;
};

class UserNotificationCenter {
public:
    virtual ~UserNotificationCenter() = default;
    static std::shared_ptr<UserNotificationCenter> currentNotificationCenter();
    static std::shared_ptr<UserNotificationCenter> Install(std::shared_ptr<UserNotificationCenter> center);

    // The user lets the application show notifications: the desktop has a
    // notification service.
    virtual bool notificationsEnabled() = 0;
    // Main thread; texts already localised.
    virtual void addNotification(const std::string& identifier, const std::string& title, const std::string& body) = 0;
    // The same, keeping `userInfo` for the click.
    void addNotificationWithUserInfo(const std::string& identifier, const std::string& title, const std::string& body,
                                     const Json::Value& userInfo);

    // Held weakly.
    void setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate);
    // A click on the notification of `identifier`: the delegate gets it with
    // its user info (nothing without a delegate). Main thread.
    void deliverClick(const std::string& identifier);

private:
    std::mutex delegate_mu_;
    std::weak_ptr<UserNotificationCenterDelegate> delegate_;
    std::map<std::string, Json::Value> user_info_;
};

class FreedesktopNotificationCenter final : public UserNotificationCenter {
public:
    explicit FreedesktopNotificationCenter(DbusBus bus = DbusBus::Session(), std::string appName = "Razeduzo");
    ~FreedesktopNotificationCenter() override;
    bool notificationsEnabled() override;
    void addNotification(const std::string& identifier, const std::string& title, const std::string& body) override;

    class Bus;

private:
    std::unique_ptr<Bus> bus_;
    std::string app_name_;
    std::map<std::string, uint32_t> shown_;  // identifier to the service's id
    // The service's ActionInvoked: "default" is a click.
    void actionInvoked(uint32_t id, const std::string& key);
};

class RecordingNotificationCenter final : public UserNotificationCenter {
public:
    struct Shown {
        std::string identifier, title, body;
    };
    bool notificationsEnabled() override { return enabled; }
    void addNotification(const std::string& identifier, const std::string& title, const std::string& body) override
    {
        std::lock_guard<std::mutex> l(mu);
        shown.push_back({identifier, title, body});
    }
    std::vector<Shown> Posted()
    {
        std::lock_guard<std::mutex> l(mu);
        return shown;
    }
    bool enabled = true;
    std::mutex mu;
    std::vector<Shown> shown;
};
