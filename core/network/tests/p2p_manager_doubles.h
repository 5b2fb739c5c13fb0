// Doubles around the P2P manager: the network core as the manager sees it
// (recording what it sends through the relay and what it hands up), a TCP
// side that records its calls, and request steps on a timeline the test
// moves by hand together with the manual clock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/manual_clock.h"
#include "core/network/network_interface.h"
#include "core/network/vpn_p2p_manager.h"
#include "core/network/vpn_p2p_tcp_paths.h"

namespace p2pmgr_test {

// One message the manager sent: to a member through the relay (dest != 0)
// or to the VPN server (dest == 0).
struct Sent {
    uint32_t dest = 0;
    uint32_t type = 0;
    // A copy of the bytes, so it outlives the buffer the manager passed in.
    std::vector<uint8_t> body;
};

// One Ethernet frame the manager handed up. The string is built with an explicit length, so zero
// bytes inside the frame survive and a test can still compare it with a literal.
struct Received {
    uint32_t source = 0;
    std::string frame;
    uint16_t channel = 0;
    uint8_t protocol = 0;
};

// The records are guarded by mu_, since calls may come from other threads while the test reads;
// the readers return copies for the same reason. member_id and mlink are read without the lock, so
// set them before other threads run.
class FakeP2PNetwork : public INetworkInterface {
public:
    unsigned GetMemberID() override { return member_id; }
    VpnClientSession GetSession() override
    {
        std::lock_guard<std::mutex> g(mu_);
        return session;
    }
    bool IsServerSupportMlink() override { return mlink; }
    bool IsServerSupportExtended() override { return true; }
    long SendToVPNSvr(uint32_t type, const void* data, uint32_t length) override
    {
        // Add takes mu_ itself, so it must not be called with the lock already held.
        Add({0, type, Bytes(data, length)});
        return length;
    }
    long SendIBufferToVPNSvr(IBuffer*) override { return -1; }
    long SendForwardRequest(uint32_t destination, uint32_t type, const void* data, uint32_t length) override
    {
        Sent s{destination, type, Bytes(data, length)};
        // Recorded before it is relayed, so whoever reacts to the delivery already finds the
        // message in SentOf.
        Add(s);
        // The relay is copied under the lock and called outside it: the receiver may answer at
        // once and end up back in this object, and mu_ is not recursive. With no relay set, the
        // message is just recorded.
        std::function<void(const Sent&)> wire;
        {
            std::lock_guard<std::mutex> g(mu_);
            wire = relay;
        }
        if (wire) wire(s);
        return length;
    }
    std::string GetBestP2PServer() override
    {
        std::lock_guard<std::mutex> g(mu_);
        return best_line;
    }
    void OnP2PServerError(const std::string& host, P2PErrorType type) override
    {
        std::lock_guard<std::mutex> g(mu_);
        // Host and numeric error type in one string: host "h" with type 2 gives "h/2".
        server_errors.push_back(host + "/" + std::to_string(type));
    }
    void OnConnectTypeChanged(int member) override
    {
        std::lock_guard<std::mutex> g(mu_);
        type_changes.push_back(member);
    }
    void OnLinkDiagnosePong(uint32_t member, uint32_t seq, uint32_t) override
    {
        std::lock_guard<std::mutex> g(mu_);
        // Member and sequence share one number: member 9 with seq 3 gives 9003. HasPong packs them
        // the same way, so the two must change together. Keep seq below 1000, or pairs coincide: 9
        // with 1003 equals 10 with 3.
        pongs.push_back(member * 1000 + seq);
    }
    bool OnReceiveEthernetFrame(const void* frame, unsigned long length, IBuffer*, uint32_t source, uint16_t channel,
                                uint8_t protocol) override
    {
        std::lock_guard<std::mutex> g(mu_);
        frames.push_back({source, std::string(static_cast<const char*>(frame), length), channel, protocol});
        return true;
    }

    void SetSession(const VpnClientSession& s)
    {
        std::lock_guard<std::mutex> g(mu_);
        session = s;
    }
    void SetBestLine(const std::string& line)
    {
        std::lock_guard<std::mutex> g(mu_);
        best_line = line;
    }
    void SetRelay(std::function<void(const Sent&)> fn)
    {
        std::lock_guard<std::mutex> g(mu_);
        relay = std::move(fn);
    }
    std::vector<Sent> SentOf(uint32_t type)
    {
        std::lock_guard<std::mutex> g(mu_);
        std::vector<Sent> out;
        for (const Sent& s : sent)
            if (s.type == type) out.push_back(s);
        return out;
    }
    size_t CountOf(uint32_t type) { return SentOf(type).size(); }
    std::vector<Received> Frames()
    {
        std::lock_guard<std::mutex> g(mu_);
        return frames;
    }
    std::vector<int> TypeChanges()
    {
        std::lock_guard<std::mutex> g(mu_);
        return type_changes;
    }
    bool HasPong(uint32_t member, uint32_t seq)
    {
        std::lock_guard<std::mutex> g(mu_);
        return std::find(pongs.begin(), pongs.end(), member * 1000 + seq) != pongs.end();
    }
    std::vector<std::string> ServerErrors()
    {
        std::lock_guard<std::mutex> g(mu_);
        return server_errors;
    }
    // Forgets messages and type changes but keeps frames, pongs and server errors; Clear drops
    // those too.
    void ClearSent()
    {
        std::lock_guard<std::mutex> g(mu_);
        sent.clear();
        type_changes.clear();
    }
    // Everything recorded so far.
    void Clear()
    {
        std::lock_guard<std::mutex> g(mu_);
        sent.clear();
        type_changes.clear();
        frames.clear();
        server_errors.clear();
        pongs.clear();
    }

