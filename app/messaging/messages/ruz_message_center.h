// The front of the message centre: files every message pushed over MQTT
// under its network, answers the current network's messages and whether one
// is unread, clears them, and posts the list changes the screens follow.
//
// The current network is the account manager's at each call. Its messages
// are read from the table once (per database, user and network) and kept in
// memory, shared by every instance; the centre's own writes change that copy
// in place, and a write to the table made any other way (through
// RuzSQLiteMessageDB) has it read again at the next call.
//
// The list change (RuzMessageListDidChangeNotification) always holds
// "unread" (any of the current network's messages unread) and one of:
//   "messages": the whole list, oldest first (signed in, `notifyListDidChange`,
//               after a clean; empty signed out);
//   "inserted": the one record just filed for the current network, the newest;
//   "read":     the msgid of the one record just marked read;
// or nothing more when a message of another network was filed.
// `applyListChange` folds a change into a list a screen keeps. Each change is
// built off the main queue and posted on it, in the order of the calls.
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
    // The program's one message centre (any instance is the same).
    static std::shared_ptr<RuzMessageCenter> center();
    // From now on, each sign-in reads the network's list on the post queue
    // (so the first call after it finds the list kept) and a sign-out frees it.
    static void readListAhead();

    // The current network's messages, oldest first; none when nobody's
    // network is known or it has none.
    std::optional<std::vector<RuzMessageModel>> messages() const;
    // Any of `messages` unread.
    bool unread() const;
    bool hasUnreadMessage() const override { return unread(); }

    // Files the message and posts its change ("inserted" for the current
    // network while signed in).
    void insertMessageAndNotify(const Json::Value& push) override;
    void insertMessageAndNotify(const std::optional<RuzMessageModel>& model);
    // Deletes the current network's messages and posts the (empty) list.
    void cleanMessages();
    // Posts the whole list {"messages": [...], "unread": bool} (empty and
    // false signed out), as it is now; delivered later on the main queue.
    void notifyListDidChange();
    // Marks the record's row read (as `RuzMessageModel::read`) and the kept
    // copy with it; `notifyMessageRead` then posts {"read": msgid, "unread"}.
    void markRead(const RuzMessageModel& model);
    void notifyMessageRead(const std::string& msgid);

    // The whole-list user info for the current state.
    Json::Value listChangeInfo() const;
    // The records of a list notification's "messages" (objects only).
    static std::vector<RuzMessageModel> recordsOf(const Json::Value& info);
    // Folds one list change into `list` (oldest first): "messages" replaces
    // it, "inserted" appends, "read" marks that record read. Answers what
    // changed: kReplaced, kInserted (appended at the end), kRead with the
    // record's index in `*index`, or kNone.
    enum class ListChange { kNone, kReplaced, kInserted, kRead };
    static ListChange applyListChange(std::vector<RuzMessageModel>& list, const Json::Value& info,
                                      size_t* index = nullptr);

private:
    static std::string currentVpnId();
    // Posts `info` under the list change's name, behind every earlier post.
    static void postListChange(Json::Value info);
};
