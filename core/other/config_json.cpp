// The settings as one JSON document for the desktop application, the login
// history of [history], and the enciphered form of stored passwords.
#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "base/base64.h"
#include "base/logger/flogger.h"
#include "core/other/blowfish.h"
#include "core/other/config.h"

#include "base/json_util.h"
#include "core/other/global.h"

namespace {
const char kHistory[] = "history";
// Sixteen of Blowfish's 8-byte blocks, so no partial block is left over. The Base64 length follows
// from it: 128 bytes are 42 groups of three and two more, which makes 43 groups of four
// characters, or 172.
constexpr size_t kCipherBlock = Configure::kMaxPasswordLength;
constexpr size_t kMaxCipherKey = 55;

// Field names without their slot number, as GetConfigWithJson exports them. No password field is
// listed, so a history password stays out of the document. SetConfigWithJson still accepts one,
// because it goes by the "history_" prefix and not by this table.
const char* const kHistoryFields[] = {
    "username",          "logintime",           "vpnid",          "token",       "refreshtoken",
    "tokencreatetime",   "refreshtokentime",    "tesktoken",      "teskrefreshtoken",
    "tesktokencreatetime", "teskrefreshtokentime", "loginregion", "loginnet",
};

// Both directions set up the cipher here, so a long key is cut at the same byte for writing and
// reading: a 60-byte key acts like its first 55 bytes. A cut on one side alone would make stored
// passwords unreadable.
void key_bf(CBlowfish& bf, const std::string& key)
{
    size_t n = key.size() < kMaxCipherKey ? key.size() : kMaxCipherKey;
    bf.SetKey(reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(n));
}

// Splits "history_<key>" into its [history] key; false for any other name.
bool history_key(const std::string& name, std::string& key)
{
    // "history_username1" has its first "_" at index 7 and gives "username1"; "hist_x" fails the
    // comparison. Later underscores stay in the key. "history_" alone succeeds with an empty key,
    // so the check and put helpers test for that.
    size_t us = name.find('_');
    if (us == std::string::npos || name.compare(0, us, kHistory) != 0 || us != sizeof kHistory - 1) return false;
    key = name.substr(us + 1);
    return true;
}
}  // namespace

// The text ends at its first zero byte or after 128 bytes, whichever comes first, and nothing
// reports the cut; login records are therefore checked for length beforehand. "abc" becomes 3
// bytes and 125 zeros, and those zeros later show _textDecrypt where the text ends.
std::string _textEncrypt(const std::string& clear, const std::string& key)
{
    unsigned char block[kCipherBlock] = {};
    size_t n = strnlen(clear.c_str(), clear.size() < kCipherBlock ? clear.size() : kCipherBlock);
    std::memcpy(block, clear.data(), n);
    CBlowfish bf;
    key_bf(bf, key);
    // The whole block is enciphered in place, so the stored length does not depend on the length
    // of the password.
    bf.EnCode(block, block, sizeof block);
    return Base64Encode(std::string_view(reinterpret_cast<const char*>(block), sizeof block));
}

// Text that base64_decode rejects gives an empty string, the same result as an enciphered empty
// password, so a caller cannot tell the two apart.
std::string _textDecrypt(const std::string& text, const std::string& key)
{
    unsigned char buf[256] = {};
    // Goes in as the room in buf and then serves as the number of decoded bytes. A text made by
    // _textEncrypt decodes to 128 bytes, half the buffer.
    size_t n = sizeof buf;
    if (!base64_decode(text.data(), text.size(), buf, n)) return {};
    CBlowfish bf;
    key_bf(bf, key);
    bf.DeCode(buf, buf, static_cast<int>(n));
    // A password of the full 128 bytes has no zero padding, so the scan is bounded by n.
    return std::string(reinterpret_cast<const char*>(buf), strnlen(reinterpret_cast<const char*>(buf), n));
}

// ---- login records ------------------------------------------------------------

