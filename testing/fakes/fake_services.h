// Recording fakes of the VPN core's neighbour services (core/services), one
// per interface, shared by every test of the network core and the client.
// Each records its calls with their arguments in `calls` (see call_log.h) and
// answers with results the test sets. They never block and start no thread;
// where the real service calls back later, the fake has a method with which
// the test makes that call (FakeNatDetect::Deliver, FakeProbeLine::Finish,
// FakeAuthLocalWebServerService::RequestAuth).
//
// FakeVpnServices hands out a VpnServices record whose factories make fakes
// and keep every one they made, so a test can look at them after the code
// under test has let them go.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/services/vpn_services.h"
#include "testing/fakes/call_log.h"

namespace zv_test {

// The calls both P2P info interfaces share, recorded alike; the infos
// handed over are kept for the test to look at.
template <class Interface>
class P2PInfoRecorder : public Interface {
public:
    // A null info is accepted: it is logged with id 0 and still takes a place in the list. The id
    // has to be read before the move below, which leaves `info` null.
    void PushP2PInfo(std::shared_ptr<VpnP2PInfo> info) override
    {
        calls.Add("PushP2PInfo", info ? info->targetid : 0u);
        std::lock_guard<std::mutex> lock(m_);
        p2p_infos_.push_back(std::move(info));
    }
    // Only three fields of the forward info go into the log and nothing is kept, so a test can
    // check this call through `calls` alone.
    void PushForwardInfo(uint32_t member_id, const VpnForwardInfo& info) override
    {
        calls.Add("PushForwardInfo", member_id, info.used, info.channel, info.protocol);
    }
    void SetP2PResponse(uint32_t member_id, uint32_t nat_type, bool ipv6, uint8_t tcp) override
    {
        calls.Add("SetP2PResponse", member_id, nat_type, ipv6, tcp);
    }
    void SetP2PConnect(uint32_t member_id, bool connected, bool ipv6, uint32_t nat_type, uint8_t tcp) override
    {
        calls.Add("SetP2PConnect", member_id, connected, ipv6, nat_type, tcp);
    }
    // Logged by protocol, with an empty string for a null pointer, which is stored as well. As in
    // PushP2PInfo, the log line must come before the move.
    void UploadP2PServerInfo(std::shared_ptr<VpnP2PServerConnectInfo> info) override
    {
        calls.Add("UploadP2PServerInfo", info ? info->protocol : std::string());
        std::lock_guard<std::mutex> lock(m_);
        server_infos_.push_back(std::move(info));
    }

    // Returns a copy of the list taken under the lock, so the test can walk it while more infos
    // arrive. The copied pointers still refer to the same info objects that were pushed, not to
    // snapshots of them.
    std::vector<std::shared_ptr<VpnP2PInfo>> P2PInfos()
    {
        std::lock_guard<std::mutex> lock(m_);
        return p2p_infos_;
    }
    std::vector<std::shared_ptr<VpnP2PServerConnectInfo>> ServerInfos()
    {
        std::lock_guard<std::mutex> lock(m_);
        return server_infos_;
    }

    CallLog calls;

private:
    // Guards the two lists below and not `calls`, which is used outside the lock.
    std::mutex m_;
    std::vector<std::shared_ptr<VpnP2PInfo>> p2p_infos_;
    std::vector<std::shared_ptr<VpnP2PServerConnectInfo>> server_infos_;
};

// Completes the shared recorder with two calls that are only logged. They remove nothing from the
// kept infos, so P2PInfos() still returns an info after EraseP2PInfoImpl.
class FakeP2PInfoSink : public P2PInfoRecorder<IP2PInfoUploadInterface> {
public:
    void EraseP2PInfoImpl(uint32_t member_id, bool tcp) override { calls.Add("EraseP2PInfoImpl", member_id, tcp); }
    void PutCurrentLine(const std::string& line, const std::string& p2p_server) override
    {
        calls.Add("PutCurrentLine", line, p2p_server);
    }
};

// Does the work of a P2P manager without any socket: packets and requests are logged and answered
// from the Settable fields, and sends also keep their frame. The answers are independent of each
// other, so the test has to set a consistent picture itself.
class FakeP2PManager : public IVpnP2PManager {
public:
    // What the factory was given.
    INetworkInterface* network = nullptr;
    // Both pointers are borrowed. The fake can outlive their targets because FakeVpnServices keeps
    // it, so a test may use them only while those objects still exist.
    IP2PInfoUploadInterface* sink = nullptr;

