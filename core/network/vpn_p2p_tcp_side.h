// The P2P manager's TCP side as the daemon runs it: the TCP relay network
// (the TLS session with the P2P-TCP server and its forwards) and the TCP P2P
// manager inside it (TCP sessions punched directly between members), behind
// the one interface the P2P manager reaches them through.
//
// Threads: the network and the TCP P2P manager report on the reactor they
// run on; each report reads the callbacks of the last SetCallbacks and runs
// them without a lock of this object held. SetCallbacks waits for reports
// already running with the callbacks it replaces (unless it is called from
// inside one of them), so an owner that clears them may go right after.
// The sends forward to the network or the manager and take no lock here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "core/network/network_interface.h"
#include "core/network/vpn_p2p_tcp_network.h"
#include "core/network/vpn_p2p_tcp_paths.h"
#include "netlibs/reactor/reactor.h"

class VpnP2PTcpSide final : public IVpnP2PTcpPaths {
public:
    VpnP2PTcpSide(CReactor& reactor, INetworkInterface* network);
    ~VpnP2PTcpSide() override;
    VpnP2PTcpSide(const VpnP2PTcpSide&) = delete;
    VpnP2PTcpSide& operator=(const VpnP2PTcpSide&) = delete;

    bool Init(uint32_t own_member_id) override;
    void Close() override;
    key16 Key() override;
    bool IsStunSuccess(uint32_t member_id) override;
    uint32_t Stun(const std::string& public_ip, uint16_t public_port, const std::string& public_ip6,
                  uint16_t public_port6, const std::string& local_ip, const std::string& local_ip6,
                  uint16_t local_port, const key16& peer_key, uint32_t member_id, int delay_ms) override;
    void CloseMbrP2P(uint32_t member_id) override;
    uint32_t SendP2P(uint32_t session_id, const char* frame, uint32_t length) override;
    uint32_t SendP2PPing(uint32_t session_id, uint32_t seq, uint32_t reserved) override;
    bool GetPublicAddress(std::string& ip, uint16_t& port) override;
    void GetConnections(std::list<p2p_connection>& out) override;

    int ConnectServer(const std::string& server, const std::string& key, const std::string& local_ip,
                      uint16_t local_port, uint16_t p2p_local_port, bool tls) override;
    void CloseNetwork() override;
    bool IsLogin() override;
    uint32_t SelfFwdIndex() override;
    bool GetLocalAddress(std::string& ip, uint16_t& port) override;
    uint32_t SendFwdTcp(uint32_t fwd_index, const char* frame, uint32_t length) override;
    uint32_t SendFwdPingTcp(uint32_t fwd_index, uint32_t seq, uint32_t reserved) override;

    void SetCallbacks(Callbacks callbacks) override;

    // For tests and the dump.
    VpnP2PTcpNetwork& Network() { return *network_; }
    VpnP2PTcpManager& Manager() { return network_->GetTcpP2PManager(); }

    // What the reports reach: shared with the network's and the manager's
    // callbacks, so a report that comes late finds the callbacks unset.
    struct Reports {
        std::shared_mutex running;  // shared while a report runs; SetCallbacks takes it alone
        std::mutex mu;
        std::shared_ptr<const Callbacks> callbacks;
        // Runs `f` with the current callbacks, unless they are unset.
        template <class F>
        void Run(F&& f);
        void Set(std::shared_ptr<const Callbacks> next);
    };

private:
    std::shared_ptr<Reports> reports_ = std::make_shared<Reports>();
    std::unique_ptr<VpnP2PTcpNetwork> network_;
};