bool Configure::check_login_record_l(const std::string& name, const std::string& value, std::string* error)
{
    std::string key;
    if (!history_key(name, key)) return true;  // not a record: ignored
    if (key.empty()) {
        if (error) *error = "\"" + name + "\": no history field named";
        return false;
    }
    // The word may stand anywhere in the key. 128 bytes pass and 129 are refused, since
    // _textEncrypt would drop the tail and store a different password. put_login_record_l uses the
    // same search to decide what to encipher, so the two conditions must stay alike.
    if (key.find("password") != std::string::npos && value.size() > kMaxPasswordLength) {
        if (error) *error = "\"" + name + "\": password longer than " + std::to_string(kMaxPasswordLength) + " bytes";
        return false;
    }
    return true;
}

// Changes the INI data in memory and leaves the saving to the caller, which lets SetConfigWithJson
// store several records with one save. False means that the name is no usable record name and
// nothing was changed.
bool Configure::put_login_record_l(const std::string& name, const std::string& value)
{
    std::string key;
    if (!history_key(name, key) || key.empty()) return false;
    // Applies to any field: an empty text and "0" both remove the key, which then reads back as an
    // empty string.
    if (value.empty() || value == "0") {
        del_l(kHistory, key.c_str());
    } else if (key.find("password") != std::string::npos) {
        // The string lock is taken while lock_ is held, but just for the copy of the key; its
        // holders never wait for lock_.
        ini_.SetValue(kHistory, key.c_str(), _textEncrypt(value, GetGlobalString(g_strPwdCipherKey)).c_str(), nullptr, true);
    } else {
        ini_.SetValue(kHistory, key.c_str(), value.c_str(), nullptr, true);
    }
    return true;
}

// For a name without the prefix, value keeps what it had, so callers should pass in an empty
// string. Nothing is deciphered here.
void Configure::GetLoginRecord(const std::string& name, std::string& value)
{
    std::string key;
    if (!history_key(name, key)) return;
    CAutoLock lock(lock_);
    value = get_l(kHistory, key.c_str());
}

// Check, change and save share one hold of the lock, so no other setter can come between them. A
// name without the "history_" prefix passes the check, but put_login_record_l turns it down and
// the file is not written.
bool Configure::SetLoginRecord(const std::string& name, const std::string& value)
{
    CAutoLock lock(lock_);
    std::string error;
    if (!check_login_record_l(name, value, &error)) {
        LOG_ERROR("[Configure] login record refused: %s", error.c_str());
        return false;
    }
    if (!put_login_record_l(name, value)) return false;
    return save_l();
}

// ---- document out -----------------------------------------------------------------