    // Answers from `run`, which is false unless the factory copied true from
    // FakeVpnServices::p2p_run or the test set it on this fake.
    bool Run() override { return Rec(run, "Run"); }
    void Stop() override { calls.Add("Stop"); }
    void GetBindAddress(std::string& udp_address, std::string& tcp_address, uint16_t& udp_port,
                        uint16_t& tcp_port) const override
    {
        calls.Add("GetBindAddress");
        udp_address = bind_udp_address.get();
        tcp_address = bind_tcp_address.get();
        udp_port = bind_udp_port.get();
        tcp_port = bind_tcp_port.get();
    }
    void UpdateToVpnSvrTime(uint32_t ms) override { calls.Add("UpdateToVpnSvrTime", ms); }
    bool SetPresetP2PMirrorAddr(int type, const std::string& ip, uint16_t port) override
    {
        return Rec(mirror_result, "SetPresetP2PMirrorAddr", type, ip, port);
    }

    // The OnPass calls log the packet's content as a string built from pointer and length, so
    // embedded zero bytes are kept and a test can compare the full payload. They all answer with
    // the one pass_result.
    bool OnPassP2pCntRequest(uint32_t m, const char* d, uint32_t n, int kind) override
    {
        return Rec(pass_result, "OnPassP2pCntRequest", m, Bytes(d, n), kind);
    }
    bool OnPassP2pCntResponse(uint32_t m, const char* d, uint32_t n, int kind) override
    {
        return Rec(pass_result, "OnPassP2pCntResponse", m, Bytes(d, n), kind);
    }
    bool OnPassP2PSvrIdxReq(uint32_t m, const char* d, uint32_t n) override
    {
        return Rec(pass_result, "OnPassP2PSvrIdxReq", m, Bytes(d, n));
    }
    bool OnPassP2PSvrIdxRes(uint32_t m, const char* d, uint32_t n) override
    {
        return Rec(pass_result, "OnPassP2PSvrIdxRes", m, Bytes(d, n));
    }
    bool OnPassP2PDisconnectNotify(uint32_t m, const char* d, uint32_t n) override
    {
        return Rec(pass_result, "OnPassP2PDisconnectNotify", m, Bytes(d, n));
    }
    bool OnPassDirerizNameReq(uint32_t m, const char* d, uint32_t n) override
    {
        return Rec(pass_result, "OnPassDirerizNameReq", m, Bytes(d, n));
    }
    bool OnPassDirerizNameRes(uint32_t m, const char* d, uint32_t n) override
    {
        return Rec(pass_result, "OnPassDirerizNameRes", m, Bytes(d, n));
    }
    bool OnFindP2PRelay(const char* d, uint32_t n, IBuffer*) override
    {
        calls.Add("OnFindP2PRelay", Bytes(d, n));
        // Fixed answer: neither pass_result nor request_result changes it, and the buffer argument
        // is left untouched.
        return false;
    }

    // Sends record the frame length; the bytes of the last frame are kept.
    int SendP2P(uint32_t id, const char* d, uint32_t n) override { return Send("SendP2P", id, d, n); }
    int SendP2PKcp(uint32_t id, const char* d, uint32_t n) override { return Send("SendP2PKcp", id, d, n); }
    int SendP2PTcp(uint32_t id, const char* d, uint32_t n) override { return Send("SendP2PTcp", id, d, n); }
    int SendDireRiz(uint32_t id, const char* d, uint32_t n) override { return Send("SendDireRiz", id, d, n); }
    // Does by hand what Send does, because Send logs just the id and length while this call has
    // two more ids to record. The frame is kept before the entry is logged, so once a test sees
    // the entry, LastFrame() already has that frame or a later one.
    int SendFrameByDireRiz(uint32_t id, uint32_t own, uint32_t member, const char* d, uint32_t n) override
    {
        Keep(d, n);
        calls.Add("SendFrameByDireRiz", id, own, member, n);
        return SendResult("SendFrameByDireRiz");
    }
    // Written out so that `kcp` gets into the log. SendFwd and SendFwd6 look up separate names in
    // send_results, so a test can fail one and not the other.
    int SendFwd(uint32_t id, const char* d, uint32_t n, bool kcp) override
    {
        Keep(d, n);
        calls.Add("SendFwd", id, n, kcp);
        return SendResult("SendFwd");
    }
    int SendFwd6(uint32_t id, const char* d, uint32_t n, bool kcp) override
    {
        Keep(d, n);
        calls.Add("SendFwd6", id, n, kcp);
        return SendResult("SendFwd6");
    }
    int SendFwdTcp(uint32_t id, const char* d, uint32_t n) override { return Send("SendFwdTcp", id, d, n); }

