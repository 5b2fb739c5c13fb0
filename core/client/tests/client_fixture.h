// A VPN client on a manual clock with fake neighbour services and listeners
// that write every call, in order, into one log. The test client scripts the
// token login and, when asked, the session information, so the login state
// machine runs without a web API.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/manual_clock.h"
#include "core/client/tests/without_push_handlers.h"
#include "core/client/vpn_client_base.h"
#include "core/network/tests/network_doubles.h"
#include "platform/route/fake_route_system.h"
#include "testing/fakes/fake_services.h"
#include "vpn/tests/log_capture.h"

namespace zv_test {

// The login and event listeners, writing into the network listener's log so
// the order across all three can be checked; each call also notes the
// client's status when it changed since the last call.
class RecordingClientListeners : public RecordingNetworkListener, public IVpnLoginListener, public IVpnEventListener {
public:
    // MakeClient sets this before it registers the listeners and starts the client, because Note
    // reads it without taking m_.
    std::function<int32_t()> status;  // read at every call when set

    // Appends the client's status to the list only when it differs from the last entry, so
    // readings 1, 1, 2, 1 are kept as 1, 2, 1: a return to an earlier status shows, a repeat does
    // not.
    void Note()
    {
        // Calling an empty std::function throws std::bad_function_call, so a recorder used without
        // a status source has to leave here.
        if (!status) return;
        // The status is read before m_ is taken, so the callback into the client never runs under
        // this lock and cannot form a lock cycle with it.
        const int32_t s = status();
        std::lock_guard<std::mutex> l(m_);
        if (statuses_.empty() || statuses_.back() != s) statuses_.push_back(s);
    }
    std::vector<int32_t> Statuses()
    {
        std::lock_guard<std::mutex> l(m_);
        return statuses_;
    }

    // The comma operator runs Note first. By the time the call appears in the log, the status that
    // goes with it is already stored, so a test that sees the call can read Statuses straight
    // away.
    void OnVPNLoginBegin() override { Note(), calls.Add("OnVPNLoginBegin"); }
    void OnVPNLoginSuccess(const VpnClientSession& s) override { Note(), calls.Add("OnVPNLoginSuccess", s.hostid); }
    // Only the first four arguments are logged, in this order, and LoginErrors builds its rows
    // from them. The six texts that follow are dropped here; a test that needs them has to
    // override this method.
    void OnVPNLoginError(int code, const std::string& cause, bool relogin, int delay, const std::string&,
                         const std::string&, const std::string&, const std::string&, const std::string&,
                         const std::string&) override
    {
        Note(), calls.Add("OnVPNLoginError", code, cause, relogin, delay);
    }
    // No Note here, nor in the callbacks below other than the network ones that call it
    // explicitly. A status change that coincides with one of these calls enters the list only at
    // the next call that notes.
    void OnVPNLoginRegisterZovoAccount(const std::string& m) override { calls.Add("OnVPNLoginRegisterZovoAccount", m); }

    // The qualified call reaches the base class, which does the recording; an unqualified one
    // would call this override again without end.
    void OnVNCLoad() override { Note(), RecordingNetworkListener::OnVNCLoad(); }
    void OnVNCInit(int r) override { Note(), RecordingNetworkListener::OnVNCInit(r); }
    void OnVpnNetworkSuccess(uint32_t ip, uint16_t port) override
    {
        Note(), RecordingNetworkListener::OnVpnNetworkSuccess(ip, port);
    }
    void OnVpnNetworkPhase(ERunningPhase p, ERunningPhaseStatus s) override
    {
        Note(), RecordingNetworkListener::OnVpnNetworkPhase(p, s);
    }

    void OnAuthLocalServerNeedConfirm() override { calls.Add("OnAuthLocalServerNeedConfirm"); }

