#include "app/messaging/messages/ruz_message_center.h"

#include "app/api/ruz_acc_mgr.h"
#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/messaging/messages/ruz_message_db.h"

namespace {

void MessageCenterDebug(const std::string& line)
{
    if (auto l = Logger::logger()) l->logDebug("[RuzMessageManager] " + line);
}

void MessageCenterPost(const char* name, Json::Value info)
{
    const std::string n = name;
    MainQueue::Async([n, info = std::move(info)] { NotificationCenter::Default().Post(n, nullptr, info); });
}

}  // namespace

std::shared_ptr<RuzMessageCenter> RuzMessageCenter::center()
{
    static const auto c = std::make_shared<RuzMessageCenter>();
    return c;
}

std::string RuzMessageCenter::currentVpnId()
{
    auto acc = RuzAccMgr::shared();
    return acc ? acc->vpnid() : std::string();
}

std::optional<std::vector<RuzMessageModel>> RuzMessageCenter::messages() const
{
    const std::string vpnId = currentVpnId();
    if (vpnId.empty()) return std::nullopt;
    return RuzSQLiteMessageDB().queryMessageWithVpnId(vpnId);
}

bool RuzMessageCenter::unread() const
{
    auto list = messages();
    if (!list) return false;
    for (const auto& m : *list)
        if (!m.isRead()) return true;
    return false;
}

void RuzMessageCenter::insertMessageAndNotify(const Json::Value& push)
{
    if (!push.isObject()) return;
    insertMessageAndNotify(RuzMessageModel::initWithDictionary(push));
}

void RuzMessageCenter::insertMessageAndNotify(const std::optional<RuzMessageModel>& model)
{
    if (!model) return;
    MessageCenterDebug("insert " + model->describe());
    RuzSQLiteMessageDB().insertMessageModel(*model);
    const std::string vpnId = currentVpnId();
    if (!vpnId.empty() && model->member && *model->member == vpnId) {
        MessageCenterDebug("a message of the current network: alert posted");
        Json::Value info(Json::objectValue);
        info["message"] = model->toJson();
        MessageCenterPost(RuzMessageAlertDidReceiveNotification, std::move(info));
    }
    notifyListDidChange();
}

void RuzMessageCenter::cleanMessages()
{
    const std::string vpnId = currentVpnId();
    if (vpnId.empty()) return;
    if (auto l = Logger::logger()) l->logInfo("[RuzMessageManager] clean the messages of vpnId=" + vpnId);
    RuzSQLiteMessageDB().deleteMessageWithVpnId(vpnId);
    notifyListDidChange();
}

Json::Value RuzMessageCenter::listChangeInfo() const
{
    Json::Value info(Json::objectValue);
    info["messages"] = Json::Value(Json::arrayValue);
    info["unread"] = false;
    auto acc = RuzAccMgr::shared();
    if (!acc || !acc->isLogon()) return info;
    // One query serves both keys.
    bool anyUnread = false;
    if (auto list = messages()) {
        for (const auto& m : *list) {
            info["messages"].append(m.toJson());
            if (!m.isRead()) anyUnread = true;
        }
    }
    info["unread"] = anyUnread;
    return info;
}

void RuzMessageCenter::notifyListDidChange() { MessageCenterPost(RuzMessageListDidChangeNotification, listChangeInfo()); }

std::vector<RuzMessageModel> RuzMessageCenter::recordsOf(const Json::Value& info)
{
    std::vector<RuzMessageModel> out;
    if (!info.isObject()) return out;
    const Json::Value& list = info["messages"];
    if (!list.isArray()) return out;
    for (const auto& v : list)
        if (v.isObject()) out.push_back(RuzMessageModel::initWithDictionary(v));
    return out;
}
