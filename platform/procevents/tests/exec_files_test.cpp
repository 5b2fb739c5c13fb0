/*
 * Tests the path from an exec notice to the name of the program that ran. Hand-built buffers check
 * the fanotify record parser, the executable classifier and the mount list parser, each without
 * the kernel. ExecPathMap is then fed sequences of opens with explicit times, so ageing is tested
 * without sleeping. The last test joins the parts on the real kernel: it opens a source, spawns
 * programs, reaps them and asks for their paths afterwards, and it needs root.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/procevents/exec_files.h"

extern char** environ;

namespace {

using namespace zv::platform;

// One fanotify record as the kernel writes it, `extra` bytes of information
// records after the head.
std::vector<unsigned char> FanRecord(int fd, int pid, uint64_t mask = FAN_OPEN_EXEC,
                                     uint8_t vers = FANOTIFY_METADATA_VERSION, size_t extra = 0,
                                     int32_t event_len = -1)
{
    // An event_len of -1 writes the record's true length. Other values go in as given while the
    // buffer keeps its real size, which lets a case claim a length of 8 or 4096 for a 24-byte
    // record.
    fanotify_event_metadata m{};
    m.event_len = event_len >= 0 ? static_cast<uint32_t>(event_len) : static_cast<uint32_t>(sizeof m + extra);
    m.vers = vers;
    m.metadata_len = sizeof m;
    m.mask = mask;
    m.fd = fd;
    m.pid = pid;
    // The extra bytes are filled with a non-zero pattern, so a parser that took them for another
    // head would not find a plausible one.
    std::vector<unsigned char> out(sizeof m + extra, 0xAB);
    std::memcpy(out.data(), &m, sizeof m);
    return out;
}

std::vector<unsigned char> Cat(std::initializer_list<std::vector<unsigned char>> parts)
{
    std::vector<unsigned char> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(FanotifyParse, RecordsOfExecNoticesTable)
{
    // `unused` lists the descriptors the parser hands back because no record carries them; the
    // caller has to close them, since the kernel opened one for the reader with the event.
    // `ignored` counts what was passed over, and an overflow notice is not part of it.
    struct Case {
        const char* what;
        std::vector<unsigned char> data;
        std::vector<ExecFileRecord> records;
        std::vector<int> unused;
        bool overflow;
        size_t ignored;
    };
    const auto exec7 = FanRecord(7, 100);
    // The walk advances by event_len, not by the size of the head: with 16 extra bytes the first
    // record takes 24 + 16 = 40 bytes, so exec7 is found at offset 40. A length below 24 or past
    // the end of the buffer leaves no way to find the next record. The walk then stops, counts one
    // ignored and keeps the records found before it, as the zero length case shows with {7, 100}.
    const Case cases[] = {
        {"one exec", exec7, {{7, 100}}, {}, false, 0},
        {"two in one read, in order", Cat({exec7, FanRecord(8, 101)}), {{7, 100}, {8, 101}}, {}, false, 0},
        {"information records after the head are passed over", Cat({FanRecord(9, 5, FAN_OPEN_EXEC, 3, 16), exec7}),
         {{9, 5}, {7, 100}}, {}, false, 0},
        {"queue overflow", FanRecord(FAN_NOFD, 0, FAN_Q_OVERFLOW), {}, {}, true, 0},
        {"another event's descriptor is closed", FanRecord(11, 100, FAN_OPEN), {}, {11}, false, 1},
        {"another version", FanRecord(12, 100, FAN_OPEN_EXEC, 2), {}, {12}, false, 1},
        {"no pid", FanRecord(13, 0), {}, {13}, false, 1},
        {"no descriptor", FanRecord(FAN_NOFD, 100), {}, {}, false, 1},
        {"length under the head ends the walk", Cat({FanRecord(14, 1, FAN_OPEN_EXEC, 3, 0, 8), exec7}), {}, {}, false,
         1},
        {"zero length ends the walk", Cat({exec7, FanRecord(15, 1, FAN_OPEN_EXEC, 3, 0, 0)}), {{7, 100}}, {}, false, 1},
        {"length past the read", FanRecord(16, 1, FAN_OPEN_EXEC, 3, 0, 4096), {}, {}, false, 1},
        {"cut head", std::vector<unsigned char>(exec7.begin(), exec7.begin() + 10), {}, {}, false, 1},
        {"empty", {}, {}, {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FanotifyParse p = ParseFanotifyBuffer(c.data.data(), c.data.size());
        EXPECT_EQ(p.records, c.records);
        EXPECT_EQ(p.unused_fds, c.unused);
        EXPECT_EQ(p.overflow, c.overflow);
        EXPECT_EQ(p.ignored, c.ignored);
    }
}

// An ELF image of `cls` (1: 32-bit, 2: 64-bit) and byte order (1: little,
// 2: big) whose program headers have these types.
std::vector<unsigned char> Elf(uint8_t cls, uint8_t data, std::vector<uint32_t> types, uint16_t entsize = 0,
                               uint64_t phoff = 0)
{
    const bool is64 = cls == 2;
    // A given entsize changes just the number written in the header. The entries are still laid
    // out at the true size for the class, 56 or 32 bytes, so header and table can be made to
    // disagree.
    const uint16_t es = entsize ? entsize : (is64 ? 56 : 32);
    const uint64_t off = phoff ? phoff : (is64 ? 64 : 52);
    // Sized to end exactly at the last program header: two entries in a 64-bit image give 64 + 2 *
    // 56 = 176 bytes.
    std::vector<unsigned char> f(static_cast<size_t>(off) + types.size() * (is64 ? 56 : 32), 0);
    std::memcpy(f.data(), "\x7f" "ELF", 4);
    f[4] = cls;
    f[5] = data;
    f[6] = 1;
    // Writes the low n bytes of v in the image's byte order. For v = 1 and n = 2, little-endian
    // sets the byte at `at`, big-endian the one at `at + 1`.
    auto put = [&](size_t at, uint64_t v, size_t n) {
        for (size_t i = 0; i < n; ++i) f[at + (data == 2 ? n - 1 - i : i)] = static_cast<unsigned char>(v >> (8 * i));
    };
    if (f.size() < 64) f.resize(64);
    // The ELF header's program header offset, entry size and entry count, in that order. The
    // offset is 8 bytes wide in a 64-bit file and 4 in a 32-bit one, which moves the later fields
    // as well.
    put(is64 ? 32 : 28, off, is64 ? 8 : 4);
    put(is64 ? 54 : 42, es, 2);
    put(is64 ? 56 : 44, types.size(), 2);
    // The type is the first 4 bytes of a program header in both classes; the rest of the entry
    // stays zero.
    for (size_t i = 0; i < types.size() && off + (i + 1) * (is64 ? 56 : 32) <= f.size(); ++i)
        put(static_cast<size_t>(off) + i * (is64 ? 56 : 32), types[i], 4);
    return f;
}

// The returned reader refers to `bytes` without copying, so the vector must outlive it. Like
// pread, it gives a short count near the end and 0 at or past it, which is how the classifier
// learns that a file is cut.
ReadAtFn Over(const std::vector<unsigned char>& bytes)
{
    return [&bytes](uint64_t off, void* buf, size_t n) -> size_t {
        if (off >= bytes.size()) return 0;
        n = std::min<size_t>(n, bytes.size() - static_cast<size_t>(off));
        std::memcpy(buf, bytes.data() + off, n);
        return n;
    };
}

std::vector<unsigned char> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(ExecImage, KindsTable)
{
    // Program header types from the ELF standard. The interpreter entry is the one that separates
    // ElfWithInterp from Elf; a dynamic section alone does not, as the static case with kDynamic
    // shows.
    constexpr uint32_t kLoad = 1, kInterp = 3, kDynamic = 2;
    struct Case {
        const char* what;
        std::vector<unsigned char> file;
        ExecImageKind kind;
    };
    // The full image has 176 bytes. Cut to 80 it keeps the header and 16 bytes of the first entry,
    // so the first type can still be read but the table is incomplete, and the answer must be
    // Other rather than Elf.
    auto cut = Elf(2, 1, {kLoad, kInterp});
    cut.resize(80);
    // Setting f[34] to 0x10 adds 0x100000 to the table offset, giving 1048640 in a file of 120
    // bytes. The table moved to 4096 is accepted, because it lies whole inside the file: a reader
    // must follow the offset and not assume that the table comes right after the header.
    const Case cases[] = {
        {"script", Bytes("#!/bin/sh\nexit 0\n"), ExecImageKind::Script},
        {"bare #!", Bytes("#!"), ExecImageKind::Script},
        {"one #", Bytes("#"), ExecImageKind::Other},
        {"empty", {}, ExecImageKind::Other},
        {"64-bit little-endian, interpreter", Elf(2, 1, {kLoad, kInterp, kDynamic}), ExecImageKind::ElfWithInterp},
        {"64-bit, static", Elf(2, 1, {kLoad, kDynamic}), ExecImageKind::Elf},
        {"32-bit big-endian, interpreter", Elf(1, 2, {kInterp, kLoad}), ExecImageKind::ElfWithInterp},
        {"32-bit little-endian, static", Elf(1, 1, {kLoad}), ExecImageKind::Elf},
        {"entry size of the other class", Elf(2, 1, {kInterp}, 32), ExecImageKind::Other},
        {"table past the file's end", cut, ExecImageKind::Other},
        {"table far out", [] { auto f = Elf(2, 1, {kInterp}); f[34] = 0x10; return f; }(), ExecImageKind::Other},
        {"table placed later in the file", Elf(2, 1, {kLoad, kInterp}, 0, 4096), ExecImageKind::ElfWithInterp},
        {"unknown class", [] { auto f = Elf(2, 1, {kInterp}); f[4] = 3; return f; }(), ExecImageKind::Other},
        {"unknown byte order", [] { auto f = Elf(2, 1, {kInterp}); f[5] = 0; return f; }(), ExecImageKind::Other},
        {"cut header", [] { auto f = Elf(2, 1, {kInterp}); f.resize(40); return f; }(), ExecImageKind::Other},
        {"no program headers", Elf(2, 1, {}), ExecImageKind::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ClassifyExecImage(Over(c.file)), c.kind);
    }
}

ExecImageKind KindOfFile(const char* path)
{
    // A file that cannot be opened reads as empty, which classifies as Other, so a missing program
    // fails the expectation instead of passing unnoticed.
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ClassifyExecImage(Over(bytes));
}

TEST(ExecImage, TheMachinesOwnPrograms)
{
    EXPECT_EQ(KindOfFile("/bin/true"), ExecImageKind::ElfWithInterp);
    // The dynamic loader names no interpreter of its own. Its open therefore looks like that of a
    // static program, and ExecPathMap has to tell the two apart by what was opened before.
    EXPECT_EQ(KindOfFile("/lib64/ld-linux-x86-64.so.2"), ExecImageKind::Elf);
    EXPECT_EQ(KindOfFile("/sbin/ldconfig"), ExecImageKind::Elf);  // static on Debian
}

TEST(MountPoints, OnePerFilesystemWithEscapesUndone)
{
    // Mount paths carry octal escapes: \040 is 32, a space, and \134 is 92, a backslash. \9 is not
    // octal and stays as written. The relative path, the entry without a major:minor device and
    // the short lines are dropped without ending the parse, and the last line counts although no
    // newline follows it.
    const std::string info =
        "22 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "23 22 0:20 / /proc rw - proc proc rw\n"
        "24 22 0:40 / /mnt/with\\040space\\134x rw - tmpfs t rw\n"
        "25 22 254:0 /srv /srv rw - ext4 /dev/vda rw\n"  // the root's device again: marked through "/"
        "26 22 0:41 / relative rw - tmpfs t rw\n"
        "27 22 nodevice / /x rw\n"
        "short line\n"
        "\n"
        "28 22 0:42 / /bad\\9 rw - tmpfs t rw";
    EXPECT_EQ(ParseMountPoints(info),
              (std::vector<std::string>{"/", "/proc", "/mnt/with space\\x", "/bad\\9"}));
    EXPECT_TRUE(ParseMountPoints("").empty());
}

using Clock = ExecPathMap::Clock;

TEST(ExecPathMap, NamesWhatProcExeWouldSay)
{
    const auto t = Clock::now();
    struct Open {
        ExecImageKind kind;
        const char* path;
    };
    struct Case {
        const char* what;
        std::vector<Open> opens;
        std::optional<std::string> exe;
    };
    using K = ExecImageKind;
    // The order of opens decides the answer. An ElfWithInterp names the pid, and the Elf that
    // follows is its loader and must not replace that name. A Script names nothing yet, since
    // /proc shows the interpreter that runs it: after /tmp/s.sh the answer becomes /usr/bin/dash,
    // and the later ld.so is passed over. Following an interpreted program and its loader, a
    // further ElfWithInterp is a new exec and takes over.
    const Case cases[] = {
        {"dynamic ELF, then its interpreter", {{K::ElfWithInterp, "/usr/bin/true"}, {K::Elf, "/usr/lib/ld.so"}},
         "/usr/bin/true"},
        {"static ELF", {{K::Elf, "/usr/sbin/ldconfig"}}, "/usr/sbin/ldconfig"},
        {"script, its interpreter, that one's interpreter",
         {{K::Script, "/tmp/s.sh"}, {K::ElfWithInterp, "/usr/bin/dash"}, {K::Elf, "/usr/lib/ld.so"}}, "/usr/bin/dash"},
        {"script run by a script", {{K::Script, "/a"}, {K::Script, "/b"}, {K::Elf, "/static-sh"}}, "/static-sh"},
        {"a script whose interpreter is not yet seen", {{K::Script, "/tmp/s.sh"}}, std::nullopt},
        {"a second exec replaces the first",
         {{K::ElfWithInterp, "/usr/bin/env"}, {K::Elf, "/ld"}, {K::ElfWithInterp, "/usr/bin/sleep"}, {K::Elf, "/ld"}},
         "/usr/bin/sleep"},
        {"a loader's own format", {{K::Other, "/opt/app.jar"}}, "/opt/app.jar"},
        {"nothing", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExecPathMap m;
        for (const Open& o : c.opens) m.Opened(42, o.kind, o.path, t);
        EXPECT_EQ(m.Find(42, t), c.exe);
        // Nothing was opened for pid 43, so a name here would mean that entries leak between pids.
        EXPECT_EQ(m.Find(43, t), std::nullopt);
    }
}

TEST(ExecPathMap, BoundedBySizeAndAge)
{
    const auto t = Clock::now();
    // Room for three entries, each good for ten seconds. Five opens leave pids 3, 4 and 5.
    ExecPathMap m(3, std::chrono::seconds(10));
    for (int pid = 1; pid <= 5; ++pid) m.Opened(pid, ExecImageKind::Elf, "/p" + std::to_string(pid), t);
    EXPECT_EQ(m.size(), 3u);
    EXPECT_EQ(m.Find(1, t), std::nullopt);  // the oldest went first
    EXPECT_EQ(m.Find(2, t), std::nullopt);
    EXPECT_EQ(m.Find(5, t), "/p5");

    // An entry renewed is younger than one left alone.
    m.Opened(3, ExecImageKind::Elf, "/p3b", t + std::chrono::seconds(1));
    // Renewing pid 3 moved it behind 4 and 5, so adding pid 6 to the full map pushes out 4.
    // Without the move, 3 would have gone.
    m.Opened(6, ExecImageKind::Elf, "/p6", t + std::chrono::seconds(1));
    EXPECT_EQ(m.Find(3, t + std::chrono::seconds(1)), "/p3b");
    EXPECT_EQ(m.Find(4, t + std::chrono::seconds(1)), std::nullopt);

    // Past its age an entry names nothing, and the next update drops it.
    const auto late = t + std::chrono::seconds(12);
    EXPECT_EQ(m.Find(5, late), std::nullopt);
    // Pid 5 is now 12 seconds old, pids 3 and 6 are 11. They are past the limit of 10, so this
    // update leaves pid 7 alone in the map.
    m.Opened(7, ExecImageKind::Elf, "/p7", late);
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(m.Find(7, late), "/p7");

    // An interpreter skip left by a failed exec does not outlive the age.
    m.Opened(8, ExecImageKind::ElfWithInterp, "/lost", late);
    // Within the age limit this Elf would pass for the loader of /lost and be skipped. Eleven
    // seconds later it has to count as a program of its own.
    m.Opened(8, ExecImageKind::Elf, "/static", late + std::chrono::seconds(11));
    EXPECT_EQ(m.Find(8, late + std::chrono::seconds(11)), "/static");

    m.Forget(7);
    EXPECT_EQ(m.Find(7, late), std::nullopt);
}

TEST(ExecPathMap, RepeatedUpdatesOfOnePidStayBounded)
{
    const auto t = Clock::now();
    ExecPathMap m(4);
    // The time does not move, so ageing cannot hide growth: the size stays at 1 just because an
    // update replaces the pid's entry.
    for (int i = 0; i < 10000; ++i) m.Opened(9, ExecImageKind::Elf, "/x", t);
    EXPECT_EQ(m.Find(9, t), "/x");
    EXPECT_EQ(m.size(), 1u);
}

// ---- on the real kernel ----

struct Spawned {
    // Stays -1 when the spawn fails, which the caller's check for a positive pid catches.
    pid_t pid = -1;
    std::string live_exe;  // /proc/<pid>/exe read while it ran, when it still did
};

Spawned SpawnAndReap(std::vector<std::string> args)
{
    std::vector<char*> argv;
    // The pointers lead into `args`, which is held by value and so lives until the spawn is done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Spawned s;
    // posix_spawn returns once the child's exec has succeeded.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // Sends the child's standard output to /dev/null, so that what ldconfig prints does not mix
    // with the test's own output.
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&s.pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (rc != 0) return {};
    char buf[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(s.pid) + "/exe";
    // A quick child may have exited by now, and a zombie's exe link cannot be read. live_exe then
    // stays empty, so it serves just for the cases that run a while.
    ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    if (n > 0) s.live_exe.assign(buf, static_cast<size_t>(n));
    int status = 0;
    // Must come after the readlink: reaping removes the pid from /proc, which is the state the
    // caller wants to test.
    waitpid(s.pid, &status, 0);
    return s;
}

// Resolves symbolic links, because the exe link and the notices name the file finally reached:
// /bin/sh is commonly a link to another shell.
std::string RealPath(const char* p)
{
    char buf[PATH_MAX];
    return realpath(p, buf) ? buf : "";
}

TEST(ExecFilesLinux, NamesShortLivedProgramsAfterTheyHaveGone)
{
    if (geteuid() != 0) GTEST_SKIP() << "fanotify's exec notices need root (CAP_SYS_ADMIN)";
    // The source has to be open before the first spawn, since the kernel sends notices just for
    // what happens after marking.
    auto src = MakeExecFileSource();
    std::string error;
    ASSERT_TRUE(src->Open(error)) << error;
    EXPECT_STREQ(src->Name(), "fanotify");

    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("zv-execfiles-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string script = (dir / "quick.sh").string();
    const std::string slow_script = (dir / "slow.sh").string();
    {
        // The streams are temporaries, closed at the end of their statements. That matters before
        // the spawn: Linux refuses to execute a file that is still open for writing.
        std::ofstream(script) << "#!/bin/sh\nexit 0\n";
        std::ofstream(slow_script) << "#!/bin/sh\nread x < /dev/null; sleep 0.2\n";
    }
    chmod(script.c_str(), 0755);
    chmod(slow_script.c_str(), 0755);

    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::string exe;  // empty: what the live process's link said
    };
    const std::vector<Case> cases = {
        {"a plain binary gone at once", {"/bin/true"}, RealPath("/bin/true")},
        {"a static binary", {"/sbin/ldconfig", "--version"}, RealPath("/sbin/ldconfig")},
        {"a script gone at once: its interpreter", {script}, RealPath("/bin/sh")},
        {"a plain binary read while it ran", {"/usr/bin/sleep", "0.2"}, ""},
        {"a script read while it ran", {slow_script}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Spawned s = SpawnAndReap(c.argv);
        ASSERT_GT(s.pid, 0);
        const std::string want = c.exe.empty() ? s.live_exe : c.exe;
        // For the cases without a fixed path this checks that the live link was really read;
        // otherwise the comparison below would have nothing to compare with.
        ASSERT_FALSE(want.empty());
        // Reaped: /proc no longer has it, the notices still name it.
        EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(s.pid)));
        EXPECT_EQ(src->ExecPath(s.pid), want);
        // Forgetting a pid drops its name at once, so a later process with the same number does
        // not inherit it.
        src->Forget(s.pid);
        EXPECT_EQ(src->ExecPath(s.pid), std::nullopt);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
