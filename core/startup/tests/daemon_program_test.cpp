// The built vynvpn-enterprise run as a child, with a log folder and a lock
// folder of its own, so it never meets another test or a real daemon.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>

#include "base/logger/flogger.h"
#include "core/startup/signal_wait.h"
#include "netbase/tests/temp_dir.h"
#include "testing/child_process.h"
#include "testing/netlab/scoped_netns.h"

using namespace std::chrono_literals;
using zvtest::ChildProcess;
using zvtest::CountOccurrences;
using zvtest::ReadWholeFile;
using zvtest::WaitUntil;

namespace {

// Generous: a sanitizer build starts slowly on a busy machine.
constexpr auto kLimit = 30s;

// Compared byte for byte with standard output, so a changed option, default or version has to be
// changed here too. The version also stands in the expectations of later tests.
const char* const kGoldenHelp =
    R"(version:4.0.5
-h --help help
-d --daemon run as daemon
-s --sn sn
   --pwd password
-i --apiaddress web api address
-t --usehttps use https
-v --vpnsvrpos vpn server pos
-u --ipup ip-up script file
-w --ipdown ip-down script file
-n --p2pinit p2p init script file
-c --p2ppreconn p2p prepare connect script file
-o --p2ppredisconn p2p prepare disconnect script file
-C --vncinit virtual net card init script file
-S --statusfile status file path
-p --logpath log path
-z --logsize log size
-k --logmask log mask
-r --usersa use rsa encode
-R --rpc use RPC
-I --localip local ip
-M --localmask local mask
-P --reconnect reconnect
-N --VPNPRogress vpn progress script file
-V --version get version
-A --autologinAsRpc auto login as Rpc runner
-l --listen choosing bind addr or ifname, eg:192.168.1.123 or 192.168.1.123:34567 or eth1
-K --add virtualip 255.255.255.255 route
-D --domain set custom domain, value format <domain_type>:<domain>, eg:sdwan:sdwan.example.com
-T --drivertype set driver type, eg:1->tap;2->tun
   --mtu set virtual network card mtu
   --p2pbind bind p2p socket into a interface or address
   --vncname set vnc name
   --chkbyteorder check endian about byte order
   --nop2pfwd no support p2p forward
   --notcpfwd no support tcp forward
   --p2plocalport bind p2p socket local port
   --p2ptcplocalport bind p2p tcp socket local port
   --p2pidletimeout milliseconds a P2P session may hear nothing before it ends (default:90000)
   --probe-target IPV4[,IPV6] address toward which the outgoing local address is looked up; nothing is sent (default:8.8.8.8,2400:3200::1)
   --loginagent support login agent
   --mlink 1(support) 0(no support)
   --nostunmbrs 1000,1001,1002
   --ua USERAGENT to set user agent
   --tokenhttpport get token http server port(default:9876)
   --certverify set force certificate verification(true|false default:true)
   --usekacc use kernel accelerate(default:no)
   --reconval default reconnect time (default:5s)
   --reconmaxval default max reconnect time(default:60s)
   --p2pmirroraddr set p2p mirror address, value format <addrtype>,<ip>,<port> (example: --p2pmirroraddr udp_public_ip4,192.0.2.10,50001)
   --eventscriptfile when events happened, the script file or any executable file will be called (default: no file)
   --norpceventnotify whether there is an RPC client to receive event notify
   --norpcloginnotify whether there is an RPC client to receive event notify
   --relogin-when-first-login-neterr relogin when network error on first login
   --output-ifaces eth1,eth2,eth3 set output interface names list
   --noteskaux disable to run teskaux when login
   --teskauxpath set teskaux path
   --teskauxlogpath set teskaux log path
   --teskauxpidfilename set teskaux pid file path
   --teskauxstatusfilename set teskaux status file path
)";

