// What the network core and the VPN client use of the peer-to-peer transport:
// the P2P manager, NAT detection, the P2P-server line prober, the overlay
// process launcher, the preset mirror addresses and the acceptor's encrypted
// links, and the sink through which the transport reports P2P events.
//
// Each is an interface so the core runs with inert stand-ins
// (core/services/inert_services.h) until the transport exists, and with the
// recording fakes of testing/fakes/fake_services.h in tests. The core holds
// them through the factories of VpnServices (core/services/vpn_services.h).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/services/p2p_records.h"
#include "vpn/vpn_member_records.h"

class IBuffer;
// The network core as the transport sees it; defined with the network core.
class INetworkInterface;
class VpnMemberMgr;

// The P2P reports, implemented by the VPN client, which queues them for the
// P2P-information upload. Called from the transport's threads: an
// implementation only queues.
class IP2PInfoUploadInterface {
public:
    virtual ~IP2PInfoUploadInterface() = default;
    virtual void PushP2PInfo(std::shared_ptr<VpnP2PInfo> info) = 0;
    virtual void PushForwardInfo(uint32_t member_id, const VpnForwardInfo& info) = 0;
    virtual void EraseP2PInfoImpl(uint32_t member_id, bool tcp) = 0;
    virtual void SetP2PResponse(uint32_t member_id, uint32_t nat_type, bool ipv6, uint8_t tcp) = 0;
    virtual void SetP2PConnect(uint32_t member_id, bool connected, bool ipv6, uint32_t nat_type, uint8_t tcp) = 0;
    virtual void PutCurrentLine(const std::string& line, const std::string& p2p_server) = 0;
    virtual void UploadP2PServerInfo(std::shared_ptr<VpnP2PServerConnectInfo> info) = 0;
};

// The P2P manager, one per network core. Lifecycle, logins and receive
// handlers are called on the network core's reactor; the send operations,
// CheckUpdateP2PIPv6, the stun requests and the overlay operations also from
// the frame sender's thread. Send operations answer 0 when the frame was
// handed to the channel, else a P2P error code.
class IVpnP2PManager {
public:
    virtual ~IVpnP2PManager() = default;

    virtual bool Run() = 0;
    virtual void Stop() = 0;
    virtual void GetBindAddress(std::string& udp_address, std::string& tcp_address, uint16_t& udp_port,
                                uint16_t& tcp_port) const = 0;
    virtual void UpdateToVpnSvrTime(uint32_t milliseconds) = 0;
    // Address type 0-7 (base/p2p_mirror_addr_type.h).
    virtual bool SetPresetP2PMirrorAddr(int type, const std::string& ip, uint16_t port) = 0;

    // Inner messages of the relay's forward message; kind 0 UDP, 1 TCP. True
    // when the body was long enough.
    virtual bool OnPassP2pCntRequest(uint32_t member_id, const char* data, uint32_t length, int kind) = 0;
    virtual bool OnPassP2pCntResponse(uint32_t member_id, const char* data, uint32_t length, int kind) = 0;
    virtual bool OnPassP2PSvrIdxReq(uint32_t member_id, const char* data, uint32_t length) = 0;
    virtual bool OnPassP2PSvrIdxRes(uint32_t member_id, const char* data, uint32_t length) = 0;
    virtual bool OnPassP2PDisconnectNotify(uint32_t member_id, const char* data, uint32_t length) = 0;
    virtual bool OnPassDirerizNameReq(uint32_t member_id, const char* data, uint32_t length) = 0;
    virtual bool OnPassDirerizNameRes(uint32_t member_id, const char* data, uint32_t length) = 0;
    virtual bool OnFindP2PRelay(const char* data, uint32_t length, IBuffer* buffer) = 0;

    virtual int SendP2P(uint32_t link_id, const char* data, uint32_t length) = 0;
    virtual int SendP2PKcp(uint32_t link_id, const char* data, uint32_t length) = 0;
    virtual int SendP2PTcp(uint32_t link_id, const char* data, uint32_t length) = 0;
    virtual int SendDireRiz(uint32_t overlay_id, const char* data, uint32_t length) = 0;
    virtual int SendFrameByDireRiz(uint32_t overlay_id, uint32_t own_member_id, uint32_t member_id,
                                   const char* data, uint32_t length) = 0;
    virtual int SendFwd(uint32_t fwd_id, const char* data, uint32_t length, bool kcp) = 0;
    virtual int SendFwd6(uint32_t fwd_id, const char* data, uint32_t length, bool kcp) = 0;
    virtual int SendFwdTcp(uint32_t fwd_id, const char* data, uint32_t length) = 0;

    virtual bool SendP2PStunRequestEx(uint32_t member_id, bool check) = 0;
    virtual bool SendP2PTcpStunRequestEx(uint32_t member_id) = 0;
    virtual bool SendP2PSvrIndexRequest(uint32_t member_id) = 0;
    virtual bool SendP2PSvrIndexRequest6(uint32_t member_id) = 0;
    virtual bool SendP2PSvrTcpIndexRequest(uint32_t member_id) = 0;

    virtual bool IsLoginUDP() const = 0;
    virtual bool IsLoginUDP6() const = 0;
    virtual bool IsSupportFwd() const = 0;
    virtual bool IsSupportFwd6() const = 0;
    virtual bool IsTcpLogin() = 0;

