// The application logger's writer. A caller formats its line (the time stamp
// is taken at the call) and appends it to the pending lines; the serial queue
// "com.zovo.ruz.log.write" takes everything pending as one batch and writes it
// with one write per file to a file it keeps open, re-checking the day and the
// file's identity per batch. Pending lines are capped (32 MiB): beyond that a
// line is dropped and counted, and the count is written before the next line
// that gets in. The caller never waits for the disk.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/foundation/logger/ruz_log_config.h"
#include "app/foundation/logger/ruz_log_file_manager.h"
#include "app/foundation/runtime/dispatch.h"

class Runtime;

class RuzLogThreadManager : public std::enable_shared_from_this<RuzLogThreadManager> {
public:
    static constexpr size_t kMaxPendingBytes = 32u << 20;
    static constexpr const char* kQueueLabel = "com.zovo.ruz.log.write";

    RuzLogThreadManager(std::shared_ptr<RuzLogConfig> config, std::shared_ptr<RuzLogFileManager> files);
    ~RuzLogThreadManager();
    RuzLogThreadManager(const RuzLogThreadManager&) = delete;
    RuzLogThreadManager& operator=(const RuzLogThreadManager&) = delete;

    const DispatchQueue& writeQueue() const { return write_queue_; }
    bool isInitialized() const { return initialized_.load(); }

    // Queues setUp (the folder, the old days' removal) once.
    void startIfNeeded();
    // Queues one line of `message` at `level`; `completion` (when given) runs
    // on the main queue with whether the line was written.
    void enqueueWrite(const std::string& message, uint64_t level, std::function<void(bool)> completion = {});
    // The line as written: "<time> v<version> <tag> <message>\n".
    std::string formatLine(const std::string& message, uint64_t level, int64_t unix_ms) const;
    // The file the next line of now would go to (on the write queue).
    std::string currentLogFilePath();
    // Waits (at most `timeout_ms`, real time) until every line queued before
    // the call is written; false on time-out. Not on the write queue.
    bool flush(int64_t timeout_ms);
    // Lines dropped because the pending lines were full, not yet reported.
    uint64_t droppedLines() const;

private:
    struct Pending {
        std::string day;  // daily file name
        std::string line;
        std::function<void(bool)> completion;
    };
    std::string formatLineWith(Runtime& runtime, const std::string& message, uint64_t level, int64_t unix_ms,
                               std::string* day) const;
    const std::string& secondParts(Runtime& runtime, int64_t secs, std::string* day) const;
    void setUp();
    void drain();
    // Writes a run of lines of one day; false when they were lost.
    bool writeRun(const std::string& day, const std::vector<const Pending*>& lines);
    bool writeRunIn(const std::string& day, const std::vector<const Pending*>& lines, std::string* error);
    bool openFor(const std::string& day, std::string* error);
    void closeFile();

    std::shared_ptr<RuzLogConfig> config_;
    std::shared_ptr<RuzLogFileManager> files_;
    SerialQueue write_queue_;
    std::atomic<bool> initialized_{false};
    std::string version_;

    mutable std::mutex pending_mu_;
    std::vector<Pending> pending_;
    size_t pending_bytes_ = 0;
    uint64_t dropped_ = 0;
    bool drain_queued_ = false;

    // Write-queue state.
    int fd_ = -1;
    std::string open_day_;
    std::string open_folder_;
    std::string open_path_;
    int open_index_ = 0;  // follow-on index of the open file (0: the daily file)
    dev_t open_dev_ = 0;
    ino_t open_ino_ = 0;
    int64_t open_size_ = 0;
    std::string last_day_;  // the day of the previous batch, for the day-change removal
};
