/*
 * Drives one client session with a VPN relay: it opens a TLS stream, asks to join a group and,
 * once admitted, brings up the virtual network card, the peer-to-peer module, NAT detection and
 * the repeating timers. Control runs from Run through OnConnect to OnJoinGroup, and a closed
 * stream comes back through OnDisconnect, which stops the parts, tells the listener and then wipes
 * the session. Stop halts activity but keeps the session data, while Reset clears that data, so
 * Run calls both before it stores anything new. The stream handle, the driver and the session and
 * group copies each have their own mutex, and methods copy the object out under the lock before
 * they use it. The sends wrap data in relay messages, and the member events keep routes and direct
 * links in step with the member list.
 */
#include "core/network/vpn_network_base.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "base/clock.h"
#include "base/frame_buffer.h"
#include "base/logger/flogger.h"
#include "base/str_util.h"
#include "core/network/link_diagnosis.h"
#include "core/network/vpn_filter_mgr.h"
#include "core/network/route_table.h"
#include "core/other/hook_cmd.h"
#include "netlibs/kwstream/sockconnector.h"
#include "netlibs/kwstream/sockstream.h"
#include "netlibs/kwstream/sslstream.h"
#include "netlibs/kwstream/streamdecorator.h"
#include "platform/route/route_system.h"
#include "vpn/relay/probe_codec.h"
#include "vpn/relay/relay_settings.h"
#include "vpn/vpn_public_func.h"

using namespace vpnmsg;

// Returns string literals, so the caller frees nothing. An unlisted value gives "Unknown" rather
// than null, which keeps the result fit for a %s log argument.
const char* P2PErrorTypeName(int type)
{
    switch (type) {
    case P2PErrLoginFail: return "P2PErrLoginFail";
    case P2PErrLoginFail6: return "P2PErrLoginFail6";
    case P2PErrDisconnectUDP: return "P2PErrDisconnectUDP";
    case P2PErrDisconnectTCP: return "P2PErrDisconnectTCP";
    case P2PErrDisconnectUDP6: return "P2PErrDisconnectUDP6";
    case P2PErrDisconnectTCP6: return "P2PErrDisconnectTCP6";
    default: return "Unknown";
    }
}

namespace {

using zv::platform::Ipv4Text;

// Used when the constructor gets no driver factory. Each call makes a new driver that has not been
// run yet; _TryStartEthDriver stores it and then starts it.
std::unique_ptr<IVpnEthernetDriver> MakePlatformDriver(IVncEventListener* main, IMemQueryInterface* members,
                                                       IBypassInterface* bypass, bool tun, vnc_mode_t mode)
{
    return std::make_unique<VpnNLEthernetDriver>(main, members, bypass, tun, mode);
}

}  // namespace

// Every entry in services may be empty. The matching part then stays null, which is why the rest
// of the code tests m_probeLine, m_natDetect, m_vpnP2PManger and m_zeroTrust before use; the
// filter manager alone falls back to a built-in one.
VpnNetworkBase::VpnNetworkBase(CReactor& reactor, INetworkListener* listener, IP2PInfoUploadInterface* uploads,
                               const VpnServices& services, DriverFactory driver_factory)
    : m_reactor(reactor),
      m_pListener(listener),
      m_pUploads(uploads),
      m_services(services),
      m_driverFactory(driver_factory ? std::move(driver_factory) : DriverFactory(MakePlatformDriver))
{
    m_life->core = this;
    // Made before the services below, since the peer-to-peer and filter factories take a reference
    // to it.
    m_memberMgr = std::make_unique<VpnMemberMgr>(this);
    if (m_services.nat_detect) m_natDetect = m_services.nat_detect();
    if (m_services.probe_line) m_probeLine = m_services.probe_line();
    if (m_services.p2p_manager) m_vpnP2PManger = m_services.p2p_manager(this, *m_memberMgr, m_reactor, m_pUploads);
    if (m_services.zero_trust_strategy) m_zeroTrust = m_services.zero_trust_strategy();
    m_filterMgr = m_services.filter_mgr ? m_services.filter_mgr(this, *m_memberMgr)
                                        : std::make_shared<VpnFilterMgr>(this, *m_memberMgr);
    // Comes last because Reset already calls into the member manager, the zero trust strategy and
    // the filter manager.
    Reset();
}

VpnNetworkBase::~VpnNetworkBase()
{
    {
        // Clearing core under its mutex comes before any teardown, so code that takes this lock
        // and checks the pointer finds null instead of an object that is half destroyed.
        std::lock_guard<std::mutex> l(m_life->mutex);
        m_life->core = nullptr;
    }
    Stop();
    ReleaseStreamHandle();
    std::lock_guard<std::mutex> l(m_driverMutex);
    m_vpnEthernetDriver.reset();
}

// ---- timers ---------------------------------------------------------------------

void VpnNetworkBase::Arm(Timer& t, uint64_t ms, void (VpnNetworkBase::*fn)())
{
    // Each Timer holds one task at most, so arming it again replaces the pending run. A timer
    // fires once: a repeating task such as _KeepAliveTask has to call Arm again itself.
    Kill(t);
    t.task = ITaskBind(fn, this);
    m_reactor.SetTimer(t.task.get(), ms, true);
}

void VpnNetworkBase::Kill(Timer& t)
{
    // An unarmed timer is accepted, which lets Stop kill all its timers without knowing which ones
    // were started.
    if (!t.task) return;
    m_reactor.KillTimer(t.task.get());
    t.task = nullptr;
}

// ---- the relay stream ---------------------------------------------------------------

CRefObj<VpnStreamHandle> VpnNetworkBase::StreamHandle()
{
    // Hands out a counted reference, so the caller can use the handle after the lock is gone even
    // if another thread replaces the member meanwhile.
    std::lock_guard<std::mutex> l(m_streamMutex);
    return m_pStreamHandle;
}

// Leaves m_pStreamHandle in place on purpose: OnDisconnect accepts the event only from the handle
// that is still stored here. Without a stream it does nothing.
void VpnNetworkBase::CloseStream()
{
    if (CRefObj<VpnStreamHandle> h = StreamHandle()) h->DisConnect();
}

// The shared pointer keeps the driver alive for the caller even when Stop swaps it out at the same
// moment. The result is null before a driver is started and after Stop.
std::shared_ptr<IVpnEthernetDriver> VpnNetworkBase::GetDriver()
{
    std::lock_guard<std::mutex> l(m_driverMutex);
    return m_vpnEthernetDriver;
}

// ---- Run, connect, join ---------------------------------------------------------------