bool Contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Gives each test a temporary folder and a lock folder of its own. Args builds a complete command
// line, StartWaiting brings a daemon to its wait loop and StopWithZero ends it in order; the `log`
// tag picks the log folder, so several daemons in one test can be told apart.
class DaemonProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each daemon serves the RPC ports; a namespace of its own keeps
        // parallel tests (and the machine's own daemon) apart.
        if (zv_test::RunningAsRoot()) {
            // Made just for root; otherwise the daemons run in the network the test itself runs
            // in.
            netns = std::make_unique<zv_test::ScopedNetns>();
            ASSERT_TRUE(netns->ok()) << netns->error();
        }
        lockdir = tmp.File("lock");
        ASSERT_EQ(::mkdir(lockdir.c_str(), 0755), 0);
    }

    std::string LogDir(const std::string& tag = "log") const { return tmp.File(tag); }
    std::string Log(const std::string& tag = "log") const { return ReadWholeFile(LogDir(tag) + "/vynvpnsvr.log"); }
    std::string LockPath() const { return lockdir + "/vynvpnsvr_mutex"; }

    std::vector<std::string> Args(std::vector<std::string> extra, const std::string& log = "log") const
    {
        // Every endpoint is a closed loopback port: a daemon that logs in
        // here must never reach out to the compiled-in provider hosts.
        std::vector<std::string> args{ZV_DAEMON_PROGRAM, "-p", LogDir(log), "--lockdir", lockdir,
                                      "-i", "127.0.0.1:9", "--dispatch", "https://127.0.0.1:9",
                                      "--overlay-api", "https://127.0.0.1:9"};
        for (auto& e : extra) args.push_back(std::move(e));
        return args;
    }

    // Starts a daemon and waits until it has reached its wait loop.
    void StartWaiting(ChildProcess& c, std::vector<std::string> extra = {}, const std::string& log = "log",
                      const std::string& stdin_path = {})
    {
        ASSERT_TRUE(c.Start(Args(std::move(extra), log), tmp.path(), log, stdin_path));
        // The wait also ends when the child exits, so a failed start is reported at once and not
        // after the whole limit; the check of running() then tells the two outcomes apart. A
        // failed assertion leaves this helper alone, and the calling test runs on.
        ASSERT_TRUE(WaitUntil([&] { return Contains(Log(log), "[ServiceMainBase] run startup") || c.WaitFor(0ms); },
                              kLimit))
            << Log(log);
        ASSERT_TRUE(c.running()) << "ended early with " << c.exit_code() << "\n" << c.Stderr() << Log(log);
    }

    void StopWithZero(ChildProcess& c, int sig = SIGTERM, const std::string& log = "log")
    {
        ASSERT_TRUE(c.Signal(sig));
        ASSERT_TRUE(c.WaitFor(kLimit));
        EXPECT_EQ(c.exit_code(), 0) << c.Stderr();
        // Exit code 0 alone would not show that the run loop was left in order; this line in the
        // log does.
        EXPECT_TRUE(Contains(Log(log), "[ServiceMainBase] run end")) << Log(log);
    }

    std::unique_ptr<zv_test::ScopedNetns> netns;
    netbase_test::TempDir tmp;
    std::string lockdir;
};

TEST_F(DaemonProgram, HelpIsExactAndEndsWithZero)
{
    // The bare "--help" is a case of the next test, where it prints the help too but ends with
    // 255.
    for (const char* form : {"-h", "--help=x"}) {
        ChildProcess c;
        ASSERT_TRUE(c.Run({ZV_DAEMON_PROGRAM, form}, tmp.path(), kLimit));
        EXPECT_EQ(c.exit_code(), 0) << form;
        EXPECT_EQ(c.Stdout(), kGoldenHelp) << form;
    }
}

TEST_F(DaemonProgram, OptionsThatStopParsingEndWith255)
{
    // Each row holds the extra arguments and a pattern for the whole standard output. The help
    // patterns finish with "(.|\n)*" because a dot does not match a line break in these
    // expressions.
    struct Case {
        std::vector<std::string> args;
        std::string out_regex;
    } cases[] = {
        {{"-V"}, "4\\.0\\.5, date:[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\n"},
        {{"--chkbyteorder"}, "machine byte order : little endian\n"},
        {{"--help"}, "version:4\\.0\\.5\n-h --help help\n(.|\n)*"},
        {{"-W"}, "version:4\\.0\\.5\n-h --help help\n(.|\n)*"},
    };
    for (const Case& c : cases) {
        ChildProcess p;
        ASSERT_TRUE(p.Run(Args(c.args), tmp.path(), kLimit));
        EXPECT_EQ(p.exit_code(), 255) << c.args[0];
        EXPECT_TRUE(std::regex_match(p.Stdout(), std::regex(c.out_regex))) << c.args[0] << ": " << p.Stdout();
        // Args names this log folder, so its absence shows that the program ended before it set up
        // logging.
        EXPECT_FALSE(std::filesystem::exists(LogDir())) << "started although parsing failed";
    }
}

