#include "base/logger/flogger.h"

#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <SimpleIni.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/tickcount.h"

const char* const g_strInfo = "- Info  -";
const char* const g_strWarning = "+Warning+";
const char* const g_strError = "* Error *";
const char* const g_strDebug = "= Debug =";
const char* const g_strUnknow = "?unknown?";

namespace {
bool exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

// Delay before the next write attempt after `failures` failed writes in a row.
uint64_t backoff_ms(int failures)
{
    int shift = std::min(failures - 2, 5);
    return std::min<uint64_t>(1000ull << std::max(shift, 0), 30000);
}

// Head: "[tid]\t" + "YYYY-mm-dd HH:MM:SS" + ".mmm\t" + level (9) + "\t".
constexpr size_t kHeadMax = 1 + 10 + 2 + 19 + 5 + 9 + 1;
constexpr size_t kLineMax = kHeadMax + filelog::kMaxMessage + 2;

// What a thread keeps between its lines: its id as text, the date text of
// the last second it logged in, and the buffer a line is built in.
struct thread_line {
    pid_t tid = 0;
    size_t tid_len = 0;
    char tid_text[16];
    time_t second = -1;
    char date[24];
    std::unique_ptr<char[]> buf;

    // Builds the head for the current time; returns its length and the time
    // in milliseconds. One clock reading, so the second and the milliseconds agree.
    size_t head(int level, char* out, uint64_t& ms)
    {
        if (tid == 0) {
            tid = static_cast<pid_t>(::syscall(SYS_gettid));
            tid_len = static_cast<size_t>(
                std::snprintf(tid_text, sizeof tid_text, "[%u]\t", static_cast<unsigned>(tid)));
        }
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_sec != second) {
            tm lt{};
            ::localtime_r(&now.tv_sec, &lt);
            if (std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &lt) == 0) date[0] = 0;
            second = now.tv_sec;
        }
        int milli = static_cast<int>(now.tv_nsec / 1000000);
        ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(milli);
        char* p = out;
        std::memcpy(p, tid_text, tid_len);
        p += tid_len;
        size_t dl = std::strlen(date);
        std::memcpy(p, date, dl);
        p += dl;
        *p++ = '.';
        *p++ = static_cast<char>('0' + milli / 100);
        *p++ = static_cast<char>('0' + milli / 10 % 10);
        *p++ = static_cast<char>('0' + milli % 10);
        *p++ = '\t';
        std::memcpy(p, filelog::level_text(level), 9);
        p += 9;
        *p++ = '\t';
        return static_cast<size_t>(p - out);
    }
};

thread_local thread_line t_line;

// A forked child's only thread is the one that forked: it must not keep its
// parent's id, and the parent's background writer is not there.
std::atomic<unsigned> g_fork_generation{0};
void after_fork_in_child()
{
    t_line.tid = 0;
    g_fork_generation.fetch_add(1, std::memory_order_relaxed);
}
[[maybe_unused]] const int g_atfork = ::pthread_atfork(nullptr, nullptr, &after_fork_in_child);
}  // namespace

filelog::~filelog()
{
    std::thread flusher;
    {
        std::lock_guard<std::mutex> lock(lines_lock_);
        flusher_stop_ = true;
        flusher.swap(flusher_);
    }
    flusher_cv_.notify_all();
    if (flusher.joinable()) {
        if (flusher_fork_generation_ == g_fork_generation.load(std::memory_order_relaxed))
            flusher.join();
        else
            flusher.detach();  // a parent's thread, not in this process
    }
    close();
}

const char* filelog::level_text(int level)
{
    switch (level) {
    case LOG_LEVEL_INFO: return g_strInfo;
    case LOG_LEVEL_WARNING: return g_strWarning;
    case LOG_LEVEL_ERROR: return g_strError;
    case LOG_LEVEL_DEBUG: return g_strDebug;
    default: return g_strUnknow;
    }
}

std::string filelog::format_line(int level, const char* message)
{
    char head[kHeadMax];
    uint64_t ms;
    size_t hl = t_line.head(level, head, ms);
    std::string line;
    size_t mlen = std::strlen(message);
    line.reserve(hl + mlen + 1);
    line.append(head, hl);
    line.append(message, mlen);
    line += '\n';
    return line;
}

bool filelog::write_log(int level, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vwrite_log(level, format, ap);
    va_end(ap);
    return true;
}

bool filelog::caller_writes_locked(int level, uint64_t ms)
{
    if (ms != window_ms_) {
        // A flood is two full milliseconds in a row; a burst alone stays synchronous.
        flooded_ = window_lines_ > kSyncLinesPerMs && ms == window_ms_ + 1;
        window_ms_ = ms;
        window_lines_ = 0;
    }
    ++window_lines_;
    if (!flooded_ || window_lines_ <= kSyncLinesPerMs || level == LOG_LEVEL_ERROR || flusher_stop_ ||
        pending_.size() >= kEagerBytes)
        return true;
    return false;
}

