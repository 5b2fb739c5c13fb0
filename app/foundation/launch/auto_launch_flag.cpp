/*
 * Detects an automatic start from two neighbouring arguments and records it in a freshly created
 * flag file.
 */
#include "app/foundation/launch/auto_launch_flag.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool StartedAutomatically(const std::vector<std::string>& arguments)
{
    for (size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == "-runMode" && arguments[i + 1] == "autoLaunched")
            return true;
    return false;
}

bool WriteAutoLaunchFlag(const std::string& path)
{
    if (path.empty())
        return false;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return false;
    // O_EXCL makes the open fail if something reappears at the path after the unlink.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const size_t size = std::strlen(kAutoLaunchFlagText);
    bool ok = ::write(fd, kAutoLaunchFlagText, size) == ssize_t(size);
    ok = ::close(fd) == 0 && ok;
    // A failed write or close must not leave a partial flag behind.
    if (!ok)
        ::unlink(path.c_str());
    return ok;
}
