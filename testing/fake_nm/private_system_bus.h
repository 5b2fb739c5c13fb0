// A private dbus-daemon in a folder of its own, reached as the system bus
// (DBUS_SYSTEM_BUS_ADDRESS) for the suites that run zv_fake_networkmanager on
// it; ended with the object. Qt, headers only.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class PrivateSystemBus {
public:
    PrivateSystemBus()
    {
        bus_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1",
                                   "--address=unix:path=" + dir_.path() + "/system_bus_socket"});
        if (!bus_.waitForStarted(5000) || !bus_.waitForReadyRead(5000)) return;
        address_ = QString::fromUtf8(bus_.readLine()).trimmed();
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8());
    }
    ~PrivateSystemBus()
    {
        bus_.kill();
        bus_.waitForFinished(5000);
    }
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    // Empty when the daemon did not come up.
    const QString& address() const { return address_; }
    // The folder beside the socket, for the suite's own files.
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QProcess bus_;
    QString address_;
};
