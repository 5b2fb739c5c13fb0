// Test doubles of the network core's surroundings: a listener that records
// every event, a virtual-interface driver that records what it is asked, and
// a relay stream handle that keeps every message sent through it. All are
// safe to use from the core's reactor while the test thread reads them.
#pragma once

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/manual_clock.h"
#include "base/task.h"
#include "core/network/network_listener.h"
#include "core/network/vpn_stream_handle.h"
#include "testing/fakes/call_log.h"
#include "netlibs/reactor/reactor.h"
#include "vpn/utun/vpn_ethernet_driver.h"
#include "vpn/vpn_public_func.h"

namespace zv_test {

// An Ethernet frame of `len` bytes carrying an IPv4 packet from `src_ip`
// (dotted) to `dst_ip`, the rest filled with `fill`.
inline std::string Ipv4Frame(const uint8_t dst_mac[6], const uint8_t src_mac[6], const char* src_ip,
                             const char* dst_ip, size_t len, char fill = 'p')
{
    std::string f(len < 34 ? 34 : len, fill);
    std::memcpy(f.data(), dst_mac, 6);
    std::memcpy(f.data() + 6, src_mac, 6);
    f[12] = 0x08;
    f[13] = 0x00;
    f[14] = 0x45;
    const uint32_t s = inet_addr(src_ip), d = inet_addr(dst_ip);
    std::memcpy(f.data() + 26, &s, 4);
    std::memcpy(f.data() + 30, &d, 4);
    f.resize(len);
    return f;
}

// The output address toward IPv4 targets is loopback and there is none
// toward IPv6 ones, so the join request carries no extension text. Undone by
// VpnIPHelper::SetProbe(nullptr).
inline void UseLoopbackOutputAddress()
{
    VpnIPHelper::SetProbe([](const char* destination, std::string& ip) {
        if (std::strchr(destination, ':')) return false;
        ip = "127.0.0.1";
        return true;
    });
}

// How long the waits below give a condition by default: generous, since a
// sanitizer build on a small, busy machine runs many times slower; a wait
// that holds returns as soon as it does.
constexpr int kDefaultWaitMs = 30000;

// Waits (bounded, polling) until `done` holds.
inline bool WaitUntil(const std::function<bool()>& done, int timeout_ms = kDefaultWaitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs `fn` on the reactor's worker and waits for it; a manual clock the
// reactor runs on is settled so the post runs at once.
inline bool RunOnReactor(CReactor& reactor, const std::function<void()>& fn, ManualClock* clock = nullptr)
{
    std::atomic<bool> done{false};
    reactor.SetTimer(MakeTask([&] {
                         fn();
                         done = true;
                     }),
                     0, true);
    if (clock) clock->Settle();
    return WaitUntil([&] { return done.load(); });
}

class RecordingNetworkListener : public INetworkListener {
public:
    void OnVNCLoad() override { calls.Add("OnVNCLoad"); }
    void OnVNCInit(int r) override { calls.Add("OnVNCInit", r); }
    void OnVpnConnectBegin() override { calls.Add("OnVpnConnectBegin"); }
    void OnVpnConnectOk() override { calls.Add("OnVpnConnectOk"); }
    void OnVpnJoinGroupFail(uint32_t code) override { calls.Add("OnVpnJoinGroupFail", code); }
    void OnVpnNetworkSuccess(uint32_t ip, uint16_t port) override { calls.Add("OnVpnNetworkSuccess", ip, port); }
    void OnVpnNetworkDisconnect(uint32_t reason, bool initiative, bool reconnect, int delay, uint32_t code) override
    {
        calls.Add("OnVpnNetworkDisconnect", reason, initiative, reconnect, delay, code);
        if (on_disconnect) on_disconnect();
    }
    void OnVpnMemberUpdateStart() override { calls.Add("OnVpnMemberUpdateStart"); }
    void OnVpnMemberUpdateEnd(uint32_t n) override { calls.Add("OnVpnMemberUpdateEnd", n); }
    void OnVpnAllGroupUpdate(const std::vector<VpnNetGroup>& g) override
    {
        std::string names;
        for (const VpnNetGroup& x : g) names += std::to_string(x.id) + "/" + std::to_string(x.pid) + "/" + x.name + ";";
        calls.Add("OnVpnAllGroupUpdate", names);
    }
    void OnVpnAllMemberUpdate(const std::list<MyVPNGrpMbr>& m) override { calls.Add("OnVpnAllMemberUpdate", m.size()); }
    void OnMemerDeleteEvent(const VPNGroupMember& m) override { calls.Add("OnMemerDeleteEvent", m.id); }
    void OnMemerInsertEvent(const VPNGroupMember& m) override { calls.Add("OnMemerInsertEvent", m.id); }
    void OnMemerUpdateEvent(const VPNGroupMember& m, uint32_t old, bool changed) override
    {
        calls.Add("OnMemerUpdateEvent", m.id, old, changed);
    }
    void OnNetGroupDeleteEvent(const VpnNetGroup& g) override { calls.Add("OnNetGroupDeleteEvent", g.id); }
    void OnNetGroupInsertEvent(const VpnNetGroup& g) override { calls.Add("OnNetGroupInsertEvent", g.id); }
    void OnNetGroupUpdateEvent(const VpnNetGroup& g, uint32_t old, bool changed) override
    {
        calls.Add("OnNetGroupUpdateEvent", g.id, old, changed);
    }
    void OnVpnUdateStrategies(const std::string& t) override { calls.Add("OnVpnUdateStrategies", t); }
    void OnVpnNetResouceUpdate(const std::string& t) override { calls.Add("OnVpnNetResouceUpdate", t); }
    void OnVPNConnectTypeChanged(int id, int old, EConnectType t) override
    {
        calls.Add("OnVPNConnectTypeChanged", id, old, t);
    }
    void OnLinkDiagnoseUpload(const Json::Value& v) override { calls.Add("OnLinkDiagnoseUpload", v.toStyledString()); }
    void OnVpnMemberMemoChanged(const std::string& n) override { calls.Add("OnVpnMemberMemoChanged", n); }
    void OnUpdateBypassInfo(const std::vector<BYPASS_ROUTE>& r) override { calls.Add("OnUpdateBypassInfo", r.size()); }
    void OnUpdateGroupName(const std::string& n) override { calls.Add("OnUpdateGroupName", n); }
    void OnUpdateMemberAttribute(const std::string& hex) override { calls.Add("OnUpdateMemberAttribute", hex); }
    void OnPromptMessage(uint16_t type, const std::string& title, const std::string& message, int content,
                         int position) override
    {
        calls.Add("OnPromptMessage", type, title, message, content, position);
    }
    void OnNotifyChangeForwardServer(uint32_t id, const std::string& a, uint16_t p, uint16_t lp) override
    {
        calls.Add("OnNotifyChangeForwardServer", id, a, p, lp);
    }
    void OnNotifyChangeForwardServerEx(uint32_t id, const fwd_svr_startup_base* v4, const fwd_svr_startup_base* v6,
                                       const fwd_svr_startup_base*, const fwd_svr_startup_base*) override
    {
        calls.Add("OnNotifyChangeForwardServerEx", id, v4 ? v4->addr + ":" + std::to_string(v4->port) : "-",
                  v6 ? v6->addr + ":" + std::to_string(v6->port) : "-");
    }
    void OnP2PModuleRunning(const std::string& u, const std::string& t, uint16_t up, uint16_t tp) override
    {
        calls.Add("OnP2PModuleRunning", u, t, up, tp);
    }
    void OnVpnNetworkPhase(ERunningPhase p, ERunningPhaseStatus s) override { calls.Add("OnVpnNetworkPhase", p, s); }

    // The arguments of the calls named `op`, each joined by commas.
    std::vector<std::string> Args(const std::string& op) const
    {
        std::vector<std::string> out;
        for (const RecordedCall& c : calls.All()) {
            if (c.op != op) continue;
            std::string joined;
            for (size_t i = 0; i < c.args.size(); ++i) joined += (i ? "," : "") + c.args[i];
            out.push_back(joined);
        }
        return out;
    }
    size_t Count(const std::string& op) const { return Args(op).size(); }
    bool WaitFor(const std::string& op, size_t n = 1, int timeout_ms = kDefaultWaitMs) const
    {
        return WaitUntil([&] { return Count(op) >= n; }, timeout_ms);
    }

    CallLog calls;
    std::function<void()> on_disconnect;
};

// What fake drivers were asked, kept apart from the drivers so a test can
// read it after the network core released its driver.
struct FakeDriverLog {
    CallLog calls;
    bool run_result = true;
    std::vector<std::string> Frames()
    {
        std::lock_guard<std::mutex> l(m);
        return frames;
    }
    std::vector<IVncEventListener*> Listeners()
    {
        std::lock_guard<std::mutex> l(m);
        return listeners;
    }
    // When each frame was handed to the driver (steady clock), in order.
    std::vector<std::chrono::steady_clock::time_point> Written()
    {
        std::lock_guard<std::mutex> l(m);
        return written;
    }
    std::mutex m;
    std::vector<std::string> frames;
    std::vector<std::chrono::steady_clock::time_point> written;
    std::vector<IVncEventListener*> listeners;  // the frame listeners added and not removed
    // Frames handed as buffers whose bytes are exactly the frame (the form
    // the driver can write its device prefix into in place).
    std::atomic<int> buffer_frames{0};
};

class FakeEthernetDriver : public IVpnEthernetDriver {
public:
    explicit FakeEthernetDriver(std::shared_ptr<FakeDriverLog> log) : log_(std::move(log)) {}
    bool Run(const _MACADDR& mac, SimulateDHCP* dhcp, const char* name, unsigned mtu) override
    {
        log_->calls.Add("Run", mac.to_string(), dhcp ? dhcp->ip : 0u, name ? name : "", mtu);
        return log_->run_result;
    }
    bool Stop() override
    {
        log_->calls.Add("Stop");
        return true;
    }
    bool WriteFrame(IBuffer* frame) override
    {
        log_->buffer_frames++;
        return Keep(frame->GetPointer(), frame->GetSize());
    }
    bool WriteFrame(const char* data, unsigned len) override { return Keep(data, len); }
    void AddEventListener(IVncEventListener* l) override
    {
        log_->calls.Add("AddEventListener");
        std::lock_guard<std::mutex> g(log_->m);
        log_->listeners.push_back(l);
    }
    void RemoveEventListener(IVncEventListener* l) override
    {
        log_->calls.Add("RemoveEventListener");
        std::lock_guard<std::mutex> g(log_->m);
        log_->listeners.erase(std::remove(log_->listeners.begin(), log_->listeners.end(), l), log_->listeners.end());
    }
    void Debug(std::ostream&) override {}
    bool UpdateFirewallRules(const std::string& rules) override
    {
        log_->calls.Add("UpdateFirewallRules", rules);
        return true;
    }

private:
    bool Keep(const char* d, uint64_t n)
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> l(log_->m);
        log_->frames.emplace_back(d, n);
        log_->written.push_back(now);
        return true;
    }
    std::shared_ptr<FakeDriverLog> log_;
};

// A relay stream that keeps what is sent; a test makes it disconnect.
class FakeStreamHandle : public VpnStreamHandle, public CReference {
public:
    ZV_IMPLEMENT_REFERENCE
    int64_t Send(IBuffer* buffer, uint64_t length) override
    {
        std::lock_guard<std::mutex> l(m_);
        sent_.emplace_back(buffer->GetPointer(), length);
        buffers_.emplace_back(buffer);
        return static_cast<int64_t>(length);
    }
    // The buffers themselves, in order.
    std::vector<CRefObj<IBuffer>> Buffers()
    {
        std::lock_guard<std::mutex> l(m_);
        return buffers_;
    }
    bool DisConnect() override
    {
        disconnects++;
        return true;
    }
    bool HadConnected() override { return true; }
    std::string GetPeerName() override { return "127.0.0.1:1"; }
    void Detach() override { detached = true; }
    std::vector<std::string> Sent()
    {
        std::lock_guard<std::mutex> l(m_);
        return sent_;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> l(m_);
        sent_.clear();
        buffers_.clear();
    }
    std::atomic<int> disconnects{0};
    std::atomic<bool> detached{false};

private:
    std::mutex m_;
    std::vector<std::string> sent_;
    std::vector<CRefObj<IBuffer>> buffers_;
};

}  // namespace zv_test
