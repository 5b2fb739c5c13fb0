/*
 * Names, measures, creates, reads and removes the log files of whichever folder the configuration
 * currently points to. Daily names come from FormatDatePattern, and followOnPath derives the
 * numbered continuations from them; removeOldDailyFiles takes the same names apart again, so the
 * two sides must agree on prefix, date and extension. The folder is asked for anew in each
 * operation, so a switch to the fallback takes effect at the next call. No method here takes a
 * lock or keeps a file open between calls.
 */
#include "app/foundation/logger/ruz_log_file_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "app/foundation/platform/paths.h"
#include "app/foundation/platform/system_log.h"
#include "app/foundation/platform/workspace.h"
#include "app/foundation/runtime/runtime.h"

namespace {

constexpr const char* kPrefix = "Razeduzo_";

void AppendNumber(std::string& out, long value, int width)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%0*ld", width, value);
    out += buf;
}

}  // namespace

// Walks the pattern in runs of one repeated letter; the run's length is the minimum width, padded
// with zeros. For 5 March 2025, "yyyy-MM-dd" gives "2025-03-05" and "M" gives "3". Months are
// numbers at any width, so "MMM" gives "003".
std::string FormatDatePattern(const std::string& pattern, const std::tm& tm, int millis)
{
    std::string out;
    size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c == '\'') {  // quoted literal; '' is one quote
            size_t end = pattern.find('\'', i + 1);
            if (end == i + 1) {
                out += '\'';
                i += 2;
                continue;
            }
            // A quote that is never closed takes the rest of the pattern as literal text.
            out += pattern.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            i = end == std::string::npos ? pattern.size() : end + 1;
            continue;
        }
        size_t run = 1;
        while (i + run < pattern.size() && pattern[i + run] == c)
            ++run;
        int w = static_cast<int>(run);
        switch (c) {
        case 'y':
            // Exactly two letters shorten the year (2025 to "25"); any other count gives it in
            // full.
            if (run == 2)
                AppendNumber(out, (tm.tm_year + 1900) % 100, 2);
            else
                AppendNumber(out, tm.tm_year + 1900, w);
            break;
        case 'M': AppendNumber(out, tm.tm_mon + 1, w); break;
        case 'd': AppendNumber(out, tm.tm_mday, w); break;
        case 'H': AppendNumber(out, tm.tm_hour, w); break;
        case 'm': AppendNumber(out, tm.tm_min, w); break;
        case 's': AppendNumber(out, tm.tm_sec, w); break;
        case 'S': {
            // Fractional seconds: the first `run` digits of the milliseconds.
            char buf[8];
            snprintf(buf, sizeof buf, "%03d", std::clamp(millis, 0, 999));
            std::string digits = buf;
            // Beyond three digits there is nothing more to show, so zeros fill up: 45 ms is "04"
            // for SS, "045" for SSS and "0450" for SSSS.
            while (digits.size() < run)
                digits += '0';
            out += digits.substr(0, run);
            break;
        }
        default: out.append(run, c); break;
        }
        i += run;
    }
    return out;
}

RuzLogFileManager::RuzLogFileManager(std::shared_ptr<RuzLogConfig> config) : config_(std::move(config)) {}

bool RuzLogFileManager::ensureLogDirectory(std::string* error) const
{
    return Paths::EnsureFolder(config_->currentLogDirectory(), error);
}

std::string RuzLogFileManager::dailyFileName(int64_t unix_ms) const
{
    std::tm tm{};
    // Rounds down for times before 1970 as well: -1 ms belongs to second -1, where plain division
    // would give 0.
    int64_t secs = unix_ms >= 0 ? unix_ms / 1000 : (unix_ms - 999) / 1000;
    Runtime::Current()->LocalTime(secs, tm);
    return kPrefix + FormatDatePattern(config_->logFileNameFormat, tm, 0) + "." + config_->logFileExtension;
}

std::string RuzLogFileManager::todayLogFilePath() const
{
    return config_->currentLogDirectory() + "/" + dailyFileName(Runtime::Current()->WallClockMs());
}

bool RuzLogFileManager::isFileOverSize(const std::string& path) const
{
    struct stat st{};
    // A file that cannot be examined counts as not over size. Exactly at the limit is not over
    // either.
    if (stat(path.c_str(), &st) != 0)
        return false;
    return static_cast<int64_t>(st.st_size) > limitBytes();
}

// The number goes before the extension: "/logs/a.log" with 1 becomes "/logs/a_1.log". A dot in a
// folder name does not count, so "/x.y/a" becomes "/x.y/a_1".
std::string RuzLogFileManager::followOnPath(const std::string& daily, int index)
{
    if (index <= 0)
        return daily;
    size_t slash = daily.find_last_of('/');
    size_t dot = daily.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return daily + "_" + std::to_string(index);
    return daily.substr(0, dot) + "_" + std::to_string(index) + daily.substr(dot);
}

