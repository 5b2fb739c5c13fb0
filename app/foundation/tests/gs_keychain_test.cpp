/*
 * Checks how a device UUID is kept in a secret store, and how an identifier is derived from a
 * machine id. The parameterized cases run on a manual runtime against a store picked in SetUp;
 * they save and read through the data manager, then look into the store itself to compare what a
 * caller sees with what is held. The installed store and the manager's remembered UUID are static
 * state shared by the whole process, so a case that installs a store also takes it out again at
 * its end.
 */
#include "app/foundation/storage/gs_keychain.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/foundation/platform/fake_secret_store.h"
#include "app/foundation/platform/secret_store_file.h"
#include "app/foundation/platform/vendor_identifier.h"
#include "app/foundation/runtime/runtime.h"

namespace fs = std::filesystem;

namespace {

// Service and account hold the same text, as getKeychainQuery builds them, so these attributes
// reach the very item the data manager writes and a case can plant or inspect it directly.
const SecretStore::Attributes kUuidItem{{"service", "KEY_UUID"}, {"account", "KEY_UUID"}};
const std::string kVendorVector = "746ADDC2-F40D-49C2-8C34-725EA027F77B";

// The keychain cases on each store kind: the fake, and the 0600 file.
class KeychainTest : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/zv-keychain-XXXXXX";
        root_ = ::mkdtemp(pattern);
        if (std::string(GetParam()) == "fake") {
            fake_ = std::make_shared<FakeSecretStore>();
            store_ = fake_;
        } else if (std::string(GetParam()) == "secret-service") {
            // googletest still runs TearDown after a skip here; root_ is already set by then, so
            // the folder is removed.
            if (!std::getenv("ZV_SECRET_SERVICE_TEST"))
                GTEST_SKIP() << "needs a throw-away keyring: run it through tests/run_with_keyring.sh (as CTest does)";
            store_ = OpenSecretStore(root_);
            ASSERT_EQ(store_->Kind(), "secret-service");
            // A keyring outlives a single case, unlike a new fake or a new folder, so a UUID left
            // by an earlier case would be found as the first one.
            store_->Remove(kUuidItem);
        } else {
            store_ = std::make_shared<FileSecretStore>(root_ + "/data/Razeduzo");
        }
        GSKeyChain::setStore(store_);
        // Forgets the UUID remembered from an earlier case, so that the first read goes to the
        // store just installed.
        GSKeyChainDataManager::resetForTesting();
    }
    void TearDown() override
    {
        // Queued work has to run while this case's store is installed and its folder exists; after
        // that the state can be dropped.
        rt->RunUntilIdle();
        GSKeyChainDataManager::resetForTesting();
        GSKeyChain::setStore(nullptr);
        fs::remove_all(root_);
    }
    // A new start of the program: the data manager reads the store afresh.
    void restart()
    {
        // Draining before the reset lets pending saves reach the store, so a UUID read after the
        // restart comes from there and not from memory.
        rt->RunUntilIdle();
        GSKeyChainDataManager::resetForTesting();
    }
    // Reads the stored text past the keychain classes. The lookup's result is ignored, so an
    // absent item and an empty secret both give "". It runs no queued work, and both callers read
    // the UUID through the manager just before.
    std::string raw()
    {
        std::string secret;
        store_->Find(kUuidItem, &secret);
        return secret;
    }

    // Declared first and so destroyed last: the runtime outlives the stores below.
    ScopedManualRuntime rt;
    std::string root_;
    std::shared_ptr<SecretStore> store_;
    std::shared_ptr<FakeSecretStore> fake_;
};

