// Stacks on the in-memory network under a ManualClock, their threads pumped
// by the test itself: every schedule runs in simulated time.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/crc/crc_16.h"
#include "base/manual_clock.h"
#include "netbase/memorysocketserver.h"
#include "udplib3/tests/memory_stack.h"
#include "udplib3/udpstack.h"

namespace udptest {

using talk_base::SocketAddress;

// ServerHolder comes first among the bases so that its server exists before CUdpStack is
// constructed on it, and outlives CUdpStack on the way down. Swapping the bases would hand
// CUdpStack a pointer from an unbuilt member.
class RecordingStack : private ServerHolder, public CUdpStack {
public:
    explicit RecordingStack(talk_base::MemoryNetwork* net)
        : ServerHolder(net), CUdpStack(server.get()), ss_(server.get())
    {
        // Must be set before Open, since the stack's threads are run from the test's own thread by
        // Pump.
        SetThreadsStartedByOpen(false);
    }
    // Closes here, while the overrides and the recording vectors below still exist for any last
    // callback.
    ~RecordingStack() override { Close(); }

    struct DisconnectEvent {
        CSockItem* item;
        int reason;
    };
    struct Failed {
        void* tag;
        int code;
    };

    void OnConnectOK(CSockItem* item, int incoming) override
    {
        connected.push_back(item);
        incoming_flags.push_back(incoming);
    }
    void OnDisconnect(CSockItem* item, int reason) override { disconnects.push_back({item, reason}); }
    void OnRecieve(CSockItem*, const char* data, int length) override { received.emplace_back(data, length); }
    void OnSendOk(CSockItem*, void* tag, const char*) override { sent_ok.push_back(tag); }
    void OnSendFailed(CSockItem*, void* tag, const char*, int code, int) override { failed.push_back({tag, code}); }
    void OnRecieveUnkownMsg(const SocketAddress&, const char* data, int length) override
    {
        unknown.emplace_back(data, length);
    }
    void OnReceivePong(const SocketAddress&, const char* payload, uint32_t seq) override
    {
        // The callback passes no length, so a fixed 32 bytes are copied and the payload must be at
        // least that long.
        pongs.emplace_back(payload, 32);
        pong_seqs.push_back(seq);
    }
    void OnRecieveStraight(CSockItem*, const char* data, int length) override { straight.emplace_back(data, length); }

    // Runs every posted and due message and every due datagram of this stack.
    size_t Pump() { return PumpStackThreads(*this, *ss_, 100000); }
    // Gives the shortest wait among the three threads, or -1 when none has anything scheduled.
    // Delays of -1, 40 and 15 give 15. A thread may be null, so each is checked before use.
    int NextDelay()
    {
        int best = -1;
        for (talk_base::Thread* t : {getSocketThread(), getUserThread(), getEventThread()}) {
            if (!t) continue;
            int d = t->GetDelay();
            if (d >= 0 && (best < 0 || d < best)) best = d;
        }
        return best;
    }
    UdpSocket* sock() { return getUdpSock().get(); }

    std::vector<CSockItem*> connected;
    std::vector<int> incoming_flags;
    std::vector<DisconnectEvent> disconnects;
    std::vector<std::string> received;
    std::vector<void*> sent_ok;
    std::vector<Failed> failed;
    std::vector<std::string> unknown;
    std::vector<std::string> pongs;
    std::vector<uint32_t> pong_seqs;
    std::vector<std::string> straight;

private:
    talk_base::MemorySocketServer* ss_;
};

struct Tapped {
    SocketAddress from, to;
    std::string bytes;
    uint64_t tick;
    // The message kind is byte 5 of the header; a datagram too short to have one reports 0xff.
    uint8_t kind() const { return bytes.size() > 5 ? static_cast<uint8_t>(bytes[5]) : 0xff; }
};

// Recomputes the CRC after a test rewrote a datagram.
inline void FixCrc(std::string& b)
{
    if (b.size() < 2) return;
    // The CRC covers everything but the last two bytes and is stored low byte first: 0x1234 ends
    // the datagram as 34 12.
    const uint16_t c = Crc16(b.data(), b.size() - 2);
    b[b.size() - 2] = static_cast<char>(c & 0xff);
    b[b.size() - 1] = static_cast<char>(c >> 8);
}

class Sim {
public:
    Sim() : scope_(clock) {}
    ~Sim()
    {
        // The stacks are closed before the network, the tap's vector and the clock go, since
        // closing may still use them.
        stacks_.clear();
    }

