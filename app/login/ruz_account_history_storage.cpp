/*
 * Keeps one dictionary of account name to archived logon model per region and matches those
 * accounts against a logon-conflict answer. The by-region methods run Migrate first, then go
 * through LoadDictionary and StoreDictionary, which prefer the keychain and retire the copy in the
 * group defaults. Lists are rebuilt from the archives, sorted around the account held by
 * RuzCurrentAccountStorage and cut to kLimit, and the cut is written back. The current-region
 * methods only resolve the region and delegate. The conflict methods try the signed-in account
 * before the history. Threads share the migration flag under its mutex.
 */
#include "app/login/ruz_account_history_storage.h"

#include <algorithm>
#include <mutex>

#include "app/api/api_log.h"
#include "app/api/models/ruz_user_info_base_model.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/platform/defaults.h"
#include "app/foundation/storage/gs_keychain.h"
#include "app/login/login_storage.h"
#include "app/login/ruz_current_account_storage.h"
#include "base/json_util.h"

namespace {
constexpr const char* kTag = "[RuzAccountHistoryStorage]";
using ModelList = std::vector<std::shared_ptr<RuzAccLogonModel>>;

// The caller passes __LINE__, since the macro written in here would give this line for every
// message.
std::string L(int line) { return " L" + std::to_string(line) + " "; }

// Held through the whole migration, so another thread's first call waits for the moved accounts
// instead of reading an empty dictionary. It is not recursive: nothing reached from Migrate may
// call Migrate again.
std::mutex g_migration_mu;
bool g_migrated = false;

std::shared_ptr<Defaults> GroupDefaults() { return Defaults::Suite(ZovoDynamicDomainService::currentAppGroupSuiteName()); }

// Name -> archive text; anything else in a stored value is dropped.
Json::Value OnlyTexts(const Json::Value& v)
{
    // Non-object input gives an empty object, so callers can iterate without a type check, and
    // their asString() calls rely on only texts being left.
    Json::Value out(Json::objectValue);
    if (!v.isObject()) return out;
    for (const std::string& k : v.getMemberNames())
        if (v[k].isString()) out[k] = v[k];
    return out;
}

// Replaces the whole dictionary and returns whether the keychain took the change. An empty one
// removes the item, so deleting the last account leaves no item behind.
bool StoreDictionary(const std::string& key, const Json::Value& dict)
{
    bool ok;
    if (dict.empty()) {
        ok = login_storage::RemoveItem(key);
    } else {
        std::string error;
        ok = login_storage::StoreItem(key, GSKeyChain::archive(dict), &error);
        if (!ok) ApiLogError(std::string(kTag) + " 保存账号字典失败: " + key + " " + error);
    }
    // The defaults' copy goes only once the keychain holds what replaces it.
    if (ok) GroupDefaults()->Remove(key);
    return ok;
}

// The keychain wins when it has the item. If it has none, a copy in the defaults is moved over; if
// it could not be asked, that copy is read but left in place.
Json::Value LoadDictionary(const std::string& key)
{
    std::string bytes;
    const SecretStore::Lookup found = login_storage::FindItem(key, bytes);
    if (found == SecretStore::Lookup::kFound) {
        Json::Value v;
        // Unreadable bytes count as no accounts; the defaults are not consulted once the keychain
        // has an item.
        if (!ZvParseJson(bytes, v) || !v.isObject()) return Json::Value(Json::objectValue);
        return OnlyTexts(v);
    }
    auto defaults = GroupDefaults();
    if (!defaults->Contains(key)) return Json::Value(Json::objectValue);
    // When no entry is a text, `left` is empty and the store below takes its removal branch, which
    // still clears the defaults' value.
    const Json::Value left = OnlyTexts(defaults->Object(key));
    if (found == SecretStore::Lookup::kFailed) return left;
    // A clear-text copy of an older version: into the keychain, then gone.
    if (StoreDictionary(key, left))
        ApiLogInfo(std::string(kTag) + L(__LINE__) + "旧副本已移入钥匙串并删除，key=" + key);
    return left;
}

bool IsCurrent(const RuzAccLogonModel& m, const std::string& current)
{
    // Without the empty check, a model with no name would count as signed in whenever nobody is.
    return !current.empty() && m.accountName == current;
}

// The history order: the signed-in account, then those with a network name,
// then the later logon; an account without a date after one with a date.
void SortHistory(ModelList& list, const std::string& current)
{
    // With "b" signed in, "a" on a network since day 5 and "c" without one since day 9, the order
    // is b, a, c: the date decides only between accounts equal on the first two tests. Full ties
    // keep their input order.
    std::stable_sort(list.begin(), list.end(), [&current](const auto& a, const auto& b) {
        const bool ca = IsCurrent(*a, current), cb = IsCurrent(*b, current);
        if (ca != cb) return ca;
        const bool na = !a->networkName.empty(), nb = !b->networkName.empty();
        if (na != nb) return na;
        if (a->logonSuccessDate.has_value() != b->logonSuccessDate.has_value()) return a->logonSuccessDate.has_value();
        // Two undated accounts are equal, and a strict ordering must return false for equals. Past
        // this line both dates exist, so they can be dereferenced.
        if (!a->logonSuccessDate) return false;
        return *a->logonSuccessDate > *b->logonSuccessDate;
    });
}

// Recency alone, for the conflict answer, where being signed in or having a network name must not
// outrank a later logon.
void SortByDate(ModelList& list)
{
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        if (a->logonSuccessDate.has_value() != b->logonSuccessDate.has_value()) return a->logonSuccessDate.has_value();
        if (!a->logonSuccessDate) return false;
        return *a->logonSuccessDate > *b->logonSuccessDate;
    });
}

