// Turns the client's current login record into a client token pair: the
// token kind only parses the pair it was given; every other kind sends one
// login request to the web API and parses the pair of its answer. An
// account password leaves the machine only RSA-encrypted, as the MD5 digest
// unless the caller already gives one. Tokens are reported through
// IVpnTokenListener. Runs on the client's main reactor; the requests are
// synchronous. The record and memo may be replaced from other threads.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/reference.h"
#include "vpn/vpn_http_login.h"
#include "vpn/vpn_login_info.h"
#include "vpn/vpn_token_helper.h"
#include "vpn/vpn_token_manager.h"

class VpnLoginRsa {
public:
    virtual ~VpnLoginRsa() = default;
    // RSA PKCS#1 v1.5 encryption of `input` (one block: at most the key size
    // less 11 bytes) with the SubjectPublicKeyInfo PEM key of `key_len` bytes.
    // `output_len` is the room of `output` on entry and the cipher length on
    // return. False when anything is missing, the key does not load, the
    // input is too long or the room too small.
    bool Encrypt(const unsigned char* pem_key, int key_len, const unsigned char* input, int input_len,
                 unsigned char* output, int& output_len);
};

class VpnLoginManager {
public:
    // The login failed before a request was sent: the server's login key is
    // missing or unusable, so the password cannot be sent protected.
    static constexpr int kLoginKeyUnusable = 211;

    explicit VpnLoginManager(IVpnTokenListener* listener);
    virtual ~VpnLoginManager();
    VpnLoginManager(const VpnLoginManager&) = delete;
    VpnLoginManager& operator=(const VpnLoginManager&) = delete;

    void SetLoginInfo(std::shared_ptr<LoginInfoBase> info);
    std::shared_ptr<LoginInfoBase> GetLoginInfo() const;
    // -1 and "unknown" without a record.
    int GetLoginType() const;
    std::string LoginTypeString() const;
    void SetLoginMemo(const std::string& memo);
    void Clear();
    const std::string& GetMachineCode() const { return m_strMachineCode; }

    // 0 with the helpers holding the parsed tokens, else a result code; on a
    // failed login request `error` gets the answer's message and the four
    // texts the identities an identity conflict named.
    int RealLogin(const std::string& api, std::string& error, VpnTokenHelper& helper, VpnZovoTokenHelper& zovo_helper,
                  std::string& account, std::string& member, std::string& account_network,
                  std::string& member_network);

    // The login request of the current kind.
    int GetTokenHttp(const std::string& api, CRefObj<CHttpVPNGetToken>& request);
    int GetTokenHttpByAccount(const std::string& api, const std::string& mac, const std::string& mac2,
                              CRefObj<CHttpVPNGetToken>& request);
    int GetTokenHttpByPhone(const std::string& api, const std::string& mac, const std::string& mac2,
                            CRefObj<CHttpVPNGetToken>& request);
    int GetTokenHttpByWechat(const std::string& api, const std::string& mac, const std::string& mac2,
                             CRefObj<CHttpVPNGetToken>& request);
    int GetTokenHttpByExplorer(const std::string& api, const std::string& mac, const std::string& mac2,
                               CRefObj<CHttpVPNGetToken>& request);
    int GetTokenHttpByCustom(const std::string& api, const std::string& mac, const std::string& mac2,
                             CRefObj<CHttpVPNGetToken>& request);
    int GetTokenHttpByAuthSource(const std::string& api, const std::string& mac, const std::string& mac2,
                                 CRefObj<CHttpVPNGetToken>& request);
    int GetTokenHttpByZovoAccount(const std::string& api, const std::string& mac, const std::string& mac2,
                                  CRefObj<CHttpVPNGetToken>& request);

    int GetPublickKey(const std::string& api, std::string& key);
    // Replaces `password` by the Base64 of its encryption; unchanged on failure.
    bool EncryptPassword(const std::string& key, std::string& password);
    int GetCustomToken(const std::string& api, std::string& token);

private:
    struct Device {
        std::string brand;
        std::string os;
        std::string local_net_ip;
    };
    // Device details of the account and register kinds (none for application type 2).
    Device DeviceDetails(const char* caller) const;
    std::string Memo() const;
    int TokenLogin(const LoginInfoToken& info, VpnTokenHelper& helper, VpnZovoTokenHelper& zovo_helper);

    mutable std::mutex m_mutex;  // record and memo
    std::shared_ptr<LoginInfoBase> m_loginInfo;
    std::string m_strLoginMemo;
    const std::string m_strMachineCode;
    IVpnTokenListener* m_pListener;
    // The record a builder works on (a copy taken by GetTokenHttp), and why it failed.
    std::shared_ptr<LoginInfoBase> m_building;
    std::string m_strBuildError;
};
