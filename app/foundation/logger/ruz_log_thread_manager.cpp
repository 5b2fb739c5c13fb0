/*
 * Turns messages into finished lines on the caller's thread and writes them to the day's file on a
 * serial queue. enqueueWrite filters, formats and appends to a pending list under a mutex, then
 * queues a drain unless one is waiting. drain takes the whole list, splits it into runs of the
 * same day and passes each to writeRun, which retries once in the fallback folder. openFor chooses
 * the file, moving to a new one at a new day, at the size limit or when the open file has been
 * removed. Tasks hold only weak references, so a queued task does not keep the object alive.
 */
#include "app/foundation/logger/ruz_log_thread_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "app/foundation/logger/log_level.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/platform/system_log.h"
#include "app/foundation/runtime/runtime.h"
#include "app/foundation/runtime/semaphore.h"

namespace {

uint64_t KnownLevel(uint64_t level) { return LogLevelFromRaw(level) ? level : Raw(LogLevel::Info); }

// Reads errno, so it must be called straight after the call that failed.
std::string Errno(const std::string& what) { return what + ": " + strerror(errno); }

// write may take only part of the bytes, so the loop goes on from where it stopped. A result of 0
// counts as a failure, which keeps the loop from spinning. What was written before a failure stays
// in the file.
bool WriteAll(int fd, const std::string& bytes, std::string* error, const std::string& path)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (error)
                *error = Errno(path);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

RuzLogThreadManager::RuzLogThreadManager(std::shared_ptr<RuzLogConfig> config, std::shared_ptr<RuzLogFileManager> files)
    : config_(std::move(config)), files_(std::move(files)), write_queue_(kQueueLabel, QualityOfService::kUserInitiated)
{
    auto v = Bundle::Current()->InfoString("CFBundleShortVersionString");
    version_ = v ? *v : "Unknown";
}

// A running task holds a strong reference, so this cannot start in the middle of a drain.
RuzLogThreadManager::~RuzLogThreadManager() { closeFile(); }

void RuzLogThreadManager::startIfNeeded()
{
    // Only the first call gets past the exchange. The object must already be owned by a
    // shared_ptr, or the weak reference is empty and the task does nothing.
    if (initialized_.exchange(true))
        return;
    std::weak_ptr<RuzLogThreadManager> weak = weak_from_this();
    write_queue_.Async([weak] {
        if (auto self = weak.lock())
            self->setUp();
    });
}

// A failure here is only printed and does not stop logging, since openFor tries to make the folder
// again before each run. The start-up removal of old days is done here.
void RuzLogThreadManager::setUp()
{
    std::string error;
    if (files_->ensureLogDirectory(&error)) {
        files_->removeOldDailyFiles(files_->dailyFileName(Runtime::Current()->WallClockMs()));
        printf("[RuzLogThreadManager] Initialization completed\n");
    } else {
        printf("[RuzLogThreadManager] Initialization failed: %s\n", error.c_str());
    }
}

namespace {

// The time stamp's seconds part and the daily file name change once a second:
// each thread keeps the last ones it made.
struct SecondCache {
    const void* owner = nullptr;
    const void* runtime = nullptr;
    int64_t secs = INT64_MIN;
    std::string stamp;  // "yyyy-MM-dd HH:mm:ss."
    std::string day;    // daily file name
};
thread_local SecondCache t_second;

}  // namespace

// Rebuilds both texts only when the second, the logger or the runtime differs from this thread's
// last call. A changed name format is therefore not noticed within the same second. The returned
// reference points into the thread's cache and holds until the next call on that thread.
const std::string& RuzLogThreadManager::secondParts(Runtime& runtime, int64_t secs, std::string* day) const
{
    SecondCache& c = t_second;
    if (c.owner != this || c.runtime != &runtime || c.secs != secs) {
        std::tm tm{};
        runtime.LocalTime(secs, tm);
        c.stamp = FormatDatePattern("yyyy-MM-dd HH:mm:ss.", tm, 0);
        c.day = "Razeduzo_" + FormatDatePattern(config_->logFileNameFormat, tm, 0) + "." + config_->logFileExtension;
        c.owner = this;
        c.runtime = &runtime;
        c.secs = secs;
    }
    if (day)
        *day = c.day;
    return c.stamp;
}

std::string RuzLogThreadManager::formatLine(const std::string& message, uint64_t level, int64_t unix_ms) const
{
    auto runtime = Runtime::Current();
    return formatLineWith(*runtime, message, level, unix_ms, nullptr);
}

std::string RuzLogThreadManager::formatLineWith(Runtime& runtime, const std::string& message, uint64_t level,
                                                int64_t unix_ms, std::string* day) const
{
    // Rounding down keeps the milliseconds within 0 to 999 for negative times too: -1 ms becomes
    // second -1 and 999 ms.
    int64_t secs = unix_ms >= 0 ? unix_ms / 1000 : (unix_ms - 999) / 1000;
    int millis = static_cast<int>(unix_ms - secs * 1000);
    std::string_view tag = LogLevelTag(LogLevelFromRaw(KnownLevel(level)).value_or(LogLevel::Info));
    const std::string& stamp = secondParts(runtime, secs, day);
    std::string line;
    line.reserve(stamp.size() + 4 + version_.size() + 2 + tag.size() + 1 + message.size() + 1);
    line += stamp;
    // Three digits by hand: 45 gives '0', '4', '5'. The finished line looks like "2025-03-05
    // 10:20:30.045 v1.2 [Info] text".
    line += static_cast<char>('0' + millis / 100);
    line += static_cast<char>('0' + millis / 10 % 10);
    line += static_cast<char>('0' + millis % 10);
    line += " v";
    line += version_;
    line += ' ';
    line += tag;
    line += ' ';
    line += message;
    line += '\n';
    return line;
}

uint64_t RuzLogThreadManager::droppedLines() const
{
    std::lock_guard lock(pending_mu_);
    return dropped_;
}

// The completion, if given, is always run through the main queue, never directly in this call. It
// gets false for a filtered or dropped line, otherwise the result of the write.
void RuzLogThreadManager::enqueueWrite(const std::string& message, uint64_t level, std::function<void(bool)> completion)
{
    // Done before the filter, so an unknown level is filtered as Info as well as tagged so.
    level = KnownLevel(level);
    if (!config_->shouldLogWithLevel(level)) {
        if (completion)
            MainQueue::Async([completion] { completion(false); });
        return;
    }
    auto runtime = Runtime::Current();
    int64_t now = runtime->WallClockMs();
    Pending p{{}, {}, std::move(completion)};
    // Formatted before the lock to keep it short. The time is that of the call, not of the write,
    // so lines from several threads can stand slightly out of time order.
    p.line = formatLineWith(*runtime, message, level, now, &p.day);
    bool queue = false;
    {
        std::lock_guard lock(pending_mu_);
        // Bounds the memory used when the disk is slower than the callers: the new line is
        // dropped, and those already waiting stay.
        if (pending_bytes_ + p.line.size() > kMaxPendingBytes) {
            ++dropped_;
            if (p.completion)
                MainQueue::Async([c = std::move(p.completion)] { c(false); });
            return;
        }
        // The first line that fits again is preceded by a note with the number lost. The count
        // then starts over, so droppedLines() tells only the drops not yet noted.
        if (dropped_ > 0) {
            std::string note = formatLineWith(*runtime,
                                              "[RuzLog] " + std::to_string(dropped_) +
                                                  " lines were dropped: more than 32 MiB were waiting to be written",
                                              Raw(LogLevel::Warning), now, nullptr);
            pending_bytes_ += note.size();
            pending_.push_back(Pending{p.day, std::move(note), {}});
            dropped_ = 0;
        }
        // The size is added before the move on the next line empties p.
        pending_bytes_ += p.line.size();
        pending_.push_back(std::move(p));
        // One queued drain serves all lines added until it runs. The flag changes under the same
        // lock as the list, so a line is either in the batch being taken or causes a new drain.
        if (!drain_queued_) {
            drain_queued_ = true;
            queue = true;
        }
    }
    if (queue) {
        std::weak_ptr<RuzLogThreadManager> weak = weak_from_this();
        write_queue_.Async([weak] {
            if (auto self = weak.lock())
                self->drain();
        });
    }
}

void RuzLogThreadManager::drain()
{
    std::vector<Pending> batch;
    {
        std::lock_guard lock(pending_mu_);
        // Swapping keeps the lock short: callers can add lines while this batch is written, and
        // the bytes of the batch no longer count towards the limit.
        batch.swap(pending_);
        pending_bytes_ = 0;
        drain_queued_ = false;
    }
    size_t i = 0;
    while (i < batch.size()) {
        // Points into batch, which must not change while the run is in use. Lines of the days A,
        // A, B make two runs, and each run's result goes to all its completions.
        std::vector<const Pending*> run;
        const std::string& day = batch[i].day;
        size_t j = i;
        while (j < batch.size() && batch[j].day == day)
            run.push_back(&batch[j++]);
        bool ok = writeRun(day, run);
        for (const Pending* p : run)
            if (p->completion)
                MainQueue::Async([c = p->completion, ok] { c(ok); });
        i = j;
    }
}

// The first failure in the main folder switches to the fallback for good and sends the whole run
// again, including lines the main folder had already taken. Once the fallback is in use, a failure
// is reported and the run is given up.
bool RuzLogThreadManager::writeRun(const std::string& day, const std::vector<const Pending*>& lines)
{
    std::string error;
    if (writeRunIn(day, lines, &error))
        return true;
    if (config_->hasFallback()) {
        WriteSystemLog("[RuzLog] 写入备用目录失败: " + error);
        return false;
    }
    WriteSystemLog("[RuzLog] 写入主目录失败,触发降级: " + error);
    config_->switchToFallback();
    closeFile();
    error.clear();
    if (writeRunIn(day, lines, &error))
        return true;
    WriteSystemLog("[RuzLog] 写入备用目录失败: " + error);
    return false;
}

// An fd_ of -1 is what marks the file as closed; open_day_ and open_folder_ keep their old values
// and mean nothing until the next open.
void RuzLogThreadManager::closeFile()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    open_path_.clear();
    open_index_ = 0;
    open_size_ = 0;
}