// Moves the old list into the mainland dictionary, whatever region is current. The flag stops
// later calls in the same process; across runs, accounts already in either new dictionary stop it.
void Migrate()
{
    std::lock_guard g(g_migration_mu);
    if (g_migrated) return;
    // Set before the work, so the early returns below count as done; only a refused keychain write
    // clears it again.
    g_migrated = true;
    auto standard = Defaults::Standard();
    const bool legacy_present = standard->Contains(RuzAccountHistoryStorage::kLegacyListKey);
    // The old list holds tokens in clear text: it goes after every run,
    // whatever the run could take from it.
    auto drop_legacy = [&standard] {
        standard->Remove(RuzAccountHistoryStorage::kLegacyListKey);
        ApiLogInfo(std::string(kTag) + L(__LINE__) + "旧数据已清理完成");
    };
    // Accounts in either region are enough to skip. The calls also move a defaults copy into the
    // keychain, the global one only when mainland turned out empty.
    if (!LoadDictionary(RuzAccountHistoryStorage::kMainlandKey).empty() ||
        !LoadDictionary(RuzAccountHistoryStorage::kGlobalKey).empty()) {
        ApiLogInfo(std::string(kTag) + L(__LINE__) + "新存储已存在，跳过迁移");
        if (legacy_present) drop_legacy();
        return;
    }
    const Json::Value old = standard->Object(RuzAccountHistoryStorage::kLegacyListKey);
    if (!old.isObject() || old.empty()) {
        ApiLogDebug(std::string(kTag) + L(__LINE__) + "无旧缓存需要迁移");
        if (legacy_present) drop_legacy();
        return;
    }
    ApiLogInfo(std::string(kTag) + L(__LINE__) + "开始迁移旧账号缓存，共 " + std::to_string(old.size()) + " 条");
    int64_t migrated = 0, failed = 0, skipped = 0;
    Json::Value fresh(Json::objectValue);
    for (const std::string& name : old.getMemberNames()) {
        const Json::Value& v = old[name];
        if (!v.isString() || v.asString().empty()) {
            ++skipped;
            ApiLogWarning(std::string(kTag) + L(__LINE__) + "跳过无效数据: " + name);
            continue;
        }
        auto model = RuzAccLogonModel::initWithData(v.asString());
        // The name becomes the key in the new dictionary, so a model without one cannot be kept.
        if (!model || model->accountName.empty()) {
            ++failed;
            ApiLogWarning(std::string(kTag) + L(__LINE__) + "转换旧模型失败: " + name);
            continue;
        }
        // Changed before archiving, so the stored text already carries the replaced type.
        if (model->logonType == RuzLogonTypeGlobalAccount) {
            model->logonType = RuzLogonTypeAccount;
            ApiLogDebug(std::string(kTag) + L(__LINE__) + "登录类型修正为 Account: " + model->accountName);
        }
        // Keyed by the model's own name, not the old key. Two old entries with the same name
        // collapse and the later one stays, so three conversions can be logged as 3 migrated with
        // a total of 2.
        fresh[model->accountName] = model->archive();
        ++migrated;
        ApiLogDebug(std::string(kTag) + L(__LINE__) + "迁移成功: " + model->accountName +
                    " (type=" + std::to_string(model->logonType) + ")");
    }
    if (fresh.empty()) {
        ApiLogWarning(std::string(kTag) + L(__LINE__) + "无有效账号可迁移");
        ApiLogInfo(std::string(kTag) + L(__LINE__) + "迁移完成: 成功 0, 失败 " + std::to_string(failed) + ", 跳过 " +
                   std::to_string(skipped) + ", 总计 0");
        drop_legacy();
        return;
    }
    // Must come before drop_legacy: until this succeeds, the old list is the only copy of these
    // accounts.
    if (!StoreDictionary(RuzAccountHistoryStorage::kMainlandKey, fresh)) {
        // Nothing was written: the old list stays for the next run.
        g_migrated = false;
        return;
    }
    ApiLogInfo(std::string(kTag) + L(__LINE__) + "迁移完成: 成功 " + std::to_string(migrated) + ", 失败 " +
               std::to_string(failed) + ", 跳过 " + std::to_string(skipped) + ", 总计 " +
               std::to_string(fresh.size()));
    drop_legacy();
}

