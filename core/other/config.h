// The daemon's persistent settings: one INI file (named by -f) with the
// signed-in account, the user's tokens, client switches, small time tables,
// traffic counters and the login history. Every operation holds the store's
// mutex; every change rewrites the whole file (atomically, mode 0600) before
// it returns, and says whether that save worked.
#pragma once

#include <SimpleIni.h>

#include <cstdint>
#include <map>
#include <string>

#include "base/lock.h"

// A token set as the web API hands it out.
struct VpnTokenInfo {
    std::string strToken;
    std::string strRefreshToken;
    uint64_t nCreateTime = 0;      // Unix seconds, taken when the token arrived
    uint64_t nRefreshTimeout = 0;  // "refresh_expires" of the web API

    bool operator==(const VpnTokenInfo& o) const
    {
        return strToken == o.strToken && strRefreshToken == o.strRefreshToken && nCreateTime == o.nCreateTime &&
               nRefreshTimeout == o.nRefreshTimeout;
    }
    void clear()
    {
        strToken.clear();
        strRefreshToken.clear();
        nCreateTime = 0;
        nRefreshTimeout = 0;
    }
};

class Configure {
public:
    enum ELoginMethod : uint32_t {
        LOGIN_METHOD_MOBILE = 1,
        LOGIN_METHOD_ACCOUNT = 2,
        LOGIN_METHOD_WECHAT = 3,
    };

    // Passwords are kept enciphered in blocks of this many bytes; longer
    // ones are refused.
    static constexpr size_t kMaxPasswordLength = 128;

    static Configure& instance();

    // A store of its own (tests); the daemon uses instance().
    Configure();
    Configure(const Configure&) = delete;
    Configure& operator=(const Configure&) = delete;

    // Remembers the path and loads the file; false when it cannot be loaded
    // (a missing file leaves the store empty, and the first setter creates
    // it). On success the stored passwords are removed and the file rewritten.
    bool LoadFile(const std::string& path);
    std::string GetFilePath();

    // [account]
    std::string GetVPNLoginUserName();
    bool SetVPNLoginUserName(const std::string& v);
    std::string GetVPNLoginPwd();  // deciphered
    std::string GetVPNToken();
    bool SetVPNToken(const std::string& v);
    std::string GetVPNRefreshToken();
    bool SetVPNRefreshToken(const std::string& v);
    uint64_t GetRefreshTokenTime();
    bool SetRefreshTokenTime(const std::string& v);
    uint64_t GetTokenCreateTime();
    bool SetTokenCreateTime(const std::string& v);
    std::string GetZovoToken();
    bool SetZovoToken(const std::string& v);
    std::string GetZovoRefreshToken();
    bool SetZovoRefreshToken(const std::string& v);
    uint64_t GetZovoRefreshTokenTime();
    bool SetZovoRefreshTokenTime(const std::string& v);
    uint64_t GetZovoTokenCreateTime();
    bool SetZovoTokenCreateTime(const std::string& v);
    std::string GetVPNLoginMobileID();
    bool SetLoginMobileID(const std::string& v);
    std::string GetVPNLoginVPNID();
    bool SetVPNLoginVPNID(const std::string& v);
    std::string GetVPNLoginVPNPwd();
    bool SetVPNLoginVPNPwd(const std::string& v);
    uint32_t GetLastLoginMethod();
    bool SetLastLoginMethod(ELoginMethod m);
    uint64_t GetLoginTime();
    bool SetLoginTime(const std::string& v);
    uint64_t GetVersionClosureTime();
    bool SetVersionClosureTime(const std::string& v);
    bool IsAutoLogin();
    bool SetAutoLogin(bool b);
    bool IsRememberPwd();
    bool SetRememberPwd(bool b);
    bool GetNeedShowAdvertisment();
    bool SetNeedShowAdvertisment(bool b);
    bool IsSupportPushLogin();
    bool SetSupportPushLogin(bool b);
    bool IsMaintenanceVersion();

    // [base]
    std::string GetAuthSourceCode();
    bool SetAuthSourceCode(const std::string& v);
    bool IsAutoRun();
    bool SetAutoRun(bool b);
    bool IsAutoNetWorking();
    bool SetAutoNetWorking(bool b);
    bool IsOnlyRunService();
    bool SetOnlyRunService(bool b);
    bool IsUseRsa();
    bool SetUseRsa(bool b);  // also g_nUseRsa = 0 or 1
    bool IsBroadcast();
    bool SetBroadcast(bool b);
    bool IsCheckProxy();
    bool SetCheckProxy(bool b);
    bool IsMd5Pwd();
    bool SetMd5Pwd(bool b);
    bool IsServiceMachine();
    bool SetServiceMachine(bool b);
    std::string GetServerAddress();
    bool SetServerAddress(const std::string& v);
    std::string GetRegion();

    // [functions] "fp<n>"
    bool IsNewFunction(int n);
    bool SetNewFunction(int n, bool b);

