// A self-contained single-file logger, apart from the daily-file logger: lines
// "[*]<date>  - [<LEVEL>] -  <message>" appended to one file in the private
// temporary folder and echoed to standard error; the file is cleared at start
// when it is seven days old or 10 MiB large. Debug lines are dropped.
//
// The file is reached without following links and must be this user's own
// regular file (a planted link or another user's file is replaced), mode 0600.
// Lines are appended with O_APPEND, one write each, so writers in several
// threads interleave whole lines.
#pragma once

#include <QDateTime>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// Age and size at which the start-up check clears the file.
constexpr int64_t kLogMgrMaxAgeSeconds = 604800;
constexpr uint64_t kLogMgrMaxBytes = 10485760;

class LogMgr {
public:
    // The shared instance, made (and its file checked) on first use.
    static LogMgr& defaultMgr();

    static void debugLog(const std::string& message);
    static void infoLog(const std::string& message);
    static void warnLog(const std::string& message);
    static void errorLog(const std::string& message);
    static std::optional<std::string> readLog();
    static void clearFile();
    static void setPath(const std::string& path);
    static std::string filePath();
    static uint64_t fileSize();
    static QDateTime fileCreationDate();

    // Finds or creates the file in the temporary folder under the name kept
    // in the user defaults ("log_file_path", "autoLog.log" when missing),
    // then runs the start-up check.
    LogMgr();

    // Levels: 0 debug (dropped), 1 "INFO", 2 "WARN", 3 "ERROR".
    void log(const std::string& message, int type);
    // Switches to `path` once a new file has been made there, then removes
    // the old file; an existing file at `path` is not taken over, and nothing
    // is removed then.
    void setFilePath(const std::string& path);
    bool checkFilePath();
    // Makes a fresh file at `path` holding the creation-date line.
    bool createFileWithPath(const std::string& path);
    std::optional<std::string> readFile();
    uint64_t getFileSize();
    // The file's birth time, else the date of its creation-date line.
    QDateTime getFileCreationDate();
    void deleteFile();
    void selfiInspection();
    std::string filePathForTesting() const { return current_path(); }

private:
    std::string current_path() const;

    mutable std::mutex mu_;
    std::string filePath_;
};
