// The session manager on recording fake clients, with its configurations
// from the test peer: the account-state and login-phase tables, incoming
// messages (normalisation, retained campaign clearing, the client-id
// filter, presence of other terminals), the actions the manager acts on
// itself, reconnects, the wake, and the replacement of a session.
#include <gtest/gtest.h>

#include "app/messaging/mqtt/ruz_mqtt_api.h"
#include "app/messaging/mqtt/ruz_mqtt_session_manager.h"
#include "app/messaging/mqtt/tests/fake_mqtt_client.h"
#include "app/messaging/mqtt/tests/mqtt_test_env.h"
#include "app/shell/neighbours/window_neighbours.h"

namespace {

// The parse status is dropped, so callers pass text they expect to be valid JSON. The result is
// compared as a value, which leaves key order and spacing out of the comparison.
Json::Value ParsePayload(const std::string& text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

// Stands in for the login flow. Only `result` changes between tests. Its default of 11 lies
// outside the 3 to 7 that open a logon-verify session below, so a test has to set a result before
// it can get one through a phase change.
class ScriptedFlow final : public ShellLoginFlowCoordinator {
public:
    int64_t currentPhase() const override { return 0; }
    int64_t lastLogonCheckResult() const override { return result; }
    Json::Value lastLogonCheckContext() const override { return Json::Value(); }
    int64_t loginOtpAuthorizeVerifyType() const override { return -1; }
    void continueAfterOtpConfirmWithOtpCheckToken(const std::string&) override {}
    int64_t result = 11;
};

struct Action {
    int64_t type;
    Json::Value response;
};

// Takes the place of the installed receive handler and only records. A logout or reset that
// reaches it changes nothing else, so whatever the tests then see on the sessions was done by the
// manager itself.
class RecordingHandler final : public RuzMqttReceiveHandler {
public:
    void setMobileAuthorisationHandler(MobileAuthorisationHandler) override {}
    void receiveMqttActionWithType(int64_t type, const Json::Value& response) override { actions.push_back({type, response}); }
    void receiveMqttTerminalOnline(bool online, int64_t terminal) override { terminals.push_back({online, terminal}); }
    std::vector<Action> actions;
    std::vector<std::pair<bool, int64_t>> terminals;
};

// Keeps the same records as the handler but apart from it, so a test can tell an action that
// reached one receiver from an action that reached both.
class RecordingObserver final : public RuzMqttActionObserver {
public:
    void receiveMqttActionWithType(int64_t type, const Json::Value& response) override { actions.push_back({type, response}); }
    void receiveMqttTerminalOnline(bool online, int64_t terminal) override { terminals.push_back({online, terminal}); }
    std::vector<Action> actions;
    std::vector<std::pair<bool, int64_t>> terminals;
};

class MqttManager : public mqtttest::MqttPeerFixture {
protected:
    void SetUp() override
    {
        // An ASSERT that fails in the base SetUp returns only from the base, so the check on the
        // next line is what keeps this method from using a peer that is not there.
        MqttPeerFixture::SetUp();
        if (HasFatalFailure()) return;
        peer->api().SetMqttBroker("127.0.0.1", 1883, 8883, "");
        // The account starts logged out before the manager exists, so the first sign-in in a test
        // is a real change of state.
        env.acc().setAccountState(RuzAccMgr::kLoggedOut);
        // The flow, the handler and the fake clients are in place before the manager is created,
        // so nothing it does from its creation on can reach the real ones. The returned
        // predecessors are kept for TearDown.
        prev_flow_ = ShellLoginFlowCoordinator::Install(flow);
        prev_handler_ = RuzMqttReceiveHandler::Install(handler);
        clients = std::make_unique<FakeMqttClients>();
        manager = RuzMqttSessionManager::create();
        manager->addWeakObserver(observer);
    }
    void TearDown() override
    {
        // The manager goes first, while the fakes it uses still exist. The loop is drained after
        // it and again after the clients, so queued completions run before the earlier handler and
        // flow are put back.
        manager.reset();
        env.rt().RunUntilIdle();
        clients.reset();
        env.rt().RunUntilIdle();
        RuzMqttReceiveHandler::Install(prev_handler_);
        ShellLoginFlowCoordinator::Install(prev_flow_);
        MqttPeerFixture::TearDown();
    }
    // The count runs over the whole test. Tests take it before a step and compare afterwards,
    // rather than expect a fixed total.
    size_t ConfigRequests() { return peer->api().ReceivedOn(RuzMqttApi::kConfigPath).size(); }
    // Signs in and waits for the business session's client to be asked to connect.
    FakeMqttClient* SignIn()
    {
        // The count is taken before the state changes. Without it, a client left by an earlier
        // sign-in that has already connected would end the wait at once.
        const size_t made = clients->size();
        env.acc().changeAccountState(RuzAccMgr::kLoggedIn);
        // EXPECT and not ASSERT, because ASSERT can be used only in functions returning void.
        // Callers therefore check the returned pointer themselves.
        EXPECT_TRUE(Until([&] { return clients->size() > made && !clients->last()->connects.empty(); }));
        return clients->last();
    }
    // Draining the loop after the accept lets the subscriptions and the first online record go
    // out, so a test that starts here finds Presence(c) at {true}.
    FakeMqttClient* SignInConnected()
    {
        FakeMqttClient* c = SignIn();
        if (!c) return nullptr;
        c->accept();
        env.rt().RunUntilIdle();
        return c;
    }
    // The phase travels in the notification's user info, since the scripted flow's currentPhase
    // stays at 0. Posting it directly lets a test jump to any phase without running a login.
    void Phase(int64_t phase)
    {
        Json::Value info(Json::objectValue);
        info[RuzLoginFlowCoordinatorPhaseUserInfoKey] = Json::Int64(phase);
        NotificationCenter::Default().Post(RuzLoginFlowCoordinatorPhaseDidChangeNotification, nullptr, info);
    }
    // Presence records published on `c`, as (online) values.
    std::vector<bool> Presence(FakeMqttClient* c)
    {
        // Values come out in the order of publishing, so {true, false} means online and then
        // offline. Other topics are skipped, which keeps the empty messages that clear campaigns
        // out of the result.
        std::vector<bool> out;
        for (const auto& p : c->published)
            if (p.topic == "zv/acc/77/presence") out.push_back(ParsePayload(p.payload)["is_online"].asBool());
        return out;
    }

    std::shared_ptr<ScriptedFlow> flow = std::make_shared<ScriptedFlow>();
    std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
    // The fixture holds the observer for the whole test, so its registration with the manager does
    // not have to keep it alive.
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
    std::unique_ptr<FakeMqttClients> clients;
    std::shared_ptr<RuzMqttSessionManager> manager;

private:
    std::shared_ptr<ShellLoginFlowCoordinator> prev_flow_;
    std::shared_ptr<RuzMqttReceiveHandler> prev_handler_;
};

TEST_F(MqttManager, SigningInConnectsSubscribesAndAnnouncesOnline)
{
    FakeMqttClient* c = SignIn();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->connects[0].user_name, "zv-alice");
    EXPECT_EQ(c->connects[0].transport->port, 8883u);
    EXPECT_TRUE(c->connects[0].will_flag);
    // The will shares its topic with the presence records: if the connection is lost without a
    // clean disconnect, the broker itself publishes the will where other terminals look for
    // presence.
    EXPECT_EQ(c->connects[0].will_topic, "zv/acc/77/presence");
    c->accept();
    env.rt().RunUntilIdle();
    // The vectors are compared in order, so subscribing to the second topic first would fail as
    // well.
    EXPECT_EQ(c->subscriptions, (std::vector<std::string>{"zv/acc/77/1", "zv/acc/77/2"}));
    EXPECT_EQ(Presence(c), std::vector<bool>{true});
    // The notice goes to the API peer and not through the fake client, so the test waits for its
    // arrival instead of only draining the loop.
    ASSERT_TRUE(Until([&] { return !peer->api().ReceivedOn(RuzMqttApi::kOnlineNoticePath).empty(); }));

    // connectMqtt while connected: no new session, online again.
    const size_t requests = ConfigRequests();
    manager->connectMqtt();
    env.rt().RunUntilIdle();
    EXPECT_EQ(clients->size(), 1u);
    EXPECT_EQ(ConfigRequests(), requests);
    EXPECT_EQ(Presence(c), (std::vector<bool>{true, true}));
}

TEST_F(MqttManager, LoggingOutConnectedPublishesOfflineThenDisconnects)
{
    FakeMqttClient* c = SignInConnected();
    ASSERT_TRUE(c);
    // Holding the publish open makes the order visible: the offline record has been handed over
    // but not completed, and no disconnect may happen in between.
    c->hold_publishes = true;
    env.acc().changeAccountState(RuzAccMgr::kLoggedOut);
    env.rt().RunUntilIdle();
    // The manager lets go of the session at once, while the session itself lives on until its
    // publish completes.
    EXPECT_EQ(manager->session(), nullptr);
    EXPECT_EQ(Presence(c), (std::vector<bool>{true, false}));
    EXPECT_EQ(c->disconnects, 0);  // not before the publish is done
    c->releasePublishes();
    env.rt().RunUntilIdle();
    // Read by index and not through `c`, since the client may be destroyed with its session once
    // the publish is done.
    EXPECT_EQ(clients->disconnectsOf(0), 1);
}

// A failed publish has to end the session just as a completed one does. Otherwise a logout on a
// broken connection would leave a session that nobody refers to any more.
TEST_F(MqttManager, LoggingOutWhileTheOfflinePublishFailsLeavesNoSessionBehind)
{
    FakeMqttClient* c = SignInConnected();
    ASSERT_TRUE(c);
    c->hold_publishes = true;
    env.acc().changeAccountState(RuzAccMgr::kLoggedOut);
    env.rt().RunUntilIdle();
    EXPECT_EQ(manager->session(), nullptr);
    c->failPending("lost");
    env.rt().RunUntilIdle();
    // The session the manager dropped went with its last completion.
    EXPECT_EQ(clients->at(0), nullptr);
}

TEST_F(MqttManager, StateTable)
{
    struct Row {
        const char* name;
        int64_t state;
        bool connected_before;
        int disconnects;        // of the business client
        bool business_after;
        size_t new_requests;
    } rows[] = {
        {"logged in while connected", RuzAccMgr::kLoggedIn, true, 0, true, 0},
        {"logging in", RuzAccMgr::kLoggingIn, true, 0, true, 0},
        {"an unknown state", 7, true, 0, true, 0},
        {"logged out while connected", RuzAccMgr::kLoggedOut, true, 1, false, 0},
        {"logged out while connecting", RuzAccMgr::kLoggedOut, false, 1, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // For a row that was not connected, SignIn stops after the connect request with no accept,
        // so the logout meets a session that is still connecting.
        FakeMqttClient* c = r.connected_before ? SignInConnected() : SignIn();
        ASSERT_TRUE(c);
        // Both clients are remembered by index, because the state change can destroy them and the
        // disconnect counts are read afterwards.
        const size_t ci = clients->size() - 1;
        // A logon-verify session too, which every 0, 1 and 2 ends.
        manager->connectLogonVerifySessionWithAnonymous(true);
        ASSERT_TRUE(Until([&] { return clients->last() != c && clients->last() && !clients->last()->connects.empty(); }));
        const size_t li = clients->size() - 1;
        clients->last()->accept();
        env.rt().RunUntilIdle();
        // Counted only after both sessions are up, so the comparison below covers just the
        // requests that the state change itself causes.
        const size_t requests = ConfigRequests();
        if (r.state == RuzAccMgr::kLoggedIn)
            env.acc().changeAccountState(r.state);
        else if (r.state == RuzAccMgr::kLoggedOut)
            env.acc().changeAccountState(r.state);
        else {
            // For these rows the state is set quietly and the notification posted by hand. For 7
            // the account itself stays logged in and only the notification carries the unknown
            // value, which must leave both sessions alone.
            env.acc().setAccountState(r.state == 7 ? RuzAccMgr::kLoggedIn : r.state);
            Json::Value info(Json::objectValue);
            info[RuzAccMgrAccountStateUserInfoKey] = Json::Int64(r.state);
            NotificationCenter::Default().Post(RuzAccMgrAccountStateDidChangeNotification, nullptr, info);
        }
        env.rt().RunUntilIdle();
        EXPECT_EQ(clients->disconnectsOf(ci), r.disconnects);
        EXPECT_EQ(manager->session() != nullptr, r.business_after);
        EXPECT_EQ(manager->logonSession() != nullptr, r.state == 7);
        EXPECT_EQ(clients->disconnectsOf(li), r.state == 7 ? 0 : 1);
        EXPECT_EQ(ConfigRequests(), requests + r.new_requests);
        // Back to no session for the next row.
        env.acc().changeAccountState(RuzAccMgr::kLoggedOut);
        env.rt().RunUntilIdle();
        // Fatal, because a session left over here would make the counts of the next rows
        // meaningless.
        ASSERT_EQ(manager->session(), nullptr);
    }
}

TEST_F(MqttManager, InterruptedLoginOpensTheLogonSessionForResultsThreeToSeven)
{
    // The range runs past both ends of 3 to 7, so 2, 8 and 9 show that neighbouring results open
    // nothing and send no configuration request.
    for (int64_t result = 2; result <= 9; ++result) {
        SCOPED_TRACE(result);
        flow->result = result;
        const size_t requests = ConfigRequests();
        // Read before the phase change, because the configuration reply can store a new id, while
        // the request must carry the one known when it was sent.
        const std::string stored = RuzSharedStorage::mqttClientId().value_or("");
        Phase(3);
        const bool opens = result >= 3 && result <= 7;
        if (opens) {
            ASSERT_TRUE(Until([&] { return manager->logonSession() != nullptr; }));
            FakeMqttClient* c = clients->last();
            c->accept();
            env.rt().RunUntilIdle();
            // Opened with the account's configuration: offline presence once connected.
            EXPECT_EQ(Presence(c), std::vector<bool>{false});
            EXPECT_EQ(peer->api().ReceivedOn(RuzMqttApi::kConfigPath).back().json()["client_id"], stored);
            EXPECT_TRUE(manager->isLogonVerifySessionConnected());
            EXPECT_EQ(manager->logon_session_clintid(), c->connects[0].client_id);
            // While the logon-verify session is connected its client id is the preferred one.
            EXPECT_EQ(manager->preferredMqttClientId(), c->connects[0].client_id);
        } else {
            env.rt().RunUntilIdle();
            EXPECT_EQ(ConfigRequests(), requests);
            EXPECT_EQ(manager->logonSession(), nullptr);
        }
        // Phases 1 and 2 keep it; 0, 4 and 5 end it.
        for (int64_t phase : {1, 2}) Phase(phase);
        EXPECT_EQ(manager->logonSession() != nullptr, opens);
        // Spreads the three ending phases over the results that open a session: 3 and 6 end with
        // phase 0, 4 and 7 with phase 4, and 5 with phase 5.
        Phase(result % 3 == 0 ? 0 : result % 3 == 1 ? 4 : 5);
        EXPECT_EQ(manager->logonSession(), nullptr);
        if (opens) {
            EXPECT_EQ(clients->disconnectsOf(clients->size() - 1), 1);
        }
    }
}

TEST_F(MqttManager, ActionsAreNormalisedAndHandedToTheDispatcherThenTheObservers)
{
    FakeMqttClient* c = SignInConnected();
    ASSERT_TRUE(c);
    // The fields of `params` are lifted to the top level, but its own `action` must not replace
    // the outer one. The result is type 25 with the title kept; if the inner value won, this
    // message would act as a logout.
    c->deliver(R"({"action":"message","params":{"action":"logout","title":"t-1"}})", "zv/acc/77/2");
    ASSERT_EQ(handler->actions.size(), 1u);
    EXPECT_EQ(handler->actions[0].type, 25);
    EXPECT_EQ(handler->actions[0].response, ParsePayload(R"({"action":"message","title":"t-1"})"));
    ASSERT_EQ(observer->actions.size(), 1u);
    EXPECT_EQ(observer->actions[0].type, 25);
    // Empty, broken, oversized and non-object payloads reach nobody.
    const std::vector<std::string> bad_payloads{std::string(), "{broken", "[1,2]",
                                                "{\"action\":\"logout\",\"x\":\"" + std::string(300 * 1024, 'a') + "\"}",
                                                std::string(100, '[') + std::string(100, ']')};
    // The long payload is well-formed JSON with a known action, so only its size of over 300 KB
    // can stop it. The nested brackets are well formed too, but are 100 levels deep and hold no
    // object.
    for (const std::string& bad : bad_payloads)
        c->deliver(bad, "zv/acc/77/2");
    EXPECT_EQ(handler->actions.size(), 1u);
    // A run of 64 letters would appear in the log if the oversized payload were written out, even
    // in part beyond that length.
    EXPECT_EQ(env.log().Count(std::string(64, 'a')), 0u);
}

TEST_F(MqttManager, RetainedCampaignsOnTheAccountsFirstTopicAreCleared)
{
    FakeMqttClient* c = SignInConnected();
    ASSERT_TRUE(c);
    const std::string mine = c->connects[0].client_id;
    // Clearing needs the account's own first topic and a trigger type of 1, given as number or
    // string and under either spelling of the key. A foreign client id does not prevent it, unlike
    // for the actions in the filter test.
    struct Row {
        const char* topic;
        const char* payload;
        bool cleared;
    } rows[] = {
        {"zv/acc/77/1", R"({"action":"campaign","trigger_type_id":1})", true},
        {"zv/acc/77/1", R"({"action":"campaign","trigger_type-id":"1"})", true},
        {"zv/acc/77/1", R"({"action":"campaign","trigger_type_id":1,"mqtt_client_id":"someone-else"})", true},
        {"zv/acc/77/1", R"({"action":"campaign","trigger_type_id":2})", false},
        {"zv/acc/77/2", R"({"action":"campaign","trigger_type_id":1})", false},
        {"zv/acc/78/1", R"({"action":"campaign","trigger_type_id":1})", false},
        {"zv/77", R"({"action":"campaign","trigger_type_id":1})", false},
        {"zv/acc/77/1", R"({"action":"campaign"})", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.topic) + " " + r.payload);
        // Several rows share a topic, so each row looks only at what its own delivery added.
        const size_t before = c->publishedOn(r.topic).size();
        c->deliver(r.payload, r.topic, true);
        const auto after = c->publishedOn(r.topic);
        // Fatal, so that back() below is not called on an empty list.
        ASSERT_EQ(after.size(), before + (r.cleared ? 1 : 0));
        if (r.cleared) {
            // In MQTT an empty payload published with the retain flag removes the message the
            // broker holds for that topic. Without the flag the old campaign would be delivered
            // again at the next subscription.
            EXPECT_EQ(after.back().payload, "");
            EXPECT_TRUE(after.back().retain);
            EXPECT_EQ(after.back().qos, 0);
        }
    }
    (void)mine;
}

TEST_F(MqttManager, TheClientIdFilterGuardsActionsAndTheAuthenticationTopic)
{
    FakeMqttClient* c = SignInConnected();
    ASSERT_TRUE(c);
    const std::string mine = c->connects[0].client_id;
    struct Row {
        const char* name;
        std::string topic;
        std::string payload;
        // The codes expected, in order. An empty list means the message is dropped. In the last
        // row the topic's 05 counts as 5, and one message gives two codes: 23 for the result and
        // then 4 for its action.
        std::vector<int64_t> types;
    } rows[] = {
        {"own action", "zv/acc/77/2", R"({"action":"change-dns","mqtt_client_id":")" + mine + R"("})", {15}},
        {"action without id", "zv/acc/77/2", R"({"action":"change-dns"})", {15}},
        {"another client's action", "zv/acc/77/2", R"({"action":"change-dns","mqtt_client_id":"other-1"})", {}},
        {"auth result true", "zv/auth/x/5", R"({"result":true})", {23}},
        {"auth result false", "zv/auth/x/5", R"({"result":false})", {24}},
        {"auth result for another client", "zv/auth/x/5", R"({"result":true,"mqtt_client_id":"other-1"})", {}},
        {"auth topic with an action", "zv/auth/x/05", R"({"result":true,"action":"reset"})", {23, 4}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Both records are emptied for each row, so the whole lists can be compared and an extra
        // code fails as much as a missing one.
        handler->actions.clear();
        observer->actions.clear();
        c->deliver(r.payload, r.topic);
        std::vector<int64_t> got, seen;
        for (const auto& a : handler->actions) got.push_back(a.type);
        for (const auto& a : observer->actions) seen.push_back(a.type);
        EXPECT_EQ(got, r.types);
        EXPECT_EQ(seen, r.types);
    }
}

TEST_F(MqttManager, OwnPresenceIsIgnoredAndOtherTerminalsAreHandedOn)
{
    FakeMqttClient* c = SignInConnected();
    ASSERT_TRUE(c);
    const std::string mine = c->connects[0].client_id;
    c->deliver(RuzMqttOnlineMessage{mine, true, 4}.jsonText(), "zv/acc/77/presence");
    // A record without a client id cannot be told apart from the manager's own, and is ignored in
    // the same way.
    c->deliver(R"({"is_online":true,"terminal":1})", "zv/acc/77/presence");
    EXPECT_TRUE(handler->terminals.empty());
    c->deliver(RuzMqttOnlineMessage{"phone-1", true, 1}.jsonText(), "zv/acc/77/presence");
    // Strings are accepted for both values: "0" is read as offline and "4" as terminal 4.
    c->deliver(R"({"client_id":"pc-2","is_online":"0","terminal":"4"})", "zv/acc/77/presence");
    const std::vector<std::pair<bool, int64_t>> want{{true, 1}, {false, 4}};
    EXPECT_EQ(handler->terminals, want);
    EXPECT_EQ(observer->terminals, want);
    EXPECT_TRUE(handler->actions.empty());
}

TEST_F(MqttManager, CodesTwoFourAndTwentyOneActOnTheSessionsFirst)
{
    FakeMqttClient* c = SignInConnected();
    ASSERT_TRUE(c);
    // A logout caused by a change of device makes the manager publish offline before the action is
    // handed on.
    c->deliver(R"({"action":"logout","from":"change-device"})", "zv/acc/77/2");
    env.rt().RunUntilIdle();
    EXPECT_EQ(Presence(c), (std::vector<bool>{true, false}));
    EXPECT_EQ(c->disconnects, 0);  // the dispatcher's logout disconnects it
    c->deliver(R"({"action":"logout","from":"elsewhere"})", "zv/acc/77/2");
    env.rt().RunUntilIdle();
    // Still two records: a logout from elsewhere publishes nothing here, yet it reaches the
    // handler as code 2.
    EXPECT_EQ(Presence(c).size(), 2u);
    ASSERT_EQ(handler->actions.size(), 2u);
    EXPECT_EQ(handler->actions[1].type, 2);

    for (const char* action : {"reset", "2fa-deny-auth", "mca-deny-auth"}) {
        SCOPED_TRACE(action);
        manager->connectLogonVerifySessionWithAnonymous(true);
        ASSERT_TRUE(Until([&] { return manager->logonSession() != nullptr; }));
        const size_t li = clients->size() - 1;
        clients->last()->accept();
        env.rt().RunUntilIdle();
        c->deliver(std::string(R"({"action":")") + action + "\"}", "zv/acc/77/2");
        // Checked without draining the loop first, so the logon-verify session must already be
        // gone when the delivery returns.
        EXPECT_EQ(manager->logonSession(), nullptr);
        EXPECT_EQ(clients->disconnectsOf(li), 1);
        EXPECT_EQ(handler->actions.back().type, std::string(action) == "reset" ? 4 : 21);
    }
}

TEST_F(MqttManager, ADropIsReconnectedOnceAndAnAsleepDropWaitsForTheWake)
{
    FakeMqttClient* c = SignInConnected();
    ASSERT_TRUE(c);
    c->fail("lost");
    env.rt().RunUntilIdle();
    // The drop only schedules a reconnect. The attempt is counted now, but the second connect
    // comes when the 5000 ms have passed.
    EXPECT_EQ(manager->session()->reconnectCount(), 1);
    EXPECT_EQ(c->connects.size(), 1u);
    env.rt().Advance(5000);
    ASSERT_EQ(c->connects.size(), 2u);
    c->accept();
    env.rt().RunUntilIdle();
    // A successful connect sets the count back to 0, so a later drop starts again from the
    // beginning.
    EXPECT_EQ(manager->session()->reconnectCount(), 0);
    EXPECT_EQ(Presence(c).back(), true);
    const size_t presences = Presence(c).size();

    // Asleep: the drop stays down, however long.
    notify->alive = false;
    c->fail("lost while asleep");
    // Ten minutes is far beyond the first delay of 5 s, so a reconnect that had been scheduled in
    // spite of the sleep would show up.
    env.rt().Advance(600000);
    EXPECT_EQ(c->connects.size(), 2u);
    EXPECT_FALSE(manager->session()->hasScheduledReconnect());
    // Awake again: one reconnect at once, online once connected.
    notify->alive = true;
    ASSERT_EQ(notify->observerArray().count(), 1);
    for (const auto& o : notify->observerArray().allObjects()) o->receivedSystemAlive();
    // No time has passed and the loop has not run since the wake, so the connect was made inside
    // the call.
    ASSERT_EQ(c->connects.size(), 3u);
    for (const auto& o : RuzMacNotifyUtility::share()->observerArray().allObjects()) o->receivedSystemAlive();
    EXPECT_EQ(c->connects.size(), 3u);  // connecting already
    c->accept();
    env.rt().RunUntilIdle();
    // Exactly one more record: the second wake, which came while connecting, did not add an online
    // announcement of its own.
    EXPECT_EQ(Presence(c).size(), presences + 1);
    EXPECT_TRUE(Presence(c).back());

    // Logged out: a drop of nothing; the manager's session is gone.
    env.acc().changeAccountState(RuzAccMgr::kLoggedOut);
    env.rt().RunUntilIdle();
    const size_t made = clients->size();
    for (const auto& o : RuzMacNotifyUtility::share()->observerArray().allObjects()) o->receivedSystemAlive();
    env.rt().Advance(100000);
    EXPECT_EQ(clients->size(), made);
    // The client may already be gone with its session. If it remains, its three connects are the
    // sign-in, the reconnect after the drop and the wake.
    if (FakeMqttClient* left = clients->at(0)) EXPECT_EQ(left->connects.size(), 3u);
}

TEST_F(MqttManager, ReplacingTheBusinessSessionDisconnectsItAndCancelsItsReconnect)
{
    FakeMqttClient* first = SignInConnected();
    ASSERT_TRUE(first);
    first->fail("lost");
    env.rt().RunUntilIdle();
    // The replacement has to meet a pending reconnect, or the last check would prove nothing about
    // cancelling it.
    ASSERT_TRUE(manager->session()->hasScheduledReconnect());
    bool done = false;
    manager->connectMqttserver([&](const MqttOptionalError&) { done = true; });
    ASSERT_TRUE(Until([&] { return clients->size() == 2 && !clients->last()->connects.empty(); }));
    FakeMqttClient* second = clients->last();
    EXPECT_EQ(second->connects[0].client_id, RuzSharedStorage::mqttClientId().value_or(""));
    second->accept();
    env.rt().RunUntilIdle();
    EXPECT_TRUE(done);
    // The first never connects again, even after its delay.
    env.rt().Advance(100000);
    // One connect is the original sign-in. A second would put two business sessions on the broker
    // at once.
    if (FakeMqttClient* f = clients->at(0)) EXPECT_EQ(f->connects.size(), 1u);
}

TEST_F(MqttManager, AFailedConfigurationIsAskedAgainWhileSignedIn)
{
    peer->api().SetOverride("POST", RuzMqttApi::kConfigPath, 500, R"({"code":500001,"message":"busy"})");
    env.acc().changeAccountState(RuzAccMgr::kLoggedIn);
    // The request reaches the peer before its reply has been handled. Waiting for the log line too
    // makes sure the retry has been set up before the clock is moved.
    ASSERT_TRUE(Until([&] { return ConfigRequests() == 1 && env.log().Count("asked again in 5 s") == 1; }));
    // The wait doubles from 5 s and stays at 80 s. Stopping 1 ms short, at 4999 ms for the first,
    // shows the request is not early, and the last millisecond shows it is not late.
    for (int64_t delay : {5, 10, 20, 40, 80, 80}) {
        SCOPED_TRACE(delay);
        const size_t before = ConfigRequests();
        env.rt().Advance(delay * 1000 - 1);
        EXPECT_EQ(ConfigRequests(), before);
        env.rt().Advance(1);
        ASSERT_TRUE(Until([&] { return ConfigRequests() == before + 1; }));
        // The next timer exists only once the failed reply has been handled. Advancing before that
        // would use up the time without firing it.
        ASSERT_TRUE(Until([&] { return env.rt().PendingDelayed() > 0; }));
    }
    peer->api().ClearOverrides();
    // The delay is still at its limit of 80 s, so this step releases the first request that
    // succeeds.
    env.rt().Advance(80000);
    ASSERT_TRUE(Until([&] { return clients->size() == 1 && !clients->last()->connects.empty(); }));
    // Signed out: no more requests.
    env.acc().changeAccountState(RuzAccMgr::kLoggedOut);
    peer->api().SetOverride("POST", RuzMqttApi::kConfigPath, 500, R"({"code":500001})");
    const size_t after = ConfigRequests();
    // Ten minutes covers several of the longest delays, so a retry that survived the logout would
    // be counted.
    env.rt().Advance(600000);
    env.rt().RunUntilIdle();
    EXPECT_EQ(ConfigRequests(), after);
    peer->api().ClearOverrides();
}

TEST_F(MqttManager, ClientIdRequestHandsBackTheAssignedId)
{
    std::optional<std::string> got;
    bool done = false;
    manager->initializeClientidSuccess(
        [&](const std::optional<std::string>& id) {
            got = id;
            done = true;
        },
        [&](int64_t, const std::string&, const Json::Value&) { done = true; });
    ASSERT_TRUE(Until([&] { return done; }));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got, RuzSharedStorage::mqttClientId());
    EXPECT_EQ(manager->mqtt_client_id(), got);
    // With no logon-verify session the preferred id falls back to the assigned one.
    EXPECT_EQ(manager->preferredMqttClientId(), *got);
    EXPECT_FALSE(manager->isLogonVerifySessionConnected());
    EXPECT_EQ(manager->logon_session_clintid(), "");
}

}  // namespace

