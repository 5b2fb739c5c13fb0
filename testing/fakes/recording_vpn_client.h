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

class RecordingVpnClient : public VpnClientCommon {
public:
    RecordingVpnClient() : VpnClientCommon("1.0.0", MakeInertVpnServices()) {}
    ~RecordingVpnClient() override { Cleanup(); }

    static std::string TokenArg(const VpnTokenInfo& t)
    {
        return t.strToken + "|" + t.strRefreshToken + "|" + std::to_string(t.nCreateTime) + "|" +
               std::to_string(t.nRefreshTimeout);
    }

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
    bool ChangeTokenInfo(const VpnTokenInfo& client, const VpnTokenInfo& maker, std::string& error) override
    {
        calls.Add("ChangeTokenInfo", TokenArg(client), TokenArg(maker));
        std::lock_guard<std::mutex> l(m_);
        error = change_error_;
        return change_answer_;
    }
    bool ChangeZovoTokenInfo(const VpnTokenInfo& maker, std::string& error) override
    {
        calls.Add("ChangeZovoTokenInfo", TokenArg(maker));
        std::lock_guard<std::mutex> l(m_);
        error = change_error_;
        return change_answer_;
    }

    // What WaitToken, TokenStatus and the token changes answer.
    void SetToken(const std::string& token, bool ready, int status)
    {
        std::lock_guard<std::mutex> l(m_);
        token_ = token;
        token_ready_ = ready;
        token_status_ = status;
    }
    void SetChangeAnswer(bool answer, const std::string& error)
    {
        std::lock_guard<std::mutex> l(m_);
        change_answer_ = answer;
        change_error_ = error;
    }

    CallLog calls;

private:
    std::mutex m_;
    std::string token_;
    bool token_ready_ = false;
    int token_status_ = 0;
    bool change_answer_ = true;
    std::string change_error_;
};

}  // namespace zv_test
