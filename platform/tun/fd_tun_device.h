// What every descriptor-backed device shares: non-blocking packet reads and
// writes, the readiness wait with its interrupt, and closing. LinuxTun and
// FakeTun differ only in how they open and configure the interface.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/wake_event.h"
#include "platform/tun/tun_device.h"

namespace zv::platform {

class FdTunDevice : public ITunDevice {
public:
    ~FdTunDevice() override;

    bool IsOpen() const override { return fd_ >= 0; }
    const std::string& Name() const override { return name_; }
    int Fd() const override { return fd_; }
    bool SetNonBlocking() override;
    TunWait Wait(int timeout_ms) override;
    void Interrupt() override;
    bool Sleep(int timeout_ms) override;
    int Read(std::span<const std::span<uint8_t>> bufs, std::span<size_t> sizes, size_t offset) override;
    int Write(std::span<const std::span<const uint8_t>> packets, size_t offset, int* error = nullptr) override;
    void Close() override;

protected:
    // Takes `fd` and `name` as the open device and makes the interrupt event.
    bool Adopt(int fd, const std::string& name);
    // One packet to the descriptor; the write(2) result.
    virtual ssize_t WritePacket(const uint8_t* data, size_t len);

    int fd_ = -1;
    std::string name_;

private:
    WakeEvent interrupt_;
};

}  // namespace zv::platform
