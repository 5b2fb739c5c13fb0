/*
 * Keeps JSON objects in a secret store and, on top of that, a cached copy of one UUID. The UUID
 * functions queue their store work on one serial queue; the first successful read fills the shared
 * UuidState, and later answers come from there. The state's mutex is held only for short looks at
 * the fields, not during a store call, so a slow store can't block a reader beyond its time limit.
 * The GSKeyChain functions themselves use no queue and run the store call on the caller's thread.
 */
#include "app/foundation/storage/gs_keychain.h"

#include <mutex>

#include "app/foundation/platform/paths.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/semaphore.h"

namespace {
constexpr const char* kUuidService = "KEY_UUID";
constexpr const char* kUuidKey = "key_uuid";
constexpr int64_t kReadWaitMs = 2000;

// Guards the g_store pointer only; the store's own calls run after it is released.
std::mutex g_store_mutex;
std::shared_ptr<SecretStore> g_store;

// What the data manager knows of the stored UUID; `known` once a read succeeded.
struct UuidState {
    std::mutex mutex;
    // Known with an empty uuid means that the store answered and holds no usable UUID; not known
    // means that there is no answer yet, or that the last removal failed.
    bool known = false;
    bool read_pending = false;
    std::string uuid;
};
UuidState& uuid_state()
{
    // Allocated once and not destroyed, so work still queued while the program exits can use it.
    static UuidState* state = new UuidState();
    return *state;
}

const SerialQueue& keychain_queue()
{
    static const SerialQueue* queue = new SerialQueue("com.zovo.ruz.keychain", QualityOfService::kUserInitiated);
    return *queue;
}

// An item that is no object, or whose value is no string, counts as no UUID; a later saveUUID may
// then write over it.
std::string uuid_of(const Json::Value& data)
{
    if (!data.isObject()) return {};
    const Json::Value& value = data[kUuidKey];
    return value.isString() ? value.asString() : std::string();
}

// On the keychain queue: the first read, when no read has succeeded yet.
void read_if_unknown()
{
    UuidState& state = uuid_state();
    {
        std::lock_guard lock(state.mutex);
        if (state.known) return;
    }
    Json::Value data;
    // Called without the mutex, because the store may wait for the user. Two reads can't overlap
    // here, since the callers run on the serial queue.
    SecretStore::Lookup answer = GSKeyChain::find(kUuidService, &data);
    std::lock_guard lock(state.mutex);
    if (answer == SecretStore::Lookup::kFailed) return;  // asked again at the next call
    state.known = true;
    state.uuid = answer == SecretStore::Lookup::kFound ? uuid_of(data) : std::string();
}

// Queues a read unless the UUID is known or a read is queued already (a
// locked keyring asks the user once per read).
void queue_first_read()
{
    UuidState& state = uuid_state();
    {
        std::lock_guard lock(state.mutex);
        if (state.known || state.read_pending) return;
        state.read_pending = true;
    }
    // The pending mark is cleared after a failed read too, so that the next call can queue another
    // one.
    keychain_queue().Async([] {
        read_if_unknown();
        std::lock_guard lock(uuid_state().mutex);
        uuid_state().read_pending = false;
    });
}
}  // namespace

SecretStore::Attributes GSKeyChain::getKeychainQuery(const std::string& service)
{
    return {{"service", service}, {"account", service}};
}

std::string GSKeyChain::archive(const Json::Value& data)
{
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, data);
}

Json::Value GSKeyChain::unarchive(const std::string& text)
{
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    // Strict parsing takes only an object or an array at the top level, so an archived bare string
    // or number comes back as null.
    if (text.empty() || !reader->parse(text.data(), text.data() + text.size(), &value, &errors))
        return Json::Value();
    return value;
}

void GSKeyChain::setStore(std::shared_ptr<SecretStore> store)
{
    std::lock_guard lock(g_store_mutex);
    g_store = std::move(store);
}

std::shared_ptr<SecretStore> GSKeyChain::store()
{
    std::lock_guard lock(g_store_mutex);
    // Opened under the lock, so concurrent first callers share one store. After setStore(nullptr)
    // the next call opens the default store again.
    if (!g_store) g_store = OpenSecretStore(Paths::Current()->AppData());
    return g_store;
}

bool GSKeyChain::save(const std::string& service, const Json::Value& data)
{
    return store()->Store(getKeychainQuery(service), "Razeduzo " + service, archive(data));
}

SecretStore::Lookup GSKeyChain::find(const std::string& service, Json::Value* data)
{
    std::string secret;
    SecretStore::Lookup answer = store()->Find(getKeychainQuery(service), &secret);
    // Written for each answer, so an older value in `data` does not survive a miss or a failure.
    if (data) *data = answer == SecretStore::Lookup::kFound ? unarchive(secret) : Json::Value();
    return answer;
}

Json::Value GSKeyChain::load(const std::string& service)
{
    Json::Value data;
    find(service, &data);
    return data;
}

bool GSKeyChain::delete_(const std::string& service) { return store()->Remove(getKeychainQuery(service)); }

void GSKeyChainDataManager::saveUUID(const std::string& uuid)
{
    queue_first_read();
    keychain_queue().Async([uuid] {
        if (uuid.empty()) return;
        // Asks again in case the queued read failed, or an earlier removal left the state unknown.
        read_if_unknown();
        UuidState& state = uuid_state();
        {
            std::lock_guard lock(state.mutex);
            // Unknown means the store could not be asked: saving now could
            // replace the device's identity, so store nothing this time.
            if (!state.known || !state.uuid.empty()) return;
        }
        Json::Value data(Json::objectValue);
        data[kUuidKey] = uuid;
        // The cached UUID changes only once the store has taken it; after a failed save it stays
        // empty and a later saveUUID tries again.
        if (GSKeyChain::save(kUuidService, data)) {
            std::lock_guard lock(state.mutex);
            state.uuid = uuid;
        }
    });
}

std::string GSKeyChainDataManager::readUUID()
{
    queue_first_read();
    UuidState& state = uuid_state();
    // On the keychain queue itself the wait would block the very queue that has to run the signal,
    // so it is skipped there.
    if (!keychain_queue().IsCurrent()) {
        // Wait for the work queued so far (the first read, a queued save).
        auto done = std::make_shared<Semaphore>(0);
        // The block shares ownership of the semaphore, because it may signal after the reader has
        // timed out and returned.
        keychain_queue().Async([done] { done->Signal(); });
        done->Wait(kReadWaitMs);
    }
    std::lock_guard lock(state.mutex);
    return state.known ? state.uuid : std::string();
}

void GSKeyChainDataManager::deleteUUID()
{
    keychain_queue().Async([] {
        bool removed = GSKeyChain::delete_(kUuidService);
        UuidState& state = uuid_state();
        std::lock_guard lock(state.mutex);
        // After a removal the state is known and empty, so a later saveUUID can store a new UUID
        // without reading first. After a failed one it is unknown, and the next call asks the
        // store again.
        state.known = removed;
        state.uuid.clear();
    });
}

void GSKeyChainDataManager::resetForTesting()
{
    UuidState& state = uuid_state();
    std::lock_guard lock(state.mutex);
    state.known = false;
    state.read_pending = false;
    state.uuid.clear();
}
