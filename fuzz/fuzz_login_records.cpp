// links: app_login_core
// Any JSON document as a token answer (with its legacy keys), as each of the
// account result records, as an HTTP 409 logon-conflict answer, and any text
// pair through the input validators and the conflict's name matching: no
// crash, and the answers stay within their sets.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/api/models/ruz_acc_token_model.h"
#include "app/api/models/user_info_models.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/fake_secret_store.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/platform/seam.h"
#include "app/foundation/runtime/runtime.h"
#include "app/foundation/storage/gs_keychain.h"
#include "app/foundation/utils/ruz_login_verify.h"
#include "app/login/ruz_account_history_storage.h"
#include "app/login/ruz_user_token_refresher.h"
#include "base/json_util.h"
#include "fuzz/scratch.h"

namespace {
// No identity is an acceptable answer; one that is set must be exactly one of these two strings.
void Identity(const std::optional<std::string>& id)
{
    if (id && *id != "zovo" && *id != "vpnid") __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The fakes go in once, before the first call that may need them, and stay installed for all
    // later inputs.
    static const bool installed = [] {
        Runtime::Install(std::make_shared<ManualRuntime>());
        Paths::Install(std::make_shared<FakePaths>(FuzzScratch("zv_fuzz_login_records")));
        Bundle::Install(std::make_shared<FakeBundle>());
        GSKeyChain::setStore(std::make_shared<FakeSecretStore>());
        return true;
    }();
    (void)installed;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The first newline splits the input into the pair a and b; without one, a is everything and b
    // is empty. The JSON parse further down still takes the unsplit text.
    const size_t cut = text.find('\n');
    const std::string a(text.substr(0, cut));
    const std::string b(cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1));
    (void)RuzLoginVerify::verifyPasswordErrorMessge(a, b);
    (void)RuzLoginVerify::verifyAccountName(a);
    (void)RuzLoginVerify::verifySMSCode(a);
    (void)RuzLoginVerify::verifyEmail(a);
    (void)RuzLoginVerify::verifyPhoneNumberErrorMessageWithPhoneNumber(a);
    // UTF-8 spends one to three bytes on a character of one UTF-16 unit and four bytes on a
    // surrogate pair, so the unit count can't pass the byte count: "é" is two bytes and one unit.
    if (RuzLoginVerify::utf16Length(a) > a.size()) __builtin_trap();
    (void)RuzAccountHistoryStorage::_historyAccountName(a, b);
    (void)RuzUserTokenRefreshHTTP::isTrustedRefreshHost(a);

    Json::Value parsed;
    // Input that is not JSON stops here, after the text checks have already run on it.
    if (!ZvParseJson(text, parsed)) return 0;
    const Json::Value& v = parsed;
    // The document may be an array or a number, and JsonCpp doesn't allow a lookup by key on
    // those, so the member lookups below go through obj rather than v.
    const Json::Value& obj = RuzUserInfoBaseModel::objectOrEmpty(v);
    RuzAccTokenModel t = RuzAccTokenModel::initWithDictionary(v);
    (void)t.tokenAvailable();
    (void)RuzUserTokenRefreshHTTP::maskedTokens(v);
    RuzUserAccountModel acc = RuzUserAccountModel::fromJson(v);
    // The model may drop entries but not add any. A missing p2p_servers has size 0, so the model's
    // list must then be empty too.
    if (acc.p2p_servers.size() > obj["p2p_servers"].size()) __builtin_trap();
    // When expiredays reads as an integer, the expired flag must agree with the model's own day
    // count: 0 is expired, 1 is not. Otherwise the comparison is skipped.
    RuzUserServiceModel svc = RuzUserServiceModel::fromJson(v);
    // A set expiry sets the flag with it.
    if (RuzUserInfoBaseModel::integerOf(obj["expiredays"]) && svc.isExpired() != (svc.expiredays() < 1))
        __builtin_trap();
    (void)svc.limitNum();
    (void)ZovoServiceModel::fromJson(v).z5Num();
    (void)ZovoAuthModel::fromJson(v);
    (void)RuzUserSvceExptipsModel::fromJson(v);
    Identity(RuzAccountHistoryStorage::preferredAccountIdentityForLogonConflictFromAPIResult(v));
    (void)RuzAccountHistoryStorage::conflictPrefillAccountNameForIdentity("vpnid", v);
    (void)RuzAccountHistoryStorage::conflictPrefillAccountNameForIdentity("zovo", v);
    // Only the account name is set, from the raw text before the newline, while the account and
    // member it is compared with come from the parsed document.
    RuzAccLogonModel m;
    m.accountName = a;
    Identity(RuzAccountHistoryStorage::_identityForConflictModel(&m, RuzUserInfoBaseModel::textOf(obj["account"]),
                                                                 RuzUserInfoBaseModel::textOf(obj["member"])));
    return 0;
}
