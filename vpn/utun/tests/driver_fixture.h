// The driver on a FakeTun with a fake member directory and a recording main
// listener, shared by the driver's suites.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/tun/fake_tun.h"
#include "testing/fakes/fake_member_directory.h"
#include "testing/netlab/packets.h"
#include "vpn/tests/log_capture.h"
#include "vpn/utun/vpn_ethernet_driver.h"

namespace zv_test {

// Frames the driver offers, and device writes it announces.
class RecordingListener : public IVncEventListener {
public:
    bool OnReadVNCFrame(IBuffer* frame) override
    {
        // The hook runs before the frame is counted, so a test that waits for
        // the frames sees what the hook recorded for each of them.
        std::function<void()> hook;
        {
            std::lock_guard l(m_);
            hook = on_read;
        }
        if (hook) hook();
        {
            std::lock_guard l(m_);
            frames_.emplace_back(frame->GetPointer(), frame->GetPointer() + frame->GetSize());
        }
        cv_.notify_all();
        return pass_read;
    }
    bool OnWriteVNCFrame(const char* data, unsigned len) override
    {
        std::lock_guard l(m_);
        writes_.emplace_back(data, data + len);
        return allow_write;
    }
    // Waits (bounded) until `n` frames came.
    bool WaitFrames(size_t n, int ms = 10000)
    {
        std::unique_lock l(m_);
        return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return frames_.size() >= n; });
    }
    std::vector<Bytes> frames()
    {
        std::lock_guard l(m_);
        return frames_;
    }
    std::vector<Bytes> writes()
    {
        std::lock_guard l(m_);
        return writes_;
    }

    std::atomic<bool> pass_read{true};
    std::atomic<bool> allow_write{true};
    std::function<void()> on_read;  // set before frames flow

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Bytes> frames_;
    std::vector<Bytes> writes_;
};

// Polls `pred` every millisecond for at most `ms`.
inline bool Eventually(const std::function<bool()>& pred, int ms = 10000)
{
    for (int i = 0; i < ms; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

inline const uint8_t kSelfMac[6] = {0x02, 0x00, 0x05, 0x00, 0x00, 0x00};  // carries member id 5
inline const uint8_t kMemberMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
inline const uint8_t kZeroMacBytes[6] = {};

class DriverTest : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        zv::platform::SetTunDeviceMaker(control->Maker());
        dir.SetSelf(5, Ip("10.0.0.5"), Mac(kSelfMac));
        dir.AddMember({Ip("10.0.0.2"), Mac(kMemberMac), Ip("192.168.7.0"), Ip("255.255.255.0"), "SN-A"});
        dir.AddRoute({Ip("198.18.0.0"), Ip("255.254.0.0"), Ip("10.0.0.2")});
    }
    void TearDown() override
    {
        if (driver) driver->Stop();
        driver.reset();
        zv::platform::SetTunDeviceMaker(nullptr);
        LogCapture::TearDown();
    }
    static _MACADDR Mac(const uint8_t* b)
    {
        _MACADDR m;
        std::memcpy(m.b, b, 6);
        return m;
    }
    void Make(bool tun, vnc_mode_t mode = VNC_MODE_NL)
    {
        driver = std::make_unique<VpnNLEthernetDriver>(&main, &dir, &dir, tun, mode);
    }
    bool Start(bool tun = true, unsigned mtu = 1300)
    {
        if (!driver) Make(tun);
        SimulateDHCP d{Ip("10.0.0.5"), 0, Ip("255.255.255.0")};
        return driver->Run(Mac(kSelfMac), &d, "zovo_vnc", mtu);
    }
    // A packet from the host to `dst`, as the kernel hands it to the device.
    Bytes HostPacket(const char* dst, size_t data = 32)
    {
        return Ipv4(Ip("10.0.0.5"), Ip(dst), 1, Icmp(8, 1, 1, data));
    }

    std::shared_ptr<zv::platform::FakeTunControl> control = std::make_shared<zv::platform::FakeTunControl>();
    FakeMemberDirectory dir;
    RecordingListener main;
    std::unique_ptr<VpnNLEthernetDriver> driver;
};

}  // namespace zv_test
