// A network core for the P2P links' tests and benches: a member id, no relay
// session, no P2P-server line; everything else does nothing. Doubles
// override what they watch.
#pragma once

#include <string>

#include "core/network/network_interface.h"

class IdleNetwork : public INetworkInterface {
public:
    explicit IdleNetwork(uint32_t id) : id_(id) {}
    unsigned GetMemberID() override { return id_; }
    VpnClientSession GetSession() override { return {}; }
    bool IsServerSupportMlink() override { return false; }
    bool IsServerSupportExtended() override { return false; }
    long SendToVPNSvr(uint32_t, const void*, uint32_t) override { return -1; }
    long SendIBufferToVPNSvr(IBuffer*) override { return -1; }
    long SendForwardRequest(uint32_t, uint32_t, const void*, uint32_t) override { return -1; }
    std::string GetBestP2PServer() override { return {}; }
    void OnP2PServerError(const std::string&, P2PErrorType) override {}
    void OnConnectTypeChanged(int) override {}
    void OnLinkDiagnosePong(uint32_t, uint32_t, uint32_t) override {}
    bool OnReceiveEthernetFrame(const void*, unsigned long, IBuffer*, uint32_t, uint16_t, uint8_t) override
    {
        return true;
    }

private:
    uint32_t id_;
};
