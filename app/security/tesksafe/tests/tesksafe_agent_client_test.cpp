// The agent client against the agent's stand-in on loopback, on the virtual
// clock of the manual runtime (the requests are real; the 1-, 5- and 30-s
// pauses are the clock's).
#include "app/security/tesksafe/ruz_tesksafe_agent_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/api/ruz_acc_mgr.h"
#include "app/api/tests/api_test_env.h"
#include "app/api/tests/pipeline_support.h"
#include "platform/process/process_system.h"
#include "testing/tesksafe/tesksafe_agent.h"

namespace {

// Takes the place of the program around the client: it gives fixed device facts and records each
// effect the client carries out. Its callbacks run inside the call, so with this host a
// configuration or a report is finished when the call returns.
class RecordingTesksafeHost : public TesksafeHost {
public:
    StartFacts startFacts() override
    {
        // These values come back in the start line that MemberListStartsOnceWithItsFieldsThenPolls
        // expects; the server is not among them, as it comes from the configuration.
        return {deviceUuid(), "u-42", "net-7", "sn-1", "memo text", "host-a", "198.51.100.7", "Linux 12"};
    }
    // 36 characters long, which the agent's records show as "#36".
    std::string deviceUuid() override { return "0123456789abcdef0123456789abcdef0123"; }
    std::string hostName() override { return "host-a"; }
    std::string memo() override { return "memo text"; }
    std::string currentMemberSn() override { return "sn-1"; }
    bool isLogon() override { return true; }
    bool autoConnectAfterLogon() override { return auto_connect; }
    void disconnectVpnWithUser() override { ++disconnects; }
    void startVpnConnect() override { ++connects; }
    void openSaveAlert(const std::string& type, const std::string& path) override
    {
        // alerts keeps the history and alert_up the present state, so showing the same alert again
        // adds an entry.
        alerts.push_back(type + "|" + path);
        alert_up = true;
    }
    void closeSaveAlert() override { alert_up = false; }
    void requestConfig(const std::string&, ConfigDone done) override
    {
        ++config_requests;
        // Hands over config as it is at this moment, so a test has to set it before it calls
        // _getConfig.
        done(config);
    }
    void postReport(const Json::Value& body, ReportDone done) override
    {
        reports.push_back(body);
        done(true, 200, "");
    }
    int64_t peerUidOfConnection(int socket) override
    {
        // Asks the real system, because ListenerOfAnotherUserGetsNothing depends on the true owner
        // of the listening socket.
        return zv::platform::ProcessSystem().PeerUidOfConnection(socket);
    }

