// The P2P manager: the one object through which the network core reaches
// every path to another member besides the relay session. It owns the UDP
// P2P engine (P2P-server sessions, member sessions, hole punching and the
// P2P event loop), borrows the TCP side and the overlay link through small
// interfaces, keeps the P2P fields of the member table current, negotiates
// sessions with members through the relay, handles the engines' events and
// reports P2P facts to the VPN server and to the P2P information sink.
//
// Threads: lifecycle, logins and receive handlers on the network core's
// reactor; sends, CheckUpdateP2PIPv6, the stun requests and the overlay
// operations also from the frame thread; engine callbacks on the UDP stack's
// threads; request steps on the P2P event loop. Every map and queue has its
// own lock, held only while it is read or changed; scalars shared between
// threads are atomics and texts sit under one small lock. No lock of the
// manager is held while the network core, the member table or the sink is
// called. The send operations take no lock of the manager and allocate
// nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "core/network/network_interface.h"
#include "core/network/vpn_direriz_link.h"
#include "core/network/vpn_member_mgr.h"
#include "core/network/vpn_p2p_tcp_paths.h"
#include "core/services/p2p_services.h"
#include "minivpn/p2p/p2p_acceptor.h"
#include "minivpn/p2p/p2p_mirror_preset_address.h"
#include "minivpn/p2p/p2p_negotiation_msg.h"
#include "netlibs/reactor/reactor.h"

// The server and key a P2P-server login uses; an empty server: none known.
struct P2PServerChoice {
    std::string server;
    std::string key;
};
// With application type 2 the session's own P2P server, else the best line;
// the key of the session's server, else the line's key from the session's
// server list, else (line not listed) the session's server with its key.
P2PServerChoice ChooseP2PServer(const VpnClientSession& session, bool ipv6, int app_type,
                                const std::string& best_line);
// "no nat" ... "symmetric and upnp" for 1 to 6, else "unknown nat type".
const char* NatTypeName(uint32_t type);

class VpnP2PManager : public p2p_acceptor_listener, public IVpnP2PManager, public direriz_listener {
public:
    enum eP2PType { P2P_UDP = 0, P2P_TCP = 1 };
    enum eP2PContext { CTX_REQUEST = 0, CTX_REQUEST_LARGER = 1, CTX_ANSWER = 2, CTX_RESPONSES = 3 };

    struct PENDING_P2P_REQUEST_ITEM {
        uint32_t member_id = 0;
        p2p_negotiation::p2p_req req;
        eP2PType type = P2P_UDP;
    };
    struct PENDING_P2P_RESPONSE_ITEM {
        uint32_t member_id = 0;
        p2p_negotiation::p2p_res res;
        eP2PType type = P2P_UDP;
    };

    // A step scheduled on the P2P event loop; cancel() keeps it from running.
    struct StepTimer {
        std::function<void()> cancel;
    };
    using StepScheduler = std::function<std::shared_ptr<StepTimer>(int delay_ms, std::function<void()> fn)>;

    // What tests and the daemon may put in place of the defaults.
    struct Parts {
        std::shared_ptr<IVpnP2PTcpPaths> tcp;         // default NoP2PTcpPaths
        std::shared_ptr<IVpnDireRizLink> direriz;     // default InertDireRizLink
        // Makes the overlay link when `direriz` is empty; the link reports
        // to the manager given as its listener.
        std::function<std::shared_ptr<IVpnDireRizLink>(CReactor&, INetworkInterface*, VpnMemberMgr&,
                                                       direriz_listener*)>
            direriz_factory;
        // Socket servers of the UDP engine (in-memory ones in tests); none: the system's.
        talk_base::SocketServer* ss4 = nullptr;
        talk_base::SocketServer* ss6 = nullptr;
        talk_base::SocketServer* loop_ss = nullptr;
        // The application type; default the package record's.
        std::function<int()> app_type;
        // Where request steps run; default the UDP engine's event loop. The
        // scheduler `no_event_loop` stands for a manager without one.
        StepScheduler scheduler;
        bool no_event_loop = false;
        // Where request guards and record times read the time; default the
        // process clock.
        IClock* clock = nullptr;
    };