    // The request calls share request_result, so setting it to false refuses the stun, index, name
    // and connect requests together; a test tells them apart by the logged operation name.
    bool SendP2PStunRequestEx(uint32_t m, bool check) override
    {
        return Rec(request_result, "SendP2PStunRequestEx", m, check);
    }
    bool SendP2PTcpStunRequestEx(uint32_t m) override { return Rec(request_result, "SendP2PTcpStunRequestEx", m); }
    bool SendP2PSvrIndexRequest(uint32_t m) override { return Rec(request_result, "SendP2PSvrIndexRequest", m); }
    bool SendP2PSvrIndexRequest6(uint32_t m) override { return Rec(request_result, "SendP2PSvrIndexRequest6", m); }
    bool SendP2PSvrTcpIndexRequest(uint32_t m) override
    {
        return Rec(request_result, "SendP2PSvrTcpIndexRequest", m);
    }

    // State reads are answered but not recorded: the frame path asks them per frame.
    bool IsLoginUDP() const override { return login_udp.get(); }
    bool IsLoginUDP6() const override { return login_udp6.get(); }
    bool IsSupportFwd() const override { return support_fwd.get(); }
    bool IsSupportFwd6() const override { return support_fwd6.get(); }
    bool IsTcpLogin() override { return tcp_login.get(); }

    void ProcP2PInit() override { calls.Add("ProcP2PInit"); }
    // The three logins return login_result and change no state. A login that succeeds does not
    // make IsLoginUDP() or IsTcpLogin() true; the test sets login_udp, login_udp6 or tcp_login as
    // well.
    int LoginUDP() override { return Rec(login_result, "LoginUDP"); }
    int LoginUDP6() override { return Rec(login_result, "LoginUDP6"); }
    int LoginTcp() override { return Rec(login_result, "LoginTcp"); }
    // Neither acts nor logs, so a test cannot tell from this fake that it was called.
    void CheckUpdateP2PIPv6() override {}

    std::string GetDirerizName() override { return direriz_name.get(); }
    // Stores the name besides logging it, so GetDirerizName() returns it from then on, replacing
    // whatever the test had set.
    void SetDirerizName(const std::string& name) override
    {
        calls.Add("SetDirerizName", name);
        direriz_name.set(name);
    }
    bool SendDirerizNameRequest(uint32_t m) override { return Rec(request_result, "SendDirerizNameRequest", m); }
    bool addDirerizConnect(uint32_t m, const std::string& node) override
    {
        return Rec(request_result, "addDirerizConnect", m, node);
    }

    // Pings are answered from send_result directly. An entry in send_results has no effect on
    // them, and since they carry no frame, LastFrame() stays as it was.
    int SendP2PPing(uint32_t id, uint32_t seq, uint32_t ex) override { return Rec(send_result, "SendP2PPing", id, seq, ex); }
    int SendP2PTcpPing(uint32_t id, uint32_t seq, uint32_t ex) override
    {
        return Rec(send_result, "SendP2PTcpPing", id, seq, ex);
    }
    int SendFwdPing(uint32_t id, uint32_t seq, uint32_t ex) override { return Rec(send_result, "SendFwdPing", id, seq, ex); }
    int SendFwdPingTcp(uint32_t id, uint32_t seq, uint32_t ex) override
    {
        return Rec(send_result, "SendFwdPingTcp", id, seq, ex);
    }

    void CloseMbrP2P(uint32_t m) override { calls.Add("CloseMbrP2P", m); }
    void CloseMbrP2PTcp(uint32_t m) override { calls.Add("CloseMbrP2PTcp", m); }
    void CloseMbrRelayP2P(uint32_t m) override { calls.Add("CloseMbrRelayP2P", m); }
    // Only the id is logged; the member record itself is not kept.
    void PushMemberP2PInfo(const MyVPNGrpMbr& m) override { calls.Add("PushMemberP2PInfo", m.id); }
    void PushMemberForwardInfo(uint32_t m, const VpnForwardInfo& f) override
    {
        calls.Add("PushMemberForwardInfo", m, f.used, f.channel, f.protocol);
    }

    // The outputs are written even when the answer is -1: with public_ip unset the caller gets an
    // empty ip, the current public_port and -1; with it set, the ip, the port and 0.
    int GetPublicAddress(std::string& ip, uint16_t& port) const override
    {
        ip = public_ip.get();
        port = public_port.get();
        return ip.empty() ? -1 : 0;
    }
    int GetP2PServerRTT() override { return server_rtt.get(); }
    std::string GetCurretP2PServer() override { return current_server.get(); }
    void SetNatType(nat_type_t type) override { calls.Add("SetNatType", type); }
    // Gives every id the same public_ip and public_port, so two members cannot have different
    // addresses at one time. An empty ip means failure as in GetPublicAddress, but here the call
    // is recorded.
    bool GetP2PProps(uint32_t id, std::string& ip, uint16_t& port) const override
    {
        calls.Add("GetP2PProps", id);
        ip = public_ip.get();
        port = public_port.get();
        return !ip.empty();
    }
    void GetBaseConnections(std::list<std::pair<std::string, uint32_t>>& ipv4,
                            std::list<std::pair<std::string, uint32_t>>& ipv6) override
    {
        ipv4 = base_connections4.get();
        ipv6 = base_connections6.get();
    }
    int GetSvrSessionId() const override { return svr_session_id.get(); }
    void GetP2PConnections(std::list<p2p_connection>& out) override { out = p2p_connections.get(); }
    void GetTcpP2PConnections(std::list<p2p_connection>& out) override { out = tcp_p2p_connections.get(); }

