// fanotify's exec notices: a notification group (no permission decisions, so
// no exec ever waits for us) with FAN_OPEN_EXEC marked on every mounted
// filesystem. Each notice's descriptor names the file; it is closed as soon
// as its path and kind are read.
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/procevents/exec_files.h"

namespace zv::platform {

namespace {

// A read holds this many notices' descriptors at once (each record is 24
// bytes): small enough to stay far below any descriptor limit.
constexpr size_t kExecNoticeReadBytes = 4096;
// Reads per lookup: ten thousand notices, far more than a lookup waits on,
// and a bound on a machine that execs faster than they are taken in.
constexpr int kExecNoticeReadsPerLookup = 64;

std::string exec_errno_text(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

class FanotifyExecFileSource final : public IExecFileSource {
public:
    ~FanotifyExecFileSource() override
    {
        if (fd_ >= 0) ::close(fd_);
    }

    bool Open(std::string& error) override
    {
        fd_ = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
        if (fd_ < 0) {
            error = exec_errno_text("fanotify_init", errno);
            return false;
        }
        std::ifstream in("/proc/self/mountinfo");
        std::stringstream text;
        text << in.rdbuf();
        int marked = 0;
        int last_err = 0;
        for (const std::string& point : ParseMountPoints(text.str())) {
            if (::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FAN_OPEN_EXEC, AT_FDCWD, point.c_str()) == 0 ||
                ::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_EXEC, AT_FDCWD, point.c_str()) == 0) {
                ++marked;
            } else {
                // Pseudo filesystems refuse marks; nothing is exec'd from them.
                last_err = errno;
            }
        }
        if (marked == 0) {
            error = exec_errno_text("fanotify_mark(FAN_OPEN_EXEC)", last_err ? last_err : ENOENT);
            ::close(fd_);
            fd_ = -1;
            return false;
        }
        return true;
    }

    std::optional<std::string> ExecPath(int pid) override
    {
        drain();
        return map_.Find(pid, ExecPathMap::Clock::now());
    }

    void Forget(int pid) override { map_.Forget(pid); }

    const char* Name() const override { return "fanotify"; }

private:
    void drain()
    {
        if (fd_ < 0) return;
        alignas(fanotify_event_metadata) unsigned char buf[kExecNoticeReadBytes];
        for (int reads = 0; reads < kExecNoticeReadsPerLookup; ++reads) {
            ssize_t r = ::read(fd_, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            // EAGAIN: all taken. Anything else (EMFILE...) loses those
            // notices only; the next read goes on.
            if (r <= 0) return;
            FanotifyParse p = ParseFanotifyBuffer(buf, static_cast<size_t>(r));
            const auto now = ExecPathMap::Clock::now();
            for (const ExecFileRecord& rec : p.records) {
                take(rec, now);
                ::close(rec.fd);
            }
            for (int fd : p.unused_fds) ::close(fd);
        }
    }

    void take(const ExecFileRecord& rec, ExecPathMap::Clock::time_point now)
    {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", rec.fd);
        char path[4096];
        ssize_t n = ::readlink(link, path, sizeof path);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof path) return;
        const int fd = rec.fd;
        const ExecImageKind kind = ClassifyExecImage([fd](uint64_t off, void* out, size_t len) -> size_t {
            size_t got = 0;
            while (got < len) {
                ssize_t r = ::pread(fd, static_cast<char*>(out) + got, len - got, static_cast<off_t>(off + got));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) break;
                got += static_cast<size_t>(r);
            }
            return got;
        });
        map_.Opened(rec.pid, kind, std::string(path, static_cast<size_t>(n)), now);
    }

    int fd_ = -1;
    ExecPathMap map_;
};

}  // namespace

std::unique_ptr<IExecFileSource> MakeExecFileSource() { return std::make_unique<FanotifyExecFileSource>(); }

}  // namespace zv::platform
