// Files that hold a test run's secrets (passwords, login records, tokens):
// read only when they are plain files of this user's that nobody else may
// read, written with mode 0600; a link at the path is never followed.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace zv_test {

inline bool ReadPrivateFile(const std::string& path, std::string& out, size_t max_size = 65536)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
        static_cast<size_t>(st.st_size) > max_size) {
        ::close(fd);
        return false;
    }
    out.assign(static_cast<size_t>(st.st_size), '\0');
    const ssize_t n = ::read(fd, out.data(), out.size());
    ::close(fd);
    return n == st.st_size;
}

inline bool WritePrivateFile(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    for (size_t at = 0; ok && at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n <= 0) ok = false;
        else at += static_cast<size_t>(n);
    }
    return ::close(fd) == 0 && ok;
}

}  // namespace zv_test
