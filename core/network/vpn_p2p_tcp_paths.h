// What the P2P manager uses of its TCP side: the TCP relay network (the
// session with the P2P-TCP server and its forwards) and the TCP P2P manager
// inside it (TCP sessions directly between members). The manager reaches
// both through this one interface: the daemon gives it VpnP2PTcpSide;
// without a TCP side it runs with NoP2PTcpPaths, which refuses every TCP
// operation.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <string>

#include "core/services/p2p_records.h"

class IVpnP2PTcpPaths {
public:
    using key16 = std::array<uint8_t, 16>;

    // What the TCP side reports; each set replaces the last (a Run sets them).
    struct Callbacks {
        std::function<void()> logged_in;
        std::function<void(uint32_t reason)> disconnected;
        std::function<void()> server_lost;
        std::function<void(uint32_t fwd_index)> fwd_failed;
        std::function<void(uint32_t session_id, uint32_t member_id)> session_up;
        std::function<void(uint32_t old_session_id, uint32_t member_id, uint32_t new_session_id)> session_down;
        std::function<void(const char* frame, uint32_t length, uint32_t member_id)> frame;
        // A frame the P2P-TCP server forwarded: the member the sender wrote and
        // the index the server relayed it from.
        std::function<void(const char* frame, uint32_t length, uint32_t member_id, uint32_t sender_fwd_index)>
            fwd_frame;
        std::function<void(uint32_t member_id, uint32_t seq, uint32_t reserved)> pong;
    };

    virtual ~IVpnP2PTcpPaths() = default;

    // TCP P2P manager.
    virtual bool Init(uint32_t own_member_id) = 0;
    virtual void Close() = 0;
    virtual key16 Key() = 0;
    virtual bool IsStunSuccess(uint32_t member_id) = 0;
    virtual uint32_t Stun(const std::string& public_ip, uint16_t public_port, const std::string& public_ip6,
                          uint16_t public_port6, const std::string& local_ip, const std::string& local_ip6,
                          uint16_t local_port, const key16& peer_key, uint32_t member_id, int delay_ms) = 0;
    virtual void CloseMbrP2P(uint32_t member_id) = 0;
    virtual uint32_t SendP2P(uint32_t session_id, const char* frame, uint32_t length) = 0;
    virtual uint32_t SendP2PPing(uint32_t session_id, uint32_t seq, uint32_t reserved) = 0;
    // The public address the P2P-TCP server saw; false when unknown.
    virtual bool GetPublicAddress(std::string& ip, uint16_t& port) = 0;
    virtual void GetConnections(std::list<p2p_connection>& out) = 0;

    // TCP relay network.
    virtual int ConnectServer(const std::string& server, const std::string& key, const std::string& local_ip,
                              uint16_t local_port, uint16_t p2p_local_port, bool tls) = 0;
    virtual void CloseNetwork() = 0;
    virtual bool IsLogin() = 0;
    virtual uint32_t SelfFwdIndex() = 0;
    virtual bool GetLocalAddress(std::string& ip, uint16_t& port) = 0;
    virtual uint32_t SendFwdTcp(uint32_t fwd_index, const char* frame, uint32_t length) = 0;
    virtual uint32_t SendFwdPingTcp(uint32_t fwd_index, uint32_t seq, uint32_t reserved) = 0;

    virtual void SetCallbacks(Callbacks callbacks) = 0;
};

// No TCP side: it initialises, connects nothing, is never logged in and
// answers every send with "no support this function" (0xC008004).
class NoP2PTcpPaths final : public IVpnP2PTcpPaths {
public:
    static constexpr uint32_t kNotSupported = 0xC008004;
    bool Init(uint32_t) override { return true; }
    void Close() override {}
    key16 Key() override { return {}; }
    bool IsStunSuccess(uint32_t) override { return false; }
    uint32_t Stun(const std::string&, uint16_t, const std::string&, uint16_t, const std::string&, const std::string&,
                  uint16_t, const key16&, uint32_t, int) override
    {
        return kNotSupported;
    }
    void CloseMbrP2P(uint32_t) override {}
    uint32_t SendP2P(uint32_t, const char*, uint32_t) override { return kNotSupported; }
    uint32_t SendP2PPing(uint32_t, uint32_t, uint32_t) override { return kNotSupported; }
    bool GetPublicAddress(std::string&, uint16_t&) override { return false; }
    void GetConnections(std::list<p2p_connection>& out) override { out.clear(); }
    int ConnectServer(const std::string&, const std::string&, const std::string&, uint16_t, uint16_t, bool) override
    {
        return 0;
    }
    void CloseNetwork() override {}
    bool IsLogin() override { return false; }
    uint32_t SelfFwdIndex() override { return 0; }
    bool GetLocalAddress(std::string&, uint16_t&) override { return false; }
    uint32_t SendFwdTcp(uint32_t, const char*, uint32_t) override { return kNotSupported; }
    uint32_t SendFwdPingTcp(uint32_t, uint32_t, uint32_t) override { return kNotSupported; }
    void SetCallbacks(Callbacks) override {}
};
