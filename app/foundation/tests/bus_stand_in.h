// A stand-in of a desktop service on a private message bus (the tests run
// under tests/run_with_bus.sh): one object answering every method of the
// service by a handler per member, and recording the members called.
#pragma once

#include <QtCore/QStringList>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVirtualObject>

#include <functional>
#include <map>

class StandIn : public QDBusVirtualObject {
public:
    using Handler = std::function<QList<QVariant>(const QDBusMessage&)>;
    std::map<QString, Handler> handlers;
    QStringList calls;  // "Member" per call received

    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        calls << message.member();
        auto it = handlers.find(message.member());
        if (it == handlers.end()) {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
            return true;
        }
        connection.send(message.createReply(it->second(message)));
        return true;
    }
};
