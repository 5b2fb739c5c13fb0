// The keychain items and defaults entries the login stores share: raw bytes
// under an item's service name, and the bytes earlier versions left in a
// defaults suite (a text, or an object written by a version that kept the
// archive as JSON).
#pragma once

#include <optional>
#include <string>

#include "app/foundation/platform/secret_store.h"

class Defaults;

namespace login_storage {

SecretStore::Lookup FindItem(const std::string& service, std::string& bytes, std::string* error = nullptr);
bool StoreItem(const std::string& service, const std::string& bytes, std::string* error = nullptr);
bool RemoveItem(const std::string& service);
std::optional<std::string> DefaultsBytes(const Defaults& defaults, const std::string& key);

}  // namespace login_storage
