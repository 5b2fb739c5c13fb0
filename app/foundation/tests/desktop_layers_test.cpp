// The system-state watcher's desktop layers against the real facilities or
// stand-ins of them: the proxy settings from the environment and from a
// GSettings keyfile in the test's folder, the route socket's change events in
// a network namespace of the test's own (root), and logind, resolved and the
// notification service as stand-ins on a private bus (run_with_bus.sh).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusUnixFileDescriptor>
#include <QtDBus/QDBusVariant>
#include <QtDBus/QDBusVirtualObject>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "app/foundation/platform/dns_settings_manager.h"
#include "app/foundation/platform/reachability.h"
#include "app/foundation/platform/resolved_link_types.h"
#include "app/foundation/platform/sleep_monitor.h"
#include "app/foundation/platform/system_proxy.h"
#include "app/foundation/platform/user_notification_center.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/runtime/runtime.h"
#include "app/foundation/tests/bus_stand_in.h"
#include "app/foundation/tests/fresh_netns.h"

namespace {

// ---- the proxy settings ----

EnvLookup Env(std::map<std::string, std::string> vars)
{
    // The map is on the heap and shared by the copies of the lambda, so the c_str() pointers it
    // hands out stay valid after Env returns. A missing name gives null, as getenv does, which
    // keeps "unset" apart from "set to nothing".
    auto held = std::make_shared<std::map<std::string, std::string>>(std::move(vars));
    return [held](const char* name) -> const char* {
        auto it = held->find(name);
        return it == held->end() ? nullptr : it->second.c_str();
    };
}

// With no indentation JsonCpp writes a single line, and it keeps object members sorted by name.
// The expected strings must therefore list their keys in that order, as in HTTPSEnable, HTTPSPort,
// HTTPSProxy.
std::string Compact(const Json::Value& v)
{
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

TEST(DesktopSystemProxy, EnvironmentVariablesInEitherCase)
{
    struct Case {
        std::map<std::string, std::string> env;
        const char* want;
    };
    // The rows fix the precedence: lower case beats upper case, and http_proxy beats all_proxy for
    // its own kind. With all_proxy at a:8 and http_proxy at b:9, HTTP goes to b and HTTPS falls
    // back to a. A missing port becomes 1080, user and password are dropped, and an IPv6 host
    // loses its brackets.
    const Case cases[] = {
        {{}, nullptr},
        {{{"https_proxy", "http://h:3128"}}, R"({"HTTPSEnable":1,"HTTPSPort":3128,"HTTPSProxy":"h"})"},
        {{{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "lower:2"}},
         R"({"HTTPSEnable":1,"HTTPSPort":2,"HTTPSProxy":"lower"})"},
        {{{"HTTP_PROXY", "user:secret@p.example"}}, R"({"HTTPEnable":1,"HTTPPort":1080,"HTTPProxy":"p.example"})"},
        {{{"all_proxy", "socks5h://[::1]:9050"}}, R"({"SOCKSEnable":1,"SOCKSPort":9050,"SOCKSProxy":"::1"})"},
        {{{"ALL_PROXY", "http://a:8"}, {"http_proxy", "b:9"}},
         R"({"HTTPEnable":1,"HTTPPort":9,"HTTPProxy":"b","HTTPSEnable":1,"HTTPSPort":8,"HTTPSProxy":"a"})"},
        // Set but unreadable: the environment still decides, so no proxy.
        {{{"http_proxy", "http://h:99999"}}, R"({})"},
        {{{"http_proxy", "http://:80"}}, R"({})"},
    };
    // Nothing here creates this keyfile, so a proxy in the result can only have come from the
    // variables of the case.
    const std::filesystem::path none = std::filesystem::temp_directory_path() / "zv-no-such-keyfile";
    for (const Case& c : cases) {
        DesktopSystemProxy p(Env(c.env), none.string());
        const Json::Value got = p.CopySystemProxySettings();
        // A null expectation accepts any empty value, while the string "{}" insists on an empty
        // object: Compact would print "null" for a null value. This keeps an environment that
        // decides for no proxy apart from one that says nothing.
        if (c.want)
            EXPECT_EQ(Compact(got), c.want);
        else
            EXPECT_TRUE(got.empty()) << Compact(got);
    }
}

// Gives each test a keyfile in a folder named after the process id, so test processes running side
// by side don't overwrite each other's settings. The folder goes with everything in it when the
// test ends.
class KeyfileProxy : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() / ("zv-gsettings-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        keyfile = (dir / "keyfile").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // The stream is a temporary: opening it empties the old file, and it is flushed and closed at
    // the end of the statement. The text is thus complete before a DesktopSystemProxy made on the
    // next line can read it.
    void Write(const std::string& text) { std::ofstream(keyfile) << text; }
    std::filesystem::path dir;
    std::string keyfile;
};

TEST_F(KeyfileProxy, ManualModeGivesEachKindWithAHostAndPort)
{
    // The pipeline also fails when the gsettings tool itself is missing, so that case is skipped
    // too. The -x makes grep match the whole line, so child schemas such as the one for http don't
    // count.
    if (std::system("gsettings list-schemas 2>/dev/null | grep -qx org.gnome.system.proxy") != 0)
        GTEST_SKIP() << "the schema org.gnome.system.proxy is not installed (gsettings-desktop-schemas)";
    // The SOCKS section has a host but port 0, which counts as not configured, so only the HTTPS
    // entry may come back.
    Write("[system/proxy]\nmode='manual'\n[system/proxy/https]\nhost='h'\nport=3128\n"
          "[system/proxy/socks]\nhost='s'\nport=0\n");
    DesktopSystemProxy manual(Env({}), keyfile);
    EXPECT_EQ(Compact(manual.CopySystemProxySettings()), R"({"HTTPSEnable":1,"HTTPSPort":3128,"HTTPSProxy":"h"})");

    // Host and port are filled in on purpose: outside manual mode they must be ignored, and the
    // result is an empty object.
    Write("[system/proxy]\nmode='auto'\n[system/proxy/http]\nhost='h'\nport=3128\n");
    DesktopSystemProxy automatic(Env({}), keyfile);
    EXPECT_EQ(Compact(automatic.CopySystemProxySettings()), "{}");

    // The environment comes first.
    Write("[system/proxy]\nmode='manual'\n[system/proxy/http]\nhost='g'\nport=1\n");
    // The keyfile offers g:1 in manual mode for the same kind, so getting e:2 shows that the
    // variable wins and not merely that it fills a gap.
    DesktopSystemProxy env(Env({{"http_proxy", "e:2"}}), keyfile);
    EXPECT_EQ(Compact(env.CopySystemProxySettings()), R"({"HTTPEnable":1,"HTTPPort":2,"HTTPProxy":"e"})");
}

// ---- route socket events ----

// In a network namespace of its own (a child process): the notifier posts
// once when a default route on an up link appears and once when the link
// goes down; each check is one bit of the exit code.
TEST(NetlinkReachability, NotifierPostsEachChangeInAFreshNamespace)
{
    if (::geteuid() != 0) GTEST_SKIP() << "making a network namespace needs root";
    if (std::system("command -v ip >/dev/null 2>&1") != 0) GTEST_SKIP() << "the ip tool is missing";
    constexpr int kNoNotifier = 102;
    // The body runs in a forked child, where a failed EXPECT would never reach this process, so
    // its findings travel as an exit code. The four checks add up to 15 at most, which keeps them
    // clear of the special codes 100 to 102. A result of 5, for example, means no first
    // notification and a downed link still reachable.
    const int code = fresh_netns::Run([] {
        ScopedManualRuntime rt;
        NetlinkReachability r;
        int posts = 0;
        NotificationToken t = NotificationCenter::Default().AddObserver(kReachabilityChangedNotification, &r,
                                                                        [&](const Notification&) { ++posts; });
        // The notifier has to listen before the link is made; otherwise the new default route
        // would be part of its starting state and not a change to post.
        if (!r.startNotifier()) return kNoNotifier;
        int bits = 0;
        if (!fresh_netns::AddLinkWithDefaultRoute()) return fresh_netns::kNoLink;
        if (!rt->RunUntil([&] { return posts == 1; }, 5000)) bits |= 1;
        std::system("ip link set zvreach0 down");
        if (!rt->RunUntil([&] { return posts == 2; }, 5000)) bits |= 2;
        if (r.IsReachable()) bits |= 4;
        // Work still queued is run after the stop, so a surplus notification that was waiting is
        // counted before the total is compared with 2.
        r.stopNotifier();
        rt->RunUntilIdle();
        if (posts != 2) bits |= 8;
        return bits;
    });
    if (code == fresh_netns::kNoNamespace) GTEST_SKIP() << "unshare(CLONE_NEWNET) is not allowed here";
    // The special results must be ruled out before the bits are read. Run gives -1 for a failed
    // fork or a child that did not exit normally, which has every bit set, and 100, 101 and 102
    // all contain bit 4, so they would look like failed reachability checks.
    ASSERT_GE(code, 0);
    ASSERT_NE(code, fresh_netns::kNoLink) << "the dummy link could not be made";
    ASSERT_NE(code, kNoNotifier) << "the route socket could not be joined to its groups";
    EXPECT_EQ(code & 1, 0) << "no notification when the default route came";
    EXPECT_EQ(code & 2, 0) << "no notification when the link went down";
    EXPECT_EQ(code & 4, 0) << "a link that is down counted as reachable";
    EXPECT_EQ(code & 8, 0) << "more notifications than changes";
}

TEST(NetlinkReachability, FakePostsOnlyChangesOnceStarted)
{
    ScopedManualRuntime rt;
    FakeReachability f(true);
    int posts = 0;
    NotificationToken t =
        NotificationCenter::Default().AddObserver(kReachabilityChangedNotification, &f, [&](const Notification&) { ++posts; });
    // A change before the start is silent but remembered: the later Set(false) repeats the current
    // state and posts nothing, and only Set(true) is a change. The counts are read without running
    // the queue, so the fake has to post within Set.
    f.Set(false);
    EXPECT_EQ(posts, 0);
    f.startNotifier();
    f.Set(false);
    f.Set(true);
    EXPECT_EQ(posts, 1);
}

// ---- stand-ins on a private bus ----

class DesktopBus : public ::testing::Test {
protected:
    // Without the two variables this returns early and makes no application object; SetUp then
    // skips each test for the same reason.
    static void SetUpTestSuite()
    {
        if (!std::getenv("ZV_DBUS_TEST") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
        if (!QCoreApplication::instance()) {
            // QCoreApplication keeps references to argc and argv for as long as it lives, so both
            // must be static and not locals of this function.
            static int argc = 1;
            static char name[] = "desktop_layers_test";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);  // lives for the process, as Qt wants
        }
        RegisterResolvedLinkTypes();
    }
    void SetUp() override
    {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!std::getenv("ZV_DBUS_TEST") || !address)
            GTEST_SKIP() << "runs on a private bus: tests/run_with_bus.sh, as CTest runs it";
        bus = DbusBus::At(address);
        standin = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("standin-%1").arg(++count)));
        ASSERT_TRUE(standin->isConnected());
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when SetUp has skipped the test, and then there is no
        // connection to clean up.
        if (!standin) return;
        for (const QString& name : names) standin->unregisterService(name);
        for (const QString& path : paths) standin->unregisterObject(path, QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(standin->name());
        standin.reset();
        // A condition that never holds makes Pump run for its full time, which here lets late bus
        // events and deferred deletes finish before the next test starts.
        Pump([] { return false; }, 50);
    }
    void Own(const QString& service, const QString& path, StandIn* object)
    {
        ASSERT_TRUE(standin->registerService(service));
        ASSERT_TRUE(standin->registerVirtualObject(path, object, QDBusConnection::SubPath));
        names << service;
        paths << path;
    }
    // Runs the event loop until `done` or `ms` real milliseconds.
    static bool Pump(const std::function<bool()>& done, int ms = 5000)
    {
        QElapsedTimer t;
        t.start();
        // The condition is tested before any event is handled, so one that already holds returns
        // at once. It is asked again after the loop because the last round of events may have met
        // it just as the time ran out.
        while (!done() && t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // Outside exec() the loop leaves deferred deletes alone.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        return done();
    }

    static inline int count = 0;
    DbusBus bus;
    std::unique_ptr<QDBusConnection> standin;
    QStringList names, paths;
};

// Tells whether the last write end of a pipe is gone, looking from the read end. The zero timeout
// makes it a plain look without waiting; nothing is written to these pipes, so an open one reports
// no event and poll returns 0.
bool Closed(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLIN));
}

