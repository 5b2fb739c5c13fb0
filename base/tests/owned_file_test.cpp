/*
 * Checks that opening or locking a path gives a descriptor on a regular file of the caller's own,
 * whatever stood there before, and that a directory there is an error. The cases first plant
 * something at the one path under the fixture's directory, then call OpenOwnedFile or
 * LockOwnedFile and look at the entry, its content and the lock result. Descriptors are closed by
 * the test that got them, and for flock that close is also what lets the next attempt succeed.
 */
#include "base/owned_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <fstream>

#include "log_fixture.h"

namespace {

class OwnedFile : public ScratchDir {
protected:
    std::string path() const { return dir + "/lock"; }
    // Uses lstat so that a symbolic link left at the path is judged itself, not its target. The
    // mask 07777 keeps the setuid, setgid and sticky bits, so a stray one of those also fails the
    // comparison. A missing entry gives 0.
    static mode_t mode_of(const std::string& p)
    {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
    // A link to a regular file fails S_ISREG under lstat, and a second name for the victim's inode
    // fails the link count.
    static bool regular_with_one_link(const std::string& p)
    {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
    }
};

TEST_F(OwnedFile, MissingFileIsCreatedWithExactlyTheModeWhateverTheUmask)
{
    // A plain open with mode 0644 under umask 077 would create 0600, so the mode has to be set
    // apart from creation.
    for (mode_t umask_value : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        ::unlink(path().c_str());
        // The umask belongs to the whole process, so it is put back before an assertion can leave
        // the test.
        mode_t old = ::umask(umask_value);
        std::string error;
        int fd = OpenOwnedFile(path(), O_RDWR, 0644, &error);
        ::umask(old);
        ASSERT_GE(fd, 0) << error;
        EXPECT_EQ(mode_of(path()), 0644u) << "umask " << umask_value;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        ::close(fd);
    }
}

TEST_F(OwnedFile, OwnFileIsReusedAndAWideModeNarrowed)
{
    // The temporary stream is destroyed at the end of the statement, so the text is on file before
    // the chmod and the open.
    std::ofstream(path()) << "kept";
    ::chmod(path().c_str(), 0777);
    struct stat before {};
    ::stat(path().c_str(), &before);
    int fd = OpenOwnedFile(path(), O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    struct stat after {};
    ::fstat(fd, &after);
    // The same inode shows reuse rather than replacement; the content check below shows it wasn't
    // truncated either.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(mode_of(path()), 0644u);
    EXPECT_EQ(slurp(path()), "kept");
    ::close(fd);
}

// Each planted entry must be replaced by a fresh file of ours while what it
// pointed at stays exactly as it was.
struct Planted {
    const char* name;
    std::function<void(const std::string& path, const std::string& victim)> plant;
};

TEST_F(OwnedFile, StrayEntriesAreReplacedAndTheirTargetsLeftAlone)
{
    const Planted cases[] = {
        {"symbolic link", [](const std::string& p, const std::string& v) { ASSERT_EQ(::symlink(v.c_str(), p.c_str()), 0); }},
        {"dangling link",
         [](const std::string& p, const std::string& v) { ASSERT_EQ(::symlink((v + ".none").c_str(), p.c_str()), 0); }},
        {"hard link", [](const std::string& p, const std::string& v) { ASSERT_EQ(::link(v.c_str(), p.c_str()), 0); }},
        {"fifo", [](const std::string& p, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }},
    };
    for (const Planted& c : cases) {
        SCOPED_TRACE(c.name);
        std::string victim = dir + "/victim";
        std::ofstream(victim) << "precious";
        ::chmod(victim.c_str(), 0600);
        ::unlink(path().c_str());
        c.plant(path(), victim);
        // The first pass meets the planted entry, the second the regular file which that pass
        // left, so replacement and reuse are tested in turn.
        for (int access : {O_RDWR, O_WRONLY}) {
            std::string error;
            int fd = OpenOwnedFile(path(), access, 0600, &error);
            ASSERT_GE(fd, 0) << error;
            EXPECT_TRUE(ReplaceFileContent(fd, "ours"));
            ::close(fd);
        }
        EXPECT_TRUE(regular_with_one_link(path()));
        EXPECT_EQ(slurp(path()), "ours");
        EXPECT_EQ(slurp(victim), "precious");
        EXPECT_EQ(mode_of(victim), 0600u);
        // Creating a file through the dangling link would have brought this target into being.
        EXPECT_FALSE(std::filesystem::exists(victim + ".none"));
        ::unlink(victim.c_str());
    }
}

TEST_F(OwnedFile, AnotherUsersFileIsReplaced)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
    std::ofstream(path()) << "theirs";
    ASSERT_EQ(::chown(path().c_str(), 65534, 65534), 0);
    // The lock is taken on the old inode. The replacement is a new inode, so this lock must not
    // make the call below busy.
    int held = ::open(path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    // Starts as true, so the false expected below proves that the call wrote it.
    bool busy = true;
    std::string error;
    int fd = LockOwnedFile(path(), 0644, OwnedLock::kFlockExclusive, &busy, &error);
    ASSERT_GE(fd, 0) << error;
    EXPECT_FALSE(busy);
    struct stat st {};
    ::fstat(fd, &st);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(slurp(path()), "");
    ::close(fd);
    ::close(held);
}

TEST_F(OwnedFile, DirectoryAtThePathIsAnErrorAndStays)
{
    ASSERT_EQ(::mkdir(path().c_str(), 0755), 0);
    std::string error;
    EXPECT_EQ(OpenOwnedFile(path(), O_RDWR, 0644, &error), -1);
    EXPECT_NE(error.find(path()), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(path()));
}

TEST_F(OwnedFile, FlockIsBusyWhileAnotherDescriptionHoldsIt)
{
    bool busy = true;
    int first = LockOwnedFile(path(), 0644, OwnedLock::kFlockExclusive, &busy);
    ASSERT_GE(first, 0);
    EXPECT_FALSE(busy);
    // A flock lock belongs to the open file description, so a second open conflicts even within
    // one process.
    EXPECT_EQ(LockOwnedFile(path(), 0644, OwnedLock::kFlockExclusive, &busy), -1);
    EXPECT_TRUE(busy);
    ::close(first);
    int again = LockOwnedFile(path(), 0644, OwnedLock::kFlockExclusive, &busy);
    EXPECT_GE(again, 0);
    ::close(again);
}

TEST_F(OwnedFile, RecordLockIsBusyWhileAnotherProcessHoldsIt)
{
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    // Record locks belong to a process and don't conflict within it, so the holder has to be a
    // child.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child closes its copy of release[1], or its read below would never see end of file.
    if (pid == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        int fd = LockOwnedFile(path(), 0644, OwnedLock::kRecordWrite);
        char c = fd >= 0 ? 'y' : 'n';
        if (::write(ready[1], &c, 1) != 1) ::_exit(2);
        ssize_t ignored = ::read(release[0], &c, 1);  // holds until the parent closes the pipe
        (void)ignored;
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char c = 0;
    // Blocks until the child has tried its lock, so the parent's attempt can't come first.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    bool busy = false;
    EXPECT_EQ(LockOwnedFile(path(), 0644, OwnedLock::kRecordWrite, &busy), -1);
    EXPECT_TRUE(busy);
    ::close(release[1]);
    int status = 0;
    // The child's exit drops its lock; waiting for it makes sure of that before the retry.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(ready[0]);
    int fd = LockOwnedFile(path(), 0644, OwnedLock::kRecordWrite, &busy);
    EXPECT_GE(fd, 0);
    ::close(fd);
}

TEST_F(OwnedFile, ReplacedContentIsExactlyTheNewText)
{
    int fd = OpenOwnedFile(path(), O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ReplaceFileContent(fd, "a much longer first text"));
    // Five characters after 24: without truncating and rewinding, the old tail would remain or the
    // new text would land behind it.
    EXPECT_TRUE(ReplaceFileContent(fd, "short"));
    ::close(fd);
    EXPECT_EQ(slurp(path()), "short");
    EXPECT_EQ(mode_of(path()), 0600u);
}

}  // namespace