    static constexpr int kPredictionBudget = 64;
    static constexpr uint32_t kCapacity = 0x7fff;
    static constexpr int64_t kRequestGuardSeconds = 30;
    static constexpr int64_t kIndexGuardSeconds = 10;
    static constexpr int kTcpFirstStepMs = 500;
    static constexpr int kTcpStepMs = 30000;
    static constexpr int kTcpMaxRequests = 3;
    // A member's last UDP session ends while this side's login to it over
    // another address is under way: the disconnect notice (which ends every
    // session the member holds) waits for that login, looking again every
    // kNoticeWaitMs, kNoticeRounds times at most.
    static constexpr int kNoticeWaitMs = 1000;
    static constexpr int kNoticeRounds = 3;
    static constexpr uint32_t kNone = 0xFFFFFFFF;

    VpnP2PManager(INetworkInterface* network, VpnMemberMgr& members, CReactor& reactor,
                  IP2PInfoUploadInterface* sink);
    VpnP2PManager(INetworkInterface* network, VpnMemberMgr& members, CReactor& reactor,
                  IP2PInfoUploadInterface* sink, Parts parts);
    ~VpnP2PManager() override;
    VpnP2PManager(const VpnP2PManager&) = delete;
    VpnP2PManager& operator=(const VpnP2PManager&) = delete;

    // ---- IVpnP2PManager ----
    bool Run() override;
    void Stop() override;
    void GetBindAddress(std::string& udp_address, std::string& tcp_address, uint16_t& udp_port,
                        uint16_t& tcp_port) const override;
    void UpdateToVpnSvrTime(uint32_t milliseconds) override { rtt_ms_.store(milliseconds); }
    bool SetPresetP2PMirrorAddr(int type, const std::string& ip, uint16_t port) override;

    bool OnPassP2pCntRequest(uint32_t member_id, const char* data, uint32_t length, int kind) override;
    bool OnPassP2pCntResponse(uint32_t member_id, const char* data, uint32_t length, int kind) override;
    bool OnPassP2PSvrIdxReq(uint32_t member_id, const char* data, uint32_t length) override;
    bool OnPassP2PSvrIdxRes(uint32_t member_id, const char* data, uint32_t length) override;
    bool OnPassP2PDisconnectNotify(uint32_t member_id, const char* data, uint32_t length) override;
    bool OnPassDirerizNameReq(uint32_t member_id, const char* data, uint32_t length) override;
    bool OnPassDirerizNameRes(uint32_t member_id, const char* data, uint32_t length) override;
    bool OnFindP2PRelay(const char*, uint32_t, IBuffer*) override { return false; }

    int SendP2P(uint32_t session_id, const char* data, uint32_t length) override;
    int SendP2PKcp(uint32_t session_id, const char* data, uint32_t length) override;
    int SendP2PTcp(uint32_t session_id, const char* data, uint32_t length) override;
    int SendDireRiz(uint32_t connection_id, const char* data, uint32_t length) override;
    int SendFrameByDireRiz(uint32_t connection_id, uint32_t own_member_id, uint32_t member_id, const char* data,
                           uint32_t length) override;
    int SendFwd(uint32_t fwd_index, const char* data, uint32_t length, bool need_ack) override;
    int SendFwd6(uint32_t fwd_index, const char* data, uint32_t length, bool need_ack) override;
    int SendFwdTcp(uint32_t fwd_index, const char* data, uint32_t length) override;

    bool SendP2PStunRequestEx(uint32_t member_id, bool check) override;
    bool SendP2PTcpStunRequestEx(uint32_t member_id) override;
    bool SendP2PSvrIndexRequest(uint32_t member_id) override { return SendP2PSvrIndexRequest(member_id, 0); }
    bool SendP2PSvrIndexRequest6(uint32_t member_id) override { return SendP2PSvrIndexRequest(member_id, 2); }
    bool SendP2PSvrTcpIndexRequest(uint32_t member_id) override { return SendP2PSvrIndexRequest(member_id, 1); }