bool filelog::vwrite_log(int level, const char* format, va_list ap)
{
    if ((static_cast<uint64_t>(static_cast<unsigned>(level)) & mask_.load(std::memory_order_relaxed)) == 0)
        return true;
    thread_line& tl = t_line;
    if (!tl.buf) tl.buf.reset(new char[kLineMax]);
    char* line = tl.buf.get();
    uint64_t ms;
    size_t hl = tl.head(level, line, ms);
    line[hl] = 0;
    if (!format) format = "";
    std::vsnprintf(line + hl, kMaxMessage + 1, format, ap);
    // Up to a NUL the message itself holds, as the line always was.
    size_t len = hl + ::strnlen(line + hl, kMaxMessage);
    line[len++] = '\n';

    bool caller_writes, start_flusher = false, wake_flusher = false;
    {
        std::lock_guard<std::mutex> lock(lines_lock_);
        if (pending_.size() + len < pending_limit_) pending_.append(line, len);
        caller_writes = caller_writes_locked(level, ms);
        if (!caller_writes) {
            if (flusher_fork_generation_ != g_fork_generation.load(std::memory_order_relaxed)) {
                // Forked: the writer thread stayed with the parent.
                caller_writes = true;
            } else if (!flusher_started_) {
                flusher_started_ = true;
                start_flusher = true;
            } else if (flusher_idle_) {
                flusher_idle_ = false;
                wake_flusher = true;
            }
        }
    }
    if (start_flusher) {
        try {
            std::thread t(&filelog::flusher_main, this);
            std::lock_guard<std::mutex> lock(lines_lock_);
            flusher_.swap(t);
        } catch (...) {
            caller_writes = true;
            std::lock_guard<std::mutex> lock(lines_lock_);
            flusher_started_ = false;
        }
    }
    if (wake_flusher) flusher_cv_.notify_one();
    if (caller_writes) {
        CAutoLock flock(file_lock_);
        write_file_with_fixedsize();
    }
    return true;
}

void filelog::flusher_main()
{
    std::unique_lock<std::mutex> lock(lines_lock_);
    for (;;) {
        if (flusher_stop_) return;
        if (pending_.empty()) {
            flusher_idle_ = true;
            flusher_cv_.wait(lock);
            continue;
        }
        flusher_idle_ = false;
        lock.unlock();
        uint64_t retry;
        {
            CAutoLock flock(file_lock_);
            retry = write_file_with_fixedsize();
        }
        lock.lock();
        // A failing file: try again when the back-off ends, not in a spin.
        if (retry) {
            flusher_idle_ = true;
            flusher_cv_.wait_for(lock, std::chrono::milliseconds(retry));
        }
    }
}

void filelog::flush()
{
    CAutoLock flock(file_lock_);
    write_file_with_fixedsize();
}

uint64_t filelog::write_file_with_fixedsize()
{
    // What a failing file held back goes first, then one take of the queue:
    // lines queued after it belong to their own callers or to the flusher.
    bool taken = false;
    for (;;) {
        if (failures_ >= 2) {
            uint64_t now = gettickcount();
            if (now < retry_after_) return retry_after_ - now;  // back off; lines stay queued
        }
        if (out_.empty()) {
            if (taken) return 0;
            std::lock_guard<std::mutex> lock(lines_lock_);
            out_.swap(pending_);
            taken = true;
            if (out_.empty()) return 0;
        }
        std::string* buf = &out_;
        if (!file_) {
            // Not opened yet (or closed): lines go to standard output.
            if (!want_file_) {
                std::fwrite(buf->data(), 1, buf->size(), stdout);
                std::fflush(stdout);
            } else {
                // Opened before, lost since: try to get the file back.
                if (!open_locked(name_, style_, false)) {
                    ++failures_;
                    retry_after_ = gettickcount() + backoff_ms(failures_);
                    continue;
                }
                continue;
            }
        } else {
            reopen_log_file_if_missing();
            if (!file_) {
                ++failures_;
                retry_after_ = gettickcount() + backoff_ms(failures_);
                open_locked(name_, style_, false);
                continue;
            }
            if (std::fwrite(buf->data(), 1, buf->size(), file_) != buf->size() || std::fflush(file_) != 0) {
                ++failures_;
                retry_after_ = gettickcount() + backoff_ms(failures_);
                close_locked();
                open_locked(name_, style_, false);
                continue;
            }
            failures_ = 0;
            written_ += buf->size();
        }
        buf->clear();
        if (file_ && written_ >= max_size_) {
            close_locked();
            open_locked(name_, logstyle_fixedsize, false);
        }
    }
}

