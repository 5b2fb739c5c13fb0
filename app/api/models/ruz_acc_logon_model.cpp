/*
 * Holds the logon record of an account and moves it to and from a typed archive. archive() writes
 * the plain fields and nests the tokens as records; initWithData tries the bytes as the current
 * record type and then as the legacy one, which Convert rebuilds as a current record. Both ways of
 * loading leave accountPwd empty. Several answers are derived from the tokens: accountType looks
 * at zovo_token, uistatus falls back on accountType, and tokenString picks one of the two token
 * texts.
 */
#include "app/api/models/ruz_acc_logon_model.h"

#include "app/api/api_log.h"
#include "app/api/models/ruz_legacy_account_models.h"
#include "app/foundation/runtime/runtime.h"

namespace {
constexpr const char* kTag = "[RuzAccLogonModel]";

// Whole seconds; the division drops the milliseconds, so 1999 gives 1.
int64_t NowSeconds() { return Runtime::Current()->WallClockMs() / 1000; }

// The account record and the token record nested in it, as archive() writes them; the set is built
// once, on first use.
const typed_archive::ClassSet& CurrentTypes()
{
    static const typed_archive::ClassSet s{RuzAccLogonModel::kArchiveClass, RuzAccTokenModel::kArchiveClass};
    return s;
}
const typed_archive::ClassSet& LegacyTypes()
{
    static const typed_archive::ClassSet s{RuzUserLogonModel::kArchiveClass, RuzUserTokenModel::kArchiveClass};
    return s;
}

// Plain fields that are missing get defaults; only a token record that fails to read makes this
// return false. The model is then partly filled, so the caller has to drop it.
bool DecodeCurrent(const typed_archive::Reader& in, RuzAccLogonModel& m, std::string& error)
{
    static const typed_archive::ClassSet kTokens{RuzAccTokenModel::kArchiveClass};
    m.accountName = in.text("accountName").value_or("");
    // Read so that an older archive that carried one still loads, but never kept.
    (void)in.text("accountPwd");
    m.accountPwd.clear();
    m.mobile = in.text("mobile").value_or("");
    // Assigned directly because loading is not a new logon: setLogonSuccess would stamp the
    // current time, while the stored date is read further down.
    m.logonSuccess = in.flag("logonSuccess").value_or(false);
    m.logonType = in.unsignedInteger("logonType").value_or(0);
    for (auto [key, slot] : {std::pair{"token", &m.token}, std::pair{"zovo_token", &m.zovo_token}}) {
        std::optional<typed_archive::Reader> r;
        // When the call succeeds but leaves r empty, the slot stays null and loading goes on.
        if (!in.record(key, kTokens, r, error)) return false;
        if (r) *slot = std::make_shared<const RuzAccTokenModel>(RuzAccTokenModel::decode(*r));
    }
    m.logonSuccessDate = in.date("logonSuccessDate");
    m.setUistatus(in.unsignedInteger("uistatus").value_or(0));
    m.account_identity = in.text("account_identity");
    m.oauth_code = in.text("oauth_code").value_or("");
    m.memo = in.text("memo").value_or("");
    m.thirdPlform_memo = in.text("thirdPlform_memo").value_or("");
    m.accountLevel = RuzAccLogonModel::mapAccountLevel(in.unsignedInteger("accountLevel").value_or(0));
    m.networkName = in.text("networkName").value_or("");
    return true;
}

// A missing legacy token must stay a null pointer: an empty token object in zovo_token would make
// accountType return 1. Unset texts inside a token become empty ones.
std::shared_ptr<const RuzAccTokenModel> ConvertToken(const std::optional<RuzUserTokenModel>& legacy)
{
    if (!legacy) return nullptr;
    Json::Value d(Json::objectValue);
    d["access_token"] = legacy->access_token.value_or("");
    d["refresh_token"] = legacy->refresh_token.value_or("");
    d["refresh_expires"] = legacy->refresh_expires.value_or("");
    d["token_creattime"] = legacy->token_creattime.value_or("");
    return std::make_shared<const RuzAccTokenModel>(RuzAccTokenModel::initWithDictionary(d));
}

std::shared_ptr<RuzAccLogonModel> Convert(const RuzUserLogonModel& old)
{
    auto m = std::make_shared<RuzAccLogonModel>();
    m->accountName = old.accountName.value_or("");
    m->accountPwd = old.accountPwd.value_or("");
    m->mobile = old.mobile.value_or("");
    // On true this stamps logonSuccessDate with the moment of conversion and clears the password.
    // On false it does neither, so the separate clear below is still needed.
    m->setLogonSuccess(old.logonSuccess);
    // A stored password of an older version is not carried into the new record.
    m->accountPwd.clear();
    m->logonType = old.logonType;
    m->setUistatus(old.uistatus());
    m->account_identity = old.account_identity;
    m->oauth_code = old.oauth_code.value_or("");
    m->memo = old.memo.value_or("");
    m->thirdPlform_memo = old.thirdPlform_memo.value_or("");
    m->accountLevel = RuzAccLogonModel::mapAccountLevel(old.accountLevel);
    m->networkName = old.networkName.value_or("");
    m->token = ConvertToken(old.token);
    m->zovo_token = ConvertToken(old.zovo_token);
    return m;
}
}  // namespace