TEST_F(DesktopBus, LogindSleepPostsBothNotesAndReleasesItsDelay)
{
    ScopedManualRuntime rt;
    StandIn login;
    int inhibits = 0;
    std::vector<int> readers;
    // Plays logind's Inhibit call, whose arguments are what, who, why and mode; positions 0 and 3
    // are checked. The reply carries the write end of a fresh pipe, and holding that descriptor is
    // what holds the delay.
    login.handlers[QStringLiteral("Inhibit")] = [&](const QDBusMessage& m) {
        ++inhibits;
        EXPECT_EQ(m.arguments().value(0).toString(), QStringLiteral("sleep"));
        EXPECT_EQ(m.arguments().value(3).toString(), QStringLiteral("delay"));
        int ends[2];
        if (::pipe(ends) != 0) return QList<QVariant>();
        readers.push_back(ends[0]);
        QDBusUnixFileDescriptor fd(ends[1]);  // a copy travels
        ::close(ends[1]);
        // The test itself keeps only the read end. Once the copies used for the reply are gone,
        // the monitor has the last write end, so its release shows up as a hang-up in Closed.
        return QList<QVariant>{QVariant::fromValue(fd)};
    };
    Own(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"), &login);

    LogindSleepMonitor monitor(bus);
    std::vector<std::string> notes;
    NotificationToken a = NotificationCenter::Default().AddObserver(
        NSWorkspaceWillSleepNotification, &monitor, [&](const Notification& n) { notes.push_back(n.name); });
    NotificationToken b = NotificationCenter::Default().AddObserver(
        NSWorkspaceDidWakeNotification, &monitor, [&](const Notification& n) { notes.push_back(n.name); });
    ASSERT_TRUE(monitor.start());
    // The descriptor comes in a bus reply, so the event loop has to run before the delay can be
    // held.
    ASSERT_TRUE(Pump([&] { return monitor.holdsSleepDelay(); }));
    ASSERT_EQ(readers.size(), 1u);
    EXPECT_FALSE(Closed(readers[0]));

    // Sends the signal logind gives around a sleep: true just before it, false after the wake.
    auto prepare = [&](bool sleeping) {
        QDBusMessage s = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                    QStringLiteral("org.freedesktop.login1.Manager"),
                                                    QStringLiteral("PrepareForSleep"));
        s << sleeping;
        ASSERT_TRUE(standin->send(s));
    };
    prepare(true);
    ASSERT_TRUE(Pump([&] { return notes.size() == 1; }));
    EXPECT_EQ(notes[0], NSWorkspaceWillSleepNotification);
    // The delay is given back by this call once the will-sleep note has been seen, which leaves
    // observers time to finish their work before the machine goes down.
    monitor.releaseSleepDelay();
    EXPECT_FALSE(monitor.holdsSleepDelay());
    EXPECT_TRUE(Pump([&] { return Closed(readers[0]); }, 2000)) << "logind still holds the delay";

    prepare(false);
    // The wake signal and the reply to the new Inhibit call are separate bus messages, so both
    // outcomes are awaited together. Two calls are expected in all: one from start() and one after
    // the wake.
    ASSERT_TRUE(Pump([&] { return notes.size() == 2 && monitor.holdsSleepDelay(); }));
    EXPECT_EQ(notes[1], NSWorkspaceDidWakeNotification);
    EXPECT_EQ(inhibits, 2) << "the delay is taken again after the wake";
    for (int fd : readers) ::close(fd);
}