    // Read by the client when an alert is lifted; false lets a test keep the VPN off after the
    // agent says safe.
    bool auto_connect = true;
    int disconnects = 0, connects = 0, config_requests = 0;
    bool alert_up = false;
    std::vector<std::string> alerts;
    std::vector<Json::Value> reports;
    Json::Value config;
};

Json::Value TesksafeConfigJson(bool trust, const Json::Value& types)
{
    Json::Value c;
    c["server_domain"] = "sec.example";
    c["is_trust"] = trust;
    c["security_policy"]["enabled"] = true;
    c["security_policy"]["malware_type"] = types;
    // An empty list rather than none: a trust message can add its MD5 only to a list that was
    // delivered.
    c["security_policy"]["trust_md5"] = Json::Value(Json::arrayValue);
    return c;
}

// One threat entry as the agent reports it.
Json::Value ThreatEntry(int pid, const std::string& path, const std::string& type, const std::string& md5)
{
    Json::Value t;
    // Sent as a number; the client's maps hold it as text, "4242" for 4242.
    t["pid"] = pid;
    t["filePath"] = path;
    t["malware_type"] = type;
    t["md5"] = md5;
    return t;
}

// The type is in capitals while the fixture's policy says "trojan", so each test using it also
// covers the match without regard to case. Alerts and reports keep the spelling "TROJAN".
Json::Value TrojanEntries()
{
    Json::Value e(Json::arrayValue);
    e.append(ThreatEntry(4242, "/opt/bad/evil.bin", "TROJAN", "d41d8cd98f00b204e9800998ecf8427e"));
    return e;
}

// Runs the client with a fresh agent and a recording host for each test. The clock moves only
// through Advance, while replies arrive in real time, so tests wait with Until for a reply and use
// Advance for a pause.
class TesksafeAgentClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(agent_.Start(0, error)) << error;
        Json::Value types(Json::arrayValue);
        types.append("trojan");
        // Set before a client exists; a test that needs another policy replaces it before
        // MakeClient.
        host_->config = TesksafeConfigJson(false, types);
    }
    void TearDown() override
    {
        // The client goes first, while the agent is still there to answer.
        client_.reset();
        agent_.Stop();
    }
    // uid is the user who must own the listening end. The default is the user running the test, to
    // whom the agent's socket belongs.
    void MakeClient(int64_t uid = static_cast<int64_t>(::getuid()))
    {
        client_ = RuzTesksafeAgentClient::MakeDetached(agent_.url(), uid, host_);
    }
    // Configuration, then a VPN with a member list: the agent started and polled once.
    void StartRunning()
    {
        MakeClient();
        // The configuration comes first: it brings the server name for the start and the trust
        // flag that can forbid one.
        client_->_getConfig();
        client_->memberArrUpdate(std::make_shared<std::vector<VpnListItem>>());
        ASSERT_TRUE(env_.Until([&] { return agent_.Count("state") >= 1 && client_->startStatus() == 2; }));
        // Waits until the first answer has been read and the pause after it is on the clock.
        // Without this, NextPoll could advance the clock before the pause exists, and the poll
        // would not go out.
        ASSERT_TRUE(env_.Until([&] { return agent_.Count("state") == 1 && env_.rt().PendingDelayed() > 0; }));
    }
    // The pause after a reply, then the held state-change request.
    void NextPoll(size_t n)
    {
        env_.rt().Advance(RuzTesksafeAgentClient::kPollPauseMs);
        // n is the total since the start of the test, not the number of new requests: the second
        // call in a test passes 2. On return the agent holds the request, so a change of state
        // made next answers it.
        ASSERT_TRUE(env_.Until([&] { return agent_.Count("state_change timeout=25") >= n; }));
    }

    // Declared first and therefore destroyed last, after the agent, the host and the client that
    // use its runtime.
    apitest::Env env_;
    zv_test::TesksafeAgent agent_;
    std::shared_ptr<RecordingTesksafeHost> host_ = std::make_shared<RecordingTesksafeHost>();
    std::shared_ptr<RuzTesksafeAgentClient> client_;
};

TEST_F(TesksafeAgentClientTest, AgentDownRetriesStartAndSetEvery30s)
{
    // Down before the client exists, so that the very first start and set fail.
    agent_.Control(R"({"cmd":"down"})");
    MakeClient();
    client_->_getConfig();
    client_->memberArrUpdate(std::make_shared<std::vector<VpnListItem>>());
    ASSERT_TRUE(env_.Until([&] {
        return env_.log().Count("tesksafe start failed") == 1 && env_.log().Count("tesksafe set failed") == 1;
    }));
    // One second short of the retry: 29000 ms brings nothing, and the 1000 ms after it complete
    // the 30 s.
    env_.rt().Advance(29000);
    EXPECT_EQ(env_.log().Count("tesksafe start failed"), 1u);
    env_.rt().Advance(1000);
    ASSERT_TRUE(env_.Until([&] {
        return env_.log().Count("tesksafe start failed") == 2 && env_.log().Count("tesksafe set failed") == 2;
    }));
    agent_.Control(R"({"cmd":"up"})");
    env_.rt().Advance(30000);
    ASSERT_TRUE(env_.Until([&] { return client_->startStatus() == 2 && agent_.Count("state") == 1; }));
    // Failed tries never reached the agent, so after two failures each it has seen just one start
    // and one set.
    EXPECT_EQ(agent_.Count("start "), 1u);
    EXPECT_EQ(agent_.Count("set "), 1u);
}

