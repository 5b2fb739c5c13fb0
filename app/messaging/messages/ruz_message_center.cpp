#include "app/messaging/messages/ruz_message_center.h"

#include <mutex>

#include "app/api/ruz_acc_mgr.h"
#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/utils/sqlite_manager.h"
#include "app/messaging/messages/ruz_message_db.h"

namespace {

void MessageCenterDebug(const std::string& line)
{
    if (auto l = Logger::logger()) l->logDebug("[RuzMessageManager] " + line);
}

// The current network's rows as the table last gave them, with the changes
// the centre made since. `valid` only for the database, user, network and
// table generation it was read at.
struct MessageCache {
    std::mutex mu;
    bool valid = false;
    std::string path, user, vpn;
    // Read signed in: a sign-in after a sign-out reads the table again.
    bool signedIn = false;
    uint64_t generation = 0;
    // Shared with a whole-list post still being built (copied before a
    // change while it is).
    std::shared_ptr<std::vector<RuzMessageModel>> records = std::make_shared<std::vector<RuzMessageModel>>();
    size_t unreadCount = 0;

    std::vector<RuzMessageModel>& changeRecords()
    {
        if (records.use_count() > 1) records = std::make_shared<std::vector<RuzMessageModel>>(*records);
        return *records;
    }
    void reset()
    {
        valid = false;
        records = std::make_shared<std::vector<RuzMessageModel>>();
        unreadCount = 0;
    }
};

MessageCache& Cache()
{
    static MessageCache c;
    return c;
}

std::string MessageCenterUser()
{
    auto acc = RuzAccMgr::shared();
    return acc ? acc->userid() : std::string();
}

bool MessageCenterSignedIn()
{
    auto acc = RuzAccMgr::shared();
    return acc && acc->isLogon();
}

// Makes the cache hold `vpnId`'s rows (the lock held) for `user` signed in
// or not; false for no network.
bool MessageCacheLoadFor(MessageCache& c, const std::string& vpnId, const std::string& user, bool signedIn)
{
    if (vpnId.empty()) return false;
    const std::string path = SQLiteManager::dataBasePath();
    const uint64_t generation = RuzSQLiteMessageDB::generation();
    if (c.valid && c.vpn == vpnId && c.user == user && c.path == path && c.generation == generation &&
        c.signedIn == signedIn)
        return true;
    c.reset();
    auto rows = RuzSQLiteMessageDB().queryMessageWithVpnId(vpnId);
    if (rows) *c.records = std::move(*rows);
    for (const auto& m : *c.records)
        if (!m.isRead()) ++c.unreadCount;
    c.path = path;
    c.user = user;
    c.vpn = vpnId;
    c.generation = generation;
    c.signedIn = signedIn;
    c.valid = true;
    MessageCenterDebug("kept " + std::to_string(c.records->size()) + " messages of vpnId=" + vpnId);
    return true;
}

// The same for the account manager's user and state now.
bool MessageCacheLoad(MessageCache& c, const std::string& vpnId)
{
    return MessageCacheLoadFor(c, vpnId, MessageCenterUser(), MessageCenterSignedIn());
}

// After one write of the centre's own: the cache stays valid only when no
// other write came between (the generation moved by exactly one).
void MessageCacheAccountWrite(MessageCache& c, uint64_t before)
{
    const uint64_t after = RuzSQLiteMessageDB::generation();
    if (c.valid && c.generation == before && after == before + 1) c.generation = after;
    else c.valid = false;
}

SerialQueue& MessagePostQueue()
{
    static SerialQueue q("com.razeduzo.messages.post", QualityOfService::kUserInitiated);
    return q;
}

Json::Value MessageListInfo(const std::vector<RuzMessageModel>& records, bool unread)
{
    Json::Value info(Json::objectValue);
    Json::Value& list = info["messages"] = Json::Value(Json::arrayValue);
    for (const auto& m : records) list.append(m.toJson());
    info["unread"] = unread;
    return info;
}

// On the post queue: the notification is made here, and the main queue
// hands that one to each observer (no copy of the list there).
void MessageListDeliver(Json::Value info)
{
    auto n = std::make_shared<const Notification>(
        Notification{RuzMessageListDidChangeNotification, nullptr, std::move(info)});
    MainQueue::Async([n]() mutable {
        NotificationCenter::Default().Post(*n);
        // A whole list takes as long to free as to build: freed on the post queue.
        MessagePostQueue().Async([n = std::move(n)] {});
    });
}

}  // namespace

