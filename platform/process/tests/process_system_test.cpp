/*
 * Tests how a process, a console session and the far end of a TCP connection are each traced to a
 * user id. The parser tests feed fixed texts, the ProcessTree test puts session files under a
 * scratch root, and the remaining Linux tests ask the running kernel about this process and about
 * loopback sockets. Throughout, kNoUid stands for "no answer", which keeps a failed lookup apart
 * from user 0. The last test swaps the process-wide system for a fake and back.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/process/fake_process_system.h"
#include "platform/process/linux_process_system.h"

namespace {

using namespace zv::platform;

TEST(ProcessParsers, StatusRealUidIsTheFirstUidField)
{
    struct Case {
        const char* text;
        int64_t uid;
    };
    // A negative number, trailing letters and a value too large for 64 bits all give no uid, never
    // a shortened or wrapped one.
    const Case cases[] = {
        {"Name:\tbash\nUid:\t1000\t0\t0\t0\nGid:\t1\n", 1000},
        {"Uid:\t0\t1000\t1000\t1000\n", 0},
        {"Name:\tx\n", kNoUid},
        {"Uid:\n", kNoUid},
        {"Uid:\t-5\t0\n", kNoUid},
        {"Uid:\t12a\t0\n", kNoUid},
        {"Uid:\t99999999999999999999\n", kNoUid},
        {"", kNoUid},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseStatusRealUid(c.text).value_or(kNoUid), c.uid) << c.text;
    EXPECT_EQ(ParseStatusName("Name:\tvynvpn-cli\nUid:\t0\n"), "vynvpn-cli");
}

TEST(ProcessParsers, ConsoleSessionIsTheActiveOneOnSeat0)
{
    struct Case {
        const char* text;
        bool console;
    };
    // The second row shows that STATE and CLASS may be absent; a CLASS of greeter still rules a
    // session out, although it is active on seat0.
    const Case cases[] = {
        {"UID=1000\nUSER=alice\nACTIVE=1\nSTATE=active\nCLASS=user\nSEAT=seat0\n", true},
        {"UID=1000\nACTIVE=1\nSEAT=seat0\n", true},
        {"UID=1000\nACTIVE=0\nSTATE=online\nSEAT=seat0\n", false},
        {"UID=1000\nACTIVE=1\nSTATE=active\n", false},                 // remote, no seat
        {"UID=1000\nACTIVE=1\nSEAT=seat1\n", false},
        {"UID=120\nACTIVE=1\nSEAT=seat0\nCLASS=greeter\n", false},
        {"ACTIVE=1\nSEAT=seat0\n", false},                             // no user
        {"UID=x\nACTIVE=1\nSEAT=seat0\n", false},
    };
    for (const Case& c : cases) {
        auto r = ParseSessionFile(c.text);
        ASSERT_TRUE(r.has_value()) << c.text;
        EXPECT_EQ(IsActiveConsoleSession(*r), c.console) << c.text;
    }
    EXPECT_FALSE(ParseSessionFile("no pairs here").has_value());
}

TEST(ProcessParsers, ProcNetTcpRowsMatchBothEnds)
{
    // A loopback connection has one row for each end, with the addresses swapped and each row
    // carrying its own socket's user. Here port C350 (50000) belongs to user 1000 and port 40DC
    // (16604) to root, so swapping the arguments changes the answer.
    const char table[] =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:40DC 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
        "   1: 0100007F:C350 0100007F:40DC 01 00000000:00000000 00:00000000 00000000  1000        0 2 1\n"
        "   2: 0100007F:40DC 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 3 1\n"
        "   3: short\n";
    EXPECT_EQ(FindUidInProcNetTcp(table, "0100007F:C350", "0100007F:40DC"), 1000);
    EXPECT_EQ(FindUidInProcNetTcp(table, "0100007f:c350", "0100007f:40dc"), 1000);
    EXPECT_EQ(FindUidInProcNetTcp(table, "0100007F:40DC", "0100007F:C350"), 0);
    EXPECT_EQ(FindUidInProcNetTcp(table, "0100007F:1111", "0100007F:40DC"), kNoUid);
    EXPECT_EQ(FindUidInProcNetTcp("", "a", "b"), kNoUid);
    in_addr lo{htonl(INADDR_LOOPBACK)};
    EXPECT_EQ(ProcNetAddressText(&lo, 4, 16604), "0100007F:40DC");
}

// Gives each test its own root folder with an empty session directory, so that LinuxProcessSystem
// reads these files in place of the machine's.
class ProcessTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/zv_process_tree_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        std::filesystem::create_directories(root + "/run/systemd/sessions");
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    void Write(const std::string& rel, const std::string& text) { std::ofstream(root + "/" + rel) << text; }
    std::string root;
};

TEST_F(ProcessTree, ActiveConsoleUserFromTheSessionFiles)
{
    LinuxProcessSystem sys(root);
    EXPECT_EQ(sys.ActiveConsoleUid(), kNoUid);
    Write("run/systemd/sessions/3", "UID=1001\nACTIVE=0\nSEAT=seat0\nSTATE=online\n");
    Write("run/systemd/sessions/5", "UID=1002\nACTIVE=1\nSTATE=active\n");
    Write("run/systemd/sessions/c1", "UID=120\nACTIVE=1\nSEAT=seat0\nCLASS=greeter\n");
    // None of the three qualifies: the first is inactive, the second has no seat and the third is
    // a greeter.
    EXPECT_EQ(sys.ActiveConsoleUid(), kNoUid);
    Write("run/systemd/sessions/7", "UID=1003\nACTIVE=1\nSEAT=seat0\nSTATE=active\nCLASS=user\n");
    // The content alone would qualify as user 9, so the file has to be passed over for its name.
    Write("run/systemd/sessions/7.ref", "UID=9\nACTIVE=1\nSEAT=seat0\n");
    EXPECT_EQ(sys.ActiveConsoleUid(), 1003);
}

TEST(LinuxProcessSystem, ListsThisProcessWithItsUserAndExecutable)
{
    LinuxProcessSystem sys;
    bool found = false;
    for (const ProcessEntry& p : sys.ListProcesses()) {
        if (p.pid != ::getpid()) continue;
        found = true;
        EXPECT_EQ(p.real_uid, static_cast<int64_t>(::getuid()));
        // This ties the test to the name of its binary: renaming the test program breaks it.
        EXPECT_EQ(p.exe_name, "platform_tests");
    }
    EXPECT_TRUE(found);
}

// A listening socket on loopback and the accepted end of a connection made
// by `dial` (which runs in this process or a child).
struct Loopback {
    int listener = -1;
    // Stays 0 when bind, listen or getsockname fails, which is how the tests notice a failed
    // setup.
    uint16_t port = 0;
    Loopback()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port is left at 0, so the kernel picks a free one and getsockname reads it back.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 4) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
    }
    ~Loopback() { ::close(listener); }
};

// Returns a connected socket that the caller must close, or -1 when the connection fails.
int Dial(uint16_t port)
{
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

TEST(LinuxProcessSystem, PeerOfALoopbackConnectionIsThisUser)
{
    Loopback l;
    ASSERT_NE(l.port, 0);
    // The kernel completes the connection from the listen queue, so one thread can connect first
    // and accept afterwards.
    int c = Dial(l.port);
    ASSERT_GE(c, 0);
    int s = ::accept4(l.listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(s, 0);
    LinuxProcessSystem sys;
    // Each lookup method is checked on its own first, since the combined call could hide the
    // failure of one behind the other.
    EXPECT_EQ(sys.PeerUidBySockDiag(s), static_cast<int64_t>(::getuid()));
    EXPECT_EQ(sys.PeerUidByProcNet(s), static_cast<int64_t>(::getuid()));
    EXPECT_EQ(sys.PeerUidOfConnection(s), static_cast<int64_t>(::getuid()));
    EXPECT_EQ(sys.PeerUidOfConnection(-1), kNoUid);
    ::close(c);
    ::close(s);
}

TEST(LinuxProcessSystem, PeerOfAnotherUsersConnectionIsThatUser)
{
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    Loopback l;
    ASSERT_NE(l.port, 0);
    // No data goes through this pipe. The child blocks in read until every write end is closed, so
    // it must close its own copy or it would wait forever.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(go[1]);
        // The group goes first: once the user is no longer root, the process may not change its
        // group ids.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        int c = Dial(l.port);
        char b;
        // Holds the connection until the parent is done (or gone).
        (void)!::read(go[0], &b, 1);
        ::close(c);
        ::_exit(0);
    }
    ::close(go[0]);
    int s = ::accept4(l.listener, nullptr, nullptr, SOCK_CLOEXEC);
    LinuxProcessSystem sys;
    // Both lookups run before the parent closes its write end, while the child still holds its
    // side of the connection open.
    int64_t diag = sys.PeerUidBySockDiag(s);
    int64_t net = sys.PeerUidByProcNet(s);
    ::close(go[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(s);
    EXPECT_EQ(diag, 65534);
    EXPECT_EQ(net, 65534);
}

TEST(ProcessSystem, FakeCanBeInstalledAndRemoved)
{
    FakeProcessSystem fake;
    fake.console_uid = 1000;
    SetProcessSystem(&fake);
    EXPECT_EQ(ProcessSystem().ActiveConsoleUid(), 1000);
    // The fake is a local object, so it must be uninstalled before the test returns and destroys
    // it.
    SetProcessSystem(nullptr);
    EXPECT_NE(&ProcessSystem(), static_cast<IProcessSystem*>(&fake));
}

}  // namespace
