/*
 * Ties configuration, file manager and thread manager into one logger and keeps the process-wide
 * instance. The static forms fetch that instance through shared() and call write, which echoes to
 * the console in easter-egg mode and then hands the line to the thread manager. The LoggerProtocol
 * methods go through the static forms. The current instance is published in an atomic pointer,
 * while ownership stays in a list that is changed only under the mutex.
 */
#include "app/foundation/logger/ruz_log_manager.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

std::mutex g_shared_mu;
std::atomic<RuzLogManager*> g_shared_log_manager{nullptr};

// Every shared logger ever made stays alive to the end of the process, so a
// reference taken from shared() never dangles.
std::vector<std::shared_ptr<RuzLogManager>>& KeepLogManagers()
{
    // Allocated and never deleted, so the list is not destroyed at exit and code that runs late
    // can still log.
    static auto* keep = new std::vector<std::shared_ptr<RuzLogManager>>();
    return *keep;
}

}  // namespace

RuzLogManager& RuzLogManager::shared()
{
    // The usual path takes no lock: the acquire load pairs with the release store in
    // sharedPointer(), so a pointer seen here leads to a fully built logger.
    if (RuzLogManager* m = g_shared_log_manager.load(std::memory_order_acquire))
        return *m;
    return *sharedPointer();
}

std::shared_ptr<RuzLogManager> RuzLogManager::sharedPointer()
{
    std::lock_guard lock(g_shared_mu);
    // Looked at again under the lock, so threads that arrive together on first use make one
    // logger. It is constructed with the mutex held, so its constructors must not ask for the
    // shared logger.
    if (KeepLogManagers().empty() || !g_shared_log_manager.load(std::memory_order_relaxed)) {
        KeepLogManagers().push_back(std::make_shared<RuzLogManager>());
        g_shared_log_manager.store(KeepLogManagers().back().get(), std::memory_order_release);
    }
    // Finds the owning pointer of the published instance; the list has several entries after
    // resets.
    for (auto& m : KeepLogManagers())
        if (m.get() == g_shared_log_manager.load(std::memory_order_relaxed))
            return m;
    return KeepLogManagers().back();
}

void RuzLogManager::resetSharedForTesting()
{
    std::lock_guard lock(g_shared_mu);
    g_shared_log_manager.store(nullptr, std::memory_order_release);
}

RuzLogManager::RuzLogManager() : RuzLogManager(std::make_shared<RuzLogConfig>()) {}

RuzLogManager::RuzLogManager(const std::string& directory) : RuzLogManager(std::make_shared<RuzLogConfig>(directory))
{
}

RuzLogManager::RuzLogManager(std::shared_ptr<RuzLogConfig> config)
    : config_(std::move(config)),
      file_manager_(std::make_shared<RuzLogFileManager>(config_)),
      thread_manager_(std::make_shared<RuzLogThreadManager>(config_, file_manager_))
{
    // Called here and not in the thread manager's own constructor, because its weak_from_this()
    // works only once a shared_ptr owns it.
    thread_manager_->startIfNeeded();
}

// The echo comes before the level filter, which sits in enqueueWrite, so the console can show
// lines that the file does not get. An Info line echoes as "📝 [Info] text" when tagged and as "ℹ️
// [INFO] text" otherwise. A level that is no single known value, such as 3, is shown as Info.
void RuzLogManager::write(const std::string& message, uint64_t level, bool tagged_echo)
{
    if (config_->isEasterEggModeEnabled()) {
        LogLevel l = LogLevelFromRaw(level).value_or(LogLevel::Info);
        if (tagged_echo)
            printf("📝 %s %s\n", std::string(LogLevelTag(l)).c_str(), message.c_str());
        else
            printf("%s%s\n", std::string(LogLevelConsolePrefix(l)).c_str(), message.c_str());
    }
    thread_manager_->enqueueWrite(message, level);
}

void RuzLogManager::Info(const std::string& message) { shared().write(message, Raw(LogLevel::Info), false); }
void RuzLogManager::Warning(const std::string& message) { shared().write(message, Raw(LogLevel::Warning), false); }
void RuzLogManager::Error(const std::string& message) { shared().write(message, Raw(LogLevel::Error), false); }
void RuzLogManager::Debug(const std::string& message) { shared().write(message, Raw(LogLevel::Debug), false); }
void RuzLogManager::log(const std::string& message, uint64_t level) { shared().write(message, level, true); }

std::string RuzLogManager::getTodayLogFilePath() { return shared().file_manager_->todayLogFilePath(); }
void RuzLogManager::openLogDirectory() { shared().file_manager_->openDirectory(); }
std::string RuzLogManager::getAllLogsContent() { return shared().file_manager_->readTodayLog(); }
void RuzLogManager::cleanLog() { shared().file_manager_->cleanDirectory(); }
// Besides the echo this opens the filter for Debug lines, whatever the mask and the debug flag
// say.
void RuzLogManager::setEasterEggMode(bool on) { shared().config_->setIsEasterEggModeEnabled(on); }
bool RuzLogManager::isEasterEggModeEnabled() { return shared().config_->isEasterEggModeEnabled(); }

void RuzLogManager::logInfo(const std::string& message) { Info(message); }
void RuzLogManager::logError(const std::string& message) { Error(message); }
void RuzLogManager::logDebug(const std::string& message) { Debug(message); }
void RuzLogManager::logWarning(const std::string& message) { Warning(message); }
void RuzLogManager::logMessage(const std::string& message, uint64_t level) { log(message, level); }