    // Empty until the first send. Each later send overwrites it, whichever method it came through,
    // so read it before the next one; a send with a null pointer makes it empty again.
    std::string LastFrame()
    {
        std::lock_guard<std::mutex> lock(frame_m_);
        return last_frame_;
    }

    // Mutable because const methods such as GetBindAddress and GetP2PProps add entries too.
    mutable CallLog calls;
    Settable<bool> run{false};
    Settable<bool> mirror_result{true};
    Settable<bool> pass_result{true};
    Settable<int> send_result{0};
    // The answer of one send operation by name ("SendP2P"...), else send_result.
    Settable<std::map<std::string, int>> send_results;
    Settable<bool> request_result{true};
    Settable<int> login_result{0};
    Settable<bool> login_udp{false}, login_udp6{false}, support_fwd{false}, support_fwd6{false}, tcp_login{false};
    Settable<std::string> bind_udp_address, bind_tcp_address;
    Settable<uint16_t> bind_udp_port{0}, bind_tcp_port{0};
    Settable<std::string> direriz_name, public_ip, current_server;
    Settable<uint16_t> public_port{0};
    Settable<int> server_rtt{0}, svr_session_id{0};
    Settable<std::list<std::pair<std::string, uint32_t>>> base_connections4, base_connections6;
    Settable<std::list<p2p_connection>> p2p_connections, tcp_p2p_connections;

private:
    template <class R, class... A>
    R Rec(const Settable<R>& result, const char* op, const A&... args) const
    {
        // The call is logged before the answer is read, so the log shows refused calls as well as
        // accepted ones.
        calls.Add(op, args...);
        return result.get();
    }
    // A null pointer gives an empty string whatever `n` says, since building a std::string from
    // null with a length would be undefined.
    static std::string Bytes(const char* d, uint32_t n) { return d ? std::string(d, n) : std::string(); }
    void Keep(const char* d, uint32_t n)
    {
        std::lock_guard<std::mutex> lock(frame_m_);
        last_frame_ = Bytes(d, n);
    }
    // The common path of sends whose arguments are only an id and a frame. `op` serves twice: it
    // is the name in the log and the key looked up in send_results.
    int Send(const char* op, uint32_t id, const char* d, uint32_t n)
    {
        Keep(d, n);
        calls.Add(op, id, n);
        return SendResult(op);
    }
    int SendResult(const char* op) const
    {
        // The lookup runs on a local copy, so `it` stays valid if the test sets new results
        // meanwhile. With send_results {"SendFwd": -1} and send_result 0, SendFwd returns -1 and
        // SendP2P returns 0.
        const auto results = send_results.get();
        auto it = results.find(op);
        return it != results.end() ? it->second : send_result.get();
    }

    std::mutex frame_m_;
    std::string last_frame_;
};

// Holds the listener between start and close and calls it only when the test asks through Deliver.
// The deadline is logged, but no timer runs on it.
class FakeNatDetect : public INatDetect {
public:
    bool start(const std::string& host_port, unsigned deadline_ms, bool upnp, nat_detect_listener* l) override
    {
        calls.Add("start", host_port, deadline_ms, upnp);
        // A refused start is logged but stores no listener. One from an earlier successful start
        // stays in place until close() or another successful start.
        if (!start_result.get()) return false;
        std::lock_guard<std::mutex> lock(m_);
        // Borrowed pointer: the listener has to stay alive until close() or until it is replaced,
        // because Deliver calls through it.
        listener_ = l;
        return true;
    }
    void close() override
    {
        calls.Add("close");
        std::lock_guard<std::mutex> lock(m_);
        // From here Deliver calls nobody and returns false, until the next successful start.
        listener_ = nullptr;
    }
    // Reports a result as the detector thread would; false when not started.
    bool Deliver(nat_type_t type)
    {
        // The pointer is copied under the lock and called after the lock is released. The listener
        // may then call close() or start() from inside its callback; with the lock held, that
        // would deadlock on the non-recursive mutex.
        nat_detect_listener* l;
        {
            std::lock_guard<std::mutex> lock(m_);
            l = listener_;
        }
        if (l) l->on_nat_detect_result(type);
        return l != nullptr;
    }