int VpnNetworkBase::Run(const VpnClientSession& session, const VpnGroupItem& network,
                        const _LINK_DIAGNOSIS_CONFIG& config)
{
    Stop();
    Reset();
    // Marks a new session. OnDisconnect compares this number before and after it calls the
    // listener, to see whether the listener called Run in between.
    ++m_nRunGeneration;
    {
        std::lock_guard<std::mutex> l(m_stateMutex);
        m_group = network;
        m_session = session;
    }
    m_linkConfig = config;
    m_nDataDrivenIntervalS = config.transfer;
    m_nTimerIntervalS = config.no_transfer;
    m_bUploadLink = session.isuploadlink;
    m_bBroadcastOn = session.broadcast == 1 || network.broadcast;
    // Packs the six bytes with the first one highest: 02:00:00:00:00:01 becomes 0x020000000001.
    // The upper bytes are widened to 64 bits before the shift, because a shift by 32 or 40 does
    // not fit an int.
    m_nOwnMac = (uint64_t{session.mac[0]} << 40) | (uint64_t{session.mac[1]} << 32) | (uint64_t{session.mac[2]} << 24) |
                (uint64_t{session.mac[3]} << 16) | (uint64_t{session.mac[4]} << 8) | session.mac[5];
    LOG_INFO("[VpnNetworkBase] begin to connect vpn server");
    // A nonzero result goes straight back to the caller, with the join deadline not armed and no
    // disconnect event to wait for. Zero means only that the connect was started; the outcome
    // arrives later as an event.
    const int result = _ConnectVpnServer();
    if (result != 0) {
        LOG_ERROR("[VpnNetworkBase] connect vpn server fail");
        return result;
    }
    LOG_INFO("[VpnNetworkBase] call ConnectVpnServer function success, waitting for on connect(on disconnect) event");
    // A relay that never answers the join must not hold the client in
    // "joining": the deadline closes the stream and the disconnect follows.
    Arm(m_joinDeadline, CVpnRelaySettings::JoinTimeoutMs(), &VpnNetworkBase::_JoinTimeoutTask);
    return 0;
}

// Returns 0 or an error code. OnVpnConnectBegin is sent before the address is checked, so a
// listener sees the begin even when the address turns out to be malformed.
int VpnNetworkBase::_ConnectVpnServer()
{
    if (m_pListener) m_pListener->OnVpnConnectBegin();
    const std::string server = GetSession().server;
    // The address must have the form host:port. "relay:443" gives the host "relay" and the port
    // 443; text without a colon ends in kErrServerAddress before any socket is made.
    const size_t colon = server.find(':');
    if (colon == std::string::npos) {
        LOG_ERROR("[VpnNetworkBase] vpn server address error, %s", server.c_str());
        return kErrServerAddress;
    }
    const std::string host = server.substr(0, colon);
    // The number is used for the log line alone. The connector gets the address as text, port
    // included.
    const int port = std::atoi(server.c_str() + colon + 1);
    VpnP2PInfo::m_strServerIp.set(host);
    LOG_INFO("[VpnNetworkBase] vpn server address : ip=%s, port=%d", host.c_str(), port);
    // A nonempty g_strVPNSvr replaces the address that is dialled, but the host from the session
    // is still the one passed on as the TLS host name.
    return _ConnectRelayStream(host, g_strVPNSvr.empty() ? server : g_strVPNSvr);
}

// Builds the stream in layers, with the socket at the bottom, TLS on it and the message handle on
// top, then starts the connect. It reports a failure through its return value and not through
// OnDisconnect.
int VpnNetworkBase::_ConnectRelayStream(const std::string& host, const std::string& target)
{
    CRefObj<CSockStream> sock(new CSockStream(IBaseStream::StreamType_Connect));
    // Frames are small and interactive: none may wait for an acknowledgement.
    sock->SetNoDelay(true);
    CSSLStream* tls = StreamDecorator<CSSLStream>(sock.get());
    // Either layer can fail to build. A null tls skips the handle, so the one check below covers
    // both cases.
    VpnTcpStreamHandle* handle = tls ? StreamDecorator<VpnTcpStreamHandle>(tls, this, &m_reactor) : nullptr;
    if (!handle) {
        LOG_ERROR("[VpnNetworkBase] connect server fail, address=[%s]", target.c_str());
        return kErrConnect;
    }
    tls->SetHostName(host.c_str());
    CRefObj<VpnStreamHandle> keep(handle);
    // Stored before the connect starts, because OnConnect and OnDisconnect look the handle up in
    // the member and would ignore an event that came before it was there.
    UseStreamHandle(keep);
    VpnIPHelper::ClearOutputIP();
    const std::string output = VpnIPHelper::GetOutputIP();
    const std::string bind = (output.empty() ? std::string("0.0.0.0") : output) + ":0";
    if (!CSockConnector::Connect(sock.get(), target.c_str(), bind.c_str(), &m_reactor,
                                 CVpnRelaySettings::ConnectTimeoutMs(), IBaseStream::kNoTimeout,
                                 IBaseStream::kNoTimeout)) {
        LOG_ERROR("[VpnNetworkBase] connect server fail, address=[%s]", target.c_str());
        // Run answers the failure itself: no disconnect event follows it.
        {
            std::lock_guard<std::mutex> l(m_streamMutex);
            // Clears the member only if it still holds this handle, so a newer one that another
            // call has put there survives.
            if (m_pStreamHandle == keep) m_pStreamHandle = nullptr;
        }
        // Detach goes before DisConnect, so that closing the stream does not come back into this
        // core as a second report of the same failure.
        keep->Detach();
        keep->DisConnect();
        return kErrConnect;
    }
    return 0;
}

// Runs once the stream is up. It sends the upgrade text first and the join request after it on the
// same stream, so the order of the two sends matters.
void VpnNetworkBase::OnConnect(bool udp)
{
    m_bUdp = udp;
    m_tConnectTime = ClockUnixSeconds();
    if (m_pListener) m_pListener->OnVpnConnectOk();
    // The listener has just been called and may have closed the session. The handle is therefore
    // looked up after that call, and a null one ends the login quietly.
    CRefObj<VpnStreamHandle> handle = StreamHandle();
    if (!handle) return;
    const VpnGroupItem group = GetGroup();
    const VpnClientSession session = GetSession();
    const std::string agent = CVpnRelaySettings::UserAgent();
    LOG_INFO("[VpnNetworkBase] connected group OK, id:%d, server:%s, now use (%s) agent to login",
             static_cast<int>(group.networkid), handle->GetPeerName().c_str(), agent.c_str());

    // The group's own server name takes priority, and the session's address fills in when the
    // group has none.
    const std::string upgrade = RelayUpgradeText(group.server.empty() ? session.server : group.server, agent);
    CRefObj<IBuffer> raw = cpy2buf(upgrade.data(), upgrade.size());
    if (raw) handle->Send(raw.get(), raw->GetSize());

    JoinGroupRequest req;
    req.network_id = group.networkid;
    req.credential = session.join_key;
    req.feature_word = JoinGroupRequest::Features(g_bMLink);
    std::string ipv6;
    // The extension is set only when an IPv6 output address was found; otherwise the request goes
    // out without one.
    if (VpnIPHelper::FindOutputIPv6(ipv6) && !ipv6.empty()) req.extension = JoinExtensionText(ipv6);
    const std::string payload = EncodeJoinGroupRequest(req);
    if (SendToVPNSvr(kJoinGroupReq, payload.data(), static_cast<uint32_t>(payload.size())) == -1)
        LOG_ERROR("[VpnNetworkBase] send join group req error");
    // Start of the round trip that OnJoinGroup measures when the reply comes in.
    m_nEchoSentTick = ClockTickMs();
    // Replaces the deadline set by Run, so the relay gets the full time to answer counted from the
    // request and not from the start of the connect.
    Arm(m_joinDeadline, CVpnRelaySettings::JoinTimeoutMs(), &VpnNetworkBase::_JoinTimeoutTask);
}

