// The in-memory virtual interface of tests: a SOCK_SEQPACKET socketpair, so
// readiness is real (poll) and packet boundaries hold, without root. The
// device end goes to the code under test; the test holds a FakeTunControl
// with the other end, which injects and takes packets, records what was set
// on the interface, and makes any step fail on demand.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/tun/fd_tun_device.h"

namespace zv::platform {

enum class FakeTunStep { kOpen, kNonBlock, kAddress, kMtu, kUp, kWrite, kShortWrite };

class FakeTunControl : public std::enable_shared_from_this<FakeTunControl> {
public:
    struct Record {
        TunMode mode = TunMode::kTun;
        std::string pattern;
        std::string name;  // the last name given
        uint32_t addr = 0;
        uint32_t mask = 0;
        unsigned mtu = 0;
        bool up = false;
        bool nonblocking = false;
        int opens = 0;
        int closes = 0;
        uint64_t writes = 0;  // packets the device end wrote
    };

    FakeTunControl() = default;
    ~FakeTunControl();
    FakeTunControl(const FakeTunControl&) = delete;
    FakeTunControl& operator=(const FakeTunControl&) = delete;

    // A maker for SetTunDeviceMaker whose devices report to this control.
    TunDeviceMaker Maker();
    Record record();
    bool is_open();
    void Fail(FakeTunStep step, bool fail = true);

    // A packet from the host's side, as the kernel would queue it. False when
    // no device is open or its queue is full.
    bool Inject(std::span<const uint8_t> packet);
    bool Inject(const std::vector<uint8_t>& packet) { return Inject(std::span<const uint8_t>(packet)); }
    // The oldest packet the device end wrote, waiting up to `timeout_ms`.
    bool Take(std::vector<uint8_t>& out, int timeout_ms);
    // Every packet already written, without waiting.
    std::vector<std::vector<uint8_t>> TakeAll();
    // Closes the test end, as if the interface went away under the reader.
    void Hangup();
    // While held, the device never reports itself readable (waits run out), so
    // a test can queue packets for one wake-up of the reader.
    void Hold(bool hold);

private:
    friend class FakeTun;
    bool failing(FakeTunStep step);
    // Called by the device: a fresh pair; returns the device's end or -1.
    int Attach(TunMode mode, const std::string& pattern, std::string& name);
    void Note(const std::function<void(Record&)>& change);

    std::mutex m_;
    Record rec_;
    std::atomic<uint32_t> fail_{0};  // bit per FakeTunStep
    std::atomic<uint64_t> writes_{0};
    std::atomic<bool> hold_{false};
    int peer_fd_ = -1;
    int units_ = 0;
};

class FakeTun : public FdTunDevice {
public:
    explicit FakeTun(std::shared_ptr<FakeTunControl> control) : control_(std::move(control)) {}
    ~FakeTun() override;

    bool Open(TunMode mode, const std::string& pattern) override;
    bool SetNonBlocking() override;
    bool SetAddress(uint32_t addr, uint32_t mask) override;
    bool SetMtu(unsigned mtu) override;
    bool SetUp() override;
    void Close() override;
    TunWait Wait(int timeout_ms) override;

protected:
    ssize_t WritePacket(const uint8_t* data, size_t len) override;

private:
    std::shared_ptr<FakeTunControl> control_;
};

}  // namespace zv::platform
