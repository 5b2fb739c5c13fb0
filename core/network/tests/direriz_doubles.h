// Doubles around the overlay link: a listener that records what the link
// announces, and a scene of two links on loopback, each with its own test
// overlay, meeting through one hub.
#pragma once

#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/network/tests/p2p_manager_doubles.h"
#include "core/network/tests/raw_tcp_peer.h"
#include "core/network/vpn_direriz.h"
#include "testing/overlay/test_overlay.h"

namespace direriz_test {

struct Announce {
    bool connect = false;
    uint32_t conn_id = 0;
    int type = 0;
    uint32_t member = 0;
    std::string node;
};

class RecordingDireRizListener : public direriz_listener {
public:
    int on_direriz_connect(uint32_t conn_id, int type, uint32_t member, const std::string& node) override
    {
        std::lock_guard<std::mutex> g(mu_);
        events_.push_back({true, conn_id, type, member, node});
        return answer;
    }
    void on_direriz_disconnect(uint32_t conn_id, uint32_t member) override
    {
        std::lock_guard<std::mutex> g(mu_);
        events_.push_back({false, conn_id, 0, member, std::string()});
    }
    std::vector<Announce> Events()
    {
        std::lock_guard<std::mutex> g(mu_);
        return events_;
    }
    size_t Connects()
    {
        size_t n = 0;
        for (const Announce& a : Events()) n += a.connect;
        return n;
    }
    size_t Disconnects()
    {
        size_t n = 0;
        for (const Announce& a : Events()) n += !a.connect;
        return n;
    }
    // The last connect announced, or one with conn_id 0.
    Announce LastConnect()
    {
        Announce last;
        for (const Announce& a : Events())
            if (a.connect) last = a;
        return last;
    }

    std::atomic<int> answer{0};

private:
    std::mutex mu_;
    std::vector<Announce> events_;
};

// The member table as the link asks it: member id -> overlay node name.
class NodeBook {
public:
    void Set(uint32_t member, const std::string& node)
    {
        std::lock_guard<std::mutex> g(mu_);
        nodes_[member] = node;
    }
    std::string Get(uint32_t member)
    {
        std::lock_guard<std::mutex> g(mu_);
        auto it = nodes_.find(member);
        return it == nodes_.end() ? std::string() : it->second;
    }
    std::function<std::string(uint32_t)> Lookup()
    {
        return [this](uint32_t m) { return Get(m); };
    }

private:
    std::mutex mu_;
    std::map<uint32_t, std::string> nodes_;
};

// Link settings for tests: free loopback ports, this process's user as the
// only peer.
inline VpnDireRiz::Settings TestSettings(uint16_t listen_port, uint16_t overlay_port, NodeBook& book)
{
    VpnDireRiz::Settings s;
    s.listen_port = listen_port;
    s.dst_port = listen_port;
    s.overlay_port = overlay_port;
    s.peer_uid = static_cast<int64_t>(::getuid());
    s.member_node = book.Lookup();
    return s;
}

// One member's side: its network double, listener, member table and link.
struct Side {
    p2pmgr_test::FakeP2PNetwork network;
    RecordingDireRizListener listener;
    NodeBook book;
    std::unique_ptr<VpnDireRiz> link;
};

}  // namespace direriz_test