// Closes the stream and leaves the cleanup to OnDisconnect, the same path that a stream lost for
// another reason takes.
void VpnNetworkBase::_JoinTimeoutTask()
{
    // The one-shot timer has already fired, so its task is dropped here without KillTimer. A later
    // Kill then finds nothing to do.
    m_joinDeadline.task = nullptr;
    LOG_ERROR("[VpnNetworkBase] no join reply from the vpn server in %llu ms, close the connection",
              static_cast<unsigned long long>(CVpnRelaySettings::JoinTimeoutMs()));
    CloseStream();
}

// Turns the relay's join result into the reason that OnDisconnect later passes to the listener. It
// must run before the stream is closed. A result outside 1 to 4 is only logged and leaves the
// reason as it was.
void VpnNetworkBase::_HandleDisconnectCode(uint32_t result)
{
    switch (result) {
    case 1:
        LOG_ERROR("[VpnNetworkBase] login network failed:invalid key");
        m_nDisconnectReason = 1004;
        break;
    case 2:
        LOG_ERROR("[VpnNetworkBase] login network failed with:invalid version ");
        m_nDisconnectReason = 1;
        break;
    case 3:
        LOG_ERROR("[VpnNetworkBase] login network failed with:invalid version ");
        m_nDisconnectReason = 1005;
        break;
    case 4:
        LOG_ERROR("[VpnNetworkBase] login network failed with:invalid version ");
        m_nDisconnectReason = 1006;
        break;
    default:
        LOG_ERROR("[VpnNetworkBase] login network failed with %d", static_cast<int>(result));
        break;
    }
}

// Handles the relay's answer to the join request and starts everything that needs a membership. It
// returns false when the join was refused or the virtual card failed, and in both cases it has
// already closed the stream.
bool VpnNetworkBase::OnJoinGroup(uint32_t result, uint32_t member_id, uint32_t version, uint32_t functions,
                                 uint32_t public_ip, uint16_t public_port, uint32_t vnc_mode,
                                 const uint8_t run_mode[32])
{
    // The answer is here, so the deadline must go first, whether the join succeeded or not. Left
    // armed, it would close a working session.
    Kill(m_joinDeadline);
    if (result != 0) {
        _HandleDisconnectCode(result);
        CloseStream();
        if (m_pListener) m_pListener->OnVpnJoinGroupFail(result);
        return false;
    }
    // Set before anything is sent or started below, because forwarded messages carry this id as
    // their sender and the member events use it to recognise the client itself.
    m_nMemberId = member_id;
    const uint64_t now = ClockTickMs();
    const VpnGroupItem group = GetGroup();
    // The time from the join request to this reply serves as the first round trip value: sent at
    // tick 1150 and answered at 1200 gives 50 ms.
    if (m_vpnP2PManger) m_vpnP2PManger->UpdateToVpnSvrTime(static_cast<uint32_t>(now - m_nEchoSentTick));
    if (m_filterMgr) m_filterMgr->SetNetworkType(group.type, member_id);
    m_nServerVersion = version;
    m_nServerFunctions = functions;
    // The driver start below reads both m_nVncMode and m_runMode, so they have to be stored before
    // it.
    m_nVncMode = vnc_mode;
    std::memcpy(m_runMode, run_mode, sizeof m_runMode);
    m_nPublicIp = public_ip;
    m_nPublicPort = public_port;
    LOG_INFO("[VpnNetworkBase] joined group OK. client id: %d, server version: %u, server functions: %u, vnc %s mode",
             static_cast<int>(member_id), version, functions, vnc_mode == 2 ? "dll" : "nl");

    if (m_pListener) m_pListener->OnVpnNetworkPhase(ERUNNING_PHASE_VNIC, ERUNNING_STATUS_BEGIN);
    LOG_INFO("[VpnNetworkBase] begin to run virutal network card");
    const int err = _TryStartEthDriver(g_eDriverType);
    if (err != 0) {
        LOG_ERROR("[VpnNetworkBase] run virutal network card fail");
        {
            std::lock_guard<std::mutex> l(m_driverMutex);
            m_vpnEthernetDriver.reset();
        }
        // The driver's error becomes the disconnect reason. It is set before CloseStream so that
        // OnDisconnect can already report it.
        m_nDisconnectReason = static_cast<uint32_t>(err);
        CloseStream();
        if (m_pListener) m_pListener->OnVpnNetworkPhase(ERUNNING_PHASE_VNIC, ERUNNING_STATUS_FAILED);
        return false;
    }
    if (m_pListener) m_pListener->OnVpnNetworkPhase(ERUNNING_PHASE_VNIC, ERUNNING_STATUS_SUCCEEDED);
    LOG_INFO("[VpnNetworkBase] run virutal network card ok");
    {
        std::string base;
        {
            // The base is copied under its lock, and the lock is released before the routes are
            // loaded.
            std::lock_guard<std::mutex> l(m_apiBaseMutex);
            base = m_strWebApiBase;
        }
        // The routes go through the interface, so they come once it is up.
        ReLoadBypassRoutes(GetSession().access_token, base);
    }
    if (m_pListener) m_pListener->OnVpnNetworkSuccess(public_ip, public_port);
    if (std::shared_ptr<IVpnEthernetDriver> driver = GetDriver(); driver && m_filterMgr) {
        // In a group of type 4, MayReach consults the zero trust strategy, and here the filter
        // manager is attached to the driver's events. For other types it is removed, so that the
        // driver does not call it.
        if (group.type == 4)
            driver->AddEventListener(m_filterMgr.get());
        else
            driver->RemoveEventListener(m_filterMgr.get());
    }
    if (m_vpnP2PManger)
        for (const auto& [type, addr] : g_presetP2PMirrorAddrs)
            m_vpnP2PManger->SetPresetP2PMirrorAddr(type, addr.first, addr.second);

    // If the probe starts, its callback passes control on to PostProbeDone. If it cannot start,
    // the peer-to-peer module is run right away, so the session does not wait for a callback that
    // will not come.
    if (!StartProbeLine([this](const std::string&) { PostProbeDone(true); })) RunP2PModule();

    const VpnClientSession session = GetSession();
    // A nonempty g_strNatSvr overrides the server from the session. If both are empty, detection
    // is skipped and the join still succeeds.
    const std::string nat_server = !g_strNatSvr.empty() ? g_strNatSvr : session.nat_server;
    if (!nat_server.empty() && m_natDetect) {
        LOG_INFO("[VpnNetworkBase] start nat type detect, server address = %s", nat_server.c_str());
        // Ends a detection that may still be running before a new one is started with this object
        // as its receiver.
        m_natDetect->close();
        if (!m_natDetect->start(nat_server, 10000, false, this))
            LOG_ERROR("[VpnNetworkBase] start nat type detect failed");
    }
    // Gives _KeepAliveImpl a starting point. While the tick is 0, as Reset leaves it, the timeout
    // is not checked at all.
    m_nLastKeepAliveTick = ClockTickMs();

    Arm(m_keepAlive, CVpnRelaySettings::KeepAliveIntervalMs(), &VpnNetworkBase::_KeepAliveTask);
    Arm(m_forward, 10000, &VpnNetworkBase::_ForwardTask);
    // The configured value is in seconds, so 5 becomes 5000 ms. Zero or less leaves the ping timer
    // off.
    if (const int32_t every = m_nTimerIntervalS.load(); every > 0)
        Arm(m_linkPing, static_cast<uint64_t>(every) * 1000, &VpnNetworkBase::_LinkDiagnosePingTask);
    // The upload timer needs both the session's permission and a positive interval.
    if (session.isuploadlink && m_linkConfig.submit_frequency > 0)
        Arm(m_linkUpload, static_cast<uint64_t>(m_linkConfig.submit_frequency) * 1000,
            &VpnNetworkBase::_LinkDiagnoseUploadTask);
    return true;
}

