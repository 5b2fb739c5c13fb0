/*
 * Turns the current login record into a client token pair and reports it to the listener.
 * RealLogin answers a token record locally; for other kinds GetTokenHttp picks a builder by type
 * number, and the builder may first fetch a public key or a package token from the same API. The
 * finished request is sent, and its answer becomes a pair that has to parse before it is reported.
 * m_mutex guards the record and the memo, while m_building and m_strBuildError are used without
 * it, so one manager must run one login at a time.
 */
#include "vpn/vpn_login_manager.h"

#include <cstring>

#include "base/clock.h"
#include "base/base64.h"
#include "base/logger/flogger.h"
#include "base/md5.h"
#include "core/other/global.h"
#include "udplib3/rsa_util.h"
#include "vpn/machine_code.h"
#include "vpn/package_info.h"
#include "vpn/vpn_public_func.h"

namespace {

std::string Md5Hex(const std::string& text) { return md5_encode2(text.c_str(), static_cast<int>(text.size())); }

// Room for the cipher text of a login password (keys up to 8192 bits).
constexpr int kCipherRoom = 1024;

// Gathers the long positional constructor call in one place. The MAC address fills two of its
// positions and three others stay empty. Nearly all parameters are strings, so a swapped pair
// compiles without complaint; check the order against the constructor when changing it.
CRefObj<CHttpVPNGetToken> MakeLogin(const std::string& account, const std::string& password, bool isrsa,
                                    const std::string& logintype, const std::string& code, const std::string& mac,
                                    const std::string& packagekey, const std::string& package_token,
                                    const std::string& memo, const std::string& deviceid,
                                    const std::string& device_brand, const std::string& os,
                                    const std::string& local_net_ip, const std::string& auth_type,
                                    const std::string& timestamp, const std::string& sn,
                                    const std::string& account_identity, const std::string& local_ip,
                                    const std::string& local_mask)
{
    return CRefObj<CHttpVPNGetToken>(new CHttpVPNGetToken(
        account, password, isrsa, logintype, code, mac, "", packagekey, package_token, memo, mac, "", "", deviceid,
        device_brand, os, local_net_ip, auth_type, timestamp, sn, account_identity, local_ip, local_mask));
}

// The kinds that prove themselves with a one-time code: no password, no
// package, no device details.
CRefObj<CHttpVPNGetToken> CodeLogin(const std::string& account, const std::string& logintype,
                                    const std::string& code, const std::string& account_identity,
                                    const std::string& mac, const std::string& memo, const std::string& deviceid)
{
    return MakeLogin(account, "", false, logintype, code, mac, "", "", memo, deviceid, "", "", "", "", "", "",
                     account_identity, "", "");
}

}  // namespace

// output_len is the room in output on entry and the cipher length on return. A failure leaves it 0
// and output unwritten, because the cipher text is built in a separate string and copied only at
// the end.
bool VpnLoginRsa::Encrypt(const unsigned char* pem_key, int key_len, const unsigned char* input, int input_len,
                          unsigned char* output, int& output_len)
{
    // Has to be read before the next line clears the same variable.
    const int room = output_len;
    output_len = 0;
    if (!pem_key || key_len <= 0 || !input || input_len <= 0 || !output || room <= 0) return false;
    CRsaUtil rsa;
    if (!rsa.ReadPublicKey(std::string(reinterpret_cast<const char*>(pem_key), static_cast<size_t>(key_len))))
        return false;
    // One block, as the server decrypts it.
    if (input_len > rsa.KeySize() - 11 || rsa.KeySize() > room) return false;
    std::string cipher;
    int n = rsa.Encode(input, input_len, cipher);
    // The reported length has to match the string and fit the buffer before the copy below relies
    // on it.
    if (n <= 0 || static_cast<size_t>(n) != cipher.size() || n > room) return false;
    std::memcpy(output, cipher.data(), cipher.size());
    output_len = n;
    return true;
}

// The machine code is computed once from g_strMac, so that global has to be set before a manager
// is made. A null listener is allowed; the calls to it are guarded.
VpnLoginManager::VpnLoginManager(IVpnTokenListener* listener)
    : m_strMachineCode(MachineCode::GetMachineCode(g_strMac)), m_pListener(listener)
{
    LOG_INFO("[VpnLoginManager] strMac=%s, machineCode=%s", g_strMac.c_str(), m_strMachineCode.c_str());
}

VpnLoginManager::~VpnLoginManager() = default;

void VpnLoginManager::SetLoginInfo(std::shared_ptr<LoginInfoBase> info)
{
    // Only the pointer is swapped under the lock. A login already under way holds its own
    // reference, so the old record lives until that login is done.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loginInfo = std::move(info);
}

std::shared_ptr<LoginInfoBase> VpnLoginManager::GetLoginInfo() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loginInfo;
}

