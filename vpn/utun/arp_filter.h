// Tap mode: answers the host's ARP requests for members' addresses (and this
// machine's own) with the owner's MAC, since no member answers ARP on the
// virtual LAN. Runs on the driver's sender thread.
#pragma once

#include <cstdint>

#include "vpn/utun/frame_filter.h"
#include "vpn/utun/vnc_interfaces.h"

class VpnNLEthernetDriver;

class CClientARPFilter : public IFrameFilter {
public:
    static constexpr unsigned kReplySize = 42;

    bool Input(IBuffer* frame) override;
    bool Input(const char* data, unsigned len);
    bool Output(IBuffer** out) override;
    // The MAC that owns `ip` (network byte order).
    virtual bool WhoIs(unsigned ip, _MACADDR& mac)
    {
        (void)ip;
        (void)mac;
        return false;
    }
    const uint8_t* Reply() const { return reply_; }

private:
    bool ProcessARP(const uint8_t* req);

    uint8_t reply_[kReplySize] = {};
    bool ready_ = false;
};

class CMyARPFilter : public CClientARPFilter, public IVncEventListener {
public:
    CMyARPFilter(VpnNLEthernetDriver* driver, IMemQueryInterface* members) : driver_(driver), members_(members) {}
    ~CMyARPFilter() override = default;

    bool WhoIs(unsigned ip, _MACADDR& mac) override;
    // False for every ARP frame: the network core never sees ARP.
    bool OnReadVNCFrame(IBuffer* frame) override;

private:
    VpnNLEthernetDriver* driver_;
    IMemQueryInterface* members_;
};
