/*
 * Reads, writes and removes raw bytes in the shared secret store, building the query from the
 * service name alike for all three so a stored item can be found again.
 */
#include "app/login/login_storage.h"

#include "app/foundation/platform/defaults.h"
#include "app/foundation/storage/gs_keychain.h"

namespace login_storage {

SecretStore::Lookup FindItem(const std::string& service, std::string& bytes, std::string* error)
{
    return GSKeyChain::store()->Find(GSKeyChain::getKeychainQuery(service), &bytes, error);
}

bool StoreItem(const std::string& service, const std::string& bytes, std::string* error)
{
    return GSKeyChain::store()->Store(GSKeyChain::getKeychainQuery(service), "Razeduzo " + service, bytes, error);
}

bool RemoveItem(const std::string& service) { return GSKeyChain::store()->Remove(GSKeyChain::getKeychainQuery(service)); }

std::optional<std::string> DefaultsBytes(const Defaults& defaults, const std::string& key)
{
    // Nullopt means no entry; an entry of another type, say a number, gives an empty string
    // instead.
    if (!defaults.Contains(key)) return std::nullopt;
    const Json::Value v = defaults.Object(key);
    if (v.isString()) return v.asString();
    if (v.isObject()) return GSKeyChain::archive(v);
    return std::string();
}

}  // namespace login_storage
