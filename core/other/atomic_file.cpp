/*
 * Replaces a file in one step by writing a temporary file beside it, flushing that and renaming it
 * over the target. The order matters: a rename before the flush could leave the new name on data
 * that is not yet on disk. Each failure up to the rename removes the temporary file and reports
 * the step through fail.
 */
#include "core/other/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/str_util.h"

namespace {
std::atomic<AtomicWriteHook> g_hook{nullptr};

bool fail(std::string* error, const char* what, int err)
{
    if (error) *error = std::string(what) + ": " + zovo::format_message(err);
    return false;
}

// "conf/a.ini" gives "conf", "/a.ini" gives "/", and "a.ini" gives ".".
std::string folder_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}
}  // namespace

void SetAtomicWriteHookForTest(AtomicWriteHook hook) { g_hook.store(hook); }

bool WriteFileAtomically(const std::string& path, std::string_view data, std::string* error)
{
    if (path.empty()) return fail(error, "no file name", EINVAL);
    std::string temp = path + ".XXXXXX";
    // mkostemp creates the file with mode 0600 whatever the umask.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(error, "create temporary file", errno);

    auto abandon = [&](const char* what) {
        // Saved first, because close and unlink may overwrite errno.
        int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(error, what, err);
    };
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) return abandon("chmod temporary file");
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon("write temporary file");
        }
        // write may take fewer bytes than asked, so the loop goes on from here.
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return abandon("flush temporary file");
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return fail(error, "close temporary file", err);
    }
    if (AtomicWriteHook hook = g_hook.load()) hook(temp.c_str());
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return fail(error, "rename temporary file", err);
    }
    // The rename itself must survive a crash too.
    int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new data is already in place, so failing to open the folder does not change the result.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
