/*
 * Stores secrets through libsecret and decides whether the session bus has a Secret Service at
 * all. Store, Find and Remove follow one path: check the attributes, lend them to a GLib hash
 * table, make a blocking libsecret call and turn its GError into the caller's error text.
 * OpenSecretStore probes the bus and picks this store or the file store.
 */
#include "app/foundation/platform/secret_store_libsecret.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "app/foundation/platform/secret_store_file.h"

namespace {
// Items of this application; only the attributes "service" and "account" are
// used, both plain strings. The schema name keeps our items apart from
// other programs' items with the same attributes.
const SecretSchema* schema()
{
    // With SECRET_SCHEMA_NONE libsecret matches on the schema name too, so items stored under one
    // name are not found after it is changed. The null entry ends the attribute list.
    static const SecretSchema value = {
        "com.zovo.teskbox.razeduzo.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &value;
}

// Owns the hash table but not its strings: without destroy functions, the unref frees just the
// table. Pass it by reference, since a copy would unref the same table twice.
struct Table {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    ~Table() { g_hash_table_unref(table); }
};

// The table borrows the strings of `attributes`, which outlive every call.
void fill(Table& table, const SecretStore::Attributes& attributes)
{
    for (const auto& [name, value] : attributes)
        g_hash_table_insert(table.table, const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
}

// Runs before each libsecret call so that a bad attribute set comes back as an error text. An
// empty set is refused because it names no particular item.
bool valid_attributes(const SecretStore::Attributes& attributes, std::string* error)
{
    for (const auto& entry : attributes) {
        if (entry.first != "service" && entry.first != "account") {
            if (error) *error = "attribute '" + entry.first + "' is not part of the schema";
            return false;
        }
    }
    if (attributes.empty()) {
        if (error) *error = "no attributes";
        return false;
    }
    return true;
}

// Takes ownership of `gerror`, which must not be used afterwards. The message is copied before the
// free; `fallback` serves when there is none.
void take_error(GError* gerror, std::string* error, const char* fallback)
{
    if (error) *error = gerror && gerror->message ? gerror->message : fallback;
    if (gerror) g_error_free(gerror);
}
}  // namespace

bool LibsecretSecretStore::Store(const Attributes& attributes, const std::string& label, std::string_view secret,
                                 std::string* error)
{
    if (!valid_attributes(attributes, error)) return false;
    // The password interface carries UTF-8 text without NUL; the archives are such text.
    if (secret.find('\0') != std::string_view::npos || !g_utf8_validate(secret.data(), secret.size(), nullptr)) {
        if (error) *error = "the secret is no UTF-8 text";
        return false;
    }
    Table table;
    fill(table, attributes);
    // A string_view need not end in NUL, but libsecret takes a C string, hence the copy.
    std::string text(secret);
    GError* gerror = nullptr;
    // Storing with the attributes of an existing item replaces its secret in place.
    gboolean ok = secret_password_storev_sync(schema(), table.table, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                              text.c_str(), nullptr, &gerror);
    if (!ok) {
        take_error(gerror, error, "the Secret Service refused the item");
        return false;
    }
    if (gerror) g_error_free(gerror);
    return true;
}

SecretStore::Lookup LibsecretSecretStore::Find(const Attributes& attributes, std::string* secret, std::string* error)
{
    if (!valid_attributes(attributes, error)) return Lookup::kFailed;
    Table table;
    fill(table, attributes);
    GError* gerror = nullptr;
    gchar* found = secret_password_lookupv_sync(schema(), table.table, nullptr, &gerror);
    // A null result alone is ambiguous: with an error the service could not answer, without one no
    // item matched. The error is therefore tested before `found`.
    if (gerror) {
        if (found) secret_password_free(found);
        take_error(gerror, error, "the Secret Service could not be asked");
        return Lookup::kFailed;
    }
    if (!found) return Lookup::kAbsent;
    if (secret) *secret = found;
    // libsecret allocated this string, and it has to go back through its own free function, after
    // the copy above.
    secret_password_free(found);
    return Lookup::kFound;
}

bool LibsecretSecretStore::Remove(const Attributes& attributes, std::string* error)
{
    if (!valid_attributes(attributes, error)) return false;
    Table table;
    fill(table, attributes);
    GError* gerror = nullptr;
    // The return value is ignored on purpose of the contract: it is also false when no item
    // matched, which counts as success here. Only `gerror` marks a failure.
    secret_password_clearv_sync(schema(), table.table, nullptr, &gerror);
    if (gerror) {
        take_error(gerror, error, "the Secret Service could not remove the item");
        return false;
    }
    return true;
}

bool SessionBusOffersSecretService()
{
    // Without an address or the runtime folder's bus socket, GDBus would try to
    // start a bus of its own (X11 autolaunch): never do that for a lookup.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
        // An empty variable counts as unset. The path must be an actual socket; a missing entry or
        // a plain file means no bus.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime) return false;
        struct stat st{};
        std::string socket = std::string(runtime) + "/bus";
        if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    }
    GError* gerror = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &gerror);
    if (!bus) {
        if (gerror) g_error_free(gerror);
        return false;
    }
    // Asks the bus daemon itself, waiting at most 2000 ms per call. Null means the call failed,
    // which the code below treats as "not offered"; a reply belongs to the caller, who must unref
    // it.
    auto ask = [&](const char* method, GVariant* args) -> GVariant* {
        GError* call_error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", method, args, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &call_error);
        if (call_error) g_error_free(call_error);
        return reply;
    };
    bool offered = false;
    if (GVariant* reply = ask("NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"))) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        offered = owned;
        g_variant_unref(reply);
    }
    // A service that is not running yet still counts if the bus can start it on demand. This reads
    // the list of names and starts nothing.
    if (!offered) {
        if (GVariant* reply = ask("ListActivatableNames", nullptr)) {
            GVariantIter* names = nullptr;
            g_variant_get(reply, "(as)", &names);
            const gchar* name = nullptr;
            // "&s" lends a pointer into the reply instead of copying, so the reply is released
            // only after the loop.
            while (names && g_variant_iter_next(names, "&s", &name))
                if (std::strcmp(name, "org.freedesktop.secrets") == 0) offered = true;
            if (names) g_variant_iter_free(names);
            g_variant_unref(reply);
        }
    }
    g_object_unref(bus);
    return offered;
}

// The choice is made once per call. A libsecret store that fails later reports the failure and
// does not switch to the file, and no items are carried from one store to the other.
std::shared_ptr<SecretStore> OpenSecretStore(const std::string& file_folder)
{
    if (SessionBusOffersSecretService()) return std::make_shared<LibsecretSecretStore>();
    return std::make_shared<FileSecretStore>(file_folder);
}
