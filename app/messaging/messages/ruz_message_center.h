// The front of the message centre: files every message pushed over MQTT
// under its network, answers the current network's messages and whether one
// is unread, clears them, and posts the list change the screens follow. It
// holds no state: the current network is the account manager's at each call.
#pragma once

#include <json/json.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/messaging/messages/ruz_message_model.h"
#include "app/shell/neighbours/window_neighbours.h"

// Posted on the main queue with {"message": the record as an object} when a
// message of the current network arrives. Nothing subscribes to it yet.
inline constexpr const char* RuzMessageAlertDidReceiveNotification = "RuzMessageAlertDidReceiveNotification";

class RuzMessageCenter final : public RuzMessageManager {
public:
    // The program's one message centre (stateless: any instance is the same).
    static std::shared_ptr<RuzMessageCenter> center();

    // The current network's messages, oldest first; none when nobody's
    // network is known or it has none.
    std::optional<std::vector<RuzMessageModel>> messages() const;
    // Any of `messages` unread.
    bool unread() const;
    bool hasUnreadMessage() const override { return unread(); }

    void insertMessageAndNotify(const Json::Value& push) override;
    void insertMessageAndNotify(const std::optional<RuzMessageModel>& model);
    // Deletes the current network's messages and posts the list change.
    void cleanMessages();
    // Posts {"messages": [...], "unread": bool} (empty and false signed out);
    // built now, delivered later on the main queue.
    void notifyListDidChange();

    // The notification's user info for the current state.
    Json::Value listChangeInfo() const;
    // The records of a list notification's "messages" (objects only).
    static std::vector<RuzMessageModel> recordsOf(const Json::Value& info);

private:
    static std::string currentVpnId();
};