int VpnLoginManager::GetLoginType() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Without a record the answer is -1, a number no record class uses.
    return m_loginInfo ? m_loginInfo->type : -1;
}

std::string VpnLoginManager::LoginTypeString() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loginInfo ? m_loginInfo->LoginTypeString() : "unknown";
}

void VpnLoginManager::SetLoginMemo(const std::string& memo)
{
    {
        // The inner block ends the lock before the log call, so logging does not hold up other
        // threads.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_strLoginMemo = memo;
    }
    LOG_DEBUG("[VpnLoginManager] set login memo: %s", memo.c_str());
}

void VpnLoginManager::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Drops the memo along with the record; the next login then falls back to the host name.
    m_loginInfo.reset();
    m_strLoginMemo.clear();
}

std::string VpnLoginManager::Memo() const
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_strLoginMemo.empty()) return m_strLoginMemo;
    }
    // Reached only for an empty memo, and after the lock is released, so the system query does not
    // block the setters.
    return GetHostName();
}

VpnLoginManager::Device VpnLoginManager::DeviceDetails(const char* caller) const
{
    Device d;
    // For application type 2 the details stay empty, and the login is sent without brand, system
    // and address.
    if (g_AppInfo.GetAppType() == 2) return d;
    d.brand = GetManufacturer();
    d.os = GetOSName();
    if (!VpnIPHelper::FindOutputIP(d.local_net_ip)) {
        LOG_ERROR("[VpnLoginManager] get output ip faied in %s", caller);
        // Clears whatever the failed lookup may have left. A missing address is logged but does
        // not stop the login; caller only names the builder in that log line.
        d.local_net_ip.clear();
    }
    return d;
}

// Works without a request. The zovo pair comes first: if it does not parse, the result is 210 and
// the main pair is not touched. If only the main pair is bad, the listener has already been told
// of the zovo pair. Two empty pairs give 0 with no report.
int VpnLoginManager::TokenLogin(const LoginInfoToken& info, VpnTokenHelper& helper, VpnZovoTokenHelper& zovo_helper)
{
    LOG_DEBUG("[VpnLoginManager] token login begins");
    if (!info.zovo_token.strToken.empty()) {
        if (!zovo_helper.Parse(info.zovo_token)) return 210;
        if (m_pListener) m_pListener->OnZovoTokenUpdate(info.zovo_token, false);
    }
    if (info.token.strToken.empty()) return 0;
    if (!helper.Parse(info.token)) return 210;
    if (m_pListener) m_pListener->OnTokenUpdate(info.token, true);
    return 0;
}

// Returns 0 once a pair is parsed and reported, 210 for a pair that does not parse, and otherwise
// the code of the failed step. The four identity texts are written only when the login exchange
// itself fails, not when building the request does.
int VpnLoginManager::RealLogin(const std::string& api, std::string& error, VpnTokenHelper& helper,
                               VpnZovoTokenHelper& zovo_helper, std::string& account, std::string& member,
                               std::string& account_network, std::string& member_network)
{
    std::shared_ptr<LoginInfoBase> info = GetLoginInfo();
    if (info && info->type == LoginInfoToken::kType) {
        auto* token = dynamic_cast<LoginInfoToken*>(info.get());
        // A record with the token number but another class falls through to GetTokenHttp, which
        // has no case for that number and returns -1.
        if (token) return TokenLogin(*token, helper, zovo_helper);
    }

    CRefObj<CHttpVPNGetToken> request;
    // Removes the message of an earlier attempt, which would otherwise be reported for a failure
    // that sets none.
    m_strBuildError.clear();
    int r = GetTokenHttp(api, request);
    if (r != 0) {
        if (!m_strBuildError.empty()) error = m_strBuildError;
        return r;
    }
    request->SetURL(api);
    VpnClientSession session;
    r = request->ParseHttpResponse(session);
    if (r != 0) {
        error = request->GetMessage();
        // Copied for any failure of the exchange. The decoder fills the identities only for answer
        // codes 409001 and 409002, so the caller should go by the returned code.
        const vpn_reply::LoginConflict& conflict = request->GetConflict();
        account = conflict.account;
        member = conflict.member;
        account_network = conflict.account_network;
        member_network = conflict.member_network;
        return r;
    }

    // Read after the answer has arrived, so the pair is dated from its receipt and not from the
    // start of the login.
    const uint64_t now = static_cast<uint64_t>(ClockUnixSeconds());
    // The login answer carries no maker-account pair: an empty one is
    // reported, so the client forgets a maker pair of an earlier login.
    if (m_pListener) m_pListener->OnZovoTokenUpdate(VpnTokenInfo{}, true);
    const VpnTokenInfo pair = VpnTokenPairOf(session, now);
    // Parsing precedes the report, so the listener is not given a pair the helper cannot read. The
    // empty zovo pair above has been reported by then, even if this returns 210.
    if (!helper.Parse(pair)) return 210;
    if (m_pListener) m_pListener->OnTokenUpdate(pair, true);
    return 0;
}