    CallLog calls;
    Settable<bool> start_result{true};

private:
    std::mutex m_;
    nat_detect_listener* listener_ = nullptr;
};

// Keeps the backup line, the probing flag and the done callback it is given. Start launches no
// probe: the test picks the outcome through `best` and `manual_rtts` and ends a cycle with Finish.
class FakeProbeLine : public IVpnProbeLine {
public:
    bool Start(const std::vector<std::string>& lines) override
    {
        std::string joined;
        // The list is logged as one string: {"a", "b"} becomes "a,b" and an empty list becomes "".
        // The comma is added only once `joined` has text, so none leads the string.
        for (const std::string& l : lines) joined += (joined.empty() ? "" : ",") + l;
        calls.Add("Start", joined);
        return start_result.get();
    }
    void StopProbe() override { calls.Add("StopProbe"); }
    void Stop() override { calls.Add("Stop"); }
    void SetBackup(const std::string& line) override
    {
        calls.Add("SetBackup", line);
        backup.set(line);
    }
    // The best line set by the test, else the backup.
    std::string GetBest() override
    {
        // With `best` empty and `backup` "b" the answer is "b"; once the test sets `best` to "a"
        // it is "a", whatever later SetBackup calls store.
        std::string b = best.get();
        return b.empty() ? backup.get() : b;
    }
    void SetHostDown(const std::string& host) override { calls.Add("SetHostDown", host); }
    bool IsInValidTime() override { return valid_time.get(); }
    // Fills each record's slots from `manual_rtts` (host -> values), else leaves -1.
    bool ManualProbe(std::vector<ProbeInfo>& hosts, unsigned long packet_count) override
    {
        calls.Add("ManualProbe", hosts.size(), packet_count);
        // The hook runs after the entry is logged and before the answers are read. A test can thus
        // wait for the entry, change manual_rtts or manual_result while the probe is held, and
        // have the change take effect.
        if (auto hook = manual_hook.get()) hook();
        auto rtts = manual_rtts.get();
        for (ProbeInfo& p : hosts) {
            auto it = rtts.find(p.host);
            // A host without values keeps the slots as the caller filled them. It does not make
            // the probe fail, as the return value comes from manual_result alone.
            if (it == rtts.end()) continue;
            // Copies up to the shorter of the two lists: with 4 slots and values {10, 20}, slots 0
            // and 1 become 10 and 20 while slots 2 and 3 keep what they had.
            for (size_t i = 0; i < p.rtt.size() && i < it->second.size(); ++i) p.rtt[i] = it->second[i];
        }
        return manual_result.get();
    }
    void SetProbeDoneCallback(std::function<void(const std::string&)> done) override
    {
        calls.Add("SetProbeDoneCallback");
        std::lock_guard<std::mutex> lock(m_);
        // Replaces the earlier callback; an empty function removes it, after which Finish returns
        // false.
        done_ = std::move(done);
    }
    void SetProbing(bool p) override
    {
        calls.Add("SetProbing", p);
        // Stored so that IsProbing() reflects it. No other method here changes `probing`, so
        // Start, Stop and Finish leave it as it was.
        probing.set(p);
    }
    bool IsProbing() override { return probing.get(); }
    void SetStopped(bool s) override { calls.Add("SetStopped", s); }
    // Ends a cycle as a probe thread would: the done callback gets `line`.
    bool Finish(const std::string& line)
    {
        std::function<void(const std::string&)> done;
        {
            std::lock_guard<std::mutex> lock(m_);
            // Copied, not moved out, so one callback can end several cycles; StopProbe and Stop do
            // not clear it. It is called outside the lock, so it may call SetProbeDoneCallback
            // without deadlocking.
            done = done_;
        }
        if (done) done(line);
        return static_cast<bool>(done);
    }