void Configure::GetConfigWithJson(std::string& out)
{
    // The lock is not taken here, because getters such as GetLoginRecord take it themselves.
    // SetConfigWithJson looks members up by these names, so renaming one means changing its table
    // as well.
    Json::Value root(Json::objectValue);
    root["username"] = GetVPNLoginUserName();
    // Deciphered passwords never leave the service.
    root["password"] = "";
    root["mobile"] = GetVPNLoginMobileID();
    root["vpnid"] = GetVPNLoginVPNID();
    root["vpnpwd"] = GetVPNLoginVPNPwd();
    root["token"] = GetVPNToken();
    root["refreshtoken"] = GetVPNRefreshToken();
    // Written as a JSON number, while SetConfigWithJson reads the time members as text. JsonCpp
    // turns the number 1700000000 into "1700000000", so both forms convert.
    root["refreshtokentime"] = Json::UInt64(GetRefreshTokenTime());
    root["tokencreatetime"] = Json::UInt64(GetTokenCreateTime());
    root["lastloginmethod"] = static_cast<int>(GetLastLoginMethod());
    root["autorun"] = IsAutoRun();
    root["autologin"] = IsAutoLogin();
    root["rememberpwd"] = IsRememberPwd();
    root["onlyrunservice"] = IsOnlyRunService();
    root["usersa"] = IsUseRsa();
    root["broadcast"] = IsBroadcast();
    root["md5"] = IsMd5Pwd();
    root["fp0"] = IsNewFunction(0);
    root["fp1"] = IsNewFunction(1);
    root["fp2"] = IsNewFunction(2);
    // The type of the default picks the GetConfigValue overload: false reads a boolean, 0L a long,
    // std::string() a text.
    root["locked"] = GetConfigValue("base", "locked", false);
    root["level"] = static_cast<int>(GetConfigValue("account", "level", 0L));
    root["cloudpwd"] = "";
    root["commlist"] = GetVirtualCommList();
    root["service"] = IsServiceMachine();
    root["server"] = GetServerAddress();
    root["cloudhistory"] = GetCloudHistory();
    root["certcheck"] = GetConfigValue("base", "certcheck", true);
    root["routeconflict"] = GetConfigValue("base", "routeconflict", false);
    root["language"] = GetConfigValue("base", "language", std::string());
    root["region"] = GetConfigValue("base", "region", std::string());
    root["maintenance"] = IsMaintenanceVersion();
    root["p2pport"] = Json::Int64(GetConfigValue("base", "p2pport", 0L));
    root["autonetworking"] = IsAutoNetWorking();
    root["versionclosureTime"] = Json::UInt64(GetVersionClosureTime());
    root["authsource"] = GetAuthSourceCode();
    root["checkproxy"] = IsCheckProxy();
    root["zovo_token"] = GetZovoToken();
    root["zovo_refreshtoken"] = GetZovoRefreshToken();
    root["zovo_refreshtokentime"] = Json::UInt64(GetZovoRefreshTokenTime());
    root["zovo_tokencreatetime"] = Json::UInt64(GetZovoTokenCreateTime());
    root["supportpush"] = IsSupportPushLogin();
    root["logintime"] = Json::UInt64(GetLoginTime());
    root["showad"] = GetNeedShowAdvertisment();

    // A slot without a user name counts as unused and is left out, whatever other fields it holds.
    for (int slot = 1; slot <= 3; ++slot) {
        std::string user;
        GetLoginRecord("history_username" + std::to_string(slot), user);
        if (user.empty()) continue;
        for (const char* field : kHistoryFields) {
            // Slot 2 and "logintime" give "history_logintime2", stored as "logintime2" in
            // [history]. A field the slot lacks is exported as an empty string.
            std::string name = std::string("history_") + field + std::to_string(slot);
            std::string value;
            GetLoginRecord(name, value);
            root[name] = value;
        }
    }

    std::map<std::string, int64_t> oa, campaign;
    std::map<std::string, int> bubble;
    // The three tables appear as objects, and a section that does not exist gives no member. The
    // input side expects a single "key=value" text under the same names.
    if (GetWeChatOaExpiredTm(oa)) {
        Json::Value& o = root["checkoabind"] = Json::Value(Json::objectValue);
        for (const auto& [k, v] : oa) o[k] = Json::UInt64(static_cast<uint64_t>(v));
    }
    if (GetBubbleShowed(bubble)) {
        Json::Value& o = root["bubblepop"] = Json::Value(Json::objectValue);
        for (const auto& [k, v] : bubble) o[k] = v;
    }
    if (GetCampaignTm(campaign)) {
        Json::Value& o = root["campaigntm"] = Json::Value(Json::objectValue);
        for (const auto& [k, v] : campaign) o[k] = Json::UInt64(static_cast<uint64_t>(v));
    }

    out = Json::StyledWriter().write(root);
}

// ---- document in --------------------------------------------------------------------

