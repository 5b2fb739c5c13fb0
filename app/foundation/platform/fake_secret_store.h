// In-memory SecretStore for tests: keeps items by attribute set, counts the
// calls and can be told to fail the next calls of one kind.
#pragma once

#include <mutex>

#include "app/foundation/platform/secret_store.h"

class FakeSecretStore : public SecretStore {
public:
    bool Store(const Attributes& attributes, const std::string& label, std::string_view secret,
               std::string* error = nullptr) override;
    Lookup Find(const Attributes& attributes, std::string* secret, std::string* error = nullptr) override;
    bool Remove(const Attributes& attributes, std::string* error = nullptr) override;
    std::string Kind() const override { return "fake"; }

    // Tests: set a raw secret (damaged data included), fail calls, read counts.
    void Put(const Attributes& attributes, std::string secret);
    bool Has(const Attributes& attributes) const;
    std::string Get(const Attributes& attributes) const;
    void FailStores(int count);
    void FailFinds(int count);
    int stores() const;
    int finds() const;
    int removes() const;

private:
    mutable std::mutex mutex_;
    std::map<Attributes, std::pair<std::string, std::string>> items_;  // label, secret
    int fail_stores_ = 0;
    int fail_finds_ = 0;
    int stores_ = 0;
    int finds_ = 0;
    int removes_ = 0;
};
