// Keeps this client's P2P port mapped on the home gateway: a list of wanted
// mappings and a worker ("miniupnpd_nat") that every 120 s finds the
// gateway and makes sure each wanted mapping exists, renewing its lease.
// When the gateway comes back after being gone, this client's old mappings
// are deleted first. Only mappings that carry this client's description
// are ever deleted.
//
// Threads: AddNat and Close come from the P2P-server session's threads;
// every gateway call runs under one lock, so Close waits for the worker's
// call in progress.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "minivpn/p2p/upnp_port_mapper.h"
#include "netlibs/reactor/basethread.h"
#include "netlibs/upnp/upnpnat.h"

class UPnPManager : public IUPnPManager {
public:
    struct UPnPNat {
        uint16_t external_port = 0;
        uint16_t internal_port = 0;
        std::string internal_ip;
        std::string protocol;
    };
    using GatewayFactory = std::function<std::shared_ptr<IUpnpGateway>()>;

    static constexpr int kCycleSeconds = 120;

    // Gateways from `gateways` (miniupnpc's when empty); the worker's pause
    // counts down in steps of `tick_ms` (a second in the daemon).
    explicit UPnPManager(GatewayFactory gateways = {}, int tick_ms = 1000);
    ~UPnPManager() override;
    UPnPManager(const UPnPManager&) = delete;
    UPnPManager& operator=(const UPnPManager&) = delete;

    bool AddNat(uint16_t external_port, const char* internal_ip, uint16_t internal_port, const char* protocol) override;
    void Close() override;

    const std::string& description() const { return m_strDesc; }
    bool IsOpen() const { return m_bOpen.load(); }

private:
    class NatThread : public CBaseThread {
    public:
        explicit NatThread(UPnPManager* owner) : owner_(owner) { SetThreadName("miniupnpd_nat"); }
        ~NatThread() override { Stop(); }
        bool ThreadLoop() override
        {
            owner_->Work();
            return false;
        }

    private:
        UPnPManager* owner_;
    };

    void Work();
    bool Discover();
    void SetOpen(bool open);
    void MakeSure(const UPnPNat& nat);
    // Deletes the listed gateway mappings `rule` accepts (the first one only
    // unless `all`); how many went. Under the gateway lock.
    int DeleteByRule(const std::function<bool(const UPNPPortMappingEntry&)>& rule, bool all);
    std::string LocalIp();

    GatewayFactory m_factory;
    const int m_tickMs;
    std::shared_ptr<IUpnpGateway> m_upnp;
    std::unique_ptr<NatThread> m_thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bOpen{false};
    std::deque<UPnPNat> m_natList;
    std::string m_strDesc;
    std::string m_strLocalIp;
    std::mutex m_listLock;
    std::atomic<int> m_nWait{0};
    std::mutex m_gatewayLock;
    std::mutex m_threadLock;
    std::mutex m_pauseLock;
    std::condition_variable m_pauseCond;
};

// The daemon's gateway port mapping for a P2P-server session.
std::shared_ptr<IUPnPManager> MakeUPnPManager();