// Starts the peer-to-peer module and reports its phase. A failed start is reported but does not
// close the session, which can still send through the relay.
void VpnNetworkBase::RunP2PModule()
{
    if (m_probeLine) m_probeLine->SetProbing(false);
    if (m_pListener) m_pListener->OnVpnNetworkPhase(ERUNNING_PHASE_P2P, ERUNNING_STATUS_BEGIN);
    bool ok = false;
    {
        // Stop takes the same mutex around the module's Stop, so a start and a stop of the module
        // cannot overlap.
        std::lock_guard<std::mutex> l(m_p2pRestartMutex);
        ok = m_vpnP2PManger && m_vpnP2PManger->Run();
    }
    if (m_pListener)
        m_pListener->OnVpnNetworkPhase(ERUNNING_PHASE_P2P, ok ? ERUNNING_STATUS_SUCCEEDED : ERUNNING_STATUS_FAILED);
    // Sent after a failed start too; the listener learns success or failure from the phase event
    // before it.
    _FireP2PModuleRunningEvent();
}

void VpnNetworkBase::_FireP2PModuleRunningEvent()
{
    if (!m_vpnP2PManger || !m_pListener) return;
    std::string udp, tcp;
    uint16_t udp_port = 0, tcp_port = 0;
    m_vpnP2PManger->GetBindAddress(udp, tcp, udp_port, tcp_port);
    m_pListener->OnP2PModuleRunning(udp, tcp, udp_port, tcp_port);
}

// ---- the virtual interface ----------------------------------------------------------

int VpnNetworkBase::_TryStartEthDriver(E_Driver_Type type)
{
    // Mode 2 selects the dll start, which ignores the requested driver type and never runs as tun.
    // Other values take the nl path, where type decides.
    const bool dll = m_nVncMode == 2;
    std::shared_ptr<IVpnEthernetDriver> driver(
        m_driverFactory(this, this, this, dll ? false : type == E_DRIVER_TUN, dll ? VNC_MODE_DLL : VNC_MODE_NL));
    {
        std::lock_guard<std::mutex> l(m_driverMutex);
        // Stored before it is started, because the start methods fetch the driver through
        // GetDriver. A null driver is stored as well and answered with an error below.
        m_vpnEthernetDriver = driver;
    }
    m_bTunDriver = !dll && type == E_DRIVER_TUN;
    if (!driver) return kErrVirtualInterface;
    return dll ? _StartEthernetDriverInDLLMode() : _StartEthernetDriver();
}

// The nl start: the card gets its address, mask and MAC from the session, then the route to the
// VPN's own network is added. OnVNCInit tells the listener 1 for success and 0 for failure.
int VpnNetworkBase::_StartEthernetDriver()
{
    if (m_pListener) m_pListener->OnVNCLoad();
    const VpnClientSession session = GetSession();
    SimulateDHCP dhcp;
    dhcp.ip = session.ip;
    dhcp.dhcp = session.dhcp;
    dhcp.mask = session.mask;
    m_strVirtualIp = Ipv4Text(session.ip);
    LOG_INFO("[VpnNetworkBase] virtual net card ip=%s, mask=%s", m_strVirtualIp.c_str(), Ipv4Text(session.mask).c_str());
    _MACADDR mac;
    std::memcpy(mac.b, session.mac, 6);
    std::shared_ptr<IVpnEthernetDriver> driver = GetDriver();
    // A negative descriptor means that none was supplied, and the driver opens the device itself
    // by name. Zero and above is taken as a device that was opened elsewhere.
    const int fd = m_nExternalFd.load();
    const bool ran = driver && (fd < 0 ? driver->Run(mac, &dhcp, g_strVncName.c_str(), static_cast<unsigned>(g_nVncMtu))
                                       : driver->RunWithExternalFD(mac, &dhcp, fd, static_cast<unsigned>(g_nVncMtu)));
    if (!ran) {
        if (fd < 0)
            LOG_ERROR("[VpnNetworkBase] run ethernet driver failed");
        else
            LOG_ERROR("[VpnNetworkBase] use external fd to run ethernet driver failed");
        if (m_pListener) m_pListener->OnVNCInit(0);
        return kErrVirtualInterface;
    }
    LOG_INFO("[VpnNetworkBase] UTUN in MAC, now need to add vpn lan route, ip address = %s, net address = %s, sub "
             "network = %s",
             m_strVirtualIp.c_str(), Ipv4Text(session.ip & session.mask).c_str(), Ipv4Text(session.mask).c_str());
    CRouteTableMgr::Insert(0, Ipv4Text(session.ip & session.mask), Ipv4Text(session.mask), m_strVirtualIp, "", false, 0);
    const VpnGroupItem group = GetGroup();
    if (!g_strVNCInitScriptFileName.empty())
        RunCmdEx(g_strVNCInitScriptFileName, "nl", "0", group.broadcast ? "1" : "0");
    if (m_pListener) m_pListener->OnVNCInit(1);
    return 0;
}

// The dll start hands the driver no address data, hence the null argument, and adds no route here.
// The network settings go to the init script instead, if one is configured.
int VpnNetworkBase::_StartEthernetDriverInDLLMode()
{
    if (m_pListener) m_pListener->OnVNCLoad();
    const VpnClientSession session = GetSession();
    _MACADDR mac;
    std::memcpy(mac.b, session.mac, 6);
    std::shared_ptr<IVpnEthernetDriver> driver = GetDriver();
    if (!driver || !driver->Run(mac, nullptr, g_strVncName.c_str(), static_cast<unsigned>(g_nVncMtu))) {
        LOG_ERROR("[VpnNetworkBase] run ethernet driver failed");
        if (m_pListener) m_pListener->OnVNCInit(0);
        return kErrVirtualInterface;
    }
    if (!g_strVNCInitScriptFileName.empty()) {
        // With the server's DHCP off, the script gets three zero addresses. Otherwise it gets the
        // network, mask and gateway unpacked from the run mode bytes that OnJoinGroup stored.
        if (m_bServerDhcpOff) {
            RunCmdEx(g_strVNCInitScriptFileName, "dll", "0.0.0.0", "0.0.0.0", "0.0.0.0");
        } else {
            const RunModeContent c = UnpackRunMode(m_runMode);
            RunCmdEx(g_strVNCInitScriptFileName, "dll", Ipv4Text(c.net), Ipv4Text(c.mask), Ipv4Text(c.gateway));
        }
    }
    if (m_pListener) m_pListener->OnVNCInit(1);
    return 0;
}