// "ann:phone" gives "ann", "ann" gives itself, and ":phone" gives an empty text, which callers
// have to rule out before comparing.
std::string BeforeColon(const std::string& s)
{
    const size_t c = s.find(':');
    return c == std::string::npos ? s : s.substr(0, c);
}

bool StartsWith(const std::string& s, const std::string& prefix)
{
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Folds only A to Z, independent of locale: "VpnID" becomes "vpnid". Other texts give nothing, so
// results can be compared with the two literals.
std::optional<std::string> Identity(const std::string& text)
{
    std::string s = text;
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (s == "zovo" || s == "vpnid") return s;
    return std::nullopt;
}

struct ConflictSides {
    std::string zovo, member, memberFirst;
};

ConflictSides SidesOf(const Json::Value& answer)
{
    ConflictSides s;
    s.zovo = RuzUserInfoBaseModel::textOf(answer["account"]);
    s.member = RuzUserInfoBaseModel::textOf(answer["member"]);
    const size_t c = s.member.find(':');
    // "ann:phone" gives "ann", but a member without a colon gives an empty text, unlike
    // BeforeColon, and _historyModel then skips its memberFirst test.
    s.memberFirst = c == std::string::npos ? std::string() : s.member.substr(0, c);
    return s;
}
}  // namespace

std::string RuzAccountHistoryStorage::storageKeyForRegion(const std::string& region)
{
    // Only the exact text "global" selects the global item; any other region, even an empty one,
    // shares the mainland one.
    return region == "global" ? kGlobalKey : kMainlandKey;
}

std::string RuzAccountHistoryStorage::currentRegion()
{
    std::string region = ZovoDynamicDomainService::sharedInstance().currentRegion();
    if (region.empty()) {
        region = "mainland";
        ApiLogWarning(std::string(kTag) + " currentRegion 为空，回退到 " + region);
    }
    return region;
}

// Reading can also write: besides the migration, a list longer than kLimit is pruned in the store.
ModelList RuzAccountHistoryStorage::accountsForRegion(const std::string& region)
{
    Migrate();
    const std::string key = storageKeyForRegion(region);
    const Json::Value dict = LoadDictionary(key);
    ApiLogDebug(std::string(kTag) + L(__LINE__) + "原始字典已加载，region=" + region +
                ", count=" + std::to_string(dict.size()));
    ModelList list;
    // An archive that cannot be restored is left out of the list but stays stored until a prune
    // rewrites the dictionary.
    for (const std::string& name : dict.getMemberNames())
        if (auto m = RuzAccLogonModel::initWithData(dict[name].asString())) list.push_back(std::move(m));
    if (list.empty()) return list;
    auto current = RuzCurrentAccountStorage::loadCurrentAccount();
    SortHistory(list, current ? current->accountName : std::string());
    // saveAccount does not prune, so more than kLimit entries can be waiting here. Of five
    // restored accounts the first three in history order stay and two are deleted. The sort must
    // come first, as it decides which.
    if (list.size() <= kLimit) return list;
    list.resize(kLimit);
    Json::Value kept(Json::objectValue);
    for (const auto& m : list)
        if (!m->accountName.empty()) kept[m->accountName] = m->archive();
    // The caller gets the short list even if this write fails; the longer dictionary is then cut
    // again on the next read.
    StoreDictionary(key, kept);
    return list;
}

