// A VPN client double for the RPC service's tests: the common client whose
// entry points, setters and token operations the service calls only record
// their arguments (see call_log.h) and answer what the test sets; nothing
// is posted and no reactor runs. Token sets are recorded as
// "<token>|<refresh token>|<creation>|<refresh timeout>".
#pragma once

#include <mutex>
#include <string>

#include "core/client/vpn_client_common.h"
#include "core/services/inert_services.h"
#include "testing/fakes/call_log.h"

namespace zv_test {

// Each recorded call becomes one entry in the public `calls` log, a name followed by the arguments
// in declaration order, and the base class version is not called. WaitToken, TokenStatus and the
// two token changes then copy their answer from fields guarded by `m_`, which a test fills through
// SetToken and SetChangeAnswer. The entry is added before that lock is taken, so `m_` covers the
// answers and not the log. A test sets the answers first, lets the service run against this
// object, and then reads `calls`.
class RecordingVpnClient : public VpnClientCommon {
public:
    RecordingVpnClient() : VpnClientCommon("1.0.0", MakeInertVpnServices()) {}
    // With the given neighbour services (empty slots get the stand-ins).
    explicit RecordingVpnClient(const VpnServices& services) : VpnClientCommon("1.0.0", WithInertDefaults(services)) {}
    // Cleanup runs here because the overrides and fields of this class still exist in this body;
    // once it ends, the fields are destroyed and virtual calls resolve to the base class.
    ~RecordingVpnClient() override { Cleanup(); }

    // Flattens a token set into one string so that it can be compared as a single argument. With
    // integer times, token "a", refresh token "b", creation 100 and timeout 60 give "a|b|100|60";
    // empty strings keep their place, as in "||0|0".
    static std::string TokenArg(const VpnTokenInfo& t)
    {
        return t.strToken + "|" + t.strRefreshToken + "|" + std::to_string(t.nCreateTime) + "|" +
               std::to_string(t.nRefreshTimeout);
    }

    // The password is logged as passed in, next to the `md5` flag; nothing is hashed here.
    void LoginByAccount(const std::string& account, const std::string& password, bool md5,
                        const std::string& sn) override
    {
        calls.Add("LoginByAccount", account, password, md5, sn);
    }
    void LoginByPhone(const std::string& phone, const std::string& code, const std::string& identity) override
    {
        calls.Add("LoginByPhone", phone, code, identity);
    }
    void LoginByWechat(const std::string& code, const std::string& identity) override
    {
        calls.Add("LoginByWechat", code, identity);
    }
    void LoginByExplorer(const std::string& type, const std::string& code) override
    {
        calls.Add("LoginByExplorer", type, code);
    }
    // Each token set takes one argument of the entry, so the entry holds five: the two sets, then
    // the three flags.
    void LoginByToken(const VpnTokenInfo& token, const VpnTokenInfo& zovo, bool check_conflict,
                      bool security_checked, bool manual) override
    {
        calls.Add("LoginByToken", TokenArg(token), TokenArg(zovo), check_conflict, security_checked, manual);
    }
    void LoginByCustom(const std::string& account, const std::string& package, const std::string& sn) override
    {
        calls.Add("LoginByCustom", account, package, sn);
    }
    void Logout(bool reset) override { calls.Add("Logout", reset); }
    void ForceLogout(bool reset) override { calls.Add("ForceLogout", reset); }
    void ForceRelogin(bool manual) override { calls.Add("ForceRelogin", manual); }
    void Network() override { calls.Add("Network"); }
    void Stop(bool reset) override { calls.Add("Stop", reset); }
    void SetVpnCloseLast(bool closed) override { calls.Add("SetVpnCloseLast", closed); }
    void SetCustomApiAddress(const std::string& address) override { calls.Add("SetCustomApiAddress", address); }
    void SetSecurityChecked(bool checked) override { calls.Add("SetSecurityChecked", checked); }
    void SetManualNetwork(bool manual) override { calls.Add("SetManualNetwork", manual); }
    void SetNeedRefreshToken(bool need) override { calls.Add("SetNeedRefreshToken", need); }
    // Answers at once instead of waiting. `token` is overwritten even when the answer is false,
    // and before any SetToken the result is an empty token and false.
    bool WaitToken(std::string& token) override
    {
        calls.Add("WaitToken");
        std::lock_guard<std::mutex> l(m_);
        token = token_;
        return token_ready_;
    }
    int TokenStatus() override
    {
        calls.Add("TokenStatus");
        std::lock_guard<std::mutex> l(m_);
        return token_status_;
    }
    // The tokens passed in are only logged: they do not change what WaitToken answers later.
    // `error` is assigned on success as well, so text the caller left in it is replaced.
    bool ChangeTokenInfo(const VpnTokenInfo& client, const VpnTokenInfo& maker, std::string& error) override
    {
        calls.Add("ChangeTokenInfo", TokenArg(client), TokenArg(maker));
        std::lock_guard<std::mutex> l(m_);
        error = change_error_;
        return change_answer_;
    }
    // Shares its answer with ChangeTokenInfo; one SetChangeAnswer governs both.
    bool ChangeZovoTokenInfo(const VpnTokenInfo& maker, std::string& error) override
    {
        calls.Add("ChangeZovoTokenInfo", TokenArg(maker));
        std::lock_guard<std::mutex> l(m_);
        error = change_error_;
        return change_answer_;
    }