std::shared_ptr<RuzMessageCenter> RuzMessageCenter::center()
{
    static const auto c = std::make_shared<RuzMessageCenter>();
    return c;
}

void RuzMessageCenter::readListAhead()
{
    static NotificationToken token;
    if (token) return;
    auto ahead = [] {
        // The account is read here, on the main queue; the table on the post queue.
        auto acc = RuzAccMgr::shared();
        const bool signedIn = acc && acc->isLogon();
        const std::string vpnId = acc ? acc->vpnid() : std::string();
        const std::string user = acc ? acc->userid() : std::string();
        MessagePostQueue().Async([signedIn, vpnId, user] {
            MessageCache& c = Cache();
            std::lock_guard<std::mutex> lock(c.mu);
            if (signedIn) MessageCacheLoadFor(c, vpnId, user, true);
            else c.reset();
        });
    };
    token = NotificationCenter::Default().AddObserver(RuzAccMgrAccountStateDidChangeNotification, nullptr,
                                                      [ahead](const Notification&) { ahead(); });
    ahead();
}

std::string RuzMessageCenter::currentVpnId()
{
    auto acc = RuzAccMgr::shared();
    return acc ? acc->vpnid() : std::string();
}

void RuzMessageCenter::postListChange(Json::Value info)
{
    // Through one serial queue, so changes reach the main queue in call order.
    MessagePostQueue().Async([info = std::move(info)]() mutable { MessageListDeliver(std::move(info)); });
}

std::optional<std::vector<RuzMessageModel>> RuzMessageCenter::messages() const
{
    MessageCache& c = Cache();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!MessageCacheLoad(c, currentVpnId()) || c.records->empty()) return std::nullopt;
    return *c.records;
}

bool RuzMessageCenter::unread() const
{
    MessageCache& c = Cache();
    std::lock_guard<std::mutex> lock(c.mu);
    return MessageCacheLoad(c, currentVpnId()) && c.unreadCount > 0;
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
    const std::string vpnId = currentVpnId();
    const bool current = !vpnId.empty() && model->member && *model->member == vpnId;
    MessageCache& c = Cache();
    std::unique_lock<std::mutex> lock(c.mu);
    // The list as it was, so the new row is appended to it, not read twice
    // (signed out, nothing is kept: the table alone takes the row).
    const bool kept = MessageCenterSignedIn() && MessageCacheLoad(c, vpnId);
    const uint64_t before = RuzSQLiteMessageDB::generation();
    std::optional<RuzMessageModel> stored = RuzSQLiteMessageDB().insertMessageModel(*model);
    MessageCacheAccountWrite(c, before);
    if (current && stored && c.valid) {
        c.changeRecords().push_back(*stored);
        if (!stored->isRead()) ++c.unreadCount;
    }
    if (kept && !c.valid) MessageCacheLoad(c, vpnId);
    const bool unreadNow = c.valid && c.unreadCount > 0;
    lock.unlock();

    if (current) {
        MessageCenterDebug("a message of the current network: alert posted");
        Json::Value alert(Json::objectValue);
        alert["message"] = model->toJson();
        MainQueue::Async([alert = std::move(alert)] {
            NotificationCenter::Default().Post(RuzMessageAlertDidReceiveNotification, nullptr, alert);
        });
    }
    if (!MessageCenterSignedIn()) {
        postListChange(listChangeInfo());
        return;
    }
    Json::Value info(Json::objectValue);
    info["unread"] = unreadNow;
    if (current && stored) info["inserted"] = stored->toJson();
    postListChange(std::move(info));
}

void RuzMessageCenter::cleanMessages()
{
    const std::string vpnId = currentVpnId();
    if (vpnId.empty()) return;
    if (auto l = Logger::logger()) l->logInfo("[RuzMessageManager] clean the messages of vpnId=" + vpnId);
    {
        MessageCache& c = Cache();
        std::lock_guard<std::mutex> lock(c.mu);
        MessageCacheLoad(c, vpnId);
        const uint64_t before = RuzSQLiteMessageDB::generation();
        RuzSQLiteMessageDB().deleteMessageWithVpnId(vpnId);
        MessageCacheAccountWrite(c, before);
        if (c.valid) {
            c.records = std::make_shared<std::vector<RuzMessageModel>>();
            c.unreadCount = 0;
        }
    }
    notifyListDidChange();
}

