/*
 * Checks process records against three backgrounds: real files on a temporary PATH, a fake process
 * tree, and the running machine. The first tests cover program lookup, hashing, signing
 * information and the kernel version. The fixture tests build records from the rows that SetUp
 * adds before each of them, and the last test uses real pids, one of them a reaped child.
 * TempPathDirs changes PATH for the whole test process, so it has to exist before a bare name is
 * looked up.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "plugins/procwatch/process_record.h"
#include "plugins/procwatch/tests/plugin_test_support.h"

namespace {

using namespace procwatch;
using namespace procwatch_test;

// A temporary folder of files, and PATH pointing into it while the object lives.
class TempPathDirs {
public:
    TempPathDirs()
    {
        // mkdtemp replaces the X's inside the string itself, so root can only be taken from it
        // after the call.
        std::string tmpl = (std::filesystem::temp_directory_path() / "zv_path_XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
        std::filesystem::create_directories(root / "a");
        std::filesystem::create_directories(root / "b");
        // PATH is copied because the setenv that follows may invalidate the pointer from getenv.
        // The new value has the form root/a::root/b, so a search that goes on past the first
        // folder also meets an empty entry.
        if (const char* p = std::getenv("PATH")) saved = p;
        ::setenv("PATH", ((root / "a").string() + "::" + (root / "b").string()).c_str(), 1);
    }
    ~TempPathDirs()
    {
        ::setenv("PATH", saved.c_str(), 1);
        // With an error_code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::string File(const std::string& rel, const std::string& text, mode_t mode)
    {
        auto p = root / rel;
        // The unnamed stream is closed at the end of this statement, so the text is on file before
        // the mode changes. Writing to an existing name replaces its content, and chmod sets the
        // exact mode whatever the umask is.
        std::ofstream(p, std::ios::binary) << text;
        ::chmod(p.c_str(), mode);
        return p.string();
    }
    std::filesystem::path root;
    std::string saved;
};

TEST(ProcessUtilities, WhichFindsTheFirstExecutableOnPath)
{
    TempPathDirs dirs;
    // Folder a comes first on PATH, but its file lacks the execute bit, so the search must go on
    // to b. Once the file is rewritten with mode 0755, the same lookup has to give a.
    dirs.File("a/tool", "not executable", 0644);
    std::string b = dirs.File("b/tool", "#!/bin/sh\n", 0755);
    EXPECT_EQ(PI_which("tool"), b);
    std::string a = dirs.File("a/tool", "#!/bin/sh\n", 0755);
    EXPECT_EQ(PI_which("tool"), a);
    EXPECT_FALSE(PI_which("nowhere-to-be-found"));
    EXPECT_FALSE(PI_which(""));

    Binary found("tool");
    EXPECT_EQ(found.path, a);
    EXPECT_EQ(found.name, "tool");
    ASSERT_TRUE(found.attributes);
    // The script is nine characters and a newline, hence 10 bytes. The mask below drops the file
    // type bits from the mode.
    EXPECT_EQ(found.attributes->size, 10u);
    EXPECT_EQ(found.attributes->mode & 0777, 0755u);

    // A name that cannot be resolved stays as the path, and asking for its icon must leave the
    // icon unset.
    Binary lost("nowhere-to-be-found");
    EXPECT_EQ(lost.path, "nowhere-to-be-found");
    EXPECT_FALSE(lost.attributes);
    EXPECT_FALSE(lost.bundle);
    EXPECT_TRUE(lost.metadata.empty());
    lost.getIcon();
    EXPECT_FALSE(lost.icon);
}

TEST(ProcessUtilities, Sha256IsUpperCaseHexAndTheIdentifierWithoutASignature)
{
    TempPathDirs dirs;
    Binary abc(dirs.File("a/abc", "abc", 0644));
    abc.generateHash();
    EXPECT_EQ(abc.sha256, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    Binary empty(dirs.File("a/empty", "", 0644));
    empty.generateHash();
    EXPECT_EQ(empty.sha256, "");
    EXPECT_EQ(SHA256OfFile("/nonexistent/file"), "");

    Binary id(dirs.File("a/id", "abc", 0644));
    // generateHash is not called first here: generateIdentifier has to fill in signingInfo and
    // obtain the content hash by itself.
    id.generateIdentifier();
    ASSERT_TRUE(id.signingInfo);
    EXPECT_EQ(id.signingInfo->signatureStatus, kSignatureUnsupported);
    EXPECT_EQ(id.identifier, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

TEST(ProcessUtilities, SigningInformationKeepsItsShape)
{
    SigningInfo info = extractSigningInfo(getpid(), std::nullopt, 0);
    EXPECT_NE(info.signatureStatus, 0);
    EXPECT_FALSE(info.signatureSigner);
    EXPECT_FALSE(info.signatureIdentifier);
    EXPECT_FALSE(info.signatureEntitlements);
    EXPECT_TRUE(info.signatureAuthorities.empty());
    EXPECT_EQ(info.description(), "{signatureStatus = -4}");
    EXPECT_EQ(extractSigner(CodeRef{getpid(), {}}, 0, true), kSignerNone);
    EXPECT_TRUE(extractSigningAuths(info).empty());
}

TEST(ProcessUtilities, KernelVersionFromUname)
{
    auto v = PI_getOSVersion();
    ASSERT_TRUE(v);
    EXPECT_GE(v->at("majorVersion"), 3);
    EXPECT_GE(v->at("minorVersion"), 0);
    EXPECT_TRUE(PI_isSupportedOS());
}

class ProcessOnFakeTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Pid 50 hangs under 40 and 40 under 1, while 60 hangs directly under 1. The tests below
        // rely on these exact pids and parents.
        tree.Add({.pid = 1, .ppid = 0, .comm = "systemd", .exe = "/usr/lib/systemd/systemd", .argv = {"/sbin/init"}, .start = 1});
        tree.Add({.pid = 40, .ppid = 1, .comm = "bash", .exe = "/usr/bin/bash", .argv = {"-bash"}, .start = 100, .uid = 1000});
        tree.Add({.pid = 50, .ppid = 40, .comm = "make", .exe = "/usr/bin/make", .argv = {"make", "-j4", "all"}, .start = 200,
                  .uid = 1000});
        // Another user's process: its executable's link cannot be read.
        tree.Add({.pid = 60, .ppid = 1, .comm = "sshd", .argv = {"/usr/sbin/sshd", "-D"}, .start = 300});
    }
    InstalledProcTree tree;
};

TEST_F(ProcessOnFakeTree, AncestorsEndWithOneAndPidOneHasNone)
{
    auto make = Process::init(50);
    ASSERT_TRUE(make);
    EXPECT_EQ(make->ppid, 40);
    EXPECT_EQ(make->uid, 1000u);
    EXPECT_EQ(make->path, "/usr/bin/make");
    EXPECT_EQ(make->arguments, (std::vector<std::string>{"make", "-j4", "all"}));
    // Ancestors run from the nearest upwards without the process itself: 50 has parent 40, whose
    // parent is 1, and the walk ends there without adding 0.
    EXPECT_EQ(make->ancestors, (std::vector<int>{40, 1}));
    ASSERT_TRUE(make->binary);
    EXPECT_EQ(make->binary->name, "make");

    auto init = Process::init(1);
    ASSERT_TRUE(init);
    EXPECT_EQ(init->ppid, 0);
    EXPECT_TRUE(init->ancestors.empty());
}

TEST_F(ProcessOnFakeTree, GoneProcessesGiveNoRecordAndEmptyFields)
{
    EXPECT_FALSE(Process::init(999));
    EXPECT_EQ(Process::getParentID(999), -1);
    // The record is filled by hand because init gives none for pid 999; this way each getter's own
    // failure result is seen.
    Process p;
    p.pid = 999;
    p.getUser();
    p.pathFromPid();
    p.getArgs();
    p.enumerateAncestors();
    // The unknown uid is the largest value, since 0 would mean root.
    EXPECT_EQ(p.uid, UINT32_MAX);
    EXPECT_EQ(p.path, "");
    EXPECT_TRUE(p.arguments.empty());
    EXPECT_TRUE(p.ancestors.empty());
    EXPECT_EQ(PI_enumerateProcesses(), (std::vector<unsigned>{1, 40, 50, 60}));
}

TEST_F(ProcessOnFakeTree, WithoutTheExecutableLinkTheArgumentAreaNamesIt)
{
    auto sshd = Process::init(60);
    ASSERT_TRUE(sshd);
    // The row for pid 60 has no exe, so the path comes from its first argument, without the "-D"
    // that follows.
    EXPECT_EQ(sshd->path, "/usr/sbin/sshd");
    EXPECT_NE(sshd->description().find("pid: 60\npath: /usr/sbin/sshd\n"), std::string::npos);
}

TEST(ProcessOnMachine, AliveUntilReaped)
{
    Process self;
    self.pid = getpid();
    EXPECT_TRUE(self.isProcessAlive());
    pid_t child = fork();
    // _exit skips the exit handlers and stdio buffers that the child inherited from the test
    // program.
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    // Until it is waited for, an exited child stays a zombie that still holds its pid; only after
    // this call is the pid really gone.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    Process gone;
    gone.pid = child;
    EXPECT_FALSE(gone.isProcessAlive());
    auto me = Process::init(getpid());
    ASSERT_TRUE(me);
    EXPECT_EQ(me->ppid, getppid());
    EXPECT_FALSE(me->ancestors.empty());
}

}  // namespace
