// The session against the Debian broker on loopback, plain and TLS, with its
// configuration from the test peer: the transport choice and the keep test,
// subscriptions as the broker logged them, presence on the will topic seen
// by another client, the offline publish and disconnect, refused
// certificates, and the reconnect schedule on the virtual clock ending in a
// configuration reload through the peer.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/messaging/mqtt/ruz_mqtt_api.h"
#include "app/messaging/mqtt/ruz_mqtt_session.h"
#include "app/messaging/mqtt/tests/mqtt_test_env.h"
#include "testing/mqtt/mqtt_test_client.h"

namespace {

using mqtttest::kAliceToken;

// A flat copy of one callback, so tests can look at kind, error and text after the call has
// returned.
struct SessionEvent {
    MqttSessionEvent event;
    bool error = false;
    std::string text;
};

// Keeps what the session reports, in order of arrival. Tests read the lists after waiting, or set
// onEvent to act from inside the callback.
class RecordingSessionDelegate final : public RuzMqttSessionDelegate {
public:
    void handleEvent(RuzMqttSession& session, MqttSessionEvent event, const MqttOptionalError& error) override
    {
        // Recorded before the hook runs, so events caused by a reconnect inside the hook come
        // after the one that led to it.
        events.push_back({event, error.has_value(), error ? error->text : ""});
        if (onEvent) onEvent(session, event, error);
    }
    void newMessage(RuzMqttSession&, const std::string& data, const std::string& topic, uint8_t, bool retained,
                    uint16_t) override
    {
        // The delivered QoS is not kept: its parameter is unnamed and 0 is stored instead. Use the
        // watcher client to check a QoS.
        messages.push_back({topic, data, 0, retained});
    }
    size_t Count(MqttSessionEvent e, bool withError) const
    {
        size_t n = 0;
        // Each comparison adds 0 or 1. An event with an error and one of the same kind without are
        // counted apart.
        for (const auto& x : events) n += x.event == e && x.error == withError;
        return n;
    }
    std::vector<SessionEvent> events;
    std::vector<zv_test::MqttTestMessage> messages;
    // Empty unless a test sets it. The reconnect tests use it to play the part of the session's
    // owner.
    std::function<void(RuzMqttSession&, MqttSessionEvent, const MqttOptionalError&)> onEvent;
};

// A loopback port with nothing listening on it.
uint16_t ClosedPort()
{
    // The address is zeroed, so the bind asks for port 0 and the system picks a free one.
    // getsockname reads it back before the socket is closed, and a later connect to it is refused
    // as long as no other process has taken the port.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    // The port is stored in network byte order, while the configuration takes a plain number.
    return ntohs(a.sin_port);
}

// Drives one session against a broker, with the configuration fetched from the peer as the
// application would. The usual order is StartBroker, FetchConfig, Make, Connect.
class MqttSessionBroker : public mqtttest::MqttPeerFixture {
protected:
    void TearDown() override
    {
        // Both clients go before the base class tears down its part, so neither is still running
        // against it.
        session.reset();
        watcher.reset();
        MqttPeerFixture::TearDown();
    }
    RuzMqttConfig FetchConfig()
    {
        RuzMqttConfig got;
        // Set by the success and the failure callback alike, so a refused query ends the wait at
        // once and leaves the default configuration in got.
        bool done = false;
        RuzMqttApi::queryMqttInfoWithAnonymous(
            false,
            [&](const RuzMqttConfig& c) {
                got = c;
                done = true;
            },
            [&](int64_t, const std::string&, const Json::Value&) { done = true; });
        EXPECT_TRUE(Until([&] { return done; }));
        return got;
    }
    // The session gets the delegate held at this moment. A test that wants another one has to
    // replace it before this call.
    void Make(const RuzMqttConfig& c) { session = RuzMqttSession_main::initWithDictionary(c, delegate); }
    MqttOptionalError Connect()
    {
        // An empty optional as the result means connected. Needs a session from Make, and waits
        // for the handler, not for the delegate's event, which may come separately.
        bool done = false;
        MqttOptionalError result;
        session->connectWithConnectHandler([&](const MqttOptionalError& e) {
            result = e;
            done = true;
        });
        EXPECT_TRUE(Until([&] { return done; }));
        return result;
    }
    // Another client of the broker, as the publisher user.
    zv_test::MqttTestClient& Watcher()
    {
        // Connects on first use and is reused afterwards, so its message list runs through the
        // whole test. The broker must already be up, since its ports are read here.
        if (!watcher) {
            watcher = std::make_unique<zv_test::MqttTestClient>();
            std::string error;
            // Follows the broker: with a TLS port the watcher uses TLS and the CA file from the
            // broker's directory, otherwise plain TCP.
            const bool tls = broker.tls_port() != 0;
            if (tls) ca_file = broker.dir() + "/ca.pem";
            EXPECT_TRUE(watcher->Connect("127.0.0.1", tls ? broker.tls_port() : broker.port(), mqtttest::kPublisherUser,
                                         mqtttest::kPublisherToken, "zv-watch", tls ? ca_file : "", error))
                << error;
        }
        return *watcher;
    }