    void OnVPNBindToken(const std::string&, const std::string&, const std::string&) override { calls.Add("OnVPNBindToken"); }
    void OnVPNVerifyToken(int, const std::string&, const std::string&, const std::string&, const std::string&,
                          const std::string&) override
    {
        calls.Add("OnVPNVerifyToken");
    }
    void OnVpnCheckProduct(const std::string& v) override { calls.Add("OnVpnCheckProduct", v); }
    // Only the number of routes is logged, so two changes with equally long lists look the same in
    // the log.
    void OnVPNBypassChange(const std::vector<BYPASS_ROUTE>& r) override { calls.Add("OnVPNBypassChange", r.size()); }
    void OnVPNUnbindMobile() override { calls.Add("OnVPNUnbindMobile"); }
    void OnVPNBindMobile(const std::string& m) override { calls.Add("OnVPNBindMobile", m); }
    void OnVPNMemoChanged(const std::string& m) override { calls.Add("OnVPNMemoChanged", m); }
    void OnVPNReset() override { calls.Add("OnVPNReset"); }
    void OnZovoDestoryAccount() override { calls.Add("OnZovoDestoryAccount"); }
    void OnVPNPwdChanged() override { calls.Add("OnVPNPwdChanged"); }
    void OnVPNNetworkNameChanged(const std::string& n) override { calls.Add("OnVPNNetworkNameChanged", n); }
    void OnVPNLogout(bool r, const std::string& m) override { calls.Add("OnVPNLogout", r, m); }
    void OnVPNBindWechat(const std::string& n) override { calls.Add("OnVPNBindWechat", n); }
    void OnVPNUnbindWechat() override { calls.Add("OnVPNUnbindWechat"); }
    void OnVPNChangedNotice() override { calls.Add("OnVPNChangedNotice"); }
    void OnVPNChangedResource() override { calls.Add("OnVPNChangedResource"); }
    void OnVPNChangedLoginDevice(const std::string& op, int id) override { calls.Add("OnVPNChangedLoginDevice", op, id); }
    void OnMemberLoginEvent(int p, const std::string& d) override { calls.Add("OnMemberLoginEvent", p, d); }
    void OnOptStatus(int s) override { calls.Add("OnOptStatus", s); }
    void OnCustomizedQuite() override { calls.Add("OnCustomizedQuite"); }
    void OnVPNConfigChanged(const std::string& c) override { calls.Add("OnVPNConfigChanged", c); }
    void OnVPNGroupInfoUpdate(const VpnGroupItem& g) override { calls.Add("OnVPNGroupInfoUpdate", g.networkid); }
    void OnVpnMqttMessage(const std::string&, const std::string&, const std::string&, const std::string&) override
    {
        calls.Add("OnVpnMqttMessage");
    }
    void OnVersionClosure(VersionClosureInfo&) override { calls.Add("OnVersionClosure"); }
    void OnDnsinfoUpdate(const std::vector<std::string>&, const std::vector<std::string>&) override
    {
        calls.Add("OnDnsinfoUpdate");
    }
    void OnAuthSourceResult(bool r, const std::string& e) override { calls.Add("OnAuthSourceResult", r, e); }
    void OnZovoSafeMessage(bool, const std::string&, const std::string&) override { calls.Add("OnZovoSafeMessage"); }
    void OnVPNDisconnectWifi() override { calls.Add("OnVPNDisconnectWifi"); }
    void OnPushConMqttSucess(VpnMqttInfo&) override { calls.Add("OnPushConMqttSucess"); }
    void OnShowPopupInfo(const VpnPopupInfo&) override { calls.Add("OnShowPopupInfo"); }
    void OnVPNRenewWifiInfo() override { calls.Add("OnVPNRenewWifiInfo"); }
    void OnVPNConfigUpdateHistory() override { calls.Add("OnVPNConfigUpdateHistory"); }
    void OnVPNOpsChanged(const std::string&, const std::string&, bool) override { calls.Add("OnVPNOpsChanged"); }
    void OnForceRelogin() override { calls.Add("OnForceRelogin"); }
    void OnVPNRefreshZovoDirve(int, const std::string&) override { calls.Add("OnVPNRefreshZovoDirve"); }
    void OnUpgradeResult(int c, const std::string& m) override { calls.Add("OnUpgradeResult", c, m); }

private:
    std::mutex m_;
    std::vector<int32_t> statuses_;
};

// A client whose token login and region fetch are scripted; the session
// information is scripted too when `session` is set.
class ScriptedClient : public WithoutPushHandlers<VpnClientBase> {
public:
    using WithoutPushHandlers<VpnClientBase>::WithoutPushHandlers;
    using VpnClientBase::_CheckSessionInfo;
    using VpnClientBase::SecondsToExpiry;

    void OnTokenUpdateFail() override {}
    void OnUpdateConfigHistory() override {}

    // Cancels the task of every entry-point slot (call it on the main reactor).
    void KillEveryTask()
    {
        // The slots are listed by hand. A slot added to the client has to be added here too, or
        // its task survives this call.
        for (Slot s : {Slot::Login, Slot::Logout, Slot::Relogin, Slot::ForceRelogin, Slot::ForceLogout,
                       Slot::Expiry, Slot::Network})
            KillTask(s);
    }

    // Code and text are read under one lock, and SetTokenResult writes them under the same one, so
    // a login on another thread never sees the code of one script with the text of another.
    int OnRealToken(std::string& errText) override
    {
        ++real_token_calls;
        std::lock_guard<std::mutex> l(m_);
        errText = token_text;
        return token_result;
    }
    bool IsAutoNetWorking() override { return auto_networking; }
    // The second argument is ignored. Clearing client_token makes this return false, which is how
    // a test plays a client without a token.
    bool GetToken(std::string& token, bool) override
    {
        std::lock_guard<std::mutex> l(m_);
        token = client_token;
        return !token.empty();
    }
    std::string GenDirerizName() override { return overlay_name; }

