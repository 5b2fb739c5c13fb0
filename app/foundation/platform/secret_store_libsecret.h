// The SecretStore on the desktop's Secret Service (gnome-keyring, KWallet,
// KeePassXC) through libsecret: one generic item per attribute set, in the
// default collection, its secret kept as text.
#pragma once

#include "app/foundation/platform/secret_store.h"

class LibsecretSecretStore : public SecretStore {
public:
    bool Store(const Attributes& attributes, const std::string& label, std::string_view secret,
               std::string* error = nullptr) override;
    Lookup Find(const Attributes& attributes, std::string* secret, std::string* error = nullptr) override;
    bool Remove(const Attributes& attributes, std::string* error = nullptr) override;
    std::string Kind() const override { return "secret-service"; }
};