// ---- keep-alive and the other timers -------------------------------------------------------

void VpnNetworkBase::_KeepAliveTask()
{
    // Armed before the check is made, because the check may close the stream and so lead to Stop.
    // If the order were reversed, a timer armed after Stop could outlive the session.
    Arm(m_keepAlive, CVpnRelaySettings::KeepAliveIntervalMs(), &VpnNetworkBase::_KeepAliveTask);
    _KeepAliveImpl();
}

// Either sends the next echo or, when the last sign of life is older than the timeout, closes the
// stream. An age of exactly the timeout still counts as alive.
void VpnNetworkBase::_KeepAliveImpl()
{
    const uint64_t now = ClockTickMs();
    const uint64_t last = m_nLastKeepAliveTick.load();
    if (last == 0 || now - last <= CVpnRelaySettings::KeepAliveTimeoutMs()) {
        uint8_t tick[8];
        // Writes the tick with the lowest byte first whatever the machine's byte order: 0x0102 is
        // sent as 02 01 followed by six zero bytes.
        for (int i = 0; i < 8; ++i) tick[i] = static_cast<uint8_t>(now >> (8 * i));
        // Both sender and destination are the client's own id, so the relay is asked to forward
        // the message back to this client.
        SendForwardRequest(GetMemberID(), kInnerEchoReply, tick, sizeof tick);
        m_nEchoSentTick = now;
        return;
    }
    LOG_ERROR("[VpnNetworkBase] client keepalive timed out");
    CloseStream();
}

// ---- disconnect, Stop, Reset, Close -----------------------------------------------------------

void VpnNetworkBase::OnDisconnect(VpnStreamHandle* from, uint32_t code)
{
    CRefObj<VpnStreamHandle> handle = StreamHandle();
    // An event from a handle that has been replaced or released is dropped here. Without the
    // comparison, a late close of an old stream would tear down the new session.
    if (!handle || handle.get() != from) {
        LOG_ERROR("[VpnNetworkBase] vpn stream hander is null");
        return;
    }
    LOG_INFO("[VpnNetworkBase] CClientRouterHandler::OnDisconnectImpl() g_bReconnect=%d, disconect reason is %d, "
             "initiative disconnect is %d, error code is %d, strerror=%s",
             g_bReconnect.load() ? 1 : 0, static_cast<int>(m_nDisconnectReason), m_bInitiative ? 1 : 0,
             static_cast<int>(code), zovo::format_message(static_cast<int>(code)).c_str());
    const VpnGroupItem group = GetGroup();
    // The member routes have to go while the member list is still filled, since Reset empties it
    // further down. A stream that never connected has no such routes to remove.
    if (handle->HadConnected()) {
        std::list<MyVPNGrpMbr> members;
        m_memberMgr->GetMbrs(members);
        for (const MyVPNGrpMbr& m : members) _DeleteMbrRouter(m);
        LOG_INFO("[VpnNetworkBase] %s group disconnected, name: %s(id:%d) ", handle->GetPeerName().c_str(),
                 group.name.c_str(), static_cast<int>(group.networkid));
    } else {
        LOG_ERROR("[VpnNetworkBase] %s group connected failed, name: %s(id:%d) ", handle->GetPeerName().c_str(),
                  group.name.c_str(), static_cast<int>(group.networkid));
    }
    const uint64_t generation = m_nRunGeneration;
    // Everything is stopped before the listener hears of it, so the listener may call Run from the
    // event. Stop leaves the reason and the m_bInitiative flag alone, and both are still valid for
    // the call below.
    Stop();
    if (m_pListener) m_pListener->OnVpnNetworkDisconnect(m_nDisconnectReason, m_bInitiative, false, 0, code);
    // A listener that started a new session from the event keeps it.
    if (generation == m_nRunGeneration) Reset();
}

// Halts timers, driver, peer-to-peer module, NAT detection, bypass routes and probe. It may be
// called when nothing is running, as Run does. It neither closes the stream nor clears session
// data; both are left to Reset.
void VpnNetworkBase::Stop()
{
    Kill(m_keepAlive);
    Kill(m_linkPing);
    Kill(m_linkUpload);
    Kill(m_forward);
    Kill(m_joinDeadline);
    Kill(m_p2pLogin);
    Kill(m_p2pLogin6);
    {
        CRefObj<ITask> probe_tasks[3];
        {
            std::lock_guard<std::mutex> l(m_probeTaskMutex);
            probe_tasks[0] = std::move(m_probeDoneTask);
            probe_tasks[1] = std::move(m_reprobeTask);
            probe_tasks[2] = std::move(m_refreshTask);
        }
        // Outside the lock: each kill waits for a run under way (ReplaceProbeTask).
        for (CRefObj<ITask>& t : probe_tasks)
            if (t) m_reactor.KillTimer(t.get());
    }
    m_bRpcDiagnosis = false;
    std::shared_ptr<IVpnEthernetDriver> driver;
    {
        std::lock_guard<std::mutex> l(m_driverMutex);
        // The driver is taken out under the lock but stopped outside it. From here on GetDriver
        // returns null, and a thread that calls it does not have to wait until the driver has
        // stopped.
        driver.swap(m_vpnEthernetDriver);
    }
    if (driver) {
        LOG_INFO("[VpnNetworkBase] m_vpnEthernetDriver stop");
        driver->Stop();
        driver.reset();
    }
    LOG_INFO("[VpnNetworkBase] m_vpnEthernetDriver stop over, m_vpnP2PManger stop");
    if (m_vpnP2PManger) {
        std::lock_guard<std::mutex> l(m_p2pRestartMutex);
        m_vpnP2PManger->Stop();
    }
    LOG_INFO("[VpnNetworkBase] m_vpnP2PManger stop");
    if (m_natDetect) m_natDetect->close();
    ++m_nBypassLoad;  // a web API answer still on its way installs nothing now
    m_vpnBypassMgr.Clear();
    LOG_INFO("[VpnNetworkBase] m_vpnBypassMgr clear over");
    LOG_INFO("[VpnNetworkBase] probe stop");
    if (m_probeLine) m_probeLine->Stop();
    m_nPublicIp = 0;
    m_nPublicPort = 0;
    LOG_INFO("[VpnNetworkBase] VpnNetworkBase stop over");
}