TEST_F(DaemonProgram, BadMirrorAddressEndsWithOne)
{
    ChildProcess c;
    // The port is left out: the help text asks for three fields, <addrtype>,<ip>,<port>, and this
    // value has two.
    ASSERT_TRUE(c.Run(Args({"--p2pmirroraddr", "udp_public_ip4,192.0.2.10"}), tmp.path(), kLimit));
    EXPECT_EQ(c.exit_code(), 1);
    EXPECT_EQ(c.Stderr(), "wrong p2p preset mirror address value : udp_public_ip4,192.0.2.10\n");
}

TEST_F(DaemonProgram, P2PServerWithoutKeyEndsWith255)
{
    ChildProcess c;
    ASSERT_TRUE(c.Run(Args({"--p2psvrpos", "p2p.example.com:3478"}), tmp.path(), kLimit));
    EXPECT_EQ(c.exit_code(), 255);
    // Unlike the parsing failures above, this one is found once logging works, so the reason is
    // looked for in the log.
    std::string log = Log();
    EXPECT_TRUE(Contains(log, "* Error *\t[ServiceMainBase] assign p2p server address, but did not assign p2p server key"))
        << log;
    EXPECT_TRUE(Contains(log, "[ServiceMainBase] run initialize fail")) << log;
}

TEST_F(DaemonProgram, SecondInstanceEndsWith255AndTheFirstKeepsItsLock)
{
    ChildProcess first;
    StartWaiting(first);

    ChildProcess second;
    // The log folder differs but the lock folder is the same, so the lock is what the two daemons
    // compete for.
    ASSERT_TRUE(second.Run(Args({}, "log2"), tmp.path(), kLimit, "log2"));
    EXPECT_EQ(second.exit_code(), 255);
    EXPECT_TRUE(Contains(second.Stdout(), "version:4.0.5\n")) << second.Stdout();
    std::string log2 = Log("log2");
    EXPECT_TRUE(Contains(log2, "* Error *\t[ServiceMainBase] already has a process!!")) << log2;
    EXPECT_TRUE(Contains(log2, "[ServiceMainBase] run initialize fail")) << log2;

    // flock locks belong to the open file description, so this separate open conflicts with the
    // daemon's lock. LOCK_NB makes the attempt fail at once instead of waiting for the daemon to
    // end.
    int fd = ::open(LockPath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the first daemon lost its lock";
    ::close(fd);
    struct stat st {};
    ASSERT_EQ(::stat(LockPath().c_str(), &st), 0);
    // The mask 07777 drops the file type from st_mode and keeps the permission, set-id and sticky
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Comes last because stopping the first daemon would release the lock that was just checked.
    StopWithZero(first);
}

TEST_F(DaemonProgram, StopSignalsEndTheRunWithZero)
{
    for (int sig : {SIGTERM, SIGINT}) {
        ChildProcess c;
        // The signal number goes into the folder name, "log15" and "log2", so the second round
        // cannot be satisfied by lines of the first.
        std::string tag = "log" + std::to_string(sig);
        StartWaiting(c, {}, tag);
        StopWithZero(c, sig, tag);
        EXPECT_TRUE(Contains(Log(tag), "[ServiceMainBase] receive system signal " + std::to_string(sig)));
    }
}

TEST_F(DaemonProgram, Usr2ChangesNothingVisible)
{
    ChildProcess c;
    StartWaiting(c);
    ASSERT_TRUE(c.Signal(SIGUSR2));
    // SIGUSR2 is 12 here. Waiting for this line proves that the signal was taken before the checks
    // below look for the absence of an effect.
    ASSERT_TRUE(WaitUntil([&] { return Contains(Log(), "receive system signal 12"); }, kLimit));
    EXPECT_TRUE(c.running());
    // This is the file that SIGUSR1 writes in the next test.
    EXPECT_FALSE(std::filesystem::exists(LogDir() + "/vynvpn_dbg"));
    StopWithZero(c);
}

TEST_F(DaemonProgram, Usr1WritesTheClientsDumpToTheLogAndTheDumpFile)
{
    ChildProcess c;
    StartWaiting(c);
    const std::string dump = LogDir() + "/vynvpn_dbg";
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(c.Signal(SIGUSR1));
        // The second signal goes out after the first dump has been logged; two SIGUSR1 pending
        // together would merge into one and the count would never reach 2.
        ASSERT_TRUE(WaitUntil(
            [&] { return CountOccurrences(Log(), "[ServiceMainBase] \n*****base debug*****\n") >= size_t(round); },
            kLimit))
            << Log();
        // In the second round the file of the first can already satisfy this, which is why the
        // content is read again below until it is complete.
        ASSERT_TRUE(WaitUntil([&] { return Contains(ReadWholeFile(dump), "*****group debug*****"); }, kLimit));
    }
    const std::string head = "*****base debug*****\nconnect status : 0\n***** Macro Debug Info *****\n";
    std::string text;
    EXPECT_TRUE(WaitUntil(
        [&] {
            // A read can catch the file while it is being rewritten. Asking for both the head and
            // the group section keeps the checks below from judging a half-written dump.
            text = ReadWholeFile(dump);
            return text.starts_with(head) && Contains(text, "*****group debug*****");
        },
        kLimit))
        << text;
    EXPECT_TRUE(Contains(text, "RUZ_SDWAN_SUPPORT_AUTH_LOCAL_SERVER: 1\n")) << text;
    // Overwritten, not appended: one dump in the file after two signals.
    EXPECT_EQ(text.find("*****base debug*****", 1), std::string::npos) << text;
    EXPECT_TRUE(c.running());
    StopWithZero(c);
}