TEST_F(TesksafeAgentClientTest, MemberListStartsOnceWithItsFieldsThenPolls)
{
    StartRunning();
    // The identity carries the server name from the configuration.
    EXPECT_EQ(agent_.Count("set id=#36 server=sec.example"), 1u);
    ASSERT_EQ(agent_.Count("start "), 1u);
    std::string start;
    for (const auto& r : agent_.Records())
        if (r.rfind("start ", 0) == 0) start = r;
    // Compares the whole line, so a swapped or missing field shows. The server is the configured
    // one; the other values are those of startFacts.
    EXPECT_EQ(start,
              "start client_id=#36 user_id=u-42 server=sec.example network_id=net-7 member=sn-1 memo=memo text "
              "machine_name=host-a public_ip=198.51.100.7 machine_os=Linux 12");
    // A second member list while running starts nothing.
    client_->memberArrUpdate(std::make_shared<std::vector<VpnListItem>>());
    // Lets work queued by the second list run first; otherwise a second start could still be
    // waiting when it is counted.
    env_.rt().RunUntilIdle();
    NextPoll(1);
    EXPECT_EQ(agent_.Count("start "), 1u);
}

TEST_F(TesksafeAgentClientTest, ThreatClosesVpnAlertsReportsAndSafeLiftsIt)
{
    StartRunning();
    // The poll must be out before the threats are set, as it is the request that brings them back.
    NextPoll(1);
    agent_.SetThreats(TrojanEntries());
    // The report is the last effect of a new threat, after the disconnect and the alert, so once
    // it is there the other two can be checked without waiting.
    ASSERT_TRUE(env_.Until([&] { return host_->reports.size() == 1; }));
    EXPECT_EQ(host_->disconnects, 1);
    ASSERT_EQ(host_->alerts, (std::vector<std::string>{"TROJAN|/opt/bad/evil.bin"}));
    const Json::Value& ev = host_->reports[0]["event"];
    EXPECT_EQ(host_->reports[0]["network_id"].asString(), "net-7");
    EXPECT_EQ(ev["malware_type"].asString(), "TROJAN");
    EXPECT_EQ(ev["file_path"].asString(), "/opt/bad/evil.bin");
    // Here "uid" carries the member's "sn-1" and not the user id "u-42".
    EXPECT_EQ(ev["uid"].asString(), "sn-1");
    EXPECT_EQ(ev["device_name"].asString(), "host-a");

    // The barrier keeps the VPN off and shows the alert again.
    EXPECT_FALSE(client_->checkSafeStatus());
    // The barrier answers at once but its effects are only scheduled; the second alert appears
    // when the loop runs.
    env_.rt().RunUntilIdle();
    EXPECT_EQ(host_->alerts.size(), 2u);
    // Still 1: with the alert up, checkSafeStatus queues no further disconnect.
    EXPECT_EQ(host_->disconnects, 1);

    NextPoll(2);
    agent_.SetSafe();
    ASSERT_TRUE(env_.Until([&] { return !host_->alert_up; }));
    // One reconnect, because the alert was up when the safe reply came and automatic connect is
    // on.
    EXPECT_EQ(host_->connects, 1);
    EXPECT_TRUE(client_->checkSafeStatus());
    // Neither the repeated alert nor lifting it sends a report.
    EXPECT_EQ(host_->reports.size(), 1u);
}