    uint32_t member_id = 1001;
    bool mlink = true;

private:
    // A zero length gives an empty vector and reads nothing from d.
    static std::vector<uint8_t> Bytes(const void* d, uint32_t n)
    {
        const auto* p = static_cast<const uint8_t*>(d);
        return std::vector<uint8_t>(p, p + n);
    }
    void Add(Sent s)
    {
        std::lock_guard<std::mutex> g(mu_);
        sent.push_back(std::move(s));
    }

    std::mutex mu_;
    VpnClientSession session;
    std::string best_line;
    std::function<void(const Sent&)> relay;
    std::vector<Sent> sent;
    std::vector<Received> frames;
    std::vector<int> type_changes;
    std::vector<std::string> server_errors;
    std::vector<uint32_t> pongs;
};

// A TCP side whose state the test sets and whose calls it reads.
class RecordingTcpPaths : public IVpnP2PTcpPaths {
public:
    bool Init(uint32_t) override { return init_ok; }
    void Close() override { Note("Close"); }
    key16 Key() override { return key; }
    bool IsStunSuccess(uint32_t) override { return stun_success; }
    // The address noted is the one passed in: the parameters public_ip and public_port hide the
    // fields of the same names, which GetPublicAddress reports.
    uint32_t Stun(const std::string& public_ip, uint16_t public_port, const std::string&, uint16_t,
                  const std::string&, const std::string&, uint16_t, const key16&, uint32_t member_id, int) override
    {
        Note("Stun " + std::to_string(member_id) + " " + public_ip + ":" + std::to_string(public_port));
        return 0;
    }
    void CloseMbrP2P(uint32_t member_id) override { Note("CloseMbrP2P " + std::to_string(member_id)); }
    uint32_t SendP2P(uint32_t, const char*, uint32_t) override { return 0; }
    uint32_t SendP2PPing(uint32_t, uint32_t, uint32_t) override { return 0; }
    bool GetPublicAddress(std::string& ip, uint16_t& port) override
    {
        // Both outputs are written even when the result is false. An empty public_ip is how a test
        // says that no address is known.
        ip = public_ip;
        port = public_port;
        return !ip.empty();
    }
    void GetConnections(std::list<p2p_connection>& out) override { out.clear(); }
    int ConnectServer(const std::string& server, const std::string& key, const std::string&, uint16_t, uint16_t,
                      bool) override
    {
        Note("ConnectServer " + server + " " + key);
        return 0;
    }
    void CloseNetwork() override { Note("CloseNetwork"); }
    bool IsLogin() override { return logged_in; }
    uint32_t SelfFwdIndex() override
    {
        std::function<void()> once;
        {
            std::lock_guard<std::mutex> g(mu_);
            // The swap empties the hook under the lock, so it runs once even if two threads read
            // the index together. It is called unlocked, so it may use this object or set the next
            // hook, and before fwd_index is read, so it can still change the value returned.
            once.swap(on_index_read_);
        }
        if (once) once();
        return fwd_index;
    }
    // Runs `fn` once, the next time the manager reads the own TCP index
    // (while it gathers what a request or an answer carries).
    void OnNextIndexRead(std::function<void()> fn)
    {
        std::lock_guard<std::mutex> g(mu_);
        on_index_read_ = std::move(fn);
    }
    bool GetLocalAddress(std::string& ip, uint16_t& port) override
    {
        ip = local_ip;
        port = local_port;
        return !ip.empty();
    }
    uint32_t SendFwdTcp(uint32_t, const char*, uint32_t) override { return 0; }
    uint32_t SendFwdPingTcp(uint32_t, uint32_t, uint32_t) override { return 0; }
    void SetCallbacks(Callbacks c) override
    {
        std::lock_guard<std::mutex> g(mu_);
        callbacks = std::move(c);
    }
    Callbacks Get()
    {
        std::lock_guard<std::mutex> g(mu_);
        // A copy, so the test can fire a callback without holding mu_ while the manager calls back
        // into this object.
        return callbacks;
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> g(mu_);
        return calls;
    }
    size_t Count(const std::string& prefix)
    {
        std::lock_guard<std::mutex> g(mu_);
        // Matches by prefix: "Close" counts Close, CloseNetwork and CloseMbrP2P calls alike, and
        // "CloseMbrP2P 9" also counts member 90.
        return std::count_if(calls.begin(), calls.end(),
                             [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    }

    bool init_ok = true;
    bool logged_in = true;
    bool stun_success = false;
    uint32_t fwd_index = 0;
    key16 key{};
    std::string local_ip = "192.0.2.10";
    uint16_t local_port = 4100;
    std::string public_ip = "198.51.100.10";
    uint16_t public_port = 4200;

private:
    void Note(std::string s)
    {
        std::lock_guard<std::mutex> g(mu_);
        calls.push_back(std::move(s));
    }
    std::mutex mu_;
    Callbacks callbacks;
    std::vector<std::string> calls;
    std::function<void()> on_index_read_;
};

// Request steps on a timeline: Advance runs each due step at its time, in
// time order, stepping the manual clock with it.
class StepTimeline {
public:
    explicit StepTimeline(ManualClock& clock) : clock_(clock) {}

    VpnP2PManager::StepScheduler Scheduler()
    {
        // The scheduler and the handles it returns keep a pointer to this timeline, so it must
        // outlive them.
        return [this](int delay_ms, std::function<void()> fn) {
            auto handle = std::make_shared<VpnP2PManager::StepTimer>();
            // Shared by the handle and the queued step, so cancelling works whichever of the two
            // is dropped first.
            auto cancelled = std::make_shared<bool>(false);
            handle->cancel = [this, cancelled] {
                std::lock_guard<std::mutex> g(mu_);
                *cancelled = true;
            };
            std::lock_guard<std::mutex> g(mu_);
            // Due times count from the current timeline time: at 500, a delay of 200 is due at
            // 700. The sequence number keeps steps with equal due times in the order they were
            // scheduled.
            steps_.push_back({now_ + static_cast<uint64_t>(delay_ms), seq_++, std::move(fn), cancelled});
            delays.push_back(delay_ms);
            return handle;
        };
    }

    // Runs every step due within `ms`; bounded in count.
    void Advance(uint64_t ms)
    {
        // Fixed before any step runs. Steps scheduled by a running step still count: in
        // Advance(1000) from 0, a step at 300 that asks for 400 more runs its successor at 700,
        // while one asking for 800 leaves it queued for 1100.
        const uint64_t end = now_ + ms;
        // The bound ends a chain of steps that keep rescheduling themselves with no delay.
        for (int guard = 0; guard < 10000; ++guard) {
            Step next;
            {
                std::lock_guard<std::mutex> g(mu_);
                auto it = std::min_element(steps_.begin(), steps_.end(), [](const Step& a, const Step& b) {
                    return a.due != b.due ? a.due < b.due : a.seq < b.seq;
                });
                // The end is inclusive: a step due exactly at it still runs.
                if (it == steps_.end() || it->due > end) break;
                // Taken out of the list before it runs, since the step may add others and that
                // would invalidate the iterator.
                next = *it;
                steps_.erase(it);
            }
            // The clock moves first, so the step sees its own due time. Steps sharing a due time
            // leave the clock where it is.
            if (next.due > now_) {
                clock_.Advance(next.due - now_);
                now_ = next.due;
            }
            bool cancelled = false;
            {
                std::lock_guard<std::mutex> g(mu_);
                // A cancelled step stays queued until its time comes and is then dropped here. An
                // earlier step can thus still cancel a later one within the same Advance.
                cancelled = *next.cancelled;
            }
            // Called without the lock, because the step may schedule or cancel, and both take mu_.
            if (!cancelled) next.fn();
        }
        // Covers the rest after the last step, so the clock moves by ms in total: with the last
        // step at 700 of 1000, 300 remain.
        if (end > now_) {
            clock_.Advance(end - now_);
            now_ = end;
        }
    }
    uint64_t now() const { return now_; }
    size_t Pending()
    {
        std::lock_guard<std::mutex> g(mu_);
        size_t n = 0;
        // Adds one for each step not cancelled; cancelled ones may still sit in the list.
        for (const Step& s : steps_) n += !*s.cancelled;
        return n;
    }

    // Each delay asked for, in order, including those of steps cancelled later.
    std::vector<int> delays;

private:
    struct Step {
        uint64_t due = 0;
        uint64_t seq = 0;
        std::function<void()> fn;
        std::shared_ptr<bool> cancelled;
    };
    ManualClock& clock_;
    std::mutex mu_;
    std::vector<Step> steps_;
    uint64_t now_ = 0;
    uint64_t seq_ = 0;
};

}  // namespace p2pmgr_test