void filelog::reopen_log_file_if_missing()
{
    if (!file_ || exists(path_)) return;
    std::fflush(file_);
    std::fclose(file_);
    file_ = nullptr;
    written_ = 0;
    file_ = std::fopen(path_.c_str(), "a+b");
    if (!file_ && !name_.empty()) open_locked(name_, style_, false);
}

bool filelog::open(const char* name, _logstyle style, bool append)
{
    CAutoLock lock(file_lock_);
    if (file_) return false;
    failures_ = 0;
    return open_locked(name ? name : "", style, append);
}

// Every open is in append mode, new files included: the crash handler adds
// its line through a descriptor of its own, and a write of ours at a stale
// offset would overwrite it.
bool filelog::open_locked(const std::string& name, _logstyle style, bool append)
{
    if (file_) return false;
    written_ = 0;
    if (::access(folder_.c_str(), F_OK) != 0) ::mkdir(folder_.c_str(), 0755);
    style_ = style;
    name_ = name;
    std::string base = folder_ + "/" + name;
    std::string path = base + ".log";
    if (!exists(path)) {
        file_ = std::fopen(path.c_str(), "a+b");
    } else if (append) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) written_ = static_cast<uint64_t>(st.st_size);
        file_ = std::fopen(path.c_str(), "a+b");
    } else {
        for (int n = 1; n < 1000000; ++n) {
            std::string rotated = base + ".log." + std::to_string(n);
            if (!exists(rotated)) {
                ::rename(path.c_str(), rotated.c_str());
                break;
            }
        }
        prune_old_files_locked();
        file_ = std::fopen(path.c_str(), "a+b");
    }
    if (file_) {
        path_ = path;
        retry_after_ = 0;
        want_file_ = true;
    }
    return file_ != nullptr;
}

// Keeps at most file_count_ (or the default) rotated files, deleting the oldest.
void filelog::prune_old_files_locked()
{
    namespace fs = std::filesystem;
    size_t keep = file_count_ > 0 ? static_cast<size_t>(file_count_) : kDefaultFileMaxCount;
    std::string prefix = name_ + ".log.";
    struct Old {
        fs::file_time_type mtime;
        long number;
        fs::path path;
    };
    std::vector<Old> old;
    std::error_code ec;
    for (fs::directory_iterator it(folder_.empty() ? "/" : folder_, ec), end; !ec && it != end; it.increment(ec)) {
        std::string fn = it->path().filename().string();
        if (fn.size() <= prefix.size() || fn.compare(0, prefix.size(), prefix) != 0) continue;
        std::string num = fn.substr(prefix.size());
        if (num.find_first_not_of("0123456789") != std::string::npos || num.size() > 9) continue;
        std::error_code e2;
        auto t = fs::last_write_time(it->path(), e2);
        if (e2) continue;
        old.push_back({t, std::stol(num), it->path()});
    }
    if (old.size() <= keep) return;
    std::sort(old.begin(), old.end(), [](const Old& a, const Old& b) {
        return a.mtime != b.mtime ? a.mtime < b.mtime : a.number < b.number;
    });
    for (size_t i = 0; i + keep < old.size(); ++i) fs::remove(old[i].path, ec);
}

void filelog::close()
{
    CAutoLock lock(file_lock_);
    write_file_with_fixedsize();
    want_file_ = false;
    close_locked();
}

void filelog::close_locked()
{
    if (!file_) return;
    std::fflush(file_);
    std::fclose(file_);
    file_ = nullptr;
}

std::string filelog::current_path()
{
    CAutoLock lock(file_lock_);
    return path_;
}

flogger flogger::s_logger;

flogger::flogger() { loadcfg(static_cast<const char*>(nullptr)); }

filelog* flogger::GetInitance() { return &s_logger; }

bool flogger::loadcfg(const char* path)
{
    CSimpleIniA ini;
    if (ini.LoadFile(path ? path : "/etc/zeravuro.ini") < 0) return false;
    folder_ = ini.GetValue("LOGGER", "PATH", "");
    mask_.store(static_cast<uint64_t>(static_cast<unsigned long>(ini.GetLongValue("LOGGER", "MASK", -1))));
    max_size_ = static_cast<uint64_t>(ini.GetLongValue("LOGGER", "MAXSIZE", 16)) * 1048576ull;
    file_count_ = static_cast<uint16_t>(ini.GetLongValue("LOGGER", "FILE_MAX_COUNT", 0));
    return true;
}

void flogger::loadcfg(const char* folder, unsigned long mask, unsigned long max_size, unsigned short file_count)
{
    folder_ = folder ? folder : "";
    mask_.store(mask);
    max_size_ = max_size;
    file_count_ = file_count;
}
