/*
 * Turns logind's PrepareForSleep signal into the application's sleep and wake notifications.
 * start() subscribes through the Receiver and requests a delay inhibitor, whose descriptor holds
 * back the sleep while it stays open, up to logind's own time limit. On the sleep signal the
 * notification goes out with the delay still held, and someone must then call releaseSleepDelay().
 * The wake signal requests a new delay for the next round.
 */
#include "app/foundation/platform/sleep_monitor.h"

#include <QtCore/QObject>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusUnixFileDescriptor>

#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/platform/seam.h"
#include "app/foundation/runtime/notification_center.h"

namespace {

SeamSlot<SleepMonitor>& Slot()
{
    static SeamSlot<SleepMonitor> s([] { return std::make_shared<LogindSleepMonitor>(); });
    return s;
}

const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");

}  // namespace

std::shared_ptr<SleepMonitor> SleepMonitor::Current() { return Slot().Get(); }
// Returns the monitor that was in the slot, which is null if none was installed or built yet.
// Installing null makes the next Current() build the logind one.
std::shared_ptr<SleepMonitor> SleepMonitor::Install(std::shared_ptr<SleepMonitor> m) { return Slot().Install(std::move(m)); }

// The QObject end of the bus: the signal's slot and the inhibitor's descriptor.
class LogindSleepMonitor::Receiver : public QObject {
    Q_OBJECT
public:
    Receiver(LogindSleepMonitor* owner, QDBusConnection connection)
        : owner_(owner), connection_(std::move(connection))
    {
    }
    // Not owned. The monitor owns this receiver, so the pointer stays valid for the receiver's
    // life.
    LogindSleepMonitor* owner_;
    QDBusConnection connection_;
    QDBusUnixFileDescriptor delay_;
    // True while an Inhibit call awaits its reply; keeps a second request from being sent
    // meanwhile.
    bool taking_ = false;

public Q_SLOTS:
    void PrepareForSleep(bool sleeping) { owner_->prepareForSleep(sleeping); }
};

LogindSleepMonitor::LogindSleepMonitor(DbusBus bus) : bus_(std::move(bus)) {}
// Defined here because the unique_ptr needs the complete Receiver to delete it. Its deletion also
// drops the held descriptor.
LogindSleepMonitor::~LogindSleepMonitor() = default;

// A repeated call does not subscribe again, which would double the notifications. After a failure
// receiver_ is null, so start() can be tried again. True means that the signal is watched, not
// that a delay is held: that reply comes later, and its failure is only logged.
bool LogindSleepMonitor::start()
{
    if (receiver_) return true;
    QDBusConnection c = bus_.Connect();
    if (!c.isConnected()) {
        RuzLogManager::Info("[SleepMonitor] no system bus: sleep and wake are not watched");
        return false;
    }
    receiver_ = std::make_unique<Receiver>(this, c);
    // The slot is matched by its text at run time, so a change to its name or its bool argument
    // must be repeated here.
    if (!c.connect(kLogind, kLogindPath, kLogindManager, QStringLiteral("PrepareForSleep"), receiver_.get(),
                   SLOT(PrepareForSleep(bool)))) {
        RuzLogManager::Info("[SleepMonitor] PrepareForSleep cannot be watched");
        receiver_.reset();
        return false;
    }
    takeSleepDelay();
    return true;
}

void LogindSleepMonitor::takeSleepDelay()
{
    if (!receiver_ || receiver_->taking_ || receiver_->delay_.isValid()) return;
    QDBusMessage m = QDBusMessage::createMethodCall(kLogind, kLogindPath, kLogindManager, QStringLiteral("Inhibit"));
    m << QStringLiteral("sleep") << QStringLiteral("Razeduzo")
      << QStringLiteral("Telling the VPN service before the machine sleeps") << QStringLiteral("delay");
    receiver_->taking_ = true;
    // Sent asynchronously so the calling thread does not wait for logind. The receiver is parent
    // of the watcher and context of the lambda, so no reply reaches a deleted receiver.
    auto* watcher = new QDBusPendingCallWatcher(receiver_->connection_.asyncCall(m), receiver_.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, receiver_.get(),
                     [r = receiver_.get()](QDBusPendingCallWatcher* w) {
                         QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
                         // Cleared on failure too, so the next wake can ask again.
                         r->taking_ = false;
                         if (reply.isError())
                             RuzLogManager::Info("[SleepMonitor] no sleep delay: " +
                                                 reply.error().message().toStdString());
                         else
                             r->delay_ = reply.value();
                         w->deleteLater();
                     });
}

void LogindSleepMonitor::releaseSleepDelay()
{
    // The descriptor closes with the last copy: logind lets the sleep go on.
    if (receiver_) receiver_->delay_ = QDBusUnixFileDescriptor();
}

bool LogindSleepMonitor::holdsSleepDelay() const { return receiver_ && receiver_->delay_.isValid(); }

// With true, the delay is left in place for the listeners' work. With false, takeSleepDelay()
// sends a new request if the old delay was released; if it is still held, that call returns at
// once and the old one serves on.
void LogindSleepMonitor::prepareForSleep(bool sleeping)
{
    if (sleeping) {
        NotificationCenter::Default().Post(NSWorkspaceWillSleepNotification, this);
    } else {
        takeSleepDelay();
        NotificationCenter::Default().Post(NSWorkspaceDidWakeNotification, this);
    }
}

void FakeSleepMonitor::sleep() { NotificationCenter::Default().Post(NSWorkspaceWillSleepNotification, this); }
void FakeSleepMonitor::wake() { NotificationCenter::Default().Post(NSWorkspaceDidWakeNotification, this); }

#include "sleep_monitor.moc"