int VpnLoginManager::GetTokenHttp(const std::string& api, CRefObj<CHttpVPNGetToken>& request)
{
    std::string mac;
    GetMacAddress(mac);
    // Holds one record for the whole build. The builders read it here and not through
    // GetLoginInfo, so a SetLoginInfo on another thread during a key exchange cannot mix two
    // logins.
    m_building = GetLoginInfo();
    const int type = m_building ? m_building->type : -1;
    int r;
    switch (type) {
    case LoginInfoAccount::kType: r = GetTokenHttpByAccount(api, mac, mac, request); break;
    case LoginInfoPhone::kType: r = GetTokenHttpByPhone(api, mac, mac, request); break;
    case LoginInfoWechat::kType: r = GetTokenHttpByWechat(api, mac, mac, request); break;
    case LoginInfoAuthSource::kType: r = GetTokenHttpByAuthSource(api, mac, mac, request); break;
    case LoginInfoCustom::kType: r = GetTokenHttpByCustom(api, mac, mac, request); break;
    case LoginInfoRegisterZovoAccount::kType: r = GetTokenHttpByZovoAccount(api, mac, mac, request); break;
    case LoginInfoExplorer::kType: r = GetTokenHttpByExplorer(api, mac, mac, request); break;
    // Reached without a record (-1) and for the token type 2, which RealLogin normally answers
    // before coming here.
    default:
        LOG_ERROR("[VpnLoginManager] unkown login type:%d", type);
        r = -1;
        break;
    }
    // Releases the record and lets GetCustomToken fall back to the current one when called outside
    // a build.
    m_building.reset();
    return r;
}

namespace {

// The builder's record as its kind; null (a type number that does not
// match its class) becomes the unknown-type result.
template <class T>
const T* As(const std::shared_ptr<LoginInfoBase>& info)
{
    // The result borrows from the shared record and is valid only while m_building holds it. An
    // empty record also gives null.
    return dynamic_cast<const T*>(info.get());
}

}  // namespace

// Fetches the key, hashes and encrypts the password, and only then collects device details and
// builds the request. A failure on the way leaves request unset.
int VpnLoginManager::GetTokenHttpByAccount(const std::string& api, const std::string& mac, const std::string&,
                                           CRefObj<CHttpVPNGetToken>& request)
{
    const auto* info = As<LoginInfoAccount>(m_building);
    if (!info) return -1;
    std::string key;
    int r = GetPublickKey(api, key);
    if (r != 0) {
        LOG_ERROR("[VpnLoginManager] get rsa public key fail, error code=%d", r);
        return r;
    }
    // An empty plain password still gives a digest and is encrypted like any other. Only an empty
    // text marked as a digest skips the block below and goes out as an empty password with isrsa
    // false.
    std::string password = info->password_is_md5 ? info->password : Md5Hex(info->password);
    bool isrsa = false;
    if (!password.empty()) {
        // Never the bare digest: without a usable key the login fails here.
        if (key.empty() || !EncryptPassword(key, password)) {
            LOG_ERROR("[VpnLoginManager] the login public key is empty or unusable, the login is not sent");
            // RealLogin hands this text to its caller as the error, since no server message exists
            // for a login that was not sent.
            m_strBuildError = "the server's login key is unusable, so the password cannot be sent protected";
            return kLoginKeyUnusable;
        }
        isrsa = true;
    }
    const Device d = DeviceDetails("GetTokenHttpByAccount");
    request = MakeLogin(info->account, password, isrsa, "normal", "", mac, g_AppInfo.GetPackage(), "", Memo(),
                        m_strMachineCode, d.brand, d.os, d.local_net_ip, "", "", info->sn, "", g_strLocalIP,
                        g_strLocalMask);
    return 0;
}

// Needs no preparatory exchange, so the API address is unused. The phone number takes the place of
// the account.
int VpnLoginManager::GetTokenHttpByPhone(const std::string&, const std::string& mac, const std::string&,
                                         CRefObj<CHttpVPNGetToken>& request)
{
    const auto* info = As<LoginInfoPhone>(m_building);
    if (!info) return -1;
    request = CodeLogin(info->phone, "mobile", info->code, info->account_identity, mac, Memo(), m_strMachineCode);
    return 0;
}

int VpnLoginManager::GetTokenHttpByWechat(const std::string&, const std::string& mac, const std::string&,
                                          CRefObj<CHttpVPNGetToken>& request)
{
    const auto* info = As<LoginInfoWechat>(m_building);
    if (!info) return -1;
    request = CodeLogin("", "wechat", info->code, info->account_identity, mac, Memo(), m_strMachineCode);
    return 0;
}

