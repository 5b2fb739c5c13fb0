// File and folder work of the application logger: names of the daily and
// follow-on files, size checks, reading, cleaning, opening the folder, and
// removing the daily files beyond the kept count. Folders are made 0700,
// files 0600.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "app/foundation/logger/ruz_log_config.h"

// `pattern` (Unicode date symbols yyyy, MM, dd, HH, mm, ss, SSS; other
// letters as they stand) for the broken-down time `tm` and `millis`.
std::string FormatDatePattern(const std::string& pattern, const std::tm& tm, int millis);

class RuzLogFileManager {
public:
    explicit RuzLogFileManager(std::shared_ptr<RuzLogConfig> config);

    const std::shared_ptr<RuzLogConfig>& config() const { return config_; }

    // Creates the current folder (and those above it) when missing.
    bool ensureLogDirectory(std::string* error = nullptr) const;
    // "Razeduzo_<date>.<ext>" for the wall-clock time `unix_ms` (local time).
    std::string dailyFileName(int64_t unix_ms) const;
    // The daily file for now, in the current folder.
    std::string todayLogFilePath() const;
    bool isFileOverSize(const std::string& path) const;
    int64_t limitBytes() const { return config_->maxLogFileSize() * 1048576; }
    // The first follow-on file of `path` (_1, _2...) that is missing (then
    // made empty) or not over size; empty with `error` when one cannot be made.
    std::string nextFollowOnFilePath(const std::string& path, std::string* error = nullptr) const;
    // Follow-on `index` of `daily` (0 is the daily file itself).
    static std::string followOnPath(const std::string& daily, int index);
    // Removes what is at `path` and makes an empty 0600 file there.
    bool recreateFile(const std::string& path, std::string* error = nullptr) const;
    // Today's daily file as text, or the Parts' message texts.
    std::string readTodayLog() const;
    // Removes the current folder with all it holds and makes it again.
    void cleanDirectory() const;
    // Hands the current folder to the desktop's file browser.
    void openDirectory() const;
    // Removes the daily files (and their follow-ons) of all but the newest
    // maxLogFileCount days, the day of `today` (a daily file name) counted
    // among them whether or not its file exists yet; returns how many went.
    int removeOldDailyFiles(const std::string& today) const;

private:
    std::shared_ptr<RuzLogConfig> config_;
};