// Returns the session data to its starting values and lets go of the stream. It does not stop
// timers or the driver, so Stop has to come first in a running session.
void VpnNetworkBase::Reset()
{
    m_nMemberId = 0;
    {
        std::lock_guard<std::mutex> l(m_stateMutex);
        m_group = VpnGroupItem{};
        m_session = VpnClientSession{};
    }
    m_nServerVersion = 0;
    m_nServerFunctions = 0;
    m_nLastKeepAliveTick = 0;
    m_nEchoSentTick = 0;
    m_nDisconnectReason = kReasonNone;
    m_bInitiative = false;
    m_linkConfig = _LINK_DIAGNOSIS_CONFIG{};
    m_nDataDrivenIntervalS = 0;
    // Taken from the default configuration just assigned and not set to zero; Run overwrites it
    // with the configured value.
    m_nTimerIntervalS = m_linkConfig.no_transfer;
    m_bUploadLink = false;
    m_lastLinkState.clear();
    m_bBroadcastOn = false;
    m_bTunDriver = false;
    m_nOwnMac = 0;
    m_memberMgr->ClearAll();
    if (m_zeroTrust) m_zeroTrust->clear();
    m_strVirtualIp.clear();
    {
        // A stream still open (a Run while connected) is closed, and it is
        // told to leave this core alone: its late notifications go nowhere.
        ReleaseStreamHandle();
    }
    m_bUdp = false;
    m_nFwdHostId = 0;
    if (m_filterMgr) m_filterMgr->Reset();
    std::memset(m_runMode, 0xFF, sizeof m_runMode);
    // OnJoinGroup replaces this with the relay's value. Until then the mode is not 2, so a driver
    // would be started the nl way.
    m_nVncMode = 1;
    m_bServerDhcpOff = false;
    m_nMaxAllocIp = 0;
    m_nPrePunch = 0;
    ClearTrafficInfo();
}

// Ends the session at the local side's request. The handle stays stored, so that the close arrives
// in OnDisconnect and the cleanup happens there.
void VpnNetworkBase::Close()
{
    CRefObj<VpnStreamHandle> handle;
    {
        std::lock_guard<std::mutex> l(m_streamMutex);
        if (!m_pStreamHandle) return;
        // Set before the stream is closed, so OnDisconnect can tell the listener that the end was
        // asked for. With no stream the flag is left alone, as no event would follow to use it.
        m_bInitiative = true;
        handle = m_pStreamHandle;
    }
    handle->DisConnect();
}

// The handle's own lock is taken while it calls into this core, and the core
// takes the stream mutex then: the handle is never called with that mutex held.
void VpnNetworkBase::ReleaseStreamHandle()
{
    CRefObj<VpnStreamHandle> handle;
    {
        std::lock_guard<std::mutex> l(m_streamMutex);
        handle = std::move(m_pStreamHandle);
    }
    if (!handle) return;
    // Detaching first keeps the close that follows from being reported to this core. Calling them
    // the other way round could start the disconnect handling in the middle of Reset or the
    // destructor.
    handle->Detach();
    handle->DisConnect();
}

void VpnNetworkBase::UseStreamHandle(CRefObj<VpnStreamHandle> handle)
{
    CRefObj<VpnStreamHandle> old;
    {
        std::lock_guard<std::mutex> l(m_streamMutex);
        // Storing the same handle again must not detach it, so old is filled only when the two
        // differ. The old handle is detached after the lock is released.
        if (m_pStreamHandle != handle) old = m_pStreamHandle;
        m_pStreamHandle = std::move(handle);
    }
    if (old) old->Detach();
}

// ---- sends ---------------------------------------------------------------------------

long VpnNetworkBase::SendToVPNSvr(uint32_t type, const void* data, uint32_t length)
{
    // Returns -1 when there is no stream or no message could be built, and otherwise whatever the
    // handle's Send returns.
    CRefObj<VpnStreamHandle> handle = StreamHandle();
    if (!handle) return -1;
    CRefObj<IBuffer> msg = BuildMessage(g_pMemAlloctor.get(), type, AsBytes(data, length));
    if (!msg) return -1;
    return static_cast<long>(handle->Send(msg.get(), msg->GetSize()));
}

// Sends the buffer as it is, so the caller must already have written the message header into it.
long VpnNetworkBase::SendIBufferToVPNSvr(IBuffer* message)
{
    CRefObj<VpnStreamHandle> handle = StreamHandle();
    if (!handle || !message) return -1;
    return static_cast<long>(handle->Send(message, message->GetSize()));
}

long VpnNetworkBase::SendForwardRequest(uint32_t destination, uint32_t type, const void* data, uint32_t length)
{
    CRefObj<VpnStreamHandle> handle = StreamHandle();
    if (!handle) return -1;
    CRefObj<IBuffer> msg = NewMessage(g_pMemAlloctor.get(), kForward, ForwardPayloadSize(length));
    if (!msg) return -1;
    // The payload starts directly behind the message header, hence the offset of kSize bytes. The
    // buffer was sized for this by ForwardPayloadSize with the same length.
    WriteForward(reinterpret_cast<uint8_t*>(msg->GetPointer()) + _ZOVO_MSG_HEAD::kSize, GetMemberID(), destination,
                 type, data, length);
    return static_cast<long>(handle->Send(msg.get(), msg->GetSize()));
}

long VpnNetworkBase::SendForwardRequestExByVPNSvr(uint32_t destination, uint16_t kind, const void* data,
                                                  size_t length)
{
    // Checked before a buffer is requested. A length of exactly kMaxData still goes out; one byte
    // more is refused with -1.
    if (length > ForwardEx::kMaxData) {
        LOG_ERROR("[VpnNetworkBase] frame of %zu bytes is too long to forward through the vpn server", length);
        return -1;
    }
    CRefObj<VpnStreamHandle> handle = StreamHandle();
    if (!handle) return -1;
    CRefObj<IBuffer> msg = NewMessage(g_pMemAlloctor.get(), kForwardEx, ForwardExPayloadSize(length));
    if (!msg) {
        LOG_ERROR("[VpnNetworkBase] malloc failed");
        return -1;
    }
    WriteForwardEx(reinterpret_cast<uint8_t*>(msg->GetPointer()) + _ZOVO_MSG_HEAD::kSize, GetMemberID(), destination,
                   kind, data, length);
    return static_cast<long>(handle->Send(msg.get(), msg->GetSize()));
}

long VpnNetworkBase::SendFrameToVPNSvr(IBuffer* frame)
{
    if (!frame || frame->GetSize() == 0) return -1;
    const uint64_t size = frame->GetSize();
    // Header and frame together must fit the 32-bit length field. The sum is made in 64 bits, so
    // it cannot wrap before the comparison, and the narrowing cast further down loses nothing.
    if (size + _ZOVO_MSG_HEAD::kSize > UINT32_MAX) return -1;
    CRefObj<VpnStreamHandle> handle = StreamHandle();
    if (!handle) return -1;
    // A frame read from the device has room in front of it: the header goes
    // there and the frame's own buffer is the message.
    auto* fb = dynamic_cast<CFrameBuffer*>(frame);
    // For another kind of buffer the cast gives null, and Prepend can refuse; both cases fall
    // through to a separately built message. When Prepend succeeds, the caller's own frame is
    // changed and carries the header from then on.
    if (fb && fb->Prepend(_ZOVO_MSG_HEAD::kSize)) {
        // The size is read after Prepend, so the length written into the header counts the header
        // itself.
        _ZOVO_MSG_HEAD::Write(fb->GetPointer(), kEthernetFrame, static_cast<uint32_t>(fb->GetSize()));
        return static_cast<long>(handle->SendFrame(fb, fb->GetSize()));
    }
    CRefObj<IBuffer> msg = BuildMessage(g_pMemAlloctor.get(), kEthernetFrame, AsBytes(frame->GetPointer(), size));
    if (!msg) return -1;
    return static_cast<long>(handle->SendFrame(msg.get(), msg->GetSize()));
}

// ---- queries ----------------------------------------------------------------------------

unsigned VpnNetworkBase::GetMemberID() { return m_nMemberId.load(); }

