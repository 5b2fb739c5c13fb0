// The network core of one joined network. This part is its life as a session
// with the relay server: connect over TLS, upgrade text and join, the join
// reply bringing the network up (virtual interface, P2P module, NAT
// detection, timers), keep-alive, the messages it sends through the relay,
// the relay's messages and their handlers, and the disconnect that always
// ends in Stop, the listener's disconnect event and Reset.
//
// Threads: everything here runs on the reactor given to the constructor
// ("main_reactor"): Run, the relay stream's notifications, the message
// handlers, the timers and the disconnect task. The relay's frame messages
// are handled there or on the relay stream's reader thread "relay_rx" (one
// at a time, under the stream handle's mutex). The P2P module, the driver's
// threads and the filters call the INetworkInterface, IMemQueryInterface,
// IBypassInterface and IVncEventListener parts from their own threads; the
// relay stream handle is swapped and released under its mutex, and every
// send from another thread holds a reference taken under it for the write.
// Destroy the core on its reactor's thread or after the reactor stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/burst.h"
#include "base/frame_buffer.h"
#include "base/lock.h"
#include "base/logger/log_rate_limit.h"
#include "base/task.h"
#include "core/network/channel_order.h"
#include "core/network/inbound_source.h"
#include "core/network/network_interface.h"
#include "core/network/network_listener.h"
#include "core/network/vpn_bypass_mgr.h"
#include "core/network/vpn_member_mgr.h"
#include "core/network/vpn_stream_handle.h"
#include "core/network/vpn_traffic.h"
#include "core/other/global.h"
#include "core/services/vpn_services.h"
#include "netlibs/kwstream/message_separation.h"
#include "netlibs/kwstream/zovo_msg_head.h"
#include "netlibs/reactor/reactor.h"
#include "vpn/relay/common_msg_parser.h"
#include "vpn/relay/relay_codec.h"
#include "vpn/utun/vnc_interfaces.h"
#include "vpn/utun/vpn_ethernet_driver.h"
#include "vpn/vpn_records.h"

// Forward-path trace of the network core, switched by its state dump.
extern std::atomic<bool> g_print_forward;

// Throttle of the P2P-server relogins the frame path asks for: one per
// interval, counted. Process-wide, since a new network run must not relogin at once.
class ReloginThrottle {
public:
    // True when no relogin was asked yet or more than `interval_ms` passed
    // since the last one; then the count grows and `count` is its new value.
    bool Take(uint64_t now_ms, uint64_t interval_ms, uint32_t& count);
    void Reset();

private:
    std::atomic<bool> used_{false};
    std::atomic<uint64_t> last_ms_{0};
    std::atomic<uint32_t> count_{0};
};

struct ForwardThrottles {
    ReloginThrottle udp4, udp6;
    // Each vnc mode's frame path has its own TCP throttle.
    ReloginThrottle tcp_nl, tcp_dll;
    CLogRateLimit no_forward4{10000}, no_forward6{10000};
    void Reset();
};
ForwardThrottles& ProcessForwardThrottles();

