// The application's logger: every line goes, through one serial write queue,
// to a text file per day in the user's log folder ("Razeduzo_<date>.log",
// continued in "_1", "_2"... past the size limit), with a one-time switch to
// a fallback folder when the main one cannot be written.
//
// Use the class forms: RuzLogManager::Info("[RuzSomething] L42 text"). The
// instance forms (LoggerProtocol) write through the shared logger too,
// whatever instance receives them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/foundation/logger/log_level.h"
#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/logger/ruz_log_config.h"
#include "app/foundation/logger/ruz_log_file_manager.h"
#include "app/foundation/logger/ruz_log_thread_manager.h"

class RuzLogManager : public LoggerProtocol {
public:
    // The shared logger, made on first use with the paths and bundle then
    // current; it lives for the process.
    static RuzLogManager& shared();
    static std::shared_ptr<RuzLogManager> sharedPointer();

    RuzLogManager();
    explicit RuzLogManager(std::shared_ptr<RuzLogConfig> config);
    explicit RuzLogManager(const std::string& directory);

    // Class forms (the Parts' logInfo: and so on, on the shared logger).
    static void Info(const std::string& message);
    static void Warning(const std::string& message);
    static void Error(const std::string& message);
    static void Debug(const std::string& message);
    static void log(const std::string& message, uint64_t level);
    static std::string getTodayLogFilePath();
    static void openLogDirectory();
    static std::string getAllLogsContent();
    static void cleanLog();
    static void setEasterEggMode(bool on);
    static bool isEasterEggModeEnabled();

    // LoggerProtocol: the same, on the shared logger.
    void logInfo(const std::string& message) override;
    void logError(const std::string& message) override;
    void logDebug(const std::string& message) override;
    void logWarning(const std::string& message) override;
    void logMessage(const std::string& message, uint64_t level) override;

    const std::shared_ptr<RuzLogConfig>& config() const { return config_; }
    const std::shared_ptr<RuzLogFileManager>& fileManager() const { return file_manager_; }
    const std::shared_ptr<RuzLogThreadManager>& threadManager() const { return thread_manager_; }

    // This instance's own write (the class and protocol forms call it on the
    // shared one): the console echo in easter-egg mode, then the queue.
    void write(const std::string& message, uint64_t level, bool tagged_echo);

    // Tests: makes a new shared logger with the paths and bundle current now.
    // Earlier ones stay alive (callers may hold them) but get no new lines.
    static void resetSharedForTesting();

private:
    std::shared_ptr<RuzLogConfig> config_;
    std::shared_ptr<RuzLogFileManager> file_manager_;
    std::shared_ptr<RuzLogThreadManager> thread_manager_;
};
