/*
 * Turns signals into plain data for a polling loop and leaves one log line behind when the process
 * crashes. The waited signals are blocked and queue up in a signalfd, which WaitOnce polls beside
 * the wake-up descriptor, so they reach the caller as numbers rather than in handlers.
 * InstallCrashHandlers fills static storage with the log path, the UTC offset and the earlier
 * handlers; crash_handler later takes them from there and formats its line on the stack.
 * BlockWaitedSignals has to run before SignalWait::Open.
 */
#include "core/startup/signal_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "base/logger/flogger.h"

sigset_t WaitedSignals()
{
    sigset_t set;
    ::sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) ::sigaddset(&set, sig);
    return set;
}

bool BlockWaitedSignals()
{
    sigset_t set = WaitedSignals();
    // Left unblocked, each of the four signals would take its default action and end the process
    // instead of queueing for the signalfd.
    bool ok = ::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    return ::sigaction(SIGPIPE, &ignore, nullptr) == 0 && ok;
}

SignalWait::~SignalWait()
{
    if (signal_fd_ >= 0) ::close(signal_fd_);
}

bool SignalWait::Open()
{
    if (signal_fd_ < 0) {
        sigset_t set = WaitedSignals();
        // SFD_NONBLOCK ends the read loop in WaitOnce with EAGAIN once the queue is empty; a
        // blocking descriptor would hang there after the last signal.
        signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    const bool wake_ok = wake_.Open();
    return signal_fd_ >= 0 && wake_ok;
}

void SignalWait::WaitOnce(int timeout_ms, std::vector<int>& signals)
{
    pollfd fds[2];
    nfds_t n = 0;
    if (signal_fd_ >= 0) fds[n++] = {signal_fd_, POLLIN, 0};
    if (const int wake = wake_.Fd(); wake >= 0) fds[n++] = {wake, POLLIN, 0};
    int r = ::poll(n ? fds : nullptr, n, timeout_ms);
    // Covers the time-out and a failed or interrupted poll alike: `signals` stays as it was, so
    // callers have to wait in a loop.
    if (r <= 0) return;
    for (nfds_t i = 0; i < n; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        if (fds[i].fd == signal_fd_) {
            signalfd_siginfo info;
            // Each read takes one record. A standard signal sent again while still pending is
            // merged, so two quick SIGUSR1 may come out as one.
            while (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                signals.push_back(static_cast<int>(info.ssi_signo));
        } else {
            wake_.Drain();
        }
    }
}

void SignalWait::Wake() { wake_.Signal(); }

namespace {

// Everything the crash handler reads is prepared here beforehand.
char g_crash_log_path[4096];
long g_utc_offset_seconds = 0;
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGFPE};
// g_previous and g_chain share the index of kCrashSignals; g_chain[i] says whether g_previous[i]
// holds a handler to call.
struct sigaction g_previous[3];
bool g_chain[3];
// Large enough for a sanitizer's report, which runs on it after our line.
alignas(16) char g_alt_stack[256 * 1024];

int crash_index(int sig)
{
    for (int i = 0; i < 3; ++i)
        if (kCrashSignals[i] == sig) return i;
    return -1;
}

// Appends `value` in decimal, at least `width` digits.
char* put_number(char* p, char* end, unsigned long long value, int width)
{
    char digits[24];
    int n = 0;
    // Digits are collected from the lowest up, padded with zeros and then copied backwards: 7 at
    // width 3 is stored as 7, 0, 0 and comes out as "007". The do-while gives 0 its one digit.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value && n < 24);
    while (n < width && n < 24) digits[n++] = '0';
    while (n > 0 && p < end) *p++ = digits[--n];
    return p;
}

char* put_text(char* p, char* end, const char* text)
{
    while (*text && p < end) *p++ = *text++;
    return p;
}

// The log line's shape ("[tid]\tYYYY-MM-DD hh:mm:ss.mmm\t- Info  -\t..."),
// from the clock and the UTC offset taken at install time, because
// localtime_r is not async-signal-safe.
size_t format_crash_line(int sig, char* buf, size_t size)
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    long long secs = static_cast<long long>(ts.tv_sec) + g_utc_offset_seconds;
    // Rounds down for times before 1970 too: -1 gives day -1 and, below, rem 86399, which is
    // 23:59:59.
    long long days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
    long long rem = secs - days * 86400;
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    long long z = days + 719468;
    // Eras are 400 years of 146097 days, and years begin in March so that the leap day comes last.
    // For day 0, z is 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, hence day 1, month 1;
    // the step for January and February then turns 1969 into 1970.
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long year = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long day = doy - (153 * mp + 2) / 5 + 1;
    long long month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2) ++year;

    char* p = buf;
    char* end = buf + size;
    p = put_text(p, end, "[");
    p = put_number(p, end, static_cast<unsigned long long>(::syscall(SYS_gettid)), 1);
    p = put_text(p, end, "]\t");
    p = put_number(p, end, static_cast<unsigned long long>(year), 4);
    p = put_text(p, end, "-");
    p = put_number(p, end, static_cast<unsigned long long>(month), 2);
    p = put_text(p, end, "-");
    p = put_number(p, end, static_cast<unsigned long long>(day), 2);
    p = put_text(p, end, " ");
    p = put_number(p, end, static_cast<unsigned long long>(rem / 3600), 2);
    p = put_text(p, end, ":");
    p = put_number(p, end, static_cast<unsigned long long>(rem / 60 % 60), 2);
    p = put_text(p, end, ":");
    p = put_number(p, end, static_cast<unsigned long long>(rem % 60), 2);
    p = put_text(p, end, ".");
    p = put_number(p, end, static_cast<unsigned long long>(ts.tv_nsec / 1000000), 3);
    p = put_text(p, end, "\t");
    p = put_text(p, end, g_strInfo);
    p = put_text(p, end, "\t[main] ==========> catch signal ");
    p = put_number(p, end, static_cast<unsigned long long>(sig), 1);
    p = put_text(p, end, " <==========\n");
    return static_cast<size_t>(p - buf);
}