TEST_F(TesksafeAgentClientTest, SafeWithoutAutomaticConnectLeavesTheVpnOff)
{
    // The alert must still close when the agent says safe; only the reconnect is left out.
    host_->auto_connect = false;
    StartRunning();
    NextPoll(1);
    agent_.SetThreats(TrojanEntries());
    ASSERT_TRUE(env_.Until([&] { return host_->alert_up; }));
    NextPoll(2);
    agent_.SetSafe();
    ASSERT_TRUE(env_.Until([&] { return !host_->alert_up; }));
    EXPECT_EQ(host_->connects, 0);
}

TEST_F(TesksafeAgentClientTest, GarbageKeepsTheKnownThreats)
{
    StartRunning();
    NextPoll(1);
    agent_.SetThreats(TrojanEntries());
    ASSERT_TRUE(env_.Until([&] { return host_->alert_up; }));
    NextPoll(2);
    agent_.Control(R"({"cmd":"garbage"})");
    // A pause on the clock again means the bad reply has been read. The count stays at 2 because
    // the next poll needs the clock to move.
    ASSERT_TRUE(env_.Until([&] { return env_.rt().PendingDelayed() > 0 && agent_.Count("state_change") == 2; }));
    env_.rt().RunUntilIdle();
    // The reply is ignored, so the maps and the alert stay, and the barrier still refuses.
    EXPECT_EQ(client_->policy().untrusted().size(), 1u);
    EXPECT_TRUE(host_->alert_up);
    EXPECT_FALSE(client_->checkSafeStatus());
}

TEST_F(TesksafeAgentClientTest, TrustedDeviceSendsNoStartAndConnects)
{
    // The trust flag is on and the list of types is empty.
    host_->config = TesksafeConfigJson(true, Json::Value(Json::arrayValue));
    MakeClient();
    client_->_getConfig();
    client_->memberArrUpdate(std::make_shared<std::vector<VpnListItem>>());
    // A trusted device still sends its identity; only the start is held back.
    ASSERT_TRUE(env_.Until([&] { return agent_.Count("set ") == 1; }));
    // Longer than the 30 s retry pause, so a start that was merely put off would show up here.
    env_.rt().Advance(31000);
    EXPECT_EQ(agent_.Count("start "), 0u);
    EXPECT_TRUE(client_->checkSafeStatus());
}

TEST_F(TesksafeAgentClientTest, LogoutUnsetsThenStopsAndTheNextLoginSetsAgain)
{
    StartRunning();
    Json::Value info;
    // The test sends 0 for the logout and 2 for the login that follows.
    info[RuzAccMgrAccountStateUserInfoKey] = 0;
    client_->_onAccountStateDidChange(info);
    // Both go out at once, the clear first; each has a connection of its own.
    ASSERT_TRUE(env_.Until([&] {
        // Checks only that both arrived and the client is stopped; with two connections the order
        // of arrival is open.
        return agent_.Count("stop") == 1 && agent_.Count("unset") == 1 && client_->startStatus() == 0;
    }));
    info[RuzAccMgrAccountStateUserInfoKey] = 2;
    client_->_onAccountStateDidChange(info);
    // The first of the two came from StartRunning, so the login sent exactly one more.
    ASSERT_TRUE(env_.Until([&] { return agent_.Count("set id=") == 2; }));
}

TEST_F(TesksafeAgentClientTest, ConfigActionsRefetchAndTrustActionsReclassify)
{
    StartRunning();
    // Five types go out, but the total of 5 requests includes the one from StartRunning, so four
    // of them fetch the configuration again.
    for (int64_t type : {16, 17, 18, 28, 20}) client_->receiveMqttActionWithType(type, Json::Value());
    env_.rt().RunUntilIdle();
    EXPECT_EQ(host_->config_requests, 5);  // the first and one per reloading action
    NextPoll(1);
    agent_.SetThreats(TrojanEntries());
    ASSERT_TRUE(env_.Until([&] { return host_->alert_up; }));
    Json::Value msg;
    msg["trust"] = true;
    msg["md5"] = "d41d8cd98f00b204e9800998ecf8427e";
    // The MD5 joins the delivered empty list, pid 4242 moves to the trusted map and, as no
    // untrusted threat is left, the alert is lifted.
    client_->receiveMqttActionWithType(19, msg);
    env_.rt().RunUntilIdle();
    EXPECT_FALSE(host_->alert_up);
    EXPECT_TRUE(client_->checkSafeStatus());
    msg["trust"] = false;
    // The MD5 leaves the list again, so the same threat, known without a new poll, is untrusted
    // and opens the alert a second time.
    client_->receiveMqttActionWithType(19, msg);
    env_.rt().RunUntilIdle();
    EXPECT_TRUE(host_->alert_up);
    // One report for each time the alert was opened by a classification.
    EXPECT_EQ(host_->reports.size(), 2u);
}

