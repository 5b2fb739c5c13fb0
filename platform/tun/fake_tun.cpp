/*
 * Imitates a virtual interface with a pair of connected sockets. Opening a device calls Attach,
 * which gives one end to the device and leaves the other with the control, where Inject and Take
 * act as the host. Each device step first asks whether it was told to fail, then notes its effect
 * in a record guarded by `m_`. The failure bits, the hold flag and the write count are atomics, so
 * writing a packet takes no lock.
 */
#include "platform/tun/fake_tun.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zv::platform {

namespace {
// Room for floods of small packets in tests; root may exceed the default cap.
constexpr int kSocketBuffer = 8 << 20;

void grow_buffers(int fd)
{
    int size = kSocketBuffer;
    // The FORCE option needs CAP_NET_ADMIN; the plain one is capped by the system limit. Failure
    // of both is ignored, as the pair works with smaller buffers too.
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// "tun%d" with unit 2 gives "tun2"; a pattern without the marker is used unchanged on every open.
std::string unit_name(const std::string& pattern, int unit)
{
    const size_t at = pattern.find("%d");
    if (at == std::string::npos) return pattern;
    return pattern.substr(0, at) + std::to_string(unit) + pattern.substr(at + 2);
}
}  // namespace

FakeTunControl::~FakeTunControl()
{
    if (peer_fd_ >= 0) ::close(peer_fd_);
}

TunDeviceMaker FakeTunControl::Maker()
{
    // A weak pointer, so a maker left installed does not keep the control alive; once the control
    // is gone it makes no devices.
    std::weak_ptr<FakeTunControl> weak = weak_from_this();
    return [weak]() -> std::unique_ptr<ITunDevice> {
        auto control = weak.lock();
        if (!control) return nullptr;
        return std::make_unique<FakeTun>(control);
    };
}

FakeTunControl::Record FakeTunControl::record()
{
    std::lock_guard l(m_);
    Record r = rec_;
    // The write count lives outside `rec_` and is filled into the copy here.
    r.writes = writes_.load();
    return r;
}

bool FakeTunControl::is_open()
{
    std::lock_guard l(m_);
    return rec_.opens > rec_.closes;
}

void FakeTunControl::Fail(FakeTunStep step, bool fail)
{
    // One bit per step in enumerator order: kMtu is 3, so its bit is 8.
    const uint32_t bit = 1u << static_cast<unsigned>(step);
    if (fail)
        fail_.fetch_or(bit);
    else
        fail_.fetch_and(~bit);
}

bool FakeTunControl::failing(FakeTunStep step)
{
    return (fail_.load(std::memory_order_relaxed) & (1u << static_cast<unsigned>(step))) != 0;
}

void FakeTunControl::Note(const std::function<void(Record&)>& change)
{
    // `change` runs with the mutex held, so it must not call anything here that locks it again.
    std::lock_guard l(m_);
    change(rec_);
}

int FakeTunControl::Attach(TunMode mode, const std::string& pattern, std::string& name)
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) != 0) return -1;
    grow_buffers(sv[0]);
    grow_buffers(sv[1]);
    std::lock_guard l(m_);
    // A new open replaces the previous pair, and packets still queued on the old test end are
    // lost.
    if (peer_fd_ >= 0) ::close(peer_fd_);
    peer_fd_ = sv[1];
    name = unit_name(pattern, units_++);
    rec_.mode = mode;
    rec_.pattern = pattern;
    rec_.name = name;
    // Settings start afresh with each open, while the counts of opens, closes and writes run on.
    rec_.addr = rec_.mask = 0;
    rec_.mtu = 0;
    rec_.up = rec_.nonblocking = false;
    ++rec_.opens;
    return sv[0];
}

