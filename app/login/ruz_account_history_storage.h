// The accounts that logged on from this machine, per service region, for the
// login screens' chooser and prefill and for account switching: at most three
// per region (pruned on read), the signed-in one first, then those with a
// network, then the most recent. Each region is one keychain item holding a
// JSON object of account name -> archived logon model; the clear-text copies
// older versions kept in the defaults are moved into the keychain and
// deleted on first read. Also answers the logon-conflict screen which of two
// conflicting identities this machine used last.
#pragma once

#include <json/json.h>

#include <optional>
#include <string>
#include <vector>

#include "app/api/models/ruz_acc_logon_model.h"

class RuzAccountHistoryStorage {
public:
    static constexpr const char* kMainlandKey = "ruz_user_accounts_mainland";
    static constexpr const char* kGlobalKey = "ruz_user_accounts_global";
    static constexpr const char* kLegacyListKey = "AccountCacheList";
    static constexpr size_t kLimit = 3;

    static std::string storageKeyForRegion(const std::string& region);
    // The dynamic-domain service's region; "mainland" when it has none.
    static std::string currentRegion();

    static std::vector<std::shared_ptr<RuzAccLogonModel>> accountsForRegion(const std::string& region);
    static std::vector<std::string> accountNamesForRegion(const std::string& region);
    static std::shared_ptr<RuzAccLogonModel> accountModelForName(const std::string& name, const std::string& region);
    static bool saveAccount(const RuzAccLogonModelPtr& model, const std::string& region);
    static void deleteAccountWithName(const std::string& name, const std::string& region);

    static std::vector<std::shared_ptr<RuzAccLogonModel>> accountsForCurrentRegion();
    static std::vector<std::string> accountNamesForCurrentRegion();
    static std::shared_ptr<RuzAccLogonModel> accountModelForNameInCurrentRegion(const std::string& name);
    static bool saveAccountForCurrentRegion(const RuzAccLogonModelPtr& model);
    static void deleteAccountWithNameInCurrentRegion(const std::string& name);

    // Of an HTTP 409 logon answer: "zovo", "vpnid" or nothing.
    static std::optional<std::string> preferredAccountIdentityForLogonConflictFromAPIResult(const Json::Value& answer);
    static std::optional<std::string> conflictPrefillAccountNameForIdentity(const std::string& identity,
                                                                           const Json::Value& answer);

    // The matching rules of a conflict, by themselves.
    static bool _historyAccountName(const std::string& name, const std::string& member);
    static bool _historyModel(const RuzAccLogonModel& model, const std::string& zovoSide, const std::string& memberSide,
                              const std::string& memberFirst);
    static std::optional<std::string> _identityForConflictModel(const RuzAccLogonModel* model,
                                                                const std::string& zovoHint,
                                                                const std::string& memberHint);

    // Tests: the next call runs the migration again.
    static void resetMigrationForTesting();
};