    CallLog calls;
    Settable<bool> start_result{true};
    Settable<bool> valid_time{false};
    Settable<bool> manual_result{true};
    Settable<bool> probing{false};
    Settable<std::string> best, backup;
    Settable<std::map<std::string, std::vector<int>>> manual_rtts;
    // Runs inside ManualProbe (a test's gate that holds the probe).
    Settable<std::function<void()>> manual_hook;

private:
    std::mutex m_;
    std::function<void(const std::string&)> done_;
};

// Only logs. A test reads the whole Start configuration from a single entry, in parameter order,
// and there is no failure to set up since Start returns nothing.
class FakeDireriz : public IDirerizModule {
public:
    VpnClientBase* client = nullptr;  // what the factory was given
    void Start(const std::string& node, const std::string& host, int port, const std::string& token, int udp1,
               int udp2, int if1, int if2, int share_bandwidth, const std::string& min_bw, bool join_public) override
    {
        calls.Add("Start", node, host, port, token, udp1, udp2, if1, if2, share_bandwidth, min_bw, join_public);
    }
    void Stop() override { calls.Add("Stop"); }
    CallLog calls;
};

// The texts passed to parse and parse_resource are logged but not interpreted. What the getters
// and allow_pass answer comes from the fields the test sets, and clear() leaves those fields
// untouched.
class FakeZeroTrustStrategy : public IZeroTrustStrategy {
public:
    bool parse(const std::string& text) override
    {
        calls.Add("parse", text);
        return parse_result.get();
    }
    bool parse_resource(const std::string& text, bool resolve) override
    {
        calls.Add("parse_resource", text, resolve);
        return parse_resource_result.get();
    }
    void get_resource(VpnNetResourceTable& out) override
    {
        calls.Add("get_resource");
        out = resources.get();
    }
    void clear() override { calls.Add("clear"); }
    // Not recorded (asked per frame); answers from `denied`, pairs (from, to).
    bool allow_pass(uint32_t from, uint32_t to, const char*, uint16_t) override
    {
        // Traffic from an id to itself passes even when the test lists that pair as denied.
        if (from == to) return true;
        // A local copy, so it can be walked while the test sets another list. The pairs are
        // one-way: with denied {(5, 7)}, 5 to 7 is refused while 7 to 5 passes. The last two
        // arguments play no part.
        auto d = denied.get();
        for (const auto& p : d)
            if (p.first == from && p.second == to) return false;
        return true;
    }
    std::string get_string() override { return strategies_text.get(); }
    std::string raw_resource() override { return resources_text.get(); }
    void get_strategies(int64_t& st, uint64_t& cp, std::vector<access_strategy>& out) override
    {
        calls.Add("get_strategies");
        st = server_time.get();
        cp = clock_point.get();
        out = strategies.get();
    }

    CallLog calls;
    Settable<bool> parse_result{true}, parse_resource_result{true};
    Settable<VpnNetResourceTable> resources;
    Settable<std::vector<std::pair<uint32_t, uint32_t>>> denied;
    Settable<std::string> strategies_text, resources_text;
    Settable<int64_t> server_time{0};
    Settable<uint64_t> clock_point{0};
    Settable<std::vector<access_strategy>> strategies;
};

// Passes or blocks all frames alike by pass_frames, without looking at a frame or logging it. The
// strategies and resources handed in do not affect the answer.
class FakeFilterMgr : public IVpnFilterMgr {
public:
    IBypassInterface* bypass = nullptr;  // what the factory was given
    bool OnReadVNCFrame(IBuffer*) override { return pass_frames.get(); }
    bool OnWriteVNCFrame(const char*, unsigned) override { return pass_frames.get(); }
    void Reset() override { calls.Add("Reset"); }
    void SetNetworkType(uint32_t type, uint32_t member_id) override { calls.Add("SetNetworkType", type, member_id); }
    void SetStrategyResource(uint32_t tag, int64_t st, uint64_t cp, const std::vector<access_strategy>& s,
                             const VpnNetResourceTable& r) override
    {
        // The lists are logged by size alone, so a test sees that 3 strategies arrived but not
        // which ones.
        calls.Add("SetStrategyResource", tag, st, cp, s.size(), r.size());
    }
    void SetResource(uint32_t tag, const VpnNetResourceTable& r) override { calls.Add("SetResource", tag, r.size()); }

    CallLog calls;
    Settable<bool> pass_frames{true};
};

class FakeTrafficUpload : public IVpnTrafficUpload {
public:
    // Borrowed, like `client`: the fake is kept after the code under test drops it, so these
    // pointers may outlast what they point to.
    CReactor* reactor = nullptr;  // what the factory was given
    VpnClientBase* client = nullptr;
    bool Run(VpnNetworkBase* network) override
    {
        // Logs whether a network was given rather than its address, which keeps the entry the same
        // from run to run.
        calls.Add("Run", network != nullptr);
        // The hook is called on the caller's thread between the log entry and the result. A test
        // can wait for the "Run" entry, know the caller has come this far, and set run_result
        // before letting it go on.
        if (auto hook = run_hook.get()) hook();
        return run_result.get();
    }
    void Stop() override
    {
        calls.Add("Stop");
        if (auto hook = stop_hook.get()) hook();
    }
    CallLog calls;
    Settable<bool> run_result{true};
    // Run inside Run and Stop (a test's gate that holds them, as a slow web request would).
    Settable<std::function<void()>> run_hook, stop_hook;
};

// Gets `calls` and the kept infos from the recorder base, so Run, Stop and the pushes share one
// log. Stop and EraseP2PInfo do not drop kept infos.
class FakeP2PInfoUpload : public P2PInfoRecorder<IVpnP2PInfoUpload> {
public:
    CReactor* reactor = nullptr;  // what the factory was given
    VpnClientBase* client = nullptr;
    bool Run(VpnNetworkBase* network) override
    {
        calls.Add("Run", network != nullptr);
        return run_result.get();
    }
    void Stop() override { calls.Add("Stop"); }
    void EraseP2PInfo(uint32_t m, bool tcp) override { calls.Add("EraseP2PInfo", m, tcp); }

