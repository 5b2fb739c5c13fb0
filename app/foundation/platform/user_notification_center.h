// Local notifications shown at once by the desktop's notification service
// (org.freedesktop.Notifications on the session bus). A notification is
// posted under an identifier: a later one with the same identifier replaces
// it on the screen.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/foundation/platform/dbus_bus.h"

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