TEST_F(DesktopBus, ResolvedLinkDnsIsSetAndRevertedOnTheVirtualLink)
{
    ScopedManualRuntime rt;
    StandIn resolve;
    QList<ResolvedLinkAddress> link_dns;
    QList<ResolvedLinkAddress> set_dns;
    QList<ResolvedLinkDomain> set_domains;
    std::vector<int> indexes;
    resolve.handlers[QStringLiteral("GetLink")] = [&](const QDBusMessage& m) {
        indexes.push_back(m.arguments().value(0).toInt());
        // The path given here must be the one the manager then asks for the DNS property, which
        // the Get handler checks.
        return QList<QVariant>{QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/resolve1/link/_31")))};
    };
    resolve.handlers[QStringLiteral("Get")] = [&](const QDBusMessage& m) {
        EXPECT_EQ(m.path(), QStringLiteral("/org/freedesktop/resolve1/link/_31"));
        EXPECT_EQ(m.arguments().value(1).toString(), QStringLiteral("DNS"));
        // A property read answers with a variant, so the list is wrapped in QDBusVariant before it
        // becomes the reply's argument.
        return QList<QVariant>{QVariant::fromValue(QDBusVariant(QVariant::fromValue(link_dns)))};
    };
    resolve.handlers[QStringLiteral("SetLinkDNS")] = [&](const QDBusMessage& m) {
        indexes.push_back(m.arguments().value(0).toInt());
        // Arrays of structures arrive as an undecoded QDBusArgument; the >> operator of the
        // registered link types unpacks them into the list.
        qvariant_cast<QDBusArgument>(m.arguments().value(1)) >> set_dns;
        link_dns = set_dns;
        return QList<QVariant>{};
    };
    resolve.handlers[QStringLiteral("SetLinkDomains")] = [&](const QDBusMessage& m) {
        indexes.push_back(m.arguments().value(0).toInt());
        qvariant_cast<QDBusArgument>(m.arguments().value(1)) >> set_domains;
        return QList<QVariant>{};
    };
    resolve.handlers[QStringLiteral("RevertLink")] = [&](const QDBusMessage& m) {
        indexes.push_back(m.arguments().value(0).toInt());
        link_dns.clear();
        return QList<QVariant>{};
    };
    Own(QStringLiteral("org.freedesktop.resolve1"), QStringLiteral("/org/freedesktop/resolve1"), &resolve);

    // Loopback stands for the virtual link: the interface holding the address.
    const int lo = ResolvedDnsSettingsManager::InterfaceIndexOf("127.0.0.1");
    ASSERT_GT(lo, 0);
    ResolvedDnsSettingsManager m([] { return std::string("127.0.0.1"); }, bus);
    // The starting text is one the callback is not expected to give, so its change shows that the
    // callback has run.
    std::string loaded = "pending";
    m.loadFromPreferences([&](const std::string& e) { loaded = e; });
    ASSERT_TRUE(Pump([&] { return loaded != "pending"; }));
    EXPECT_EQ(loaded, "");
    EXPECT_FALSE(m.isEnabled()) << "a link without DNS servers counts as on";

    m.setDnsSettings({"10.1.0.53", "fd00::35", "not an address"}, {"corp.example"});
    std::string saved = "pending";
    m.saveToPreferences([&](const std::string& e) { saved = e; });
    ASSERT_TRUE(Pump([&] { return saved != "pending"; }));
    EXPECT_EQ(saved, "");
    ASSERT_EQ(set_dns.size(), 2);
    EXPECT_EQ(set_dns[0].family, AF_INET);
    EXPECT_EQ(set_dns[0].address, QByteArray("\x0a\x01\x00\x35", 4));
    EXPECT_EQ(set_dns[1].family, AF_INET6);
    ASSERT_EQ(set_domains.size(), 1);
    EXPECT_EQ(set_domains[0].domain, QStringLiteral("corp.example"));
    // A routing-only domain steers lookups for corp.example to this link without becoming a search
    // suffix for short names.
    EXPECT_TRUE(set_domains[0].routingOnly);

    m.isEnabled();  // asks for a fresh state
    ASSERT_TRUE(Pump([&] { return resolve.calls.count(QStringLiteral("Get")) == 2; }));
    Pump([] { return false; }, 50);
    EXPECT_TRUE(m.isEnabled());

    std::string reverted = "pending";
    m.removeFromPreferences([&](const std::string& e) { reverted = e; });
    ASSERT_TRUE(Pump([&] { return reverted != "pending"; }));
    EXPECT_EQ(reverted, "");
    EXPECT_EQ(resolve.calls.count(QStringLiteral("RevertLink")), 1);
    // GetLink, both setters and RevertLink all recorded the index they were given, so one call
    // aimed at another interface would show here.
    for (int i : indexes) EXPECT_EQ(i, lo);
    EXPECT_FALSE(m.isEnabled());
}

TEST_F(DesktopBus, WithoutResolvedTheEntryIsOff)
{
    ScopedManualRuntime rt;
    ResolvedDnsSettingsManager m([] { return std::string("127.0.0.1"); }, bus);
    std::string loaded = "pending";
    m.loadFromPreferences([&](const std::string& e) { loaded = e; });
    ASSERT_TRUE(Pump([&] { return loaded != "pending"; }));
    EXPECT_NE(loaded, "");
    EXPECT_FALSE(m.isEnabled());
    // No virtual address yet: nothing is asked.
    ResolvedDnsSettingsManager none([] { return std::string(); }, bus);
    std::string saved;
    none.saveToPreferences([&](const std::string& e) { saved = e; });
    // Read straight after the call with no event loop in between: without an address the callback
    // runs before saveToPreferences returns.
    EXPECT_EQ(saved, "no virtual interface");
}

TEST_F(DesktopBus, NotificationsOfOneIdentifierReplaceEachOther)
{
    ScopedManualRuntime rt;
    StandIn service;
    std::vector<std::pair<uint32_t, QString>> notified;
    // Raised before each reply, so the first notification gets id 41 and the second 42.
    uint32_t next = 40;
    service.handlers[QStringLiteral("Notify")] = [&](const QDBusMessage& m) {
        // Argument 1 of Notify is the id to replace, with 0 asking for a new notification, and
        // argument 3 is the title.
        notified.emplace_back(m.arguments().value(1).toUInt(), m.arguments().value(3).toString());
        return QList<QVariant>{QVariant::fromValue(++next)};
    };
    FreedesktopNotificationCenter center(bus);
    Own(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"), &service);
    EXPECT_TRUE(center.notificationsEnabled());
    center.addNotification("notify_proxy", "Notice", "a proxy");
    ASSERT_TRUE(Pump([&] { return notified.size() == 1; }));
    // The reply with id 41 has to reach the center before notify_proxy is sent again; otherwise
    // there would be no id to replace and the second one would go out with 0.
    Pump([] { return false; }, 50);
    center.addNotification("notify_dns_disable", "Notice", "dns");
    center.addNotification("notify_proxy", "Notice again", "a proxy");
    ASSERT_TRUE(Pump([&] { return notified.size() == 3; }));
    EXPECT_EQ(notified[0], std::make_pair(0u, QStringLiteral("Notice")));
    EXPECT_EQ(notified[1].first, 0u);
    // notify_dns_disable went out with 0 because it is another identifier, while the repeated
    // notify_proxy names 41, the id its first showing was given.
    EXPECT_EQ(notified[2], std::make_pair(41u, QStringLiteral("Notice again")));
}

// Keeps each click as an identifier and url pair, then calls the completion handler. User info
// that is not an object, or has no url, is recorded with an empty url.
struct RecordingClicks final : UserNotificationCenterDelegate {
    std::vector<std::pair<std::string, std::string>> clicks;  // identifier, the user info's "url"
    void didReceiveNotificationResponse(const std::string& identifier, const Json::Value& userInfo,
                                        std::function<void()> completionHandler) override
    {
        clicks.emplace_back(identifier, userInfo.isObject() ? userInfo.get("url", "").asString() : "");
        completionHandler();
    }
};

TEST_F(DesktopBus, ADefaultActionIsTheClickOfItsIdentifier)
{
    ScopedManualRuntime rt;
    StandIn service;
    QStringList actions;
    uint32_t next = 70;
    service.handlers[QStringLiteral("Notify")] = [&](const QDBusMessage& m) {
        // Actions are a flat list of key and label pairs. Each call overwrites the last, so the
        // later check looks at the notification that was sent without user info.
        actions = m.arguments().value(5).toStringList();
        return QList<QVariant>{QVariant::fromValue(++next)};
    };
    FreedesktopNotificationCenter center(bus);
    auto clicks = std::make_shared<RecordingClicks>();
    center.setDelegate(clicks);
    Own(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"), &service);
    Json::Value info(Json::objectValue);
    info["url"] = "https://a.test/c";
    center.addNotificationWithUserInfo("notify_campaign", "Notice", "campaign", info);
    center.addNotification("notify_wifireset", "Notice", "wifi");
    // Two replies have been made by now, 71 for the campaign and 72 for the Wi-Fi notice. The
    // pause after it lets the center learn these ids, without which a signal could not be matched
    // to an identifier.
    ASSERT_TRUE(Pump([&] { return next == 72; }));
    Pump([] { return false; }, 50);
    EXPECT_EQ(actions, (QStringList{QStringLiteral("default"), QString()})) << "a click is offered";
    auto invoke = [&](uint32_t id, const QString& key) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << key;
        standin->send(signal);
    };
    invoke(71, QStringLiteral("default"));
    invoke(72, QStringLiteral("other"));  // not a click
    invoke(99, QStringLiteral("default"));  // another application's notification
    invoke(72, QStringLiteral("default"));
    ASSERT_TRUE(Pump([&] { return clicks->clicks.size() == 2; }));
    // Gives a surplus click time to arrive, so the exact count of 2 also covers the two signals
    // that must be ignored.
    Pump([] { return false; }, 50);
    ASSERT_EQ(clicks->clicks.size(), 2u);
    EXPECT_EQ(clicks->clicks[0], std::make_pair(std::string("notify_campaign"), std::string("https://a.test/c")));
    EXPECT_EQ(clicks->clicks[1], std::make_pair(std::string("notify_wifireset"), std::string()));
}

}  // namespace
