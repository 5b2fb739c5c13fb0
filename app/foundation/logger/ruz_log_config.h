// Settings of one application logger. The folders are fixed at creation;
// flags that callers and the write queue share are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "app/foundation/logger/log_level.h"

class RuzLogConfig {
public:
    // The main folder is the Parts' Library/Logs/Razeduzo ($XDG_STATE_HOME/
    // Razeduzo/logs); the fallback is Application Support/<bundle id>/Logs
    // ("com.zovo.razeduzo" when the bundle has no identifier).
    RuzLogConfig();
    // `directory` is both the main and the fallback folder.
    explicit RuzLogConfig(const std::string& directory);
    RuzLogConfig(std::string root, std::string fallback);
    RuzLogConfig(const RuzLogConfig&) = delete;
    RuzLogConfig& operator=(const RuzLogConfig&) = delete;

    const std::string& logRootDirectory() const { return log_root_directory_; }
    const std::string& fallbackDirectory() const { return fallback_directory_; }
    bool hasFallback() const { return has_fallback_.load(std::memory_order_acquire); }

    int64_t maxLogFileSize() const { return max_log_file_size_.load(std::memory_order_relaxed); }  // MiB
    void setMaxLogFileSize(int64_t mib) { max_log_file_size_.store(mib, std::memory_order_relaxed); }
    int64_t maxLogFileCount() const { return max_log_file_count_.load(std::memory_order_relaxed); }
    void setMaxLogFileCount(int64_t n) { max_log_file_count_.store(n, std::memory_order_relaxed); }
    uint64_t enabledLogLevels() const { return enabled_log_levels_.load(std::memory_order_relaxed); }
    void setEnabledLogLevels(uint64_t mask) { enabled_log_levels_.store(mask, std::memory_order_relaxed); }
    bool isDebugLogEnabled() const { return debug_log_enabled_.load(std::memory_order_relaxed); }
    void setIsDebugLogEnabled(bool on) { debug_log_enabled_.store(on, std::memory_order_relaxed); }
    bool isEasterEggModeEnabled() const { return easter_egg_.load(std::memory_order_relaxed); }
    void setIsEasterEggModeEnabled(bool on) { easter_egg_.store(on, std::memory_order_relaxed); }
    // Set before the logger writes its first line.
    std::string logFileNameFormat = "yyyy-MM-dd";
    std::string logFileExtension = "log";

    // The level filter: Debug needs easter-egg mode, or its bit and the debug
    // flag; the others need their bit.
    bool shouldLogWithLevel(uint64_t level) const;
    std::string currentLogDirectory() const { return hasFallback() ? fallback_directory_ : log_root_directory_; }
    bool isUsingFallback() const { return hasFallback(); }
    // Sets hasFallback once; the first time it also writes the three switch
    // lines to the system log. True when this call made the switch.
    bool switchToFallback();

private:
    const std::string log_root_directory_;
    const std::string fallback_directory_;
    std::atomic<bool> has_fallback_{false};
    std::atomic<int64_t> max_log_file_size_{10};
    std::atomic<int64_t> max_log_file_count_{30};
    std::atomic<uint64_t> enabled_log_levels_{15};
    std::atomic<bool> debug_log_enabled_{false};
    std::atomic<bool> easter_egg_{false};
};
