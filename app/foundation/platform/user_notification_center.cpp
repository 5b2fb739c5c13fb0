#include "app/foundation/platform/user_notification_center.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>

#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/platform/seam.h"

namespace {

SeamSlot<UserNotificationCenter>& CenterSlot()
{
    static SeamSlot<UserNotificationCenter> s([] { return std::make_shared<FreedesktopNotificationCenter>(); });
    return s;
}

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

std::shared_ptr<UserNotificationCenter> UserNotificationCenter::currentNotificationCenter() { return CenterSlot().Get(); }
std::shared_ptr<UserNotificationCenter> UserNotificationCenter::Install(std::shared_ptr<UserNotificationCenter> c)
{
    return CenterSlot().Install(std::move(c));
}

void UserNotificationCenter::addNotificationWithUserInfo(const std::string& identifier, const std::string& title,
                                                         const std::string& body, const Json::Value& userInfo)
{
    {
        std::lock_guard<std::mutex> g(delegate_mu_);
        user_info_[identifier] = userInfo;
    }
    addNotification(identifier, title, body);
}

void UserNotificationCenter::setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate)
{
    std::lock_guard<std::mutex> g(delegate_mu_);
    delegate_ = std::move(delegate);
}

void UserNotificationCenter::deliverClick(const std::string& identifier)
{
    std::shared_ptr<UserNotificationCenterDelegate> delegate;
    Json::Value info;
    {
        std::lock_guard<std::mutex> g(delegate_mu_);
        delegate = delegate_.lock();
        auto it = user_info_.find(identifier);
        if (it != user_info_.end())
            info = it->second;
    }
    if (delegate)
        delegate->didReceiveNotificationResponse(identifier, info, [] {});
}

class FreedesktopNotificationCenter::Bus : public QObject {
    Q_OBJECT
public:
    explicit Bus(QDBusConnection c) : connection(std::move(c)) {}
    QDBusConnection connection;
    std::function<void(uint32_t, const std::string&)> onAction;

public slots:
    void actionInvoked(uint id, const QString& key)
    {
        if (onAction) onAction(id, key.toStdString());
    }
};

FreedesktopNotificationCenter::FreedesktopNotificationCenter(DbusBus bus, std::string appName)
    : bus_(std::make_unique<Bus>(bus.Connect())), app_name_(std::move(appName))
{
    bus_->onAction = [this](uint32_t id, const std::string& key) { actionInvoked(id, key); };
    if (bus_->connection.isConnected())
        bus_->connection.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), bus_.get(),
                                 SLOT(actionInvoked(uint,QString)));
}

void FreedesktopNotificationCenter::actionInvoked(uint32_t id, const std::string& key)
{
    if (key != "default")
        return;
    // Only the notifications this centre showed (the service signals every application's).
    for (const auto& [identifier, shownId] : shown_)
        if (shownId == id) {
            deliverClick(identifier);
            return;
        }
}

FreedesktopNotificationCenter::~FreedesktopNotificationCenter() = default;

bool FreedesktopNotificationCenter::notificationsEnabled()
{
    if (!bus_->connection.isConnected()) return false;
    QDBusConnectionInterface* bus = bus_->connection.interface();
    if (!bus) return false;
    if (bus->isServiceRegistered(kService).value()) return true;
    return bus->activatableServiceNames().value().contains(kService);
}

void FreedesktopNotificationCenter::addNotification(const std::string& identifier, const std::string& title,
                                                    const std::string& body)
{
    if (!bus_->connection.isConnected()) return;
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    const auto it = shown_.find(identifier);
    const uint32_t replaces = it == shown_.end() ? 0 : it->second;
    m << QString::fromStdString(app_name_) << replaces << QString() << QString::fromStdString(title)
      << QString::fromStdString(body) << QStringList{QStringLiteral("default"), QString()} << QVariantMap()
      << qint32(-1);
    auto* w = new QDBusPendingCallWatcher(bus_->connection.asyncCall(m, 5000), bus_.get());
    QObject::connect(w, &QDBusPendingCallWatcher::finished, bus_.get(), [this, identifier](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<uint32_t> reply = *w;
        w->deleteLater();
        if (reply.isError()) {
            RuzLogManager::Info("[UserNotificationCenter] " + identifier +
                                " not shown: " + reply.error().message().toStdString());
            return;
        }
        shown_[identifier] = reply.value();
    });
}

#include "user_notification_center.moc"
