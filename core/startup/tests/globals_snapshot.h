// Every process-wide setting the command line can change, taken as values, so
// a test can compare "before" with "after" and put everything back.
#pragma once

#include <type_traits>

#include "core/other/global.h"
#include "netlibs/http_call/http_object.h"
#include "netlibs/kwstream/framing.h"
#include "netlibs/kwstream/sslctx.h"
#include "vpn/relay/relay_settings.h"
#include "vpn/vpn_http_settings.h"
#include "core/client/vpn_client_settings.h"
#include "core/direriz/direriz_module.h"
#include "minivpn/p2p/udp_service.h"
#include "vpn/vpn_public_func.h"

#define ZV_STARTUP_PLAIN_GLOBALS(X)                                                                                \
    X(g_strAPIAddr) X(g_mapCustomDomain) X(g_strSN) X(g_strPwd) X(g_strMac) X(g_strLogPath) X(g_nLogMaxSize)         \
    X(g_nLogMask) X(g_strVPNSvr) X(g_strP2PSvr) X(g_strP2PSvrKey) X(g_strNatSvr) X(g_strP2PInitScriptFileName)       \
    X(g_strVNCInitScriptFileName) X(g_strLocalIP) X(g_strLocalMask) X(g_bAutoLoginAsRpc) X(g_strConfigFileName)     \
    X(g_strP2PBind) X(g_strP2PBindIPv6) X(g_strP2PIPv4First) X(g_strVncName) X(g_bNoP2PFwd) X(g_bNoTCPFwd)          \
    X(g_bMLink) X(g_noStunMbrs) X(g_bNoRpcEventNotify) X(g_bNoRpcLoginNotify) X(g_presetP2PMirrorAddrs)             \
    X(g_strOutputIP) X(g_nVncMtu) X(g_eDriverType) X(g_strIPUpScriptFileName) X(g_strIPDownScriptFileName)          \
    X(g_strP2PPreConnScriptFileName) X(g_strP2PPreDisconnScriptFileName) X(g_strStatusFileName)                     \
    X(g_strVPNProgressScriptFileName) X(g_strBindAddress) X(g_strTeskcode) X(g_bRunTeskaux) X(g_strTeskauxFileName) \
    X(g_strTeskauxLogPath) X(g_strTeskauxPidFileName) X(g_strTeskauxStatusFileName) X(g_strLoginAgent)              \
    X(g_strEventScriptFile) X(g_bReloginWhenFirstLoginNetErr) X(g_outputInterfaces) X(g_nP2PPingInterval)           \
    X(g_nTokenHttpPort) X(g_nReconnectDefaultInverval) X(g_nReconnectMaxInverval) X(g_strLockDir)

#define ZV_STARTUP_ATOMIC_GLOBALS(X)                                                                               \
    X(g_bUseHttps) X(g_nUseRsa) X(g_nP2PLocalPort) X(g_nP2PTCPLocalPort) X(g_bPreVentRouteConflict) X(g_bReconnect) \
    X(g_bSslAuthCheck) X(g_bStopApp)

struct GlobalsSnapshot {
#define ZV_PLAIN_FIELD(g) std::remove_cvref_t<decltype(::g)> g;
#define ZV_ATOMIC_FIELD(g) decltype(::g.load()) g;
    ZV_STARTUP_PLAIN_GLOBALS(ZV_PLAIN_FIELD)
    ZV_STARTUP_ATOMIC_GLOBALS(ZV_ATOMIC_FIELD)
#undef ZV_PLAIN_FIELD
#undef ZV_ATOMIC_FIELD
    std::string user_agent;
    bool auth_mode;
    std::string ca_file;
    uint64_t max_message_length;
    uint64_t keepalive_interval_ms;
    uint64_t keepalive_timeout_ms;
    std::string dispatch_gateway;
    std::string direriz_base;
    std::string overlay_program, overlay_workdir, overlay_logdir;
    uint32_t p2p_idle_timeout_ms;
    std::string probe_target_v4;
    std::string probe_target_v6;

    bool operator==(const GlobalsSnapshot&) const = default;

    static GlobalsSnapshot Take()
    {
        GlobalsSnapshot s;
#define ZV_TAKE(g) s.g = ::g;
#define ZV_TAKE_ATOMIC(g) s.g = ::g.load();
        ZV_STARTUP_PLAIN_GLOBALS(ZV_TAKE)
        ZV_STARTUP_ATOMIC_GLOBALS(ZV_TAKE_ATOMIC)
#undef ZV_TAKE
#undef ZV_TAKE_ATOMIC
        s.user_agent = http::user_agent();
        s.auth_mode = CSSLctx::GetAuthMode();
        s.ca_file = CSSLctx::GetCAFile();
        s.max_message_length = kwstream::GetDefaultMaxMessageLength();
        s.keepalive_interval_ms = CVpnRelaySettings::KeepAliveIntervalMs();
        s.keepalive_timeout_ms = CVpnRelaySettings::KeepAliveTimeoutMs();
        s.dispatch_gateway = CVpnHttpSettings::DispatchGateway();
        s.direriz_base = CVpnClientSettings::DirerizBase();
        const DirerizModule::Settings overlay = DirerizModule::DefaultSettings();
        s.overlay_program = overlay.binary;
        s.overlay_workdir = overlay.workdir;
        s.overlay_logdir = overlay.logdir;
        s.p2p_idle_timeout_ms = udp_service::idle_timeout_ms();
        s.probe_target_v4 = VpnIPHelper::ProbeTargetV4();
        s.probe_target_v6 = VpnIPHelper::ProbeTargetV6();
        return s;
    }

    void Restore() const
    {
#define ZV_PUT(g) ::g = g;
        ZV_STARTUP_PLAIN_GLOBALS(ZV_PUT)
        ZV_STARTUP_ATOMIC_GLOBALS(ZV_PUT)
#undef ZV_PUT
        http::set_user_agent(user_agent.c_str());
        CSSLctx::SetAuthMode(auth_mode);
        CSSLctx::SetCAFile(ca_file);
        kwstream::SetDefaultMaxMessageLength(max_message_length);
        CVpnRelaySettings::SetKeepAliveIntervalMs(keepalive_interval_ms);
        CVpnRelaySettings::SetKeepAliveTimeoutMs(keepalive_timeout_ms);
        CVpnHttpSettings::SetDispatchGateway(dispatch_gateway);
        CVpnClientSettings::SetDirerizBase(direriz_base);
        DirerizModule::Settings overlay = DirerizModule::DefaultSettings();
        overlay.binary = overlay_program;
        overlay.workdir = overlay_workdir;
        overlay.logdir = overlay_logdir;
        DirerizModule::SetDefaultSettings(overlay);
        udp_service::set_idle_timeout_ms(p2p_idle_timeout_ms);
        VpnIPHelper::SetProbeTargets(probe_target_v4, probe_target_v6);
    }
};