namespace {
// kInt accepts the 32-bit range and kInt64 the 64-bit one; outside it JsonCpp throws, and convert
// turns that into a refusal.
enum class Kind { kString, kBool, kInt, kInt64 };

// convert fills the field that fits the Kind, with kInt and kInt64 sharing n; the others keep
// their defaults.
struct Converted {
    std::string s;
    bool b = false;
    int64_t n = 0;
};

// JsonCpp converts simple types freely: null becomes an empty string, false or 0, and a number
// becomes text. An array or object throws, as does a string where a boolean or number is wanted;
// the exception text then ends up in why.
bool convert(const Json::Value& v, Kind kind, Converted& out, std::string& why)
{
    try {
        switch (kind) {
        case Kind::kString: out.s = v.asString(); break;
        case Kind::kBool: out.b = v.asBool(); break;
        case Kind::kInt: out.n = v.asInt(); break;
        case Kind::kInt64: out.n = v.asInt64(); break;
        }
        return true;
    } catch (const Json::Exception& e) {
        why = e.what();
        return false;
    }
}

struct BoolKey {
    const char* member;
    const char* section;
    const char* key;
};
// The pending changes in SetConfigWithJson keep pointers into this table and the ones below, which
// works because the tables exist for the whole run.
const BoolKey kBoolKeys[] = {
    {"autorun", "base", "autorun"},           {"autologin", "account", "autologin"},
    {"autonetworking", "base", "autonetworking"}, {"onlyrunservice", "base", "onlyrunservice"},
    {"usersa", "base", "usersa"},             {"broadcast", "base", "broadcast"},
    {"md5", "base", "md5"},                   {"service", "base", "service"},
    {"checkproxy", "base", "checkproxy"},     {"supportpush", "account", "supportpush"},
    {"showad", "account", "showad"},          {"fp0", "functions", "fp0"},
    {"fp1", "functions", "fp1"},              {"fp2", "functions", "fp2"},
    {"rememberpwd", "account", "rememberpwd"}, {"locked", "base", "locked"},
    {"certcheck", "base", "certcheck"},       {"routeconflict", "base", "routeconflict"},
    {"maintenance", "account", "maintenance"},
};

// String members and how an empty value is stored.
enum class Store { kWrite, kDelete, kTime };
struct StringKey {
    const char* member;
    const char* section;
    const char* key;
    // With an empty text, kWrite keeps the key without a value and kDelete removes it; kTime hands
    // the text to put_time_l.
    Store store;
};
// Member and storage place can differ: "cloudhistory" is the key "history" of [cloudapp]. Sending
// an empty "token" removes the stored one.
const StringKey kStringKeys[] = {
    {"username", "account", "username", Store::kWrite},
    {"mobile", "account", "mobile", Store::kWrite},
    {"vpnid", "account", "vpnid", Store::kWrite},
    {"vpnpwd", "account", "vpnpwd", Store::kWrite},
    {"language", "base", "language", Store::kWrite},
    {"region", "base", "region", Store::kWrite},
    {"commlist", "vcomm", "commlist", Store::kWrite},
    {"cloudhistory", "cloudapp", "history", Store::kWrite},
    {"server", "base", "server", Store::kWrite},
    {"token", "account", "token", Store::kDelete},
    {"refreshtoken", "account", "refreshtoken", Store::kDelete},
    {"authsource", "base", "authsource", Store::kDelete},
    {"zovo_token", "account", "zovo_token", Store::kDelete},
    {"zovo_refreshtoken", "account", "zovo_refreshtoken", Store::kDelete},
    {"logintime", "account", "logintime", Store::kTime},
    {"refreshtokentime", "account", "refreshtokentime", Store::kTime},
    {"tokencreatetime", "account", "tokencreatetime", Store::kTime},
    {"versionclosureTime", "account", "versionclosureTime", Store::kTime},
    {"zovo_refreshtokentime", "account", "zovo_refreshtokentime", Store::kTime},
    {"zovo_tokencreatetime", "account", "zovo_tokencreatetime", Store::kTime},
};

struct IntKey {
    const char* member;
    const char* section;
    const char* key;
    Kind kind;
};
// "p2ptcpport" can be set through a document, although GetConfigWithJson does not write it.
const IntKey kIntKeys[] = {
    {"lastloginmethod", "account", "lastLoginMethod", Kind::kInt},
    {"level", "account", "level", Kind::kInt},
    {"p2pport", "base", "p2pport", Kind::kInt64},
    {"p2ptcpport", "base", "p2ptcpport", Kind::kInt64},
};

// "key=value" members of the number sections, and the time tables.
struct EntryKey {
    const char* member;
    const char* section;
    // True demands a whole base-10 number after the "="; false takes any text.
    bool number;
};
const EntryKey kEntryKeys[] = {
    {"checkoabind", "checkoabind", true},
    {"bubblepop", "bubblepop", true},
    {"campaigntm", "campaigntm", true},
    {"messagetime", "messagetime", false},
    {"scene", "scene", false},
};

}  // namespace

