// How the network core reports what happens to its relay session, its
// virtual interface, its member tables and the P2P layer: one listener,
// implemented by the VPN client, called on the network core's reactor.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "vpn/relay/common_msg_parser.h"
#include "vpn/vpn_member_records.h"
#include "vpn/vpn_records.h"

// Phases of bringing a network up, as the listener hears them.
enum ERunningPhase : int32_t {
    ERUNNING_PHASE_LOGIN = 0,
    ERUNNING_PHASE_CONNECT = 1,
    ERUNNING_PHASE_MEMBER = 2,
    ERUNNING_PHASE_VNIC = 3,
    ERUNNING_PHASE_PROBE_LINE = 5,
    ERUNNING_PHASE_P2P = 6,
    ERUNNING_PHASE_NETWORK = 7,
};

enum ERunningPhaseStatus : int32_t {
    ERUNNING_STATUS_BEGIN = 0,
    ERUNNING_STATUS_SUCCEEDED = 1,
    ERUNNING_STATUS_FAILED = 2,
};

class INetworkListener {
public:
    virtual ~INetworkListener() = default;

    virtual void OnVNCLoad() = 0;
    // 1 success, 0 failure.
    virtual void OnVNCInit(int result) = 0;
    virtual void OnVpnConnectBegin() = 0;
    virtual void OnVpnConnectOk() = 0;
    virtual void OnVpnJoinGroupFail(uint32_t code) = 0;
    // The public address and port exactly as the relay server gave them.
    virtual void OnVpnNetworkSuccess(uint32_t ip, uint16_t port) = 0;
    // `initiative`: this side closed the session; `errorCode`: the stream's code.
    virtual void OnVpnNetworkDisconnect(uint32_t reason, bool initiative, bool reconnect, int delay,
                                        uint32_t errorCode) = 0;
    virtual void OnVpnMemberUpdateStart() = 0;
    virtual void OnVpnMemberUpdateEnd(uint32_t count) = 0;
    virtual void OnVpnAllGroupUpdate(const std::vector<VpnNetGroup>& groups) = 0;
    virtual void OnVpnAllMemberUpdate(const std::list<MyVPNGrpMbr>& members) = 0;
    virtual void OnMemerDeleteEvent(const VPNGroupMember& m) = 0;
    virtual void OnMemerInsertEvent(const VPNGroupMember& m) = 0;
    virtual void OnMemerUpdateEvent(const VPNGroupMember& m, uint32_t old_vgrpid, bool vgrp_changed) = 0;
    virtual void OnNetGroupDeleteEvent(const VpnNetGroup& g) = 0;
    virtual void OnNetGroupInsertEvent(const VpnNetGroup& g) = 0;
    virtual void OnNetGroupUpdateEvent(const VpnNetGroup& g, uint32_t old_pid, bool pid_changed) = 0;
    virtual void OnVpnUdateStrategies(const std::string& text) = 0;
    virtual void OnVpnNetResouceUpdate(const std::string& text) = 0;
    virtual void OnVPNConnectTypeChanged(int member_id, int old_type, EConnectType type) = 0;
    virtual void OnLinkDiagnoseUpload(const Json::Value& value) = 0;
    virtual void OnVpnMemberMemoChanged(const std::string& name) = 0;
    virtual void OnUpdateBypassInfo(const std::vector<BYPASS_ROUTE>& routes) { (void)routes; }
    virtual void OnUpdateGroupName(const std::string& name) { (void)name; }
    // Lower-case hexadecimal of the attribute payload with its numbers in host order.
    virtual void OnUpdateMemberAttribute(const std::string& hex) { (void)hex; }
    virtual void OnPromptMessage(uint16_t type, const std::string& title, const std::string& message,
                                 int content_type, int position)
    {
        (void)type, (void)title, (void)message, (void)content_type, (void)position;
    }
    virtual void OnNotifyChangeForwardServer(uint32_t host_id, const std::string& address, uint16_t port,
                                             uint16_t local_port) = 0;
    // Null for a start-up that is not given.
    virtual void OnNotifyChangeForwardServerEx(uint32_t host_id, const fwd_svr_startup_base* udp4,
                                               const fwd_svr_startup_base* udp6, const fwd_svr_startup_base* tcp4,
                                               const fwd_svr_startup_base* tcp6) = 0;
    virtual void OnP2PModuleRunning(const std::string& udp_address, const std::string& tcp_address,
                                    uint16_t udp_port, uint16_t tcp_port) = 0;
    virtual void OnVpnNetworkPhase(ERunningPhase phase, ERunningPhaseStatus status) = 0;
    virtual void OnAuthLocalServerNeedConfirm() {}
};
