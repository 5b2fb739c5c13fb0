// What a P2P-server session asks of the gateway's port mapping: map the
// public port it was seen on to its local socket, and drop the mappings
// again. The session owns one; until a gateway client is wired in, the
// inert one maps nothing.
#pragma once

#include <cstdint>
#include <memory>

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
