// How the virtual-interface driver reaches the network core: the member
// directory that names the MAC behind an address, the bypass routes that name a
// gateway, and the listeners that see every frame going to or from the device.
// The network core implements all three; tests use testing/fakes/fake_member_directory.h.
#pragma once

#include <string>
#include <vector>

#include "base/membuffer.h"
#include "vpn/vpn_public_func.h"
#include "vpn/vpn_records.h"

// Addresses are IPv4 numbers in network byte order. Called on the driver's
// sender thread while the network core changes its tables on its own reactor,
// so an implementation guards its tables itself.
class IMemQueryInterface {
public:
    virtual ~IMemQueryInterface() = default;
    // This machine's member id in the joined network; 0 before the join.
    virtual unsigned GetMemberID() = 0;
    // This machine's own MAC for its own virtual address, otherwise the member
    // whose virtual address is exactly `ip`.
    virtual bool GetMacByIP(unsigned ip, _MACADDR& mac) = 0;
    // The member whose virtual address is `ip` or, when `exact` is false, whose
    // LAN subnet contains it.
    virtual bool GetMacByIP(unsigned ip, _MACADDR& mac, bool exact) = 0;
    virtual bool GetMacBySN(const std::string& sn, _MACADDR& mac) = 0;
};

class IBypassInterface {
public:
    virtual ~IBypassInterface() = default;
    // The gateway of the first bypass route whose network contains `target`.
    virtual bool QueryGatewayByTarget(const unsigned& target, unsigned& gateway) = 0;
    // Merges a batch into the bypass routes: add (0, 1) the routes not known
    // yet and install them, modify (2), delete (3) and uninstall them. Called
    // on the network core's reactor (the packet filter's rebuilds run there).
    virtual void UpdateBypassInfo(const std::vector<BYPASS_ROUTE>& routes, BYPASS_OPTION option,
                                  uint32_t value) = 0;
};

// A frame listener of the driver: the filters, then the network core.
class IVncEventListener {
public:
    virtual ~IVncEventListener() = default;
    // An Ethernet frame from the host, on the driver's sender thread. True passes
    // it on to the next listener; false means this listener took it.
    virtual bool OnReadVNCFrame(IBuffer* frame) = 0;
    // Bytes about to be written to the device, on the writer's thread; false
    // cancels the write.
    virtual bool OnWriteVNCFrame(const char* data, unsigned len)
    {
        (void)data;
        (void)len;
        return true;
    }
};
