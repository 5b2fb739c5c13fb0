/*
 * Opens, locks and rewrites files that must be regular, have a single link and belong to the
 * effective user. Opening inspects the path, creates or opens the entry, then checks that the
 * descriptor is the entry it inspected, starting over when something changed in between. Locking
 * builds on that open and hands back the descriptor that holds the lock, so the caller keeps it
 * open for as long as the lock is needed.
 */
#include "base/owned_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/str_util.h"

namespace {

// Callers save errno before close and pass it in; it is set again last, since building the message
// may change it.
int fail(std::string* error, const std::string& what, int err)
{
    if (error) *error = what + ": " + zovo::format_message(err);
    errno = err;
    return -1;
}

bool usable(const struct stat& st, uid_t me)
{
    // lstat does not follow links, so a symbolic link fails the regular-file test; the link count
    // rules out a file also reachable under another name.
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == me;
}

}  // namespace

int OpenOwnedFile(const std::string& path, int access, mode_t mode, std::string* error)
{
    if (path.empty()) return fail(error, "no file name", EINVAL);
    const uid_t me = ::geteuid();
    for (int round = 0; round < kOwnedFileMaxTries; ++round) {
        // Look at the entry itself first: opening whatever sits there could
        // block (a FIFO) or touch another user's file before we know it.
        struct stat entry {};
        if (::lstat(path.c_str(), &entry) != 0) {
            if (errno != ENOENT) return fail(error, "inspect " + path, errno);
            // O_EXCL makes creation fail if any entry has appeared since lstat.
            int fd = ::open(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd < 0) {
                if (errno == EEXIST) continue;  // somebody made one meanwhile: look at it
                return fail(error, "create " + path, errno);
            }
            // open applies the umask to mode, so the exact bits are set afterwards.
            if (::fchmod(fd, mode) != 0) {
                int err = errno;
                ::close(fd);
                return fail(error, "set the mode of " + path, err);
            }
            return fd;
        }
        if (!usable(entry, me)) {
            // Only the name is removed, and the next round normally creates a fresh file. A
            // directory cannot be unlinked and ends in the error.
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(error, "remove stray " + path, errno);
            continue;
        }
        // O_NONBLOCK keeps a FIFO swapped in after lstat from stalling the open; it is cleared
        // again once the file is verified.
        int fd = ::open(path.c_str(), access | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            // Swapped between the look and the open: look again.
            if (errno == ENOENT || errno == ELOOP || errno == ENXIO) continue;
            return fail(error, "open " + path, errno);
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            int err = errno;
            ::close(fd);
            return fail(error, "inspect " + path, err);
        }
        // Device and inode together identify a file, so a mismatch means the path was replaced
        // between lstat and open.
        if (st.st_dev != entry.st_dev || st.st_ino != entry.st_ino || !usable(st, me)) {
            ::close(fd);
            continue;
        }
        int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
        if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) {
            int err = errno;
            ::close(fd);
            return fail(error, "set the mode of " + path, err);
        }
        return fd;
    }
    return fail(error, "gave up on " + path + " after repeated stray entries", EAGAIN);
}

int LockOwnedFile(const std::string& path, mode_t mode, OwnedLock kind, bool* busy, std::string* error)
{
    if (busy) *busy = false;
    int fd = OpenOwnedFile(path, O_RDWR, mode, error);
    if (fd < 0) return -1;
    int r;
    // An flock lock belongs to the open file description; a record lock belongs to the process,
    // which loses it on closing any descriptor of that file.
    if (kind == OwnedLock::kFlockExclusive) {
        do {
            r = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (r != 0 && errno == EINTR);
    } else {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        // Length 0 from offset 0 covers the whole file, however far it grows.
        fl.l_len = 0;
        do {
            r = ::fcntl(fd, F_SETLK, &fl);
        } while (r != 0 && errno == EINTR);
    }
    if (r != 0) {
        int err = errno;
        ::close(fd);
        // These codes mean another holder has the lock; other errors leave busy false.
        if (busy) *busy = (err == EWOULDBLOCK || err == EAGAIN || err == EACCES);
        return fail(error, "lock " + path, err);
    }
    return fd;
}

bool ReplaceFileContent(int fd, std::string_view data)
{
    // Truncating does not move the file offset, so without the seek a later write would leave a
    // gap of zeros at the front.
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return false;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        // write may take only part of the data, so the loop continues from what was accepted.
        done += static_cast<size_t>(n);
    }
    return true;
}
