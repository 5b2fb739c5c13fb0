/*
 * Keeps secrets in one JSON file without caching them: Store, Find and Remove lock the mutex and
 * read the file afresh into a list of items. Store, and a Remove that took something out, then
 * write the whole list back. The result of the read steers the rest. A missing file counts as an
 * empty store, a damaged one does too but is set aside before a write, and a failed read ends the
 * call, so items that could not be read are not overwritten.
 */
#include "app/foundation/platform/secret_store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include <cerrno>
#include <cstring>

#include "app/foundation/platform/defaults.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/platform/private_files.h"
#include "base/base64.h"

namespace {
// A store holds a handful of short items; anything much larger is not ours.
constexpr size_t kMaxStoreBytes = 1 << 20;
}  // namespace

FileSecretStore::FileSecretStore(std::string folder) : folder_(std::move(folder))
{
    // The parameter has been moved from by now, so the path is built from the member.
    path_ = folder_ + "/keychain.json";
}

// All or nothing: one malformed entry rejects the whole text, and `items` is assigned only on
// success. ReadItems relies on this to leave the list empty for a damaged file. With a null
// `items` the text is just checked.
bool FileSecretStore::Parse(std::string_view text, std::vector<Item>* items)
{
    Json::CharReaderBuilder builder;
    // Strict mode also refuses comments, text after the root value and repeated keys.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return false;
    if (!root.isObject() || !root["items"].isArray()) return false;
    std::vector<Item> parsed;
    for (const Json::Value& entry : root["items"]) {
        if (!entry.isObject() || !entry["attributes"].isObject() || !entry["secret"].isString()) return false;
        Item item;
        for (const std::string& name : entry["attributes"].getMemberNames()) {
            const Json::Value& value = entry["attributes"][name];
            if (!value.isString()) return false;
            item.attributes[name] = value.asString();
        }
        // An entry without a label loads with an empty one; a label of another type rejects the
        // file.
        if (entry.isMember("label")) {
            if (!entry["label"].isString()) return false;
            item.label = entry["label"].asString();
        }
        if (!Base64Decode(entry["secret"].asString(), item.secret)) return false;
        parsed.push_back(std::move(item));
    }
    if (items) *items = std::move(parsed);
    return true;
}

std::string FileSecretStore::Render(const std::vector<Item>& items)
{
    Json::Value root(Json::objectValue);
    root["items"] = Json::Value(Json::arrayValue);
    for (const Item& item : items) {
        Json::Value entry(Json::objectValue);
        entry["attributes"] = Json::Value(Json::objectValue);
        for (const auto& [name, value] : item.attributes) entry["attributes"][name] = value;
        entry["label"] = item.label;
        // Base64 lets a secret hold bytes that JSON text cannot carry; "abc" is written as "YWJj".
        entry["secret"] = Base64Encode(item.secret);
        root["items"].append(entry);
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, root) + "\n";
}

// Fills `error` only for kFailed; a missing or damaged file is an ordinary outcome that the
// callers handle.
FileSecretStore::Read FileSecretStore::ReadItems(std::vector<Item>* items, std::string* error) const
{
    items->clear();
    std::string text;
    int err = 0;
    if (!ReadPrivateFile(path_, kMaxStoreBytes, &text, &err)) {
        if (err == ENOENT) return Read::kMissing;
        if (err == EFBIG || err == EINVAL) return Read::kDamaged;
        if (error) *error = ErrnoText("read " + path_, err);
        return Read::kFailed;
    }
    return Parse(text, items) ? Read::kOk : Read::kDamaged;
}

bool FileSecretStore::WriteItems(const std::vector<Item>& items, bool keep_damaged, std::string* error)
{
    if (!Paths::EnsureFolder(folder_, error)) return false;
    // Done after the folder check, so nothing is moved when that fails. The rename replaces an
    // older ".bad" file.
    if (keep_damaged) ::rename(path_.c_str(), (path_ + ".bad").c_str());
    return WriteFileAtomically(path_, Render(items), 0600, error);
}

bool FileSecretStore::Store(const Attributes& attributes, const std::string& label, std::string_view secret,
                            std::string* error)
{
    std::lock_guard lock(mutex_);
    std::vector<Item> items;
    Read read = ReadItems(&items, error);
    if (read == Read::kFailed) return false;
    bool replaced = false;
    // The loop does not stop at the first match: if the file holds duplicates, they all get the
    // new secret, and Find, which takes the first, cannot return an old one.
    for (Item& item : items) {
        if (item.attributes == attributes) {
            item.label = label;
            item.secret = std::string(secret);
            replaced = true;
        }
    }
    if (!replaced) items.push_back(Item{attributes, label, std::string(secret)});
    return WriteItems(items, read == Read::kDamaged, error);
}

// A damaged file gives kAbsent, just like a missing one.
SecretStore::Lookup FileSecretStore::Find(const Attributes& attributes, std::string* secret, std::string* error)
{
    std::lock_guard lock(mutex_);
    std::vector<Item> items;
    Read read = ReadItems(&items, error);
    if (read == Read::kFailed) return Lookup::kFailed;
    for (const Item& item : items) {
        if (item.attributes == attributes) {
            if (secret) *secret = item.secret;
            return Lookup::kFound;
        }
    }
    return Lookup::kAbsent;
}

bool FileSecretStore::Remove(const Attributes& attributes, std::string* error)
{
    std::lock_guard lock(mutex_);
    std::vector<Item> items;
    Read read = ReadItems(&items, error);
    if (read == Read::kFailed) return false;
    // Nothing readable is there to remove, so a damaged file stays where it is.
    if (read != Read::kOk) return true;
    size_t before = items.size();
    std::erase_if(items, [&](const Item& item) { return item.attributes == attributes; });
    if (items.size() == before) return true;
    return WriteItems(items, false, error);
}
