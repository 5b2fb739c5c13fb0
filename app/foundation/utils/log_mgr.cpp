/*
 * Keeps one log file and the path to it. The static calls forward to the instance from
 * defaultMgr(), whose constructor settles the path and then runs the start-up check. Each
 * operation takes a copy of filePath_ through current_path() and works on the file without holding
 * mu_, so the mutex guards the path and not the file's content. The file may vanish at any time:
 * readers then answer with none, zero or an invalid date, and log() makes it again. Its first line
 * carries the creation date, which getFileCreationDate() reads back when the file system has no
 * birth time.
 */
#include "app/foundation/utils/log_mgr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "app/foundation/logger/ruz_log_file_manager.h"
#include "app/foundation/platform/defaults.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/runtime/runtime.h"
#include "base/owned_file.h"

namespace {

constexpr const char* kNameKey = "log_file_path";
constexpr const char* kDefaultName = "autoLog.log";
constexpr const char* kDatePattern = "yyyy-MM-dd HH:mm:ss";
// Written by createFileWithPath() and matched by getFileCreationDate(); after a change here, the
// date line of existing files is no longer recognised.
constexpr const char* kCreationPrefix = "--- Log file creation date: ";
// Bytes of the creation-date line read back when the file system keeps no
// birth time.
constexpr size_t kFirstLineBytes = 128;

int64_t now_seconds() { return Runtime::Current()->WallClockMs() / 1000; }

std::string date_text(int64_t unix_seconds)
{
    std::tm tm{};
    Runtime::Current()->LocalTime(unix_seconds, tm);
    return FormatDatePattern(kDatePattern, tm, 0);
}

// Seconds since the epoch of a local date text of the runtime's zone; none
// when it does not read as "yyyy-MM-dd HH:mm:ss".
std::optional<int64_t> parse_date(const std::string& text)
{
    std::tm tm{};
    char tail = 0;
    // Exactly six conversions means that nothing follows the seconds; any further character fills
    // tail, makes the count 7 and is refused.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &tail) != 6)
        return std::nullopt;
    if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 60)
        return std::nullopt;
    // std::tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    int64_t as_utc = ::timegm(&tm);
    // The zone's offset at that moment, from the runtime's own local time.
    std::tm local{};
    Runtime::Current()->LocalTime(as_utc, local);
    // Reading the local fields as if they were UTC exposes the offset. For the text 12:00 in a
    // zone two hours ahead, as_utc is 12:00 UTC, local shows 14:00, the offset is 7200 and the
    // result is 10:00 UTC.
    int64_t offset = ::timegm(&local) - as_utc;
    return as_utc - offset;
}

