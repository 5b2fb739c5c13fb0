// Where the application keeps its few secrets (the device identity): the
// desktop's Secret Service (libsecret) when the user's session bus offers one,
// else a file only this user can read in the user's data folder. Items are
// found by their attribute set; storing an item with the same attributes
// replaces it in place, so a failed write never leaves the old one removed.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

class SecretStore {
public:
    using Attributes = std::map<std::string, std::string>;
    enum class Lookup { kFound, kAbsent, kFailed };

    virtual ~SecretStore() = default;

    // Adds the item or replaces the secret of the item with exactly these
    // attributes. False (and the old item untouched) when it was not stored.
    virtual bool Store(const Attributes& attributes, const std::string& label, std::string_view secret,
                       std::string* error = nullptr) = 0;
    // kFound with `secret` filled; kAbsent when no item matches; kFailed when
    // the store could not be asked (locked, unreachable, unreadable).
    virtual Lookup Find(const Attributes& attributes, std::string* secret, std::string* error = nullptr) = 0;
    // True when no matching item is left afterwards (also when none was there).
    virtual bool Remove(const Attributes& attributes, std::string* error = nullptr) = 0;
    // "secret-service", "file" or "fake", for the log.
    virtual std::string Kind() const = 0;
};

// Whether the user's session bus is reachable without starting one and has,
// or can activate, org.freedesktop.secrets.
bool SessionBusOffersSecretService();

// The Secret Service store when the session bus offers it, else the file
// store in `file_folder` (the application's folder under $XDG_DATA_HOME).
std::shared_ptr<SecretStore> OpenSecretStore(const std::string& file_folder);