// A false changes the flag alone, so the date of the last successful logon remains.
void RuzAccLogonModel::setLogonSuccess(bool success)
{
    logonSuccess = success;
    if (!success) return;
    logonSuccessDate = NowSeconds();
    accountPwd.clear();
}

// The presence of the zovo_token object is enough, even if its text is empty; without it, the
// identity "zovo" also gives 1.
int64_t RuzAccLogonModel::accountType() const { return zovo_token || account_identity.value_or("") == "zovo" ? 1 : 2; }

uint64_t RuzAccLogonModel::uistatus() const
{
    // Zero means not set. The fallback numbers run crosswise: account type 1 gives 2, and type 2
    // gives 1.
    if (uistatus_) return uistatus_;
    return accountType() == 1 ? 2 : 1;
}

const std::string& RuzAccLogonModel::uidAccessToken() const
{
    // A static text gives the reference something to point at when there is no token. Otherwise it
    // points into the token object, so copy the text before replacing the token.
    static const std::string empty;
    return token ? token->access_token : empty;
}

const std::string& RuzAccLogonModel::zovoAccessToken() const
{
    static const std::string empty;
    return zovo_token ? zovo_token->access_token : empty;
}

std::string RuzAccLogonModel::tokenString() const
{
    // The zovo text wins when it is not empty; a zovo_token with an empty text falls through to
    // the other token.
    if (!zovoAccessToken().empty()) return zovoAccessToken();
    return uidAccessToken();
}

std::string RuzAccLogonModel::description() const
{
    return "username:" + accountName + ",uid_token:" + (token ? token->description() : std::string()) +
           ",zovo_token:" + (zovo_token ? zovo_token->description() : std::string());
}

std::string RuzAccLogonModel::tokenStateDescription() const
{
    // Reduces each token text to "none" or "held", so the result shows the state without any token
    // value.
    auto held = [](const std::string& t) { return t.empty() ? "none" : "held"; };
    return "<RuzAccLogonModel accountType=" + std::to_string(accountType()) + " token=" + held(uidAccessToken()) +
           " zovo_token=" + held(zovoAccessToken()) + " logonSuccess=" + (logonSuccess ? "1" : "0") +
           " logonSuccessDate=" + (logonSuccessDate ? std::to_string(*logonSuccessDate) : "none") + ">";
}

std::string RuzAccLogonModel::archive() const
{
    typed_archive::Fields f;
    f.text("accountName", accountName);
    // The key is still written, but with an empty text, so a password held in memory does not
    // reach the archive.
    f.text("accountPwd", "");
    f.text("mobile", mobile);
    f.flag("logonSuccess", logonSuccess);
    f.unsignedInteger("logonType", logonType);
    for (auto [key, t] : {std::pair{"token", &token}, std::pair{"zovo_token", &zovo_token}}) {
        // A null token is left out altogether, and DecodeCurrent then leaves its slot null. The
        // two keys must match the ones used there.
        if (!*t) continue;
        typed_archive::Fields tf;
        (*t)->encode(tf);
        f.record(key, RuzAccTokenModel::kArchiveClass, tf);
    }
    if (logonSuccessDate) f.date("logonSuccessDate", *logonSuccessDate);
    // Writes the derived value, so an unset 0 goes into the archive as 1 or 2.
    f.unsignedInteger("uistatus", uistatus());
    // Written only when present, which keeps no identity distinct from an empty one.
    if (account_identity) f.text("account_identity", *account_identity);
    f.text("oauth_code", oauth_code);
    f.text("memo", memo);
    f.text("thirdPlform_memo", thirdPlform_memo);
    f.unsignedInteger("accountLevel", accountLevel);
    f.text("networkName", networkName);
    return typed_archive::Archive(kArchiveClass, f);
}

std::shared_ptr<RuzAccLogonModel> RuzAccLogonModel::initWithData(const std::optional<std::string>& bytes)
{
    if (!bytes) return nullptr;
    typed_archive::Reader in;
    std::string error;
    // The class name is checked as well because CurrentTypes also lists the token class, and a
    // token on its own is no account record.
    if (typed_archive::Open(*bytes, CurrentTypes(), in, error) && in.className() == kArchiveClass) {
        auto m = std::make_shared<RuzAccLogonModel>();
        if (DecodeCurrent(in, *m, error)) return m;
    }
    // A separate text keeps the message of the first attempt, which is the one logged if both
    // fail.
    std::string legacy_error;
    if (typed_archive::Open(*bytes, LegacyTypes(), in, legacy_error) &&
        in.className() == RuzUserLogonModel::kArchiveClass) {
        RuzUserLogonModel old;
        if (RuzUserLogonModel::decode(in, old, legacy_error)) return Convert(old);
    }
    if (error.empty()) error = legacy_error;
    if (error.empty()) error = "no account record";
    ApiLogWarning(std::string(kTag) + " L" + std::to_string(__LINE__) + " 解析缓存失败: " + error);
    return nullptr;
}
