/*
 * Keeps the application's settings in memory and mirrors them to a file. The static setters go
 * through change, which edits the live model of the one shared manager, queues a snapshot for
 * writing and then tells the observers. Loading happens once, when that manager is first asked
 * for, and falls back to platform defaults. Two settings have an effect beyond the model: the
 * debug flag goes to the logger, and the HTTPS check goes, inverted, to a setter that may be
 * registered later.
 */
#include "app/foundation/settings/ruz_configuration_manager.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/platform/defaults.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/platform/private_files.h"

namespace {
// A settings file is a few hundred bytes; one far larger is no file of ours.
constexpr size_t kMaxSettingsBytes = 1 << 20;

const char* text_of(bool value) { return value ? "true" : "false"; }

// The number after L is the one the caller passes in, so a prefix such as "[RuzConf] L142" stays
// the same when the code moves.
void info(int line, const std::string& text) { RuzLogManager::Info("[RuzConf] L" + std::to_string(line) + text); }
void error(int line, const std::string& text) { RuzLogManager::Error("[RuzConf] L" + std::to_string(line) + text); }

std::string folder_of(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

struct Slot {
    std::mutex mutex;  // held through a construction, so first callers wait for it
    std::shared_ptr<RuzConfigurationManager> manager;
};
Slot& slot()
{
    // Never deleted, so it can still be used while other static objects are destroyed at exit.
    static Slot* value = new Slot();
    return *value;
}

// Where the inverted HTTPS setting goes, and the last value sent. An empty last means that nothing
// has been synced yet.
struct Sink {
    std::mutex mutex;
    std::function<void(bool)> setIgnoreAuth;
    std::optional<bool> last;
};
Sink& sink()
{
    static Sink* value = new Sink();
    return *value;
}
}  // namespace

std::shared_ptr<RuzConfigurationManager> RuzConfigurationManager::defaultManager()
{
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    if (!s.manager) {
        auto manager = std::make_shared<RuzConfigurationManager>(Private{});
        // Loading is kept out of the constructor because it may save, and saveToFile needs a
        // shared_ptr that already owns the manager. It runs with the slot's lock held, so nothing
        // it calls may use defaultManager, which would lock the same mutex again.
        manager->loadFromFile();
        s.manager = std::move(manager);
    }
    return s.manager;
}

void RuzConfigurationManager::resetDefaultManagerForTesting()
{
    {
        Slot& s = slot();
        std::lock_guard lock(s.mutex);
        // The next defaultManager call builds a new manager from the file. Writes already queued
        // hold the old one until they have run.
        s.manager.reset();
    }
    Sink& k = sink();
    std::lock_guard lock(k.mutex);
    // The registered setter stays; only the remembered value is forgotten.
    k.last.reset();
}

RuzConfigurationManager::RuzConfigurationManager(Private)
    : path_(Paths::Current()->AppFolder() + "/vynent.json"),
      ioQueue_("com.zovo.vynconf.ioqueue", QualityOfService::kUtility),
      model_(RuzConfigurationModel::platformDefault())
{
}

std::shared_ptr<RuzConfigurationModel> RuzConfigurationManager::model() const
{
    std::lock_guard lock(modelMutex_);
    // Hands out the live object, not a copy: a later change shows through pointers taken earlier.
    return model_;
}

void RuzConfigurationManager::setModel(std::shared_ptr<RuzConfigurationModel> model)
{
    if (!model) return;
    // Read before the move below, which leaves the parameter null.
    bool debug = model->debugLog();
    {
        std::lock_guard lock(modelMutex_);
        model_ = std::move(model);
    }
    applyDebugLog(debug);
}

void RuzConfigurationManager::applyDebugLog(bool on) { RuzLogManager::shared().config()->setIsDebugLogEnabled(on); }

// Leaves the manager with a usable model whichever way it ends. With no file the defaults are
// taken and written; a file that cannot be read or decoded is logged and replaced by the defaults;
// a good one becomes the model.
void RuzConfigurationManager::loadFromFile()
{
    info(142, " 初始化：加载配置文件 path=" + path_);
    struct stat st{};
    if (::stat(path_.c_str(), &st) != 0) {
        info(145, " 配置文件不存在，使用平台默认值，首次写入");
        setModel(RuzConfigurationModel::platformDefault());
        saveToFile();
        return;
    }
    std::string text, why;
    int err = 0;
    std::shared_ptr<RuzConfigurationModel> loaded;
    bool readable = ReadPrivateFile(path_, kMaxSettingsBytes, &text, &err, true);
    if (readable) {
        loaded = RuzConfigurationModel::decode(text, &why);
    } else {
        why = err == EFBIG ? "the file is larger than a settings file can be" : ErrnoText("read", err);
    }
    if (!loaded) {
        error(189, " 配置文件解析失败，使用平台默认值并重置。path=" + path_ + " error=" + why);
        // The user's file is kept for a look before the defaults replace it.
        if (readable || err == EFBIG) ::rename(path_.c_str(), (path_ + ".bad").c_str());
        setModel(RuzConfigurationModel::platformDefault());
        saveToFile();
        return;
    }
    setModel(loaded);
    info(176, std::string(" 配置加载成功：") + "autoLogon=" + text_of(loaded->autoLogon()) +
                  " autoConnectAfterLogon=" + text_of(loaded->autoConnectAfterLogon()) +
                  " httpsVerify=" + text_of(loaded->httpsVerify()) +
                  " usePrivateDomain=" + text_of(loaded->usePrivateDomain()) + " privateDomain='" +
                  loaded->privateDomain() + "'");
    // Saved after a good load too, so that the file takes the form encode gives this model.
    saveToFile();
}

void RuzConfigurationManager::saveToFile()
{
    std::string bytes, why;
    // Encoded on the caller's thread, so the queued job carries the settings as they are now. When
    // this fails no generation is used up, and a write queued earlier still goes ahead.
    if (!model()->encode(&bytes, &why)) {
        error(215, " 配置序列化失败：" + why);
        return;
    }
    uint64_t generation = ++writeGeneration_;
    // The job owns a reference to the manager, which therefore lives until the write has run.
    ioQueue_.Async([self = shared_from_this(), generation, bytes = std::move(bytes)] {
        self->writeFile(generation, bytes);
    });
}

void RuzConfigurationManager::writeFile(uint64_t generation, const std::string& bytes)
{
    // The file only ever needs the last snapshot.
    if (generation != writeGeneration_.load()) return;
    std::string folder = folder_of(path_), why;
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0) {
        if (!Paths::EnsureFolder(folder, &why)) {
            error(238, " 配置写入失败：path=" + path_ + " error=" + why);
            return;
        }
        info(230, " 目录已创建：" + folder);
    }
    // Mode 0600 is read and write for the owning user alone. A failure is only logged: the model
    // in memory keeps the change, and the next save tries again.
    if (!WriteFileAtomically(path_, bytes, 0600, &why)) {
        error(238, " 配置写入失败：path=" + path_ + " error=" + why);
        return;
    }
    info(234, " 配置写入成功：" + path_);
}