std::vector<std::string> RuzAccountHistoryStorage::accountNamesForRegion(const std::string& region)
{
    std::vector<std::string> names;
    for (const auto& m : accountsForRegion(region))
        if (!m->accountName.empty()) names.push_back(m->accountName);
    return names;
}

// Looks in the dictionary directly, without sorting or pruning, so it can still find an account
// the next list read will drop. Null means no such name or an archive that cannot be restored.
std::shared_ptr<RuzAccLogonModel> RuzAccountHistoryStorage::accountModelForName(const std::string& name,
                                                                                const std::string& region)
{
    if (name.empty()) {
        ApiLogWarning(std::string(kTag) + " 尝试用空账号名获取模型");
        return nullptr;
    }
    Migrate();
    const Json::Value dict = LoadDictionary(storageKeyForRegion(region));
    if (!dict.isMember(name)) {
        ApiLogDebug(std::string(kTag) + L(__LINE__) + "账号未找到，account=" + name + ", region=" + region);
        return nullptr;
    }
    return RuzAccLogonModel::initWithData(dict[name].asString());
}

bool RuzAccountHistoryStorage::saveAccount(const RuzAccLogonModelPtr& model, const std::string& region)
{
    if (!model || model->accountName.empty()) {
        ApiLogWarning(std::string(kTag) + " 尝试保存无效账号（nil 或 accountName 为空）");
        return false;
    }
    Migrate();
    const std::string key = storageKeyForRegion(region);
    Json::Value dict = LoadDictionary(key);
    // An entry of the same name is replaced, not merged.
    dict[model->accountName] = model->archive();
    return StoreDictionary(key, dict);
}

void RuzAccountHistoryStorage::deleteAccountWithName(const std::string& name, const std::string& region)
{
    if (name.empty()) {
        ApiLogWarning(std::string(kTag) + " 尝试用空账号名删除");
        return;
    }
    Migrate();
    const std::string key = storageKeyForRegion(region);
    Json::Value dict = LoadDictionary(key);
    // An unknown name ends here, so the keychain is not rewritten for nothing.
    if (!dict.isMember(name)) {
        ApiLogDebug(std::string(kTag) + L(__LINE__) + "无账号可删除，account=" + name);
        return;
    }
    dict.removeMember(name);
    StoreDictionary(key, dict);
}

ModelList RuzAccountHistoryStorage::accountsForCurrentRegion()
{
    const std::string region = currentRegion();
    ApiLogDebug(std::string(kTag) + L(__LINE__) + "获取当前区域账号列表，region=" + region);
    return accountsForRegion(region);
}

std::vector<std::string> RuzAccountHistoryStorage::accountNamesForCurrentRegion()
{
    return accountNamesForRegion(currentRegion());
}

std::shared_ptr<RuzAccLogonModel> RuzAccountHistoryStorage::accountModelForNameInCurrentRegion(const std::string& name)
{
    return accountModelForName(name, currentRegion());
}

// A null model is allowed this far: the log shows an empty name and saveAccount returns false.
bool RuzAccountHistoryStorage::saveAccountForCurrentRegion(const RuzAccLogonModelPtr& model)
{
    const std::string region = currentRegion();
    ApiLogInfo(std::string(kTag) + " 保存账号到当前区域，region=" + region +
               ", account=" + (model ? model->accountName : std::string()));
    return saveAccount(model, region);
}

void RuzAccountHistoryStorage::deleteAccountWithNameInCurrentRegion(const std::string& name)
{
    const std::string region = currentRegion();
    ApiLogInfo(std::string(kTag) + " 从当前区域删除账号，region=" + region + ", account=" + name);
    deleteAccountWithName(name, region);
}

// Names match when equal or when their parts before the first colon are equal: "ann" matches
// "ann:phone", but not "anna".
bool RuzAccountHistoryStorage::_historyAccountName(const std::string& n, const std::string& m)
{
    if (n.empty() || m.empty()) return false;
    if (n == m) return true;
    const std::string pn = BeforeColon(n), pm = BeforeColon(m);
    // Without the empty checks ":x" and ":y" would match, both having nothing before the colon.
    if (!pn.empty() && !pm.empty() && pn == pm) return true;
    if (!pm.empty() && StartsWith(n, pm + ":")) return true;
    // Matters for names that begin with a colon: ":a" and ":a:b" fail the comparison of first
    // parts but match here.
    return StartsWith(m, n + ":");
}

