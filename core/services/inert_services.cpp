/*
 * Supplies implementations that do no real work and places them in the empty slots of a services
 * record. WithInertDefaults does the filling, and MakeInertVpnServices calls it with an empty
 * record. Some slots receive a factory that builds a new object on each call, while others receive
 * a pointer to one object shared by the whole process. The answers are chosen so that callers
 * carry on: sends and logins return an error code, queries give empty results, and relayed peer
 * messages are accepted and dropped.
 */
#include "core/services/inert_services.h"

#include "core/services/zero_trust_store.h"

#include <atomic>
#include <mutex>

namespace {

// What the P2P sends and logins answer: the module was never initialised.
constexpr int kNotInitialised = 0xC008002;

// Has no fields, so calls from the reactor and from the frame sender's thread need no lock. No
// pointer or buffer passed in is kept after a call returns.
class InertP2PManager final : public IVpnP2PManager {
public:
    bool Run() override { return false; }
    void Stop() override {}
    // Overwrites all four outputs, so a caller that reuses its variables does not go on with an
    // old address or port.
    void GetBindAddress(std::string& udp_address, std::string& tcp_address, uint16_t& udp_port,
                        uint16_t& tcp_port) const override
    {
        udp_address.clear();
        tcp_address.clear();
        udp_port = 0;
        tcp_port = 0;
    }
    void UpdateToVpnSvrTime(uint32_t) override {}
    // Nothing uses a mirror address without the transport; taking it keeps
    // the server's settings message from being reported as refused.
    bool SetPresetP2PMirrorAddr(int, const std::string&, uint16_t) override { return true; }

    // True means that the body was long enough. Nothing is parsed here, so even a null or empty
    // body is accepted and the message goes no further.
    bool OnPassP2pCntRequest(uint32_t, const char*, uint32_t, int) override { return true; }
    bool OnPassP2pCntResponse(uint32_t, const char*, uint32_t, int) override { return true; }
    bool OnPassP2PSvrIdxReq(uint32_t, const char*, uint32_t) override { return true; }
    bool OnPassP2PSvrIdxRes(uint32_t, const char*, uint32_t) override { return true; }
    bool OnPassP2PDisconnectNotify(uint32_t, const char*, uint32_t) override { return true; }
    bool OnPassDirerizNameReq(uint32_t, const char*, uint32_t) override { return true; }
    bool OnPassDirerizNameRes(uint32_t, const char*, uint32_t) override { return true; }
    // Answers false and leaves the buffer untouched, unlike the handlers above, since there is no
    // relay to find.
    bool OnFindP2PRelay(const char*, uint32_t, IBuffer*) override { return false; }

    // The result must not be 0, because 0 tells the sender that the frame was handed to the
    // channel. This holds for all the frame sends in this group.
    int SendP2P(uint32_t, const char*, uint32_t) override { return kNotInitialised; }
    int SendP2PKcp(uint32_t, const char*, uint32_t) override { return kNotInitialised; }
    int SendP2PTcp(uint32_t, const char*, uint32_t) override { return kNotInitialised; }
    int SendDireRiz(uint32_t, const char*, uint32_t) override { return kNotInitialised; }
    int SendFrameByDireRiz(uint32_t, uint32_t, uint32_t, const char*, uint32_t) override { return kNotInitialised; }
    int SendFwd(uint32_t, const char*, uint32_t, bool) override { return kNotInitialised; }
    int SendFwd6(uint32_t, const char*, uint32_t, bool) override { return kNotInitialised; }
    int SendFwdTcp(uint32_t, const char*, uint32_t) override { return kNotInitialised; }

    // These requests report by bool instead of an error code; false says that no request went out.
    bool SendP2PStunRequestEx(uint32_t, bool) override { return false; }
    bool SendP2PTcpStunRequestEx(uint32_t) override { return false; }
    bool SendP2PSvrIndexRequest(uint32_t) override { return false; }
    bool SendP2PSvrIndexRequest6(uint32_t) override { return false; }
    bool SendP2PSvrTcpIndexRequest(uint32_t) override { return false; }

    // The login state stays false for good, which agrees with the login calls below: they fail
    // each time and change nothing.
    bool IsLoginUDP() const override { return false; }
    bool IsLoginUDP6() const override { return false; }
    bool IsSupportFwd() const override { return false; }
    bool IsSupportFwd6() const override { return false; }
    bool IsTcpLogin() override { return false; }

    void ProcP2PInit() override {}
    int LoginUDP() override { return kNotInitialised; }
    int LoginUDP6() override { return kNotInitialised; }
    int LoginTcp() override { return kNotInitialised; }
    void CheckUpdateP2PIPv6() override {}

    std::string GetDirerizName() override { return {}; }
    void SetDirerizName(const std::string&) override {}
    bool SendDirerizNameRequest(uint32_t) override { return false; }
    bool addDirerizConnect(uint32_t, const std::string&) override { return false; }

