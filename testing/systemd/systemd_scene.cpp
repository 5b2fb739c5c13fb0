/*
 * Boots a systemd container through an external script and runs commands in it for tests. Up()
 * spawns the script as a long-lived keeper, reads its replies line by line, and keeps both pipe
 * ends; Down() closes the keeper's input, reaps it and returns what the script's "traces" command
 * prints. Exec() and Journal() each start the script afresh through RunHere(), which collects
 * output under a time limit. When the process is already inside the scene, Exec() skips the script
 * and runs the command directly.
 */
#include "testing/systemd/systemd_scene.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

extern char** environ;

namespace zv_test::systemd {

namespace {

using Clock = std::chrono::steady_clock;

// The keeper's bounds: its own boot bound (120 s) and halt bound (30 s), each
// with a margin for the keeper's start and its sweep.
constexpr auto kBootLimit = std::chrono::seconds(150);
constexpr auto kDownLimit = std::chrono::seconds(60);

// Sole owner of one descriptor, closed on scope exit, so early returns in the callers leak
// nothing. Copying is deleted because two owners would close the same number twice.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void Close()
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // Hands the descriptor to the caller, who must close it from then on; the destructor then
    // finds -1 and does nothing.
    int Release()
    {
        const int f = fd;
        fd = -1;
        return f;
    }
};

bool Pipe(Fd& r, Fd& w)
{
    int p[2];
    // Close-on-exec keeps the parent's ends out of spawned children. A child that inherited the
    // write end of its own input would never see end of file there.
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    r.fd = p[0];
    w.fd = p[1];
    return true;
}

// Spawns argv with the given standard streams (-1: /dev/null), in a process
// group of its own when `own_group`; -1 when it could not start.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd,
            int in, int out, int err, bool own_group)
{
    // The pointers borrow the strings of argv and env, which outlive the spawn call; both arrays
    // need a closing null.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&fa);
    ::posix_spawnattr_init(&attr);
    // The child starts with no blocked signals and default handlers, whatever the test process has
    // blocked or ignored.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        ::posix_spawnattr_setpgroup(&attr, 0);
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setflags(&attr, flags);
    // The duplicate made by dup2 loses close-on-exec, so the stream survives the exec while the
    // original descriptor does not. Passing one descriptor as both out and err merges the two
    // streams in order of writing.
    auto stream = [&](int fd, int target, int mode) {
        if (fd >= 0) ::posix_spawn_file_actions_adddup2(&fa, fd, target);
        else ::posix_spawn_file_actions_addopen(&fa, target, "/dev/null", mode, 0);
    };
    stream(in, 0, O_RDONLY);
    stream(out, 1, O_WRONLY);
    stream(err, 2, O_WRONLY);
    if (!cwd.empty()) ::posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&fa);
    ::posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

std::vector<std::string> Environment(const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    for (const auto& x : extra) {
        // The key keeps its "=", so an extra "PATH=/x" removes "PATH=/bin" but leaves "PATHS=/y"
        // alone. Entries must have the form NAME=value; of two extras with the same name, the
        // later wins.
        const std::string key = x.substr(0, x.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.rfind(key, 0) == 0; });
        env.push_back(x);
    }
    return env;
}

// Waits for `pid` until `until`; its exit status (128 + signal), or -1 when
// it still runs.
int WaitUntil(pid_t pid, Clock::time_point until)
{
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // A process ended by SIGKILL (9) gives 137. The deadline is checked only after this poll,
        // so a process that has already ended is reaped even when the deadline has passed.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 && errno != EINTR) return 255;
        if (Clock::now() >= until) return -1;
        ::usleep(20000);
    }
}

// One line of `fd` (without its end), read until `until`; false at its end or
// when time is up.
bool ReadLine(int fd, std::string& line, Clock::time_point until)
{
    line.clear();
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char c;
        // Reads one byte at a time so that nothing after the newline is consumed; the next call
        // starts exactly at the following line.
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // A last line without a newline still counts as a line; only an end with nothing read
        // gives false.
        if (n <= 0) return !line.empty();
        if (c == '\n') return true;
        line.push_back(c);
    }
}

}  // namespace

