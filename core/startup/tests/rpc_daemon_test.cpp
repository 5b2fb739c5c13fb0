// The daemon program with its local RPC, run as root in a network namespace
// of the test's own (the RPC ports are fixed), tried as a new user would.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>

#include "base/urlcode.h"
#include "netbase/tests/temp_dir.h"
#include "simple-rpc/rpc_wire.h"
#include "testing/child_process.h"
#include "testing/netlab/scoped_netns.h"

namespace {

using namespace std::chrono_literals;
using zvtest::ChildProcess;
using zvtest::WaitUntil;

// Upper bound for waiting on start, log lines and the end of a process; the waits are tied to
// conditions, so it is no fixed delay.
constexpr auto kLimit = 30s;

// A file that cannot be opened reads as empty text. Log() can therefore be polled before the
// daemon has created its log.
std::string ReadAll(const std::string& path)
{
    std::string out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    // Ends on 0 at the end of the file and on -1 after an error, keeping what was read so far.
    // Appending by length preserves zero bytes.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

bool Contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Gives each test its own network namespace and temporary directory. The daemons are local to the
// test bodies, so they are gone before the fixture's members are destroyed.
class RpcDaemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!zv_test::RunningAsRoot()) GTEST_SKIP() << "needs root for a network namespace of its own";
        // Must come before a daemon is started or a socket opened: the ports 16604 and 16605 are
        // fixed and would otherwise be those of the host.
        netns = std::make_unique<zv_test::ScopedNetns>();
        ASSERT_TRUE(netns->ok()) << netns->error();
        lockdir = tmp.File("lock");
        ASSERT_EQ(::mkdir(lockdir.c_str(), 0755), 0);
        // Where the unprivileged client runs from.
        ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    }
    std::string Log() const { return ReadAll(tmp.File("log") + "/vynvpnsvr.log"); }

    // Log and lock directories lie in the temporary directory, and a test's own options come after
    // them.
    void Start(ChildProcess& c, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args{ZV_DAEMON_PROGRAM, "-p", tmp.File("log"), "--lockdir", lockdir};
        for (auto& e : extra) args.push_back(e);
        ASSERT_TRUE(c.Start(args, tmp.path(), "daemon"));
    }
    void StartServing(ChildProcess& c, std::vector<std::string> extra = {})
    {
        Start(c, std::move(extra));
        // The wait also ends when the daemon exits, so a failed start is reported at once instead
        // of after the whole limit. The check of running() that follows tells the two endings
        // apart.
        ASSERT_TRUE(WaitUntil([&] { return Contains(Log(), "[ServiceMainRpc] start rpc server Ok") || c.WaitFor(0ms); },
                              kLimit))
            << Log();
        ASSERT_TRUE(c.running()) << c.Stderr() << Log();
    }

    // A pointer, because the namespace may only be created after SetUp has checked for root.
    std::unique_ptr<zv_test::ScopedNetns> netns;
    netbase_test::TempDir tmp;
    std::string lockdir;
};