bool RuzLogThreadManager::openFor(const std::string& day, std::string* error)
{
    std::string folder = config_->currentLogDirectory();
    if (!Paths::EnsureFolder(folder, error))
        return false;
    // On the first call last_day_ is empty and nothing is removed, because setUp has done that for
    // the starting day.
    if (day != last_day_) {
        // At start and at each new day: the days beyond the kept count go.
        if (!last_day_.empty())
            files_->removeOldDailyFiles(day);
        last_day_ = day;
    }
    int64_t limit = files_->limitBytes();
    std::string daily = folder + "/" + day;
    int start = 0;
    if (fd_ >= 0 && day == open_day_ && folder == open_folder_) {
        // Checks that the path still leads to the open file. After cleanDirectory or an outside
        // rename the descriptor would still accept writes, but into a file no longer found at that
        // path; in that case the search starts again from the daily file.
        struct stat by_path{}, by_fd{};
        if (stat(open_path_.c_str(), &by_path) == 0 && fstat(fd_, &by_fd) == 0 && by_path.st_dev == open_dev_ &&
            by_path.st_ino == open_ino_ && by_fd.st_ino == open_ino_) {
            open_size_ = by_fd.st_size;
            if (open_size_ <= limit)
                return true;
            start = open_index_ + 1;  // full since the last batch: on to the next
        }
    }
    closeFile();
    for (int n = start; n <= 1000000; ++n) {
        std::string path = RuzLogFileManager::followOnPath(daily, n);
        struct stat st{};
        // Skips files that are already full, so after a restart writing goes on in the first one
        // with room. A file exactly at the limit still takes a line, as in the reuse test above.
        if (stat(path.c_str(), &st) == 0 && static_cast<int64_t>(st.st_size) > limit)
            continue;
        // O_APPEND puts each write at the file's end. O_NOFOLLOW makes the open fail when the last
        // part of the path is a symbolic link, and writeRun then treats it like any other failure.
        int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (error)
                *error = Errno(path);
            return false;
        }
        struct stat opened{};
        if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            if (error)
                *error = path + ": not a regular file";
            close(fd);
            return false;
        }
        fd_ = fd;
        open_day_ = day;
        open_folder_ = folder;
        open_path_ = path;
        open_index_ = n;
        open_dev_ = opened.st_dev;
        open_ino_ = opened.st_ino;
        open_size_ = opened.st_size;
        return true;
    }
    if (error)
        *error = "no free follow-on file for " + daily;
    return false;
}