Scene::Scene(SceneOptions options) : options_(std::move(options)) {}

Scene::~Scene() { Down(); }

// Both tests are needed: the directory also exists on any host booted with systemd, so the
// variable tells the scene apart from such a host.
bool Scene::Inside()
{
    const char* inside = std::getenv("ZV_SYSTEMD_SCENE_INSIDE");
    return inside && *inside && std::filesystem::exists("/run/systemd/system");
}

ExecResult Scene::RunHere(const std::vector<std::string>& argv, const ExecOptions& options)
{
    ExecResult result;
    std::vector<std::string> args = argv;
    if (!options.user.empty()) {
        // The user's own group and supplementary groups, as its account has them.
        args = {"sh", "-c", "u=$1; shift; exec setpriv --reuid=\"$u\" --regid=\"$(id -g \"$u\")\" --init-groups -- \"$@\"",
                "sh", options.user};
        // In the shell, options.user is $1 and, after the shift, "$@" is the original argv, so the
        // arguments need no quoting of their own.
        args.insert(args.end(), argv.begin(), argv.end());
    }
    std::vector<std::string> extra = options.env;
    // Inserted at the front so that a HOME, USER or LOGNAME given in options.env comes later and
    // replaces these.
    if (!options.user.empty())
        extra.insert(extra.begin(), {"HOME=/home/" + options.user, "USER=" + options.user, "LOGNAME=" + options.user});
    Fd out_r, out_w, in_r, in_w;
    if (!Pipe(out_r, out_w) || !Pipe(in_r, in_w)) {
        result.output = "cannot make a pipe";
        return result;
    }
    // A group of its own gives the child a group id equal to its pid, which the kill of -pid on a
    // timeout relies on to reach its descendants too.
    const pid_t pid = Spawn(args, Environment(extra), options.cwd, in_r.fd, out_w.fd, out_w.fd, true);
    // While the parent held this write end, the read loop below would never see end of file.
    out_w.Close();
    in_r.Close();
    if (pid < 0) {
        result.output = "cannot start " + argv.at(0);
        return result;
    }
    // Input is small (a few lines): it fits the pipe, so writing it first cannot block.
    if (!options.input.empty()) {
        const ssize_t n = ::write(in_w.fd, options.input.data(), options.input.size());
        (void)n;
    }
    in_w.Close();
    const auto until = Clock::now() + options.limit;
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) {
            result.timed_out = true;
            break;
        }
        pollfd p{out_r.fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        // A poll that ran out goes round once more, where the remaining time is found to be zero
        // or less and the timeout is set.
        if (r == 0) continue;
        const ssize_t n = ::read(out_r.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.output.append(buf, static_cast<size_t>(n));
    }
    if (result.timed_out) ::kill(-pid, SIGKILL);
    // End of output does not mean the process has ended: it may have closed its streams and run
    // on. It gets 30 seconds to exit, then is killed and reported as timed out; after a kill, 10
    // seconds are enough to reap it.
    int status = WaitUntil(pid, Clock::now() + std::chrono::seconds(result.timed_out ? 10 : 30));
    if (status < 0) {
        ::kill(-pid, SIGKILL);
        status = WaitUntil(pid, Clock::now() + std::chrono::seconds(10));
        result.timed_out = true;
    }
    result.status = status;
    return result;
}

