// What the message centre's suites share: a fresh user (manual runtime,
// temporary folders) with a message database of its own, an account manager
// whose network and sign-in the test sets, and the list and alert
// notifications as they were delivered.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/api/ruz_acc_mgr.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/utils/sqlite_manager.h"
#include "app/messaging/messages/ruz_message_center.h"
#include "app/messaging/messages/ruz_message_db.h"

namespace messagetest {

class NetworkAccMgr final : public RuzAccMgr {
public:
    RuzAccLogonModelPtr logonModel() const override { return nullptr; }
    bool isZovoAccount() const override { return false; }
    int64_t accountState() const override { return state; }
    std::string apiaddress() const override { return ""; }
    std::string userid() const override { return "77"; }
    void refreshLogonTokens(RefreshSuccess, RefreshFailure failed) override
    {
        if (failed) failed(600003, "no token", Json::Value());
    }
    void logoutWithCleanCache(bool, const std::string&) override { state = kLoggedOut; }
    std::string vpnid() const override { return vpn; }

    int64_t state = kLoggedIn;
    std::string vpn = "alice-vpn";
};

// A push as the MQTT dispatcher hands it over.
inline Json::Value Push(const std::string& member, const std::string& title, const Json::Value& extra = Json::Value())
{
    Json::Value p(Json::objectValue);
    p["action"] = "message";
    p["type"] = 1;
    if (!member.empty()) p["member"] = member;
    p["title"] = title;
    p["content"] = title + " content";
    p["date"] = "2026-12-19 10:00";
    if (extra.isObject())
        for (const auto& k : extra.getMemberNames()) p[k] = extra[k];
    return p;
}

template <typename Scene>
class MessageEnv {
public:
    explicit MessageEnv(Scene& scene) : scene_(scene)
    {
        SQLiteManager::setDataBasePathForTesting(scene.root() + "/messages.sqlite");
        previous_ = RuzAccMgr::install(acc);
        RuzSQLiteMessageDB().createMessageTable();
        listToken_ = NotificationCenter::Default().AddObserver(
            RuzMessageListDidChangeNotification, nullptr, [this](const Notification& n) {
                lists.push_back(n.userInfo);
                RuzMessageCenter::applyListChange(held_, n.userInfo);
                listed.push_back(held_);
            });
        alertToken_ = NotificationCenter::Default().AddObserver(
            RuzMessageAlertDidReceiveNotification, nullptr,
            [this](const Notification& n) { alerts.push_back(n.userInfo); });
    }
    ~MessageEnv()
    {
        listToken_.reset();
        alertToken_.reset();
        RuzAccMgr::install(previous_);
        SQLiteManager::setDataBasePathForTesting("");
    }
    // Every row of the table, whatever its network.
    static SQLiteManager::Rows allRows()
    {
        return SQLiteManager::querySql(std::string("SELECT * FROM ") + RuzSQLiteMessageDB::kTableName +
                                       " ORDER BY msgid")
            .value_or(SQLiteManager::Rows{});
    }
    std::vector<std::string> titlesOf(const Json::Value& info)
    {
        std::vector<std::string> out;
        for (const auto& m : RuzMessageCenter::recordsOf(info)) out.push_back(m.title.value_or("-"));
        return out;
    }

    // The titles of the list a listener holds after list post i (each
    // change folded into the one before, as the list screen does).
    std::vector<std::string> listedTitles(size_t i) const
    {
        std::vector<std::string> out;
        if (i >= listed.size()) return {"(no post " + std::to_string(i) + ")"};
        for (const auto& m : listed[i]) out.push_back(m.title.value_or("-"));
        return out;
    }

    std::shared_ptr<NetworkAccMgr> acc = std::make_shared<NetworkAccMgr>();
    // The list posts as delivered, and the list folded after each.
    std::vector<Json::Value> lists, alerts;
    std::vector<std::vector<RuzMessageModel>> listed;

private:
    std::vector<RuzMessageModel> held_;
    Scene& scene_;
    std::shared_ptr<RuzAccMgr> previous_;
    NotificationToken listToken_, alertToken_;
};

}  // namespace messagetest