int VpnLoginManager::GetTokenHttpByAuthSource(const std::string&, const std::string& mac, const std::string&,
                                              CRefObj<CHttpVPNGetToken>& request)
{
    const auto* info = As<LoginInfoAuthSource>(m_building);
    if (!info) return -1;
    // The account and the identity both stay empty: the code is the only proof sent.
    request = CodeLogin("", "user_auth_code", info->code, "", mac, Memo(), m_strMachineCode);
    return 0;
}

int VpnLoginManager::GetTokenHttpByExplorer(const std::string&, const std::string& mac, const std::string&,
                                            CRefObj<CHttpVPNGetToken>& request)
{
    const auto* info = As<LoginInfoExplorer>(m_building);
    if (!info) return -1;
    // The login type comes from the record, unlike in the other code logins, where it is fixed.
    request = CodeLogin("", info->login_type, info->code, "", mac, Memo(), m_strMachineCode);
    return 0;
}

int VpnLoginManager::GetTokenHttpByCustom(const std::string& api, const std::string& mac, const std::string&,
                                          CRefObj<CHttpVPNGetToken>& request)
{
    const auto* info = As<LoginInfoCustom>(m_building);
    if (!info) return -1;
    std::string token;
    // The package token has to be there before the login can be built. This is a separate
    // exchange, and its failure ends the build with 5 or 13.
    int r = GetCustomToken(api, token);
    if (r != 0) {
        LOG_ERROR("[VpnLoginManager] get custom toeken fail, error code=%d", r);
        return r;
    }
    // The package key comes from the record, not from g_AppInfo, and device details are left out.
    request = MakeLogin(info->account, "", false, "normal", "", mac, info->package_key, token, Memo(),
                        m_strMachineCode, "", "", "", "", "", info->sn, "", "", "");
    return 0;
}

int VpnLoginManager::GetTokenHttpByZovoAccount(const std::string& api, const std::string& mac, const std::string&,
                                               CRefObj<CHttpVPNGetToken>& request)
{
    const auto* info = As<LoginInfoRegisterZovoAccount>(m_building);
    if (!info) return -1;
    std::string key;
    int r = GetPublickKey(api, key);
    if (r != 0) {
        LOG_ERROR("[VpnLoginManager] get rsa public key fail, error code=%d", r);
        return r;
    }
    // Taken once, because it is both hashed into the code and sent as the timestamp, and the
    // server needs the same value to check the digest. With now = 1700000000 and digest key "abc",
    // the code is the MD5 of "1700000000abc".
    const std::string now = std::to_string(ClockUnixSeconds());
    const Device d = DeviceDetails("GetTokenHttpByZovoAccount");
    request = MakeLogin(info->account, "", true, "zovo_lwp", Md5Hex(now + info->digest_key), mac,
                        g_AppInfo.GetPackage(), "", Memo(), m_strMachineCode, d.brand, d.os, d.local_net_ip,
                        "mobile", now, "", "", "", "");
    return 0;
}

int VpnLoginManager::GetPublickKey(const std::string& api, std::string& key)
{
    CRefObj<CHttpVPNGetRsaPublicKey> request(new CHttpVPNGetRsaPublicKey());
    request->SetURL(api);
    return request->ParseHttpResponse(key);
}

// Replaces password with the Base64 of its cipher text, and leaves it unchanged on failure. A
// 2048-bit key gives 256 bytes, which become 344 characters.
bool VpnLoginManager::EncryptPassword(const std::string& key, std::string& password)
{
    unsigned char cipher[kCipherRoom];
    // Passes the buffer's room in and receives the cipher length back, which the Base64 step then
    // uses.
    int len = static_cast<int>(sizeof cipher);
    VpnLoginRsa rsa;
    if (!rsa.Encrypt(reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()),
                     reinterpret_cast<const unsigned char*>(password.data()), static_cast<int>(password.size()),
                     cipher, len))
        return false;
    password = Base64Encode(std::string_view(reinterpret_cast<const char*>(cipher), static_cast<size_t>(len)));
    return true;
}

int VpnLoginManager::GetCustomToken(const std::string& api, std::string& token)
{
    // During a build the held record is used; otherwise the current one. If that is not a custom
    // login, the request is made with an empty account and package key.
    std::shared_ptr<LoginInfoBase> record = m_building ? m_building : GetLoginInfo();
    const auto* info = As<LoginInfoCustom>(record);
    CRefObj<CHttpVPNGetAccountToken> request(new CHttpVPNGetAccountToken(
        info ? info->account : std::string(), info ? info->package_key : std::string()));
    request->SetURL(api);
    int r = request->ParseHttpResponse(token);
    // Only success and code 5 reach the caller unchanged; any other failure becomes 13, so a
    // result of 7 is reported as 13. The original code is not logged here.
    if (r == 0 || r == 5) return r;
    return 13;
}