class VpnNetworkBase : public CMessageSeparation_T<_ZOVO_MSG_HEAD, IBuffer*, 1ul, unsigned long, bool>,
                       public IBypassInterface,
                       public IVncEventListener,
                       public INetworkInterface,
                       public IMemEventListener,
                       public IMemQueryInterface,
                       public nat_detect_listener {
public:
    // Makes the virtual-interface driver at the join (the platform driver by
    // default; tests hand in their own).
    using DriverFactory = std::function<std::unique_ptr<IVpnEthernetDriver>(
        IVncEventListener* main, IMemQueryInterface* members, IBypassInterface* bypass, bool tun, vnc_mode_t mode)>;

    // Disconnect reasons set by this side.
    static constexpr uint32_t kReasonNone = 0xFFFFFFFF;
    static constexpr uint32_t kReasonLeaveGroup = 1003;
    // Answers of Run.
    static constexpr int kErrServerAddress = 213;
    static constexpr int kErrConnect = 5;
    static constexpr int kErrVirtualInterface = 215;

    VpnNetworkBase(CReactor& reactor, INetworkListener* listener, IP2PInfoUploadInterface* uploads,
                   const VpnServices& services, DriverFactory driver_factory = DriverFactory());
    ~VpnNetworkBase() override;
    VpnNetworkBase(const VpnNetworkBase&) = delete;
    VpnNetworkBase& operator=(const VpnNetworkBase&) = delete;

    // Message map.
    const void* GetSeparationMessageMap(unsigned long& row_size) override;
    bool OnSeparationMessage(int row, const void* body, unsigned long length, IBuffer* extra) override;

    // ---- session (on the reactor) ----
    // Stops and resets, copies the network, the session and the settings, and
    // connects: 0 while the connection is under way (the outcome comes through
    // the listener), 213 for a relay address without a port, 5 when the
    // connect failed at once.
    int Run(const VpnClientSession& session, const VpnGroupItem& network, const _LINK_DIAGNOSIS_CONFIG& config);
    void Stop();
    void Reset();
    // Closes the relay stream (this side's initiative); the disconnect follows.
    void Close();

    // From the relay stream handle, on the reactor.
    void OnConnect(bool udp);
    void OnDisconnect(VpnStreamHandle* from, uint32_t code);
    // The join step, from the binary or the JSON join reply.
    bool OnJoinGroup(uint32_t result, uint32_t member_id, uint32_t version, uint32_t functions, uint32_t public_ip,
                     uint16_t public_port, uint32_t vnc_mode, const uint8_t run_mode[32]);

    // ---- INetworkInterface / IMemQueryInterface ----
    unsigned GetMemberID() override;
    VpnClientSession GetSession() override;
    // The session of a login that starts no network, kept for the queries.
    void SetSession(const VpnClientSession& session);
    bool IsServerSupportMlink() override { return true; }
    bool IsServerSupportExtended() override;
    bool GetMacByIP(unsigned ip, _MACADDR& mac) override;
    bool GetMacByIP(unsigned ip, _MACADDR& mac, bool exact) override;
    bool GetMacBySN(const std::string& sn, _MACADDR& mac) override;
    long SendToVPNSvr(uint32_t type, const void* data, uint32_t length) override;
    long SendIBufferToVPNSvr(IBuffer* message) override;
    long SendForwardRequest(uint32_t destination, uint32_t type, const void* data, uint32_t length) override;
    // A frame to the relay as message 0x80007 (as SendToVPNSvr), from any
    // thread. A frame buffer with headroom (as the driver hands them) takes
    // the header in front and is sent itself, without a copy; the frame is
    // the relay's from then on. A frame the relay stream cannot take in time
    // is dropped (answer 0); -1 without a relay stream.
    long SendFrameToVPNSvr(IBuffer* frame);
    // A frame to another member as 0x8012A: -1 without a relay stream, and
    // for data the 16-bit length field cannot carry.
    long SendForwardRequestExByVPNSvr(uint32_t destination, uint16_t kind, const void* data, size_t length);
    std::string GetBestP2PServer() override;
    void OnP2PServerError(const std::string& host, P2PErrorType type) override;
    void OnConnectTypeChanged(int member_id) override;
    void OnLinkDiagnosePong(uint32_t member_id, uint32_t seq, uint32_t seq_ex) override;
    bool OnReceiveEthernetFrame(const void* frame, unsigned long length, IBuffer* buffer, uint32_t source,
                                uint16_t channel, uint8_t protocol) override;

    // ---- traffic figures ----
    // Counts a received frame against the member that owns `source_mac`; nothing when none does.
    void OnRecvMemeberTraffic(const _MACADDR& source_mac, unsigned long length, uint16_t channel, uint8_t protocol);
    void OnTrafficDataUpdate(unsigned long member_id, ETrafficeType direction, ETrafficeChannel channel,
                             uint8_t protocol, unsigned length);
    void GetTrafficInfo(VpnTrafficData& sent, VpnTrafficData& received);
    void GetTrafficInfo(std::map<uint64_t, VpnTrafficData>& sent, std::map<uint64_t, VpnTrafficData>& received);
    void GetTotalTraffic(uint64_t& received, uint64_t& sent);
    void ClearTrafficData();
    void GetTrafficData(int64_t& received, int64_t& sent);
    // Frames from members dropped before the virtual interface, by reason.
    uint64_t GetInboundDrops(InboundVerdict why) const;

    // ---- forward servers (on the sender thread) ----
    bool _tryUdpForward(uint32_t fwd_id, uint32_t fwd_id6, uint32_t member_id, uint8_t kcp, bool weak,
                        const char* data, uint32_t length);
    // The TCP forward attempt, with the relogin throttle of the calling frame path.
    bool _tryTcpForward(ReloginThrottle& throttle, uint32_t fwd_id_tcp, uint32_t member_id, const char* data,
                        uint32_t length);
    // Records one sent frame: its traffic and the member's current path. Always true.
    bool _ForwardProcess(int member_id, uint8_t channel, uint8_t protocol, unsigned long length);
    // The forward task's body: hands every path recorded since the last run to the P2P manager, once.
    void _ForwardTask();

    // ---- IBypassInterface ----
    // The gateway of the longest bypass route network that holds `target`.
    bool QueryGatewayByTarget(const unsigned& target, unsigned& gateway) override;
    // Merges a batch into the bypass routes (on the reactor): add (0, 1) the
    // routes not listed yet, modify (2) the listed ones, delete (3) them; any
    // other option changes nothing. `value` is handed to the manager.
    void UpdateBypassInfo(const std::vector<BYPASS_ROUTE>& routes, BYPASS_OPTION option, uint32_t value) override;
    // Asks the web API for the network's bypass routes; the answer, on the
    // reactor, replaces the bypass routes by its list and installs them (the
    // member LAN routes stay). Returns at once; nothing when the token or the
    // base address is empty. An answer that comes after a later load, a Stop
    // or the core's end changes nothing; a refused one leaves the routes.
    // `loaded` runs on the reactor once the answer of this load was applied
    // (or refused); not for a load that a later one overtook.
    void ReLoadBypassRoutes(const std::string& token, const std::string& base,
                            std::function<void()> loaded = std::function<void()>());
    std::vector<BYPASS_ROUTE> GetBypassRoutes();
    // The web API's base URL ("https://host"), from which the bypass routes are
    // loaded with the session's token once a join succeeds; empty: not loaded.
    void SetWebApiBase(const std::string& base);
    // What the bypass manager installed (state dump, tests).
    std::vector<BYPASS_ROUTE> GetInstalledBypassRoutes() { return m_vpnBypassMgr.GetInstalledRoutes(); }

    // ---- IVncEventListener: a frame from the host, on the driver's sender thread ----
    bool OnReadVNCFrame(IBuffer* frame) override;
    bool OnReadVNCFrameInNLMode(IBuffer* frame);
    bool OnReadVNCFrameInDLLMode(IBuffer* frame);

    // ---- IMemEventListener ----
    void OnMemerDeleteEvent(const MyVPNGrpMbr& m, int reset) override;
    void OnMemerInsertEvent(const MyVPNGrpMbr& m, int reset) override;
    void OnMemerUpdateEvent(const MyVPNGrpMbr& old, const MyVPNGrpMbr& now, int reset) override;
    void OnNetGroupDeleteEvent(const VpnNetGroup& g) override;
    void OnNetGroupInsertEvent(const VpnNetGroup& g) override;
    void OnNetGroupUpdateEvent(const VpnNetGroup& g, unsigned old_pid, bool pid_changed) override;

    // ---- nat_detect_listener (detector thread) ----
    void on_nat_detect_result(nat_type_t type) override;

    // ---- link diagnosis through the relay ----
    bool OnMbrPing(uint32_t member_id, uint32_t seq, uint32_t seq_ex);
    void OnMbrPong(uint32_t member_id, uint32_t seq, uint32_t seq_ex);

    // ---- member link diagnosis ----
    // One probe to a member, on the first channel of the member's probe order
    // that takes it (the relay when none does); the probe is recorded in
    // `ring` either way. False when the member is not probed.
    bool OnLinkDiagnosePing(uint32_t member_id, const std::shared_ptr<link_diagnosis>& ring, uint32_t p2p_id,
                            uint32_t p2p_id_tcp, uint32_t fwd_id, uint32_t fwd_id_tcp, uint32_t relay_p2p_id,
                            int force_forward, uint8_t kcp, uint32_t funcs);
    // Marks a KCP member weak once two of its probes were lost, and clears the mark again.
    void _CheckWeakNetwork(uint32_t member_id, const std::shared_ptr<link_diagnosis>& ring, uint8_t kcp, bool weak);
    // A probe round: every other online member with a ring (`member_id` -1)
    // or only that one; `ring` replaces the members' own rings (no weak check then).
    void _LinkDiagnosePingImpl(int member_id, const std::shared_ptr<link_diagnosis>& ring);
    // Builds the link upload of every member and hands it to the listener.
    bool _LinkDiagnoseUploadImpl();
    bool _RefreshLinkDiagnoseConfig();
    // From the RPC service (any thread): the timer-driven and the data-driven
    // probe intervals in seconds; either above 0 also switches probing on for
    // members that would not be probed otherwise.
    bool SetMbrLinkDiagnosisConfig(uint32_t timer_interval, uint32_t data_interval);
    void GetMbrLinkDiagnosisConfig(uint32_t& timer_interval, uint32_t& data_interval) const;

    // ---- P2P-server lines ----
    // The P2P-server line probe; false when no probe is needed. `done` runs
    // on a probe thread with the best line when the round ends.
    virtual bool StartProbeLine(std::function<void(const std::string&)> done);
    // A re-probe of the lines whose end only stops the prober (on the reactor).
    void DoProbeLine();
    // The end of a probe round (on the reactor): with `run`, the P2P module starts.
    void OnProbeDone(bool run);
    // The P2P server in use as "host:port"; empty when none.
    std::string GetCurretP2PServer();
    // Probes each line `packet_count` times (1 to 100) and answers the styled
    // JSON of the round trips; empty on failure. Blocks the caller.
    std::string ManualProbeLine(const std::map<std::string, std::pair<std::string, uint64_t>>& lines,
                                unsigned long packet_count);
    // (member id, sn, online, reachable) of the other members (of `sns` when
    // not empty); online ones are probed once. Blocks the caller.
    std::vector<std::tuple<int, std::string, bool, bool>> ProbeLink(const std::set<std::string>& sns);
    void SetDirerizName(const std::string& name);

    // ---- state dump (the asking thread) ----
    // Each dump also flips the forward-path trace.
    void Debug(std::ostream& os);

    // ---- queries ----
    void GetMbrs(std::vector<VPNGroupMember>& out);
    void GetMbrs(std::vector<MyVPNGrpMbr>& out);
    bool GetMbrsFinished() const { return m_memberMgr->GetMbrsFinished(); }
    void GetNetGroups(std::vector<VpnNetGroup>& out) { m_memberMgr->GetNetGroupList(out); }
    // The member that owns `ip` (its virtual address or LAN).
    bool GetIDByIP(unsigned ip, unsigned& id);
    std::string GetZeroTrustStrategy();
    std::string GetNetResource();
    // The public address the P2P module sees; empty when it knows none.
    std::string GetPublicIp();
    int GetP2PServerRTT();
    // The network's name in the session, the joined network and group 0.
    void ChangeGroupName(const std::string& name);
    // A tunnel descriptor opened elsewhere, used by this and every later start
    // of the virtual interface; handed to a running driver at once.
    void SetExternalVirtualNetCardFD(int fd);
    void ClearTrafficInfo();
    VpnMemberMgr& Members() { return *m_memberMgr; }
    VpnGroupItem GetGroup();
    uint32_t GetServerVersion() const { return m_nServerVersion; }
    uint32_t GetServerFunctions() const { return m_nServerFunctions; }
    uint32_t GetVncMode() const { return m_nVncMode; }
    const uint8_t* GetRunModeContent() const { return m_runMode; }
    uint32_t GetDisconnectReason() const { return m_nDisconnectReason; }
    // The reason the next disconnect reports (a pushed logout says why). On the reactor.
    void SetDisconnectReason(uint32_t reason) { m_nDisconnectReason = reason; }
    // Whether broadcast frames are carried.
    void SetBroadcast(bool on) { m_bBroadcastOn = on; }
    bool IsBroadcastOn() const { return m_bBroadcastOn.load(); }
    // A driver runs and was made in tun mode (no Ethernet layer, so no broadcast).
    bool IsTunDriverRunning();
    // Changes the session copy under its lock.
    void UpdateSession(const std::function<void(VpnClientSession&)>& change);
    bool IsInitiative() const { return m_bInitiative; }
    int64_t GetConnectTimestamp() const { return m_tConnectTime; }
    bool IsUdpRelay() const { return m_bUdp; }
    uint32_t GetFwdHostId() const { return m_nFwdHostId; }
    uint64_t GetLastKeepAliveTick() const { return m_nLastKeepAliveTick.load(); }
    bool GetServerDhcpOff() const { return m_bServerDhcpOff; }
    uint32_t GetMaxAllocIpCount() const { return m_nMaxAllocIp; }
    std::shared_ptr<IVpnEthernetDriver> GetDriver();
    IVpnP2PManager* GetP2PManager() { return m_vpnP2PManger.get(); }

    // ---- handlers of the relay's messages (table order) ----
    bool OnJoinGroupRes(const void* data, unsigned long len, IBuffer* buf);
    bool OnReceiveVPNSvrEthernetFrame(const void* data, unsigned long len, IBuffer* buf);
    bool OnUpdateMembers(const void* data, unsigned long len, IBuffer* buf);
    bool OnUpdateStrategies(const void* data, unsigned long len, IBuffer* buf);
    bool OnForwardMessage(const void* data, unsigned long len, IBuffer* buf);
    bool OnForwardMessageEx(const void* data, unsigned long len, IBuffer* buf);
    bool OnCtrlLeaveGroup(const void* data, unsigned long len, IBuffer* buf);
    bool OnForceLogout(const void* data, unsigned long len, IBuffer* buf);
    bool OnFindP2PRelay(const void* data, unsigned long len, IBuffer* buf);
    bool OnNatReport(const void* data, unsigned long len, IBuffer* buf);
    bool OnAttributeChange(const void* data, unsigned long len, IBuffer* buf);
    bool OnUpdateBypass(const void* data, unsigned long len, IBuffer* buf);
    bool OnUpdateFirewall(const void* data, unsigned long len, IBuffer* buf);
    bool OnChangeGroupName(const void* data, unsigned long len, IBuffer* buf);
    bool OnForceForwardCfg(const void* data, unsigned long len, IBuffer* buf);
    bool OnUpdateNetResource(const void* data, unsigned long len, IBuffer* buf);
    bool OnPromptMessage(const void* data, unsigned long len, IBuffer* buf);
    bool OnCommonMessage(const void* data, unsigned long len, IBuffer* buf);

    // Common messages: 0 done, 1 the content could not be read, 2 processing failed.
    int OnCommMsg_Session_JoinGroupResponse(string_msg_parser& msg);
    int OnCommMsg_PublicNet_UpdateP2PMirrPresetAddr(string_msg_parser& msg);
    int OnCommMsg_PublicNet_ChangeForwardServer(string_msg_parser& msg);

protected:
    // Splits the relay address and connects to it (or to the command line's
    // relay): 0, 213 or 5.
    int _ConnectVpnServer();
    // Makes the relay stream (TLS with `host` as server name, bound to the
    // output address) and starts connecting it to `target`: 0, or 5.
    virtual int _ConnectRelayStream(const std::string& host, const std::string& target);
    // A relay stream made elsewhere becomes this session's.
    void UseStreamHandle(CRefObj<VpnStreamHandle> handle);
    // Takes the handle out, tells it to leave this core alone and closes it.
    void ReleaseStreamHandle();
    // Starts the virtual interface: 0, or 215 when it did not start.
    virtual int _TryStartEthDriver(E_Driver_Type type);
    int _StartEthernetDriver();
    int _StartEthernetDriverInDLLMode();
    // Routes toward members outside the own virtual subnet and to their LAN
    // subnets (network-layer mode only).
    virtual void _InsertMbrRouter(const MyVPNGrpMbr& m);
    virtual void _ChangeMbrRouter(const MyVPNGrpMbr& old, const MyVPNGrpMbr& now);
    virtual void _DeleteMbrRouter(const MyVPNGrpMbr& m);
    // True when a member address needs a host route of its own.
    bool _IsOutsideAddress(uint32_t address);
    void _AddMbrLanRoute(const MyVPNGrpMbr& m);
    // The LAN routes of the member table, as the bypass routes hold them.
    std::vector<BYPASS_ROUTE> _MbrLanRoutes();
    void _OnBypassRoutesLoaded(uint64_t load, int result, const std::vector<BYPASS_ROUTE>& routes,
                               const std::function<void()>& loaded);
    void _FireP2PModuleRunningEvent();

private:
    struct Timer {
        CRefObj<ITask> task;
    };

    void _HandleDisconnectCode(uint32_t result);
    // A frame relayed by the relay server, to OnReceiveEthernetFrame as a view of its own.
    bool DeliverRelayedFrame(const void* data, unsigned long len, IBuffer* buf, uint32_t source);
    void _KeepAliveTask();
    void _KeepAliveImpl();
    void _LinkDiagnosePingTask();
    void _LinkDiagnoseUploadTask();
    // The data-driven probe of a member a frame goes to, with the fields the frame saw.
    void DataDrivenProbe(const MemberChannelState& s, const std::shared_ptr<link_diagnosis>& ring);
    // Replaces the probe-done task by one that runs OnProbeDone(run) at once (any thread).
    void PostProbeDone(bool run);
    // Puts `next` in one of the probe task slots and posts it, killing the task it replaces.
    void ReplaceProbeTask(CRefObj<ITask>& slot, ITask* next);
    void _ReprobeIfStale();
    void _LoginUDPTask();
    void _LoginUDP6Task();
    void _JoinTimeoutTask();
    void Arm(Timer& t, uint64_t ms, void (VpnNetworkBase::*fn)());
    void Kill(Timer& t);
    // The relay stream handle, referenced under its mutex.
    CRefObj<VpnStreamHandle> StreamHandle();
    void CloseStream();
    void ReinstallResources();
    void RunP2PModule();
    bool SendNatType(uint32_t type);
    // Hands every preset mirror address found by `member` (by type name) to the P2P manager: 0, or 1.
    int ReadPresetMirrorAddrs(const std::function<std::shared_ptr<kv_parser>(const char*)>& member);

    CReactor& m_reactor;
    INetworkListener* m_pListener;
    IP2PInfoUploadInterface* m_pUploads;
    VpnServices m_services;
    DriverFactory m_driverFactory;

    // Owned parts, in construction order.
    std::unique_ptr<VpnMemberMgr> m_memberMgr;
    std::shared_ptr<INatDetect> m_natDetect;
    std::shared_ptr<IVpnProbeLine> m_probeLine;
    std::shared_ptr<IVpnP2PManager> m_vpnP2PManger;
    std::shared_ptr<IZeroTrustStrategy> m_zeroTrust;
    std::shared_ptr<IVpnFilterMgr> m_filterMgr;
    std::mutex m_p2pRestartMutex;
    std::mutex m_driverMutex;  // the driver pointer, read by the channel threads
    std::shared_ptr<IVpnEthernetDriver> m_vpnEthernetDriver;

    // Session state. Written on the reactor; the numbers other threads read are atomics.
    std::mutex m_stateMutex;  // the session and network copies
    VpnClientSession m_session;
    VpnGroupItem m_group;
    std::atomic<uint32_t> m_nMemberId{0};
    uint32_t m_nServerVersion = 0;
    std::atomic<uint32_t> m_nServerFunctions{0};
    std::atomic<uint64_t> m_nLastKeepAliveTick{0};
    uint64_t m_nEchoSentTick = 0;
    uint32_t m_nDisconnectReason = kReasonNone;
    bool m_bInitiative = false;
    _LINK_DIAGNOSIS_CONFIG m_linkConfig;
    int64_t m_tConnectTime = 0;
    std::atomic<bool> m_bUdp{false};
    std::atomic<uint32_t> m_nVncMode{1};
    uint8_t m_runMode[32];
    bool m_bServerDhcpOff = false;
    uint32_t m_nMaxAllocIp = 0;
    uint32_t m_nPublicIp = 0;
    uint16_t m_nPublicPort = 0;
    std::atomic<uint32_t> m_nFwdHostId{0};
    std::string m_strVirtualIp;
    std::atomic<int> m_nExternalFd{-1};
    std::atomic<int> m_nPrePunch{0};
    uint64_t m_nRunGeneration = 0;  // counts Run, so a disconnect does not reset a session begun meanwhile

    std::mutex m_streamMutex;
    CRefObj<VpnStreamHandle> m_pStreamHandle;

    VpnBypassMgr m_vpnBypassMgr;
    std::mutex m_apiBaseMutex;
    std::string m_strWebApiBase;
    // The web API's answer may come on the HTTP engine's thread after this
    // core is gone: it reaches the core only through this, which the
    // destructor empties. The load count voids answers of earlier loads.
    struct Life {
        std::mutex mutex;
        VpnNetworkBase* core = nullptr;
    };
    std::shared_ptr<Life> m_life = std::make_shared<Life>();
    std::atomic<uint64_t> m_nBypassLoad{0};

    Timer m_keepAlive, m_forward, m_linkPing, m_linkUpload, m_joinDeadline;
    // Relogins after P2P-server errors, killed by Stop.
    Timer m_p2pLogin, m_p2pLogin6;
    // The probe-done and re-probe tasks (the prober's threads post them too)
    // and the settings refresh the RPC service posts.
    std::mutex m_probeTaskMutex;
    CRefObj<ITask> m_probeDoneTask, m_reprobeTask, m_refreshTask;

    // Link diagnosis. The RPC service writes the intervals from its thread.
    std::atomic<int32_t> m_nTimerIntervalS{0};
    std::atomic<bool> m_bRpcDiagnosis{false};
    std::atomic<bool> m_bUploadLink{false};
    std::map<uint32_t, int32_t> m_lastLinkState;  // reactor only

    // ---- frame paths ----
    class InboundDirectory;
    struct FrameRoute;
    bool WalkChannelOrder(bool dll, FrameRoute& route);
    void PostRelogin(void (IVpnP2PManager::*first)(), int (IVpnP2PManager::*second)());
    // Counts an arriving frame for its member; inside a burst of the
    // delivering thread, once per member and channel when the burst ends
    // (InboundTally).
    bool CountInbound(uint32_t member, unsigned long length, uint16_t channel, uint8_t protocol);
    bool CountInboundNow(uint32_t member, uint64_t length, uint16_t channel, uint8_t protocol);
    class InboundTally;
    const uint64_t m_inboundTallyKey = zv::Burst::NewKey();
    void DropInbound(InboundVerdict why, uint32_t source, unsigned long length);
    void DropForwardRecord(uint32_t member_id);
    // Member events.
    static constexpr int kMaxPrePunch = 10;  // early hole-punching requests per network run
    bool TakePrePunch();
    bool MayReach(uint32_t member_id);
    void CloseMemberLinks(uint32_t member_id);

    VpnTrafficCounters m_traffic;
    // What the sender and channel threads read per frame, written on the reactor.
    std::atomic<bool> m_bBroadcastOn{false};
    std::atomic<bool> m_bTunDriver{false};
    std::atomic<int32_t> m_nDataDrivenIntervalS{0};
    std::atomic<uint64_t> m_nOwnMac{0};  // the six bytes of the own MAC, for the data-link checks
    std::atomic<uint64_t> m_nLastForwardTrace{0};
    std::atomic<uint64_t> m_inboundDrops[static_cast<size_t>(InboundVerdict::kCount)] = {};
    CLogRateLimit m_inboundDropLog{10000};
    std::mutex m_forwardMutex;  // the forward records
    std::unordered_map<int32_t, VpnForwardInfo> m_forwardRecords;

    // The payload of a relayed frame handed to the driver as a buffer of its
    // own (a view into the received message); used on the reactor only.
    CRefObj<CBufferView> m_frameView;
};
