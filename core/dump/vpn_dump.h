// The checks behind the desktop application's diagnosis screen: name lookup
// and a connect to the web-API or relay server (TCP) or the P2P forward
// server (reliable UDP), and whether the networks of the members' LANs or of
// the bypass routes overlap a network this machine is attached to. Each check
// writes a short report, in the application's language, and a success flag.
//
// Every check blocks its caller (the RPC service's thread): a TCP connect for
// up to 10 s, a reliable-UDP connect for up to 10 s.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "core/services/policy_services.h"
#include "udplib3/udpstack.h"

// Looks the name up (resolver, then the DNS cache): 0 and the first IPv4
// address as dotted text, or 1 when there is none.
int DumpDns(const std::string& host, std::string& address);
// One connect to an IPv4 address and port, given up after `timeout_ms`: 0
// connected, 2 no socket could be made, 3 the connect failed or timed out.
int DumpTCPConnect(const std::string& address, uint16_t port, int timeout_ms = 10000);
// 0 when a reliable-UDP connection to the address and port comes up within
// the wait (20 looks, 500 ms apart), else 3.
int DumpUDPConnect(const std::string& address, uint16_t port);
// A network given as address and mask texts against the host's IPv4
// networks: 1 when it overlaps one, with the network as "net/mask" text in
// `network` and the host's network the same way in `local`; 0 when it
// overlaps none or the texts are not an address and a contiguous mask.
int DumpIPConflict(const std::string& address, const std::string& netmask, std::string* network = nullptr,
                   std::string* local = nullptr);

// A reliable-UDP endpoint for one connect probe.
class DumpUDPClient : public CUdpStack {
public:
    DumpUDPClient() = default;
    // Disconnects the probe's connection, then closes the stack, before the
    // callbacks below go away.
    ~DumpUDPClient() override;

    // Opens the stack on the address this machine reaches `peer` from (the
    // wildcard when there is none) and sends the connect request; false
    // when either failed.
    bool Connect(const talk_base::SocketAddress& peer);
    bool connected() const { return m_connected.load(); }

    void OnConnectOK(CSockItem* item, int incoming) override;
    void OnDisconnect(CSockItem* item, int reason) override;
    void OnRecieve(CSockItem*, const char*, int) override {}
    void OnSendOk(CSockItem*, void*, const char*) override {}
    void OnSendFailed(CSockItem*, void*, const char*, int, int) override {}
    void OnRecieveUnkownMsg(const talk_base::SocketAddress&, const char*, int) override {}
    void OnRecieveStraight(CSockItem*, const char*, int) override {}

private:
    SOCK_INDEX2 m_key;
    bool m_sent = false;
    std::atomic<bool> m_connected{false};
};

// The four steps the VPN client calls; the last flag of each takes no part.
class VpnDumpSteps final : public IVpnDumpSteps {
public:
    void DumpWrapTCPConnect(const std::string& host, uint16_t port, int server_type, DUMP_RESULT& result,
                            bool flag) override;
    void DumpWrapUDPConnect(const std::string& host, uint16_t port, DUMP_RESULT& result, bool flag) override;
    void DumpWrapMbrIPConflict(const std::list<VPNGroupMember>& members, DUMP_RESULT& result, bool flag) override;
    void DumpWrapBypassIPConflict(const std::vector<BYPASS_ROUTE>& routes, DUMP_RESULT& result,
                                  bool flag) override;

    // The process's steps (no state of their own).
    static VpnDumpSteps& Instance();
};
