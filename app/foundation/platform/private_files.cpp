/*
 * Reads a bounded file whole, or reports as an errno why it could not. The checks run on the
 * opened descriptor, not on the path, so the file checked is the file read. `out` changes only on
 * success.
 */
#include "app/foundation/platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string ErrnoText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

bool ReadPrivateFile(const std::string& path, size_t max_bytes, std::string* out, int* err, bool follow_links)
{
    auto fail_with = [&](int e) {
        if (err) *err = e;
        return false;
    };
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging before fstat can turn it
    // away.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW));
    if (fd < 0) return fail_with(errno == ELOOP ? EINVAL : errno);
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return fail_with(e);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail_with(EINVAL);
    }
    if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
        ::close(fd);
        return fail_with(EFBIG);
    }
    std::string data;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return fail_with(e);
        }
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
        // The file may grow after fstat, so the limit is checked again as data arrives.
        if (data.size() > max_bytes) {
            ::close(fd);
            return fail_with(EFBIG);
        }
    }
    ::close(fd);
    if (out) *out = std::move(data);
    if (err) *err = 0;
    return true;
}