    Settable<bool> run_result{true};
};

// Serves no web page; the test plays the page through RequestAuth, and the replies of the code
// under test show up as SendUserInfo and SendAuthResult entries.
class FakeAuthLocalWebServerService : public IAuthLocalWebServerService {
public:
    int GetState() override { return state.get(); }
    void SetAuthRequestCallback(std::function<void()> cb) override
    {
        calls.Add("SetAuthRequestCallback");
        std::lock_guard<std::mutex> lock(m_);
        callback_ = std::move(cb);
    }
    void SetAuthUri(const std::string& uri) override { calls.Add("SetAuthUri", uri); }
    bool SendUserInfo(const std::string& name, const std::string& version, const std::string& account,
                      const std::string& avatar, unsigned user_id) override
    {
        calls.Add("SendUserInfo", name, version, account, avatar, user_id);
        // The same setting answers SendAuthResult, so making it false fails both calls.
        return send_result.get();
    }
    bool SendAuthResult(bool confirm, const std::string& token) override
    {
        calls.Add("SendAuthResult", confirm, token);
        return send_result.get();
    }
    // A web page asks to authorize (event 1002); false when no callback is set.
    bool RequestAuth()
    {
        // Copied under the lock and run without it on the calling thread, so the callback may
        // itself call SetAuthRequestCallback; holding the mutex would deadlock.
        std::function<void()> cb;
        {
            std::lock_guard<std::mutex> lock(m_);
            cb = callback_;
        }
        if (cb) cb();
        return static_cast<bool>(cb);
    }

    CallLog calls;
    Settable<int> state{kStateRunning};
    Settable<bool> send_result{true};

private:
    std::mutex m_;
    std::function<void()> callback_;
};

class FakeMirrorAddrs : public IP2PMirrorPresetAddrMgr {
public:
    void reset() override
    {
        calls.Add("reset");
        // The addresses are really dropped, so a lookup after reset() fails until the test sets
        // `addrs` again.
        addrs.set({});
    }
    bool get_mirror_addr(int type, std::string& address, uint16_t& port) const override
    {
        auto a = addrs.get();
        auto it = a.find(type);
        // On a miss the outputs are left as the caller had them. With addrs {1: ("h", 5000)}, type
        // 1 gives "h", 5000 and true, and type 2 gives false.
        if (it == a.end()) return false;
        address = it->second.first;
        port = it->second.second;
        return true;
    }
    mutable CallLog calls;
    Settable<std::map<int, std::pair<std::string, uint16_t>>> addrs;
};

class FakeAcceptorLinks : public IP2PAcceptorLinks {
public:
    void update_encrypto_links(std::map<uint32_t, uint32_t>& m) override
    {
        calls.Add("update_encrypto_links", m.size());
        // The log has only the number of links; their content is read from `links`, where the
        // newest map replaces the one before and is not merged with it.
        links.set(m);
    }
    CallLog calls;
    Settable<std::map<uint32_t, uint32_t>> links;
};

// No step connects or checks anything: each logs its arguments and fills the result from the same
// two settings, so all four report the same outcome until the test changes it.
class FakeDumpSteps : public IVpnDumpSteps {
public:
    void DumpWrapTCPConnect(const std::string& host, uint16_t port, int server_type, DUMP_RESULT& r, bool flag) override
    {
        calls.Add("DumpWrapTCPConnect", host, port, server_type, flag);
        Fill(r);
    }
    void DumpWrapUDPConnect(const std::string& host, uint16_t port, DUMP_RESULT& r, bool flag) override
    {
        calls.Add("DumpWrapUDPConnect", host, port, flag);
        Fill(r);
    }
    void DumpWrapMbrIPConflict(const std::list<VPNGroupMember>& members, DUMP_RESULT& r, bool flag) override
    {
        calls.Add("DumpWrapMbrIPConflict", members.size(), flag);
        Fill(r);
    }
    void DumpWrapBypassIPConflict(const std::vector<BYPASS_ROUTE>& routes, DUMP_RESULT& r, bool flag) override
    {
        calls.Add("DumpWrapBypassIPConflict", routes.size(), flag);
        Fill(r);
    }
    CallLog calls;
    Settable<bool> success{true};
    Settable<std::string> description{"ok"};

private:
    // The description does not follow `success`: it stays "ok" for a failure unless the test
    // changes it too.
    void Fill(DUMP_RESULT& r)
    {
        r.success = success.get();
        r.description = description.get();
    }
};

// Sends nothing; the three strings of an upload can be read back from `calls`.
class FakeTelemetryUpload : public IVpnTelemetryUpload {
public:
    void Upload(const std::string& base, const std::string& topic, const std::string& body) override
    {
        calls.Add("Upload", base, topic, body);
    }
    CallLog calls;
};

// One set of fakes behind a VpnServices record.
class FakeVpnServices {
public:
    FakeVpnServices();
    // Factories that make fakes (and keep them), and the process-wide fakes.
    VpnServices Services();

