// procwatch-host with the built plug-in on the machine's own kernel: the
// process connector as root, the /proc poller as an ordinary user. The test
// starts children of its own and reads the host's lines as a user would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kSetpriv = "/usr/bin/setpriv";
const std::vector<std::string> kAsNobody = {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};

pid_t SpawnArgv(const std::vector<std::string>& args, int stdout_fd = -1)
{
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// The host program as a child, its standard output read line by line.
class HostChild {
public:
    explicit HostChild(std::vector<std::string> args)
    {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return;
        pid_ = SpawnArgv(args, p[1]);
        close(p[1]);
        fd_ = p[0];
    }
    ~HostChild()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    bool started() const { return pid_ > 0; }

    // The next line, or nothing once `limit` has passed or the output ended.
    std::optional<std::string> Line(std::chrono::milliseconds limit = 10000ms)
    {
        const auto end = Clock::now() + limit;
        for (;;) {
            size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                lines_.push_back(line);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0 || fd_ < 0) return std::nullopt;
            pollfd pfd{fd_, POLLIN, 0};
            if (poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
            char buf[65536];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            pending_.append(buf, static_cast<size_t>(n));
        }
    }
    // Reads until a line satisfies `pred`; that line, or nothing by `limit`.
    template <class P>
    std::optional<std::string> Until(P pred, std::chrono::milliseconds limit = 10000ms)
    {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            auto line = Line(left);
            if (!line) return std::nullopt;
            if (pred(*line)) return line;
        }
        return std::nullopt;
    }
    // SIGINT, then the exit status if it ends within `limit` (-1 otherwise).
    int Interrupt(std::chrono::milliseconds limit, std::chrono::milliseconds* took)
    {
        const auto t0 = Clock::now();
        kill(pid_, SIGINT);
        int status = 0;
        while (Clock::now() - t0 < limit) {
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                *took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(2ms);
        }
        return -1;
    }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
};

std::string StartLine(const char* name, const char* path, pid_t pid)
{
    return std::string(R"({"type":"reportProcessChange","body":[{"procName":")") + name +
           R"(","action":"start","imagePath":")" + path + R"(","procId":)" + std::to_string(pid) + "}]}";
}
std::string ExitLine(const char* name, const char* path, pid_t pid)
{
    return std::string(R"({"type":"reportProcessChange","body":[{"procName":")") + name +
           R"(","action":"exit","imagePath":")" + path + R"(","procId":)" + std::to_string(pid) + "}]}";
}

// Lines 1 and 2: the count, then the list in ascending order with this test's process in it.
void ExpectCountThenList(HostChild& host)
{
    auto first = host.Line();
    ASSERT_TRUE(first);
    std::smatch m;
    const std::regex count_re(
        R"re(\{"type":"pluginLog","body":\{"logLevel":1,"logContent":"\[process:refreshCurrProcess\]get current process List, count (\d+)"\}\})re");
    ASSERT_TRUE(std::regex_match(*first, m, count_re)) << *first;
    const size_t count = std::stoul(m[1].str());
    auto list = host.Line();
    ASSERT_TRUE(list);
    auto doc = nlohmann::json::parse(*list);
    ASSERT_EQ(doc["type"], "reportProcessChange");
    ASSERT_EQ(doc["body"].size(), count);
    long last = 0;
    bool self = false;
    for (const auto& e : doc["body"]) {
        EXPECT_GT(e["procId"].get<long>(), last);
        last = e["procId"].get<long>();
        self |= last == getpid();
        EXPECT_EQ(e["action"], "start");
    }
    EXPECT_TRUE(self) << "pid " << getpid() << " not in the list";
}

// A child's start with its own image, and later its exit with the same fields.
void ExpectStartAndExit(HostChild& host, pid_t child)
{
    const std::string start = StartLine("sleep", "/usr/bin/sleep", child);
    auto got = host.Until([&](const std::string& l) { return l == start; });
    EXPECT_TRUE(got) << "no start line for " << child;
    // Reaped, so that no zombie stays in /proc for the poller to take as alive.
    waitpid(child, nullptr, 0);
    const std::string exit = ExitLine("sleep", "/usr/bin/sleep", child);
    EXPECT_TRUE(host.Until([&](const std::string& l) { return l == exit; })) << "no exit line for " << child;
    // Whatever else the machine did, every line was one JSON document.
    for (const auto& l : host.lines()) EXPECT_NO_THROW((void)nlohmann::json::parse(l)) << l;
}

TEST(ProcwatchLibrary, OnlyTheFiveExportsAreDynamicSymbols)
{
    std::string cmd = std::string("nm -D --defined-only '") + ZV_PROCWATCH_LIBRARY + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> names;
    char line[1024];
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        names.insert(s.substr(s.rfind(' ') + 1));
    }
    ASSERT_EQ(pclose(p), 0);
    EXPECT_EQ(names, (std::set<std::string>{"getData", "init", "notify", "start", "stop"}));
}