bool Configure::SetConfigWithJson(const std::string& text, std::string* error)
{
    // Returns false itself, so a failed check can log, fill error and leave in one statement.
    auto refuse = [&](const std::string& why) {
        LOG_ERROR("[Configure] SetConfigWithJson refused: %s", why.c_str());
        if (error) *error = why;
        return false;
    };

    Json::Value root;
    if (!ZvParseJson(text, root)) return refuse("not valid JSON");
    if (!root.isObject()) return refuse("the document is not a JSON object");

    // First every member is converted and checked; only a document without
    // a fault is applied, all of it under one lock and with one save.
    std::vector<std::function<void()>> ops;
    for (const std::string& name : root.getMemberNames()) {
        const Json::Value& v = root[name];
        Converted c;
        std::string why;
        // Reads why at the time of the call, so it is for use after convert has failed.
        auto bad = [&]() { return refuse("member \"" + name + "\": " + why); };

        if (auto* k = std::find_if(std::begin(kBoolKeys), std::end(kBoolKeys),
                                   [&](const BoolKey& b) { return name == b.member; });
            k != std::end(kBoolKeys)) {
            if (!convert(v, Kind::kBool, c, why)) return bad();
            const bool b = c.b;
            // The global flag changes inside the pending operation. Set right here, it would
            // switch even if a later member caused the document to be refused.
            const bool rsa = name == "usersa";
            ops.push_back([this, k, b, rsa] {
                put_bool_l(k->section, k->key, b);
                if (rsa) g_nUseRsa = b ? 1 : 0;
            });
            continue;
        }
        if (auto* k = std::find_if(std::begin(kStringKeys), std::end(kStringKeys),
                                   [&](const StringKey& s) { return name == s.member; });
            k != std::end(kStringKeys)) {
            if (!convert(v, Kind::kString, c, why)) return bad();
            // The text is copied into the closure because c ends with this round of the loop,
            // before the closure runs.
            ops.push_back([this, k, s = c.s] {
                if (k->store == Store::kTime)
                    put_time_l(k->section, k->key, s);
                else
                    put_l(k->section, k->key, s, k->store == Store::kDelete ? EmptyRule::kDelete : EmptyRule::kWrite);
            });
            continue;
        }
        if (auto* k = std::find_if(std::begin(kIntKeys), std::end(kIntKeys),
                                   [&](const IntKey& i) { return name == i.member; });
            k != std::end(kIntKeys)) {
            if (!convert(v, k->kind, c, why)) return bad();
            ops.push_back([this, k, n = c.n] {
                // The last two arguments ask SimpleIni for decimal notation and for replacing the
                // values the key already has.
                ini_.SetLongValue(k->section, k->key, static_cast<long>(n), nullptr, false, true);
            });
            continue;
        }
        if (auto* k = std::find_if(std::begin(kEntryKeys), std::end(kEntryKeys),
                                   [&](const EntryKey& e) { return name == e.member; });
            k != std::end(kEntryKeys)) {
            if (!convert(v, Kind::kString, c, why)) return bad();
            std::string key, value;
            if (k->number) {
                // A malformed number entry is ignored, as its own setter does.
                if (!parse_number_entry(c.s, key, value)) continue;
            } else {
                split_entry(c.s, key, value);
            }
            // "checkoabind" with the text "gift=1700000000" sets the key "gift" in [checkoabind];
            // the section's other keys stay.
            ops.push_back([this, k, key, value] { ini_.SetValue(k->section, key.c_str(), value.c_str(), nullptr, true); });
            continue;
        }
        // Must convert to a string like other text members, but the value is then dropped and not
        // stored.
        if (name == "cloudpwd") {
            if (!convert(v, Kind::kString, c, why)) return bad();
            continue;
        }
        std::string hkey;
        // "password" also ends here, so the empty one that GetConfigWithJson exports does not
        // overwrite anything when it comes back.
        if (!history_key(name, hkey)) continue;  // unknown member: ignored
        if (!convert(v, Kind::kString, c, why)) return bad();
        {
            // The check expects lock_ to be held. The inner scope releases it before the next
            // member and before the final lock below.
            CAutoLock lock(lock_);
            if (!check_login_record_l(name, c.s, &why)) return refuse(why);
        }
        // The result can be ignored: the prefix and a non-empty key, the two things that could
        // make it false, were checked above.
        ops.push_back([this, name, s = c.s] { put_login_record_l(name, s); });
    }

    // Held over the changes and the save, because the operations use the helpers that expect the
    // lock and other threads must not see half a document applied.
    CAutoLock lock(lock_);
    for (auto& op : ops) op();
    if (!save_l()) return refuse("the settings file could not be saved");
    return true;
}
