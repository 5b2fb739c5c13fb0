/*
 * Treats a small file as a one-shot switch: it is opened, checked through the open descriptor,
 * read up to a limit, compared byte for byte and deleted on a match. An empty path or a missing
 * file gives false without a log line.
 */
#include "plugins/deskbridge/auto_launch_flag.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plugins/deskbridge/bridge_host.h"

namespace deskbridge {
namespace {

constexpr char kFlag[] = "autoLaunch=1";
// Anything longer is not the flag; reading stops there.
constexpr size_t kReadLimit = 64;

void ReadFailed(const std::string& why)
{
    Log(DeskBridgeHost::kLogError, "[DeskBridge] _isAutoLaunchApp: 读取文件失败 - " + why);
}

}  // namespace

bool ReadAutoLaunchFlag(const std::string& path)
{
    if (path.empty())
        return false;
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; O_NOFOLLOW makes a link
    // in the last path component fail here.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT)
            ReadFailed(std::string(std::strerror(errno)) + ": " + path);
        return false;
    }
    struct stat st {};
    std::string contents;
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok)
        ReadFailed(std::strerror(errno));
    else if (!S_ISREG(st.st_mode))
        ReadFailed("not a regular file: " + path), ok = false;
    else if (st.st_uid != ::geteuid())
        ReadFailed("owned by another user: " + path), ok = false;
    while (ok && contents.size() <= kReadLimit) {
        char buf[kReadLimit + 1];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ReadFailed(std::strerror(errno));
            ok = false;
        }
        if (n <= 0)
            break;
        contents.append(buf, size_t(n));
    }
    ::close(fd);
    // The comparison is exact: a trailing newline makes 13 bytes instead of 12, so the result is
    // false and the file stays.
    if (!ok || contents != kFlag)
        return false;
    // A failed delete still returns true, so a later call can find the same flag again.
    if (::unlink(path.c_str()) != 0)
        Log(DeskBridgeHost::kLogWarning, std::string("[DeskBridge] _isAutoLaunchApp: 删除文件失败 - ") + std::strerror(errno));
    return true;
}

}  // namespace deskbridge
