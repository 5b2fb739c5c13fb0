// Files the daemon keeps in folders other users can write to (the lock files
// in /tmp, the state dump in the log folder). Such a file is used only when it
// is a regular file of this effective user with a single link, reached
// without following a link; anything else found at the path (a planted
// symbolic or hard link, another user's file, a FIFO) is removed and a fresh
// file made with O_EXCL, so nobody can redirect our writes or fake our lock.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// Rounds of "remove the stray entry, create afresh" before giving up, so a
// process that keeps planting entries cannot hold us in a loop.
constexpr int kOwnedFileMaxTries = 4;

// Opens `path` for `access` (O_RDWR or O_WRONLY), creating it when missing.
// The file ends with exactly `mode` (whatever the umask; an older file of ours
// with other bits is corrected). Returns a close-on-exec descriptor, or -1 with
// `error` (when given) saying why.
int OpenOwnedFile(const std::string& path, int access, mode_t mode, std::string* error = nullptr);

// How a lock file is held.
enum class OwnedLock {
    kFlockExclusive,  // flock(LOCK_EX | LOCK_NB)
    kRecordWrite,     // fcntl(F_SETLK) write lock over the whole file
};

// Opens `path` as above and takes the lock without waiting. Returns the
// descriptor that holds the lock (keep it open as long as the lock should
// last), or -1; `busy` (when given) is true when another process holds it.
int LockOwnedFile(const std::string& path, mode_t mode, OwnedLock kind, bool* busy = nullptr,
                  std::string* error = nullptr);

// Replaces the whole content of the open file `fd` with `data`. False when the
// file could not be truncated or not every byte was written.
bool ReplaceFileContent(int fd, std::string_view data);