bool Scene::Up()
{
    if (up()) return true;
    skip_reason_.clear();
    error_.clear();
    Fd in_r, in_w, out_r, out_w;
    if (!Pipe(in_r, in_w) || !Pipe(out_r, out_w)) {
        error_ = "cannot make a pipe";
        return false;
    }
    std::vector<std::string> argv = {options_.script, "up"};
    for (const auto& b : options_.binds) argv.insert(argv.end(), {"--bind-ro", b});
    // The keeper's messages (a degraded boot's failed units) go to the test's log.
    keeper_ = Spawn(argv, Environment({}), "", in_r.fd, out_w.fd, 2, false);
    in_r.Close();
    out_w.Close();
    if (keeper_ < 0) {
        error_ = "cannot start " + options_.script;
        return false;
    }
    // From here the members own these ends and Down() closes them. The input end must stay open
    // while the scene is up, since closing it is how Down() asks the keeper to finish.
    keeper_in_ = in_w.Release();
    keeper_out_ = out_r.Release();
    const auto until = Clock::now() + kBootLimit;
    std::string line;
    while (ReadLine(keeper_out_, line, until)) {
        // "ready box 12" sets name_ to "box" and boot_seconds_ to 12. Lines with none of the three
        // prefixes are passed over, as is a "ready" line without a name.
        if (line.rfind("ready ", 0) == 0) {
            std::istringstream in(line.substr(6));
            in >> name_ >> boot_seconds_;
            if (!name_.empty()) return true;
        }
        if (line.rfind("skip: ", 0) == 0) {
            skip_reason_ = line.substr(6);
            break;
        }
        if (line.rfind("error: ", 0) == 0) {
            error_ = line.substr(7);
            break;
        }
    }
    // Reached without a reason when time ran out or the keeper closed its output; the text then
    // ends with whatever part of a line had been read.
    if (skip_reason_.empty() && error_.empty()) error_ = "the container did not boot in time: " + line;
    Down();
    return false;
}

ExecResult Scene::Exec(const std::vector<std::string>& argv, const ExecOptions& options) const
{
    if (Inside()) return RunHere(argv, options);
    if (!up()) {
        ExecResult r;
        r.output = "the container is not up";
        return r;
    }
    std::vector<std::string> args = {options_.script, "exec", name_, "--cwd", options.cwd};
    if (!options.user.empty()) args.insert(args.end(), {"--user", options.user});
    for (const auto& e : options.env) args.insert(args.end(), {"--setenv", e});
    args.push_back("--");
    args.insert(args.end(), argv.begin(), argv.end());
    // The user, environment and directory travel as script arguments and apply to the command in
    // the container. Only the limit and input apply to the script process itself, and the empty
    // cwd leaves it in the test's directory.
    ExecOptions here;
    here.limit = options.limit;
    here.input = options.input;
    here.cwd = "";
    return RunHere(args, here);
}

std::string Scene::Journal() const
{
    if (!up()) return "";
    ExecOptions o;
    o.cwd = "";
    o.limit = std::chrono::seconds(30);
    return RunHere({options_.script, "journal", name_}, o).output;
}

std::string Scene::Down()
{
    // Makes a repeated call harmless: keeper_ is reset below, so the destructor does nothing after
    // an explicit Down().
    if (keeper_ <= 0) return "";
    if (keeper_in_ >= 0) ::close(keeper_in_);
    keeper_in_ = -1;
    int status = WaitUntil(keeper_, Clock::now() + kDownLimit);
    if (status < 0) {
        // Its nspawn dies with it (parent-death signal); the next start sweeps the rest.
        ::kill(keeper_, SIGKILL);
        WaitUntil(keeper_, Clock::now() + std::chrono::seconds(10));
    }
    if (keeper_out_ >= 0) ::close(keeper_out_);
    keeper_out_ = -1;
    keeper_ = -1;
    std::string left;
    // Asked only once the keeper is reaped or killed, so the answer shows what remains after its
    // own cleanup. A boot that never gave a name has nothing to ask about.
    if (!name_.empty()) {
        ExecOptions o;
        o.cwd = "";
        o.limit = std::chrono::seconds(30);
        left = RunHere({options_.script, "traces", name_}, o).output;
        if (status < 0) left = "the keeper did not end in time\n" + left;
    }
    return left;
}

}  // namespace zv_test::systemd
