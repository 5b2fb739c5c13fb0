// The daemon's process-wide levelled file logger. Every component writes one
// printf-style line with a level; lines are filtered by a mask, formatted with
// the thread id, the local time with milliseconds and the level text, and
// written to "<folder>/<name>.log", rotated to numbered files by size and at start.
//
// A line is in the file when write_log returns, except in a flood: once more
// than kSyncLinesPerMs lines came in each of two milliseconds in a row, the
// lines past that number in a millisecond are handed to a background writer
// that writes them in groups at once. Error lines, close() and flush() always
// write everything queued before they return.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "base/lock.h"

enum : int {
    LOG_LEVEL_INFO = 1,
    LOG_LEVEL_WARNING = 2,
    LOG_LEVEL_ERROR = 4,
    LOG_LEVEL_DEBUG = 8,
};

extern const char* const g_strInfo;
extern const char* const g_strWarning;
extern const char* const g_strError;
extern const char* const g_strDebug;
extern const char* const g_strUnknow;

class filelog {
public:
    enum _logstyle : int32_t { logstyle_fixedsize = 0 };

    // Longest message kept of one line; longer ones are cut.
    static constexpr size_t kMaxMessage = 10239;
    // Old files kept when no limit is set.
    static constexpr int kDefaultFileMaxCount = 10;
    // Lines per millisecond written by their own callers before a flood
    // hands the rest to the background writer.
    static constexpr uint32_t kSyncLinesPerMs = 64;
    // Queued bytes from which the caller writes them itself.
    static constexpr size_t kEagerBytes = 256 * 1024;

    filelog() = default;
    virtual ~filelog();
    filelog(const filelog&) = delete;
    filelog& operator=(const filelog&) = delete;

    bool write_log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    bool vwrite_log(int level, const char* format, va_list ap);
    void Flag(unsigned long mask) { mask_.store(mask, std::memory_order_relaxed); }
    unsigned long GetFlag() const { return static_cast<unsigned long>(mask_.load(std::memory_order_relaxed)); }
    bool open(const char* name, _logstyle style = logstyle_fixedsize, bool append = false);
    // Writes what is queued, then closes the file; later lines go to standard output.
    void close();
    // Writes every queued line now (as far as the file can be written).
    void flush();

    // Settings, normally set by flogger::loadcfg.
    void set_folder(const std::string& folder) { folder_ = folder; }
    void set_max_size(uint64_t bytes) { max_size_ = bytes; }
    void set_file_count(int count) { file_count_ = count; }
    void set_pending_limit(uint64_t bytes) { pending_limit_ = bytes; }
    const std::string& folder() const { return folder_; }
    uint64_t max_size() const { return max_size_; }
    int file_count() const { return file_count_; }
    std::string current_path();

    // Formats one line exactly as it is written (without filtering).
    static std::string format_line(int level, const char* message);
    static const char* level_text(int level);

protected:
    // Writes what is queued (the caller's own line among it); with file_lock_
    // held. Returns the milliseconds until a write may be tried again when a
    // failing file holds lines back, else 0.
    uint64_t write_file_with_fixedsize();
    void reopen_log_file_if_missing();
    // The background writer of floods.
    void flusher_main();
    // With lines_lock_ held: whether this line is written by its caller.
    bool caller_writes_locked(int level, uint64_t ms);
    bool open_locked(const std::string& name, _logstyle style, bool append);
    void close_locked();
    void prune_old_files_locked();

    int32_t failures_ = 0;
    uint64_t written_ = 0;
    uint64_t max_size_ = 16777216;
    uint64_t pending_limit_ = 1048576;
    std::string folder_ = ".";
    std::string name_;
    int32_t file_count_ = 0;
    std::atomic<uint64_t> mask_{~uint64_t{0}};

    // Lines not yet taken by a writer, in the order they came; with the flood
    // accounting and the background writer's state.
    std::mutex lines_lock_;
    std::string pending_;
    uint64_t window_ms_ = 0;
    uint32_t window_lines_ = 0;
    bool flooded_ = false;
    std::condition_variable flusher_cv_;
    std::thread flusher_;
    bool flusher_started_ = false;
    bool flusher_idle_ = false;
    bool flusher_stop_ = false;
    unsigned flusher_fork_generation_ = 0;

    // Writers, one at a time; out_ holds the lines being written (and those a
    // failing file held back, which go first).
    CMutexLock file_lock_{"log file"};
    std::string out_;
    FILE* file_ = nullptr;
    _logstyle style_ = logstyle_fixedsize;
    std::string path_;
    // Back-off after failed writes: no new attempt before this tick.
    uint64_t retry_after_ = 0;
    // Set by a successful open, cleared by close(): lines go to the file
    // (or wait for it to come back) rather than to standard output.
    bool want_file_ = false;
};

class flogger : public filelog {
public:
    flogger();
    static filelog* GetInitance();
    // Reads section "LOGGER" of an INI file ("/etc/zeravuro.ini" when null).
    bool loadcfg(const char* path);
    void loadcfg(const char* folder, unsigned long mask, unsigned long max_size, unsigned short file_count);

    static flogger s_logger;
};

#define ZV_LOG(level, ...) flogger::GetInitance()->write_log((level), __VA_ARGS__)
#define LOG_INFO(...) ZV_LOG(LOG_LEVEL_INFO, __VA_ARGS__)
#define LOG_WARN(...) ZV_LOG(LOG_LEVEL_WARNING, __VA_ARGS__)
#define LOG_ERROR(...) ZV_LOG(LOG_LEVEL_ERROR, __VA_ARGS__)
#define LOG_DEBUG(...) ZV_LOG(LOG_LEVEL_DEBUG, __VA_ARGS__)