    bool IsLoginUDP() const override;
    bool IsLoginUDP6() const override;
    bool IsSupportFwd() const override;
    bool IsSupportFwd6() const override;
    bool IsTcpLogin() override { return tcp_->IsLogin(); }

    void ProcP2PInit() override;
    int LoginUDP() override { return Login(false); }
    int LoginUDP6() override { return Login(true); }
    int LoginTcp() override;
    void CheckUpdateP2PIPv6() override;

    std::string GetDirerizName() override { return direriz_->GetNodeName(); }
    void SetDirerizName(const std::string& name) override { direriz_->SetNodeName(name); }
    bool SendDirerizNameRequest(uint32_t member_id) override;
    bool addDirerizConnect(uint32_t member_id, const std::string& node_name) override;

    int SendP2PPing(uint32_t session_id, uint32_t seq, uint32_t extra) override;
    int SendP2PTcpPing(uint32_t session_id, uint32_t seq, uint32_t extra) override;
    int SendFwdPing(uint32_t fwd_index, uint32_t seq, uint32_t extra) override;
    int SendFwdPingTcp(uint32_t fwd_index, uint32_t seq, uint32_t extra) override;

    void CloseMbrP2P(uint32_t member_id) override;
    void CloseMbrP2PTcp(uint32_t member_id) override;
    void CloseMbrRelayP2P(uint32_t member_id) override;
    // The form with the result: always "no support this function".
    uint32_t CloseMbrRelayP2PResult(uint32_t member_id);

    void PushMemberP2PInfo(const MyVPNGrpMbr& member) override;
    void PushMemberForwardInfo(uint32_t member_id, const VpnForwardInfo& info) override;

    int GetPublicAddress(std::string& ip, uint16_t& port) const override;
    int GetP2PServerRTT() override { return acceptor_->get_p2pserver_rtt(); }
    std::string GetCurretP2PServer() override;
    void SetNatType(nat_type_t type) override { nat_type_.store(type); }
    bool GetP2PProps(uint32_t session_id, std::string& ip, uint16_t& port) const override;
    void GetBaseConnections(std::list<std::pair<std::string, uint32_t>>& ipv4,
                            std::list<std::pair<std::string, uint32_t>>& ipv6) override;
    int GetSvrSessionId() const override;
    void GetP2PConnections(std::list<p2p_connection>& out) override;
    void GetTcpP2PConnections(std::list<p2p_connection>& out) override;
    void DebugDrops(std::ostream& os) override;

    // ---- p2p_acceptor_listener ----
    void on_login_p2p_svr(const std::string& public_ip, uint16_t public_port, uint32_t self_fwd_id) override;
    void on_login_p2p_svr6(const std::string& public_ip, uint16_t public_port, uint32_t self_fwd_id) override;
    void on_login_error_p2p_svr() override;
    void on_login_error_p2p_svr6() override;
    void on_disconnect_p2p_svr(uint32_t reason) override;
    void on_disconnect_p2p_svr6(uint32_t reason) override;
    void on_recv_p2p_svr_fwd(const char* data, uint32_t length, uint32_t sender_member_id,
                             uint32_t sender_fwd_id) override;
    void on_send_p2p_fwd_error(uint32_t fwd_index) override;
    void on_send_p2p_fwd_error6(uint32_t fwd_index) override;
    void on_login_client(uint32_t, uint32_t) override {}
    void on_login_client_ex(uint32_t session_id, uint32_t member_id, bool relay, const std::string& ip,
                            uint16_t port, uint16_t local_port) override;
    void on_login_client_ex6(uint32_t session_id, uint32_t member_id, bool relay, const std::string& ip,
                             uint16_t port) override;
    void on_disconnect_client(uint32_t, uint32_t) override {}
    void on_disconnect_client_ex(uint32_t session_id, uint32_t member_id, bool relay) override;
    void on_recv_client(const char* data, uint32_t length, uint32_t session_id, uint32_t member_id) override;
    void on_pong(uint32_t session_id, uint32_t member_id, uint32_t delay) override;
    void on_p2p_pong(uint32_t session_id, uint32_t member_id, uint32_t seq, uint32_t reserved) override;
    void on_p2p_fwd_pong(uint32_t fwd_index, uint32_t member_id, uint32_t seq, uint32_t reserved) override;
    void on_sys_error() override;