TEST_F(DaemonProgram, CrashSignalsWriteTheCatchLineAndEndWithOne)
{
    for (int sig : {SIGSEGV, SIGABRT, SIGFPE}) {
        ChildProcess c;
        std::string tag = "crash" + std::to_string(sig);
        StartWaiting(c, {}, tag);
        // The start-up's last line first: a line the logger is still writing
        // when the crash comes may land over the crash line appended beside it.
        ASSERT_TRUE(WaitUntil([&] { return Contains(Log(tag), "[ServiceMainRpc] no need to auto login"); }, kLimit));
        ASSERT_TRUE(c.Signal(sig));
        ASSERT_TRUE(c.WaitFor(kLimit));
        // The 1 comes from the handler's _exit(1). Had the default action ended the process, there
        // would be a terminating signal instead, which the message prints.
        EXPECT_EQ(c.exit_code(), 1) << "signal " << sig << " ended it with " << c.term_signal();
        // Starts at the tab after the time, since the thread id and the time before it differ from
        // run to run.
        std::string line = "\t- Info  -\t[main] ==========> catch signal " + std::to_string(sig) + " <==========\n";
        EXPECT_TRUE(Contains(c.Stderr(), line)) << c.Stderr();
        EXPECT_TRUE(Contains(Log(tag), line)) << Log(tag);
    }
}

TEST_F(DaemonProgram, PasswordIsNotInTheProcessList)
{
    ChildProcess c;
    StartWaiting(c, {"-s", "1001", "--pwd", "secret"});
    // The kernel separates the arguments here with zero bytes; the searches work on a std::string
    // and go past them.
    std::string cmdline = ReadWholeFile("/proc/" + std::to_string(c.pid()) + "/cmdline");
    // Guards the next check: an empty or wrong file would also lack the password, and the test
    // would pass without having proved anything.
    EXPECT_TRUE(Contains(cmdline, "--pwd")) << "looked at the wrong process";
    EXPECT_FALSE(Contains(cmdline, "secret"));
    EXPECT_TRUE(Contains(Log(), "+Warning+\t[ServiceMainBase] the password came with --pwd")) << Log();
    StopWithZero(c);
}

TEST_F(DaemonProgram, PasswordFromStandardInputOrAPrivateFile)
{
    std::string input = tmp.File("stdin");
    netbase_test::WriteFile(input, "secret\n");
    ChildProcess from_stdin;
    // The "-" after --password-file stands for standard input, which StartWaiting feeds from the
    // file just written.
    StartWaiting(from_stdin, {"-s", "1001", "--password-file", "-"}, "log", input);
    // The warning about --pwd, checked in the test above, must not appear when the password came
    // another way.
    EXPECT_FALSE(Contains(Log(), "--pwd"));
    StopWithZero(from_stdin);

    // Made readable for group and others by the mode 0644 set below, which is the reason the
    // daemon has to refuse it.
    std::string open_file = tmp.File("pw");
    netbase_test::WriteFile(open_file, "secret\n");
    ::chmod(open_file.c_str(), 0644);
    ChildProcess refused;
    // Uses a fresh log folder; the refusal itself is expected on standard error, with the file's
    // name in it.
    ASSERT_TRUE(refused.Run(Args({"--password-file", open_file}, "log3"), tmp.path(), kLimit, "log3"));
    EXPECT_EQ(refused.exit_code(), 255);
    EXPECT_TRUE(Contains(refused.Stderr(), "password file " + open_file)) << refused.Stderr();
}