    // The push-message handlers a forwarded message reaches, with the origin first.
    void OnMySubscriberReset(EPushOrigin o) override { calls.Add("Reset", o); }
    void OnMySubscriberUnbindMobile(EPushOrigin o) override { calls.Add("UnbindMobile", o); }
    void OnMySubscriberBindMobile(EPushOrigin o, const std::string& mobile) override
    {
        calls.Add("BindMobile", o, mobile);
    }
    void OnMySubscriberPwdChanged(EPushOrigin o) override { calls.Add("PwdChanged", o); }
    void OnMySubscriberLogout(EPushOrigin o, bool relogin, const std::string& message) override
    {
        // The entry has the same name as the one from the plain Logout above. The arguments tell
        // them apart: one flag there, but origin, relogin and message here.
        calls.Add("Logout", o, relogin, message);
    }
    void OnMySubscriberBindWechat(EPushOrigin o, const std::string& nick) override
    {
        calls.Add("BindWechat", o, nick);
    }
    void OnMySubscriberUnbindWechat(EPushOrigin o) override { calls.Add("UnbindWechat", o); }
    void OnMySubscriberBindMac(EPushOrigin o, const std::string& macs) override { calls.Add("BindMac", o, macs); }
    void OnMySubscriberChangeNotice(EPushOrigin o) override { calls.Add("ChangeNotice", o); }
    void OnMySubscriberChangeResource(EPushOrigin o) override { calls.Add("ChangeResource", o); }
    void OnMySubscriberChangeLoginDevice(EPushOrigin o, const std::string& op, int device_id) override
    {
        calls.Add("ChangeLoginDevice", o, op, device_id);
    }
    void OnMySubscriberMemberLogin(EPushOrigin o, int platform, const std::string& device) override
    {
        calls.Add("MemberLogin", o, platform, device);
    }
    void OnMySubscriberOptStatus(EPushOrigin o, int status) override { calls.Add("OptStatus", o, status); }
    void OnMySubscriberCustomizedQuite(EPushOrigin o) override { calls.Add("CustomizedQuite", o); }
    void OnMySubscriberRefreshZovoDirve(EPushOrigin o, int status, const std::string& error) override
    {
        calls.Add("RefreshZovoDirve", o, status, error);
    }
    // The host map as "host=line/id" joined by ",".
    void OnMySubscriberDiagnosis(EPushOrigin o, const VpnDiagnosisLines& lines, int count) override
    {
        // Entries follow the iteration order of `lines`: host "a" with "x" and 3, then "b" with
        // "y" and 4, give "a=x/3,b=y/4". The first entry already contains "=", so the emptiness
        // test omits the comma only once. No lines give an empty string.
        std::string map;
        for (const auto& [host, line] : lines)
            map += (map.empty() ? "" : ",") + host + "=" + line.first + "/" + std::to_string(line.second);
        calls.Add("Diagnosis", o, map, count);
    }
    void SetLoginMemo(const std::string& memo) override { calls.Add("SetLoginMemo", memo); }
    // The indexes joined by ",".
    bool DoPushMessage(std::vector<int>& ids, int type) override
    {
        std::string list;
        // Indexes 3 and 5 are logged as "3,5", and an empty vector as an empty string.
        for (int id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
        calls.Add("DoPushMessage", list, type);
        // The push is always accepted, and `ids` is left as it came although it is passed by
        // non-const reference.
        return true;
    }

    // What WaitToken, TokenStatus and the token changes answer.
    void SetToken(const std::string& token, bool ready, int status)
    {
        // One lock covers all three fields, so a WaitToken on another thread cannot pair a new
        // token with an old ready flag.
        std::lock_guard<std::mutex> l(m_);
        token_ = token;
        token_ready_ = ready;
        token_status_ = status;
    }
    // The error text is handed out whatever the answer is, so pass an empty one with true unless
    // the test wants both.
    void SetChangeAnswer(bool answer, const std::string& error)
    {
        std::lock_guard<std::mutex> l(m_);
        change_answer_ = answer;
        change_error_ = error;
    }

    CallLog calls;

private:
    // Guards the answer fields below, which a test may change while the service calls in from
    // another thread.
    std::mutex m_;
    std::string token_;
    bool token_ready_ = false;
    int token_status_ = 0;
    // Until a test says otherwise, token changes succeed with an empty error, while WaitToken
    // reports no token.
    bool change_answer_ = true;
    std::string change_error_;
};

}  // namespace zv_test
