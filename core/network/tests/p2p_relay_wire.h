// The relay between two P2P managers in one process: each forward request
// one manager sends reaches the other's receive handler, in order, on a
// thread of its own, as the network core hands them over on its reactor.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/services/p2p_services.h"
#include "minivpn/p2p/p2p_negotiation_msg.h"

namespace p2pmgr_test {

// What the network core does with a forward message's inner message.
inline bool Dispatch(IVpnP2PManager& m, uint32_t sender, uint32_t type, const std::vector<uint8_t>& body)
{
    const char* d = reinterpret_cast<const char*>(body.data());
    const uint32_t n = static_cast<uint32_t>(body.size());
    switch (type) {
    case p2p_negotiation::kReqUdp:
    case p2p_negotiation::kReqUdpAlt: return m.OnPassP2pCntRequest(sender, d, n, 0);
    case p2p_negotiation::kReqTcp: return m.OnPassP2pCntRequest(sender, d, n, 1);
    case p2p_negotiation::kResUdp: return m.OnPassP2pCntResponse(sender, d, n, 0);
    case p2p_negotiation::kResTcp: return m.OnPassP2pCntResponse(sender, d, n, 1);
    case p2p_negotiation::kIndexReq: return m.OnPassP2PSvrIdxReq(sender, d, n);
    case p2p_negotiation::kIndexRes: return m.OnPassP2PSvrIdxRes(sender, d, n);
    case p2p_negotiation::kDisconnect: return m.OnPassP2PDisconnectNotify(sender, d, n);
    case p2p_negotiation::kNodeNameReq: return m.OnPassDirerizNameReq(sender, d, n);
    case p2p_negotiation::kNodeNameRes: return m.OnPassDirerizNameRes(sender, d, n);
    default: return false;
    }
}

// The relay between the two: messages in order, on one thread.
class RelayWire {
public:
    RelayWire() : worker_([this] { Loop(); }) {}
    ~RelayWire()
    {
        {
            std::lock_guard<std::mutex> g(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        worker_.join();
    }
    void Carry(std::function<void()> fn)
    {
        {
            std::lock_guard<std::mutex> g(mu_);
            queue_.push_back(std::move(fn));
        }
        cv_.notify_all();
    }

private:
    void Loop()
    {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> g(mu_);
                cv_.wait(g, [&] { return stop_ || !queue_.empty(); });
                if (stop_) return;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stop_ = false;
    std::thread worker_;
};

}  // namespace p2pmgr_test
