/*
 * Builds four requests for tokens and the login key and hands their answers to the vpn_reply
 * parsers. The constructors fix headers, method, timeout and body; the caller then sets the URL
 * from a base address and calls ParseHttpResponse, which sends the request and waits for the
 * result. Except in the login, a nonzero result returns at once and leaves the output argument
 * untouched.
 */
#include "vpn/vpn_http_login.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <random>

#include "base/logger/flogger.h"
#include "base/md5.h"
#include "vpn/DomainPath/DomainPathMgr.h"
#include "vpn/vpn_http_replies.h"
#include "vpn/vpn_http_settings.h"
#include "vpn/vpn_public_func.h"

namespace {

// A number below 100000000 from the system's cryptographic source, without
// the bias of a plain modulo.
uint32_t RandomBelow100M()
{
    constexpr uint32_t kRange = 100000000u;
    // UINT32_MAX % 100000000 is 94967295, so kLimit is 4200000000. Below it each remainder comes
    // from exactly 42 values; draws at or above it, about 2 percent, are thrown away and repeated.
    constexpr uint32_t kLimit = UINT32_MAX - (UINT32_MAX % kRange);
    while (true) {
        uint32_t v = 0;
        if (!FillFromKernelRandom(&v, sizeof v)) {
            LOG_ERROR("[vpn] getrandom failed, errno=%d", errno);
            std::random_device device;
            return device() % kRange;
        }
        if (v < kLimit) return v % kRange;
    }
}

}  // namespace

// Nearly all parameters are strings, so two swapped arguments still compile; call sites must keep
// this exact order. The login type is also stored as a member, because the answer is interpreted
// by it later.
CHttpVPNGetToken::CHttpVPNGetToken(const std::string& account, const std::string& password, bool isrsa,
                                   const std::string& logintype, const std::string& code, const std::string& token,
                                   const std::string& device_token, const std::string& packagekey,
                                   const std::string& package_token, const std::string& memo, const std::string& mac,
                                   const std::string& serverkey, const std::string& checkauthorize,
                                   const std::string& deviceid, const std::string& device_brand, const std::string& os,
                                   const std::string& local_net_ip, const std::string& auth_type,
                                   const std::string& timestamp, const std::string& sn,
                                   const std::string& account_identity, const std::string& local_ip,
                                   const std::string& local_mask)
    : m_strLoginType(logintype)
{
    add_header("Content-Type", "application/json", false);
    add_header("X-Security", CVpnHttpSettings::LoginSecurity(), false);
    add_header("X-Funcs", "otp", false);
    add_header("X-2FA", "1", false);
    SetMothod(http::HTTP_POST);
    set_async(false);
    set_timeout(30000);

    SetBody("account", account);
    SetBody("password", password);
    SetBody("isrsa", isrsa);
    SetBody("logintype", logintype);
    SetBody("code", code);
    SetBody("token", token);
    SetBody("device-token", device_token);
    SetBody("packagekey", packagekey);
    SetBody("package-token", package_token);
    SetBody("memo", memo);
    SetBody("mac", mac);
    SetBody("serverkey", serverkey);
    SetBody("checkauthorize", checkauthorize);
    SetBody("deviceid", deviceid);
    // Seven members are left out when empty: device_brand, os, local_net_ip, sn, account_identity,
    // local_ip and local_mask. The rest are set even when their text is empty.
    if (!device_brand.empty()) SetBody("device_brand", device_brand);
    if (!os.empty()) SetBody("os", os);
    if (!local_net_ip.empty()) SetBody("local_net_ip", local_net_ip);
    SetBody("auth_type", auth_type);
    SetBody("timestamp", timestamp);
    if (!sn.empty()) SetBody("sn", sn);
    if (!account_identity.empty()) SetBody("account_identity", account_identity);
    if (!local_ip.empty()) SetBody("local_ip", local_ip);
    if (!local_mask.empty()) SetBody("local_mask", local_mask);
}

// The path is appended as is, here and in the other SetURL methods, so a base ending in a slash
// would give a double one.
void CHttpVPNGetToken::SetURL(const std::string& base) { CVpnHttpObject::SetURL(base + "/client/v2/visitor/login"); }