    std::shared_ptr<RecordingSessionDelegate> delegate = std::make_shared<RecordingSessionDelegate>();
    std::shared_ptr<RuzMqttSession> session;
    std::unique_ptr<zv_test::MqttTestClient> watcher;
    std::string ca_file;
};

TEST_F(MqttSessionBroker, NoTlsPortGivesPlainTcpWithAWarningAtEachConnect)
{
    StartBroker(false);
    // A skip or fatal failure inside StartBroker only leaves that function, so the test has to
    // return by itself. The other tests calling StartBroker do the same.
    if (IsSkipped() || HasFatalFailure()) return;
    const RuzMqttConfig c = FetchConfig();
    // A TLS port of 0 is what makes the session choose plain TCP.
    ASSERT_EQ(c.mqtt_broker.ssl_port, 0u);
    Make(c);
    ASSERT_FALSE(session->transport()->tls());
    EXPECT_EQ(session->transport()->port, broker.port());
    // Cleared so that the count below covers this connect alone.
    env.log().Clear();
    ASSERT_FALSE(Connect().has_value());
    EXPECT_TRUE(Until([&] { return delegate->Count(MqttSessionEvent::kConnected, false) == 1; }));
    EXPECT_TRUE(session->connected());
    EXPECT_EQ(env.log().Count("connecting over plain TCP"), 1u) << env.log().All();
    // The broker's own log shows which client id and user name arrived, independently of what the
    // session reports.
    EXPECT_NE(broker.Log().find("as " + c.client_id), std::string::npos);
    EXPECT_NE(broker.Log().find("u'zv-alice'"), std::string::npos) << broker.Log();
    // The token is sent to the broker but must not show up in the client's log.
    EXPECT_EQ(env.log().Count(kAliceToken), 0u);
}

TEST_F(MqttSessionBroker, SubscriptionsFollowTheAccessLettersAndBothListsAtTheBroker)
{
    StartBroker(false);
    if (IsSkipped() || HasFatalFailure()) return;
    RuzMqttConfig c = FetchConfig();
    // Two of these four are dropped: the write-only one and the one with no name. With two from
    // the second list that leaves 4, topics first and extend_topics after. zv/acc/77/2 is in both
    // lists and is asked for twice, as duplicates are not merged.
    c.topics = std::vector<RuzMqttTopic>{{"RW", "zv/acc/77/1"}, {"W", "zv/acc/77/presence"}, {"R", ""}, {"R", "zv/acc/77/2"}};
    c.extend_topics = std::vector<RuzMqttTopic>{{"R", "zv/acc/77/2"}, {"WR", "zv/acc/77/9"}};
    Make(c);
    ASSERT_FALSE(Connect().has_value());
    env.log().Clear();
    session->subscribeTopics();
    EXPECT_TRUE(Until([&] { return env.log().Count("subscribed 4/4") == 1; })) << env.log().All();
    EXPECT_EQ(env.log().Count("subscribing 4 topics: zv/acc/77/1, zv/acc/77/2, zv/acc/77/2, zv/acc/77/9"), 1u)
        << env.log().All();
    const std::vector<std::string> want{"zv/acc/77/1", "zv/acc/77/2", "zv/acc/77/2", "zv/acc/77/9"};
    // The client may have its answer before the broker's log can be read, so the length is awaited
    // before the content is compared.
    EXPECT_TRUE(Until([&] { return broker.SubscribedTopics(c.client_id).size() == 4; }));
    EXPECT_EQ(broker.SubscribedTopics(c.client_id), want) << broker.Log();

    // Nothing readable: the log says so and nothing is asked.
    c.topics = std::vector<RuzMqttTopic>{{"W", "zv/acc/77/1"}};
    c.extend_topics.reset();
    // Host and port are unchanged, so this swaps the lists and keeps the transport.
    session->updateSessionWithDictionary(c);
    session->subscribeTopics();
    EXPECT_EQ(env.log().Count("subscribing 0 topics: (空)"), 1u);
}

TEST_F(MqttSessionBroker, PresenceGoesOnTheWillTopicRetainedAtQosZero)
{
    StartBroker(false);
    if (IsSkipped() || HasFatalFailure()) return;
    RuzMqttConfig c = FetchConfig();
    // The configuration asks for QoS 1 for the will. These two checks make sure the 0 expected
    // below is the session's own choice and not a copy of will_qos.
    ASSERT_EQ(c.mqtt_broker.will_qos, 1);
    ASSERT_TRUE(c.mqtt_broker.will_retain);
    Make(c);
    EXPECT_EQ(session->push_topic(), "zv/acc/77/presence");
    EXPECT_EQ(session->push_qosLevel(), 0);
    ASSERT_FALSE(Connect().has_value());
    bool published = false;
    // The flag is set only by a call without an error, so a failed publish runs into the wait's
    // limit and stops the test.
    session->pushOnlineMessage(true, [&](const MqttOptionalError& e) { published = !e.has_value(); });
    ASSERT_TRUE(Until([&] { return published; }));
    // Subscribed after it went out, at QoS 2: the broker hands the retained
    // record with its retain flag and the QoS it was published at.
    ASSERT_TRUE(Watcher().Subscribe("zv/acc/77/presence", 2));
    zv_test::MqttTestMessage m;
    ASSERT_TRUE(Watcher().WaitFor([](const auto& x) { return x.topic == "zv/acc/77/presence"; }, &m,
                                  std::chrono::seconds(10)));
    EXPECT_TRUE(m.retain);
    // With a subscription at QoS 2 the broker does not lower the level, so 0 is what the session
    // published at.
    EXPECT_EQ(m.qos, 0);
    Json::Value v;
    ASSERT_TRUE(Json::Reader().parse(m.payload, v));
    EXPECT_EQ(v.size(), 3u);
    EXPECT_EQ(v["client_id"], c.client_id);
    EXPECT_EQ(v["is_online"], true);
    EXPECT_EQ(v["terminal"], 4);
    // The online notice went to the web API for this client id.
    EXPECT_TRUE(Until([&] { return !peer->api().ReceivedOn(RuzMqttApi::kOnlineNoticePath).empty(); }));
    // The notice has to carry the same client id as the record on the topic.
    EXPECT_EQ(peer->api().ReceivedOn(RuzMqttApi::kOnlineNoticePath).back().json()["mqtt_client_id"], c.client_id);
}

TEST_F(MqttSessionBroker, OfflinePresenceIsPublishedThenTheSessionDisconnects)
{
    StartBroker(false);
    if (IsSkipped() || HasFatalFailure()) return;
    RuzMqttConfig c = FetchConfig();
    Make(c);
    ASSERT_FALSE(Connect().has_value());
    // Subscribed before the publish, so the record arrives live and any will sent afterwards would
    // arrive as well.
    ASSERT_TRUE(Watcher().Subscribe("zv/acc/77/presence", 0));
    notify->alive = false;  // asleep: no online notice either way
    session->pushOnlineMessage(false);
    zv_test::MqttTestMessage m;
    // The spaces around the colon come from the indented JSON writer. A change to compact output
    // would break this search, not the presence itself.
    ASSERT_TRUE(Watcher().WaitFor([](const auto& x) { return x.payload.find("\"is_online\" : false") != std::string::npos; },
                                  &m, std::chrono::seconds(10)))
        << (Watcher().Messages().empty() ? "" : Watcher().Messages().back().payload);
    // The test asks for no disconnect: publishing the offline record makes the session close by
    // itself, and without an error event.
    ASSERT_TRUE(Until([&] { return delegate->Count(MqttSessionEvent::kConnectionClosed, false) == 1; }));
    EXPECT_EQ(delegate->Count(MqttSessionEvent::kConnectionError, true), 0u);
    EXPECT_FALSE(session->connected());
    // A clean disconnect sends no will.
    EXPECT_EQ(Watcher().Messages().size(), 1u);
    EXPECT_TRUE(peer->api().ReceivedOn(RuzMqttApi::kOnlineNoticePath).empty());

    // Offline on a session that is not connected: the publish fails and nothing more happens.
    bool failed = false;
    session->pushOnlineMessage(false, [&](const MqttOptionalError& e) { failed = e.has_value(); });
    ASSERT_TRUE(Until([&] { return failed; }));
    // Still 1 from the first round: a failed offline publish must not close the session a second
    // time.
    EXPECT_EQ(delegate->Count(MqttSessionEvent::kConnectionClosed, false), 1u);
}

TEST_F(MqttSessionBroker, APublishPendingWhenTheConnectionEndsCompletesWithAnError)
{
    StartBroker(false);
    if (IsSkipped() || HasFatalFailure()) return;
    Make(FetchConfig());
    ASSERT_FALSE(Connect().has_value());
    // Ends the connection from the broker's side, which the session sees as a loss and not as its
    // own disconnect.
    broker.Stop();
    ASSERT_TRUE(Until([&] { return delegate->Count(MqttSessionEvent::kConnectionClosed, false) == 1; }));
    // A failed or lost connection: its event with an error, then one closed event without one.
    EXPECT_EQ(delegate->Count(MqttSessionEvent::kConnectionError, true), 1u);
    // Connected, error, closed. The next check pins the error to the middle, so the closed event
    // comes last and an owner can start the reconnect from it.
    ASSERT_EQ(delegate->events.size(), 3u);
    EXPECT_EQ(delegate->events[1].event, MqttSessionEvent::kConnectionError);
    bool failed = false;
    // Issued after the connection has closed. The handler must still be called, with an error, or
    // a caller waiting for it would hang.
    session->publishData("x", "zv/acc/77/1", false, 0, [&](const MqttOptionalError& e) { failed = e.has_value(); });
    EXPECT_TRUE(Until([&] { return failed; }));
}

TEST_F(MqttSessionBroker, SameHostAndPortKeepTheTransportAndAnyChangeReplacesIt)
{
    // No broker is started: the test only compares transports and does not connect, so the port
    // can be any number.
    peer->api().SetMqttBroker("127.0.0.1", 1883, 0, "");
    RuzMqttConfig c = FetchConfig();
    Make(c);
    const auto first = session->transport();
    // The keep test looks at where the session connects, not at who it is or what it subscribes
    // to. Offering a TLS port changes the transport even though the plain port is the same.
    struct Row {
        const char* change;
        std::function<void(RuzMqttConfig&)> apply;
        bool kept;
    } rows[] = {
        {"nothing", [](RuzMqttConfig&) {}, true},
        {"user and topics", [](RuzMqttConfig& x) { x.user_name = "other"; x.topics.reset(); }, true},
        {"plain port", [](RuzMqttConfig& x) { x.mqtt_broker.port = 1884; }, false},
        {"host", [](RuzMqttConfig& x) { x.mqtt_broker.domain = "localhost"; }, false},
        {"TLS offered", [](RuzMqttConfig& x) { x.mqtt_broker.ssl_port = 8883; }, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.change);
        RuzMqttConfig changed = c;
        r.apply(changed);
        // Taken anew for each row, because restoring c after a replaced transport builds another
        // one, which would no longer match an earlier pointer.
        const auto before = session->transport();
        session->updateSessionWithDictionary(changed);
        EXPECT_EQ(session->transport() == before, r.kept);
        // Puts the base configuration back so each row tests a single change.
        session->updateSessionWithDictionary(c);
    }
    // TLS: the same port with another CA is a new transport.
    RuzMqttConfig tls = c;
    tls.mqtt_broker.ssl_port = 8883;
    tls.mqtt_broker.ca_crt = "A";
    session->updateSessionWithDictionary(tls);
    const auto withA = session->transport();
    EXPECT_TRUE(withA->tls());
    EXPECT_EQ(withA->port, 8883u);
    // The same configuration again, to show that it is the CA and not the TLS update as such that
    // replaces the transport below.
    session->updateSessionWithDictionary(tls);
    EXPECT_EQ(session->transport(), withA);
    tls.mqtt_broker.ca_crt = "B";
    session->updateSessionWithDictionary(tls);
    EXPECT_NE(session->transport(), withA);
    EXPECT_EQ(session->transport()->ca_pem, "B");
    (void)first;
}

TEST_F(MqttSessionBroker, ReconnectsBackOffFromFiveToEightySecondsThenReloadTheConfiguration)
{
    StartBroker(false);
    if (IsSkipped() || HasFatalFailure()) return;
    // Remembered because the peer is first pointed at a dead port, and the live one is named only
    // late in the schedule.
    const uint16_t live = broker.port();
    peer->api().SetMqttBroker("127.0.0.1", ClosedPort(), 0, "");
    Make(FetchConfig());
    bool reconnected = false;
    // As the manager does: every closed event takes the next step.
    delegate->onEvent = [&](RuzMqttSession& s, MqttSessionEvent e, const MqttOptionalError& err) {
        // Only the closed event takes a step. A failed connect also reports an error event, and
        // reacting to both would use up two steps per failure.
        if (e == MqttSessionEvent::kConnectionClosed && !err)
            s.reconnectWithConnectHandler([&](const MqttOptionalError& x) { reconnected = !x.has_value(); });
    };
    // The first failure already runs the hook, so the 5 second step is being scheduled when the
    // loop begins.
    EXPECT_TRUE(Connect().has_value());
    // Each delay doubles the one before, 155 seconds in all. They pass on the virtual clock, so
    // the test does not wait for them.
    const int64_t delays[] = {5, 10, 20, 40, 80};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        // The step is counted from the closed event of the previous attempt, which arrives
        // asynchronously, so the clock may move only after this wait.
        ASSERT_TRUE(Until([&] { return session->reconnectCount() == static_cast<int64_t>(i + 1); }));
        EXPECT_EQ(session->reconnectTimeout(), delays[i]);
        EXPECT_TRUE(session->hasScheduledReconnect());
        const size_t closed = delegate->Count(MqttSessionEvent::kConnectionClosed, false);
        // Stops 1 ms short, at 4999 of 5000 in the first round. The unchanged count shows that the
        // timer has not fired early.
        env.rt().Advance(delays[i] * 1000 - 1);
        EXPECT_EQ(delegate->Count(MqttSessionEvent::kConnectionClosed, false), closed);  // not yet
        // Changed before the fifth attempt runs. That attempt still fails because the session
        // keeps its old configuration; the reload that follows it is the first to see the live
        // port.
        if (i == 4) peer->api().SetMqttBroker("127.0.0.1", live, 0, "");
        env.rt().Advance(1);
        ASSERT_TRUE(Until([&] { return delegate->Count(MqttSessionEvent::kConnectionClosed, false) == closed + 1; }));
    }
    // The sixth step reloads through the peer, which now names the live
    // broker, and connects at once.
    ASSERT_TRUE(Until([&] { return reconnected; }));
    EXPECT_TRUE(session->connected());
    // A successful connect resets the schedule, so a later loss starts again at 5 seconds.
    EXPECT_EQ(session->reconnectCount(), 0);
    EXPECT_EQ(session->reconnectTimeout(), 5);
    EXPECT_EQ(session->transport()->port, live);
    // One request from FetchConfig at the start and one from the reload. The five timed attempts
    // asked for nothing.
    EXPECT_EQ(peer->api().ReceivedOn(RuzMqttApi::kConfigPath).size(), 2u);
    EXPECT_EQ(env.log().Count("more than five reconnects failed"), 1u);
    // Connected: a further step neither schedules nor calls its handler.
    reconnected = false;
    session->reconnectWithConnectHandler([&](const MqttOptionalError&) { reconnected = true; });
    // 100 seconds is longer than the largest delay of 80, so any timer left behind would have
    // fired.
    env.rt().Advance(100000);
    EXPECT_FALSE(reconnected);
    EXPECT_FALSE(session->hasScheduledReconnect());
    EXPECT_EQ(env.log().Count(kAliceToken), 0u);
}

