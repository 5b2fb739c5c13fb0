// The structures of systemd-resolved's link calls on D-Bus: a server
// (family, address bytes: "(iay)") and a domain (name, routing only: "(sb)"),
// with their marshalling. RegisterResolvedLinkTypes makes QtDBus know them.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMetaType>
#include <QtCore/QString>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusMetaType>

struct ResolvedLinkAddress {
    qint32 family = 0;
    QByteArray address;
};

struct ResolvedLinkDomain {
    QString domain;
    bool routingOnly = false;
};

// qDBusRegisterMetaType needs the types known to Qt's meta-type system, and the macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(ResolvedLinkAddress)
Q_DECLARE_METATYPE(ResolvedLinkDomain)

inline QDBusArgument& operator<<(QDBusArgument& a, const ResolvedLinkAddress& v)
{
    a.beginStructure();
    // Field order is wire order: qint32 goes out as i and QByteArray as ay, so swapping them would
    // change the signature.
    a << v.family << v.address;
    a.endStructure();
    return a;
}
inline const QDBusArgument& operator>>(const QDBusArgument& a, ResolvedLinkAddress& v)
{
    a.beginStructure();
    // Reads in the order written above, as each extraction moves the argument on to its next
    // field.
    a >> v.family >> v.address;
    a.endStructure();
    return a;
}
inline QDBusArgument& operator<<(QDBusArgument& a, const ResolvedLinkDomain& v)
{
    a.beginStructure();
    a << v.domain << v.routingOnly;
    a.endStructure();
    return a;
}
inline const QDBusArgument& operator>>(const QDBusArgument& a, ResolvedLinkDomain& v)
{
    a.beginStructure();
    a >> v.domain >> v.routingOnly;
    a.endStructure();
    return a;
}

inline void RegisterResolvedLinkTypes()
{
    // The static's initializer runs on the first call only, even when several threads call at
    // once.
    static const bool once = [] {
        qDBusRegisterMetaType<ResolvedLinkAddress>();
        // A list is a type of its own to QtDBus and needs registering beside its element.
        qDBusRegisterMetaType<QList<ResolvedLinkAddress>>();
        qDBusRegisterMetaType<ResolvedLinkDomain>();
        qDBusRegisterMetaType<QList<ResolvedLinkDomain>>();
        return true;
    }();
    (void)once;
}