void RuzConfigurationManager::notifyObservers()
{
    auto live = model();
    // Each observer gets the live model itself, so it sees the values as they are when it reads
    // them.
    observers_.forInWeakObjectArrayToDo(
        [live](const std::shared_ptr<RuzConfigurationDelegate>& observer) { observer->onConfigurationChanged(live); });
}

void RuzConfigurationManager::dumpToLog() const { info(432, " 当前配置快照：" + model()->description()); }

void RuzConfigurationManager::addObserver(const std::shared_ptr<RuzConfigurationDelegate>& observer)
{
    if (!observer) return;
    // The list belongs to the current manager, so observers must be added again after
    // resetDefaultManagerForTesting.
    defaultManager()->observers_.addWeakObject(observer);
    info(253, " 注册 observer：" + UnqualifiedClassName(*observer));
}

// The common path of the setters. The old value is not compared, so setting the same value again
// also saves and notifies.
void RuzConfigurationManager::change(int line, const char* text, const std::string& value,
                                     const std::function<void(RuzConfigurationModel&)>& apply)
{
    auto manager = defaultManager();
    info(line, text + value);
    // Edits the live model first, so that both the snapshot and the observers below have the new
    // value. The file itself may still be unwritten when the observers are called.
    apply(*manager->model());
    manager->saveToFile();
    manager->notifyObservers();
}

