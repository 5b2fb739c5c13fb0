/*
 * Carries framed messages over two named pipes, with one worker thread for each direction.
 * startWithAppGroup settles the paths, makes the pipes and queues the opens. writeMsg turns a
 * message into a frame and queues it behind them, while the read loop gathers bytes in a buffer
 * from which ParseFrames cuts whole frames for the delegate. A failed write or read closes its
 * descriptor and queues a new open. The destructor sets stopping_ and signals the eventfd, so that
 * the waits for a peer end and the workers can be joined.
 */
#include "app/service/fifo/fifo_mgr.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <thread>

#include "app/foundation/platform/paths.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/service/seams/service_log.h"

namespace {

void Log(const std::string& text) { ServiceLog(LogLevel::Info, text); }

// Polls `fd` and the wake descriptor; true when `fd` has `events`.
bool WaitFd(int fd, short events, int wake, const std::atomic<bool>& stopping, int slice_ms = 200)
{
    while (!stopping.load()) {
        pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        // Without a wake descriptor just the first entry is passed; the time slice then makes the
        // loop look at `stopping` again while the pipe is quiet.
        const int n = ::poll(p, wake >= 0 ? 2 : 1, slice_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) continue;
        if (wake >= 0 && (p[1].revents & POLLIN)) return false;
        // A hang-up counts too: the read that follows returns 0 and shows that the last writer has
        // gone.
        if (p[0].revents) return true;
    }
    return false;
}

// A pipe path we made: a FIFO of this user, not a link to something else.
int OpenFifo(const std::string& path, int flags)
{
    // With O_NONBLOCK a reader opens at once even without a writer, and a writer fails with ENXIO
    // until there is a reader.
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    // Checked on the open descriptor rather than on the path, so the file that is checked is the
    // file that is used.
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        // Set after close, which may change errno. It differs from ENXIO, so openWriteFIFO does
        // not try again.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// True for a name that stays one level below its parent folder: "group.a" passes, while "..",
// "a/b" and an empty name do not.
bool PlainSegment(const std::string& s)
{
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos && s.find('\0') == std::string::npos;
}

}  // namespace

// One thread running its tasks in order: the channel's ends may wait for the
// peer for a long time, which a shared pool must not be kept waiting for.
class FIFOMgr::Worker {
public:
    explicit Worker(std::string label) : label_(std::move(label)), thread_([this] { Run(); }) {}
    ~Worker()
    {
        {
            std::lock_guard<std::mutex> l(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void Async(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> l(mu_);
            tasks_.push_back(std::move(task));
        }
        cv_.notify_one();
    }
    const std::string& label() const { return label_; }

private:
    void Run()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> l(mu_);
                cv_.wait(l, [this] { return stop_ || !tasks_.empty(); });
                // Looked at before the deque, so tasks still waiting at destruction are dropped,
                // not run.
                if (stop_) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Run without the lock, so that a task can queue another one on its own worker, as
            // openWriteFIFO does after a failed write.
            task();
        }
    }
    std::string label_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool stop_ = false;
    // Declared last: the mutex, the condition and the deque must exist before Run touches them.
    std::thread thread_;
};

// ---- FIFOMsg ----

FIFOMsg FIFOMsg::initWithCmd(uint8_t cmd, uint8_t sub, std::optional<std::vector<uint8_t>> data)
{
    FIFOMsg m;
    m.cmd = cmd;
    m.sub = sub;
    m.data = std::move(data);
    return m;
}

std::vector<uint8_t> FIFOMsg::getData() const
{
    const size_t n = data ? data->size() : 0;
    std::vector<uint8_t> out(kHeaderSize + n);
    out[0] = kMagic;
    out[1] = cmd;
    out[2] = sub;
    out[3] = 0;
    // Lowest byte first: a payload of 300 bytes gives 44, 1, 0, 0 in bytes 4 to 7.
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>((n >> (8 * i)) & 0xFF);
    if (n) std::copy(data->begin(), data->end(), out.begin() + kHeaderSize);
    return out;
}

std::string FIFOMsg::description() const
{
    std::string bytes = "(null)";
    if (data) {
        bytes = "{length = " + std::to_string(data->size()) + ", bytes = 0x";
        char hex[3];
        for (size_t i = 0; i < data->size() && i < 32; ++i) {
            std::snprintf(hex, sizeof hex, "%02x", (*data)[i]);
            bytes += hex;
        }
        bytes += data->size() > 32 ? "...}" : "}";
    }
    return "FIFOMsg cmd=" + std::to_string(cmd) + ", sub=" + std::to_string(sub) + ", data=" + bytes;
}

// ---- FIFOMgr ----

FIFOMgr& FIFOMgr::defaultMgr()
{
    static FIFOMgr* mgr = new FIFOMgr();  // lives as long as the process
    return *mgr;
}

FIFOMgr::FIFOMgr()
{
    // A write without a reader fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // If this fails it is -1; poll ignores such a descriptor, and the waits fall back on their
    // time limits.
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

FIFOMgr::~FIFOMgr()
{
    stopping_ = true;
    if (wake_ >= 0) {
        const uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }
    // The workers are joined before the descriptors they use are closed below.
    queue_r_.reset();
    queue_w_.reset();
    if (fd_r_ > 0) ::close(fd_r_);
    if (fd_w_ > 0) ::close(fd_w_);
    if (wake_ >= 0) ::close(wake_);
}

void FIFOMgr::setDelegate(std::weak_ptr<FIFOMgrDelegate> delegate)
{
    std::lock_guard<std::mutex> l(mu_);
    delegate_ = std::move(delegate);
}

std::string FIFOMgr::appGroupName() const
{
    std::lock_guard<std::mutex> l(mu_);
    return appGroupName_;
}
std::string FIFOMgr::fileW() const
{
    std::lock_guard<std::mutex> l(mu_);
    return fileW_;
}
std::string FIFOMgr::fileR() const
{
    std::lock_guard<std::mutex> l(mu_);
    return fileR_;
}

std::string FIFOMgr::ContainerOf(const std::string& appGroup)
{
    const std::string base = Paths::Current()->Temporary();
    if (base.empty() || !PlainSegment(appGroup)) return "";
    return base + "/" + appGroup;
}

void FIFOMgr::startWithAppGroup(const std::string& appGroup, bool isMain, int fifoType)
{
    {
        std::lock_guard<std::mutex> l(mu_);
        if (!appGroupName_.empty()) return;
        // The name marks the object as started, even if the folder step below fails. "-" replaces
        // an empty name, which would look like not started.
        appGroupName_ = appGroup.empty() ? std::string("-") : appGroup;
    }
    const std::string container = ContainerOf(appGroup);
    const std::string dir = container + "/Documents/FIFO";
    if (container.empty() || !Paths::EnsureFolder(dir) || !Paths::EnsurePrivateFolder(dir)) {
        Log("App group fifo dir create error.");
        return;
    }
    const std::string role = isMain ? "Main" : "Son";
    {
        std::lock_guard<std::mutex> l(mu_);
        // Pipes are named by direction, so the two sides choose opposite names: the main process
        // reads "sonToMain" and the child writes it.
        if (fifoType & kRead) fileR_ = dir + (isMain ? "/sonToMain" : "/mainToSon");
        if (fifoType & kWrite) fileW_ = dir + (isMain ? "/mainToSon" : "/sonToMain");
    }
    if (!fileR().empty()) {
        if (!queue_r_) queue_r_ = std::make_unique<Worker>("fifo_queue_r");
        // For a pipe that exists already this gives -1, which is just logged; OpenFifo checks what
        // is really there.
        const int rc = ::mkfifo(fileR().c_str(), 0600);
        Log(role + " FIFO mkfifo(READ) = " + std::to_string(rc));
        openReadFIFO();
    }
    if (!fileW().empty()) {
        if (!queue_w_) queue_w_ = std::make_unique<Worker>("fifo_queue_w");
        const int rc = ::mkfifo(fileW().c_str(), 0600);
        Log(role + " FIFO mkfifo(WRITE) = " + std::to_string(rc));
        openWriteFIFO();
    }
}

void FIFOMgr::openWriteFIFO()
{
    // Cleared before the open is queued, so writeMsg without `isSync` refuses messages until the
    // new end is open.
    enableWrite_ = false;
    const std::string path = fileW();
    if (!queue_w_ || path.empty()) return;
    queue_w_->Async([this, path] {
        // Opening for writing succeeds only once a reader has the pipe open:
        // until then it is tried again, as a blocking open would wait.
        int fd = -1;
        while (!stopping_) {
            fd = OpenFifo(path, O_WRONLY);
            if (fd >= 0 || errno != ENXIO) break;
            pollfd p{wake_, POLLIN, 0};
            ::poll(&p, 1, 50);
        }
        if (fd >= 0) {
            const int fl = ::fcntl(fd, F_GETFL);
            // Back to blocking, so that _writeFrame waits on a full pipe instead of failing with
            // EAGAIN.
            if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
        }
        fd_w_ = fd;
        if (fd > 0) enableWrite_ = true;
        Log("FIFO fd_w = " + std::to_string(fd));
    });
}

// A write may take part of a frame, so `put` counts what has gone: if 3000 of 5000 bytes were
// taken, the next write starts at 3000 with 2000 left. After false a part may have been sent, and
// the caller closes the end.
bool FIFOMgr::_writeFrame(const std::vector<uint8_t>& frame)
{
    size_t put = 0;
    while (put < frame.size()) {
        const ssize_t n = ::write(fd_w_, frame.data() + put, frame.size() - put);
        if (n > 0) {
            put += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
    return true;
}

bool FIFOMgr::writeMsg(const FIFOMsg& msg) { return writeMsg(msg, false, nullptr); }

bool FIFOMgr::writeMsg(const FIFOMsg& msg, bool isSync, std::function<void()> complete)
{
    if (!queue_w_) return false;
    const bool oversize = msg.data && msg.data->size() > FIFOMsg::kMaxPayload;
    if (oversize || (!isSync && !enableWrite_)) {
        if (complete) complete();
        return false;
    }
    // Built on the caller's thread, so the task owns its bytes and does not refer to `msg`.
    std::vector<uint8_t> frame = msg.getData();
    queue_w_->Async([this, frame = std::move(frame), complete = std::move(complete)] {
        if (fd_w_ <= 0) return;
        if (!_writeFrame(frame)) {
            ::close(fd_w_);
            fd_w_ = 0;
            // The reopen joins the end of the queue. Frames queued before it find fd_w_ at 0 and
            // are dropped without their `complete`.
            openWriteFIFO();
            return;
        }
        if (complete) MainQueue::Async(complete);
    });
    return true;
}

void FIFOMgr::openReadFIFO()
{
    enableRead_ = false;
    if (!queue_r_ || fileR().empty()) return;
    queue_r_->Async([this] { _readLoop(); });
}

void FIFOMgr::_readLoop()
{
    // Opened without waiting: the loop's readiness wait is where it waits
    // for a writer, and that wait can be ended.
    const int fd = OpenFifo(fileR(), O_RDONLY);
    fd_r_ = fd;
    if (fd < 1) return;
    enableRead_ = true;
    // Holds an unfinished frame between reads. It starts empty at each opening, so half a frame is
    // not joined to another writer's bytes.
    std::vector<uint8_t> carry;
    uint8_t block[4096];
    for (;;) {
        if (!WaitFd(fd, POLLIN, wake_, stopping_)) {
            if (stopping_) {
                ::close(fd);
                fd_r_ = 0;
                return;
            }
            break;
        }
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            Log("FIFO ERR: read failed");
            break;
        }
        carry.insert(carry.end(), block, block + n);
        if (!_parse(carry)) {
            // An announced payload over the limit: the stream cannot be
            // trusted, so the end is closed and opened afresh.
            Log("FIFO ERR: payload over the limit");
            break;
        }
    }
    ::close(fd);
    fd_r_ = 0;
    // Queued rather than called, so the stack does not grow with the number of reconnections.
    if (!stopping_) openReadFIFO();
}

bool FIFOMgr::_parse(std::vector<uint8_t>& carry)
{
    std::shared_ptr<FIFOMgrDelegate> d;
    {
        std::lock_guard<std::mutex> l(mu_);
        // The strong reference holds the delegate for the whole batch, and mu_ is free again
        // before it is called, so it may call setDelegate.
        d = delegate_.lock();
    }
    return ParseFrames(carry, [&d](const FIFOMsg& msg) {
        if (d) d->fifoReadMsg(msg);
    });
}

bool FIFOMgr::ParseFrames(std::vector<uint8_t>& carry, const std::function<void(const FIFOMsg&)>& deliver)
{
    size_t at = 0;
    for (;;) {
        // A byte that starts no frame: resynchronise at the next magic byte.
        while (at < carry.size() && carry[at] != FIFOMsg::kMagic) ++at;
        // For 00 AA 01 02 00 03 00 00 00 61 62 63 AA, `at` skips to 1, the length is 3 and `at`
        // becomes 1 + 8 + 3 = 12. The single byte left is shorter than a header and stays in
        // `carry`.
        if (carry.size() - at < FIFOMsg::kHeaderSize) break;
        const uint8_t* h = carry.data() + at;
        const uint32_t len = static_cast<uint32_t>(h[4]) | (static_cast<uint32_t>(h[5]) << 8) |
                             (static_cast<uint32_t>(h[6]) << 16) | (static_cast<uint32_t>(h[7]) << 24);
        // Tested before waiting for the payload, so that a wrong length cannot make `carry` grow
        // without limit.
        if (len > FIFOMsg::kMaxPayload) return false;
        if (carry.size() - at - FIFOMsg::kHeaderSize < len) break;
        FIFOMsg msg;
        msg.cmd = h[1];
        msg.sub = h[2];
        // A zero length leaves `data` unset, so an empty payload arrives as none.
        if (len) msg.data.emplace(h + FIFOMsg::kHeaderSize, h + FIFOMsg::kHeaderSize + len);
        at += FIFOMsg::kHeaderSize + len;
        deliver(msg);
    }
    // Erased once, after the loop, so `h` stays valid while frames are cut.
    carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}
