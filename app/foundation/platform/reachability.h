// Whether the machine can reach the internet at all: a default route on an
// interface that is up (rtnetlink). The web-API client asks before every
// request; tests install a FakeReachability.
#pragma once

#include <atomic>
#include <memory>

class Reachability {
public:
    virtual ~Reachability() = default;
    static std::shared_ptr<Reachability> Current();
    static std::shared_ptr<Reachability> Install(std::shared_ptr<Reachability> r);

    virtual bool IsReachable() = 0;
};

// Reads the routing tables afresh on every call (IPv4 and IPv6).
class NetlinkReachability final : public Reachability {
public:
    bool IsReachable() override;
};

class FakeReachability final : public Reachability {
public:
    explicit FakeReachability(bool reachable = true) : reachable_(reachable) {}
    bool IsReachable() override
    {
        ++calls_;
        return reachable_.load();
    }
    void Set(bool reachable) { reachable_.store(reachable); }
    int Calls() const { return calls_.load(); }

private:
    std::atomic<bool> reachable_;
    std::atomic<int> calls_{0};
};