bool FakeTunControl::Inject(std::span<const uint8_t> packet)
{
    std::lock_guard l(m_);
    // The test end stays open after the device closes, so the counts have to tell whether a device
    // is there.
    if (peer_fd_ < 0 || rec_.opens == rec_.closes) return false;
    const ssize_t n = ::send(peer_fd_, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return n == static_cast<ssize_t>(packet.size());
}

bool FakeTunControl::Take(std::vector<uint8_t>& out, int timeout_ms)
{
    int fd;
    {
        // The lock covers only the copy of the descriptor; held during the poll, it would block
        // the device's own notes for the whole wait.
        std::lock_guard l(m_);
        fd = peer_fd_;
    }
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r <= 0 || !(p.revents & POLLIN)) return false;
    // Larger than the biggest IP packet, 65535 bytes, so none is cut; the buffer shrinks to the
    // received length below.
    out.assign(65536, 0);
    const ssize_t n = ::recv(fd, out.data(), out.size(), MSG_DONTWAIT);
    // 0: the device end is closed (it never writes an empty packet).
    if (n <= 0) {
        out.clear();
        return false;
    }
    out.resize(static_cast<size_t>(n));
    return true;
}

std::vector<std::vector<uint8_t>> FakeTunControl::TakeAll()
{
    std::vector<std::vector<uint8_t>> all;
    std::vector<uint8_t> one;
    while (Take(one, 0)) all.push_back(one);
    return all;
}

// The device's next read after its queue is drained returns 0, which FdTunDevice::Read reports as
// ECONNRESET.
void FakeTunControl::Hangup()
{
    std::lock_guard l(m_);
    if (peer_fd_ >= 0) ::close(peer_fd_);
    peer_fd_ = -1;
}

void FakeTunControl::Hold(bool hold) { hold_.store(hold); }

TunWait FakeTun::Wait(int timeout_ms)
{
    if (!control_->hold_.load()) return FdTunDevice::Wait(timeout_ms);
    // Sleep watches only the interrupt, so queued packets go unnoticed but Interrupt still ends
    // the wait.
    return Sleep(timeout_ms) ? TunWait::kTimeout : TunWait::kInterrupted;
}

FakeTun::~FakeTun() { FakeTun::Close(); }

bool FakeTun::Open(TunMode mode, const std::string& pattern)
{
    if (IsOpen() || control_->failing(FakeTunStep::kOpen)) return false;
    std::string name;
    const int fd = control_->Attach(mode, pattern, name);
    if (fd < 0) return false;
    // Adopt owns the descriptor from here on and closes it itself when it fails.
    return Adopt(fd, name);
}

bool FakeTun::SetNonBlocking()
{
    if (control_->failing(FakeTunStep::kNonBlock) || !FdTunDevice::SetNonBlocking()) return false;
    control_->Note([](FakeTunControl::Record& r) { r.nonblocking = true; });
    return true;
}

bool FakeTun::SetAddress(uint32_t addr, uint32_t mask)
{
    if (!IsOpen() || MaskPrefixLength(mask) < 0 || control_->failing(FakeTunStep::kAddress)) return false;
    control_->Note([&](FakeTunControl::Record& r) {
        r.addr = addr;
        r.mask = mask;
    });
    return true;
}

bool FakeTun::SetMtu(unsigned mtu)
{
    if (!IsOpen() || control_->failing(FakeTunStep::kMtu)) return false;
    control_->Note([&](FakeTunControl::Record& r) { r.mtu = mtu; });
    return true;
}

bool FakeTun::SetUp()
{
    if (!IsOpen() || control_->failing(FakeTunStep::kUp)) return false;
    control_->Note([](FakeTunControl::Record& r) { r.up = true; });
    return true;
}

void FakeTun::Close()
{
    // Asked first because the base class resets the descriptor. A repeated Close, such as the
    // destructor's after an explicit one, is then not counted twice.
    const bool was_open = IsOpen();
    FdTunDevice::Close();
    if (was_open) control_->Note([](FakeTunControl::Record& r) { ++r.closes; });
}

ssize_t FakeTun::WritePacket(const uint8_t* data, size_t len)
{
    if (control_->failing(FakeTunStep::kWrite)) {
        errno = EIO;
        return -1;
    }
    // Dropping the last byte makes a 100-byte packet return 99, which FdTunDevice::Write reports
    // as EIO.
    const size_t n = control_->failing(FakeTunStep::kShortWrite) && len > 0 ? len - 1 : len;
    const ssize_t r = ::send(fd_, data, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r >= 0) control_->writes_.fetch_add(1, std::memory_order_relaxed);
    return r;
}

}  // namespace zv::platform
