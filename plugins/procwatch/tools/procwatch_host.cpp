// procwatch-host: loads libprocwatch by absolute path, runs it and prints
// each message it hands out on a line of its own, until SIGINT, SIGTERM or
// the end of --for SECONDS; then stops it and exits 0.
//
// It is often run as root, so it loads only a regular file that root (or the
// user running it) owns and that nobody else may write; the file is opened
// once and loaded through that descriptor, so it cannot be swapped between
// the check and the load.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using InitFn = int (*)();
using StartFn = int (*)();
using StopFn = int (*)();
using GetDataFn = int (*)(char*, int*);
using NotifyFn = int (*)(const char*);

constexpr int kMaxReaders = 64;
constexpr int kFirstBuffer = 4096;
// getData's answers.
constexpr int kCopied = 100;
// With this answer the length argument holds the size needed, and the reader calls again with a
// buffer that large.
constexpr int kTooLong = 101;

void usage()
{
    std::fprintf(stderr,
                 "usage: procwatch-host [--readers N] [--for SECONDS] /absolute/path/libprocwatch.so\n"
                 "  Loads the plug-in, prints every message it reports on a line of its own,\n"
                 "  and stops it on SIGINT, SIGTERM or after SECONDS.\n");
}

// Accepts a decimal number only if it fills the whole string and lies in lo to hi; out is
// untouched otherwise. errno is cleared first because strtol sets it on overflow but never resets
// it. "5x" fails because end stops at the x, and a string without digits fails because end stays
// at s.
bool parse_int(const char* s, long lo, long hi, long& out)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (errno || !end || *end || end == s || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Opens the library for loading, or says why not.
int open_library(const char* path, std::string& why)
{
    if (path[0] != '/') {
        why = "the library must be named by an absolute path";
        return -1;
    }
    char real[PATH_MAX];
    if (!::realpath(path, real)) {
        why = std::string("cannot resolve ") + path + ": " + std::strerror(errno);
        return -1;
    }
    // realpath has already followed the links, so O_NOFOLLOW refuses only a last component that
    // has become a link since then.
    int fd = ::open(real, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        why = std::string("cannot open ") + real + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = std::string(real) + " is not a regular file";
    } else if (st.st_uid != 0 && st.st_uid != ::getuid()) {
        why = std::string(real) + " is owned by uid " + std::to_string(st.st_uid) + ", neither root nor this user";
    } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        why = std::string(real) + " may be written by others (mode " + std::to_string(st.st_mode & 07777) + ")";
    } else {
        // The open descriptor passes to the caller, who must close it. The refusals above fall
        // through to the close below instead.
        return fd;
    }
    ::close(fd);
    return -1;
}

// Shared by the reader threads, so that a message and its newline are written without another
// message in between.
std::mutex g_out_lock;