    // Sim owns the stack, and the returned pointer stays good until Sim is destroyed. The port is
    // ignored here and takes effect in Open.
    RecordingStack* AddStack(uint16_t port, bool kcp = false, bool encryption = true)
    {
        auto s = std::make_unique<RecordingStack>(&net);
        s->SetKcpSupport(kcp);
        s->SetEncryption(encryption);
        RecordingStack* raw = s.get();
        stacks_.push_back(std::move(s));
        (void)port;
        return raw;
    }
    bool Open(RecordingStack* s, uint16_t port)
    {
        // The stack's Open can write the port it chose back into its argument, so it gets a local
        // copy that is then dropped.
        uint16_t p = port;
        return s->Open(p, SocketAddress("127.0.0.1", 0)) == 0;
    }
    void Tap()
    {
        // Only traffic sent after this call is recorded, so tests that count datagrams tap before
        // they connect.
        net.SetTap([this](const SocketAddress& from, const SocketAddress& to, const std::string& bytes) {
            tapped.push_back({from, to, bytes, clock.TickMs()});
        });
    }
    // Pumps all stacks in rounds until a whole round does nothing and no datagram is due now. One
    // round is not enough, because what one stack sends becomes work for another. Time does not
    // move here, and the round limit turns an endless exchange into a test failure.
    void PumpAll()
    {
        for (int round = 0; round < 100000; ++round) {
            size_t done = 0;
            for (auto& s : stacks_) done += s->Pump();
            if (done == 0 && net.NextDueMs() != 0) return;
        }
        ADD_FAILURE() << "pumping never settled";
    }
    // Runs `ms` of simulated time, stepping from deadline to deadline.
    void RunFor(uint64_t ms)
    {
        const uint64_t end = clock.TickMs() + ms;
        for (int guard = 0; guard < 5000000; ++guard) {
            PumpAll();
            // The next deadline is the nearest of the network's and the stacks'; a negative value
            // means nothing is scheduled.
            int64_t next = net.NextDueMs();
            for (auto& s : stacks_) {
                int d = s->NextDelay();
                if (d >= 0 && (next < 0 || d < next)) next = d;
            }
            const uint64_t now = clock.TickMs();
            // With nothing left before the end, the clock jumps straight to it and whatever falls
            // due there still runs. From tick 1000, RunFor(100) with deadlines at 1030 and 1180
            // steps to 1030, then to 1100.
            if (next < 0 || now + static_cast<uint64_t>(next) > end) {
                clock.Advance(end - now);
                PumpAll();
                return;
            }
            clock.Advance(static_cast<uint64_t>(next == 0 ? 0 : next));
            if (next == 0 && clock.TickMs() == now) {
                // Something is due now but nothing ran: move on by a tick.
                PumpAll();
                if (clock.TickMs() < end) clock.Advance(1);
            }
        }
        ADD_FAILURE() << "simulation did not reach its end";
    }
    template <class F>
    bool RunUntil(F done, uint64_t limit_ms, uint64_t step_ms = 10)
    {
        // The condition is tested between steps and once more after the last, so the time run is
        // rounded up to whole steps: a limit of 25 with steps of 10 can run 30 ms.
        for (uint64_t t = 0; t < limit_ms; t += step_ms) {
            if (done()) return true;
            RunFor(step_ms);
        }
        return done();
    }
    size_t CountKind(uint8_t kind) const
    {
        size_t n = 0;
        for (const auto& t : tapped)
            if (t.kind() == kind) ++n;
        return n;
    }

    ManualClock clock;
    // Built from clock, so it must be declared after it, and before net and the stacks so that
    // they are created with it in place.
    CScopedProcessClock scope_;
    talk_base::MemoryNetwork net{11};
    std::vector<Tapped> tapped;

private:
    std::vector<std::unique_ptr<RecordingStack>> stacks_;
};

}  // namespace udptest
