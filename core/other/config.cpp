/*
 * Holds the settings as an ini table in memory, guarded by one lock, and rewrites the whole file
 * after a change. The named getters and setters mostly pass a fixed section and key to the locked
 * helpers, which take lock_ and then use the primitives ending in _l; code that already holds the
 * lock calls those primitives directly. LoadFile has to run before changes can reach the disk,
 * since save_l reports success without writing while there is no path. A setter's result tells
 * whether the save worked; the change in memory stays even when it did not.
 */
#include "core/other/config.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "base/logger/flogger.h"
#include "base/str_util.h"
#include "core/other/atomic_file.h"
#include "core/other/global.h"

namespace {
const char kAccount[] = "account";
const char kBase[] = "base";
const char kTraffic[] = "traffic";

// "a:b:t" (at least three fields); false for anything shorter.
bool parse_traffic(const std::string& v, long long& a, long long& b, long long& t)
{
    std::vector<std::string> parts;
    common::str::String::split(v, ":", parts);
    if (parts.size() < 3) return false;
    // Fields after the third are ignored. Text that is not a number reads as 0 instead of failing,
    // so "12:x:1700" gives 12, 0 and 1700.
    a = std::atoll(parts[0].c_str());
    b = std::atoll(parts[1].c_str());
    t = std::atoll(parts[2].c_str());
    return true;
}

// Compares calendar dates in the local time zone, not a span of 24 hours: 23:59 and 00:01 two
// minutes later are different days. A time that cannot be converted counts as a different day.
bool same_local_day(time_t x, time_t y)
{
    struct tm a {}, b {};
    if (!localtime_r(&x, &a) || !localtime_r(&y, &b)) return false;
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

std::string traffic_text(long long a, long long b, long long t)
{
    // Large enough for the longest case: three numbers of up to 20 characters with sign, two
    // colons and the terminator make 63.
    char buf[96];
    std::snprintf(buf, sizeof buf, "%lld:%lld:%lld", a, b, t);
    return buf;
}
}  // namespace

Configure& Configure::instance()
{
    // Built on the first call; the language guarantees that threads arriving together still get
    // one finished object.
    static Configure store;
    return store;
}

Configure::Configure()
{
    // These options shape both reading and writing, so they are set before any file is loaded.
    // With multi-key off, the last of several equal keys in a section wins; with spaces off, lines
    // are written as "key=value" without blanks around the sign.
    ini_.SetUnicode(false);
    ini_.SetMultiKey(false);
    ini_.SetMultiLine(false);
    ini_.SetSpaces(false);
}

// ---- "key=value" arguments ---------------------------------------------------

void Configure::split_entry(const std::string& kv, std::string& key, std::string& value)
{
    // Splits at the first '=', so the value may contain more of them: "a=b=c" gives "a" and "b=c".
    // Without any '=' both results are emptied, so nothing from an earlier use is left in them.
    size_t eq = kv.find('=');
    if (eq == std::string::npos) {
        key.clear();
        value.clear();
        return;
    }
    key = kv.substr(0, eq);
    value = kv.substr(eq + 1);
}

bool Configure::parse_number_entry(const std::string& kv, std::string& key, std::string& value)
{
    if (kv.find('=') == std::string::npos) return false;
    split_entry(kv, key, value);
    if (value.empty()) return false;
    // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would make
    // a good number look bad.
    errno = 0;
    char* end = nullptr;
    // The number itself is thrown away, as only the check matters; the caller keeps the text.
    // "x=12" passes, while "x=12a" fails because the scan stops at the 'a'.
    std::strtoll(value.c_str(), &end, 10);
    return errno != ERANGE && end != value.c_str() && *end == '\0';
}

// ---- primitives (lock held) -------------------------------------------------

std::string Configure::get_l(const char* section, const char* key, const char* def)
{
    // Asking with a null default tells a missing key from an empty one: only a missing key yields
    // `def`. The result is copied into a string because the pointer refers to the table's own
    // storage, which a later change may free.
    const char* v = ini_.GetValue(section, key, nullptr);
    return v ? std::string(v) : std::string(def);
}

// An empty value either removes the key or is written as an empty entry, depending on `rule`. The
// difference shows in HasKey and in reads with a non-empty default, which see the default only
// after a removal.
void Configure::put_l(const char* section, const char* key, const std::string& v, EmptyRule rule)
{
    if (v.empty() && rule == EmptyRule::kDelete) {
        del_l(section, key);
        return;
    }
    ini_.SetValue(section, key, v.c_str(), nullptr, true);
}

// A time of "0" is removed just like an empty one. get_time reads a missing key as 0, so callers
// see the same value either way.
void Configure::put_time_l(const char* section, const char* key, const std::string& v)
{
    if (v.empty() || v == "0") {
        del_l(section, key);
        return;
    }
    ini_.SetValue(section, key, v.c_str(), nullptr, true);
}

void Configure::put_bool_l(const char* section, const char* key, bool b)
{
    ini_.SetBoolValue(section, key, b, nullptr, true);
}

// Deleting a key that does not exist does no harm. The section itself stays, even when its last
// key goes.
void Configure::del_l(const char* section, const char* key) { ini_.Delete(section, key); }

bool Configure::save_l()
{
    // Without a file the store lives in memory only; nothing to write.
    if (path_.empty()) return true;
    // The table is formatted in memory first, so a formatting failure leaves the file on disk
    // untouched. Both failures put their text in `error` and share the log line below.
    std::string data;
    std::string error;
    if (ini_.Save(data, false) < 0) {
        error = "cannot format the settings";
    } else if (WriteFileAtomically(path_, data, &error)) {
        return true;
    }
    LOG_ERROR("[Configure] save %s failed: %s", path_.c_str(), error.c_str());
    return false;
}

// ---- locked helpers ---------------------------------------------------------

std::string Configure::get(const char* section, const char* key)
{
    CAutoLock lock(lock_);
    return get_l(section, key);
}

uint64_t Configure::get_time(const char* section, const char* key)
{
    CAutoLock lock(lock_);
    // A missing key or text that does not start with a number gives 0.
    return static_cast<uint64_t>(std::atoll(get_l(section, key).c_str()));
}

bool Configure::get_bool(const char* section, const char* key, bool def)
{
    CAutoLock lock(lock_);
    // `def` is also returned when the stored text cannot be read as a yes or no.
    return ini_.GetBoolValue(section, key, def);
}

bool Configure::set(const char* section, const char* key, const std::string& v, EmptyRule rule)
{
    // The lock covers the change and the save together, so a change by another thread cannot slip
    // in between, and saves reach the file in the order of the changes.
    CAutoLock lock(lock_);
    put_l(section, key, v, rule);
    return save_l();
}

bool Configure::set_time(const char* section, const char* key, const std::string& v)
{
    CAutoLock lock(lock_);
    put_time_l(section, key, v);
    return save_l();
}

bool Configure::set_bool(const char* section, const char* key, bool b)
{
    CAutoLock lock(lock_);
    put_bool_l(section, key, b);
    return save_l();
}

// ---- file ---------------------------------------------------------------------

bool Configure::LoadFile(const std::string& path)
{
    CAutoLock lock(lock_);
    // Kept even when the load fails, so that on a first start without a file the next setter
    // creates it at this path.
    path_ = path;
    // Loading adds to what the table already holds, so without this reset a second load would mix
    // the keys of two files.
    ini_.Reset();
    if (ini_.LoadFile(path.c_str()) < 0) {
        // Drops whatever a failed load may have left, so the getters fall back to their defaults.
        ini_.Reset();
        return false;
    }
    // Passwords never outlive a restart of the service.
    del_l(kAccount, "password");
    del_l(kAccount, "vpnpwd");
    // The load still returns true when this save fails; save_l has logged the reason.
    save_l();
    return true;
}

std::string Configure::GetFilePath()
{
    CAutoLock lock(lock_);
    return path_;
}

// ---- [account] ----------------------------------------------------------------

std::string Configure::GetVPNLoginUserName() { return get(kAccount, "username"); }
bool Configure::SetVPNLoginUserName(const std::string& v) { return set(kAccount, "username", v, EmptyRule::kDelete); }
std::string Configure::GetVPNLoginPwd()
{
    std::string stored = get(kAccount, "password");
    // Nothing stored means an empty answer, without running the decryption on empty text.
    if (stored.empty()) return {};
    return _textDecrypt(stored, GetGlobalString(g_strPwdCipherKey));
}
std::string Configure::GetVPNToken() { return get(kAccount, "token"); }
bool Configure::SetVPNToken(const std::string& v) { return set(kAccount, "token", v, EmptyRule::kDelete); }
std::string Configure::GetVPNRefreshToken() { return get(kAccount, "refreshtoken"); }
bool Configure::SetVPNRefreshToken(const std::string& v) { return set(kAccount, "refreshtoken", v, EmptyRule::kDelete); }
uint64_t Configure::GetRefreshTokenTime() { return get_time(kAccount, "refreshtokentime"); }
bool Configure::SetRefreshTokenTime(const std::string& v) { return set_time(kAccount, "refreshtokentime", v); }
uint64_t Configure::GetTokenCreateTime() { return get_time(kAccount, "tokencreatetime"); }
bool Configure::SetTokenCreateTime(const std::string& v) { return set_time(kAccount, "tokencreatetime", v); }
std::string Configure::GetZovoToken() { return get(kAccount, "zovo_token"); }
bool Configure::SetZovoToken(const std::string& v) { return set(kAccount, "zovo_token", v, EmptyRule::kDelete); }
std::string Configure::GetZovoRefreshToken() { return get(kAccount, "zovo_refreshtoken"); }
bool Configure::SetZovoRefreshToken(const std::string& v)
{
    return set(kAccount, "zovo_refreshtoken", v, EmptyRule::kDelete);
}
uint64_t Configure::GetZovoRefreshTokenTime() { return get_time(kAccount, "zovo_refreshtokentime"); }
bool Configure::SetZovoRefreshTokenTime(const std::string& v) { return set_time(kAccount, "zovo_refreshtokentime", v); }
uint64_t Configure::GetZovoTokenCreateTime() { return get_time(kAccount, "zovo_tokencreatetime"); }
bool Configure::SetZovoTokenCreateTime(const std::string& v) { return set_time(kAccount, "zovo_tokencreatetime", v); }
std::string Configure::GetVPNLoginMobileID() { return get(kAccount, "mobile"); }
// Unlike the neighbouring text settings, an empty value is written here, so the key stays present.
bool Configure::SetLoginMobileID(const std::string& v) { return set(kAccount, "mobile", v, EmptyRule::kWrite); }
std::string Configure::GetVPNLoginVPNID() { return get(kAccount, "vpnid"); }
bool Configure::SetVPNLoginVPNID(const std::string& v) { return set(kAccount, "vpnid", v, EmptyRule::kDelete); }
std::string Configure::GetVPNLoginVPNPwd() { return get(kAccount, "vpnpwd"); }
bool Configure::SetVPNLoginVPNPwd(const std::string& v) { return set(kAccount, "vpnpwd", v, EmptyRule::kDelete); }
uint32_t Configure::GetLastLoginMethod()
{
    CAutoLock lock(lock_);
    // Without a stored method, or with text that is not a number, the account login is reported.
    return static_cast<uint32_t>(ini_.GetLongValue(kAccount, "lastLoginMethod", LOGIN_METHOD_ACCOUNT));
}
bool Configure::SetLastLoginMethod(ELoginMethod m)
{
    CAutoLock lock(lock_);
    // The two flags ask for decimal rather than hexadecimal text and for replacing the old value
    // instead of adding a second one.
    ini_.SetLongValue(kAccount, "lastLoginMethod", static_cast<long>(m), nullptr, false, true);
    return save_l();
}
uint64_t Configure::GetLoginTime() { return get_time(kAccount, "logintime"); }
bool Configure::SetLoginTime(const std::string& v) { return set_time(kAccount, "logintime", v); }
uint64_t Configure::GetVersionClosureTime() { return get_time(kAccount, "versionclosureTime"); }
bool Configure::SetVersionClosureTime(const std::string& v) { return set_time(kAccount, "versionclosureTime", v); }
// On until something else is stored; the other switches of this section start as off.
bool Configure::IsAutoLogin() { return get_bool(kAccount, "autologin", true); }
bool Configure::SetAutoLogin(bool b) { return set_bool(kAccount, "autologin", b); }
bool Configure::IsRememberPwd() { return get_bool(kAccount, "rememberpwd", false); }
bool Configure::SetRememberPwd(bool b) { return set_bool(kAccount, "rememberpwd", b); }
bool Configure::GetNeedShowAdvertisment() { return get_bool(kAccount, "showad", false); }
bool Configure::SetNeedShowAdvertisment(bool b) { return set_bool(kAccount, "showad", b); }
bool Configure::IsSupportPushLogin() { return get_bool(kAccount, "supportpush", false); }
bool Configure::SetSupportPushLogin(bool b) { return set_bool(kAccount, "supportpush", b); }
bool Configure::IsMaintenanceVersion() { return get_bool(kAccount, "maintenance", false); }

// ---- [base] -------------------------------------------------------------------

std::string Configure::GetAuthSourceCode() { return get(kBase, "authsource"); }
bool Configure::SetAuthSourceCode(const std::string& v) { return set(kBase, "authsource", v, EmptyRule::kDelete); }
bool Configure::IsAutoRun() { return get_bool(kBase, "autorun", true); }
bool Configure::SetAutoRun(bool b) { return set_bool(kBase, "autorun", b); }
bool Configure::IsAutoNetWorking() { return get_bool(kBase, "autonetworking", true); }
bool Configure::SetAutoNetWorking(bool b) { return set_bool(kBase, "autonetworking", b); }
bool Configure::IsOnlyRunService() { return get_bool(kBase, "onlyrunservice", false); }
bool Configure::SetOnlyRunService(bool b) { return set_bool(kBase, "onlyrunservice", b); }
bool Configure::IsUseRsa() { return get_bool(kBase, "usersa", false); }
bool Configure::SetUseRsa(bool b)
{
    CAutoLock lock(lock_);
    put_bool_l(kBase, "usersa", b);
    // The flag is mirrored in a global under the same lock, so readers of the global see the new
    // value without going through the store. It changes even when the save below fails.
    g_nUseRsa = b ? 1 : 0;
    return save_l();
}
bool Configure::IsBroadcast() { return get_bool(kBase, "broadcast", false); }
bool Configure::SetBroadcast(bool b) { return set_bool(kBase, "broadcast", b); }
bool Configure::IsCheckProxy() { return get_bool(kBase, "checkproxy", false); }
bool Configure::SetCheckProxy(bool b) { return set_bool(kBase, "checkproxy", b); }
// Like autorun and autonetworking, this switch counts as on when its key is missing; the other
// switches of this section count as off.
bool Configure::IsMd5Pwd() { return get_bool(kBase, "md5", true); }
bool Configure::SetMd5Pwd(bool b) { return set_bool(kBase, "md5", b); }
bool Configure::IsServiceMachine() { return get_bool(kBase, "service", false); }
bool Configure::SetServiceMachine(bool b) { return set_bool(kBase, "service", b); }
std::string Configure::GetServerAddress() { return get(kBase, "server"); }
bool Configure::SetServerAddress(const std::string& v) { return set(kBase, "server", v, EmptyRule::kWrite); }
std::string Configure::GetRegion() { return get(kBase, "region"); }

// ---- other sections -------------------------------------------------------------

bool Configure::IsNewFunction(int n)
{
    // Each number has a key of its own, so 3 is looked up as "fp3". A number that was never stored
    // is reported as true, and SetNewFunction has to build the same key to turn it off.
    std::string key = "fp" + std::to_string(n);
    return get_bool("functions", key.c_str(), true);
}
bool Configure::SetNewFunction(int n, bool b)
{
    std::string key = "fp" + std::to_string(n);
    return set_bool("functions", key.c_str(), b);
}
std::string Configure::GetVirtualCommList() { return get("vcomm", "commlist"); }
bool Configure::SetVirtualCommList(const std::string& v) { return set("vcomm", "commlist", v, EmptyRule::kWrite); }
std::string Configure::GetCloudHistory() { return get("cloudapp", "history"); }
bool Configure::SetCloudHistory(const std::string& v) { return set("cloudapp", "history", v, EmptyRule::kWrite); }

// ---- token sets -----------------------------------------------------------------

void Configure::get_token_set(bool zovo, VpnTokenInfo& info)
{
    // lock_ is not taken here because each getter takes it for itself.
    info.strToken = zovo ? GetZovoToken() : GetVPNToken();
    info.strRefreshToken = zovo ? GetZovoRefreshToken() : GetVPNRefreshToken();
    info.nCreateTime = zovo ? GetZovoTokenCreateTime() : GetTokenCreateTime();
    info.nRefreshTimeout = zovo ? GetZovoRefreshTokenTime() : GetRefreshTokenTime();
}

bool Configure::set_token_set(bool zovo, const VpnTokenInfo& info)
{
    VpnTokenInfo stored;
    get_token_set(zovo, stored);
    // Each setter below rewrites the whole file, so an unchanged set is answered here without four
    // needless writes.
    if (stored == info) return true;
    bool ok = zovo ? SetZovoToken(info.strToken) : SetVPNToken(info.strToken);
    // &= does not short-circuit: the remaining fields are still stored after one save fails, and
    // the result is true only if all four saves worked.
    ok &= zovo ? SetZovoRefreshToken(info.strRefreshToken) : SetVPNRefreshToken(info.strRefreshToken);
    // The times travel as text, and a 0 becomes "0", which put_time_l turns into a removal.
    // Storing a set with empty tokens and zero times therefore deletes all four keys.
    std::string refresh = std::to_string(info.nRefreshTimeout);
    std::string created = std::to_string(info.nCreateTime);
    ok &= zovo ? SetZovoRefreshTokenTime(refresh) : SetRefreshTokenTime(refresh);
    ok &= zovo ? SetZovoTokenCreateTime(created) : SetTokenCreateTime(created);
    return ok;
}

void Configure::GetTokenInfo(VpnTokenInfo& info) { get_token_set(false, info); }
bool Configure::SetTokenInfo(const VpnTokenInfo& info) { return set_token_set(false, info); }
void Configure::GetZovoTokenInfo(VpnTokenInfo& info) { get_token_set(true, info); }
bool Configure::SetZovoTokenInfo(const VpnTokenInfo& info) { return set_token_set(true, info); }

// ---- key = number sections ----------------------------------------------------------

template <class T>
bool Configure::get_number_section(const char* section, std::map<std::string, T>& out)
{
    CAutoLock lock(lock_);
    const CSimpleIniA::TKeyVal* keys = ini_.GetSection(section);
    // Without the section the result is false and `out` is left as it was. A section with no keys
    // gives true and adds nothing.
    if (!keys) return false;
    // Entries are merged into `out`: equal keys are overwritten and others stay, so a caller
    // wanting just this section passes an empty map. The keys are copied into strings and remain
    // valid after the lock is released.
    for (const auto& [k, v] : *keys) {
        // Chosen at compile time by the width of T: the int map is read with strtol, the int64_t
        // maps with strtoll. Text that is not a number gives 0 in either case.
        if constexpr (sizeof(T) == sizeof(int))
            out[k.pItem] = static_cast<T>(std::strtol(v, nullptr, 10));
        else
            out[k.pItem] = static_cast<T>(std::strtoll(v, nullptr, 10));
    }
    return true;
}

bool Configure::set_number_entry(const char* section, const std::string& kv)
{
    std::string key, value;
    // Checked before the lock is taken, so a bad entry changes neither the table nor the file. For
    // a good one such as "k=15" the text "15" is stored exactly as it was given.
    if (!parse_number_entry(kv, key, value)) return false;
    CAutoLock lock(lock_);
    ini_.SetValue(section, key.c_str(), value.c_str(), nullptr, true);
    return save_l();
}

bool Configure::GetWeChatOaExpiredTm(std::map<std::string, int64_t>& out) { return get_number_section("checkoabind", out); }
bool Configure::SetWeChatOaExpiredTm(const std::string& kv) { return set_number_entry("checkoabind", kv); }
bool Configure::GetCampaignTm(std::map<std::string, int64_t>& out) { return get_number_section("campaigntm", out); }
bool Configure::SetCampaignTm(const std::string& kv) { return set_number_entry("campaigntm", kv); }
// The counterpart of the two int64_t sections above, with plain int values; both go through the
// same template.
bool Configure::GetBubbleShowed(std::map<std::string, int>& out) { return get_number_section("bubblepop", out); }
bool Configure::SetBubbleShowed(const std::string& kv) { return set_number_entry("bubblepop", kv); }

// ---- message and scene times ------------------------------------------------------------

bool Configure::GetMessageCreateTime(const std::string& kv)
{
    std::string id, t;
    split_entry(kv, id, t);
    CAutoLock lock(lock_);
    const char* stored = ini_.GetValue("messagetime", id.c_str(), nullptr);
    // True means the message counts as new: either nothing is stored for its id or the stored time
    // differs. The times are compared as text, so "5" and "05" differ. Nothing is recorded here;
    // that takes a call to SetMessageCreateTime.
    return !(stored && t == stored);
}

bool Configure::SetMessageCreateTime(const std::string& kv)
{
    std::string id, t;
    split_entry(kv, id, t);
    CAutoLock lock(lock_);
    ini_.SetValue("messagetime", id.c_str(), t.c_str(), nullptr, true);
    return save_l();
}

bool Configure::GetSceneCreateTime(const std::string& kv)
{
    // Seven days in seconds: 7 * 24 * 3600.
    constexpr uint64_t kWeek = 604800;
    std::string id, t;
    split_entry(kv, id, t);
    CAutoLock lock(lock_);
    const char* stored = ini_.GetValue("scene", id.c_str(), nullptr);
    // A scene that was never stored counts as new.
    if (!stored) return true;
    // Unsigned on purpose: a time earlier than the stored one also counts as new.
    uint64_t diff = static_cast<uint64_t>(std::atoll(t.c_str())) - static_cast<uint64_t>(std::atoll(stored));
    // Exactly one week is not enough. With 1000000 stored, 1604800 gives a difference of 604800
    // and false, while 1604801 gives true. An earlier time such as 999999 wraps round to the
    // largest 64-bit value and gives true as well.
    return diff > kWeek;
}

bool Configure::SetSceneCreateTime(const std::string& kv)
{
    std::string id, t;
    split_entry(kv, id, t);
    CAutoLock lock(lock_);
    // The time is written as given, and GetSceneCreateTime measures its week from this new value.
    ini_.SetValue("scene", id.c_str(), t.c_str(), nullptr, true);
    return save_l();
}

// ---- traffic --------------------------------------------------------------------------

bool Configure::SetTrafficData(const std::string& name, uint64_t a, uint64_t b)
{
    // Held from reading the old figures to writing the sum, so two threads adding at once cannot
    // lose one of the amounts.
    CAutoLock lock(lock_);
    const time_t now = std::time(nullptr);
    long long sa = 0, sb = 0, st = 0;
    long long na = static_cast<long long>(a), nb = static_cast<long long>(b);
    // Today's figures are added to, while those of another day are replaced. With "100:50" stored
    // today, adding 10 and 5 gives "110:55"; had it been stored yesterday, the result would be
    // "10:5". When there is no usable record, sa and sb are still 0, so the additions change
    // nothing, and the day test is skipped because st was not read.
    if (!parse_traffic(get_l(kTraffic, name.c_str()), sa, sb, st) || same_local_day(static_cast<time_t>(st), now)) {
        na += sa;
        nb += sb;
    }
    // The stamp is the time of this write, so the record belongs to the day it was last added to.
    ini_.SetValue(kTraffic, name.c_str(), traffic_text(na, nb, now).c_str(), nullptr, true);
    return save_l();
}

bool Configure::GetTrafficData(const std::string& name, uint64_t& a, uint64_t& b)
{
    CAutoLock lock(lock_);
    long long sa = 0, sb = 0, st = 0;
    // `a` and `b` are not written in this case, so the caller has to give them a value beforehand.
    if (!parse_traffic(get_l(kTraffic, name.c_str()), sa, sb, st)) return false;
    const time_t now = std::time(nullptr);
    // The result does not say whether figures were found. False comes with today's figures, or
    // with none when there is no record; true means that the day has changed and the record was
    // just reset to zero.
    if (same_local_day(static_cast<time_t>(st), now)) {
        a = static_cast<uint64_t>(sa);
        b = static_cast<uint64_t>(sb);
        return false;
    }
    a = 0;
    b = 0;
    ini_.SetValue(kTraffic, name.c_str(), traffic_text(0, 0, now).c_str(), nullptr, true);
    // The result tells of the change of day, not of the save, so a failed write shows only in the
    // log.
    save_l();
    return true;
}

// ---- generic ----------------------------------------------------------------------------

std::string Configure::GetConfigValue(const std::string& section, const std::string& key, const std::string& def)
{
    CAutoLock lock(lock_);
    return get_l(section.c_str(), key.c_str(), def.c_str());
}

// Needed because a string literal passed as the default would otherwise pick the bool overload:
// the language prefers turning a pointer into bool over building a std::string. A null default is
// taken as empty text.
std::string Configure::GetConfigValue(const std::string& section, const std::string& key, const char* def)
{
    return GetConfigValue(section, key, std::string(def ? def : ""));
}

bool Configure::GetConfigValue(const std::string& section, const std::string& key, bool def)
{
    CAutoLock lock(lock_);
    return ini_.GetBoolValue(section.c_str(), key.c_str(), def);
}

long Configure::GetConfigValue(const std::string& section, const std::string& key, long def)
{
    CAutoLock lock(lock_);
    return ini_.GetLongValue(section.c_str(), key.c_str(), def);
}

// Without this overload a plain int default would be ambiguous, since it converts equally well to
// bool and to long.
long Configure::GetConfigValue(const std::string& section, const std::string& key, int def)
{
    return GetConfigValue(section, key, static_cast<long>(def));
}

bool Configure::SetConfigValue(const std::string& section, const std::string& key, const std::string& value)
{
    CAutoLock lock(lock_);
    // Writes an empty value as such and never deletes the key, unlike put_l with kDelete.
    ini_.SetValue(section.c_str(), key.c_str(), value.c_str(), nullptr, true);
    return save_l();
}

// Keeps string literals away from the bool overload, as in GetConfigValue; null is stored as empty
// text.
bool Configure::SetConfigValue(const std::string& section, const std::string& key, const char* value)
{
    return SetConfigValue(section, key, std::string(value ? value : ""));
}

// Writes the table only: setting "usersa" in "base" this way does not update g_nUseRsa as
// SetUseRsa does.
bool Configure::SetConfigValue(const std::string& section, const std::string& key, bool value)
{
    CAutoLock lock(lock_);
    put_bool_l(section.c_str(), key.c_str(), value);
    return save_l();
}

bool Configure::SetConfigValue(const std::string& section, const std::string& key, long value)
{
    CAutoLock lock(lock_);
    ini_.SetLongValue(section.c_str(), key.c_str(), value, nullptr, false, true);
    return save_l();
}

// Spares int arguments the ambiguity between bool and long, as the int form of GetConfigValue
// does.
bool Configure::SetConfigValue(const std::string& section, const std::string& key, int value)
{
    return SetConfigValue(section, key, static_cast<long>(value));
}

bool Configure::HasKey(const std::string& section, const std::string& key)
{
    CAutoLock lock(lock_);
    // The null default makes the test one for presence, so a key stored with an empty value still
    // counts as existing.
    return ini_.GetValue(section.c_str(), key.c_str(), nullptr) != nullptr;
}