// Adds nothing to the fixture; the separate name lets the TLS tests be selected as a group.
class MqttSessionTls : public MqttSessionBroker {};

TEST_F(MqttSessionTls, TlsPortWithTheCaConnectsOverTls)
{
    StartBroker(true);
    if (IsSkipped() || HasFatalFailure()) return;
    const RuzMqttConfig c = FetchConfig();
    Make(c);
    ASSERT_TRUE(session->transport()->tls());
    EXPECT_EQ(session->transport()->port, broker.tls_port());
    env.log().Clear();
    const MqttOptionalError e = Connect();
    // The text is read only when the check fails, which is exactly when the optional holds an
    // error.
    ASSERT_FALSE(e.has_value()) << e->text;
    EXPECT_EQ(env.log().Count("plain TCP"), 0u);
    ASSERT_TRUE(Watcher().Subscribe("zv/acc/77/presence", 0));
    // A null handler is accepted here; the watcher is the proof that the record went out.
    session->pushOnlineMessage(true, nullptr);
    EXPECT_TRUE(Watcher().WaitFor([](const auto& x) { return x.topic == "zv/acc/77/presence"; }, nullptr,
                                  std::chrono::seconds(10)));
    EXPECT_EQ(env.log().Count(kAliceToken), 0u);
}