bool exists_regular(const std::string& path)
{
    struct stat st {};
    // lstat looks at the link itself, so a link to a regular file does not count.
    return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists_any(const std::string& path)
{
    struct stat st {};
    // With lstat even a link whose target is gone counts as present, and setFilePath() then leaves
    // it alone.
    return ::lstat(path.c_str(), &st) == 0;
}

void echo(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

bool write_all(int fd, const std::string& bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
        // write may take only part of the bytes, so the loop goes on from off until all are out.
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too, otherwise the loop could spin without progress.
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

std::string file_name()
{
    auto defaults = Defaults::Standard();
    std::string name = defaults->String(kNameKey);
    if (name.empty()) {
        name = kDefaultName;
        defaults->Set(kNameKey, name);
    }
    // The name is one file in the temporary folder, never a way out of it.
    if (name.find('/') != std::string::npos || name == "." || name == "..") name = kDefaultName;
    // A refused name is replaced only in this result; the defaults keep what was stored.
    return name;
}

}  // namespace

LogMgr& LogMgr::defaultMgr()
{
    static LogMgr* mgr = new LogMgr();  // lives for the process, used from any thread
    return *mgr;
}

void LogMgr::debugLog(const std::string& message) { defaultMgr().log(message, 0); }
void LogMgr::infoLog(const std::string& message) { defaultMgr().log(message, 1); }
void LogMgr::warnLog(const std::string& message) { defaultMgr().log(message, 2); }
void LogMgr::errorLog(const std::string& message) { defaultMgr().log(message, 3); }
std::optional<std::string> LogMgr::readLog() { return defaultMgr().readFile(); }
void LogMgr::clearFile() { defaultMgr().deleteFile(); }
void LogMgr::setPath(const std::string& path) { defaultMgr().setFilePath(path); }
std::string LogMgr::filePath() { return defaultMgr().current_path(); }
uint64_t LogMgr::fileSize() { return defaultMgr().getFileSize(); }
QDateTime LogMgr::fileCreationDate() { return defaultMgr().getFileCreationDate(); }

LogMgr::LogMgr()
{
    std::string folder = Paths::Current()->Temporary();
    if (!folder.empty()) {
        std::string path = folder + "/" + file_name();
        // filePath_ stays empty when no file can be made. log() then returns without writing or
        // echoing until setFilePath() succeeds.
        if (exists_regular(path) || createFileWithPath(path)) filePath_ = path;
    }
    // Must come after the path is set, because the check reads it through current_path().
    selfiInspection();
}

std::string LogMgr::current_path() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return filePath_;
}

bool LogMgr::checkFilePath()
{
    return exists_regular(current_path());
}

bool LogMgr::createFileWithPath(const std::string& path)
{
    if (path.empty()) return false;
    std::string line = kCreationPrefix + date_text(now_seconds()) + " ---\n";
    std::fprintf(stderr, "%s", line.c_str());
    int fd = OpenOwnedFile(path, O_WRONLY, 0600);
    if (fd < 0) return false;
    bool ok = ReplaceFileContent(fd, line);
    ::close(fd);
    return ok;
}

void LogMgr::setFilePath(const std::string& path)
{
    std::string old = current_path();
    // The test against old matters when the current file has been deleted: without it the file
    // would be made anew and then removed by the unlink at the end, which would hit the same path.
    if (path.empty() || path == old) return;
    // Something already there is not ours to take over; a new file is made
    // first, so a failed switch loses nothing.
    if (exists_any(path) || !createFileWithPath(path)) return;
    {
        std::lock_guard<std::mutex> lock(mu_);
        filePath_ = path;
    }
    // Removed last, once new log() calls already see the new path.
    if (exists_regular(old)) ::unlink(old.c_str());
}

void LogMgr::log(const std::string& message, int type)
{
    if (type == 0 || message.empty()) return;
    std::string path = current_path();
    // This brings the file back after deleteFile(), with a new creation-date line.
    if (!exists_regular(path) && !createFileWithPath(path)) return;
    const char* level = type == 1 ? "INFO" : type == 2 ? "WARN" : type == 3 ? "ERROR" : "";
    std::string line = "[*]" + date_text(now_seconds()) + "  - [" + level + "] -  " + message;
    // Echoed before the file is opened, so the line still reaches standard error when opening or
    // writing fails.
    echo(line);
    int fd = OpenOwnedFile(path, O_WRONLY | O_APPEND, 0600);
    if (fd < 0) return;
    // The newline goes in front and in the same buffer, so that one append carries the whole
    // entry. The creation line ends with its own newline, so a blank line follows it, and the
    // file's last entry has no newline after it.
    write_all(fd, "\n" + line);
    ::close(fd);
}

std::optional<std::string> LogMgr::readFile()
{
    if (!checkFilePath()) return std::nullopt;
    // O_NOFOLLOW makes the open fail if the path has become a link since the check.
    int fd = ::open(current_path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // End of file and a read error both end the loop, so after an error the part read so far
        // is returned.
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

uint64_t LogMgr::getFileSize()
{
    struct stat st {};
    std::string path = current_path();
    if (!exists_regular(path) || ::lstat(path.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

QDateTime LogMgr::getFileCreationDate()
{
    std::string path = current_path();
    if (!exists_regular(path)) return {};
    struct statx sx {};
    // statx can succeed without supplying a birth time; only the mask tells whether stx_btime was
    // filled in.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
        return QDateTime::fromSecsSinceEpoch(sx.stx_btime.tv_sec);
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    char buf[kFirstLineBytes];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    std::string head(buf, n > 0 ? static_cast<size_t>(n) : 0);
    std::string prefix = kCreationPrefix;
    if (head.rfind(prefix, 0) != 0) return {};
    // The date is 19 characters long. Cutting there drops the " ---" behind it, which parse_date()
    // would refuse.
    auto when = parse_date(head.substr(prefix.size(), 19));
    return when ? QDateTime::fromSecsSinceEpoch(*when) : QDateTime();
}

void LogMgr::deleteFile()
{
    std::string path = current_path();
    // filePath_ is kept, so the next log() call writes to the same path.
    if (exists_regular(path)) ::unlink(path.c_str());
}

void LogMgr::selfiInspection()
{
    echo("----- LogMgr self inspection -----");
    if (current_path().empty()) {
        echo("- FilePath  - NO");
        echo("----- Self inspection end -----");
        return;
    }
    echo("- FilePath  - OK");
    if (!checkFilePath()) {
        echo("- FileExists  - NO");
        echo("----- Self inspection end -----");
        return;
    }
    echo("- FileExists  - OK");
    QDateTime created = getFileCreationDate();
    // An unknown date skips the age check instead of clearing the file. At 604799 seconds the file
    // stays, at 604800 it goes.
    if (created.isValid() && now_seconds() - created.toSecsSinceEpoch() >= kLogMgrMaxAgeSeconds) {
        echo("- FileCreationDate auto clear");
        deleteFile();
    }
    echo("- FileCreationDate  - OK");
    // If the age check has just removed the file, the size reads as 0 and this branch is not
    // taken.
    if (getFileSize() >= kLogMgrMaxBytes) {
        echo("- FileSize auto clear");
        deleteFile();
    }
    echo("- FileSize  - OK");
    echo("----- Self inspection end -----");
}
