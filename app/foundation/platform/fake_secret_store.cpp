/*
 * Answers secret lookups from a map under one mutex. Store and Find count the call, then use up an
 * armed failure before touching the items, so a refused call changes no item. Remove is counted
 * but cannot be made to fail, and Put, Has and Get bypass both counters and failures.
 */
#include "app/foundation/platform/fake_secret_store.h"

bool FakeSecretStore::Store(const Attributes& attributes, const std::string& label, std::string_view secret,
                            std::string* error)
{
    std::lock_guard lock(mutex_);
    ++stores_;
    if (fail_stores_ > 0) {
        --fail_stores_;
        if (error) *error = "store refused by the test";
        return false;
    }
    items_[attributes] = {label, std::string(secret)};
    return true;
}

SecretStore::Lookup FakeSecretStore::Find(const Attributes& attributes, std::string* secret, std::string* error)
{
    std::lock_guard lock(mutex_);
    ++finds_;
    // Checked before the lookup, so an absent item also gives kFailed while failures are armed.
    if (fail_finds_ > 0) {
        --fail_finds_;
        if (error) *error = "lookup refused by the test";
        return Lookup::kFailed;
    }
    auto it = items_.find(attributes);
    if (it == items_.end()) return Lookup::kAbsent;
    if (secret) *secret = it->second.second;
    return Lookup::kFound;
}

bool FakeSecretStore::Remove(const Attributes& attributes, std::string*)
{
    std::lock_guard lock(mutex_);
    ++removes_;
    // Erasing an absent item is a success too.
    items_.erase(attributes);
    return true;
}

void FakeSecretStore::Put(const Attributes& attributes, std::string secret)
{
    std::lock_guard lock(mutex_);
    items_[attributes] = {"", std::move(secret)};
}

bool FakeSecretStore::Has(const Attributes& attributes) const
{
    std::lock_guard lock(mutex_);
    return items_.count(attributes) != 0;
}

std::string FakeSecretStore::Get(const Attributes& attributes) const
{
    std::lock_guard lock(mutex_);
    auto it = items_.find(attributes);
    // Empty for an absent item and for an empty stored secret; Has tells them apart.
    return it == items_.end() ? std::string() : it->second.second;
}

void FakeSecretStore::FailStores(int count)
{
    std::lock_guard lock(mutex_);
    // Sets the count and does not add to it: after FailStores(2) two stores fail and the third
    // succeeds; 0 disarms.
    fail_stores_ = count;
}

void FakeSecretStore::FailFinds(int count)
{
    std::lock_guard lock(mutex_);
    fail_finds_ = count;
}

int FakeSecretStore::stores() const
{
    std::lock_guard lock(mutex_);
    return stores_;
}

int FakeSecretStore::finds() const
{
    std::lock_guard lock(mutex_);
    return finds_;
}

int FakeSecretStore::removes() const
{
    std::lock_guard lock(mutex_);
    return removes_;
}
