// What a P2P-server session asks of the gateway's port mapping: map the
// public port it was seen on to its local socket, and drop the mappings
// again. The session owns one, made by the factory the daemon installs at
// start-up; without one (tests, tools) the inert one maps nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

class IUPnPManager {
public:
    virtual ~IUPnPManager() = default;
    // Wants the mapping external_port -> internal_ip:internal_port for
    // `protocol` ("UDP"); the mapping is made in the background.
    virtual bool AddNat(uint16_t external_port, const char* internal_ip, uint16_t internal_port,
                        const char* protocol) = 0;
    // Forgets every wanted mapping and removes what was made.
    virtual void Close() = 0;
};

class InertUPnPManager final : public IUPnPManager {
public:
    bool AddNat(uint16_t, const char*, uint16_t, const char*) override { return true; }
    void Close() override {}
};

inline std::shared_ptr<IUPnPManager> MakeInertUPnPManager() { return std::make_shared<InertUPnPManager>(); }

using UPnPManagerFactory = std::function<std::shared_ptr<IUPnPManager>()>;

namespace upnp_detail {
inline std::mutex& FactoryLock()
{
    static std::mutex mu;
    return mu;
}
inline UPnPManagerFactory& Factory()
{
    static UPnPManagerFactory f;
    return f;
}
}  // namespace upnp_detail

// Installs the factory of every later session's port mapping (empty: the inert one).
inline void SetUPnPManagerFactory(UPnPManagerFactory factory)
{
    std::lock_guard<std::mutex> g(upnp_detail::FactoryLock());
    upnp_detail::Factory() = std::move(factory);
}

// A session's port mapping: the installed factory's, else the inert one.
inline std::shared_ptr<IUPnPManager> MakeSessionUPnPManager()
{
    UPnPManagerFactory f;
    {
        std::lock_guard<std::mutex> g(upnp_detail::FactoryLock());
        f = upnp_detail::Factory();
    }
    std::shared_ptr<IUPnPManager> m = f ? f() : nullptr;
    return m ? m : MakeInertUPnPManager();
}