    std::string GetVirtualCommList();
    bool SetVirtualCommList(const std::string& v);
    std::string GetCloudHistory();
    bool SetCloudHistory(const std::string& v);

    // Token sets; the setters write only when the set differs from the stored one.
    void GetTokenInfo(VpnTokenInfo& info);
    bool SetTokenInfo(const VpnTokenInfo& info);
    void GetZovoTokenInfo(VpnTokenInfo& info);
    bool SetZovoTokenInfo(const VpnTokenInfo& info);

    // Sections of key = number; the getters add every key to the map and say
    // whether the section exists; the setters take "key=value" with a whole
    // base-10 number and refuse anything else.
    bool GetWeChatOaExpiredTm(std::map<std::string, int64_t>& out);
    bool SetWeChatOaExpiredTm(const std::string& kv);
    bool GetCampaignTm(std::map<std::string, int64_t>& out);
    bool SetCampaignTm(const std::string& kv);
    bool GetBubbleShowed(std::map<std::string, int>& out);
    bool SetBubbleShowed(const std::string& kv);

    // "id=time": whether the message (scene) counts as new, and storing it.
    bool GetMessageCreateTime(const std::string& kv);
    bool SetMessageCreateTime(const std::string& kv);
    bool GetSceneCreateTime(const std::string& kv);
    bool SetSceneCreateTime(const std::string& kv);

    // Daily traffic counters of [traffic] name = "a:b:unix time". Set adds to
    // the stored counts of the same local day. Get gives them and false; on
    // another day it resets the entry, gives zeros and true.
    bool SetTrafficData(const std::string& name, uint64_t a, uint64_t b);
    bool GetTrafficData(const std::string& name, uint64_t& a, uint64_t& b);

    // Any section and key.
    std::string GetConfigValue(const std::string& section, const std::string& key, const std::string& def);
    std::string GetConfigValue(const std::string& section, const std::string& key, const char* def);
    bool GetConfigValue(const std::string& section, const std::string& key, bool def);
    long GetConfigValue(const std::string& section, const std::string& key, long def);
    long GetConfigValue(const std::string& section, const std::string& key, int def);
    bool SetConfigValue(const std::string& section, const std::string& key, const std::string& value);
    bool SetConfigValue(const std::string& section, const std::string& key, const char* value);
    bool SetConfigValue(const std::string& section, const std::string& key, bool value);
    bool SetConfigValue(const std::string& section, const std::string& key, long value);
    bool SetConfigValue(const std::string& section, const std::string& key, int value);
    bool HasKey(const std::string& section, const std::string& key);

    // The whole configuration as one JSON document, and applying one. The
    // document never carries a deciphered password. SetConfigWithJson checks
    // every member first and then applies all of them or none; on false
    // `error` (when given) names the member that was wrong.
    void GetConfigWithJson(std::string& out);
    bool SetConfigWithJson(const std::string& text, std::string* error = nullptr);

    // One login-history field by its JSON name ("history_<field><n>").
    // SetLoginRecord refuses a password longer than kMaxPasswordLength.
    void GetLoginRecord(const std::string& name, std::string& value);
    bool SetLoginRecord(const std::string& name, const std::string& value);

private:
    enum class EmptyRule { kDelete, kWrite };

    // "key=value" at the first "="; without one both parts are empty.
    static void split_entry(const std::string& kv, std::string& key, std::string& value);
    // Also checks that the value is a whole base-10 64-bit number.
    static bool parse_number_entry(const std::string& kv, std::string& key, std::string& value);

    // Callers hold lock_.
    std::string get_l(const char* section, const char* key, const char* def = "");
    void put_l(const char* section, const char* key, const std::string& v, EmptyRule rule);
    void put_time_l(const char* section, const char* key, const std::string& v);
    void put_bool_l(const char* section, const char* key, bool b);
    void del_l(const char* section, const char* key);
    bool save_l();
    bool check_login_record_l(const std::string& name, const std::string& value, std::string* error);
    bool put_login_record_l(const std::string& name, const std::string& value);

    std::string get(const char* section, const char* key);
    uint64_t get_time(const char* section, const char* key);
    bool get_bool(const char* section, const char* key, bool def);
    bool set(const char* section, const char* key, const std::string& v, EmptyRule rule);
    bool set_time(const char* section, const char* key, const std::string& v);
    bool set_bool(const char* section, const char* key, bool b);
    bool set_number_entry(const char* section, const std::string& kv);
    template <class T>
    bool get_number_section(const char* section, std::map<std::string, T>& out);
    void get_token_set(bool zovo, VpnTokenInfo& info);
    bool set_token_set(bool zovo, const VpnTokenInfo& info);

    CMutexLock lock_{"Configure"};
    CSimpleIniA ini_;
    std::string path_;
};

// The enciphered form of a stored password (128 zero-padded bytes, Blowfish,
// Base64: 172 characters) and back. The key is used up to its first 55 bytes.
std::string _textEncrypt(const std::string& clear, const std::string& key);
std::string _textDecrypt(const std::string& text, const std::string& key);
