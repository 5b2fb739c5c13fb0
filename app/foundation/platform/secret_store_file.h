// The SecretStore used where no Secret Service runs: one JSON file of items,
// mode 0600 in a 0700 folder, rewritten whole through a temporary file. A
// file that is no store of ours is kept beside it as "<name>.bad" before the
// next write replaces it.
#pragma once

#include <mutex>
#include <vector>

#include "app/foundation/platform/secret_store.h"

class FileSecretStore : public SecretStore {
public:
    // The store's file is `folder`/"keychain.json"; the folder is made on the
    // first write.
    explicit FileSecretStore(std::string folder);

    bool Store(const Attributes& attributes, const std::string& label, std::string_view secret,
               std::string* error = nullptr) override;
    Lookup Find(const Attributes& attributes, std::string* secret, std::string* error = nullptr) override;
    bool Remove(const Attributes& attributes, std::string* error = nullptr) override;
    std::string Kind() const override { return "file"; }

    const std::string& path() const { return path_; }

    // The items of a store file's text; false for text that is no store file.
    struct Item {
        Attributes attributes;
        std::string label;
        std::string secret;
    };
    static bool Parse(std::string_view text, std::vector<Item>* items);
    static std::string Render(const std::vector<Item>& items);

private:
    enum class Read { kOk, kMissing, kDamaged, kFailed };
    Read ReadItems(std::vector<Item>* items, std::string* error) const;
    bool WriteItems(const std::vector<Item>& items, bool keep_damaged, std::string* error);

    std::string folder_;
    std::string path_;
    std::mutex mutex_;  // one read-modify-write at a time within the process
};