TEST_F(RpcDaemon, ServesLocksHeartbeatsRefusesOthersAndStopsWithANotice)
{
    ChildProcess d;
    StartServing(d, {"-A"});
    ASSERT_TRUE(WaitUntil([&] { return Contains(Log(), "[ServiceMainRpc] no need to auto login"); }, kLimit)) << Log();

    // The RPC-ready lock: another process sees the daemon's write lock.
    std::string lock = lockdir + "/vynvpnsvr_rpc_mutex";
    // The lock file is polled for separately; the log line waited for above does not say that it
    // exists.
    ASSERT_TRUE(WaitUntil([&] { return ::access(lock.c_str(), F_OK) == 0; }, kLimit));
    int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The zeroed l_start and l_len together with SEEK_SET cover the whole file.
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    // F_GETLK takes no lock. It asks whether this read lock would conflict and overwrites fl with
    // the lock in the way, or sets l_type to F_UNLCK if there is none. A process does not conflict
    // with its own record locks, so the question has to come from outside the daemon.
    ASSERT_EQ(::fcntl(fd, F_GETLK, &fl), 0);
    ::close(fd);
    EXPECT_EQ(fl.l_type, F_WRLCK);
    EXPECT_EQ(fl.l_pid, d.pid());

    // A queue and a subscription get the heartbeat, with only the check in it.
    rpc::wire::blocking_connection q, c;
    // Port 16605 holds the queue and 16604 takes the calls. The body of the queue's greeting is a
    // text that the subscription must hand back, which is how the daemon ties the two connections
    // together.
    ASSERT_TRUE(q.connect("127.0.0.1", 16605, 5000)) << q.error();
    rpc::wire::message_reader::item greeting;
    ASSERT_TRUE(q.read(greeting, 5000));
    ASSERT_TRUE(c.connect("127.0.0.1", 16604, 5000)) << c.error();
    ASSERT_TRUE(c.send(rpc::wire::subscribe_bytes("127.0.0.1", 0, greeting.message.body.asString()), 5000));
    rpc::wire::message_reader::item reply, ev;
    ASSERT_TRUE(c.read(reply, 5000));
    EXPECT_TRUE(reply.message.body.isMember("cookie"));
    // The event arrives on the queue connection, not on the one that subscribed. It gets a longer
    // limit than a reply because the daemon sends it in its own time.
    ASSERT_TRUE(q.read(ev, 15000)) << q.error();
    EXPECT_EQ(ev.message.body["id"].asInt(), 406);
    EXPECT_EQ(ev.message.body["parameters"].size(), 1u);
    EXPECT_TRUE(ev.message.body["parameters"].isMember("rpc_check"));

    // A web page cannot reach it.
    for (const char* headers : {"Host: 127.0.0.1\r\nOrigin: http://evil.test\r\n", "Host: evil.test:16604\r\n"}) {
        // The first set of headers has a good Host with a foreign Origin, the second a foreign
        // Host without an Origin; either alone must give 403. A new connection per request keeps
        // the two cases apart.
        rpc::wire::blocking_connection w;
        ASSERT_TRUE(w.connect("127.0.0.1", 16604, 5000));
        std::string body = url_encode("{}");
        // The length is that of the encoded body, so the request is complete and well formed,
        // leaving the headers as the reason for the refusal.
        ASSERT_TRUE(w.send(std::string("POST /rpccall HTTP/1.1\r\n") + headers + "Content-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body,
                           5000));
        rpc::wire::message_reader::item it;
        ASSERT_TRUE(w.read(it, 5000));
        EXPECT_EQ(it.status, 403);
    }

    // Another user asking for the token is refused.
    ChildProcess cli;
    // setpriv drops user, group and supplementary groups before it starts the client. This works
    // from the temporary directory because SetUp opened it with mode 0755.
    ASSERT_TRUE(cli.Run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", ZV_CLI_PROGRAM,
                         "call", "GetAPIToken"},
                        tmp.path(), kLimit, "cli"));
    EXPECT_EQ(cli.exit_code(), 1) << cli.Stdout() << cli.Stderr();
    EXPECT_TRUE(Contains(cli.Stdout(), "permission denied")) << cli.Stdout() << cli.Stderr();
    // The uid in the daemon's own log shows that the daemon identified the caller and refused, not
    // the client program.
    EXPECT_TRUE(Contains(Log(), "permission denied for uid 65534")) << Log();

    // Root may.
    ChildProcess root_cli;
    ASSERT_TRUE(root_cli.Run({ZV_CLI_PROGRAM, "call", "GetAPIToken"}, tmp.path(), kLimit, "rootcli"));
    EXPECT_FALSE(Contains(root_cli.Stdout(), "permission denied")) << root_cli.Stdout();
    // The administrator's first question after an install.
    ChildProcess status;
    ASSERT_TRUE(status.Run({ZV_CLI_PROGRAM, "status"}, tmp.path(), kLimit, "status"));
    EXPECT_EQ(status.exit_code(), 0) << status.Stdout() << status.Stderr();
    EXPECT_TRUE(Contains(status.Stdout(), "\"return\":true")) << status.Stdout();
    EXPECT_TRUE(Contains(status.Stdout(), "\"status\":")) << status.Stdout();

    // SIGTERM: the stop notice first, then the run ends with 0.
    ASSERT_TRUE(d.Signal(SIGTERM));
    bool notice = false;
    // Heartbeats may already be waiting in the queue ahead of the notice, so up to ten messages
    // are read. A failed read ends the search and leaves notice false.
    for (int i = 0; i < 10 && !notice; ++i) {
        rpc::wire::message_reader::item it;
        if (!q.read(it, 10000)) break;
        notice = it.message.body["id"].asInt() == -1 && it.message.body["cookie"].asInt() == -1 &&
                 it.message.body["parameters"].isNull();
    }
    EXPECT_TRUE(notice);
    ASSERT_TRUE(d.WaitFor(kLimit));
    EXPECT_EQ(d.exit_code(), 0) << d.Stderr();
    EXPECT_TRUE(Contains(Log(), "[ServiceMainBase] run end")) << Log();
}