TEST_F(TesksafeAgentClientTest, ListenerOfAnotherUserGetsNothing)
{
    // The client expects an owner one above the real one, so the agent looks like another user's
    // process.
    MakeClient(static_cast<int64_t>(::getuid()) + 1);
    client_->_getConfig();
    client_->memberArrUpdate(std::make_shared<std::vector<VpnListItem>>());
    ASSERT_TRUE(env_.Until([&] { return env_.log().Count("tesksafe start failed") == 1; }));
    // Twice, because the start and the set each make a connection and each is checked.
    EXPECT_EQ(env_.log().Count("the listening end belongs to uid " + std::to_string(::getuid())), 2u)
        << env_.log().All();
    // Empty records show that the owner is checked before a request is sent.
    EXPECT_TRUE(agent_.Records().empty());
}

TEST_F(TesksafeAgentClientTest, StopDuringPollCancelsItAndAStartWaitsForTheStop)
{
    StartRunning();
    // A poll is held by the agent when the stop comes, so the stop has something to cancel.
    NextPoll(1);
    client_->_stop();
    client_->_start();  // deferred while the stop is out
    ASSERT_TRUE(env_.Until([&] { return client_->startStatus() == 0; }));
    // The stop is answered, yet the second start has not gone out: it waits for the clock, which
    // has not moved.
    EXPECT_EQ(agent_.Count("start "), 1u);
    env_.rt().Advance(RuzTesksafeAgentClient::kDeferMs);
    ASSERT_TRUE(env_.Until([&] { return agent_.Count("start ") == 2 && client_->startStatus() == 2; }));
}

TEST_F(TesksafeAgentClientTest, AStartWaitsAtMostThirtyDeferralsForAnUnansweredStop)
{
    StartRunning();
    agent_.Control(R"({"cmd":"stall_stop"})");
    client_->_stop();
    // The stop has to be at the agent, and unanswered, before the start is asked for; otherwise
    // the deferrals would not be what is tested.
    ASSERT_TRUE(agent_.WaitFor("stop", 1, 10000));
    client_->_start();
    // One deferral short of the limit of 30.
    env_.rt().Advance(29 * RuzTesksafeAgentClient::kDeferMs);
    // The condition never holds, so this simply runs the loop for its full time and gives a start
    // sent too early the chance to arrive.
    env_.rt().RunUntil([] { return false; }, 200);
    EXPECT_EQ(agent_.Count("start "), 1u);
    // 1 is the status while a stop is unanswered; 0 is stopped and 2 running.
    EXPECT_EQ(client_->startStatus(), 1);
    // The thirtieth deferral is the last: the start goes out although the stop has no answer.
    env_.rt().Advance(RuzTesksafeAgentClient::kDeferMs);
    ASSERT_TRUE(env_.Until([&] { return agent_.Count("start ") == 2; }));
    // The start's reply while stopping changes nothing.
    env_.rt().RunUntil([] { return false; }, 200);
    EXPECT_EQ(client_->startStatus(), 1);
}