void RuzConfigurationManager::setAutoLogon(bool value)
{
    change(282, " setAutoLogon → ", text_of(value), [value](RuzConfigurationModel& m) { m.setAutoLogon(value); });
}

void RuzConfigurationManager::setAutoConnectVPN(bool value)
{
    change(288, " setAutoConnectVPN → ", text_of(value),
           [value](RuzConfigurationModel& m) { m.setAutoConnectAfterLogon(value); });
}

void RuzConfigurationManager::setHttpsVerify(bool value)
{
    change(296, " setHttpsVerify → ", text_of(value), [value](RuzConfigurationModel& m) { m.setHttpsVerify(value); });
    // Comes after change, so the model that syncSSLVerification reads already holds the new value.
    syncSSLVerification();
}

void RuzConfigurationManager::setPrivateDomain(const std::string& domain)
{
    // Both fields change in one step, giving one save and one notification. An empty domain
    // switches its use off, any other switches it on.
    change(310, " setPrivateDomain → '", domain + "'", [&domain](RuzConfigurationModel& m) {
        m.setPrivateDomain(domain);
        m.setUsePrivateDomain(!domain.empty());
    });
}

void RuzConfigurationManager::setUsePrivateDomain(bool value)
{
    // Changes the switch alone; the stored domain stays for when it is turned on again.
    change(319, " setUsePrivateDomain → ", text_of(value),
           [value](RuzConfigurationModel& m) { m.setUsePrivateDomain(value); });
}

void RuzConfigurationManager::setAutoStart(bool value)
{
    change(333, " setAutoStart → ", text_of(value), [value](RuzConfigurationModel& m) { m.setAutoLaunch(value); });
}

void RuzConfigurationManager::setWorkBackground(bool value)
{
    change(339, " setWorkBackground → ", text_of(value),
           [value](RuzConfigurationModel& m) { m.setWorkBackground(value); });
}

void RuzConfigurationManager::setProxyDetection(bool value)
{
    change(345, " setProxyDetection → ", text_of(value),
           [value](RuzConfigurationModel& m) { m.setProxyDetection(value); });
}

void RuzConfigurationManager::openDebugLog(bool value)
{
    change(354, " openDebugLog → ", text_of(value), [value](RuzConfigurationModel& m) { m.setDebugLog(value); });
    // change edits the model in place and does not pass through setModel, so the logger has to be
    // told here.
    defaultManager()->applyDebugLog(value);
}

void RuzConfigurationManager::setAdvShow(bool value)
{
    change(365, " setAdvShow → ", text_of(value), [value](RuzConfigurationModel& m) { m.setAdvShow(value); });
}

// Has no setting of its own: it answers with the debug log flag.
bool RuzConfigurationManager::isBonusEggEnabled() { return defaultManager()->model()->debugLog(); }

void RuzConfigurationManager::syncSSLVerification()
{
    bool verify = defaultManager()->model()->httpsVerify();
    info(422, std::string(" SSL校验同步（macOS）httpsVerify=") + text_of(verify) + " → ignoreAuth=" + text_of(!verify));
    std::function<void(bool)> setter;
    {
        Sink& s = sink();
        std::lock_guard lock(s.mutex);
        // Remembered even when no setter is registered, so that setIgnoreAuthSink can deliver it
        // later.
        s.last = !verify;
        setter = s.setIgnoreAuth;
    }
    // Called on a copy with the lock released, so the setter may come back into this class.
    if (setter) setter(!verify);
}

// A setter registered after a sync gets the last value at once: with httpsVerify synced as false
// it is called with true. Before the first sync it is not called. An empty function takes the
// setter away but keeps the value for the next one.
void RuzConfigurationManager::setIgnoreAuthSink(std::function<void(bool)> setIgnoreAuth)
{
    std::optional<bool> pending;
    {
        Sink& s = sink();
        std::lock_guard lock(s.mutex);
        s.setIgnoreAuth = setIgnoreAuth;
        pending = s.last;
    }
    if (setIgnoreAuth && pending) setIgnoreAuth(*pending);
}
