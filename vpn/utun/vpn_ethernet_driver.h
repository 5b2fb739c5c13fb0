// The virtual interface as the network core uses it. Packets from the host
// are read on "mac_vnc_reader" and queued (at most kMaxQueue); the sender
// thread "NLSendThread" turns each into an Ethernet frame for the member that
// owns its destination (tun mode: the Ethernet header is written into the
// buffer's headroom over the family prefix, no copy) and offers it to the
// filters in order, then to the main listener, each batch it takes inside one
// burst. A lone packet (read alone, zv::LoneGap after the read before) while
// nothing is queued or being sent is handled the same way on the reader's
// own thread, outside any burst: it goes out at once instead of waiting for
// the sender thread to be scheduled, while a stream of packets keeps reader
// and sender working side by side. Either way the listeners see one packet at
// a time, in the order read. Frames from
// members go the other way through WriteFrame, on the caller's thread.
// In tap mode frames pass unchanged and the ARP and DHCP filters answer the host.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "base/lone_gap.h"
#include "base/logger/log_rate_limit.h"
#include "base/membuffer.h"
#include "netlibs/reactor/basethread.h"
#include "netlibs/reactor/sem_queue.h"
#include "vpn/utun/ethernet_driver.h"
#include "vpn/utun/vnc_interfaces.h"
#include "vpn/utun/vnc_listener_list.h"

enum vnc_mode_t : int {
    VNC_MODE_NL = 0,
    // The network core's data-link mode: no filters of the driver's own.
    VNC_MODE_DLL = 2,
};

class IVpnEthernetDriver {
public:
    virtual ~IVpnEthernetDriver() = default;
    virtual bool Run(const _MACADDR& mac, SimulateDHCP* dhcp, const char* name, unsigned mtu) = 0;
    virtual bool RunWithExternalFD(const _MACADDR&, SimulateDHCP*, int, unsigned) { return false; }
    virtual bool ChangeFD(int) { return false; }
    virtual bool Stop() = 0;
    virtual bool WriteFrame(IBuffer* frame) = 0;
    virtual bool WriteFrame(const char* data, unsigned len) = 0;
    virtual void AddEventListener(IVncEventListener* l) = 0;
    virtual void RemoveEventListener(IVncEventListener* l) = 0;
    virtual void Debug(std::ostream& os) = 0;
    virtual bool UpdateFirewallRules(const std::string& rules) = 0;
    virtual std::string GetNetworkCategory() { return ""; }
};

// What the driver counted, for the state dumps.
struct VncDriverCounters {
    EthernetDriverCounters device;
    uint64_t queued = 0;
    uint64_t at_once = 0;          // lone packets handled on the reader's thread
    uint64_t queue_full = 0;       // turned away by the full send queue
    uint64_t invalid = 0;          // too short, or not an IPv4 family
    uint64_t no_destination = 0;   // no member, gateway or serial number for the address
    uint64_t no_buffer = 0;        // a conversion buffer could not be had
    uint64_t delivered = 0;        // frames offered to the listeners
    uint64_t write_frames = 0;     // WriteFrame calls
    uint64_t write_rejected = 0;   // refused as too short or not IPv4 (tun)
    uint64_t write_cancelled = 0;  // a filter's OnWriteVNCFrame said no
    uint64_t write_failed = 0;     // no device, no buffer or a failed device write
};

class VpnNLEthernetDriver : public IVpnEthernetDriver, public IEthernetDriverCallback {
public:
    // Packets the send queue holds at most; more are dropped and counted.
    static constexpr size_t kMaxQueue = 4096;
    // Frames the sender takes off the queue at once.
    static constexpr size_t kSendBatch = 64;

    VpnNLEthernetDriver(IVncEventListener* main, IMemQueryInterface* members, IBypassInterface* bypass, bool tun,
                        vnc_mode_t mode);
    ~VpnNLEthernetDriver() override;
    VpnNLEthernetDriver(const VpnNLEthernetDriver&) = delete;
    VpnNLEthernetDriver& operator=(const VpnNLEthernetDriver&) = delete;

    bool Run(const _MACADDR& mac, SimulateDHCP* dhcp, const char* name, unsigned mtu) override;
    bool RunWithExternalFD(const _MACADDR&, SimulateDHCP*, int, unsigned) override;
    bool ChangeFD(int) override;
    bool Stop() override;
    // Tun mode: bytes 10 to 13 of the frame carry the family prefix for the
    // length of the call (the filters see the device packet there) and are
    // restored before it returns.
    bool WriteFrame(IBuffer* frame) override;
    bool WriteFrame(const char* data, unsigned len) override;
    void AddEventListener(IVncEventListener* l) override;
    void RemoveEventListener(IVncEventListener* l) override;
    void Debug(std::ostream& os) override;
    bool UpdateFirewallRules(const std::string& rules) override;
    std::string GetNetworkCategory() override;