std::string RuzLogFileManager::nextFollowOnFilePath(const std::string& path, std::string* error) const
{
    // Bounded only so that a folder someone filled with full files cannot
    // hold the writer for ever.
    for (int n = 1; n <= 1000000; ++n) {
        std::string q = followOnPath(path, n);
        struct stat st{};
        if (stat(q.c_str(), &st) != 0) {
            if (!recreateFile(q, error))
                return {};
            return q;
        }
        if (static_cast<int64_t>(st.st_size) <= limitBytes())
            return q;
    }
    if (error)
        *error = "no free follow-on file for " + path;
    return {};
}

// lstat and unlink act on a symbolic link itself, not on its target. O_EXCL then makes the call
// fail if something else has appeared at the path in between. A folder at the path makes unlink
// fail, and the result is false.
bool RuzLogFileManager::recreateFile(const std::string& path, std::string* error) const
{
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0 && unlink(path.c_str()) != 0) {
        if (error)
            *error = path + ": " + strerror(errno);
        return false;
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error)
            *error = path + ": " + strerror(errno);
        return false;
    }
    close(fd);
    return true;
}

// Reads the daily file only, not its follow-ons. Failures come back as text in place of the
// content, so a caller cannot tell them from a log by type.
std::string RuzLogFileManager::readTodayLog() const
{
    std::string path = todayLogFilePath();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string("Error reading log file: ") + strerror(errno);
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // close may change errno, so the read error is saved first.
            int e = errno;
            close(fd);
            return std::string("Error reading log file: ") + strerror(e);
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    if (text.empty())
        return "No log content found.";
    return text;
}

void RuzLogFileManager::cleanDirectory() const
{
    std::string dir = config_->currentLogDirectory();
    std::error_code ec;
    // With an error code remove_all does not throw, and a folder that is already gone is no error.
    // A writer that has a file open here finds out in RuzLogThreadManager::openFor, which compares
    // the path with its descriptor.
    std::filesystem::remove_all(dir, ec);
    std::string error;
    if (ec) {
        printf("Error cleaning log files: %s\n", ec.message().c_str());
        return;
    }
    if (!Paths::EnsureFolder(dir, &error)) {
        printf("Error cleaning log files: %s\n", error.c_str());
        return;
    }
    printf("All log files have been cleaned.\n");
}

void RuzLogFileManager::openDirectory() const
{
    std::string dir = config_->currentLogDirectory();
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        WriteSystemLog("[RuzLog] 日志目录不存在: " + dir);
        return;
    }
    Workspace::Current()->Open(dir);
}

// Groups the file names by their date part in a sorted map, then walks it from the newest day and
// unlinks the files of every day after the first `keep`. With keep 2 and the days 01, 02 and 03,
// only the files of day 01 go. Sorting is by text, so the name format must put the year first and
// use fixed widths, as yyyy-MM-dd does.
int RuzLogFileManager::removeOldDailyFiles(const std::string& today) const
{
    int64_t keep = config_->maxLogFileCount();
    // A count of zero or less turns the removal off; it does not mean "keep none".
    if (keep <= 0)
        return 0;
    std::string dir = config_->currentLogDirectory();
    std::tm probe{};
    // Only the length of this text matters: an all-zero time still gives the 10 characters of
    // yyyy-MM-dd.
    size_t date_len = FormatDatePattern(config_->logFileNameFormat, probe, 0).size();
    std::string suffix = "." + config_->logFileExtension;
    std::map<std::string, std::vector<std::string>> by_day;  // date -> files
    DIR* d = opendir(dir.c_str());
    if (!d)
        return 0;
    // Today's name comes first so that its day takes one of the kept places even before its file
    // exists.
    std::vector<std::string> names{today};
    while (dirent* e = readdir(d))
        names.push_back(e->d_name);
    closedir(d);
    for (size_t k = 0; k < names.size(); ++k) {
        const std::string& name = names[k];
        // The size test comes before the suffix comparison, whose start position would otherwise
        // wrap around for short names.
        if (name.rfind(kPrefix, 0) != 0 || name.size() < strlen(kPrefix) + suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::string stem = name.substr(strlen(kPrefix), name.size() - strlen(kPrefix) - suffix.size());
        if (stem.size() < date_len)
            continue;
        std::string rest = stem.substr(date_len);
        // After the date only nothing or "_" and digits may follow: "_12" is a follow-on, while
        // "_" and "_old" are other people's files and stay.
        if (!rest.empty()) {
            if (rest[0] != '_' || rest.size() < 2 ||
                !std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
        }
        // The map entry is made for index 0 too, which counts the day; only names found in the
        // folder are put up for removal.
        auto& files = by_day[stem.substr(0, date_len)];
        if (k > 0)
            files.push_back(name);
    }
    int removed = 0;
    int64_t seen = 0;
    for (auto it = by_day.rbegin(); it != by_day.rend(); ++it) {
        if (++seen <= keep)
            continue;
        for (auto& f : it->second)
            if (unlink((dir + "/" + f).c_str()) == 0)
                ++removed;
    }
    return removed;
}