// Returns a copy, so a caller sees one consistent session even if it is changed a moment later.
// Changes made to the copy do not reach the stored session.
VpnClientSession VpnNetworkBase::GetSession()
{
    std::lock_guard<std::mutex> l(m_stateMutex);
    return m_session;
}

void VpnNetworkBase::SetSession(const VpnClientSession& session)
{
    std::lock_guard<std::mutex> l(m_stateMutex);
    m_session = session;
}

// The callback runs with m_stateMutex held, which makes a read and a write one step. It must not
// call GetSession, GetGroup or another method that takes this mutex, because the mutex is not
// recursive and the thread would block itself.
void VpnNetworkBase::UpdateSession(const std::function<void(VpnClientSession&)>& change)
{
    std::lock_guard<std::mutex> l(m_stateMutex);
    change(m_session);
}

// Both tests are needed: Stop removes the driver but leaves m_bTunDriver set until Reset.
bool VpnNetworkBase::IsTunDriverRunning() { return GetDriver() && m_bTunDriver.load(); }

VpnGroupItem VpnNetworkBase::GetGroup()
{
    std::lock_guard<std::mutex> l(m_stateMutex);
    return m_group;
}

// Tests bit 19 of the function word from the join reply. Before a join the word is 0, so the
// answer is false.
bool VpnNetworkBase::IsServerSupportExtended() { return (m_nServerFunctions.load() & 0x80000) != 0; }

bool VpnNetworkBase::GetMacByIP(unsigned ip, _MACADDR& mac)
{
    {
        std::lock_guard<std::mutex> l(m_stateMutex);
        // The client's own address is answered from the session. The test against 0 keeps an empty
        // session from matching a lookup of address 0 and returning its blank MAC.
        if (m_session.ip != 0 && ip == m_session.ip) {
            std::memcpy(mac.b, m_session.mac, 6);
            return true;
        }
    }
    return m_memberMgr->GetMacByIP(ip, mac, true);
}

bool VpnNetworkBase::GetMacByIP(unsigned ip, _MACADDR& mac, bool exact) { return m_memberMgr->GetMacByIP(ip, mac, exact); }

bool VpnNetworkBase::GetMacBySN(const std::string& sn, _MACADDR& mac) { return m_memberMgr->GetMacBySN(sn, mac); }

std::string VpnNetworkBase::GetBestP2PServer() { return m_probeLine ? m_probeLine->GetBest() : std::string(); }

// Replaces what out held before, unlike the overload for VPNGroupMember, which appends.
void VpnNetworkBase::GetMbrs(std::vector<MyVPNGrpMbr>& out)
{
    std::list<MyVPNGrpMbr> members;
    m_memberMgr->GetMbrs(members);
    out.assign(members.begin(), members.end());
}

bool VpnNetworkBase::GetIDByIP(unsigned ip, unsigned& id)
{
    _MACADDR mac;
    // Goes from address to MAC and from MAC to id, with the exact flag off in the first step. If
    // that step finds nothing, the second is skipped and id is not touched here.
    return m_memberMgr->GetMacByIP(ip, mac, false) && m_memberMgr->GetIDByMac(mac, id);
}

std::string VpnNetworkBase::GetZeroTrustStrategy() { return m_zeroTrust ? m_zeroTrust->get_string() : std::string(); }

std::string VpnNetworkBase::GetNetResource() { return m_zeroTrust ? m_zeroTrust->raw_resource() : std::string(); }

// GetPublicAddress signals success with 0. Without a peer-to-peer module, or on any other result,
// the text is empty.
std::string VpnNetworkBase::GetPublicIp()
{
    std::string ip;
    uint16_t port = 0;
    if (!m_vpnP2PManger || m_vpnP2PManger->GetPublicAddress(ip, port) != 0) return std::string();
    return ip;
}

int VpnNetworkBase::GetP2PServerRTT() { return m_vpnP2PManger ? m_vpnP2PManger->GetP2PServerRTT() : 0; }

void VpnNetworkBase::ChangeGroupName(const std::string& name)
{
    {
        // Session and group change under one lock, so no reader finds the new name in one and the
        // old name in the other. The member manager is called after the lock is released.
        std::lock_guard<std::mutex> l(m_stateMutex);
        m_session.networkname = name;
        m_group.name = name;
    }
    m_memberMgr->SetGroupName(0, name);
}

void VpnNetworkBase::SetExternalVirtualNetCardFD(int fd)
{
    // Kept for the next start of the card, where a negative value means that the driver opens its
    // own device. A driver that is already running is switched over at once.
    m_nExternalFd = fd;
    if (std::shared_ptr<IVpnEthernetDriver> driver = GetDriver()) driver->ChangeFD(fd);
}

void VpnNetworkBase::GetMbrs(std::vector<VPNGroupMember>& out)
{
    std::list<MyVPNGrpMbr> members;
    m_memberMgr->GetMbrs(members);
    // Appends to out without clearing it, so a vector that is reused keeps its earlier entries.
    for (const MyVPNGrpMbr& m : members) out.push_back(m);
}


// ---- member events ---------------------------------------------------------------------------

bool VpnNetworkBase::TakePrePunch()
{
    // Takes one unit of the early punch budget, which Reset refills. A failed exchange reloads n
    // and the limit is tested again: if two threads both see kMaxPrePunch - 1, one wins and the
    // other then reads kMaxPrePunch and gets false. The counter therefore never passes the limit.
    int n = m_nPrePunch.load();
    while (n < kMaxPrePunch)
        if (m_nPrePunch.compare_exchange_weak(n, n + 1)) return true;
    return false;
}

// Groups of a type other than 4 are open to all members. In type 4 the strategy decides, and a
// missing strategy means no.
bool VpnNetworkBase::MayReach(uint32_t member_id)
{
    return GetGroup().type != 4 || (m_zeroTrust && m_zeroTrust->allow_pass(GetMemberID(), member_id));
}

// Closes the UDP, TCP and relayed links to one member and drops its forward record. It is used
// when a member is deleted and when it goes offline.
void VpnNetworkBase::CloseMemberLinks(uint32_t member_id)
{
    if (m_vpnP2PManger) {
        m_vpnP2PManger->CloseMbrP2P(member_id);
        m_vpnP2PManger->CloseMbrP2PTcp(member_id);
        m_vpnP2PManger->CloseMbrRelayP2P(member_id);
    }
    DropForwardRecord(member_id);
}

void VpnNetworkBase::OnMemerInsertEvent(const MyVPNGrpMbr& m, int reset)
{
    // The client's own entry gets no route and no peer link, yet the listener is still told about
    // it below.
    if (m.id != GetMemberID()) {
        _InsertMbrRouter(m);
        if (m.online && MayReach(m.id) && m_vpnP2PManger) {
            // Comes after the online and MayReach tests, so a member that cannot be reached uses
            // up none of the limited budget.
            if (TakePrePunch()) m_vpnP2PManger->SendP2PStunRequestEx(m.id, false);
            m_vpnP2PManger->PushMemberP2PInfo(m);
        }
    }
    // A nonzero reset keeps the event from the listener, while routes and links above are still
    // updated.
    if (reset == 0 && m_pListener) m_pListener->OnMemerInsertEvent(m);
}