// Tells whether the model belongs to either side of the conflict. The zovo side has to match in
// full; the member side also matches through its part before the colon.
bool RuzAccountHistoryStorage::_historyModel(const RuzAccLogonModel& model, const std::string& zovoSide,
                                             const std::string& memberSide, const std::string& memberFirst)
{
    const std::string& name = model.accountName;
    // Also keeps an empty side from matching: past here the name is never empty.
    if (name.empty()) return false;
    if (name == zovoSide || name == memberSide) return true;
    if (_historyAccountName(name, memberSide)) return true;
    if (!memberFirst.empty() && (memberFirst == BeforeColon(name) || StartsWith(name, memberFirst + ":"))) return true;
    return !memberSide.empty() && StartsWith(memberSide, name + ":");
}

std::optional<std::string> RuzAccountHistoryStorage::_identityForConflictModel(const RuzAccLogonModel* model,
                                                                               const std::string& zovoHint,
                                                                               const std::string& memberHint)
{
    if (!model) return std::nullopt;
    // A recorded identity wins over the hints; one that Identity does not recognise falls through
    // to the names.
    if (model->account_identity)
        if (auto id = Identity(*model->account_identity)) return id;
    if (model->accountName.empty()) return std::nullopt;
    // Tested before the zovo hint, so an account fitting both is "vpnid": "ann" with hints "ann"
    // and "ann:phone" ends here.
    if (!memberHint.empty() && _historyAccountName(model->accountName, memberHint)) return "vpnid";
    // Holding a zovo_token is enough for "zovo" when the name settles nothing.
    const bool maker = model->zovo_token != nullptr;
    if (zovoHint.empty()) return maker ? std::optional<std::string>("zovo") : std::nullopt;
    if (model->accountName == zovoHint) return "zovo";
    return maker ? std::optional<std::string>("zovo") : std::nullopt;
}

std::optional<std::string> RuzAccountHistoryStorage::preferredAccountIdentityForLogonConflictFromAPIResult(
    const Json::Value& answer)
{
    if (!answer.isObject() || answer.empty()) return std::nullopt;
    const ConflictSides s = SidesOf(answer);
    auto current = RuzCurrentAccountStorage::loadCurrentAccount();
    // An account that belongs to the conflict but yields no identity does not end the search; the
    // history is asked next.
    if (current && _historyModel(*current, s.zovo, s.member, s.memberFirst)) {
        if (auto id = _identityForConflictModel(current.get(), s.zovo, s.member)) {
            ApiLogDebug(std::string(kTag) + L(__LINE__) + "409 冲突最近身份来自上次会话 account=" +
                        (current->accountName.empty() ? std::string("-") : current->accountName) + " identity=" + *id);
            return id;
        }
    }
    ModelList belonging;
    for (auto& m : accountsForCurrentRegion())
        if (_historyModel(*m, s.zovo, s.member, s.memberFirst)) belonging.push_back(m);
    // The list arrives with the signed-in and networked accounts in front, so it is sorted again
    // to put the latest logon first.
    SortByDate(belonging);
    if (belonging.empty()) return std::nullopt;
    const auto& first = belonging.front();
    // Only the latest account is asked. If it gives no identity the answer is nothing, not that of
    // an older one.
    auto id = _identityForConflictModel(first.get(), s.zovo, s.member);
    if (id)
        ApiLogDebug(std::string(kTag) + L(__LINE__) + "409 冲突最近身份来自历史 account=" + first->accountName +
                    " identity=" + *id);
    return id;
}

std::optional<std::string> RuzAccountHistoryStorage::conflictPrefillAccountNameForIdentity(const std::string& identity,
                                                                                           const Json::Value& answer)
{
    if (identity.empty() || !answer.isObject()) return std::nullopt;
    const ConflictSides s = SidesOf(answer);
    const std::optional<std::string> id = Identity(identity);
    // An unrecognised identity is nullopt and equals neither text. A side the answer lacks gives
    // nothing rather than the other side's name.
    if (id == "vpnid" && !s.member.empty()) return s.member;
    if (id == "zovo" && !s.zovo.empty()) return s.zovo;
    return std::nullopt;
}

// Clears only the flag. Stored dictionaries stay, so the next run still skips the old list if one
// of them holds accounts.
void RuzAccountHistoryStorage::resetMigrationForTesting()
{
    std::lock_guard g(g_migration_mu);
    g_migrated = false;
}