    void SetTokenResult(int code, const std::string& text = std::string())
    {
        std::lock_guard<std::mutex> l(m_);
        token_result = code;
        token_text = text;
    }
    // Once set, the session answers every later load, since nothing here empties it again; a
    // further call replaces it.
    void SetSession(const VpnClientSession& s)
    {
        std::lock_guard<std::mutex> l(m_);
        session = s;
    }

    std::atomic<int> real_token_calls{0};
    std::atomic<bool> auto_networking{true};
    // A plain bool, unlike auto_networking, so set it before a login that may read it on another
    // thread.
    bool scripted_region = true;
    // The overlay check asks the provider; scripted, it only counts.
    bool scripted_overlay = true;
    std::atomic<int> overlay_checks{0};
    std::string client_token = "client-token-7f3a";
    std::string overlay_name;

protected:
    int RefreshRegion(std::string& region) override
    {
        if (!scripted_region) return VpnClientBase::RefreshRegion(region);
        // The scripted fetch hands back the region already in force and reports 0, so the region
        // does not change.
        region = GetCurrentRegion();
        return 0;
    }
    void _CheckDireriz(VpnClientSession& s) override
    {
        // Counted before the switch is looked at, so the count also rises when the real check
        // runs.
        ++overlay_checks;
        if (!scripted_overlay) VpnClientBase::_CheckDireriz(s);
    }
    int _LoadSessionInfo(VpnClientSession& s, std::string& errText) override
    {
        {
            std::lock_guard<std::mutex> l(m_);
            // The inner block releases m_ before the base class loads the session. OnRealToken and
            // GetToken lock the same non-recursive mutex, so a base load that reached either of
            // them with the lock held would deadlock.
            if (session) {
                s = *session;
                return 0;
            }
        }
        return VpnClientBase::_LoadSessionInfo(s, errText);
    }

private:
    std::mutex m_;
    int token_result = 0;
    std::string token_text;
    // Empty means the session comes from the base class.
    std::optional<VpnClientSession> session;
};

// A session that passes every check and joins network 5001.
inline VpnClientSession JoinableSession(int type_id = 0)
{
    VpnClientSession s;
    s.hostid = 1001;
    s.userid = 42;
    s.vpnid = "alice";
    s.networkid = "5001";
    s.state = 1;
    s.type_id = type_id;
    // A loopback address, so an attempt to connect to this server stays on the host.
    s.server = "127.0.0.1:1";
    return s;
}

class ClientTest : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        MakeClient();
    }
    void TearDown() override
    {
        // Cleanup has to come before reset: reset nulls the pointer before it runs the destructor,
        // and a listener call arriving then would read the status through null. The log capture
        // ends last, so it still covers the shutdown.
        if (client) client->Cleanup();
        client.reset();
        LogCapture::TearDown();
    }
    // A test may call this again for a restart. The old client is gone before the new one exists,
    // while listeners, services and clock carry over, so the call log continues across both
    // clients.
    void MakeClient()
    {
        if (client) client->Cleanup();
        client.reset();
        client = std::make_unique<ScriptedClient>("1.2.3", services.Services());
        listeners.status = [this] { return client->GetStatus(); };
        ASSERT_TRUE(client->SetLoginListener(&listeners));
        ASSERT_TRUE(client->SetEventListener(&listeners));
        ASSERT_TRUE(client->SetNetworkListener(&listeners));
        // Run comes last, so no early callback is missed for want of a listener.
        ASSERT_TRUE(client->Run());
    }
    // Runs `fn` on the client's main reactor and waits for it.
    void OnReactor(const std::function<void()>& fn) { ASSERT_TRUE(RunOnReactor(client->MainReactor(), fn, &clock)); }
    // A failed ASSERT returns only from this helper, not from the test that called it; the same
    // holds for OnReactor, Advance and MakeClient.
    void Settle() { ASSERT_TRUE(clock.Settle()); }
    void Advance(uint64_t ms) { ASSERT_TRUE(clock.Advance(ms)); }
    std::vector<std::string> LoginErrors()
    {
        std::vector<std::string> out;
        for (const auto& a : listeners.calls.ArgsOf("OnVPNLoginError")) {
            std::string row;
            // Each argument is followed by a comma, the last one included, so a row for code 5 and
            // cause "x" starts with "5,x," and an expected row must end in a comma.
            for (const std::string& x : a) row += x + ",";
            out.push_back(row);
        }
        return out;
    }

    zv::platform::ScopedFakeRoutes routes;  // a network the client runs keeps its routes off the host
    ManualClock clock;
    // Declared after the clock it refers to, so it is destroyed first and never outlives it.
    CScopedProcessClock clock_scope{clock};
    FakeVpnServices services;
    RecordingClientListeners listeners;
    // Declared last, so it is destroyed before the listeners, services, clock and routes it works
    // with, even if TearDown did not release it.
    std::unique_ptr<ScriptedClient> client;
};

}  // namespace zv_test