    virtual void ProcP2PInit() = 0;
    // 0 or a P2P error code.
    virtual int LoginUDP() = 0;
    virtual int LoginUDP6() = 0;
    virtual int LoginTcp() = 0;
    virtual void CheckUpdateP2PIPv6() = 0;

    virtual std::string GetDirerizName() = 0;
    virtual void SetDirerizName(const std::string& name) = 0;
    virtual bool SendDirerizNameRequest(uint32_t member_id) = 0;
    virtual bool addDirerizConnect(uint32_t member_id, const std::string& node_name) = 0;

    virtual int SendP2PPing(uint32_t link_id, uint32_t seq, uint32_t seq_ex) = 0;
    virtual int SendP2PTcpPing(uint32_t link_id, uint32_t seq, uint32_t seq_ex) = 0;
    virtual int SendFwdPing(uint32_t fwd_id, uint32_t seq, uint32_t seq_ex) = 0;
    virtual int SendFwdPingTcp(uint32_t fwd_id, uint32_t seq, uint32_t seq_ex) = 0;

    virtual void CloseMbrP2P(uint32_t member_id) = 0;
    virtual void CloseMbrP2PTcp(uint32_t member_id) = 0;
    virtual void CloseMbrRelayP2P(uint32_t member_id) = 0;

    virtual void PushMemberP2PInfo(const MyVPNGrpMbr& member) = 0;
    virtual void PushMemberForwardInfo(uint32_t member_id, const VpnForwardInfo& info) = 0;

    // 0 or an error code.
    virtual int GetPublicAddress(std::string& ip, uint16_t& port) const = 0;
    virtual int GetP2PServerRTT() = 0;
    virtual std::string GetCurretP2PServer() = 0;
    virtual void SetNatType(nat_type_t type) = 0;
    virtual bool GetP2PProps(uint32_t p2p_id, std::string& ip, uint16_t& port) const = 0;
    // (address text, session id) pairs: IPv4 and IPv6 links.
    virtual void GetBaseConnections(std::list<std::pair<std::string, uint32_t>>& ipv4,
                                    std::list<std::pair<std::string, uint32_t>>& ipv6) = 0;
    virtual int GetSvrSessionId() const = 0;
    virtual void GetP2PConnections(std::list<p2p_connection>& out) = 0;
    virtual void GetTcpP2PConnections(std::list<p2p_connection>& out) = 0;
    // Its part of the daemon's state dump: what it and its transports
    // dropped, one "name : count" line each. A manager that counts nothing
    // writes nothing.
    virtual void DebugDrops(std::ostream&) {}
};

class nat_detect_listener {
public:
    virtual ~nat_detect_listener() = default;
    // On the detector's own thread.
    virtual void on_nat_detect_result(nat_type_t type) = 0;
};

// NAT detection, one per network core; start and close on the core's reactor.
class INatDetect {
public:
    virtual ~INatDetect() = default;
    // "host:port"; false when detection cannot start. The result comes later
    // through the listener.
    virtual bool start(const std::string& host_port, unsigned deadline_ms, bool upnp, nat_detect_listener* listener) = 0;
    // Cancels detection and stops its thread; no result arrives after it returns.
    virtual void close() = 0;
};

// The P2P-server line prober, one per network core. The done callback runs on
// a probe thread and must only post work.
class IVpnProbeLine {
public:
    virtual ~IVpnProbeLine() = default;
    virtual bool Start(const std::vector<std::string>& lines) = 0;
    virtual void StopProbe() = 0;
    virtual void Stop() = 0;
    virtual void SetBackup(const std::string& line) = 0;
    virtual std::string GetBest() = 0;
    virtual void SetHostDown(const std::string& host) = 0;
    virtual bool IsInValidTime() = 0;
    // Blocks until every record is filled; false when stopped.
    virtual bool ManualProbe(std::vector<ProbeInfo>& hosts, unsigned long packet_count) = 0;
    // The callable that gets the best line when a cycle ends (empty when stopped).
    virtual void SetProbeDoneCallback(std::function<void(const std::string&)> done) = 0;
    // True while the network core counts on a probe result.
    virtual void SetProbing(bool probing) = 0;
    virtual bool IsProbing() = 0;
    virtual void SetStopped(bool stopped) = 0;
};

// The overlay process launcher, one per client. It reports the overlay node
// name it learns through the callback the client gives its factory.
class IDirerizModule {
public:
    virtual ~IDirerizModule() = default;
    virtual void Start(const std::string& node, const std::string& server_host, int server_port,
                       const std::string& token, int udp_port1, int udp_port2, int ifconfig_port1,
                       int ifconfig_port2, int share_bandwidth, const std::string& min_bw, bool join_public) = 0;
    virtual void Stop() = 0;
};

// The eight preset mirror addresses of the transport (process-wide).
class IP2PMirrorPresetAddrMgr {
public:
    virtual ~IP2PMirrorPresetAddrMgr() = default;
    virtual void reset() = 0;
    virtual bool get_mirror_addr(int type, std::string& address, uint16_t& port) const = 0;
};

// Which member links the UDP P2P layer encrypts (process-wide).
class IP2PAcceptorLinks {
public:
    virtual ~IP2PAcceptorLinks() = default;
    // Replaces the whole map: member id -> encryption value.
    virtual void update_encrypto_links(std::map<uint32_t, uint32_t>& links) = 0;
};
