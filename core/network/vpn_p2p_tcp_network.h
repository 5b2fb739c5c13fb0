// This member's TLS-over-TCP connection to the provider's P2P-TCP server:
// it learns the member's public IPv4 address and port and its own TCP
// forward index, relays frames and link-diagnosis pings to other members by
// index, and lends the local end of the connection to the TCP P2P manager it
// owns, so the links that manager punches reuse this connection's NAT
// mapping.
//
// Stream stack: VpnP2PTcpSockStream -> CSSLStream (the server's host name as
// SNI and checked name, following the process-wide certificate mode) ->
// VpnP2PStreamHandle. Every stream event, the login reply, the forwards,
// the keep-alive and the end steps run on the reactor's worker; the sends
// may come from any thread. The callbacks are set before ConnectServer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/task.h"
#include "core/network/network_interface.h"
#include "core/network/vpn_p2p_tcp_manager.h"
#include "netlibs/kwstream/binary_handler.h"
#include "netlibs/kwstream/message_separation.h"
#include "netlibs/reactor/reactor.h"

class VpnP2PTcpNetwork;

// What the handle and the reactor's tasks reach the network through; cleared
// under the lock when the network goes or lets a connection go.
struct VpnP2PTcpNetworkLife {
    std::recursive_mutex mu;
    VpnP2PTcpNetwork* network = nullptr;
};

class VpnP2PStreamHandle : public CBinaryHandler<_ZOVO_MSG_HEAD, 1ul, unsigned long>, public CStreamInterfaceProxy {
public:
    // Bytes read from the stream at most per read: several TLS records.
    static constexpr uint64_t kReadBlock = 64 * 1024;

    VpnP2PStreamHandle(IBaseStream& inner, VpnP2PTcpNetwork* network, CReactor* reactor);
    ~VpnP2PStreamHandle() override;

    bool OnReceive(IBuffer* buf) override;
    void OnConnect() override;
    void OnDisconnect(uint32_t code) override;

    // Closed by this side: the stream closes with reason 0 and its end is
    // not reported.
    void Disconnect();
    using CStreamInterfaceProxy::Disconnect;
    // No notification reaches the network after this returns.
    void Detach();
    int64_t SendBytes(const void* data, size_t length);
    IBaseStream* Inner() const { return inner_; }

private:
    std::recursive_mutex m_mutex;  // guards the network while a notification runs
    VpnP2PTcpNetwork* m_network;
    CReactor* m_reactor;
    std::atomic<bool> m_bDisconnectPending{false};
    std::atomic<bool> m_bClosedBySelf{false};
};

class VpnP2PTcpNetwork : public CMessageSeparation_T<_ZOVO_MSG_HEAD, IBuffer*> {
public:
    enum eConnectStatus : int {
        eConnectStatus_init = 0,
        eConnectStatus_connecting = 1,
        eConnectStatus_connect_ok = 2,
    };

    static constexpr uint32_t kErrBusy = 0xFFFFFFFF;
    static constexpr uint32_t kErrAddress = 213;
    static constexpr uint32_t kErrConnect = 5;
    static constexpr uint32_t kErrNoLogin = 0xC008003;
    static constexpr uint32_t kErrInside = 0xC008001;
    static constexpr uint32_t kConnectTimeoutMs = 30000;
    static constexpr uint64_t kKeepAliveMs = 30000;

    VpnP2PTcpNetwork(CReactor& reactor, INetworkInterface* network);
    ~VpnP2PTcpNetwork() override;
    VpnP2PTcpNetwork(const VpnP2PTcpNetwork&) = delete;
    VpnP2PTcpNetwork& operator=(const VpnP2PTcpNetwork&) = delete;

    // 0 when the connect is under way; kErrBusy when a connection is being
    // made or is up; kErrAddress for a server text without ':'; kErrConnect
    // when the connect could not start.
    uint32_t ConnectServer(const std::string& server, const std::string& key, const std::string& bind_ip,
                           uint16_t bind_port, uint16_t tcp_p2p_port, bool tls);
    bool IsLogin() const { return m_bLogin.load(); }
    uint32_t SendFwdTcp(uint32_t dst_index, const void* frame, uint32_t length);
    uint32_t SendFwdPingTcp(uint32_t dst_index, uint32_t seq, uint32_t reserved);
    void Close();

    int GetStatus();
    uint32_t GetFwdIndex() const { return m_nFwdIndex.load(); }
    std::string GetPublicIp();
    uint16_t GetPublicPort();
    std::string GetServerAddress();
    VpnP2PTcpManager& GetTcpP2PManager() { return m_tcpP2P; }

    // The server accepted the login (0x60002 with result 0).
    std::function<void()> m_funcConnected;
    // The connection ended, for any cause.
    std::function<void()> m_funcDisconnect;
    // The stream reported the end with this reason; runs before m_funcDisconnect.
    std::function<void(uint32_t reason)> m_funcDisconnectReason;
    // The server does not know the destination index of a forward.
    std::function<void(uint32_t fwd_index)> m_funcFwdIndexMissing;
    // A forwarded frame and a forwarded pong, with the member id the sender
    // claims and the source index the server vouches for, so the owner can
    // check one against the other. Unset: straight to the network core.
    std::function<void(const void* frame, uint32_t length, uint32_t mbrid, uint32_t src_index)> m_funcRecvFwd;
    std::function<void(uint32_t src_index, uint32_t mbrid, uint32_t seq, uint32_t reserved)> m_funcFwdPong;

    // From the handle.
    void OnConnect(VpnP2PStreamHandle* handle);
    void OnDisconnect(VpnP2PStreamHandle* handle, uint32_t reason);

    const void* GetSeparationMessageMap(unsigned long& row_size) override;
    bool OnSeparationMessage(int row, const void* body, unsigned long length, IBuffer* extra) override;

private:
    bool OnSvrLogin(const void* body, unsigned long length, IBuffer*);
    bool OnSvrFwdData(const void* body, unsigned long length, IBuffer*);
    bool OnSvrFwdRes(const void* body, unsigned long length, IBuffer*);
    void KeepAliveTask();
    void StopKeepAlive();
    void DisconnectSelf();
    void Disconnect();
    CRefObj<VpnP2PStreamHandle> Handle();
    uint32_t OwnMemberId();
    uint32_t SendForward(uint32_t dst_index, uint8_t kind, const void* payload, uint16_t length);

    CReactor& m_reactor;
    std::shared_ptr<VpnP2PTcpNetworkLife> m_life;
    std::mutex m_handleMutex;
    CRefObj<VpnP2PStreamHandle> m_handle;
    std::mutex m_infoMutex;
    std::string m_strPublicIp;
    uint16_t m_nPublicPort = 0;
    std::string m_strServer;
    std::string m_strKey;
    std::atomic<uint32_t> m_nFwdIndex{0};
    INetworkInterface* m_pNet;
    std::atomic<bool> m_bLogin{false};
    std::mutex m_keepAliveMutex;
    CRefObj<ITask> m_keepAlive;
    std::mutex m_statusMutex;
    eConnectStatus m_eStatus = eConnectStatus_init;
    VpnP2PTcpManager m_tcpP2P;
};