    // ---- overlay link callbacks ----
    int on_direriz_connect(uint32_t connection_id, int kind, uint32_t member_id,
                           const std::string& node_name) override;
    void on_direriz_disconnect(uint32_t connection_id, uint32_t member_id) override;

    // ---- state for the network core's dump and for tests ----
    bool IsRunning() const { return running_.load(); }
    bool HasSysError() const { return sys_err_.load(); }
    uint32_t GetNatType() const { return nat_type_.load(); }
    uint32_t GetVpnSvrTime() const { return rtt_ms_.load(); }
    // Forwarded frames dropped because the sender's index did not match the
    // member the frame names.
    uint64_t DroppedForwardFrames() const { return dropped_fwd_.load(); }
    size_t PendingUdpTimers();
    size_t PendingTcpTimers();
    p2p_acceptor& Engine() { return *acceptor_; }
    p2p_mirror_preset_addr_mgr& MirrorAddrs() { return mirrors_; }
    bool SendP2PSvrIndexRequest(uint32_t member_id, int tunnel_type);

private:
    // Guarded map of member id -> seconds.
    struct TimeMap {
        std::mutex mu;
        std::map<uint32_t, int64_t> at;
        // True (and now recorded) unless an entry younger than `guard` exists.
        bool TakeSlot(uint32_t member_id, int64_t now, int64_t guard);
        void Clear();
    };
    struct Gathered {
        std::string public4, local4, public6, local6;
        uint16_t public_port = 0, local_port = 0, public_port6 = 0;
        uint32_t udp_index = 0, tcp_index = 0;
    };

    int app_type() const { return app_type_ ? app_type_() : 0; }
    uint32_t own_id() const;
    int Login(bool ipv6);
    void ChooseBindAddresses(std::string& v4, std::string& v6);
    void RegisterTcpCallbacks();
    std::shared_ptr<StepTimer> Schedule(int delay_ms, std::function<void()> fn);

    // Negotiation.
    void UdpRequestStep(uint32_t member_id);
    // The disconnect notice to a member whose last UDP session ended, sent
    // when no login of this side's to it is under way (else it waits).
    void NoticeStep(uint32_t member_id, int round);
    void TcpSequenceStep(uint32_t member_id);
    void TcpRetryStep(uint32_t member_id);
    void EndTcpSequence(uint32_t member_id);
    bool _ProcessP2PContext(uint32_t member_id, eP2PContext context);
    bool _ProcessP2PTcpContext(uint32_t member_id, eP2PContext context);
    // The own addresses, ports and indexes a request or answer of the
    // transport carries; false for TCP when neither address is known.
    void GatherUdp(Gathered& g);
    bool GatherTcp(Gathered& g);
    void _ProcessDetail(uint32_t member_id, eP2PContext context, const Gathered& g, eP2PType type);
    void AnswerRequests(const Gathered& g, eP2PType type);
    void ActOnResponses(eP2PType type);
    void StartStun(uint32_t member_id, eP2PType type, const p2p_negotiation::p2p_req& peer, int delay_ms,
                   const char* what);
    void _SendP2PRespond(uint32_t member_id, uint32_t result, const Gathered& g, eP2PType type);
    void MaybeMultiLink(uint32_t member_id);
    void SendDisconnectNotice(uint32_t member_id, bool tcp);
    bool StoreIndex(uint32_t member_id, int tunnel_type, uint32_t index);
    uint32_t OwnIndex(int tunnel_type, const char** name);
    p2p_negotiation::key16 OwnKey(eP2PType type);

