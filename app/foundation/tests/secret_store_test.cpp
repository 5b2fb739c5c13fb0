/*
 * Runs one sequence of store, find, replace and remove against a fake store, a JSON file store
 * and, where a keyring is offered, the desktop's secret service. Further tests look past the
 * interface at file modes, damaged content, blocked paths and the rendered form. Tests that touch
 * the disk work in a fresh folder under /tmp and delete it as their last step, so an ASSERT that
 * stops a test early leaves its folder behind. The test without a session bus changes process-wide
 * environment variables and puts them back before it ends.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/foundation/platform/fake_secret_store.h"
#include "app/foundation/platform/secret_store_file.h"
#include "app/foundation/platform/secret_store_libsecret.h"

namespace fs = std::filesystem;

namespace {

std::string temp_root()
{
    // mkdtemp overwrites the six X's in place, so the pattern has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zv-secret-XXXXXX";
    return ::mkdtemp(pattern);
}

std::string read_file(const std::string& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

mode_t mode_of(const std::string& path)
{
    // Zeroed first, so a failed stat gives mode 0, which matches none of the modes expected below.
    struct stat st{};
    ::stat(path.c_str(), &st);
    // Drops the file type bits but keeps setuid, setgid and sticky, so a stray special bit also
    // fails a comparison with 0600.
    return st.st_mode & 07777;
}

// The two sets differ in every value, so work on one item must leave the other alone.
const SecretStore::Attributes kItem{{"service", "KEY_UUID"}, {"account", "KEY_UUID"}};
const SecretStore::Attributes kOther{{"service", "OTHER"}, {"account", "OTHER"}};

// The behaviour every store shares, run on each kind.
void exercise(SecretStore& store)
{
    // The store must hold neither item on entry, and both are removed again by the end; the
    // callers build on that empty state.
    std::string secret;
    EXPECT_EQ(store.Find(kItem, &secret), SecretStore::Lookup::kAbsent);
    // An ASSERT in this helper returns from the helper only; the calling test goes on.
    ASSERT_TRUE(store.Store(kItem, "label", R"({"key_uuid":"A"})"));
    ASSERT_TRUE(store.Store(kOther, "other", "second item"));
    // The second item was stored in between, so a store that keeps just the latest secret fails
    // here.
    ASSERT_EQ(store.Find(kItem, &secret), SecretStore::Lookup::kFound);
    EXPECT_EQ(secret, R"({"key_uuid":"A"})");
    ASSERT_TRUE(store.Store(kItem, "label", R"({"key_uuid":"B"})")) << "same attributes: replaced";
    ASSERT_EQ(store.Find(kItem, &secret), SecretStore::Lookup::kFound);
    EXPECT_EQ(secret, R"({"key_uuid":"B"})");
    EXPECT_TRUE(store.Remove(kItem));
    EXPECT_EQ(store.Find(kItem, &secret), SecretStore::Lookup::kAbsent);
    EXPECT_TRUE(store.Remove(kItem)) << "removing what is not there is no failure";
    // The other item must have come through the replacement and both removals.
    ASSERT_EQ(store.Find(kOther, &secret), SecretStore::Lookup::kFound);
    EXPECT_EQ(secret, "second item");
    EXPECT_TRUE(store.Remove(kOther));
}

TEST(SecretStore, FakeKeepsItemsByAttributes)
{
    FakeSecretStore store;
    exercise(store);
    // exercise() left kItem removed, so Has() shows that a refused write leaves nothing behind.
    store.FailStores(1);
    EXPECT_FALSE(store.Store(kItem, "", "x"));
    EXPECT_FALSE(store.Has(kItem));
    store.FailFinds(1);
    // A failed lookup is kFailed and not kAbsent, which lets a caller tell "could not look" from
    // "nothing there".
    EXPECT_EQ(store.Find(kItem, nullptr), SecretStore::Lookup::kFailed);
}

TEST(SecretStore, FileKeepsItemsInAPrivateFile)
{
    std::string root = temp_root();
    // Neither "data" nor the folder below it exists yet; the store has to make both levels, and
    // the modes of both are checked below.
    FileSecretStore store(root + "/data/Razeduzo");
    exercise(store);
    // exercise() ended with its items removed, so one is written again to give the checks below a
    // known state.
    ASSERT_TRUE(store.Store(kItem, "label", "kept"));
    EXPECT_EQ(mode_of(store.path()), 0600u);
    EXPECT_EQ(mode_of(root + "/data/Razeduzo"), 0700u);
    EXPECT_EQ(mode_of(root + "/data"), 0700u);
    // A second store over the same file reads what the first wrote.
    FileSecretStore again(root + "/data/Razeduzo");
    std::string secret;
    ASSERT_EQ(again.Find(kItem, &secret), SecretStore::Lookup::kFound);
    EXPECT_EQ(secret, "kept");
    // A name such as a.json.tmp contains ".json." while a.json does not, so only files with
    // something after the extension count.
    EXPECT_TRUE(std::none_of(fs::directory_iterator(root + "/data/Razeduzo"), fs::directory_iterator(),
                             [](const fs::directory_entry& e) {
                                 return e.path().filename().string().find(".json.") != std::string::npos;
                             }))
        << "no temporary file is left behind";
    fs::remove_all(root);
}

TEST(SecretStore, FileKeepsBinarySecretsWhole)
{
    std::string root = temp_root();
    FileSecretStore store(root);
    // The explicit length keeps the leading NUL, which would otherwise end the string at once. The
    // other bytes are one that is never valid in UTF-8 and three that JSON has to escape.
    std::string binary("\0\xff\n\"\\", 5);
    ASSERT_TRUE(store.Store(kItem, "", binary));
    std::string secret;
    ASSERT_EQ(store.Find(kItem, &secret), SecretStore::Lookup::kFound);
    EXPECT_EQ(secret, binary);
    fs::remove_all(root);
}

TEST(SecretStore, DamagedFileReadsEmptyAndIsKeptAsBadBeforeTheNextWrite)
{
    // Each case breaks the file at another level: the syntax, the item list, a secret's encoding,
    // an attribute's type, and no content at all.
    const std::pair<const char*, std::string> cases[] = {
        {"no JSON", "garbage"},
        {"no items", R"({"other": 1})"},
        {"secret no Base64", R"({"items":[{"attributes":{"service":"KEY_UUID","account":"KEY_UUID"},"secret":"%%"}]})"},
        {"attribute no text", R"({"items":[{"attributes":{"service":5},"secret":""}]})"},
        {"empty", ""},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        std::string root = temp_root();
        // The folder exists already, so the damaged text can go straight to the store's path. The
        // stream's own scope flushes and closes it before Find opens the file.
        FileSecretStore store(root);
        { std::ofstream(store.path()) << text; }
        std::string secret;
        // Damage counts as an empty store, kAbsent and not kFailed, so callers can carry on.
        EXPECT_EQ(store.Find(kItem, &secret), SecretStore::Lookup::kAbsent);
        // The write must succeed despite the damage, and the old text must then be found unchanged
        // under the .bad name.
        ASSERT_TRUE(store.Store(kItem, "", "fresh"));
        EXPECT_EQ(read_file(store.path() + ".bad"), text);
        ASSERT_EQ(store.Find(kItem, &secret), SecretStore::Lookup::kFound);
        EXPECT_EQ(secret, "fresh");
        fs::remove_all(root);
    }
}

TEST(SecretStore, FolderInTheWayOfTheFileOrItsFolder)
{
    std::string root = temp_root();
    FileSecretStore store(root);
    fs::create_directory(store.path());  // a folder where the file should be
    std::string secret;
    EXPECT_EQ(store.Find(kItem, &secret), SecretStore::Lookup::kAbsent) << "no store file of ours: nothing stored";
    fs::remove_all(root);

    std::string other = temp_root();
    // "file" becomes a regular file on the next line, so no folder can be made below it; the error
    // must carry the system's text for ENOTDIR.
    FileSecretStore blocked(other + "/file/Razeduzo");
    { std::ofstream(other + "/file") << "x"; }  // a file where the folder should be
    std::string error;
    EXPECT_FALSE(blocked.Store(kItem, "", "x", &error));
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
    fs::remove_all(other);
}

TEST(SecretStore, FileStoreAcceptsOwnRendering)
{
    // The second item holds the edge cases of the format: an empty label and a secret that is a
    // single NUL byte.
    std::vector<FileSecretStore::Item> items{{kItem, "label", "one"}, {kOther, "", std::string("\0", 1)}};
    std::vector<FileSecretStore::Item> back;
    ASSERT_TRUE(FileSecretStore::Parse(FileSecretStore::Render(items), &back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].attributes, kItem);
    EXPECT_EQ(back[0].label, "label");
    EXPECT_EQ(back[1].secret, std::string("\0", 1));
}

TEST(SecretStore, NoSessionBusMeansTheFileStore)
{
    const char* saved_address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* saved_runtime = std::getenv("XDG_RUNTIME_DIR");
    // Copied before the environment changes, because setenv and unsetenv may invalidate what
    // getenv returned. Later the old pointers are only tested for null, to know whether a variable
    // was set.
    std::string address = saved_address ? saved_address : "";
    std::string runtime = saved_runtime ? saved_runtime : "";
    // Unsetting the address is not enough: bus clients fall back to a socket in XDG_RUNTIME_DIR,
    // so that is pointed at an empty folder.
    std::string root = temp_root();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);  // no bus socket there
    EXPECT_FALSE(SessionBusOffersSecretService());
    auto store = OpenSecretStore(root + "/data");
    EXPECT_EQ(store->Kind(), "file");
    // The address is already unset, so it needs work only if it had a value; the runtime folder
    // was overwritten and must be unset when it had none.
    if (saved_address) ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    if (saved_runtime) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(root);
}

// Runs inside a throw-away session bus with gnome-keyring (CTest runs the
// suite through tests/run_with_keyring.sh); skipped when run by hand without.
TEST(SecretServiceStore, KeepsItemsInTheKeyring)
{
    // The test writes and removes items, so it runs only where the variable vouches for a keyring
    // made for it.
    if (!std::getenv("ZV_SECRET_SERVICE_TEST")) GTEST_SKIP() << "needs a throw-away keyring: run it through tests/run_with_keyring.sh (as CTest does)";
    ASSERT_TRUE(SessionBusOffersSecretService());
    // The keyring store is expected whatever the folder; the check of its kind stops the test
    // before exercise() could run on a file store.
    auto store = OpenSecretStore("/nonexistent");
    ASSERT_EQ(store->Kind(), "secret-service");
    exercise(*store);
    std::string error;
    // The byte 0xff never occurs in UTF-8. It must be refused with an error text, whereas the file
    // store keeps such bytes.
    EXPECT_FALSE(store->Store(kItem, "", std::string("\xff", 1), &error)) << "the keyring takes text only";
    EXPECT_FALSE(error.empty());
}

}  // namespace