    // Pings follow the same rule as the frame sends: a nonzero code, since no echo leaves and no
    // reply can be expected.
    int SendP2PPing(uint32_t, uint32_t, uint32_t) override { return kNotInitialised; }
    int SendP2PTcpPing(uint32_t, uint32_t, uint32_t) override { return kNotInitialised; }
    int SendFwdPing(uint32_t, uint32_t, uint32_t) override { return kNotInitialised; }
    int SendFwdPingTcp(uint32_t, uint32_t, uint32_t) override { return kNotInitialised; }

    void CloseMbrP2P(uint32_t) override {}
    void CloseMbrP2PTcp(uint32_t) override {}
    void CloseMbrRelayP2P(uint32_t) override {}
    void PushMemberP2PInfo(const MyVPNGrpMbr&) override {}
    void PushMemberForwardInfo(uint32_t, const VpnForwardInfo&) override {}

    // Resets both outputs although it fails, so a caller that ignores the code sees an empty
    // address and port 0.
    int GetPublicAddress(std::string& ip, uint16_t& port) const override
    {
        ip.clear();
        port = 0;
        return kNotInitialised;
    }
    int GetP2PServerRTT() override { return 0; }
    std::string GetCurretP2PServer() override { return {}; }
    void SetNatType(nat_type_t) override {}
    bool GetP2PProps(uint32_t, std::string&, uint16_t&) const override { return false; }
    // Clears the lists instead of leaving them alone, so entries from an earlier call are not
    // taken for live links. The two connection listings below do the same.
    void GetBaseConnections(std::list<std::pair<std::string, uint32_t>>& ipv4,
                            std::list<std::pair<std::string, uint32_t>>& ipv6) override
    {
        ipv4.clear();
        ipv6.clear();
    }
    int GetSvrSessionId() const override { return 0; }
    void GetP2PConnections(std::list<p2p_connection>& out) override { out.clear(); }
    void GetTcpP2PConnections(std::list<p2p_connection>& out) override { out.clear(); }
};

class InertNatDetect final : public INatDetect {
public:
    // False tells the caller that detection did not start. The listener is not stored, so no
    // result arrives later, and close() has no thread to stop.
    bool start(const std::string&, unsigned, bool, nat_detect_listener*) override { return false; }
    void close() override {}
};

// Probes nothing: a cycle never starts, so the core runs the P2P module at
// once, and the best line is always the backup.
class InertProbeLine final : public IVpnProbeLine {
public:
    bool Start(const std::vector<std::string>&) override { return false; }
    void StopProbe() override {}
    void Stop() override {}
    // Assigning a string while another thread reads it is a data race, so this and GetBest take
    // the same lock.
    void SetBackup(const std::string& line) override
    {
        std::lock_guard<std::mutex> lock(m_);
        backup_ = line;
    }
    std::string GetBest() override
    {
        std::lock_guard<std::mutex> lock(m_);
        // The copy for the caller is made while the lock is still held, so a later SetBackup
        // cannot change it.
        return backup_;
    }
    // Ignored, so GetBest goes on answering the backup even after that host has been marked down.
    void SetHostDown(const std::string&) override {}
    bool IsInValidTime() override { return false; }
    // No echo is sent, so every slot keeps -1 (no reply).
    bool ManualProbe(std::vector<ProbeInfo>&, unsigned long) override { return true; }
    // The callback is dropped and is not called; a caller learns from the false result of Start
    // that no cycle will end.
    void SetProbeDoneCallback(std::function<void(const std::string&)>) override {}
    // The flag belongs to the caller, which sets it and reads it back, so it is kept although
    // nothing is probed.
    void SetProbing(bool probing) override { probing_ = probing; }
    bool IsProbing() override { return probing_; }
    void SetStopped(bool) override {}

private:
    // Guards backup_ only; probing_ is atomic and has no tie to the backup text that would need a
    // common lock.
    std::mutex m_;
    std::string backup_;
    std::atomic<bool> probing_{false};
};

class InertDireriz final : public IDirerizModule {
public:
    // Drops all its arguments. There is no return value, so the caller gets no sign that nothing
    // was launched.
    void Start(const std::string&, const std::string&, int, const std::string&, int, int, int, int, int,
               const std::string&, bool) override
    {
    }
    void Stop() override {}
};

class InertTrafficUpload final : public IVpnTrafficUpload {
public:
    // Answers false without keeping the pointer, so this object does not depend on how long the
    // network core lives.
    bool Run(VpnNetworkBase*) override { return false; }
    void Stop() override {}
};

class InertP2PInfoUpload final : public IVpnP2PInfoUpload {
public:
    bool Run(VpnNetworkBase*) override { return false; }
    void Stop() override {}
    // The shared pointer is not stored, so this object does not extend the record's life.
    // UploadP2PServerInfo treats its record the same way.
    void PushP2PInfo(std::shared_ptr<VpnP2PInfo>) override {}
    void PushForwardInfo(uint32_t, const VpnForwardInfo&) override {}
    void EraseP2PInfo(uint32_t, bool) override {}
    void SetP2PResponse(uint32_t, uint32_t, bool, uint8_t) override {}
    void SetP2PConnect(uint32_t, bool, bool, uint32_t, uint8_t) override {}
    void UploadP2PServerInfo(std::shared_ptr<VpnP2PServerConnectInfo>) override {}
};

class InertAuthLocal final : public IAuthLocalWebServerService {
public:
    int GetState() override { return kStateNotInitialised; }
    // The callback is discarded, so no authorization request reaches the client through this
    // object, and both send calls below answer false.
    void SetAuthRequestCallback(std::function<void()>) override {}
    void SetAuthUri(const std::string&) override {}
    bool SendUserInfo(const std::string&, const std::string&, const std::string&, const std::string&,
                      unsigned) override
    {
        return false;
    }
    bool SendAuthResult(bool, const std::string&) override { return false; }
};

class InertMirrorAddrs final : public IP2PMirrorPresetAddrMgr {
public:
    void reset() override {}
    // Leaves address and port as they were, unlike GetBindAddress above, so a caller must check
    // the result before using them.
    bool get_mirror_addr(int, std::string&, uint16_t&) const override { return false; }
};

class InertAcceptorLinks final : public IP2PAcceptorLinks {
public:
    // The map comes by non-const reference but is neither read nor changed.
    void update_encrypto_links(std::map<uint32_t, uint32_t>&) override {}
};

class InertDumpSteps final : public IVpnDumpSteps {
public:
    void DumpWrapTCPConnect(const std::string&, uint16_t, int, DUMP_RESULT& result, bool) override
    {
        Unavailable(result);
    }
    void DumpWrapUDPConnect(const std::string&, uint16_t, DUMP_RESULT& result, bool) override { Unavailable(result); }
    void DumpWrapMbrIPConflict(const std::list<VPNGroupMember>&, DUMP_RESULT& result, bool) override
    {
        Unavailable(result);
    }
    void DumpWrapBypassIPConflict(const std::vector<BYPASS_ROUTE>&, DUMP_RESULT& result, bool) override
    {
        Unavailable(result);
    }

private:
    // The common answer of the four checks. It sets both the flag and the text, so a result object
    // reused from an earlier step does not keep that step's success or description.
    static void Unavailable(DUMP_RESULT& result)
    {
        result.success = false;
        result.description = "this check is not available";
    }
};

class InertTelemetry final : public IVpnTelemetryUpload {
public:
    void Upload(const std::string&, const std::string&, const std::string&) override {}
};

}  // namespace