// Joins lines into one chunk to save system calls and splits only at the size limit. With a limit
// of 100, a file of 90 and three lines of 8, the sums tested are 90, 98 and 106: two lines are
// written, the file ends at 106, and the third goes to the next file.
bool RuzLogThreadManager::writeRunIn(const std::string& day, const std::vector<const Pending*>& lines,
                                     std::string* error)
{
    if (!openFor(day, error))
        return false;
    int64_t limit = files_->limitBytes();
    std::string chunk;
    for (const Pending* p : lines) {
        // A file takes a line while its size is within the limit, so the
        // line that crosses it is the file's last.
        if (open_size_ + static_cast<int64_t>(chunk.size()) > limit) {
            if (!WriteAll(fd_, chunk, error, open_path_))
                return false;
            open_size_ += static_cast<int64_t>(chunk.size());
            chunk.clear();
            // openFor reads the real size, finds the file over the limit and moves on to the next
            // index.
            if (!openFor(day, error))
                return false;
        }
        chunk += p->line;
    }
    if (!chunk.empty()) {
        if (!WriteAll(fd_, chunk, error, open_path_))
            return false;
        open_size_ += static_cast<int64_t>(chunk.size());
    }
    return true;
}

// Goes through openFor, so asking for the path can create the file or move on to a follow-on. A
// failure gives an empty path and does not switch to the fallback.
std::string RuzLogThreadManager::currentLogFilePath()
{
    std::string day = files_->dailyFileName(Runtime::Current()->WallClockMs());
    std::string error;
    if (!openFor(day, &error))
        return {};
    return open_path_;
}

// The queue is serial, so the signal comes after the drains queued before it. Their completions
// run on the main queue and are not waited for. The semaphore is shared with the task because the
// task may run after this call has timed out.
bool RuzLogThreadManager::flush(int64_t timeout_ms)
{
    auto done = std::make_shared<Semaphore>(0);
    write_queue_.Async([done] { done->Signal(); });
    return done->Wait(timeout_ms);
}
