// An in-memory datagram path between two pseudo-TCP ends on a simulated clock:
// it loses, delays, reorders and duplicates datagrams as configured, and
// answers "too large" above its MTU. Shared by the tests and the benchmark.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "netbase/pseudotcp.h"

namespace pseudotcp_test {

struct LinkConfig {
    double loss = 0;          // fraction of datagrams dropped
    double duplicate = 0;     // fraction delivered twice
    uint32_t delay_ms = 10;   // one way
    uint32_t jitter_ms = 0;   // extra random delay, which reorders datagrams
    size_t mtu = 65535;       // larger datagrams get "too large"
    uint32_t seed = 1;
};

class Link;

// One end: the stream, what it received, and the notifications it got.
class End : public cricket::IPseudoTcpNotify {
public:
    End(Link& link, int index, uint32_t conv);

    void OnTcpOpen(cricket::PseudoTcp*) override { ++opened; }
    void OnTcpReadable(cricket::PseudoTcp*) override { ++readable; }
    void OnTcpWriteable(cricket::PseudoTcp*) override { ++writeable; }
    void OnTcpClosed(cricket::PseudoTcp*, uint32_t error) override
    {
        ++closed;
        close_error = error;
    }
    WriteResult TcpWritePacket(cricket::PseudoTcp*, const char* buffer, size_t len) override;

    // Reads everything the stream holds into `received`.
    void Drain()
    {
        char buf[16384];
        for (;;) {
            int n = tcp.Recv(buf, sizeof buf);
            if (n <= 0) break;
            received.append(buf, static_cast<size_t>(n));
        }
    }
    // Queues as much of `outgoing` as the stream takes.
    void Pump()
    {
        while (sent < outgoing.size()) {
            int n = tcp.Send(outgoing.data() + sent, outgoing.size() - sent);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
    }

    Link& link;
    int index;
    cricket::PseudoTcp tcp;
    int opened = 0, readable = 0, writeable = 0, closed = 0;
    uint32_t close_error = 0;
    std::string received;
    std::string outgoing;
    size_t sent = 0;
    bool auto_drain = true;
    bool auto_pump = true;
    // Every datagram this end handed to the link, delivered or not.
    std::vector<std::string> written;
    // Answer given instead of delivering; WR_SUCCESS delivers normally.
    std::function<WriteResult(const std::string&)> intercept;
};

class Link {
public:
    explicit Link(LinkConfig config = {}, uint32_t conv = 1)
        : config_(config), rng_(config.seed), a(*this, 0, conv), b(*this, 1, conv)
    {
    }

    uint32_t Now() const { return now_; }
    End& peer_of(const End& e) { return e.index == 0 ? b : a; }

    cricket::IPseudoTcpNotify::WriteResult Write(End& from, const char* data, size_t len)
    {
        from.written.emplace_back(data, len);
        if (from.intercept) {
            auto r = from.intercept(from.written.back());
            if (r != cricket::IPseudoTcpNotify::WR_SUCCESS) return r;
        }
        if (len > config_.mtu) return cricket::IPseudoTcpNotify::WR_TOO_LARGE;
        if (!deliver_) return cricket::IPseudoTcpNotify::WR_SUCCESS;
        ++datagrams;
        if (chance(config_.loss)) {
            ++dropped;
            return cricket::IPseudoTcpNotify::WR_SUCCESS;
        }
        int copies = chance(config_.duplicate) ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            uint32_t at = now_ + config_.delay_ms + (config_.jitter_ms ? rng_() % (config_.jitter_ms + 1) : 0);
            queue_.emplace(std::make_pair(at, order_++), Datagram{1 - from.index, std::string(data, len)});
        }
        return cricket::IPseudoTcpNotify::WR_SUCCESS;
    }

    // Hand-made datagrams go straight to an end, as if they had just arrived.
    bool Inject(End& to, const std::string& datagram) { return to.tcp.NotifyPacket(datagram.data(), datagram.size()); }