    // Events and reports.
    void _ReportP2PDescBase(const std::string& public_ip, const std::string& private_ip, uint16_t public_port,
                            uint16_t private_port);
    void _ReportP2PDescBase6(const std::string& public_ip, const std::string& private_ip, uint16_t public_port,
                             uint16_t private_port);
    void _ReportP2PConnected(uint32_t member_id, const std::string& ip, uint16_t port);
    void _ReportP2PDisconnected(uint32_t member_id);
    void _ReportP2pConnectionDelay(uint32_t member_id, uint32_t delay);
    void _RequestFindRelayP2P(uint32_t member_id);
    void _UploadP2PServerInfo(const std::string& protocol, uint32_t reason);
    void _PutCurrentLine(const std::string& line, const std::string& address);
    void ReportLineOf(const std::string& server);
    void Report(uint32_t type, const std::vector<uint8_t>& body);
    // A frame a forward server relayed: delivered only when the member it
    // names holds `sender_fwd_id` as its index on that tunnel.
    void DeliverForwarded(const char* data, uint32_t length, uint32_t member_id, uint32_t sender_fwd_id,
                          int tunnel_type);
    std::string MemberSn(uint32_t member_id);
    // The P2P server (host:port) of the family: the engine's, else the one
    // the last login chose.
    std::string ServerOf(bool ipv6);
    uint32_t MemberNat(uint32_t member_id);

    std::string Text(const std::string& field) const;

    std::atomic<bool> running_{false};
    std::unique_ptr<p2p_acceptor> acceptor_;
    INetworkInterface* network_;
    VpnMemberMgr& members_;
    CReactor& reactor_;

    TimeMap udp_req_times_;
    TimeMap tcp_req_times_;
    std::mutex req_mu_;
    std::vector<PENDING_P2P_REQUEST_ITEM> pending_reqs_;
    std::mutex res_mu_;
    std::vector<PENDING_P2P_RESPONSE_ITEM> pending_res_;
    TimeMap idx_req_times_;
    TimeMap name_req_times_;
    std::atomic<uint32_t> rtt_ms_{0};

    std::mutex udp_timers_mu_;
    std::map<uint32_t, std::shared_ptr<StepTimer>> udp_timers_;
    std::mutex tcp_timers_mu_;  // also the TCP attempt counts
    std::map<uint32_t, std::shared_ptr<StepTimer>> tcp_timers_;
    std::map<uint32_t, int> tcp_attempts_;
    std::mutex notice_timers_mu_;
    std::map<uint32_t, std::shared_ptr<StepTimer>> notice_timers_;

    std::atomic<uint32_t> nat_type_{0};
    std::mutex ipv6_change_mu_;
    std::string ipv6_change_;
    p2p_mirror_preset_addr_mgr mirrors_;

    std::mutex saved_mu_;
    std::vector<p2p_connection> saved_;
    std::atomic<bool> sys_err_{false};

    std::shared_ptr<IVpnP2PTcpPaths> tcp_;
    IP2PInfoUploadInterface* sink_;

    // The texts below, under one lock.
    mutable std::mutex text_mu_;
    std::string current_line_;
    std::string tcp_server_;
    std::string udp_server_;
    std::string udp_server6_;
    std::string bind4_;
    std::string bind6_;

    std::atomic<int64_t> udp_login_time_{0};
    std::atomic<int64_t> tcp_login_time_{0};
    std::atomic<uint64_t> dropped_fwd_{0};

    int64_t Now() const { return clock_->UnixSeconds(); }

    std::function<int()> app_type_;
    IClock* clock_;
    StepScheduler scheduler_;
    std::shared_ptr<IVpnDireRizLink> direriz_;
};