TEST_F(MqttManager, AConfigurationNamingNoBrokerOpensNoSessionAndAsksNothingMore)
{
    peer->api().SetMqttBroker("", 0, 0, "");
    env.acc().changeAccountState(RuzAccMgr::kLoggedIn);
    // No client will appear, so the log line is the only sign that the reply has been handled.
    ASSERT_TRUE(Until([&] { return env.log().Count("the configuration names no broker: no business session") == 1; }));
    env.rt().Advance(600000);
    env.rt().RunUntilIdle();
    EXPECT_EQ(clients->size(), 0u);
    // A reply that names no broker is an answer and not a failure, so the retry that would first
    // come after 5 s does not start.
    EXPECT_EQ(ConfigRequests(), 1u);
    EXPECT_EQ(manager->session(), nullptr);
    // The client id was still stored, and the logon check makes no session either.
    EXPECT_TRUE(RuzSharedStorage::mqttClientId().has_value());
    env.acc().changeAccountState(RuzAccMgr::kLoggedOut);
    // Result 3 with phase 3 normally opens a logon-verify session, so the missing broker is what
    // prevents it here.
    flow->result = 3;
    Phase(3);
    ASSERT_TRUE(Until([&] { return env.log().Count("no logon-verify session") == 1; }));
    EXPECT_EQ(clients->size(), 0u);
}