// The restart before the second save matters: without it the later UUID could be turned down from
// memory alone, and the case would not show that the stored one wins.
TEST_P(KeychainTest, FirstUuidIsKeptAndALaterOneIgnored)
{
    EXPECT_EQ(GSKeyChainDataManager::readUUID(), "");
    GSKeyChainDataManager::saveUUID("11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(GSKeyChainDataManager::readUUID(), "11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(raw(), R"({"key_uuid":"11111111-2222-4333-8444-555555555555"})") << "the archive is compact JSON";
    restart();
    GSKeyChainDataManager::saveUUID("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
    EXPECT_EQ(GSKeyChainDataManager::readUUID(), "11111111-2222-4333-8444-555555555555");
    restart();
    EXPECT_EQ(GSKeyChainDataManager::readUUID(), "11111111-2222-4333-8444-555555555555");
}

// A delete clears the way for a new UUID, which a save would otherwise ignore. The last restart
// shows that SECOND reached the store.
TEST_P(KeychainTest, DeleteThenANewUuidIsStored)
{
    GSKeyChainDataManager::saveUUID("FIRST");
    EXPECT_EQ(GSKeyChainDataManager::readUUID(), "FIRST");
    GSKeyChainDataManager::deleteUUID();
    EXPECT_EQ(GSKeyChainDataManager::readUUID(), "");
    GSKeyChainDataManager::saveUUID("SECOND");
    EXPECT_EQ(GSKeyChainDataManager::readUUID(), "SECOND");
    restart();
    EXPECT_EQ(GSKeyChainDataManager::readUUID(), "SECOND");
}

// Text that is no JSON, an array, a number in place of the string, an object without the key and
// an empty text each count as no UUID, so a save may replace them although an item exists. A
// lookup that fails is treated differently: see AStoreThatCannotBeAskedIsNeverOverwritten.
TEST_P(KeychainTest, DamagedDataReadsEmptyAndIsOverwritten)
{
    const char* damaged[] = {"not json", R"(["key_uuid"])", R"({"key_uuid": 5})", R"({"other": "x"})", ""};
    for (const char* data : damaged) {
        SCOPED_TRACE(data);
        ASSERT_TRUE(store_->Store(kUuidItem, "", data));
        restart();
        EXPECT_EQ(GSKeyChainDataManager::readUUID(), "");
        Json::Value loaded = GSKeyChain::load("KEY_UUID");
        // load may hand back any JSON value here, and a lookup by name needs an object, so
        // isObject() must be tested first: the array row stops there.
        EXPECT_FALSE(loaded.isObject() && loaded["key_uuid"].isString());
        GSKeyChainDataManager::saveUUID("REPAIRED");
        EXPECT_EQ(GSKeyChainDataManager::readUUID(), "REPAIRED");
        EXPECT_EQ(raw(), R"({"key_uuid":"REPAIRED"})");
        GSKeyChainDataManager::deleteUUID();
        // A delete still queued here would run in the next round's restart(), after the new
        // damaged text was stored, and take it away.
        rt->RunUntilIdle();
    }
}

// Asks the store for kAbsent because raw() could not tell an absent item from one that was stored
// empty.
TEST_P(KeychainTest, NoUuidStoresNothing)
{
    GSKeyChainDataManager::saveUUID("");
    EXPECT_EQ(GSKeyChainDataManager::readUUID(), "");
    std::string secret;
    EXPECT_EQ(store_->Find(kUuidItem, &secret), SecretStore::Lookup::kAbsent);
}

// Goes below the data manager: any service name and any JSON object work, and an unknown or
// deleted item loads as a null value.
TEST_P(KeychainTest, SaveAndLoadKeepAnyObject)
{
    Json::Value data(Json::objectValue);
    data["list"].append(1);
    data["text"] = "中文";
    ASSERT_TRUE(GSKeyChain::save("OTHER_SERVICE", data));
    EXPECT_EQ(GSKeyChain::load("OTHER_SERVICE"), data);
    EXPECT_TRUE(GSKeyChain::load("MISSING").isNull());
    EXPECT_TRUE(GSKeyChain::delete_("OTHER_SERVICE"));
    EXPECT_TRUE(GSKeyChain::load("OTHER_SERVICE").isNull());
    EXPECT_EQ(GSKeyChain::getKeychainQuery("S"), (SecretStore::Attributes{{"service", "S"}, {"account", "S"}}));
}

// googletest allows letters, digits and underscores in these names, so the hyphen goes:
// "secret-service" becomes "secretservice".
std::string StoreName(const testing::TestParamInfo<const char*>& info)
{
    std::string name = info.param;
    std::erase(name, '-');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Stores, KeychainTest, testing::Values("fake", "file"), StoreName);
// The Secret Service rows are a suite of their own: CTest runs it with a
// session bus and keyring of its own (tests/run_with_keyring.sh).
INSTANTIATE_TEST_SUITE_P(SecretService, KeychainTest, testing::Values("secret-service"), StoreName);

// One write is made to fail after a good one; save reports it and the earlier object still loads.
TEST(Keychain, AFailedWriteKeepsTheOldItem)
{
    ScopedManualRuntime rt;
    auto fake = std::make_shared<FakeSecretStore>();
    GSKeyChain::setStore(fake);
    Json::Value first(Json::objectValue);
    first["key_uuid"] = "OLD";
    ASSERT_TRUE(GSKeyChain::save("KEY_UUID", first));
    fake->FailStores(1);
    Json::Value second(Json::objectValue);
    second["key_uuid"] = "NEW";
    EXPECT_FALSE(GSKeyChain::save("KEY_UUID", second));
    EXPECT_EQ(GSKeyChain::load("KEY_UUID"), first);
    EXPECT_EQ(fake->removes(), 0) << "a save replaces in place, it never removes first";
    GSKeyChain::setStore(nullptr);
}

TEST(Keychain, AStoreThatCannotBeAskedIsNeverOverwritten)
{
    ScopedManualRuntime rt;
    auto fake = std::make_shared<FakeSecretStore>();
    fake->Put(kUuidItem, R"({"key_uuid":"DEVICE"})");
    GSKeyChain::setStore(fake);
    GSKeyChainDataManager::resetForTesting();
    // The save and the read after it use up both failures, so the second read is the first call to
    // get an answer and returns DEVICE.
    fake->FailFinds(2);  // a locked keyring whose prompt the user dismissed
    GSKeyChainDataManager::saveUUID("OTHER");
    EXPECT_EQ(GSKeyChainDataManager::readUUID(), "");
    EXPECT_EQ(fake->stores(), 0);
    EXPECT_EQ(fake->Get(kUuidItem), R"({"key_uuid":"DEVICE"})");
    EXPECT_EQ(GSKeyChainDataManager::readUUID(), "DEVICE") << "the next call asks again";
    GSKeyChainDataManager::saveUUID("OTHER");
    rt->RunUntilIdle();
    EXPECT_EQ(GSKeyChainDataManager::readUUID(), "DEVICE");
    GSKeyChainDataManager::resetForTesting();
    GSKeyChain::setStore(nullptr);
}

// The single lookup belongs to the save, which must learn whether a UUID is there; the five reads
// are answered from memory.
TEST(Keychain, ReadsDoNotAskTheStoreAgain)
{
    ScopedManualRuntime rt;
    auto fake = std::make_shared<FakeSecretStore>();
    GSKeyChain::setStore(fake);
    GSKeyChainDataManager::resetForTesting();
    GSKeyChainDataManager::saveUUID("ONE");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(GSKeyChainDataManager::readUUID(), "ONE");
    EXPECT_EQ(fake->finds(), 1);
    GSKeyChainDataManager::resetForTesting();
    GSKeyChain::setStore(nullptr);
}

TEST(VendorIdentifier, DerivationIsStableUpperCaseAndAppSpecific)
{
    // HMAC-SHA-256 keyed by the machine id over the application's id, first
    // 16 bytes, version 4 and RFC 4122 variant set (computed independently).
    EXPECT_EQ(DeriveVendorIdentifier("0123456789abcdef0123456789abcdef\n"), kVendorVector);
    // Upper-case digits and a missing final newline give the same identifier, so the text is
    // brought to one form before it is used as the key.
    EXPECT_EQ(DeriveVendorIdentifier("0123456789ABCDEF0123456789ABCDEF"), kVendorVector);
    std::string other = DeriveVendorIdentifier("fedcba9876543210fedcba9876543210");
    EXPECT_NE(other, kVendorVector);
    EXPECT_EQ(other.size(), 36u);
    for (const char* bad : {"", "uninitialized\n", "0123", "00000000000000000000000000000000",
                            "0123456789abcdef0123456789abcdeg", "0123456789abcdef0123456789abcdef0"})
        EXPECT_EQ(DeriveVendorIdentifier(bad), "") << bad;
}

TEST(VendorIdentifier, MissingMachineIdGivesARandomVersionFourUuid)
{
    std::string a = VendorIdentifier("/nonexistent/machine-id");
    std::string b = VendorIdentifier("/nonexistent/machine-id");
    EXPECT_NE(a, b);
    ASSERT_EQ(a.size(), 36u);
    // In the 8-4-4-4-12 form, index 14 starts the third group and holds the version; index 19
    // starts the fourth, where the variant bits 10xx give 8, 9, A or B.
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(std::string("89AB").find(a[19]), std::string::npos);
    for (char c : a) EXPECT_TRUE(c == '-' || std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'));
    char pattern[] = "/tmp/zv-machine-XXXXXX";
    std::string dir = ::mkdtemp(pattern);
    { std::ofstream(dir + "/machine-id") << "0123456789abcdef0123456789abcdef\n"; }
    EXPECT_EQ(VendorIdentifier(dir + "/machine-id"), kVendorVector);
    fs::remove_all(dir);
}

}  // namespace