void VpnNetworkBase::OnMemerDeleteEvent(const MyVPNGrpMbr& m, int reset)
{
    // Removal of the client's own entry is ignored altogether, and the listener is not told
    // either.
    if (m.id == GetMemberID()) return;
    CloseMemberLinks(m.id);
    _DeleteMbrRouter(m);
    if (reset == 0 && m_pListener) m_pListener->OnMemerDeleteEvent(m);
}

void VpnNetworkBase::OnMemerUpdateEvent(const MyVPNGrpMbr& old, const MyVPNGrpMbr& now, int reset)
{
    if (now.id == GetMemberID()) {
        // For the client itself only a changed name matters here; the route and link work below is
        // meant for other members.
        if (old.name != now.name && m_pListener) m_pListener->OnVpnMemberMemoChanged(now.name);
    } else if (old.ip != now.ip || old.lan_ip != now.lan_ip || old.online != now.online ||
               old.dev_type != now.dev_type || old.type != now.type) {
        if (now.online) {
            // The route follows the change from the old entry to the new one. Peer information is
            // pushed only when the member has just come online, while a punch is tried on each
            // such change as long as the budget lasts.
            _ChangeMbrRouter(old, now);
            if (m_vpnP2PManger) {
                if (!old.online) m_vpnP2PManger->PushMemberP2PInfo(now);
                if (MayReach(now.id) && TakePrePunch()) m_vpnP2PManger->SendP2PStunRequestEx(now.id, false);
            }
        } else {
            // Gone offline: nothing learnt about its links holds any more.
            CloseMemberLinks(now.id);
            const int id = static_cast<int>(now.id);
            m_memberMgr->SetMbrP2PID(id, kNoChannelLink);
            m_memberMgr->SetMbrP2PIDTcp(id, kNoChannelLink);
            m_memberMgr->SetMbrFwdID(id, 0);
            m_memberMgr->SetMbrFwdIDTcp(id, 0);
            m_memberMgr->SetNatType(id, NAT_TYPE_UNKNOWN);
            m_memberMgr->SetP2PPort(id, 0, 0);
            m_memberMgr->SetDirerizID(id, kNoChannelLink, 0);
            m_memberMgr->SetDirerizName(id, std::string());
            OnConnectTypeChanged(id);
            _ChangeMbrRouter(old, now);
        }
    }
    // Reached even when none of the compared fields differ, so a change of name or group alone
    // still gets to the listener. A move from group 3 to 5 passes 3 as the old group and true as
    // the last argument.
    if (reset == 0 && m_pListener)
        m_pListener->OnMemerUpdateEvent(now, static_cast<uint32_t>(old.vgrpid), old.vgrpid != now.vgrpid);
}

void VpnNetworkBase::OnNetGroupDeleteEvent(const VpnNetGroup& g)
{
    if (m_pListener) m_pListener->OnNetGroupDeleteEvent(g);
}

void VpnNetworkBase::OnNetGroupInsertEvent(const VpnNetGroup& g)
{
    if (m_pListener) m_pListener->OnNetGroupInsertEvent(g);
}

void VpnNetworkBase::OnNetGroupUpdateEvent(const VpnNetGroup& g, unsigned old_pid, bool pid_changed)
{
    if (m_pListener) m_pListener->OnNetGroupUpdateEvent(g, old_pid, pid_changed);
}

// ---- NAT detection -----------------------------------------------------------------------------

void VpnNetworkBase::on_nat_detect_result(nat_type_t type)
{
    static const char* const names[] = {"unknown nat type",     "no nat",    "full cone", "addr restricted cone",
                                        "port restricted cone", "symmetric", "symmetric and upnp"};
    // The table has seven entries, 0 to 6. A value beyond them is described by entry 0, so the
    // index stays inside the array.
    const char* desc = type >= 1 && type <= 6 ? names[type] : names[0];
    LOG_INFO("[VpnNetworkBase] on nat detect, result = %u, desc = %s", static_cast<unsigned>(type), desc);
    SendNatType(type);
    const uint32_t own = GetMemberID();
    // Fails when the manager does not accept the type for the client's own id. That is only
    // logged, and the peer-to-peer module still gets the type.
    if (!m_memberMgr->SetNatType(static_cast<int>(own), type))
        LOG_ERROR("[VpnNetworkBase] set own nat type into member manager failed, own member id = %u", own);
    if (m_vpnP2PManger) m_vpnP2PManger->SetNatType(type);
    VpnP2PInfo::m_nNatType = type;
}

// Success means that the send returned more than 0, so a missing stream, which gives -1, comes
// back as false.
bool VpnNetworkBase::SendNatType(uint32_t type)
{
    const std::string p = EncodeNatReport(GetMemberID(), type);
    return SendToVPNSvr(kNatReport, p.data(), static_cast<uint32_t>(p.size())) > 0;
}

// ---- link diagnosis through the relay ------------------------------------------------------------

bool VpnNetworkBase::OnMbrPing(uint32_t member_id, uint32_t seq, uint32_t seq_ex)
{
    LOG_DEBUG("[VpnNetworkBase] link diagnosis : receive tcp forward ping from member, member id = %u, seq = %u, "
              "seq_ex = %u",
              member_id, seq, seq_ex);
    uint8_t reply[MbrProbe::kSize];
    // The two sequence numbers go back unchanged, and only the id is replaced by the client's own.
    // That lets the asking side match the reply to its ping.
    EncodeMbrProbe(MbrProbe{GetMemberID(), seq, seq_ex}, reply);
    return SendForwardRequest(member_id, kInnerMbrPong, reply, sizeof reply) > 0;
}

void VpnNetworkBase::OnMbrPong(uint32_t member_id, uint32_t seq, uint32_t seq_ex)
{
    LOG_DEBUG("[VpnNetworkBase] link diagnosis : receive tcp forward pong from member, member id = %u, seq = %u, "
              "seq_ex = %u",
              member_id, seq, seq_ex);
    OnLinkDiagnosePong(member_id, seq, seq_ex);
}

void VpnNetworkBase::OnLinkDiagnosePong(uint32_t member_id, uint32_t seq, uint32_t seq_ex)
{
    VpnMemberMgr::member_ptr m = m_memberMgr->GetMbrByID(member_id);
    if (!m) {
        LOG_ERROR("[VpnNetworkBase] link diagnosis : find member failed when receive member pong, member id = %u",
                  member_id);
        return;
    }
    // A member without a link_diag object does not take part in the diagnosis, so its pong is
    // logged and dropped. The check also protects the call below from a null pointer.
    if (!m->link_diag) {
        LOG_WARN("[VpnNetworkBase] link diagnosis : no support link diagnosis when receive member pong, member id = %u",
                 member_id);
        return;
    }
    // A false result means that the diagnosis did not accept this pair of sequence numbers. It is
    // logged, and the session goes on.
    if (!m->link_diag->pong(seq, seq_ex))
        LOG_ERROR("[VpnNetworkBase] link diagnosis : pong failed in link diagnosis when receive member pong, member "
                  "id = %u, seq:%d, seq_ex:%d",
                  member_id, static_cast<int>(seq), static_cast<int>(seq_ex));
}
