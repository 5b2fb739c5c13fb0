/*
 * Reads and changes the DNS of one network link by asynchronous D-Bus calls to systemd-resolved.
 * Load, save and remove first look up the interface that holds the virtual address and end at once
 * with an error when there is none; otherwise reply callbacks settle enabled_ before they run the
 * completion. setDnsSettings only stores the lists that the next save sends, so it comes first.
 * The state has no lock, so calls and replies belong on one thread.
 */
#include "app/foundation/platform/dns_settings_manager.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <QtCore/QObject>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusVariant>
#include <cstring>

#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/platform/resolved_link_types.h"
#include "app/foundation/platform/seam.h"

namespace {

SeamSlot<DnsSettingsManager>& Slot()
{
    // The default manager gets an empty address, so InterfaceIndexOf gives 0 for it and its
    // refresh, save and remove end without a bus call.
    static SeamSlot<DnsSettingsManager> s([] {
        return std::make_shared<ResolvedDnsSettingsManager>([] { return std::string(); });
    });
    return s;
}

const QString kResolved = QStringLiteral("org.freedesktop.resolve1");
const QString kResolvedPath = QStringLiteral("/org/freedesktop/resolve1");
const QString kResolvedManager = QStringLiteral("org.freedesktop.resolve1.Manager");
const QString kResolvedLink = QStringLiteral("org.freedesktop.resolve1.Link");

bool ServerAddress(const std::string& text, ResolvedLinkAddress& out)
{
    unsigned char buf[sizeof(in6_addr)];
    if (::inet_pton(AF_INET, text.c_str(), buf) == 1) {
        out = {AF_INET, QByteArray(reinterpret_cast<const char*>(buf), 4)};
        return true;
    }
    if (::inet_pton(AF_INET6, text.c_str(), buf) == 1) {
        out = {AF_INET6, QByteArray(reinterpret_cast<const char*>(buf), 16)};
        return true;
    }
    return false;
}

}  // namespace

std::shared_ptr<DnsSettingsManager> DnsSettingsManager::Current() { return Slot().Get(); }
std::shared_ptr<DnsSettingsManager> DnsSettingsManager::Install(std::shared_ptr<DnsSettingsManager> m)
{
    return Slot().Install(std::move(m));
}

// The bus end: a QObject parent for the pending calls, so none outlives the manager.
class ResolvedDnsSettingsManager::Bus : public QObject {
public:
    explicit Bus(QDBusConnection c) : connection(std::move(c)) {}
    QDBusConnection connection;

    // `done` gets the reply, or the error's text.
    void call(const QDBusMessage& m, std::function<void(const QDBusMessage& reply, const std::string& error)> done)
    {
        // Here done runs before call returns, so callers must have set their own state by then.
        if (!connection.isConnected()) {
            done(QDBusMessage(), "no system bus");
            return;
        }
        // The call fails after 5000 ms without a reply. The watcher is a child of this Bus, so
        // destroying the Bus drops a pending done without running it.
        auto* w = new QDBusPendingCallWatcher(connection.asyncCall(m, 5000), this);
        QObject::connect(w, &QDBusPendingCallWatcher::finished, this, [done](QDBusPendingCallWatcher* w) {
            const QDBusMessage reply = w->reply();
            w->deleteLater();
            if (reply.type() == QDBusMessage::ErrorMessage)
                done(reply, (reply.errorName() + QStringLiteral(": ") + reply.errorMessage()).toStdString());
            else
                done(reply, "");
        });
    }
};

ResolvedDnsSettingsManager::ResolvedDnsSettingsManager(std::function<std::string()> virtualAddress, DbusBus bus)
    : virtual_address_(std::move(virtualAddress)), bus_(std::make_unique<Bus>(bus.Connect()))
{
    // The list types must be known to Qt D-Bus before the first message carries or reads one.
    RegisterResolvedLinkTypes();
}

ResolvedDnsSettingsManager::~ResolvedDnsSettingsManager() = default;

// Compares binary addresses, so different spellings such as "::1" and "0:0:0:0:0:0:0:1" match.
// Empty or malformed text fails both parses and gives 0, which is no valid interface index.
int ResolvedDnsSettingsManager::InterfaceIndexOf(const std::string& address)
{
    unsigned char want[sizeof(in6_addr)];
    int family = AF_INET;
    if (::inet_pton(AF_INET, address.c_str(), want) != 1) {
        if (::inet_pton(AF_INET6, address.c_str(), want) != 1) return 0;
        family = AF_INET6;
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return 0;
    int index = 0;
    for (ifaddrs* a = list; a && !index; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != family) continue;
        const void* bytes = family == AF_INET
                                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr)
                                : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr);
        if (std::memcmp(bytes, want, family == AF_INET ? 4 : 16) == 0)
            index = static_cast<int>(::if_nametoindex(a->ifa_name));
    }
    ::freeifaddrs(list);
    return index;
}