TEST_F(MqttManager, AWillQosThatIsNoMqttQosGoesAtZeroWithAWarning)
{
    // 257 is there because its low byte is 1: cut to eight bits before the check, it would pass as
    // a valid QoS. In the same way -1 would become 255.
    for (int64_t qos : {int64_t{0}, int64_t{2}, int64_t{3}, int64_t{257}, int64_t{-1}}) {
        SCOPED_TRACE(qos);
        RuzMqttConfig c;
        c.client_id = "zvmq-qos-check";
        c.mqtt_broker.domain = "127.0.0.1";
        c.mqtt_broker.port = 1883;
        c.mqtt_broker.will_topic = "zv/acc/77/presence";
        c.mqtt_broker.will_qos = qos;
        const size_t warnings = env.log().Count("is no MQTT QoS: the will goes at QoS 0");
        const size_t made = clients->size();
        // The session is built directly and with an empty delegate, so the will QoS is checked
        // without the manager taking part.
        auto s = RuzMqttSession_main::initWithDictionary(c, std::weak_ptr<RuzMqttSessionDelegate>());
        s->connectWithConnectHandler(nullptr);
        ASSERT_TRUE(Until([&] { return clients->size() > made && !clients->last()->connects.empty(); }));
        const bool valid = qos >= 0 && qos <= 2;
        EXPECT_EQ(clients->last()->connects.back().will_qos, valid ? qos : 0);
        // The log builds up over the passes, so the warning is counted as a difference: one more
        // for 3, 257 and -1, and none for 0 and 2.
        EXPECT_EQ(env.log().Count("is no MQTT QoS: the will goes at QoS 0"), warnings + (valid ? 0 : 1));
        s->disconnect();
        env.rt().RunUntilIdle();
    }
}