    void OnNewFrame(IBuffer* buf) override;
    void OnNewFrame(const char* data, unsigned len) override;
    void OnNewFrames(std::vector<CRefObj<IBuffer>>& bufs) override;

    bool IsTun() const { return tun_; }
    vnc_mode_t GetMode() const { return mode_; }
    // The last resort of the destination lookup; set before Run.
    void SetGatewaySN(const std::string& sn) { gateway_sn_ = sn; }
    CEthernetDriver* GetPlatformDriver() { return driver_.get(); }
    // The buffers the sender converts into when a packet has no headroom; set before Run.
    void SetAlloctor(CRefObj<IMemAlloctor> alloc) { send_alloc_ = std::move(alloc); }
    VncDriverCounters GetCounters() const;
    size_t QueueSize() { return send_.Queue().size(); }

    class SendThread : public CBaseThread {
    public:
        SendThread(VpnNLEthernetDriver* owner, IMemQueryInterface* members, IBypassInterface* bypass,
                   IVncEventListener* main);
        ~SendThread() override;
        bool Stop() override;
        using CBaseThread::Stop;
        bool ThreadLoop() override;
        void OnExit() override;
        void OnBegin() override;

        sem_queue<CRefObj<IBuffer>>& Queue() { return queue_; }
        VncListenerList& Filters() { return filters_; }
        // Takes the tap-mode filters it was given, first in the list.
        void Own(std::unique_ptr<IVncEventListener> filter);
        // Offers one frame to the filters and the main listener.
        void Deliver(IBuffer* frame);
        // On the reader's thread, before queueing `n` packets: they count as
        // waiting until the sender has handled them.
        void AddWaiting(size_t n) { waiting_.fetch_add(n, std::memory_order_relaxed); }
        void DropWaiting(size_t n) { waiting_.fetch_sub(n, std::memory_order_release); }
        // Before the sender starts: nothing waits (a closed queue dropped what it held).
        void ResetWaiting() { waiting_.store(0, std::memory_order_relaxed); }
        // On the reader's thread: handles the packet here and now when no
        // packet waits for the sender or is being handled by it and the queue
        // is open; false leaves it to the queue.
        bool HandleAtOnce(CRefObj<IBuffer>& buf);

    private:
        // One packet (tun) or frame (tap) from the device.
        void Handle(CRefObj<IBuffer>& buf);
        void SendTun(CRefObj<IBuffer>& buf);
        bool FindMac(uint32_t dest, _MACADDR& mac);

        unsigned timeout_ = 0;
        sem_queue<CRefObj<IBuffer>> queue_;
        VpnNLEthernetDriver* owner_;
        IMemQueryInterface* members_;
        IBypassInterface* bypass_;
        VncListenerList filters_;
        IVncEventListener* main_;
        std::vector<std::unique_ptr<IVncEventListener>> owned_;
        std::vector<CRefObj<IBuffer>> batch_;
        // Packets queued or taken by the sender and not yet handled; lowered
        // under handle_mu_ once handled, so a reader that sees 0 under it
        // knows every packet before its own is through.
        std::atomic<size_t> waiting_{0};
        // Held while packets are handled, by the sender or the reader.
        std::mutex handle_mu_;
    };

private:
    friend class SendThread;
    struct DriverRelease {
        void operator()(CEthernetDriver* d) const { d->Release(); }
    };
    bool CheckFromDevice(IBuffer* buf);
    // Offers the Ethernet frame to the filters; false when one refused it (counted).
    bool Offer(const char* data, unsigned len);
    // Tap mode: the frame is offered, then written when no filter said no.
    bool OfferAndWrite(const char* data, unsigned len);
    // Counts a failed device write.
    bool Written(bool ok);
    // Tun mode: whether a member's frame is IPv4 with a packet behind its
    // header. A refused one is counted; a wrong type is logged, its hex digits
    // in lower or upper case as each WriteFrame reports it.
    bool TunFrameAccepted(const char* data, uint64_t size, bool lower_hex);

    const bool tun_;
    std::string gateway_sn_;
    const vnc_mode_t mode_;
    std::unique_ptr<CEthernetDriver, DriverRelease> driver_;
    SendThread send_;
    CRefObj<IMemAlloctor> send_alloc_;
    CRefObj<IMemAlloctor> copy_alloc_;  // frame buffers for OnNewFrame(const char*, unsigned)
    zv::LoneGap lone_;                  // reads from the device

    struct Counters {
        std::atomic<uint64_t> queued{0}, at_once{0}, queue_full{0}, invalid{0}, no_destination{0}, no_buffer{0}, delivered{0},
            write_frames{0}, write_rejected{0}, write_cancelled{0}, write_failed{0};
    } counters_;
    CLogRateLimit queue_full_log_, no_buffer_log_, write_log_;
};
