/*
 * Opens the Qt connection for the chosen bus.
 */
#include "app/foundation/platform/dbus_bus.h"

#include <atomic>

QDBusConnection DbusBus::Connect() const
{
    switch (kind) {
    case kSystem:
        return QDBusConnection::systemBus();
    case kSession:
        return QDBusConnection::sessionBus();
    case kAddress:
        break;
    }
    static std::atomic<int> counter{0};
    // Qt returns the existing connection for a name in use, so each call takes a new number.
    const QString name = QStringLiteral("zv-bus-%1").arg(counter.fetch_add(1));
    return QDBusConnection::connectToBus(QString::fromStdString(address), name);
}
