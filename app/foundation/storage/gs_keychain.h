// The device identity in the user's keychain: GSKeyChain keeps one archived
// object (compact JSON) per item, found by its service name; GSKeyChainData-
// Manager keeps the device UUID in the item "KEY_UUID" and never replaces a
// stored one. Store calls run on one serial queue, so a keyring that asks the
// user to unlock it never freezes the window; a read waits at most 2 s.
#pragma once

#include <json/json.h>

#include <memory>
#include <string>

#include "app/foundation/platform/secret_store.h"

class GSKeyChain {
public:
    // The attributes of the item for `service`: "service" and "account" both
    // hold the service text (a generic-password item).
    static SecretStore::Attributes getKeychainQuery(const std::string& service);
    // Stores `data`'s compact JSON as the item, replacing an older one in
    // place: when the write fails, the old item stays. True when stored.
    static bool save(const std::string& service, const Json::Value& data);
    // The stored object; null when nothing is stored, the store failed, or
    // the stored data is no archive of ours.
    static Json::Value load(const std::string& service);
    // Removes the item ("delete" is a keyword of the language).
    static bool delete_(const std::string& service);

    // load with the store's answer: kFound (with a null `data` for damaged
    // data), kAbsent, or kFailed when the store could not be asked.
    static SecretStore::Lookup find(const std::string& service, Json::Value* data);

    // The store every call uses: the one set here, else the Secret Service or
    // the 0600 file in $XDG_DATA_HOME/Razeduzo/ (Paths AppData), opened on first use.
    static void setStore(std::shared_ptr<SecretStore> store);
    static std::shared_ptr<SecretStore> store();

    // The archive form of an object and back (null for text that is none).
    static std::string archive(const Json::Value& data);
    static Json::Value unarchive(const std::string& text);
};

class GSKeyChainDataManager {
public:
    // Stores `uuid` unless a UUID is stored already; queued behind the first
    // read of the store, returns at once. An empty `uuid` stores nothing.
    static void saveUUID(const std::string& uuid);
    // The stored UUID, or the empty text. Answers from the first read (made
    // at the first call), waiting at most 2 s for the store work queued before.
    static std::string readUUID();
    // Removes the stored UUID; queued, returns at once.
    static void deleteUUID();

    // Tests: forget the first read, so the next call reads the store again.
    static void resetForTesting();
};
