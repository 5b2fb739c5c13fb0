/*
 * Turns log calls into JSON lines and writes them to standard streams or files.
 * LoggerManager::Make builds the loggers and their sinks from the configured entries,
 * SetLoggerManager puts the result in place, and GetLogger looks names up in it, falling back to a
 * logger without sinks so that callers need no null check. A logger formats a line once and hands
 * it to each sink whose level admits it. Each sink has its own lock, and a file sink rotates under
 * that lock before a line would pass its size limit.
 */
#include "localauth/logger.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/clock.h"

namespace localauth {

namespace {

// Two weeks, 1209600 seconds, measured against a backup's modification time.
constexpr int64_t kMaxBackupAgeSeconds = 14 * 24 * 3600;

const char* LevelName(LogLevel l)
{
    switch (l) {
    case LogLevel::kDebug: return "debug";
    case LogLevel::kInfo: return "info";
    case LogLevel::kWarn: return "warn";
    case LogLevel::kError: return "error";
    }
    return "debug";
}

// "folder/file.cpp:line": enough to find the line without the build's paths.
std::string Caller(const SourceLocation& where)
{
    std::string_view f = where.file_name();
    size_t cut = f.rfind('/');
    // "/build/src/localauth/logger.cpp" becomes "localauth/logger.cpp". A path with one folder or
    // none is kept whole.
    if (cut != std::string_view::npos && cut > 0) {
        size_t prev = f.rfind('/', cut - 1);
        f.remove_prefix(prev == std::string_view::npos ? 0 : prev + 1);
    }
    return std::string(f) + ":" + std::to_string(where.line());
}

// Repeats until all bytes are out, since write may take only part of them, and retries when a
// signal interrupts. On false, part of the data may already be written.
bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Does not own its descriptor and leaves it open, as it belongs to the process. The lock spans the
// whole of WriteAll, so a line that needs several writes is not mixed with another from this sink.
class StreamSink final : public LogSink {
public:
    StreamSink(LogLevel level, int fd) : LogSink(level), fd_(fd) {}
    void Write(std::string_view line) override
    {
        std::lock_guard<std::mutex> g(mu_);
        WriteAll(fd_, line);
    }

private:
    int fd_;
    std::mutex mu_;
};

// A log file of this user, never reached through a link, readable by nobody else.
int OpenLogFile(const std::string& path, std::string& error)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "open " + path + ": " + std::strerror(errno);
        return -1;
    }
    // The checks run on the open descriptor rather than the path, so the file examined is the one
    // written to.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        error = "open " + path + ": not a regular file of this user";
        return -1;
    }
    // The mode given to open counts only for a file it creates; one left at 0644 is narrowed to
    // 0600 here.
    if ((st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
    return fd;
}

// Owns the descriptor and closes it at the end. While fd_ is -1, after a rotation that could not
// reopen the file, lines are dropped.
class FileSink final : public LogSink {
public:
    FileSink(LogLevel level, std::string dir, std::string name, std::string path, int fd, int64_t max_bytes,
             int64_t max_backups)
        : LogSink(level), dir_(std::move(dir)), name_(std::move(name)), path_(std::move(path)), fd_(fd),
          max_bytes_(max_bytes), max_backups_(max_backups)
    {
        // The file is appended to, so what an earlier run left in it counts towards the limit.
        struct stat st {};
        if (::fstat(fd_, &st) == 0) size_ = st.st_size;
    }
    ~FileSink() override
    {
        if (fd_ >= 0) ::close(fd_);
    }
    void Write(std::string_view line) override
    {
        std::lock_guard<std::mutex> g(mu_);
        // With a limit of 1048576 and 1048500 bytes written, a line of 100 rotates first and opens
        // the new file. An empty file is not rotated, so a line longer than the limit is still
        // written, alone. A limit of 0 turns rotation off.
        if (max_bytes_ > 0 && size_ > 0 && size_ + static_cast<int64_t>(line.size()) > max_bytes_) Rotate();
        if (fd_ < 0) return;
        if (WriteAll(fd_, line)) size_ += static_cast<int64_t>(line.size());
    }

private:
    // The full file is kept as "<name>-YYYYMMDDHH-<ms>.log"; the oldest past
    // the count and any older than two weeks go.
    void Rotate()
    {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        // Cutting four characters relies on the path ending in ".log", as both forms built in
        // MakeSink do. The backup keeps the "<name>-" prefix by which Prune finds it.
        std::string backup = path_.substr(0, path_.size() - 4) + "-" + std::to_string(ms) + ".log";
        ::close(fd_);
        fd_ = -1;
        ::rename(path_.c_str(), backup.c_str());
        std::string error;
        // The same path is opened again, so the hour in the file name remains that of the sink's
        // creation, not of the rotation.
        fd_ = OpenLogFile(path_, error);
        size_ = 0;
        Prune();
    }
    void Prune()
    {
        DIR* d = ::opendir(dir_.c_str());
        if (!d) return;
        const std::string current = path_.substr(path_.rfind('/') + 1);
        std::vector<std::pair<time_t, std::string>> backups;
        const std::string prefix = name_ + "-";
        for (dirent* e = ::readdir(d); e; e = ::readdir(d)) {
            std::string n = e->d_name;
            // The live file of a rotating logger carries the prefix too and must be left out by
            // name, or it could be counted and deleted. Files of earlier runs with another hour in
            // their name count as backups.
            if (n == current || n.rfind(prefix, 0) != 0 || n.size() < 4 || n.compare(n.size() - 4, 4, ".log") != 0)
                continue;
            struct stat st {};
            // Links and directories with a matching name are neither counted nor removed.
            if (::fstatat(::dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
            backups.emplace_back(st.st_mtime, n);
        }
        ::closedir(d);
        // Newest first, so the index below equals the number of newer backups.
        std::sort(backups.begin(), backups.end(), std::greater<>());
        const time_t now = std::time(nullptr);
        for (size_t i = 0; i < backups.size(); ++i) {
            // With max_backups_ at 3 and five backups, indexes 3 and 4 go. Zero or less lifts the
            // count limit, but the age limit still applies.
            bool too_many = max_backups_ > 0 && static_cast<int64_t>(i) >= max_backups_;
            bool too_old = now - backups[i].first > kMaxBackupAgeSeconds;
            if (too_many || too_old) ::unlink((dir_ + "/" + backups[i].second).c_str());
        }
    }

    std::string dir_, name_, path_;
    int fd_;
    int64_t max_bytes_, max_backups_;
    int64_t size_ = 0;
    std::mutex mu_;
};

std::string Trim(const std::string& s)
{
    const char* ws = " \t\r\n\f\v";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// True with `out` still null means there is nothing to write to; false comes with `error` set and
// makes the whole configuration fail.
bool MakeSink(const std::string& logger, const LogOutput& o, std::unique_ptr<LogSink>& out, std::string& error)
{
    const LogLevel level = ParseLogLevel(o.level);
    if (o.type == "stdout") {
        out = std::make_unique<StreamSink>(level, STDOUT_FILENO);
        return true;
    }
    if (o.type == "stderr") {
        out = std::make_unique<StreamSink>(level, STDERR_FILENO);
        return true;
    }
    if (o.type != "file") return true;  // an unknown kind writes nowhere
    const std::string dir = Trim(o.path);
    if (dir.empty()) {
        error = "Not specified file savepath";
        return false;
    }
    std::string path;
    int64_t max_bytes = 0, max_backups = 0;
    if (o.rotate) {
        path = RotatingLogFileName(dir, logger, ClockUnixSeconds());
        const int64_t mb = o.rotate->max_size > 0 ? o.rotate->max_size : kDefaultRotateMegabytes;
        // Megabytes to bytes: 100 becomes 104857600. Sizes too large for the shift are capped
        // instead of overflowing.
        max_bytes = mb > (INT64_MAX >> 20) ? INT64_MAX : mb << 20;
        max_backups = o.rotate->max_backups;
    } else {
        path = dir + "/" + logger + ".log";
    }
    int fd = OpenLogFile(path, error);
    if (fd < 0) return false;
    out = std::make_unique<FileSink>(level, dir, logger, path, fd, max_bytes, max_backups);
    return true;
}

// Kept inside a function, like the manager below, so that a log call made while other static
// objects are being constructed finds it ready.
std::mutex& CurrentLock()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<LoggerManager>& Current()
{
    static std::shared_ptr<LoggerManager> m;
    return m;
}

// One shared logger without sinks; Log returns at once on it, so an unknown name costs next to
// nothing.
std::shared_ptr<Logger> DropLogger()
{
    static const std::shared_ptr<Logger> l = std::make_shared<Logger>("", std::vector<std::unique_ptr<LogSink>>{});
    return l;
}

}  // namespace

Logger::Logger(std::string name, std::vector<std::unique_ptr<LogSink>> sinks)
    : name_(std::move(name)), sinks_(std::move(sinks))
{
}

std::string Logger::FormatLine(LogLevel level, double ts, std::string_view logger, std::string_view msg,
                               const LogFields& fields, const SourceLocation& where)
{
    ordered_json line = ordered_json::object();
    line["level"] = LevelName(level);
    line["ts"] = ts;
    line["logger"] = std::string(logger);
    line["caller"] = Caller(where);
    line["msg"] = std::string(msg);
    for (const auto& [k, v] : fields) {
        // The fixed members are set first and win: a field named "msg" is dropped, and of two
        // fields with one name the first stays.
        if (line.contains(k)) continue;
        // Unlike the masking of parsed text, this hides objects, arrays and nulls under a masked
        // name as well; only an empty string passes.
        if (IsMaskedName(k) && !(v.is_string() && v.get_ref<const std::string&>().empty()))
            line[k] = "***";
        else
            line[k] = v;
    }
    return Compact(line);
}

void Logger::Log(LogLevel level, std::string_view msg, const LogFields& fields, SourceLocation where)
{
    if (sinks_.empty()) return;
    bool any = false;
    // Levels are checked before the clock is read and the line built, so a message no sink wants
    // is not formatted.
    for (const auto& s : sinks_) any = any || level >= s->level();
    if (!any) return;
    const double ts = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The line break is part of the text, so a sink writes it under the same lock, and the sinks
    // receive identical bytes with one time stamp.
    const std::string line = FormatLine(level, ts, name_, msg, fields, where) + "\n";
    for (const auto& s : sinks_)
        if (level >= s->level()) s->Write(line);
}

// Matching is exact, and anything unknown means debug: "INFO" or a misspelling logs more rather
// than less.
LogLevel ParseLogLevel(std::string_view text)
{
    if (text == "info") return LogLevel::kInfo;
    if (text == "warn" || text == "warning") return LogLevel::kWarn;
    if (text == "error") return LogLevel::kError;
    return LogLevel::kDebug;
}

// All or nothing: `out` is assigned only once each sink has been made. On failure the files opened
// so far are closed with the discarded manager and sinks, and the caller's manager is untouched.
bool LoggerManager::Make(const std::vector<LoggerEntry>& entries, std::shared_ptr<LoggerManager>& out,
                         std::string& error)
{
    auto m = std::make_shared<LoggerManager>();
    for (const LoggerEntry& e : entries) {
        std::vector<std::unique_ptr<LogSink>> sinks;
        for (const LogOutput& o : e.output) {
            std::unique_ptr<LogSink> s;
            if (!MakeSink(e.name, o, s, error)) return false;
            if (s) sinks.push_back(std::move(s));
        }
        // A later entry with the same name replaces the earlier logger.
        m->loggers_[e.name] = std::make_shared<Logger>(e.name, std::move(sinks));
    }
    out = std::move(m);
    return true;
}

std::shared_ptr<Logger> LoggerManager::Get(std::string_view name) const
{
    auto it = loggers_.find(name);
    return it == loggers_.end() ? DropLogger() : it->second;
}

bool LoggerManager::IsExists(std::string_view name) const { return loggers_.find(name) != loggers_.end(); }

// Loggers handed out before the change stay valid through their shared pointers and keep writing
// to their old sinks; code that should follow the change has to call GetLogger again.
void SetLoggerManager(std::shared_ptr<LoggerManager> manager)
{
    std::lock_guard<std::mutex> g(CurrentLock());
    Current() = std::move(manager);
}

std::shared_ptr<Logger> GetLogger(std::string_view name)
{
    // Only the pointer is copied under the lock; the copy keeps the manager alive during the
    // lookup even if another thread replaces it.
    std::shared_ptr<LoggerManager> m;
    {
        std::lock_guard<std::mutex> g(CurrentLock());
        m = Current();
    }
    return m ? m->Get(name) : DropLogger();
}

std::string RotatingLogFileName(const std::string& path, const std::string& name, int64_t unix_seconds)
{
    std::tm tm{};
    ClockLocalTime(unix_seconds, tm);
    char stamp[32];
    // tm counts years from 1900 and months from 0: year 124, month 2, day 5, hour 7 gives
    // "2024030507". Starts within the same local hour share one file.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour);
    return path + "/" + name + "-" + stamp + ".log";
}

}  // namespace localauth