// The configuration, log and remaining actions through the admin client:
// a wrong document changes nothing, other users see no token and may not
// download logs or upgrade, the downloaded log is the file byte for byte,
// and the address and descriptor refusals reach the caller.
TEST_F(RpcDaemon, ConfigurationLogDownloadAndRefusalsThroughTheAdminClient)
{
    // Placed directly above the log directory, so that "../vynvpn.ini" further down names a file
    // that really exists and its refusal cannot come from a missing file.
    const std::string ini = tmp.File("vynvpn.ini");
    {
        std::ofstream(ini) << "[account]\ntoken = tok-secret\n[base]\nkeep = 1\n";
    }
    // Made here because odd.log has to lie in it before the daemon starts.
    const std::string logdir = tmp.File("log");
    ::mkdir(logdir.c_str(), 0755);
    // Zero bytes and a character across the first piece's end.
    std::string odd(524287, 'a');
    // The 524287 letters fill offsets 0 to 524286. The first byte of this three-byte character is
    // then the last of a 524288-byte piece, and its other two bytes open the next piece.
    odd += "\xE2\x82\xAC";
    // Added by push_back because appending a literal would stop at the zero byte.
    odd.push_back('\0');
    odd += std::string(1000, 'b') + "\n";
    {
        std::ofstream(logdir + "/odd.log", std::ios::binary) << odd;
    }
    ChildProcess d;
    StartServing(d, {"-f", ini});
    ASSERT_TRUE(WaitUntil([&] { return Contains(Log(), "[ServiceMainRpc] no need to auto login"); }, kLimit)) << Log();
    // Taken after the start, so whatever the daemon may write to the file while starting does not
    // count as a change.
    const std::string ini_before = ReadAll(ini);

    // Runs the client as root, or as uid 65534 when setpriv is put in front, and returns the
    // finished process so that callers can look at its exit code and output.
    auto cli = [&](std::vector<std::string> args, bool as_nobody, const char* tag) {
        std::vector<std::string> argv;
        if (as_nobody)
            argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        argv.push_back(ZV_CLI_PROGRAM);
        for (auto& a : args) argv.push_back(a);
        auto c = std::make_unique<ChildProcess>();
        EXPECT_TRUE(c->Run(argv, tmp.path(), kLimit, tag));
        return c;
    };

    // The inner quotes are escaped because "config" is a text holding a document. "no" is not a
    // boolean, so the message has to name certcheck.
    auto bad = cli({"call", "ConfigSetConfigWithJson", R"({"config":"{\"certcheck\":\"no\"}"})"}, false, "badcfg");
    EXPECT_EQ(bad->exit_code(), 1) << bad->Stdout() << bad->Stderr();
    EXPECT_TRUE(Contains(bad->Stdout(), "certcheck")) << bad->Stdout();
    EXPECT_EQ(ReadAll(ini), ini_before);

    auto mine = cli({"call", "ConfigGetConfigWithJson"}, false, "getcfg");
    EXPECT_TRUE(Contains(mine->Stdout(), "tok-secret")) << mine->Stdout();
    auto theirs = cli({"call", "ConfigGetConfigWithJson"}, true, "getcfg_nobody");
    // Another user gets an answer here, with the token left out, unlike the two actions below,
    // which are refused outright.
    EXPECT_EQ(theirs->exit_code(), 0) << theirs->Stdout() << theirs->Stderr();
    EXPECT_FALSE(Contains(theirs->Stdout(), "tok-secret")) << theirs->Stdout();
    EXPECT_TRUE(Contains(theirs->Stdout(), R"("return":true)")) << theirs->Stdout();
    for (const char* action : {"GetSelectLogs", "UpgradePkg"}) {
        auto c = cli({"call", action}, true, action);
        EXPECT_EQ(c->exit_code(), 1) << action;
        EXPECT_TRUE(Contains(c->Stdout(), "permission denied")) << action << c->Stdout();
    }

    ChildProcess fetch;
    const std::string copy = tmp.File("odd.copy");
    // Joined with && so that exit code 0 needs both a successful download and an identical copy.
    // The output goes to a file and is compared there byte by byte.
    ASSERT_TRUE(fetch.Run({"/bin/sh", "-c",
                           std::string(ZV_CLI_PROGRAM) + " fetch-log odd.log > " + copy + " && cmp " + copy + " " +
                               logdir + "/odd.log"},
                          tmp.path(), kLimit, "fetch"));
    EXPECT_EQ(fetch.exit_code(), 0) << fetch.Stdout() << fetch.Stderr();
    auto missing = cli({"fetch-log", "../vynvpn.ini"}, false, "fetch_outside");
    EXPECT_EQ(missing->exit_code(), 1);

    auto api = cli({"call", "SetCustomAllApiAddress", R"({"api_addr":"evil.example:443"})"}, false, "api");
    EXPECT_EQ(api->exit_code(), 1);
    EXPECT_TRUE(Contains(api->Stdout(), "api address not allowed")) << api->Stdout();
    auto tun = cli({"call", "SetExternalTunTapFD", R"({"fd":3})"}, false, "tun");
    EXPECT_EQ(tun->exit_code(), 1);
    EXPECT_TRUE(Contains(tun->Stdout(), "external tunnel descriptors are not supported")) << tun->Stdout();

    ASSERT_TRUE(d.Signal(SIGTERM));
    ASSERT_TRUE(d.WaitFor(kLimit));
    EXPECT_EQ(d.exit_code(), 0) << d.Stderr();
}

TEST_F(RpcDaemon, TakenPortMeansNoServiceAndExitZero)
{
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(16605);
    // The test holds the queue port before the daemon is started, so the daemon's own attempt to
    // open it has to fail.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(s, 1), 0);
    ChildProcess d;
    // Login options are passed so that the missing "Auto Login" line means something: without a
    // service, no login is tried even when one is asked for.
    Start(d, {"-s", "1001", "--pwd", "secret"});
    // No signal is sent; the daemon has to end by itself, and with 0 in spite of the error in its
    // log.
    ASSERT_TRUE(d.WaitFor(kLimit)) << Log();
    ::close(s);
    EXPECT_EQ(d.exit_code(), 0);
    EXPECT_TRUE(Contains(Log(), "[ServiceMainRpc] start rpc server error")) << Log();
    EXPECT_FALSE(Contains(Log(), "Auto Login")) << Log();
}

}  // namespace