    // Every fake made so far, in order; Last* is the newest or null.
    std::vector<std::shared_ptr<FakeP2PManager>> p2p_managers();
    std::vector<std::shared_ptr<FakeNatDetect>> nat_detects();
    std::vector<std::shared_ptr<FakeProbeLine>> probe_lines();
    std::vector<std::shared_ptr<FakeZeroTrustStrategy>> zero_trust_strategies();
    std::vector<std::shared_ptr<FakeFilterMgr>> filter_mgrs();
    std::vector<std::shared_ptr<FakeDireriz>> direriz_modules();
    std::vector<std::shared_ptr<FakeTrafficUpload>> traffic_uploads();
    std::vector<std::shared_ptr<FakeP2PInfoUpload>> p2p_info_uploads();
    std::vector<std::shared_ptr<FakeAuthLocalWebServerService>> auth_services();
    std::shared_ptr<FakeP2PManager> LastP2PManager();
    std::shared_ptr<FakeNatDetect> LastNatDetect();
    std::shared_ptr<FakeProbeLine> LastProbeLine();
    std::shared_ptr<FakeZeroTrustStrategy> LastZeroTrustStrategy();
    std::shared_ptr<FakeFilterMgr> LastFilterMgr();
    std::shared_ptr<FakeDireriz> LastDireriz();
    std::shared_ptr<FakeTrafficUpload> LastTrafficUpload();
    std::shared_ptr<FakeP2PInfoUpload> LastP2PInfoUpload();
    std::shared_ptr<FakeAuthLocalWebServerService> LastAuthService();

    // Set before the factory runs: how the next made fakes start.
    Settable<bool> p2p_run{false};
    Settable<int> auth_state{IAuthLocalWebServerService::kStateRunning};
    // When false the local-auth factory makes nothing (the bridge is missing).
    Settable<bool> auth_available{true};

    // One object each for the life of this set. Services() hands out their addresses, so when
    // several clients run on one set, their entries end up in the same logs.
    FakeMirrorAddrs mirror_addrs;
    FakeAcceptorLinks acceptor_links;
    FakeDumpSteps dump_steps;
    FakeTelemetryUpload telemetry;

private:
    template <class T>
    std::vector<std::shared_ptr<T>> Copy(const std::vector<std::shared_ptr<T>>& v)
    {
        // The caller gets its own vector, which later factory calls do not change, and its shared
        // pointers keep the fakes alive even after this set is gone.
        std::lock_guard<std::mutex> lock(m_);
        return v;
    }
    template <class T>
    std::shared_ptr<T> Last(const std::vector<std::shared_ptr<T>>& v)
    {
        std::lock_guard<std::mutex> lock(m_);
        // Newest by creation, even if the code under test has already released it.
        return v.empty() ? nullptr : v.back();
    }

    // Guards the lists below. No method removes an entry, so the lists grow with each fake made
    // and keep it alive for as long as this set exists.
    std::mutex m_;
    std::vector<std::shared_ptr<FakeP2PManager>> p2p_managers_;
    std::vector<std::shared_ptr<FakeNatDetect>> nat_detects_;
    std::vector<std::shared_ptr<FakeProbeLine>> probe_lines_;
    std::vector<std::shared_ptr<FakeZeroTrustStrategy>> zero_trusts_;
    std::vector<std::shared_ptr<FakeFilterMgr>> filters_;
    std::vector<std::shared_ptr<FakeDireriz>> direriz_;
    std::vector<std::shared_ptr<FakeTrafficUpload>> traffic_;
    std::vector<std::shared_ptr<FakeP2PInfoUpload>> p2p_info_;
    std::vector<std::shared_ptr<FakeAuthLocalWebServerService>> auth_;
};

}  // namespace zv_test
