#include "base/logger/flogger.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <SimpleIni.h>

#include <algorithm>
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
}  // namespace

filelog::~filelog() { close(); }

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
    time_t now = ::time(nullptr);
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    tm lt{};
    ::localtime_r(&now, &lt);
    char date[64];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &lt);
    char head[128];
    std::snprintf(head, sizeof head, "[%u]\t%s.%03d%c", static_cast<unsigned>(::syscall(SYS_gettid)), date,
                  static_cast<int>(tv.tv_usec / 1000), '\t');
    std::string line;
    size_t mlen = std::strlen(message);
    line.reserve(std::strlen(head) + 9 + 2 + mlen);
    line += head;
    line.append(level_text(level), 9);
    line += '\t';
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

bool filelog::vwrite_log(int level, const char* format, va_list ap)
{
    if ((static_cast<uint64_t>(static_cast<unsigned>(level)) & mask_.load(std::memory_order_relaxed)) == 0)
        return true;
    std::unique_ptr<char[]> msg(new char[kMaxMessage + 2]);
    if (!format) format = "";
    std::vsnprintf(msg.get(), kMaxMessage + 1, format, ap);
    std::string line = format_line(level, msg.get());
    {
        CAutoLock lock(buffer_lock_);
        std::string& b = pending_[drain_index_ ^ 1];
        if (b.size() + line.size() < pending_limit_) b += line;
    }
    write_file_with_fixedsize();
    return true;
}

void filelog::write_file_with_fixedsize()
{
    for (;;) {
        CAutoLock flock(file_lock_);
        if (failures_ >= 2 && gettickcount() < retry_after_) return;  // back off; lines stay pending
        std::string* buf;
        {
            CAutoLock block(buffer_lock_);
            if (pending_[drain_index_].empty()) drain_index_ ^= 1;
            buf = &pending_[drain_index_];
        }
        if (buf->empty()) return;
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
                    if (failures_ >= 2) return;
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
        CAutoLock block(buffer_lock_);
        drain_index_ ^= 1;
    }
}

void filelog::reopen_log_file_if_missing()
{
    if (!file_ || exists(path_)) return;
    std::fflush(file_);
    std::fclose(file_);
    file_ = nullptr;
    written_ = 0;
    file_ = std::fopen(path_.c_str(), "ab+");
    if (!file_) file_ = std::fopen(path_.c_str(), "w+b");
    if (!file_ && !name_.empty()) open_locked(name_, style_, false);
}

bool filelog::open(const char* name, _logstyle style, bool append)
{
    CAutoLock lock(file_lock_);
    if (file_) return false;
    failures_ = 0;
    return open_locked(name ? name : "", style, append);
}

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
        file_ = std::fopen(path.c_str(), "w+b");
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
        file_ = std::fopen(path.c_str(), "w+b");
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
