// The platform driver of the virtual interface: it owns the device, sets its
// address, mask, MTU and up flag, and runs the reader thread "mac_vnc_reader",
// which drains the device on each wake-up (up to kReadBatch packets, into
// buffers with headroom; one packet from a wake-up long after the one
// before, zv::LoneGap, so a lone packet needs no read that finds nothing)
// and hands the batch to its callback on that thread.
// Writes go straight to the device from the caller's thread; in tun mode the
// packets written inside a burst (base/burst.h) are held and written at its
// end as one batch, so the device can merge each connection's segments.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/lone_gap.h"
#include "base/logger/log_rate_limit.h"
#include "base/membuffer.h"
#include "base/reference.h"
#include "base/shared_slot.h"
#include "netlibs/reactor/basethread.h"
#include "vpn/utun/utun.h"
#include "vpn/vpn_public_func.h"

// The addresses given to Run, each in network byte order.
struct SimulateDHCP {
    uint32_t ip = 0;
    uint32_t dhcp = 0;  // not used by this driver
    uint32_t mask = 0;
};

class IEthernetDriverCallback {
public:
    virtual ~IEthernetDriverCallback() = default;
    virtual void OnNewFrame(IBuffer* buf) = 0;
    virtual void OnNewFrame(const char* data, unsigned len) = 0;
    // The packets of one wake-up; the callee may take the references.
    virtual void OnNewFrames(std::vector<CRefObj<IBuffer>>& bufs)
    {
        for (CRefObj<IBuffer>& b : bufs) OnNewFrame(b.get());
    }
};

class IEthernetDriver : public CBaseThread, public CReference {
public:
    using CBaseThread::Run;
    bool Stop() override = 0;
    using CBaseThread::Stop;

    virtual bool Run(const _MACADDR& mac, SimulateDHCP* dhcp, const char* name, unsigned mtu) = 0;
    virtual bool RunWithExternalFD(const _MACADDR&, SimulateDHCP*, int, unsigned) { return false; }
    virtual bool RenderFrame(IBuffer* buf) = 0;
    virtual bool ChangeFD(int) { return false; }
    virtual bool RenderFrame(const char*, unsigned) { return false; }
    virtual bool NeedFixMac() { return false; }
    virtual bool CheckAndFixMac() { return false; }
    virtual std::string GetNetworkCategory() { return ""; }

    void SetCallback(IEthernetDriverCallback* cb) { m_pCallback = cb; }
    const _MACADDR& GetAdapterMac() const { return m_mac; }
    const std::string& GetName() const { return m_strName; }

protected:
    IEthernetDriverCallback* m_pCallback = nullptr;
    _MACADDR m_mac;  // stays zero: peers take the sender from the frame's source
    std::string m_strName;
};

// What the reader and the device writes counted, for the state dumps.
struct EthernetDriverCounters {
    uint64_t read_packets = 0;
    uint64_t read_wakeups = 0;    // wake-ups that gave at least one packet
    uint64_t read_errors = 0;
    uint64_t read_truncated = 0;  // longer than the buffer: dropped, not cut
    uint64_t read_no_buffer = 0;  // dropped for want of a buffer
    uint64_t write_packets = 0;
    uint64_t write_failed = 0;    // failed or short writes
};

class CEthernetDriver : public IEthernetDriver {
public:
    // Packets one wake-up of the reader takes at most.
    static constexpr size_t kReadBatch = 64;
    // Room kept in front of every packet read: the channel's 20-byte message
    // header in front of the Ethernet frame, plus in tun mode the 10 bytes by
    // which the Ethernet header is longer than the family prefix.
    static constexpr uint32_t kFrameHeadroom = 20;
    static constexpr uint32_t kTunGrowth = 10;
    // Smallest read buffer, as the device has always been read.
    static constexpr uint32_t kMinReadBuffer = 2048;
    // How long the reader waits for the device before looking at its flag again.
    static constexpr unsigned kReadWaitMs = 1000;

    explicit CEthernetDriver(bool tun = true);
    ~CEthernetDriver() override;
    long AddRef() { return AddRefImpl(); }
    long Release() { return ReleaseImpl(); }

    bool Run(const _MACADDR& mac, SimulateDHCP* dhcp, const char* name, unsigned mtu) override;
    bool Stop() override;
    using IEthernetDriver::Stop;
    bool RenderFrame(IBuffer* buf) override;
    bool RenderFrame(const char* data, unsigned len) override;
    // Tun mode: writes a bare IP packet (no family prefix in front of it).
    // Inside a burst it is copied and written at the burst's end (true; a
    // failure then shows in the counters only).
    bool RenderPacket(const char* packet, unsigned len);
    // Tun mode: bare IP packets at once; how many were written whole.
    size_t RenderPackets(std::span<const std::span<const uint8_t>> packets);
    // Packets a burst holds at most before they are written.
    static constexpr size_t kBurstPackets = 64;
    virtual void OnStraightSend(const _MACADDR&) {}
    bool ThreadLoop() override;

    // Where read buffers come from; set before Run. By default frame buffers
    // with kFrameHeadroom (+ kTunGrowth in tun mode) in front.
    void SetAlloctor(CRefObj<IMemAlloctor> alloc) { alloc_ = std::move(alloc); }
    // Headroom the default buffers keep.
    uint32_t ReadHeadroom() const { return kFrameHeadroom + (tun_ ? kTunGrowth : 0); }
    // Size of one read buffer for an MTU: kMinReadBuffer, or more when the
    // largest packet plus its prefix (and a spare byte that shows a cut
    // packet) would not fit.
    static uint32_t ReadBufferSize(bool tun, unsigned mtu);
    EthernetDriverCounters GetCounters() const;
    bool IsTun() const { return tun_; }
    // The device's descriptor while running (-1 otherwise), for measurements.
    int GetDeviceFd() const
    {
        std::shared_ptr<VirtualNetCard> c = card();
        return c ? c->fd() : -1;
    }
    // How long one wait for the device lasts (kReadWaitMs unless a test sets it).
    void SetReadWait(unsigned ms) { read_wait_ms_ = ms; }

private:
    class BurstPackets;
    std::shared_ptr<VirtualNetCard> card() const { return card_.load(); }
    bool Written(long result);

    const bool tun_;
    uint32_t ip_ = 0xFFFFFFFF;
    uint32_t mask_ = 0xFFFFFFFF;
    uint32_t dhcp_ = 0;
    unsigned mtu_ = 0;
    uint32_t buffer_size_ = kMinReadBuffer;
    unsigned read_wait_ms_ = kReadWaitMs;
    const uint64_t burst_key_;
    std::atomic<bool> running_{true};
    // Shared with writers on other threads, so a Stop cannot free the device under a write.
    SharedSlot<VirtualNetCard> card_;
    CRefObj<IMemAlloctor> alloc_;
    CRefObj<IBuffer> spare_;  // the reader's next buffer, kept across wake-ups
    zv::LoneGap wakeups_;     // the reader's wake-ups that found the device readable
    std::vector<CRefObj<IBuffer>> batch_;
    std::vector<uint8_t> scratch_;  // drains a packet that no buffer was found for

    struct Counters {
        std::atomic<uint64_t> read_packets{0}, read_wakeups{0}, read_errors{0}, read_truncated{0},
            read_no_buffer{0}, write_packets{0}, write_failed{0};
    } counters_;
    CLogRateLimit read_error_log_, no_buffer_log_, truncated_log_, write_log_;
};

class EthernetDriverFactory {
public:
    // A driver with one reference, for the tun (IP packets) or tap (frames) device.
    static CEthernetDriver* createDriver(bool tun);
};
