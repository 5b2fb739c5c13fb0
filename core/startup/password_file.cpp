/*
 * Takes one password line from standard input or from a private file of the effective user, then
 * applies the same trimming and checks to both. Reading is bounded, so a huge input is refused
 * without being loaded.
 */
#include "core/startup/password_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/str_util.h"

namespace {

// Reads at most `limit` bytes; with `stop_at_newline` no byte after the first
// line feed is consumed, so a caller's later reads of stdin still see it.
bool read_up_to(int fd, size_t limit, bool stop_at_newline, std::string& out)
{
    char buf[256];
    while (out.size() < limit) {
        size_t want = stop_at_newline ? 1 : std::min(sizeof buf, limit - out.size());
        ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // End of input is success, even with nothing read; the caller turns that into "empty
        // password".
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (stop_at_newline && buf[0] == '\n') break;
    }
    return true;
}

}  // namespace

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error)
{
    // Room for the longest password, a CR, the newline and one byte more to
    // tell "too long" from "just fits".
    const size_t limit = kMaxPasswordLength + 3;
    std::string text;
    const std::string what = path == "-" ? std::string("standard input") : "password file " + path;
    if (path == "-") {
        if (!read_up_to(STDIN_FILENO, limit, true, text)) {
            error = what + ": " + zovo::format_message(errno);
            return false;
        }
    } else {
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            error = what + ": " + zovo::format_message(errno);
            return false;
        }
        struct stat st {};
        bool ok = ::fstat(fd, &st) == 0;
        // If fstat failed, the short circuit keeps its unfilled fields out of the decision.
        if (!ok || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            ::close(fd);
            error = what + ": not a regular file of this user";
            return false;
        }
        if (st.st_mode & (S_IRWXG | S_IRWXO)) {
            ::close(fd);
            error = what + ": readable or writable by others (chmod 600 it)";
            return false;
        }
        ok = read_up_to(fd, limit, false, text);
        // Saved before close, which may overwrite errno.
        int err = errno;
        ::close(fd);
        if (!ok) {
            error = what + ": " + zovo::format_message(err);
            return false;
        }
    }
    // The line feed goes before the carriage return, so "abc\r\n" becomes "abc". Only one of each
    // is removed: a file holding "abc\n\n" still has a line feed and is refused below.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.find('\n') != std::string::npos) {
        error = what + ": more than one line";
        return false;
    }
    if (text.empty()) {
        error = what + ": empty password";
        return false;
    }
    // Input cut off at the limit is still caught: of kMaxPasswordLength + 3 bytes at most two were
    // trimmed, leaving one too many.
    if (text.size() > kMaxPasswordLength) {
        error = what + ": password longer than " + std::to_string(kMaxPasswordLength) + " bytes";
        return false;
    }
    // Reached only when every check passed, so the caller's password is unchanged on failure.
    password = std::move(text);
    return true;
}
