// The virtual interface as the operating system gives it: a descriptor that
// reads and writes whole packets (IP packets in tun mode, Ethernet frames in
// tap mode), with address, MTU and up set on the interface it created.
//
// The contract is batch-shaped: a read fills an array of caller buffers, a
// write takes an array of packets, and each buffer may keep `offset` bytes of
// headroom in front of the packet for a header the caller adds in place.
// Reads and writes never block. Wait() blocks until the device is readable or
// Interrupt() was called (from any thread), so a reader thread stops at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace zv::platform {

enum class TunMode { kTun, kTap };

enum class TunWait { kReadable, kTimeout, kInterrupted };

class ITunDevice {
public:
    virtual ~ITunDevice() = default;

    // Creates the interface from a name pattern ("utun%d": the kernel picks the
    // unit), non-blocking and closed on exec. False when already open or on failure.
    virtual bool Open(TunMode mode, const std::string& pattern) = 0;
    virtual bool IsOpen() const = 0;
    // The name the system gave the interface; empty while closed.
    virtual const std::string& Name() const = 0;
    virtual int Fd() const = 0;
    virtual bool SetNonBlocking() = 0;

    // Address and mask in network byte order; a mask whose ones are not
    // contiguous is refused.
    virtual bool SetAddress(uint32_t addr, uint32_t mask) = 0;
    virtual bool SetMtu(unsigned mtu) = 0;
    virtual bool SetUp() = 0;

    virtual TunWait Wait(int timeout_ms) = 0;
    // Makes the current and every later Wait return kInterrupted until Close.
    virtual void Interrupt() = 0;
    // Waits up to `timeout_ms` for Interrupt only (a pause after a failing
    // read); true when the time ran out, false when interrupted or closed.
    virtual bool Sleep(int timeout_ms) = 0;

    // Reads up to bufs.size() packets without blocking: packet i lands at
    // bufs[i].data() + offset, its length in sizes[i]. The count read (0 when
    // none was waiting), or -1 with errno when the first read failed. A packet
    // longer than its buffer is cut by the kernel: size buffers for the MTU.
    virtual int Read(std::span<const std::span<uint8_t>> bufs, std::span<size_t> sizes, size_t offset) = 0;
    // Writes each packet from byte `offset` of its span. The count written
    // whole; a failed or short write of one packet does not stop the others,
    // and `*error` (when given) takes the errno of the first one (EIO for short).
    virtual int Write(std::span<const std::span<const uint8_t>> packets, size_t offset, int* error = nullptr) = 0;

    // Closes the descriptor; the interface goes away with it.
    virtual void Close() = 0;
};

// The process's device maker: LinuxTun unless a test installed another.
std::unique_ptr<ITunDevice> MakeTunDevice();
using TunDeviceMaker = std::function<std::unique_ptr<ITunDevice>()>;
// An empty maker restores LinuxTun.
void SetTunDeviceMaker(TunDeviceMaker maker);

// The prefix length of a contiguous mask in network byte order, or -1.
int MaskPrefixLength(uint32_t mask);

}  // namespace zv::platform