void RuzMessageCenter::markRead(const RuzMessageModel& model)
{
    if (model.isRead() || !model.msgid || model.msgid->empty()) return;
    MessageCache& c = Cache();
    std::lock_guard<std::mutex> lock(c.mu);
    const bool kept = MessageCacheLoad(c, currentVpnId());
    const uint64_t before = RuzSQLiteMessageDB::generation();
    model.read();
    MessageCacheAccountWrite(c, before);
    if (!c.valid) {
        if (kept) MessageCacheLoad(c, currentVpnId());
        return;
    }
    // The newest first: a list screen opens recent messages most.
    const auto& records = *c.records;
    for (size_t i = records.size(); i-- > 0;) {
        if (records[i].msgid != model.msgid) continue;
        if (!records[i].isRead() && c.unreadCount > 0) --c.unreadCount;
        c.changeRecords()[i].setIsread(std::string("1"));
        break;
    }
}

void RuzMessageCenter::notifyMessageRead(const std::string& msgid)
{
    if (!MessageCenterSignedIn()) {
        postListChange(listChangeInfo());
        return;
    }
    Json::Value info(Json::objectValue);
    info["read"] = msgid;
    info["unread"] = unread();
    postListChange(std::move(info));
}

Json::Value RuzMessageCenter::listChangeInfo() const
{
    if (!MessageCenterSignedIn()) {
        // Signed out: nothing kept for anybody.
        MessageCache& c = Cache();
        std::lock_guard<std::mutex> lock(c.mu);
        c.reset();
        return MessageListInfo({}, false);
    }
    MessageCache& c = Cache();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!MessageCacheLoad(c, currentVpnId())) return MessageListInfo({}, false);
    return MessageListInfo(*c.records, c.unreadCount > 0);
}

void RuzMessageCenter::notifyListDidChange()
{
    if (!MessageCenterSignedIn()) {
        postListChange(listChangeInfo());
        return;
    }
    // The records as they are now (shared, not copied); their JSON is built
    // on the post queue.
    std::shared_ptr<const std::vector<RuzMessageModel>> records;
    bool unreadNow = false;
    {
        MessageCache& c = Cache();
        std::lock_guard<std::mutex> lock(c.mu);
        if (MessageCacheLoad(c, currentVpnId())) {
            records = c.records;
            unreadNow = c.unreadCount > 0;
        }
    }
    MessagePostQueue().Async([records = std::move(records), unreadNow]() mutable {
        Json::Value info = records ? MessageListInfo(*records, unreadNow) : MessageListInfo({}, false);
        records.reset();  // its last holder may be this job: freed here, not on the main queue
        MessageListDeliver(std::move(info));
    });
}

std::vector<RuzMessageModel> RuzMessageCenter::recordsOf(const Json::Value& info)
{
    std::vector<RuzMessageModel> out;
    if (!info.isObject()) return out;
    const Json::Value& list = info["messages"];
    if (!list.isArray()) return out;
    out.reserve(list.size());
    for (const auto& v : list)
        if (v.isObject()) out.push_back(RuzMessageModel::initWithDictionary(v));
    return out;
}

RuzMessageCenter::ListChange RuzMessageCenter::applyListChange(std::vector<RuzMessageModel>& list,
                                                               const Json::Value& info, size_t* index)
{
    if (!info.isObject()) return ListChange::kNone;
    if (info.isMember("messages")) {
        list = recordsOf(info);
        return ListChange::kReplaced;
    }
    if (info["inserted"].isObject()) {
        list.push_back(RuzMessageModel::initWithDictionary(info["inserted"]));
        return ListChange::kInserted;
    }
    if (info["read"].isString()) {
        const std::string msgid = info["read"].asString();
        for (size_t i = list.size(); i-- > 0;) {
            if (list[i].msgid != msgid) continue;
            list[i].setIsread(std::string("1"));
            if (index) *index = i;
            return ListChange::kRead;
        }
    }
    return ListChange::kNone;
}