TEST_F(DaemonProgram, PlainHttpIsAskedForAndWarnedAbout)
{
    ChildProcess c;
    StartWaiting(c, {"--plainhttp"});
    // The warning goes to both places, standard error and the log.
    EXPECT_TRUE(Contains(c.Stderr(), "--plainhttp")) << c.Stderr();
    EXPECT_TRUE(Contains(Log(), "+Warning+\t[ServiceMainBase] --plainhttp")) << Log();
    StopWithZero(c);

    ChildProcess https;
    // The counterpart: with "-t", which asks for HTTPS, the log must not mention the option.
    StartWaiting(https, {"-t"}, "log2");
    EXPECT_FALSE(Contains(Log("log2"), "--plainhttp"));
    StopWithZero(https, SIGTERM, "log2");
}

TEST_F(DaemonProgram, DetachedDaemonStillStopsOnSigterm)
{
    // The detached process is orphaned at once; as its subreaper this test
    // can wait for it like for a child.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // A guard object, so that the subreaper setting is undone even when a failed assertion returns
    // from the test early.
    struct Reset {
        ~Reset() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } reset;
    ChildProcess c;
    ASSERT_TRUE(c.Run(Args({"-d"}), tmp.path(), kLimit));
    EXPECT_EQ(c.exit_code(), 0);  // the launcher's side of daemon()
    // ChildProcess knows just the launcher, which has already ended, so the log is how the test
    // follows the detached process.
    ASSERT_TRUE(WaitUntil([&] { return Contains(Log(), "[ServiceMainBase] run startup"); }, kLimit)) << Log();
    // The main thread's id in the log lines is the detached process's id.
    std::smatch m;
    std::string log = Log();
    // [^\n]* keeps the match within one line, so the number captured is the thread id of the "run
    // startup" line and not of an earlier one.
    ASSERT_TRUE(std::regex_search(log, m, std::regex("\\[([0-9]+)\\]\t[^\n]*run startup")));
    pid_t pid = static_cast<pid_t>(std::stol(m[1]));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = -1;
    // WNOHANG turns the wait into polling with a limit; a plain waitpid would block the test for
    // as long as the daemon ignored the signal.
    bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, kLimit);
    // A daemon that did not stop is killed and reaped here, so it does not outlive the test;
    // `ended` stays false and the test still fails.
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(Contains(Log(), "[ServiceMainBase] run end")) << Log();
}

