// The requests that obtain and renew the client's bearer tokens: the login,
// the token refresh, the custom-account token and the login public key.
// All are synchronous: the caller's thread waits for the answer.
#pragma once

#include <string>

#include "vpn/vpn_http_object.h"
#include "vpn/vpn_http_replies.h"
#include "vpn/vpn_records.h"

class CDomainPathMgr;

class CHttpVPNGetToken : public CVpnHttpObject {
public:
    // The members of the login body, in the order the login flows give them.
    // The six optional device and address members are sent only when not empty.
    CHttpVPNGetToken(const std::string& account, const std::string& password, bool isrsa,
                     const std::string& logintype, const std::string& code, const std::string& token,
                     const std::string& device_token, const std::string& packagekey,
                     const std::string& package_token, const std::string& memo, const std::string& mac,
                     const std::string& serverkey, const std::string& checkauthorize, const std::string& deviceid,
                     const std::string& device_brand, const std::string& os, const std::string& local_net_ip,
                     const std::string& auth_type, const std::string& timestamp, const std::string& sn,
                     const std::string& account_identity, const std::string& local_ip,
                     const std::string& local_mask);
    void SetURL(const std::string& base);
    int ParseHttpResponse(VpnClientSession& session);
    // The body names the user and carries the login's codes.
    bool loggable_body() override { return false; }
    // What a "mobile" or "wechat" login answered with 409001 or 409002 named.
    const vpn_reply::LoginConflict& GetConflict() const { return m_conflict; }

private:
    std::string m_strLoginType;
    vpn_reply::LoginConflict m_conflict;
};

class CHttpVPNRefreshToken : public CVpnHttpObject {
public:
    // `zovo_token`: the pair belongs to the provider's account system, which
    // has its own client identifier.
    CHttpVPNRefreshToken(const std::string& access_token, const std::string& refresh_token, bool zovo_token);
    // The token service named inside the token.
    void SetURL(const std::string& base);
    // The refresh carries the refresh token, so it goes only over HTTPS to a
    // host the client already knows from `domains`; any other target fails
    // with 103 before anything is sent.
    int ParseHttpResponse(VpnClientSession& session, CDomainPathMgr& domains);
};

class CHttpVPNGetAccountToken : public CVpnHttpObject {
public:
    CHttpVPNGetAccountToken(const std::string& account, const std::string& packagekey);
    void SetURL(const std::string& base);
    int ParseHttpResponse(std::string& token);
};

class CHttpVPNGetRsaPublicKey : public CVpnHttpObject {
public:
    CHttpVPNGetRsaPublicKey();
    void SetURL(const std::string& base);
    // The PEM text of the key.
    int ParseHttpResponse(std::string& pem);
};