    // Stops delivering (datagrams are still recorded in `written`).
    void SetDelivering(bool on) { deliver_ = on; }

    // Runs the two ends until `done` holds, the simulated time passes `max_ms`
    // or `max_steps` events have been handled. Returns whether `done` held.
    bool Run(const std::function<bool()>& done, uint32_t max_ms = 600000, size_t max_steps = 5000000)
    {
        uint32_t deadline = now_ + max_ms;
        for (size_t step = 0; step < max_steps; ++step) {
            Service();
            if (done()) return true;
            uint32_t next = deadline;
            if (!queue_.empty()) next = std::min(next, queue_.begin()->first.first);
            for (End* e : {&a, &b}) {
                long t = 0;
                e->tcp.GetNextClock(now_, t);
                if (e->tcp.State() != cricket::PseudoTcp::TCP_CLOSED)
                    next = std::min<uint32_t>(next, now_ + static_cast<uint32_t>(std::max(t, 0L)));
            }
            if (talk_base_later(deadline, next) || (now_ == deadline && next == deadline)) return done();
            now_ = std::max(now_, next);
            while (!queue_.empty() && queue_.begin()->first.first <= now_) {
                Datagram d = std::move(queue_.begin()->second);
                queue_.erase(queue_.begin());
                End& to = d.to == 0 ? a : b;
                to.tcp.NotifyPacket(d.bytes.data(), d.bytes.size());
                Service();
            }
            for (End* e : {&a, &b}) {
                long t = 0;
                e->tcp.GetNextClock(now_, t);
                if (t <= 0) e->tcp.NotifyClock(now_);
            }
        }
        return done();
    }

    // Moves the clock without delivering anything.
    void Advance(uint32_t ms) { now_ += ms; }

    size_t datagrams = 0, dropped = 0;

private:
    struct Datagram {
        int to;
        std::string bytes;
    };
    static bool talk_base_later(uint32_t deadline, uint32_t t) { return static_cast<int32_t>(t - deadline) > 0; }
    bool chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    void Service()
    {
        for (End* e : {&a, &b}) {
            if (e->tcp.State() != cricket::PseudoTcp::TCP_ESTABLISHED) continue;
            if (e->auto_pump) e->Pump();
            if (e->auto_drain) e->Drain();
        }
    }

    LinkConfig config_;
    std::mt19937 rng_;
    uint32_t now_ = 1000;  // 0 means "not set" to several of the stream's timers
    uint64_t order_ = 0;
    bool deliver_ = true;
    std::multimap<std::pair<uint32_t, uint64_t>, Datagram> queue_;

public:
    End a;
    End b;
};

inline End::End(Link& l, int i, uint32_t conv) : link(l), index(i), tcp(this, conv, [&l] { return l.Now(); }) {}

inline cricket::IPseudoTcpNotify::WriteResult End::TcpWritePacket(cricket::PseudoTcp*, const char* buffer,
                                                                  size_t len)
{
    return link.Write(*this, buffer, len);
}

// A hand-made segment in the wire layout.
inline std::string Segment(uint32_t conv, uint32_t seq, uint32_t ack, uint8_t flags, uint16_t wnd, uint32_t tsval,
                           uint32_t tsecr, const std::string& data = {})
{
    std::string s(24, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    put32(0, conv);
    put32(4, seq);
    put32(8, ack);
    s[13] = static_cast<char>(flags);
    s[14] = static_cast<char>(wnd >> 8);
    s[15] = static_cast<char>(wnd);
    put32(16, tsval);
    put32(20, tsecr);
    return s + data;
}

inline uint32_t Field32(const std::string& d, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(d[at + i]);
    return v;
}
inline uint16_t Window(const std::string& d) { return static_cast<uint16_t>((uint8_t(d[14]) << 8) | uint8_t(d[15])); }
inline uint8_t Flags(const std::string& d) { return static_cast<uint8_t>(d[13]); }

}  // namespace pseudotcp_test