void write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        // Gives up quietly, as a crash handler has nowhere left to report a failed write.
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void crash_handler(int sig, siginfo_t* info, void* context)
{
    int saved_errno = errno;
    char line[256];
    size_t n = format_crash_line(sig, line, sizeof line);
    write_all(STDERR_FILENO, line, n);
    if (g_crash_log_path[0] && (flogger::GetInitance()->GetFlag() & LOG_LEVEL_INFO)) {
        // Without O_CREAT a missing log stays missing, and O_NOFOLLOW refuses a symbolic link as
        // the last part of the path.
        int fd = ::open(g_crash_log_path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            write_all(fd, line, n);
            ::close(fd);
        }
    }
    int i = crash_index(sig);
    if (i >= 0 && g_chain[i]) {
        // The earlier handler gets errno as it was at the crash, not as the writes above left it.
        errno = saved_errno;
        const struct sigaction& prev = g_previous[i];
        if (prev.sa_flags & SA_SIGINFO)
            prev.sa_sigaction(sig, info, context);
        else
            prev.sa_handler(sig);
    }
    ::_exit(1);
}

void capture_utc_offset()
{
    time_t now = ::time(nullptr);
    tm local{};
    if (::localtime_r(&now, &local)) g_utc_offset_seconds = local.tm_gmtoff;
}

}  // namespace

std::string CrashLineForTest(int sig)
{
    capture_utc_offset();
    char line[256];
    return std::string(line, format_crash_line(sig, line, sizeof line));
}

bool InstallCrashHandlers(const std::string& log_path)
{
    // A path that does not fit is dropped rather than cut short, since a shortened one could name
    // another file; the handler skips an empty path.
    size_t len = log_path.size() < sizeof g_crash_log_path - 1 ? log_path.size() : 0;
    std::memcpy(g_crash_log_path, log_path.data(), len);
    g_crash_log_path[len] = '\0';

    capture_utc_offset();

    // A sanitizer runtime sets up its own alternate stack; keep it.
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t ours{};
        ours.ss_sp = g_alt_stack;
        ours.ss_size = sizeof g_alt_stack;
        ::sigaltstack(&ours, nullptr);
    }

    bool ok = true;
    for (int i = 0; i < 3; ++i) {
        struct sigaction prev {};
        if (::sigaction(kCrashSignals[i], nullptr, &prev) == 0) {
            bool has_handler = (prev.sa_flags & SA_SIGINFO) ? prev.sa_sigaction != nullptr
                                                            : (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN);
            // Our own handler from an earlier call is not a predecessor.
            if (has_handler && (prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction == crash_handler) {
                // Recording crash_handler as its own predecessor would make it call itself, so the
                // entry saved by the earlier call is carried over.
                has_handler = g_chain[i];
                prev = g_previous[i];
            }
            g_previous[i] = prev;
            g_chain[i] = has_handler;
        }
        struct sigaction sa {};
        sa.sa_sigaction = crash_handler;
        // SA_ONSTACK lets the handler run after a stack overflow. SA_RESETHAND restores the
        // default action on entry, so the same fault inside the handler ends the process instead
        // of recursing.
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
        ::sigemptyset(&sa.sa_mask);
        if (::sigaction(kCrashSignals[i], &sa, nullptr) != 0) ok = false;
    }
    return ok;
}
