/*
 * Converts an account between JSON and AccountInfo and keeps one current account behind a
 * reader-writer lock. Incoming text passes through ParseJson and AccountInfo::FromJson into a
 * local value, and only a fully decoded one is moved into current_. Readers get copies under the
 * shared lock, while both updating methods take the exclusive lock and stamp login_at when they
 * store.
 */
#include "localauth/account_store.h"

#include <limits>
#include <mutex>

#include "localauth/event_channel.h"

namespace localauth {

namespace {

bool ReadText(const ordered_json& j, std::string_view key, std::string& out, std::string& error)
{
    const ordered_json* v = FindMember(j, key);
    if (!v || v->is_null()) return true;
    if (!v->is_string()) {
        error = "field " + std::string(key) + " must be a text";
        return false;
    }
    out = v->get<std::string>();
    return true;
}

// out keeps its earlier value when the key is absent or null, so callers preset the default. hi
// must not be negative, because it is compared as an unsigned number.
bool ReadInt(const ordered_json& j, std::string_view key, int64_t lo, int64_t hi, int64_t& out, std::string& error)
{
    const ordered_json* v = FindMember(j, key);
    if (!v || v->is_null()) return true;
    // The unsigned test comes before the signed reads, because a value such as 9223372036854775808
    // would turn negative as int64_t. For auth_status hi is 2147483647, so 2147483648 is refused
    // here and the later narrowing to int32_t loses nothing.
    if (!v->is_number_integer() || (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(hi)) ||
        v->get<int64_t>() < lo || v->get<int64_t>() > hi) {
        error = "field " + std::string(key) + " must be an integer in range";
        return false;
    }
    out = v->get<int64_t>();
    return true;
}

}  // namespace

Status AccountInfo::FromJson(const ordered_json& j, AccountInfo& out)
{
    if (j.is_null()) {
        out = AccountInfo{};
        return std::nullopt;
    }
    if (!j.is_object()) return StdError::New("parameter/invalid", "account must be a JSON object");
    // Filled apart from out, which stays unchanged when a field fails; the && chain stops there,
    // so error names the first bad field.
    AccountInfo a;
    std::string error;
    int64_t status = 0;
    const bool ok = ReadText(j, "client_name", a.client_name, error) &&
                    ReadText(j, "client_version", a.client_version, error) &&
                    ReadText(j, "account", a.account, error) &&
                    ReadInt(j, "userid", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                            a.userid, error) &&
                    ReadText(j, "avatar", a.avatar, error) &&
                    ReadInt(j, "auth_status", std::numeric_limits<int32_t>::min(),
                            std::numeric_limits<int32_t>::max(), status, error) &&
                    ReadText(j, "code", a.code, error) && ReadText(j, "state", a.state, error) &&
                    ReadText(j, "auth_uri", a.auth_uri, error) && ReadText(j, "auth_provider", a.auth_provider, error) &&
                    ReadText(j, "login_at", a.login_at, error);
    if (!ok) return StdError::New("parameter/invalid", error);
    a.auth_status = static_cast<int32_t>(status);
    out = std::move(a);
    return std::nullopt;
}

ordered_json AccountInfo::ToJson() const
{
    ordered_json j = ordered_json::object();
    auto text = [&](const char* k, const std::string& v) {
        if (!v.empty()) j[k] = v;
    };
    text("client_name", client_name);
    text("client_version", client_version);
    text("account", account);
    if (userid != 0) j["userid"] = userid;
    text("avatar", avatar);
    if (auth_status != 0) j["auth_status"] = auth_status;
    text("code", code);
    text("state", state);
    text("auth_uri", auth_uri);
    text("auth_provider", auth_provider);
    j["login_at"] = login_at;
    return j;
}

std::optional<AccountInfo> SDKManager::GetCurrentAccount() const
{
    std::shared_lock<std::shared_mutex> g(mu_);
    return current_;
}

Status SDKManager::UpdateCurrentAccountInfo(const std::string& text)
{
    ordered_json doc;
    std::string error;
    if (!ParseJson(text, doc, &error)) return StdError::New("parameter/invalid", error);
    const ordered_json* source = &doc;
    const ordered_json* success = FindMember(doc, "success");
    const ordered_json* data = FindMember(doc, "data");
    // A successful envelope without a payload is read as null, which FromJson turns into an empty
    // account, so the store then shows nobody signed in.
    static const ordered_json null_payload;
    if (success && success->is_boolean() && success->get<bool>() && data && data->is_object()) {
        const ordered_json* payload = FindMember(*data, "payload");
        source = payload ? payload : &null_payload;
    }
    AccountInfo a;
    if (Status st = AccountInfo::FromJson(*source, a)) return st;
    a.login_at = Rfc3339Now();
    std::unique_lock<std::shared_mutex> g(mu_);
    current_ = std::move(a);
    return std::nullopt;
}

// change runs while mu_ is held exclusively, so it must not call this manager again, or it would
// block on its own lock. It edits a copy, which is dropped when it returns false; the result is
// still true then, because it tells only whether an account was stored.
bool SDKManager::UpdateCurrentAccount(const std::function<bool(AccountInfo&)>& change)
{
    std::unique_lock<std::shared_mutex> g(mu_);
    if (!current_) return false;
    AccountInfo copy = *current_;
    if (!change(copy)) return true;
    copy.login_at = Rfc3339Now();
    current_ = std::move(copy);
    return true;
}

SDKManager& SdkMgr()
{
    static SDKManager m;
    return m;
}

std::string Rfc3339Now() { return EnvelopeTimestamp(); }

}  // namespace localauth
