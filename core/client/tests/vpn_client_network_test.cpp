// The session check with its expiry timer, the reconnect rule after a relay
// disconnect, the uploaders' start on their own reactor, and the local
// authorization bridge, on a manual clock.
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "core/client/tests/client_fixture.h"
#include "core/other/global.h"
#include "vpn/relay/relay_codec.h"
#include "vpn/vpn_public_func.h"

namespace zv_test {
namespace {

using SessionCheck = ClientTest;

TEST_F(SessionCheck, RefusedSessionIsALoginErrorWithoutNetwork)
{
    // Each row departs from the joinable session in one respect and names the error code and log
    // line that must follow. "Not joined" needs both the host id and the network id gone, while
    // "switched off" keeps both and clears the state.
    struct Case {
        const char* name;
        int vpnstatus;
        int hostid;
        const char* networkid;
        int state;
        int code;
        const char* warning;
    } cases[] = {
        {"identity disabled", 2, 1001, "5001", 1, 30, "[VpnClientBase] id disabled."},
        {"service expired", 1, 1001, "5001", 1, 22, "[VpnClientBase] Service has expired."},
        {"unknown status", 7, 1001, "5001", 1, -1, "[VpnClientBase] unknown status 7"},
        {"not joined", 0, 0, "", 1, 17, "[VpnClientBase] member not join network"},
        {"switched off", 0, 1001, "5001", 0, 32, "[VpnClientBase] member vpn status is closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        listeners.calls.Clear();
        VpnClientSession s = JoinableSession();
        s.vpnstatus = c.vpnstatus;
        s.hostid = c.hostid;
        s.networkid = c.networkid;
        s.state = c.state;
        client->SetSession(s);
        // The client is reused for all rows, so requests are counted from here and not from zero.
        const int before = client->real_token_calls.load();
        client->Login();
        Settle();
        // The token request succeeds here and the session itself is refused, yet the refusal takes
        // the same listener path as a failed login. The first row gives "30,,false,10,", and an
        // unknown status is reported as -1.
        EXPECT_EQ(LoginErrors(), (std::vector<std::string>{std::to_string(c.code) + ",,false,10,"}));
        EXPECT_EQ(listeners.Count("OnVPNLoginSuccess"), 0u);
        EXPECT_EQ(listeners.Count("OnVpnConnectBegin"), 0u);
        EXPECT_EQ(client->GetStatus(), VpnClientBase::kStatusStopped);
        EXPECT_TRUE(logged_has(c.warning));
        int code = 0;
        std::string text;
        client->GetLoginErroInfo(code, text);
        EXPECT_EQ(code, c.code);
        // The application can still read why.
        EXPECT_EQ(client->GetSession().vpnstatus, c.vpnstatus);
        EXPECT_EQ(client->GetSession().state, c.state);
        // Runs past the 10 s delay named in the report, to show that no retry was armed.
        Advance(30000);
        EXPECT_EQ(client->real_token_calls.load(), before + 1);
    }
}

TEST_F(SessionCheck, HostWithoutNetworkPassesTheJoinChecks)
{
    VpnClientSession s = JoinableSession();
    // An empty network id alone does not count as "not joined" while the host id is set. The state
    // of 0, which gives error 32 when a network id is present, is let through here as well.
    s.networkid.clear();
    s.state = 0;
    // Starts at a value the check must overwrite, so a lambda that did not run cannot pass for
    // success.
    int r = -1;
    OnReactor([&] { r = client->_CheckSessionInfo(s); });
    EXPECT_EQ(r, 0);
}

// The date text of the local day `days` from the clock's now, and the
// seconds from now to that day's local midnight.
std::pair<std::string, int64_t> LocalDayAhead(int64_t now, int days)
{
    // Steps in whole days of 86400 s and keeps the time of day; the cut to midnight follows below.
    const time_t then = static_cast<time_t>(now + int64_t{days} * 86400);
    struct tm t {};
    localtime_r(&then, &t);
    char text[32];
    // Month and day are written without leading zeros, as in 2030-3-7.
    std::snprintf(text, sizeof text, "%d-%d-%d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    // Zero-initialised, so hour, minute and second stay 0 and mktime yields the start of the day.
    struct tm midnight {};
    midnight.tm_year = t.tm_year;
    midnight.tm_mon = t.tm_mon;
    midnight.tm_mday = t.tm_mday;
    // Lets mktime work out whether daylight saving time applies on that date; a fixed 0 could put
    // midnight an hour off.
    midnight.tm_isdst = -1;
    // At 15:00 with 10 days ahead this is 240 h less 15 h, so 225 h or 810000 s, if no clock
    // change lies between.
    return {text, static_cast<int64_t>(std::mktime(&midnight)) - now};
}

TEST_F(SessionCheck, ExpiryTenDaysAheadArmsTheCheckForLocalMidnight)
{
    client->SetTokenResult(400001);  // the relogin it causes ends quickly
    const auto [date, left] = LocalDayAhead(clock.UnixSeconds(), 10);
    // The tenth midnight lies between nine and ten days away. The check also keeps a negative
    // value out of the unsigned cast below.
    ASSERT_GT(left, 9 * 86400);
    VpnClientSession s = JoinableSession();
    s.expiredate = date;
    int r = -1;
    OnReactor([&] { r = client->_CheckSessionInfo(s); });
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(logged_has("[VpnClientBase] vpn expired, left second = " + std::to_string(left)));
    // Stops one millisecond short of the deadline: 810000 s would become 809999999 ms. The cast
    // comes before the multiplication, so the product is computed in 64 bits.
    Advance(static_cast<uint64_t>(left) * 1000 - 1);
    EXPECT_FALSE(logged_has("[VpnClientBase] CheckExpiredate is called"));
    Advance(1);
    EXPECT_TRUE(logged_has("[VpnClientBase] CheckExpiredate is called"));
    // The session check was called directly and not through a login, so the single request belongs
    // to the relogin that the expiry check starts.
    EXPECT_EQ(client->real_token_calls.load(), 1);
}

TEST_F(SessionCheck, ExpiryBeyondAYearOrPastArmsNothing)
{
    // One date lies more than a year ahead and one in the past. Both sessions still pass with 0:
    // the date decides about the timer, not about whether the session is accepted.
    for (int days : {400, -3}) {
        SCOPED_TRACE(days);
        VpnClientSession s = JoinableSession();
        s.expiredate = LocalDayAhead(clock.UnixSeconds(), days).first;
        OnReactor([&] { EXPECT_EQ(client->_CheckSessionInfo(s), 0); });
    }
    EXPECT_FALSE(logged_has("vpn expired, left second"));
    // An empty text and "0" both stand for no expiry date, and the check passes over them before
    // it logs a date.
    for (const char* none : {"", "0"}) {
        VpnClientSession s = JoinableSession();
        s.expiredate = none;
        OnReactor([&] { EXPECT_EQ(client->_CheckSessionInfo(s), 0); });
    }
    // Only the two dated sessions were looked at.
    const std::string log = logged();
    // Four sessions went through the check, and the log line must appear for the two with a date.
    size_t n = 0;
    for (size_t at = log.find("expire date is"); at != std::string::npos; at = log.find("expire date is", at + 1)) ++n;
    EXPECT_EQ(n, 2u);
}

TEST_F(SessionCheck, ClearingTheTasksCancelsTheExpiryCheck)
{
    VpnClientSession s = JoinableSession();
    s.expiredate = LocalDayAhead(clock.UnixSeconds(), 2).first;
    OnReactor([&] { client->_CheckSessionInfo(s); });
    // Must drop the armed timer as well as queued work; otherwise the check would run at the
    // second midnight.
    client->_ClearAllTask();
    // Three full days pass the second midnight whatever the time of day at the start.
    Advance(3 * 86400 * 1000ull);
    EXPECT_FALSE(logged_has("CheckExpiredate is called"));
}

// Reports relay disconnects straight to the client and reads back the event it passes on, with no
// relay involved. The user type is put into the network core directly, which spares a login and
// keeps the token count free of it.
class Disconnect : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        // A relogin caused by a disconnect is refused with a code that is not retried, so it shows
        // up as exactly one token request.
        client->SetTokenResult(400001);
    }
    void TearDown() override
    {
        // NothingIsRetriedWithReconnectOff turns this global off; it is restored here even if that
        // test ends early.
        g_bReconnect = true;
        ClientTest::TearDown();
    }
    void WithSessionType(int type_id)
    {
        VpnClientSession s = JoinableSession(type_id);
        OnReactor([&] { client->NetworkCore().SetSession(s); });
    }
    // The default delay of 7 matches none of the reconnect rule's own delays (0, 5 and 10), so the
    // event shows whether the rule replaced it or passed it through.
    void Drop(uint32_t reason, bool initiative, int delay = 7)
    {
        OnReactor([&] { client->OnVpnNetworkDisconnect(reason, initiative, false, delay, 104); });
    }
    // The arguments come back as text in the order reason, own close, retry, delay and the extra
    // code 104.
    std::vector<std::string> Event()
    {
        return listeners.calls.LastArgs("OnVpnNetworkDisconnect");
    }
};

TEST_F(Disconnect, RetriedReasonsReloginAfterTheirDelay)
{
    // Reasons 0x403, 1004, 3 and 0xFFFFFFFF wait by account type, 10 s for type 0 and 5 s for type
    // 3, while 1003 and 6 are retried at once. 0x403 is reported as 3, and 0xFFFFFFFF must print
    // as unsigned.
    struct Case {
        uint32_t reason;
        int type_id;
        const char* reported;
        int delay;
    } cases[] = {
        {0x403, 0, "3", 10}, {0x403, 3, "3", 5}, {1004, 0, "1004", 10}, {1004, 3, "1004", 5},
        {1003, 3, "1003", 0}, {6, 0, "6", 0},    {3, 0, "3", 10},       {0xFFFFFFFF, 3, "4294967295", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        WithSessionType(c.type_id);
        const int before = client->real_token_calls.load();
        Drop(c.reason, false);
        EXPECT_EQ(Event(), (std::vector<std::string>{c.reported, "false", "true", std::to_string(c.delay), "104"}));
        // With a delay, the request must be absent at 9999 ms, for example, and present at 10000
        // ms. With delay 0 it is already queued, and settling is enough.
        if (c.delay > 0) {
            Advance(static_cast<uint64_t>(c.delay) * 1000 - 1);
            EXPECT_EQ(client->real_token_calls.load(), before);
            Advance(1);
        } else {
            Settle();
        }
        EXPECT_EQ(client->real_token_calls.load(), before + 1);
    }
}

TEST_F(Disconnect, OtherReasonsStopAndSomeResetTheToken)
{
    // Type 3 is used throughout, so the account type plays no part in the outcome. Unlike 0x403,
    // the reasons 0x402 and 0x400 are reported unchanged, as 1026 and 1024.
    struct Case {
        uint32_t reason;
        bool reset;
    } cases[] = {{0x402, true}, {0, true}, {2, true}, {0x400, true}, {7, false}, {1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        WithSessionType(3);
        Drop(c.reason, false);
        // Without a retry the delay handed in, 7, goes through to the application untouched.
        EXPECT_EQ(Event(), (std::vector<std::string>{std::to_string(c.reason), "false", "false", "7", "104"}));
        EXPECT_TRUE(logged_has(std::string("[VpnClientBase] OnDisconnted over, don't relogin, bResetToken=") +
                               (c.reset ? "1" : "0")));
        Advance(20000);
        // No login took place in this test, so the total itself must be zero.
        EXPECT_EQ(client->real_token_calls.load(), 0);
    }
}

TEST_F(Disconnect, NothingIsRetriedWithReconnectOff)
{
    g_bReconnect = false;
    // All three are retried while reconnecting is on, so the global alone makes the difference.
    for (uint32_t reason : {3u, 1003u, 6u}) {
        Drop(reason, false);
        // Index 2 is the retry flag.
        EXPECT_EQ(Event()[2], "false");
    }
    Advance(20000);
    EXPECT_EQ(client->real_token_calls.load(), 0);
    EXPECT_TRUE(logged_has("don't relogin, bResetToken=0"));
}

TEST_F(Disconnect, OwnCloseNeitherRetriesNorStops)
{
    // Reason 3 would normally be retried, but a close the client asked for takes precedence. It
    // does not stop the client either, which the missing stop line shows.
    Drop(3, true, 7);
    EXPECT_EQ(Event(), (std::vector<std::string>{"3", "true", "false", "7", "104"}));
    EXPECT_TRUE(logged_has("[VpnClientBase] OnDisconnted over"));
    EXPECT_FALSE(logged_has("[VpnClientBase] stop is called"));
    Advance(20000);
    EXPECT_EQ(client->real_token_calls.load(), 0);
}

TEST_F(Disconnect, ServerRecordIsUploadedUnlessTcpThroughAForwardHost)
{
    // Reason 7 starts no relogin, so nothing else happens around the upload.
    Drop(7, false);
    std::shared_ptr<FakeP2PInfoUpload> up = services.LastP2PInfoUpload();
    ASSERT_TRUE(up);
    ASSERT_EQ(up->ServerInfos().size(), 1u);
    const VpnP2PServerConnectInfo& info = *up->ServerInfos()[0];
    EXPECT_EQ(info.protocol, "tcp");
    EXPECT_EQ(info.servertype, 1u);
    // The record carries the extra code 104 from the call, not the disconnect reason 7.
    EXPECT_EQ(info.reason, 104u);
    // Comes from the manual clock, so it can be compared exactly.
    EXPECT_EQ(info.disconnect, static_cast<uint64_t>(clock.UnixSeconds()));
    EXPECT_FALSE(info.guid.empty());

    // The relay moves this member behind forward host 77.
    const std::string msg = vpnmsg::FrameMessage(
        vpnmsg::kCommonMessage,
        vpnmsg::EncodeCommonMessage(0, R"({"track_id":5,"type":"public_net","sub_type":"change_forward_server",)"
                                       R"("content":{"host_id":77,"lic":"L","udp_ip4":{"addr":"1.2.3.4","port":7000}}})"));
    // Feeds the framed message to the network core as if it had arrived from the relay. The buffer
    // holds its own copy, and the core gets both its bytes and the buffer object.
    OnReactor([&] {
        CRefObj<IBuffer> buf = cpy2buf(msg.data(), msg.size());
        client->NetworkCore().SeparationMessage(buf->GetPointer(), static_cast<unsigned long>(buf->GetSize()),
                                                buf.get());
    });
    // Without this the missing second record could simply mean that the change of host was not
    // taken up.
    ASSERT_EQ(client->NetworkCore().GetFwdHostId(), 77u);
    Drop(7, false);
    // Still the one record from the first disconnect; the second added none.
    EXPECT_EQ(up->ServerInfos().size(), 1u);
    EXPECT_TRUE(logged_has("[VpnClientBase] OnVpnNetworkDisconnect , no need upload, fwdhostid:77"));
}

// Notes the thread its Run is called on.
class ThreadNotingUpload : public FakeTrafficUpload {
public:
    bool Run(VpnNetworkBase* network) override
    {
        // Noted before the base call counts the run, so a test that has seen the count can read
        // the thread.
        run_thread = std::this_thread::get_id();
        return FakeTrafficUpload::Run(network);
    }
    // Atomic because the reactor's thread writes it and the test's thread reads it.
    std::atomic<std::thread::id> run_thread{};
};

TEST(ClientUploads, UploadersStartOnTheUploadReactorAndNotAfterAStop)
{
    ManualClock clock;
    // Declared before the client, so it is destroyed after it and the client runs on the manual
    // clock for its whole life.
    CScopedProcessClock scope(clock);
    FakeVpnServices services;
    auto traffic = std::make_shared<ThreadNotingUpload>();
    VpnServices record = services.Services();
    // Hands out the same object the test holds, so its calls can be read afterwards.
    record.traffic_upload = [traffic](CReactor&, VpnClientBase*) { return traffic; };
    ScriptedClient client("1.2.3", record);
    ASSERT_TRUE(client.Run());
    std::thread::id main_thread, upload_thread;
    // Running a small task on each reactor is how the test learns which thread it uses.
    ASSERT_TRUE(RunOnReactor(client.MainReactor(), [&] { main_thread = std::this_thread::get_id(); }, &clock));
    ASSERT_TRUE(RunOnReactor(client.UploadReactor(), [&] { upload_thread = std::this_thread::get_id(); }, &clock));

    ASSERT_TRUE(RunOnReactor(client.MainReactor(), [&] { client.OnVpnNetworkSuccess(1, 2); }, &clock));
    ASSERT_TRUE(clock.Settle());
    // The start is handed to another reactor, so its arrival has to be waited for.
    ASSERT_TRUE(WaitUntil([&] { return traffic->calls.Count("Run") == 1; }));
    EXPECT_EQ(traffic->run_thread.load(), upload_thread);
    EXPECT_NE(traffic->run_thread.load(), main_thread);
    EXPECT_EQ(client.GetStatus(), VpnClientBase::kStatusConnected);
    EXPECT_EQ(services.LastP2PInfoUpload()->calls.Count("Run"), 1u);

    // A start still queued when the client stops does nothing.
    ASSERT_TRUE(RunOnReactor(client.UploadReactor(), [&] {
        // The outer task occupies the upload reactor while the main reactor reports success and
        // then stops the client. The uploaders' start therefore waits in the queue and gets its
        // turn after the stop.
        ASSERT_TRUE(RunOnReactor(client.MainReactor(), [&] {
            client.OnVpnNetworkSuccess(1, 2);
            client.Stop(false);
        }));
    }, &clock));
    ASSERT_TRUE(clock.Settle());
    // Still the one run from the first success.
    EXPECT_EQ(traffic->calls.Count("Run"), 1u);
    EXPECT_EQ(client.GetStatus(), VpnClientBase::kStatusStopped);
    client.Cleanup();
}

// The P2P module reports a logged-in server from its Stop, and the network
// core stops it while the client lets the core go: that record still
// reaches the upload, with no network core left to ask.
TEST(ClientUploads, ServerRecordFromTheP2PModulesLastStopIsUploaded)
{
    // Reports a server from within Stop, after the base class has done its own stopping, so the
    // record comes as late as the module can send it.
    class ReportingP2P : public FakeP2PManager {
    public:
        void Stop() override
        {
            FakeP2PManager::Stop();
            auto info = std::make_shared<VpnP2PServerConnectInfo>();
            info->protocol = "tcp";
            sink->UploadP2PServerInfo(info);
        }
    };
    FakeVpnServices services;
    VpnServices record = services.Services();
    // The replaced factory must fill in the network and the sink itself, since Stop sends its
    // record through that sink.
    record.p2p_manager = [](INetworkInterface* network, VpnMemberMgr&, CReactor&, IP2PInfoUploadInterface* sink) {
        auto f = std::make_shared<ReportingP2P>();
        f->network = network;
        f->sink = sink;
        return std::shared_ptr<IVpnP2PManager>(f);
    };
    auto client = std::make_unique<ScriptedClient>("1.2.3", record);
    std::shared_ptr<FakeP2PInfoUpload> upload = services.LastP2PInfoUpload();
    ASSERT_TRUE(upload);
    // Destroying the client starts the whole chain: the network core stops the module and the
    // module reports. The test's own pointer keeps the upload alive for the check.
    client.reset();
    // At least one, since Stop may be called more than once and each call reports.
    EXPECT_GE(upload->calls.Count("UploadP2PServerInfo"), 1u);
}

class LocalAuth : public ClientTest {};

TEST_F(LocalAuth, BridgeNotRunningIsDroppedAndLoginsGoOn)
{
    // Two cases, with the service available and not available; in both its state is not
    // initialised.
    for (bool available : {true, false}) {
        SCOPED_TRACE(available);
        services.auth_state.set(IAuthLocalWebServerService::kStateNotInitialised);
        services.auth_available.set(available);
        // The client from SetUp already has its bridge, so the fake's state is changed first and a
        // new client is built on it.
        MakeClient();
        EXPECT_EQ(client->GetAuthLocalService(), nullptr);
        client->SetSession(JoinableSession());
        client->auto_networking = false;
        client->Login();
        Settle();
        EXPECT_EQ(client->GetStatus(), VpnClientBase::kStatusLoggedIn);
    }
    EXPECT_TRUE(logged_has("[VpnClientBase] AuthLocalWebServerService Init failed"));
}

TEST_F(LocalAuth, RunningBridgeHearsTheAccountAndTheLogout)
{
    // Without changes to the fake the bridge counts as running, and the client must hold this very
    // object.
    std::shared_ptr<FakeAuthLocalWebServerService> auth = services.LastAuthService();
    ASSERT_TRUE(auth);
    ASSERT_EQ(client->GetAuthLocalService(), auth);
    VpnClientSession s = JoinableSession();
    s.account = "alice@example.test";
    s.avatar = "https://img.example.test/a.png";
    client->SetSession(s);
    client->auto_networking = false;
    client->Login();
    Settle();
    EXPECT_EQ(auth->calls.LastArgs("SendUserInfo"),
              (std::vector<std::string>{"client_ruz", GetFullVersion(), "alice@example.test",
                                        "https://img.example.test/a.png", "42"}));
    EXPECT_EQ(auth->calls.Count("SetAuthUri"), 1u);
    client->Logout(true);
    Settle();
    // Logging out sends the same message with empty fields and 0, which takes the account away
    // from the bridge.
    EXPECT_EQ(auth->calls.LastArgs("SendUserInfo"), (std::vector<std::string>{"", "", "", "", "0"}));

    // A web page asking to authorize reaches the application from the main reactor.
    ASSERT_TRUE(auth->RequestAuth());
    // The request is passed on through the main reactor, so its queue has to run before the
    // listener can hear it.
    Settle();
    EXPECT_TRUE(listeners.WaitFor("OnAuthLocalServerNeedConfirm"));
}

}  // namespace
}  // namespace zv_test