int CHttpVPNGetToken::ParseHttpResponse(VpnClientSession& session)
{
    // A failed result does not return early: a refused login's body can name the conflict, so
    // Login gets the result, the status and the body together.
    int r = CVpnHttpObject::ParseHttpResponse();
    // Cleared first so that a reused object does not show the conflict of an earlier login.
    m_conflict = vpn_reply::LoginConflict{};
    return vpn_reply::Login(r, http_status(), m_strLoginType, m_strResponse, session, &m_conflict);
}

CHttpVPNRefreshToken::CHttpVPNRefreshToken(const std::string& access_token, const std::string& refresh_token,
                                           bool zovo_token)
{
    SetJsonHeaders(&access_token);
    add_header("X-ClientID", zovo_token ? CVpnHttpSettings::ZovoClientId() : CVpnHttpSettings::ClientId(), false);
    SetMothod(http::HTTP_POST);
    set_async(false);
    set_timeout(60000);
    // Never queued behind, or sharing a connection with, other requests.
    set_own_connection(true);
    SetBody("refresh_token", refresh_token);
}

void CHttpVPNRefreshToken::SetURL(const std::string& base) { CVpnHttpObject::SetURL(base + "/authorize/refreshing"); }

int CHttpVPNRefreshToken::ParseHttpResponse(VpnClientSession& session, CDomainPathMgr& domains)
{
    // SetURL has to come first, since the check reads m_strUrl. Refusal gives 103, the number
    // VpnHttpEngineResult uses for an invalid argument, so the result alone does not tell the two
    // apart.
    if (!domains.IsTrustedTokenUrl(m_strUrl)) {
        LOG_ERROR("[vpn] refresh token refused: %s is not an https address of a known web-API host",
                  m_strUrl.c_str());
        return 103;
    }
    int r = CVpnHttpObject::ParseHttpResponse();
    if (r != 0) return r;
    return vpn_reply::RefreshToken(m_strResponse, static_cast<int64_t>(time(nullptr)), session);
}

CHttpVPNGetAccountToken::CHttpVPNGetAccountToken(const std::string& account, const std::string& packagekey)
{
    add_header("Content-Type", "application/json", false);
    SetMothod(http::HTTP_POST);
    set_async(false);
    set_timeout(30000);

    char r[16];
    // Padding gives exactly eight digits: 42 becomes "00000042", which fits the buffer with its
    // terminator.
    std::snprintf(r, sizeof(r), "%08u", RandomBelow100M());
    // The digest covers account, r, packagekey and a fixed ending, joined in this order without
    // separators; the ending itself is not put in the body. The digest and the body must carry the
    // same r, leading zeros included, or they would disagree.
    std::string proof = account + r + packagekey + CVpnHttpSettings::AccountTokenProof();
    SetBody("account", account);
    SetBody("r", std::string(r));
    SetBody("auth", md5_encode2(proof.c_str(), static_cast<int>(proof.size())));
    SetBody("packagekey", packagekey);
}

void CHttpVPNGetAccountToken::SetURL(const std::string& base)
{
    CVpnHttpObject::SetURL(base + "/client/v2/visitor/get-token");
}

int CHttpVPNGetAccountToken::ParseHttpResponse(std::string& token)
{
    int r = CVpnHttpObject::ParseHttpResponse();
    if (r != 0) return r;
    return vpn_reply::AccountToken(m_strResponse, token);
}

CHttpVPNGetRsaPublicKey::CHttpVPNGetRsaPublicKey()
{
    add_header("Content-Type", "application/json", false);
    SetMothod(http::HTTP_GET);
    set_async(false);
    set_timeout(30000);
}

void CHttpVPNGetRsaPublicKey::SetURL(const std::string& base)
{
    CVpnHttpObject::SetURL(base + "/authorization/loginpublickey");
}

int CHttpVPNGetRsaPublicKey::ParseHttpResponse(std::string& pem)
{
    // On failure pem keeps its old content, so the result has to be checked before the key is
    // used.
    int r = CVpnHttpObject::ParseHttpResponse();
    if (r != 0) return r;
    return vpn_reply::RsaPublicKey(m_strResponse, pem);
}
