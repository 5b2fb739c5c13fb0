// A stand-in for NetworkManager on a private bus: serves the devices, radio
// state, access points, saved connections and activations of a JSON scene,
// and writes every call it received (settings included) to a record file.
//
//   zv_fake_networkmanager --bus ADDRESS --scene SCENE.json --record OUT.json
//
// Scene: {"wireless_enabled": true,
//         "devices": [{"type": 2, "interface": "wlan0", "active_ssid": "Corp"}],
//         "access_points": [{"ssid": "Corp"}, {"ssid": "Lab", "hidden": true}],
//         "activation": "activated" | "failed" | "refused",
//         "connections": [{"id": "Razeduzo Corp"}]}
// A hidden access point shows only after a scan that names it. "refused"
// answers the activation request with an error; "failed" accepts it and
// then reports the activation deactivated.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cstdio>

using NMSettings = QMap<QString, QVariantMap>;
// Lets the nested settings map travel inside a QVariant; its D-Bus marshalling is registered
// separately in main.
Q_DECLARE_METATYPE(NMSettings)

namespace {

const QString kRoot = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kProps = QStringLiteral("org.freedesktop.DBus.Properties");

struct AccessPoint {
    QByteArray ssid;
    bool hidden = false;
    // Starts as the opposite of hidden. A RequestScan that names the ssid sets it, and nothing
    // clears it again.
    bool seen = true;
};
struct Device {
    uint type = 0;
    QString interface;
    // Index into aps_, or -1 for no connection, which a property read reports as the path "/".
    int activeAp = -1;
};
struct Connection {
    NMSettings settings;
};
// One accepted activation request; its index in activations_ is the last element of its object
// path.
struct Activation {
    QString outcome;
    // Number of State reads so far, which is what moves the activation from its first state to the
    // outcome.
    int reads = 0;
};

// Turns one setting value into JSON for the record. The overload for settings calls the one for
// maps, which calls this one for each value.
QJsonValue ToJson(const QVariant& v)
{
    // Containers inside a variant arrive still marshalled, so they are recognised by their D-Bus
    // signature before the plain types are tried.
    if (v.canConvert<QDBusArgument>()) {
        const QDBusArgument arg = v.value<QDBusArgument>();
        if (arg.currentSignature() == QLatin1String("aay")) {
            QJsonArray out;
            for (const QByteArray& b : qdbus_cast<QList<QByteArray>>(arg))
                out.append(QString::fromUtf8(b));
            return out;
        }
        // Other containers are recorded by signature alone: an array of 32-bit unsigned integers
        // becomes "<au>".
        return QStringLiteral("<") + arg.currentSignature() + QStringLiteral(">");
    }
    if (v.userType() == QMetaType::QByteArray) {
        QByteArray b = v.toByteArray();
        // Byte strings may carry a C terminator; the bytes of "/ca.pem" plus a NUL are recorded as
        // "/ca.pem".
        while (b.endsWith('\0'))
            b.chop(1);
        return QString::fromUtf8(b);
    }
    if (v.userType() == QMetaType::QStringList)
        return QJsonArray::fromStringList(v.toStringList());
    if (v.userType() == QMetaType::Bool)
        return v.toBool();
    if (v.userType() == qMetaTypeId<QDBusObjectPath>())
        return v.value<QDBusObjectPath>().path();
    return QJsonValue::fromVariant(v);
}

QJsonObject ToJson(const QVariantMap& map)
{
    QJsonObject out;
    for (auto it = map.begin(); it != map.end(); ++it)
        out.insert(it.key(), ToJson(it.value()));
    return out;
}

QJsonObject ToJson(const NMSettings& settings)
{
    QJsonObject out;
    for (auto it = settings.begin(); it != settings.end(); ++it)
        out.insert(it.key(), ToJson(it.value()));
    return out;
}

// Serves the whole tree below kRoot from one object. The last element of a path is an index into
// the matching vector; the vectors only grow, so a path once handed out keeps its meaning. A
// message enters at handleMessage, answer or property builds the reply from the shared state, and
// save writes the list of calls.
class FakeNetworkManager final : public QDBusVirtualObject {
public:
    FakeNetworkManager(const QJsonObject& scene, QString record) : record_(std::move(record))
    {
        // Keys missing from the scene take defaults: wireless on, activation "activated", device
        // type 2, interface "wlan0".
        wirelessEnabled_ = scene.value("wireless_enabled").toBool(true);
        outcome_ = scene.value("activation").toString("activated");
        for (const QJsonValue& a : scene.value("access_points").toArray()) {
            AccessPoint ap;
            ap.ssid = a.toObject().value("ssid").toString().toUtf8();
            ap.hidden = a.toObject().value("hidden").toBool(false);
            ap.seen = !ap.hidden;
            aps_.push_back(ap);
        }
        for (const QJsonValue& d : scene.value("devices").toArray()) {
            Device dev;
            dev.type = uint(d.toObject().value("type").toInt(2));
            dev.interface = d.toObject().value("interface").toString("wlan0");
            const QByteArray active = d.toObject().value("active_ssid").toString().toUtf8();
            // Devices are read after the access points because the ssid is resolved to an index
            // here. The loop does not stop at a match, so among equal ssids the last one counts;
            // an empty name leaves -1.
            for (int i = 0; i < int(aps_.size()) && !active.isEmpty(); ++i)
                if (aps_[i].ssid == active)
                    dev.activeAp = i;
            devices_.push_back(dev);
        }
        for (const QJsonValue& c : scene.value("connections").toArray()) {
            Connection conn;
            conn.settings[QStringLiteral("connection")][QStringLiteral("id")] = c.toObject().value("id").toString();
            connections_.push_back(conn);
        }
        // Creates the record with an empty call list, so a reader finds valid JSON even before the
        // first call.
        save();
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override
    {
        QJsonObject call{{"path", m.path()}, {"interface", m.interface()}, {"member", m.member()}};
        // answer adds decoded arguments to call while it builds the reply, so the entry is
        // appended only afterwards. Calls answered with an error are recorded too.
        QDBusMessage reply = answer(m, call);
        // Property reads stay out of the record, so polling a state does not fill it.
        if (m.interface() != kProps) {
            calls_.append(call);
            save();
        }
        // Sent after save, so a caller that holds the reply can already look for its call in the
        // record.
        bus.send(reply);
        return true;
    }

private:
    // Gives the number after the prefix: with the prefix of the devices, a path ending in
    // "/Devices/3" gives 3, while "/Devices/x" or another branch gives -1. The upper bound is left
    // to the caller.
    static int Index(const QString& path, const QString& prefix)
    {
        if (!path.startsWith(prefix))
            return -1;
        bool ok = false;
        int i = path.mid(prefix.size()).toInt(&ok);
        return ok ? i : -1;
    }
    static QString DevicePath(int i) { return kRoot + "/Devices/" + QString::number(i); }
    static QString ApPath(int i) { return kRoot + "/AccessPoint/" + QString::number(i); }
    static QString ConnectionPath(int i) { return kRoot + "/Settings/" + QString::number(i); }
    static QString ActivePath(int i) { return kRoot + "/ActiveConnection/" + QString::number(i); }

    // Answers a property Get by path and name; the interface asked for plays no part. Whatever
    // matches nothing leaves v invalid and ends as UnknownProperty.
    QDBusMessage property(const QDBusMessage& m, const QString& iface, const QString& name)
    {
        const QString path = m.path();
        QVariant v;
        if (path == kRoot && name == "WirelessEnabled") {
            v = wirelessEnabled_;
        } else if (int d = Index(path, kRoot + "/Devices/"); d >= 0 && d < int(devices_.size())) {
            const Device& dev = devices_[d];
            if (name == "DeviceType")
                v = dev.type;
            else if (name == "Interface")
                v = dev.interface;
            else if (name == "LastScan")
                v = lastScan_;
            else if (name == "ActiveAccessPoint")
                v = QVariant::fromValue(QDBusObjectPath(dev.activeAp >= 0 ? ApPath(dev.activeAp) : "/"));
        } else if (int a = Index(path, kRoot + "/AccessPoint/"); a >= 0 && a < int(aps_.size())) {
            // A hidden access point that no scan has named still has its object, but its ssid
            // reads as empty.
            if (name == "Ssid")
                v = aps_[a].seen ? aps_[a].ssid : QByteArray();
        } else if (int c = Index(path, kRoot + "/ActiveConnection/"); c >= 0 && c < int(activations_.size())) {
            if (name == "State") {
                // With the outcome "activated" successive reads give 1, 2, 2; with any other
                // accepted outcome 1, 4, 4. The count belongs to the activation, so a new one
                // starts at 1 again, and a client must read at least twice to learn the outcome.
                Activation& act = activations_[c];
                // Activating first, then the outcome.
                v = uint(act.reads++ == 0 ? 1 : act.outcome == "activated" ? 2 : 4);
            }
        }
        (void)iface;
        if (!v.isValid())
            return m.createErrorReply("org.freedesktop.DBus.Error.UnknownProperty", name);
        // Get returns a single D-Bus variant, hence the QDBusVariant around the value.
        return m.createReply(QVariant::fromValue(QDBusVariant(v)));
    }

    // Chooses the reply by path, member and, for some members, argument count. The interface
    // matters only for property reads. Details worth recording go into call before any return that
    // follows them. An index out of range or a wrong argument count falls through to UnknownMethod
    // at the end.
    QDBusMessage answer(const QDBusMessage& m, QJsonObject& call)
    {
        const QString member = m.member();
        const QVariantList args = m.arguments();
        if (m.interface() == kProps && member == "Get" && args.size() == 2)
            return property(m, args[0].toString(), args[1].toString());
        if (m.path() == kRoot && member == "GetDevices") {
            QList<QDBusObjectPath> out;
            for (int i = 0; i < int(devices_.size()); ++i)
                out.append(QDBusObjectPath(DevicePath(i)));
            return m.createReply(QVariant::fromValue(out));
        }
        if (m.path() == kRoot && (member == "AddAndActivateConnection" || member == "ActivateConnection") &&
            args.size() == 3) {
            int conn = -1;
            if (member == "AddAndActivateConnection") {
                NMSettings s = qdbus_cast<NMSettings>(args[0].value<QDBusArgument>());
                call.insert("settings", ToJson(s));
                // Stored before the outcome is considered, so a refused request also leaves its
                // connection in ListConnections.
                connections_.push_back(Connection{s});
                conn = int(connections_.size()) - 1;
            } else {
                conn = Index(args[0].value<QDBusObjectPath>().path(), kRoot + "/Settings/");
                call.insert("connection", args[0].value<QDBusObjectPath>().path());
            }
            call.insert("device", args[1].value<QDBusObjectPath>().path());
            call.insert("specific_object", args[2].value<QDBusObjectPath>().path());
            // By now call holds the settings or connection, the device and the specific object, so
            // a refused request is recorded in full.
            if (outcome_ == "refused")
                return m.createErrorReply("org.freedesktop.NetworkManager.Failed", "802.1X supplicant failed");
            // "failed" is accepted like "activated"; the difference appears only when State is
            // read. The active access point of the device is left as it was.
            activations_.push_back(Activation{outcome_, 0});
            QDBusObjectPath active(ActivePath(int(activations_.size()) - 1));
            if (member == "ActivateConnection")
                return m.createReply(QVariant::fromValue(active));
            // AddAndActivateConnection answers with two paths, the new connection and the
            // activation; ActivateConnection answers with the activation alone.
            return m.createReply(QVariantList{QVariant::fromValue(QDBusObjectPath(ConnectionPath(conn))),
                                              QVariant::fromValue(active)});
        }
        if (int d = Index(m.path(), kRoot + "/Devices/"); d >= 0 && d < int(devices_.size())) {
            if (member == "GetAllAccessPoints") {
                QList<QDBusObjectPath> out;
                // Hidden access points are listed as well; a client tells them by their empty
                // Ssid.
                for (int i = 0; i < int(aps_.size()); ++i)
                    out.append(QDBusObjectPath(ApPath(i)));
                return m.createReply(QVariant::fromValue(out));
            }
            if (member == "RequestScan" && args.size() == 1) {
                QVariantMap options = qdbus_cast<QVariantMap>(args[0].value<QDBusArgument>());
                call.insert("options", ToJson(options));
                QList<QByteArray> names;
                // A scan without "ssids" reveals no hidden access point, yet it still moves
                // LastScan.
                if (options.contains("ssids"))
                    names = qdbus_cast<QList<QByteArray>>(options.value("ssids").value<QDBusArgument>());
                for (AccessPoint& ap : aps_)
                    if (names.contains(ap.ssid))
                        ap.seen = true;
                // The scan is complete before the reply goes out. The first one takes LastScan
                // from 1000 to 2000, so a client comparing the values sees that a new scan
                // happened.
                lastScan_ += 1000;
                return m.createReply();
            }
            if (member == "Disconnect") {
                // Lasts for the rest of the run, as later activations do not set an active access
                // point.
                devices_[d].activeAp = -1;
                return m.createReply();
            }
        }
        if (m.path() == kRoot + "/Settings" && member == "ListConnections") {
            QList<QDBusObjectPath> out;
            for (int i = 0; i < int(connections_.size()); ++i)
                out.append(QDBusObjectPath(ConnectionPath(i)));
            return m.createReply(QVariant::fromValue(out));
        }
        if (int c = Index(m.path(), kRoot + "/Settings/"); c >= 0 && c < int(connections_.size())) {
            if (member == "GetSettings") {
                // Secrets never come back from GetSettings.
                NMSettings s = connections_[c].settings;
                // s is a copy, so the stored connection keeps its password. The test comes first
                // because operator[] would add an empty "802-1x" section to connections without
                // one.
                if (s.contains("802-1x"))
                    s["802-1x"].remove("password");
                return m.createReply(QVariant::fromValue(s));
            }
            if (member == "Update" && args.size() == 1) {
                // Replaces the whole map without merging: a section or a password the caller
                // leaves out is gone from the stored connection.
                connections_[c].settings = qdbus_cast<NMSettings>(args[0].value<QDBusArgument>());
                call.insert("settings", ToJson(connections_[c].settings));
                return m.createReply();
            }
        }
        return m.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod", member + " on " + m.path());
    }

    void save()
    {
        // QSaveFile writes to a temporary file and puts it in place on commit, so a test reading
        // during a save gets the earlier record or the new one, not half of one.
        QSaveFile out(record_);
        if (!out.open(QIODevice::WriteOnly))
            return;
        out.write(QJsonDocument(QJsonObject{{"calls", calls_}}).toJson());
        out.commit();
    }

    QString record_;
    bool wirelessEnabled_ = true;
    QString outcome_;
    // Shared by all devices: a scan requested on one moves the value read from the others.
    qlonglong lastScan_ = 1000;
    std::vector<AccessPoint> aps_;
    std::vector<Device> devices_;
    std::vector<Connection> connections_;
    std::vector<Activation> activations_;
    // Grows in order of arrival and is written out whole at each save.
    QJsonArray calls_;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Both types must be registered before the first message is decoded or answered, since
    // qdbus_cast and the replies rely on their marshalling.
    qDBusRegisterMetaType<NMSettings>();
    qDBusRegisterMetaType<QList<QByteArray>>();
    QString address, scenePath, record;
    const QStringList args = app.arguments();
    // Options are taken in pairs: an unknown name is skipped with its value, and a last word
    // without a partner is ignored.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--bus")
            address = args[i + 1];
        else if (args[i] == "--scene")
            scenePath = args[i + 1];
        else if (args[i] == "--record")
            record = args[i + 1];
    }
    if (address.isEmpty() || scenePath.isEmpty() || record.isEmpty()) {
        std::fprintf(stderr, "usage: zv_fake_networkmanager --bus ADDRESS --scene SCENE.json --record OUT.json\n");
        return 64;
    }
    QFile file(scenePath);
    QJsonParseError error{};
    QJsonDocument scene;
    if (file.open(QIODevice::ReadOnly))
        scene = QJsonDocument::fromJson(file.readAll(), &error);
    // Covers three cases at once: a file that did not open, text that is not JSON, and JSON whose
    // top level is not an object.
    if (!scene.isObject()) {
        std::fprintf(stderr, "zv_fake_networkmanager: unreadable scene %s: %s\n", qPrintable(scenePath),
                     qPrintable(error.errorString()));
        return 65;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("fake_nm"));
    if (!bus.isConnected()) {
        std::fprintf(stderr, "zv_fake_networkmanager: no bus at %s\n", qPrintable(address));
        return 69;
    }
    FakeNetworkManager nm(scene.object(), record);
    // The object is registered before the service name is taken, so a client that sees the name
    // appear already finds the tree behind it. SubPath routes the paths below kRoot to nm as well.
    if (!bus.registerVirtualObject(kRoot, &nm, QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.NetworkManager"))) {
        std::fprintf(stderr, "zv_fake_networkmanager: cannot serve on %s\n", qPrintable(address));
        return 69;
    }
    // Printed once the name is held, so a parent can wait for this line before it starts a client.
    // The flush is needed because output to a pipe or file is otherwise buffered.
    std::printf("fake NetworkManager ready\n");
    std::fflush(stdout);
    return app.exec();
}