void print_line(const char* data, size_t size)
{
    std::lock_guard<std::mutex> l(g_out_lock);
    // The length is given explicitly, so a zero byte does not cut the message short. The flush
    // below passes each message on at once even when stdout is a pipe.
    std::fwrite(data, 1, size, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Runs on each reader thread with a buffer of its own. len goes in as the capacity and comes back
// as the message size or the size needed. If 10000 bytes are needed, the first call with 4096
// answers kTooLong, the buffer grows to 10000 and the loop asks again. An answer other than the
// two codes ends the thread, which is what the final join in main waits for.
void read_messages(GetDataFn get_data)
{
    std::vector<char> buf(kFirstBuffer);
    for (;;) {
        int len = static_cast<int>(buf.size());
        int r = get_data(buf.data(), &len);
        if (r == kCopied) {
            // A length beyond the buffer is not printed, because fwrite would read past its end.
            if (len >= 0 && static_cast<size_t>(len) <= buf.size()) print_line(buf.data(), static_cast<size_t>(len));
        } else if (r == kTooLong) {
            // A negative size would turn into a huge one in the cast below, and zero would leave
            // no buffer to fill. The upper limit is 1 GiB; outside the range this reader gives up.
            if (len <= 0 || len > (1 << 30)) {
                std::fprintf(stderr, "procwatch-host: the plug-in asked for %d bytes\n", len);
                return;
            }
            buf.resize(static_cast<size_t>(len));
        } else {
            return;  // stopped
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    long readers = 1;
    long seconds = 0;
    const char* library = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        }
        // An option given last, without its value, fails the i + 1 test and ends in the usage text
        // with exit code 2.
        if (a == "--readers" && i + 1 < argc) {
            if (!parse_int(argv[++i], 1, kMaxReaders, readers)) {
                std::fprintf(stderr, "procwatch-host: --readers takes 1 to %d\n", kMaxReaders);
                return 2;
            }
        } else if (a == "--for" && i + 1 < argc) {
            // The upper limit is 31536000 seconds, a year of 365 days. Zero is refused, so seconds
            // == 0 can later mean that no limit was given.
            if (!parse_int(argv[++i], 1, 86400 * 365, seconds)) {
                std::fprintf(stderr, "procwatch-host: --for takes a number of seconds\n");
                return 2;
            }
        } else if (!a.empty() && a[0] != '-' && !library) {
            library = argv[i];
        } else {
            usage();
            return 2;
        }
    }
    if (!library) {
        usage();
        return 2;
    }

    std::string why;
    int fd = open_library(library, why);
    if (fd < 0) {
        std::fprintf(stderr, "procwatch-host: %s\n", why.c_str());
        return 1;
    }
    // Loading through the descriptor's /proc name reaches the very file that was checked, even if
    // the path now names another. The descriptor has to stay open until dlopen returns.
    std::string by_fd = "/proc/self/fd/" + std::to_string(fd);
    // RTLD_NOW resolves the library's functions at once, so a missing symbol fails here and not in
    // the middle of a run.
    void* handle = ::dlopen(by_fd.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(fd);
    if (!handle) {
        std::fprintf(stderr, "procwatch-host: cannot load %s: %s\n", library, ::dlerror());
        return 1;
    }
    auto init_fn = reinterpret_cast<InitFn>(::dlsym(handle, "init"));
    auto start_fn = reinterpret_cast<StartFn>(::dlsym(handle, "start"));
    auto stop_fn = reinterpret_cast<StopFn>(::dlsym(handle, "stop"));
    auto get_data_fn = reinterpret_cast<GetDataFn>(::dlsym(handle, "getData"));
    auto notify_fn = reinterpret_cast<NotifyFn>(::dlsym(handle, "notify"));
    if (!init_fn || !start_fn || !stop_fn || !get_data_fn || !notify_fn) {
        std::fprintf(stderr, "procwatch-host: %s lacks one of init, start, stop, getData, notify\n", library);
        return 1;
    }

    // Every thread leaves SIGINT and SIGTERM to the main thread's wait.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // New threads inherit the signal mask, so this must come before init_fn and before the threads
    // below are created. A blocked signal stays pending until sigtimedwait takes it.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    init_fn();
    // start gets its own thread, so the main thread reaches its signal wait even if the call lasts
    // until stop.
    std::thread runner([start_fn] { start_fn(); });
    std::vector<std::thread> reading;
    for (long i = 0; i < readers; ++i) reading.emplace_back(read_messages, get_data_fn);

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        // Each wait lasts at most one second, and the time left is worked out anew on each turn.
        // With 2.5 s left, tv_sec is 2 and is cut to one second; with 0.4 s left, the wait is 0 s
        // and 400000000 ns.
        timespec wait{1, 0};
        if (seconds > 0) {
            auto left = until - std::chrono::steady_clock::now();
            if (left <= std::chrono::nanoseconds(0)) break;
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            wait.tv_sec = static_cast<time_t>(ns / 1000000000);
            wait.tv_nsec = static_cast<long>(ns % 1000000000);
            if (wait.tv_sec > 1) wait = {1, 0};
        }
        // A timeout gives -1, which matches neither signal, so the loop simply goes round again.
        int sig = ::sigtimedwait(&stop_signals, nullptr, &wait);
        if (sig == SIGINT || sig == SIGTERM) break;
    }
    // stop has to come before the joins, since the readers leave only once getData gives another
    // answer. The threads must be joined before main returns, because destroying a joinable
    // std::thread terminates the program.
    stop_fn();
    runner.join();
    for (auto& t : reading) t.join();
    return 0;
}