TEST(ProcwatchHostLoad, RefusesWhatSomeoneElseCouldHaveWritten)
{
    auto dir = std::filesystem::temp_directory_path() / ("zv_pwhost_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto copy = dir / "libprocwatch.so";
    std::filesystem::copy_file(ZV_PROCWATCH_LIBRARY, copy, std::filesystem::copy_options::overwrite_existing);
    chmod(copy.c_str(), 0666);
    struct Case {
        std::string path;
        const char* said;
    };
    const Case cases[] = {
        {copy.string(), "may be written by others"},
        {"plugins/procwatch/libprocwatch.so", "absolute path"},
        {(dir / "missing.so").string(), "cannot resolve"},
        {dir.string(), "not a regular file"},
    };
    for (const Case& c : cases) {
        std::string cmd = std::string("'") + ZV_PROCWATCH_HOST + "' '" + c.path + "' --for 1 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        int status = pclose(p);
        EXPECT_EQ(WEXITSTATUS(status), 1) << c.path;
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
    }
    std::filesystem::remove_all(dir);
}

// The monitor listens once a child of ours is seen; until then, a probe
// child again, up to 50 times.
bool UntilListening(HostChild& host)
{
    for (int i = 0; i < 50; ++i) {
        pid_t probe = SpawnArgv({"/bin/true"});
        if (probe <= 0) return false;
        waitpid(probe, nullptr, 0);
        const std::string id = "\"procId\":" + std::to_string(probe) + "}";
        if (host.Until([&](const std::string& l) { return l.find(id) != std::string::npos; }, 200ms).has_value())
            return true;
    }
    return false;
}

TEST(ProcwatchHostScene, ConnectorAsRootReportsAStartAndItsExit)
{
    if (geteuid() != 0) GTEST_SKIP() << "the process connector needs root; the poller scene runs instead";
    HostChild host({ZV_PROCWATCH_HOST, ZV_PROCWATCH_LIBRARY, "--readers", "2", "--for", "60"});
    ASSERT_TRUE(host.started());
    ExpectCountThenList(host);
    ASSERT_TRUE(UntilListening(host)) << "the host reported none of its probes";
    pid_t child = SpawnArgv({"/usr/bin/sleep", "0.3"});
    ASSERT_GT(child, 0);
    ExpectStartAndExit(host, child);
    std::chrono::milliseconds took{};
    EXPECT_EQ(host.Interrupt(1000ms, &took), 0);
    EXPECT_LT(took, 1000ms);
}

// fork(2), a short pause in the child, then exec of `path` with `argv` (or
// _exit(0) when `path` is null): the child's pid.
pid_t ForkThenExec(const char* path, const std::vector<const char*>& argv)
{
    std::vector<char*> args;
    for (const char* a : argv) args.push_back(const_cast<char*>(a));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    // Long enough for the monitor to read the fork while the child still runs our image.
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    if (path) execv(path, args.data());
    pause = {0, 300 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    _exit(0);
}

// The host's start lines for `pid` until its exit line (bounded).
std::vector<std::string> StartsUntilExit(HostChild& host, pid_t pid)
{
    const std::string id = "\"procId\":" + std::to_string(pid) + "}";
    std::vector<std::string> starts;
    host.Until([&](const std::string& l) {
        if (l.find(id) == std::string::npos) return false;
        if (l.find(R"("action":"start")") != std::string::npos) starts.push_back(l);
        return l.find(R"("action":"exit")") != std::string::npos;
    });
    return starts;
}

TEST(ProcwatchHostScene, ConnectorAsRootReportsAForkThenExecAsOneStart)
{
    if (geteuid() != 0) GTEST_SKIP() << "the process connector needs root";
    HostChild host({ZV_PROCWATCH_HOST, ZV_PROCWATCH_LIBRARY, "--for", "60"});
    ASSERT_TRUE(host.started());
    ExpectCountThenList(host);
    ASSERT_TRUE(UntilListening(host)) << "the host reported none of its probes";

    // A fork that runs another program: one start, named by that program.
    pid_t child = ForkThenExec("/usr/bin/sleep", {"sleep", "0.3"});
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    auto starts = StartsUntilExit(host, child);
    ASSERT_EQ(starts.size(), 1u) << "start lines: " << testing::PrintToString(starts);
    EXPECT_EQ(starts[0], StartLine("sleep", "/usr/bin/sleep", child));

    // A fork that never execs runs this program: it is still one start.
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    const std::string self_path(self, static_cast<size_t>(n));
    const std::string self_name = std::filesystem::path(self_path).filename().string();
    pid_t worker = ForkThenExec(nullptr, {});
    ASSERT_GT(worker, 0);
    waitpid(worker, nullptr, 0);
    starts = StartsUntilExit(host, worker);
    ASSERT_EQ(starts.size(), 1u) << "start lines: " << testing::PrintToString(starts);
    EXPECT_EQ(starts[0], StartLine(self_name.c_str(), self_path.c_str(), worker));
    std::chrono::milliseconds took{};
    EXPECT_EQ(host.Interrupt(1000ms, &took), 0);
}

TEST(ProcwatchHostScene, PollerAsAnOrdinaryUserReportsAStartAndItsExit)
{
    std::vector<std::string> prefix;
    if (geteuid() == 0) {
        if (access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "no setpriv to become an ordinary user";
        prefix = kAsNobody;
    }
    std::vector<std::string> args = prefix;
    for (const char* a : {ZV_PROCWATCH_HOST, ZV_PROCWATCH_LIBRARY, "--for", "60"}) args.emplace_back(a);
    HostChild host(args);
    ASSERT_TRUE(host.started());
    ExpectCountThenList(host);
    auto said = host.Line();
    ASSERT_TRUE(said);
    EXPECT_NE(said->find(R"("logLevel":2)"), std::string::npos) << *said;
    EXPECT_NE(said->find("polling /proc every 250 ms"), std::string::npos) << *said;
    // The child runs as the same ordinary user, so its executable can be read.
    std::vector<std::string> sleeper = prefix;
    sleeper.emplace_back("/usr/bin/sleep");
    sleeper.emplace_back("1");
    pid_t child = SpawnArgv(sleeper);
    ASSERT_GT(child, 0);
    ExpectStartAndExit(host, child);
    std::chrono::milliseconds took{};
    EXPECT_EQ(host.Interrupt(1000ms, &took), 0);
    EXPECT_LT(took, 1000ms);
}

}  // namespace
