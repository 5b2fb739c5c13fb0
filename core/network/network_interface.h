// The network core as the peer-to-peer transport sees it: who this client is
// in the joined network, the relay session to send through, and the entry
// points for what arrives on the transport's own links. Called from the
// transport's threads; the network core guards what these touch.
#pragma once

#include <cstdint>
#include <string>

#include "base/membuffer.h"
#include "vpn/vpn_records.h"

// Errors the P2P layer reports about its P2P server.
enum P2PErrorType : int32_t {
    P2PErrLoginFail = 1,
    P2PErrLoginFail6 = 2,
    P2PErrDisconnectUDP = 3,
    P2PErrDisconnectTCP = 4,
    P2PErrDisconnectUDP6 = 5,
    P2PErrDisconnectTCP6 = 6,
};
// "P2PErrLoginFail"... as log lines write them; "Unknown" for other values.
const char* P2PErrorTypeName(int type);

class INetworkInterface {
public:
    virtual ~INetworkInterface() = default;

    // This client's member id in the joined network; 0 before the join.
    virtual unsigned GetMemberID() = 0;
    // A copy of the session the network runs with.
    virtual VpnClientSession GetSession() = 0;
    virtual bool IsServerSupportMlink() = 0;
    virtual bool IsServerSupportExtended() = 0;
    // One framed message to the relay server: the stream's write result, -1
    // without a relay session.
    virtual long SendToVPNSvr(uint32_t type, const void* data, uint32_t length) = 0;
    // An already framed message (the whole buffer).
    virtual long SendIBufferToVPNSvr(IBuffer* message) = 0;
    // `data` as the inner message of `type`, forwarded by the relay to `destination`.
    virtual long SendForwardRequest(uint32_t destination, uint32_t type, const void* data, uint32_t length) = 0;
    // The best P2P-server line, "host:port"; empty when none.
    virtual std::string GetBestP2PServer() = 0;
    virtual void OnP2PServerError(const std::string& host, P2PErrorType type) = 0;
    virtual void OnConnectTypeChanged(int member_id) = 0;
    virtual void OnLinkDiagnosePong(uint32_t member_id, uint32_t seq, uint32_t seq_ex) = 0;
    // An Ethernet frame from a member: true when it was written to the
    // virtual interface. `source` is 0 when the caller does not know it.
    virtual bool OnReceiveEthernetFrame(const void* frame, unsigned long length, IBuffer* buffer, uint32_t source,
                                        uint16_t channel, uint8_t protocol) = 0;
};
