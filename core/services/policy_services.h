// What the network core and the VPN client use of access policy, telemetry
// and diagnostics: the zero-trust strategy store, the packet filter, the
// traffic and P2P-information uploaders and the connection-diagnosis steps.
// Interfaces, so the core runs with inert stand-ins until the real ones exist
// (core/services/inert_services.h) and with recording fakes in tests.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "core/services/p2p_records.h"
#include "core/services/policy_records.h"
#include "vpn/utun/vnc_interfaces.h"
#include "vpn/vpn_member_records.h"
#include "vpn/vpn_records.h"

class VpnNetworkBase;
class VpnMemberMgr;

// The strategies and network resources of the joined zero-trust network, one
// store per network core. allow_pass is asked on the frame sender's thread;
// the store guards itself.
class IZeroTrustStrategy {
public:
    virtual ~IZeroTrustStrategy() = default;
    // A strategy document; false (nothing changed) when it is refused.
    virtual bool parse(const std::string& text) = 0;
    // A network-resource document; false on failure.
    virtual bool parse_resource(const std::string& text, bool resolve) = 0;
    // Replaces `out` by a copy of the resource table.
    virtual void get_resource(VpnNetResourceTable& out) = 0;
    virtual void clear() = 0;
    // Whether traffic from one member may reach another now (a member always
    // reaches itself). `host` may be null.
    virtual bool allow_pass(uint32_t from_member, uint32_t to_member, const char* host, uint16_t port) = 0;
    bool allow_pass(uint32_t from_member, uint32_t to_member) { return allow_pass(from_member, to_member, nullptr, 0); }
    virtual std::string get_string() = 0;
    virtual std::string raw_resource() = 0;
    // What the filter is given, read together: the server time (Unix seconds)
    // of the last document, the tick (ms, base/clock.h) when it was taken and
    // the sorted strategy list.
    virtual void get_strategies(int64_t& server_time, uint64_t& clock_point, std::vector<access_strategy>& out) = 0;
};

// The packet filter of a zero-trust network: a frame listener the network
// core adds to the Ethernet driver in zero-trust networks
// (core/network/vpn_filter_mgr.h).
class IVpnFilterMgr : public IVncEventListener {
public:
    virtual void Reset() = 0;
    virtual void SetNetworkType(uint32_t group_type, uint32_t member_id) = 0;
    // The route tag goes unchanged to the bypass interface (the core passes 0xFFFFFFFF).
    virtual void SetStrategyResource(uint32_t route_tag, int64_t server_time, uint64_t clock_point,
                                     const std::vector<access_strategy>& strategies,
                                     const VpnNetResourceTable& resources) = 0;
    virtual void SetResource(uint32_t route_tag, const VpnNetResourceTable& resources) = 0;
    // The host routes the filter handed to the bypass interface and has not
    // taken back, so a reload of the network's bypass routes keeps them.
    virtual std::vector<BYPASS_ROUTE> GetInstalledRoutes() { return {}; }
};

// The traffic uploader; works on the upload reactor it was made with.
class IVpnTrafficUpload {
public:
    virtual ~IVpnTrafficUpload() = default;
    virtual bool Run(VpnNetworkBase* network) = 0;
    virtual void Stop() = 0;
};

// The P2P-information uploader; every operation but Run and Stop only queues
// work for the upload reactor, so it may be called from any thread.
class IVpnP2PInfoUpload {
public:
    virtual ~IVpnP2PInfoUpload() = default;
    virtual bool Run(VpnNetworkBase* network) = 0;
    virtual void Stop() = 0;
    virtual void PushP2PInfo(std::shared_ptr<VpnP2PInfo> info) = 0;
    virtual void PushForwardInfo(uint32_t member_id, const VpnForwardInfo& info) = 0;
    virtual void EraseP2PInfo(uint32_t member_id, bool tcp) = 0;
    virtual void SetP2PResponse(uint32_t member_id, uint32_t nat_type, bool ipv6, uint8_t tcp) = 0;
    virtual void SetP2PConnect(uint32_t member_id, bool connected, bool ipv6, uint32_t nat_type, uint8_t tcp) = 0;
    virtual void UploadP2PServerInfo(std::shared_ptr<VpnP2PServerConnectInfo> info) = 0;
};

// The connection-diagnosis steps. Each fills the result's success flag and
// description; the last flag takes no part. They block their caller.
class IVpnDumpSteps {
public:
    virtual ~IVpnDumpSteps() = default;
    // Server type 0 web API, 1 relay server.
    virtual void DumpWrapTCPConnect(const std::string& host, uint16_t port, int server_type, DUMP_RESULT& result,
                                    bool flag) = 0;
    virtual void DumpWrapUDPConnect(const std::string& host, uint16_t port, DUMP_RESULT& result, bool flag) = 0;
    virtual void DumpWrapMbrIPConflict(const std::list<VPNGroupMember>& members, DUMP_RESULT& result, bool flag) = 0;
    virtual void DumpWrapBypassIPConflict(const std::vector<BYPASS_ROUTE>& routes, DUMP_RESULT& result,
                                          bool flag) = 0;
};
