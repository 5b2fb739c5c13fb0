// The neighbour services of the VPN core in one record: the network core and
// the VPN client take it in their constructors and make their parts through
// its factories, so the daemon can run with inert stand-ins
// (MakeInertVpnServices) until the peer-to-peer, policy and local-auth
// subsystems bring the real ones, and tests with recording fakes
// (testing/fakes/fake_services.h). Callers do not change when a slot is
// filled with a real implementation.
//
// Factories run on the thread that builds the network core or the client;
// what they make is then used as each interface states. The process-wide
// services are not owned by the record and outlive every core and client.
// Time for the core's ticks and Unix seconds comes from the process clock
// (base/clock.h), not from this record.
#pragma once

#include <functional>
#include <memory>

#include "core/services/local_auth_service.h"
#include "core/services/p2p_services.h"
#include "core/services/policy_services.h"
#include "netlibs/reactor/reactor.h"
#include "vpn/vpn_telemetry.h"

class VpnClientBase;

struct VpnServices {
    // Made by each network core, for its own use.
    std::function<std::shared_ptr<IVpnP2PManager>(INetworkInterface* network, VpnMemberMgr& members,
                                                  CReactor& reactor, IP2PInfoUploadInterface* sink)>
        p2p_manager;
    std::function<std::shared_ptr<INatDetect>()> nat_detect;
    std::function<std::shared_ptr<IVpnProbeLine>()> probe_line;
    std::function<std::shared_ptr<IZeroTrustStrategy>()> zero_trust_strategy;
    std::function<std::shared_ptr<IVpnFilterMgr>(IBypassInterface* bypass, VpnMemberMgr& members)> filter_mgr;

    // Made by the client. The overlay launcher calls back the client's
    // SetDirerizName and GetVersion; the uploaders read its token and web-API
    // addresses and work on the upload reactor.
    std::function<std::shared_ptr<IDirerizModule>(VpnClientBase* client)> direriz;
    std::function<std::shared_ptr<IVpnTrafficUpload>(CReactor& upload_reactor, VpnClientBase* client)> traffic_upload;
    std::function<std::shared_ptr<IVpnP2PInfoUpload>(CReactor& upload_reactor, VpnClientBase* client)>
        p2p_info_upload;
    // Creates and starts the bridge; the client drops it unless GetState is 1.
    std::function<std::shared_ptr<IAuthLocalWebServerService>()> auth_local_service;

    // Process-wide, not owned.
    IP2PMirrorPresetAddrMgr* mirror_addrs = nullptr;
    IP2PAcceptorLinks* acceptor_links = nullptr;
    IVpnDumpSteps* dump_steps = nullptr;
    IVpnTelemetryUpload* telemetry = nullptr;
};
