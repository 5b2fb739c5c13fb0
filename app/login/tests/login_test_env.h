// What the login layer's tests share: the web-API client's test environment
// (manual runtime, fake seams, recording logger) with the keychain on an
// in-memory store, a fresh account history migration, and model builders.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/api/models/ruz_acc_logon_model.h"
#include "app/api/tests/api_test_env.h"
#include "app/api/tests/jwt_support.h"
#include "app/foundation/platform/fake_secret_store.h"
#include "app/foundation/storage/gs_keychain.h"
#include "app/login/ruz_account_history_storage.h"
#include "base/base64.h"

namespace logintest {

// Tokens of the provider's form (renewed at `ser`).
using ::B64u;
using ::Jwt;

// Installs a keychain store for one scope and resets the history's migration.
class ScopedKeychain {
public:
    explicit ScopedKeychain(std::shared_ptr<SecretStore> store = std::make_shared<FakeSecretStore>()) : store_(store)
    {
        GSKeyChain::setStore(store);
        RuzAccountHistoryStorage::resetMigrationForTesting();
    }
    ~ScopedKeychain()
    {
        GSKeyChain::setStore(nullptr);
        RuzAccountHistoryStorage::resetMigrationForTesting();
    }
    SecretStore& store() { return *store_; }
    FakeSecretStore* fake() { return dynamic_cast<FakeSecretStore*>(store_.get()); }
    std::string Item(const std::string& service)
    {
        std::string s;
        store_->Find(GSKeyChain::getKeychainQuery(service), &s);
        return s;
    }
    bool Has(const std::string& service)
    {
        std::string s;
        return store_->Find(GSKeyChain::getKeychainQuery(service), &s) == SecretStore::Lookup::kFound;
    }

private:
    std::shared_ptr<SecretStore> store_;
};

// Provider settings for refreshes against the test peer: its CA, its
// loopback host trusted, the two client identifiers the peer knows.
inline Json::Value PeerRefreshSettings(const std::string& peer_authority, const std::string& ca_file)
{
    Json::Value v = apitest::Env::DefaultSettings();
    v["dispatch_gateway"] = peer_authority;
    v["ca_file"] = ca_file;
    v["trusted_service_domains"].append("*.example.test");
    v["trusted_service_domains"].append("127.0.0.1");
    v["token_refresh_uid_app_id"] = "ZvSvc7H2kP9qLm4Xw8Rt";
    v["token_refresh_zovo_app_id"] = "ZvAcc3N8jQ5vTb1Yc6Ue";
    return v;
}

inline std::shared_ptr<RuzAccLogonModel> Account(const std::string& name, std::optional<int64_t> date = std::nullopt,
                                                 const std::string& network = "")
{
    auto m = std::make_shared<RuzAccLogonModel>();
    m->accountName = name;
    m->logonSuccessDate = date;
    m->networkName = network;
    m->token = std::make_shared<RuzAccTokenModel>(Jwt("api.example.test"), 1, "refresh-" + name);
    return m;
}

}  // namespace logintest