// The web-API half through the program's own request layer against the test
// peer over TLS: the configuration is the account's "terminal_security" entry
// and the peer receives the report. The rest of the host stays recorded.
class PeerTesksafeHost final : public RecordingTesksafeHost {
public:
    void requestConfig(const std::string& uuid, ConfigDone done) override
    {
        ++config_requests;
        program_.requestConfig(uuid, [this, done](const Json::Value& reply) {
            // Stored in the same callback that hands the reply to the client, so config turning
            // into an object tells Connect that the reply has come.
            config = reply;
            if (done) done(reply);
        });
    }
    void postReport(const Json::Value& body, ReportDone done) override
    {
        reports.push_back(body);
        program_.postReport(body, [this, done](bool ok, int64_t status, const std::string& message) {
            // For a success with status 200 and no message this gives "1 200 ", with the blank at
            // the end.
            report_results.push_back(std::to_string(ok) + " " + std::to_string(status) + " " + message);
            if (done) done(ok, status, message);
        });
    }
    std::vector<std::string> report_results;

private:
    ProgramTesksafeHost program_;
};

// Adds the local agent to the peer fixture and signs in as frank, whose account supplies the
// configuration.
class TesksafeClientWithPeer : public apitest::PeerFixture {
protected:
    void SetUp() override
    {
        apitest::PeerFixture::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function, so without this the sign-in
        // would use a peer that may not be there.
        if (HasFatalFailure()) return;
        env.acc().signIn(peer->api().IssueTokens("frank").first);
    }
    void TearDown() override
    {
        // Client, agent, then the peer: each goes before what it talks to.
        client_.reset();
        agent_.Stop();
        apitest::PeerFixture::TearDown();
    }
    // Takes the agent's address so that a test can also name a port where nothing listens.
    void Connect(const std::string& agentUrl)
    {
        client_ = RuzTesksafeAgentClient::MakeDetached(agentUrl, static_cast<int64_t>(::getuid()), host_);
        client_->_getConfig();
        // Here the configuration comes over the network, not inside the call, so the member list
        // has to wait for it; the start needs its server name.
        ASSERT_TRUE(env.Until([&] { return host_->config.isObject(); }));
        client_->memberArrUpdate(std::make_shared<std::vector<VpnListItem>>());
    }

    zv_test::TesksafeAgent agent_;
    std::shared_ptr<PeerTesksafeHost> host_ = std::make_shared<PeerTesksafeHost>();
    std::shared_ptr<RuzTesksafeAgentClient> client_;
};