TEST_F(DaemonProgram, PlantedSymlinkAtTheLockLeavesItsTargetAlone)
{
    std::string victim = tmp.File("victim");
    netbase_test::WriteFile(victim, "precious");
    ::chmod(victim.c_str(), 0600);
    // The link sits at the lock's path before the daemon starts. Opening that path carelessly
    // would follow it and lock, empty or change the mode of the victim.
    ASSERT_EQ(::symlink(victim.c_str(), LockPath().c_str()), 0);
    ChildProcess c;
    StartWaiting(c);
    EXPECT_EQ(ReadWholeFile(victim), "precious");
    struct stat st {};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // lstat does not follow links, so a regular file here means that the daemon replaced the link
    // itself.
    ASSERT_EQ(::lstat(LockPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    int fd = ::open(victim.c_str(), O_RDONLY | O_CLOEXEC);
    // Succeeds when nobody holds a lock on the victim; the daemon is still running at this point,
    // so a lock it had taken would show.
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the daemon locked the link's target";
    ::close(fd);
    StopWithZero(c);
}

TEST_F(DaemonProgram, LockFileOfAnotherUserDoesNotStopTheDaemon)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
    // The sticky bit stops ordinary users from removing each other's files in the folder, while
    // root may still do so.
    ASSERT_EQ(::chmod(lockdir.c_str(), 01777), 0);  // like /tmp
    netbase_test::WriteFile(LockPath(), "");
    ASSERT_EQ(::chown(LockPath().c_str(), 65534, 65534), 0);
    int held = ::open(LockPath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // Plays a foreign process that holds the lock. It stays held until the daemon has stopped, so
    // the daemon has to get by without ever acquiring this one.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    ChildProcess c;
    StartWaiting(c);
    EXPECT_FALSE(Contains(Log(), "already has a process"));
    struct stat st {};
    ASSERT_EQ(::stat(LockPath().c_str(), &st), 0);
    // The path now names a file owned by root, where the test had put one of another user.
    EXPECT_EQ(st.st_uid, 0u);
    StopWithZero(c);
    ::close(held);
}

// Looks a program up as a shell would and returns an empty string when it is not found. An empty
// entry in PATH means the current folder: "a::b" is searched as "a", "." and "b". The loop
// condition includes the end of the text, so a trailing colon counts as such an entry too.
std::string FindInPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

TEST(SystemdUnit, KeepsTheJobsOptionsAndChecks)
{
    std::string unit = ReadWholeFile(ZV_SYSTEMD_UNIT);
    ASSERT_FALSE(unit.empty());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(unit, m, std::regex("\nExecStart=([^\n]*)\n")));
    std::string exec = m[1];
    // The blanks around the options keep a short one such as "-t" from matching inside a longer
    // word.
    for (const char* part : {" -t ", " -i ", " -k 0xFFFFFFF7 ", " -p /var/log/vynvpn-enterprise ", " -A ", " -R ",
                             " --noteskaux", " -f /var/lib/vynvpn-enterprise/"})
        EXPECT_TRUE(Contains(exec, part)) << part;
    EXPECT_TRUE(Contains(exec, " --certverify true ")) << exec;
    // RestartPreventExitStatus=255 goes with the exit codes tested above: a refused option or a
    // second instance ends with 255, and restarting would just repeat it. The line breaks in the
    // patterns tie each setting to a line of its own.
    for (const char* line : {"\nType=simple\n", "\nRestart=on-failure\n", "\nRestartPreventExitStatus=255\n",
                             "\nStateDirectory=vynvpn-enterprise\n", "\n#LoadCredential=", "--password-file %d/pwd"})
        EXPECT_TRUE(Contains(unit, line)) << line;
    // With PrivateTmp the service would see a /tmp of its own, cut off from that of other
    // processes.
    EXPECT_FALSE(Contains(unit, "\nPrivateTmp="));
}

TEST(SystemdUnit, VerifiesWithTheBuiltProgram)
{
    std::string analyze = FindInPath("systemd-analyze");
    if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
    netbase_test::TempDir tmp;
    std::string unit = ReadWholeFile(ZV_SYSTEMD_UNIT);
    std::smatch m;
    // The group ends at the first blank, so it captures the program's path without its options.
    ASSERT_TRUE(std::regex_search(unit, m, std::regex("\nExecStart=([^ \n]+)")));
    // systemd-analyze checks that the program in ExecStart exists, so the installed path gives way
    // to the one just built; the options stay as they are.
    unit.replace(static_cast<size_t>(m.position(1)), static_cast<size_t>(m.length(1)), ZV_DAEMON_PROGRAM);
    std::string copy = tmp.File("vynvpn-enterprise.service");
    netbase_test::WriteFile(copy, unit);
    ChildProcess c;
    ASSERT_TRUE(c.Run({analyze, "verify", copy}, tmp.path(), kLimit));
    EXPECT_EQ(c.exit_code(), 0) << c.Stdout() << c.Stderr();
    // Some complaints leave the exit code at 0, so standard error is searched for the unit's name.
    // Messages about other units on the machine do not count.
    EXPECT_FALSE(Contains(c.Stderr(), "vynvpn-enterprise.service")) << c.Stderr();
}

TEST(CrashLine, HasTheShapeOfALogLine)
{
    std::string line = CrashLineForTest(11);
    EXPECT_TRUE(std::regex_match(line, std::regex("\\[[0-9]+\\]\t[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"
                                                  "\\.[0-9]{3}\t- Info  -\t\\[main\\] ==========> catch signal 11 "
                                                  "<==========\n")))
        << line;
    // Same local date and time as the logger writes (to the minute, retried
    // across a minute's turn).
    bool same = false;
    for (int i = 0; i < 3 && !same; ++i) {
        std::string ours = CrashLineForTest(11);
        std::string logger = filelog::format_line(1, "x");
        // Takes the 16 characters after the first tab, "YYYY-MM-DD hh:mm", leaving out the thread
        // id, the seconds and the rest.
        auto minute = [](const std::string& l) { return l.substr(l.find('\t') + 1, 16); };
        same = minute(ours) == minute(logger);
    }
    EXPECT_TRUE(same);
}

}  // namespace