VpnServices MakeInertVpnServices()
{
    // In a value-initialised record the slots tested below are empty, so each of them gets its
    // default.
    return WithInertDefaults(VpnServices{});
}

// Works on its own copy of the record and returns it, so the caller's record does not change. A
// slot that is already set is kept, which lets real services, fakes and defaults be mixed in one
// record.
VpnServices WithInertDefaults(VpnServices s)
{
    // Statics, because the record stores plain pointers to them and is returned: ordinary locals
    // would be gone by then. They are built on the first call and shared by every record filled
    // here. None of them has fields, so sharing carries no state from one user to another.
    static InertMirrorAddrs mirror_addrs;
    static InertAcceptorLinks acceptor_links;
    static InertDumpSteps dump_steps;
    static InertTelemetry telemetry;
    // The factory ignores its arguments and builds a new manager on each call.
    if (!s.p2p_manager)
        s.p2p_manager = [](INetworkInterface*, VpnMemberMgr&, CReactor&, IP2PInfoUploadInterface*) {
            return std::make_shared<InertP2PManager>();
        };
    if (!s.nat_detect) s.nat_detect = [] { return std::make_shared<InertNatDetect>(); };
    // A new object per call matters here, because each prober holds its own backup line and
    // probing flag; a shared one would mix the values of two network cores.
    if (!s.probe_line) s.probe_line = [] { return std::make_shared<InertProbeLine>(); };
    // Unlike the other defaults, this factory builds the strategy store, not one of the classes
    // above.
    if (!s.zero_trust_strategy) s.zero_trust_strategy = [] { return std::make_shared<ZeroTrustStrategyStore>(); };
    if (!s.direriz) s.direriz = [](VpnClientBase*) { return std::make_shared<InertDireriz>(); };
    if (!s.traffic_upload)
        s.traffic_upload = [](CReactor&, VpnClientBase*) { return std::make_shared<InertTrafficUpload>(); };
    if (!s.p2p_info_upload)
        s.p2p_info_upload = [](CReactor&, VpnClientBase*) { return std::make_shared<InertP2PInfoUpload>(); };
    if (!s.auth_local_service) s.auth_local_service = [] { return std::make_shared<InertAuthLocal>(); };
    // From here on the slots hold pointers instead of factories. The record does not own these
    // objects, and nobody may delete them.
    if (!s.mirror_addrs) s.mirror_addrs = &mirror_addrs;
    if (!s.acceptor_links) s.acceptor_links = &acceptor_links;
    if (!s.dump_steps) s.dump_steps = &dump_steps;
    if (!s.telemetry) s.telemetry = &telemetry;
    return s;
}