TEST_F(TesksafeClientWithPeer, ConfigurationFromTheAccountAndTheReportReachesThePeer)
{
    std::string error;
    ASSERT_TRUE(agent_.Start(0, error)) << error;
    Connect(agent_.url());
    // The identity ("/set", sent when the configuration arrives) and the start
    // go out on connections of their own: either may reach the agent first.
    ASSERT_TRUE(env.Until([&] {
        return client_->startStatus() == 2 && agent_.Count("state") == 1 &&
               agent_.Count("set id=#36 server=tesksafe.example.test") >= 1;
    }));
    const auto asked = peer->api().ReceivedOn("/v1/terminal-security/client-risk-member-trust");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].query_params().at("device_token"), host_->deviceUuid());
    EXPECT_EQ(client_->domain(), "tesksafe.example.test");
    EXPECT_EQ(agent_.Count("set id=#36 server=tesksafe.example.test"), 1u);

    // A worm counts under frank's policy; a trojan whose MD5 the policy trusts does not.
    Json::Value entries = TrojanEntries();
    // Replaces the MD5 with one that frank's policy trusts. The trojan stands first in the list,
    // so an alert for it would show up before the worm's.
    entries[0]["md5"] = "5d41402abc4b2a76b9719d911017c592";
    entries.append(ThreatEntry(5151, "/home/frank/worm.sh", "Worm", "0cc175b9c0f1b6a831c399e269772661"));
    // The pause before the next poll starts when the first answer is read,
    // which may come after the agent counted the request: the clock moves a
    // pause at a time until the poll goes out (it goes once: the next pause
    // starts only when this poll is answered).
    ASSERT_TRUE(env.Until([&] {
        env.rt().Advance(RuzTesksafeAgentClient::kPollPauseMs);
        return agent_.Count("state_change timeout=25") >= 1;
    }));
    EXPECT_EQ(agent_.Count("state_change timeout=25"), 1u);
    agent_.SetThreats(entries);
    // Waits for the result rather than for host_->reports, which is filled before the request goes
    // out; a result means the peer has answered.
    ASSERT_TRUE(env.Until([&] { return host_->report_results.size() == 1; }));
    EXPECT_EQ(host_->report_results[0], "1 200 ");
    EXPECT_EQ(host_->alerts, (std::vector<std::string>{"Worm|/home/frank/worm.sh"}));
    EXPECT_EQ(host_->disconnects, 1);
    EXPECT_FALSE(client_->checkSafeStatus());
    const auto posted = peer->api().ReceivedOn("/v1/terminal-security/report-process-event");
    // Reports cover the untrusted map only, so the trusted trojan sends none.
    ASSERT_EQ(posted.size(), 1u);
    const Json::Value body = posted[0].json();
    EXPECT_EQ(body["network_id"].asString(), "net-7");
    EXPECT_EQ(body["event"]["malware_type"].asString(), "Worm");
    EXPECT_EQ(body["event"]["file_path"].asString(), "/home/frank/worm.sh");
    EXPECT_EQ(body["event"]["md5"].asString(), "0cc175b9c0f1b6a831c399e269772661");
    EXPECT_EQ(body["event"]["device_token"].asString(), host_->deviceUuid());
    // record names the file in which the peer notes its requests.
    std::ifstream in(record);
    std::stringstream recorded;
    recorded << in.rdbuf();
    EXPECT_NE(recorded.str().find("/v1/terminal-security/report-process-event"), std::string::npos)
        << "the peer's record keeps the report";
}

// A new user's machine: no agent on the port. The client only retries, at
// debug level; no alert, no disconnect, and the VPN's barrier lets it connect.
TEST_F(TesksafeClientWithPeer, NoAgentInstalledShowsNothingAndTheVpnConnects)
{
    std::string error;
    // Started only to learn a usable address, then stopped so that connections to it fail.
    ASSERT_TRUE(agent_.Start(0, error)) << error;
    const std::string nobody = agent_.url();
    agent_.Stop();  // the port is free again: nothing listens there
    Connect(nobody);
    ASSERT_TRUE(env.Until([&] {
        return env.log().Count("tesksafe start failed") == 1 && env.log().Count("tesksafe set failed") == 1;
    }));
    // Each 30 s step brings one more failure, from the second to the fourth, and the barrier is
    // asked after each.
    for (int round = 2; round <= 4; ++round) {
        env.rt().Advance(30000);
        ASSERT_TRUE(env.Until([&] { return env.log().Count("tesksafe start failed") == static_cast<size_t>(round); }));
        EXPECT_TRUE(client_->checkSafeStatus());
    }
    // Runs what is still queued, so that a late alert or disconnect would be seen by the checks
    // below.
    env.rt().RunUntilIdle();
    EXPECT_TRUE(host_->alerts.empty());
    EXPECT_FALSE(host_->alert_up);
    EXPECT_EQ(host_->disconnects, 0);
    EXPECT_EQ(host_->connects, 0);
    EXPECT_TRUE(host_->reports.empty());
    EXPECT_EQ(client_->startStatus(), 0);
    // Level 8 is debug: each line that mentions tesksafe must stay there, so a machine without the
    // agent gets no warnings.
    for (const auto& [level, line] : env.log().Lines())
        if (line.find("tesksafe") != std::string::npos) EXPECT_EQ(level, 8u) << line;
}

}  // namespace