// Takes two calls: GetLink turns the index into the link's object path, then the DNS property is
// read from that object. With an interface present, enabled_ keeps its old value until the second
// reply or an error.
void ResolvedDnsSettingsManager::refresh(Completion done)
{
    const int index = InterfaceIndexOf(virtual_address_ ? virtual_address_() : "");
    if (index <= 0) {
        enabled_ = false;
        if (done) done("no virtual interface");
        return;
    }
    // Set before the call: without a bus the callback runs inside call, and setting it afterwards
    // would leave it true and stop isEnabled from refreshing again.
    refreshing_ = true;
    QDBusMessage m = QDBusMessage::createMethodCall(kResolved, kResolvedPath, kResolvedManager, QStringLiteral("GetLink"));
    m << qint32(index);
    bus_->call(m, [this, done](const QDBusMessage& reply, const std::string& error) {
        auto finish = [this, done](bool enabled, const std::string& e) {
            enabled_ = enabled;
            refreshing_ = false;
            if (done) done(e);
        };
        if (!error.empty() || reply.arguments().isEmpty()) {
            // Logs once per outage; a GetLink reply with arguments rearms it, so polling isEnabled
            // does not fill the log.
            if (!told_absent_) {
                told_absent_ = true;
                RuzLogManager::Info("[DnsSettings] systemd-resolved does not answer, the DNS entry counts as off: " +
                                    error);
            }
            finish(false, error.empty() ? "no link" : error);
            return;
        }
        told_absent_ = false;
        const QString path = qvariant_cast<QDBusObjectPath>(reply.arguments().at(0)).path();
        QDBusMessage get = QDBusMessage::createMethodCall(kResolved, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << kResolvedLink << QStringLiteral("DNS");
        bus_->call(get, [finish](const QDBusMessage& r, const std::string& e) {
            if (!e.empty() || r.arguments().isEmpty()) {
                finish(false, e.empty() ? "no DNS property" : e);
                return;
            }
            const QDBusArgument arg = qvariant_cast<QDBusVariant>(r.arguments().at(0)).variant().value<QDBusArgument>();
            QList<ResolvedLinkAddress> servers;
            arg >> servers;
            // A link without servers is a valid answer: off, with no error.
            finish(!servers.isEmpty(), "");
        });
    });
}

void ResolvedDnsSettingsManager::loadFromPreferences(Completion done) { refresh(std::move(done)); }

bool ResolvedDnsSettingsManager::isEnabled()
{
    // The refresh usually ends after the return, so enabled_ is the earlier state; without an
    // interface or a bus it ends at once and the value is current. While one is running no second
    // one starts.
    if (!refreshing_) refresh(nullptr);
    return enabled_;
}

void ResolvedDnsSettingsManager::setDnsSettings(std::vector<std::string> servers, std::vector<std::string> matchDomains)
{
    servers_ = std::move(servers);
    domains_ = std::move(matchDomains);
}

void ResolvedDnsSettingsManager::saveToPreferences(Completion done)
{
    const int index = InterfaceIndexOf(virtual_address_ ? virtual_address_() : "");
    if (index <= 0) {
        if (done) done("no virtual interface");
        return;
    }
    QList<ResolvedLinkAddress> servers;
    for (const std::string& s : servers_) {
        ResolvedLinkAddress a;
        if (ServerAddress(s, a)) servers << a;
    }
    if (servers.isEmpty()) {
        if (done) done("no valid server address");
        return;
    }
    // Match domains are routing-only domains; none means every name ("." routes all).
    QList<ResolvedLinkDomain> domains;
    for (const std::string& d : domains_)
        if (!d.empty()) domains << ResolvedLinkDomain{QString::fromStdString(d), true};
    if (domains.isEmpty()) domains << ResolvedLinkDomain{QStringLiteral("."), true};

    QDBusMessage dns = QDBusMessage::createMethodCall(kResolved, kResolvedPath, kResolvedManager, QStringLiteral("SetLinkDNS"));
    dns << qint32(index) << QVariant::fromValue(servers);
    QDBusMessage dom =
        QDBusMessage::createMethodCall(kResolved, kResolvedPath, kResolvedManager, QStringLiteral("SetLinkDomains"));
    dom << qint32(index) << QVariant::fromValue(domains);
    // The domains go out after the servers were accepted, and enabled_ turns true when both calls
    // succeeded. An error from either is passed to done and leaves enabled_ as it was.
    bus_->call(dns, [this, dom, done](const QDBusMessage&, const std::string& error) {
        if (!error.empty()) {
            if (done) done(error);
            return;
        }
        bus_->call(dom, [this, done](const QDBusMessage&, const std::string& e) {
            if (e.empty()) enabled_ = true;
            if (done) done(e);
        });
    });
}

// servers_ and domains_ are kept, so a later save sends them again. On an error enabled_ stays as
// it was.
void ResolvedDnsSettingsManager::removeFromPreferences(Completion done)
{
    const int index = InterfaceIndexOf(virtual_address_ ? virtual_address_() : "");
    if (index <= 0) {
        if (done) done("no virtual interface");
        return;
    }
    QDBusMessage m = QDBusMessage::createMethodCall(kResolved, kResolvedPath, kResolvedManager, QStringLiteral("RevertLink"));
    m << qint32(index);
    bus_->call(m, [this, done](const QDBusMessage&, const std::string& error) {
        if (error.empty()) enabled_ = false;
        if (done) done(error);
    });
}