TEST_F(MqttSessionTls, ABrokerFailingTheCertificateCheckIsRefusedAndTheScheduleFollows)
{
    // Each row breaks one part of the check: the host name, the issuer, or having a CA for the
    // broker at all.
    struct Row {
        const char* name;
        const char* cert_host;  // the name the broker's certificate is issued for
        int ca;                 // 0 the run's CA, 1 an unrelated CA, 2 none (system roots alone)
    } rows[] = {
        {"certificate for another host", "mqtt.other.test", 0},
        {"unknown CA", "127.0.0.1", 1},
        {"no ca_crt and no system root", "127.0.0.1", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        broker.Stop();
        // The certificate is made for the row's host name, so the broker has to be started anew
        // for each row.
        ASSERT_TRUE(broker.Start(mqtttest::BrokerOptions(true, row.cert_host), error)) << error;
        const std::string ca = row.ca == 0 ? broker.ca_pem() : row.ca == 1 ? broker.other_ca_pem() : std::string();
        peer->api().SetMqttBroker("127.0.0.1", broker.port(), broker.tls_port(), ca);
        // A fresh delegate starts the counts at zero for each row, and its hook has to be in place
        // before Make hands it over.
        delegate = std::make_shared<RecordingSessionDelegate>();
        delegate->onEvent = [](RuzMqttSession& s, MqttSessionEvent e, const MqttOptionalError& err) {
            if (e == MqttSessionEvent::kConnectionClosed && !err) s.reconnectWithConnectHandler(nullptr);
        };
        Make(FetchConfig());
        ASSERT_TRUE(session->transport()->tls());
        const MqttOptionalError e = Connect();
        ASSERT_TRUE(e.has_value());
        // OpenSSL gives this text for all three causes, so it shows that verification failed but
        // not which part did.
        EXPECT_NE(e->text.find("certificate verify failed"), std::string::npos) << e->text;
        // A refused certificate takes the same path as any failed connect: one closed event, then
        // the first step of 5 seconds.
        ASSERT_TRUE(Until([&] { return session->reconnectCount() == 1; }));
        EXPECT_EQ(session->reconnectTimeout(), 5);
        EXPECT_EQ(delegate->Count(MqttSessionEvent::kConnected, false), 0u);
        EXPECT_EQ(delegate->Count(MqttSessionEvent::kConnectionClosed, false), 1u);
        // The broker logs the user name once it has read the login. Its absence shows that the
        // handshake ended before anything was sent.
        EXPECT_EQ(broker.Log().find("u'zv-alice'"), std::string::npos) << "the broker saw the credentials";
        // Dropped while a reconnect is still scheduled, so that it cannot run into the next row.
        // The client threads must then end before the broker is replaced.
        session.reset();
        ASSERT_TRUE(MosquittoClient::WaitForThreads(10000));
    }
}

}  // namespace
