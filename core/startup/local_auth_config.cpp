/*
 * Reads the local-auth document only after the opened file has passed its type, owner, mode and
 * size checks, and keeps a separate process-wide flag for a refused file. The reader does not set
 * that flag; its caller has to.
 */
#include "core/startup/local_auth_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/str_util.h"

namespace {
std::atomic<bool> g_refused{false};
}

bool ReadLocalAuthConfig(const std::string& path, std::string& text, std::string& error)
{
    // O_NOFOLLOW fails if the last path component is a link. O_NONBLOCK keeps the open from
    // hanging on a FIFO without a writer, which the type check then rejects.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = zovo::format_message(errno);
        return false;
    }
    struct stat st {};
    // Asked of the descriptor, not the path, so the file judged is the file read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "not a regular file";
        return false;
    }
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        ::close(fd);
        error = "not owned by root or writable by group or others";
        return false;
    }
    if (static_cast<size_t>(st.st_size) > kMaxLocalAuthConfigBytes) {
        ::close(fd);
        error = "larger than " + std::to_string(kMaxLocalAuthConfigBytes) + " bytes";
        return false;
    }
    std::string out;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = zovo::format_message(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        // Checked again because the file may grow after fstat.
        if (out.size() > kMaxLocalAuthConfigBytes) {
            ::close(fd);
            error = "larger than " + std::to_string(kMaxLocalAuthConfigBytes) + " bytes";
            return false;
        }
    }
    ::close(fd);
    text = std::move(out);
    return true;
}

void SetLocalAuthConfigRefused(bool refused) { g_refused = refused; }
bool LocalAuthConfigRefused() { return g_refused; }
