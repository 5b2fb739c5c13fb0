// What the P2P manager uses of the overlay link: start and stop with the
// manager, sends, the own node name and connection tasks toward members;
// and what the link reports back. The link itself is VpnDireRiz
// (core/network/vpn_direriz.h); InertDireRizLink, for managers that run
// without the overlay, keeps the node name, starts successfully and carries
// nothing.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

// The link's callbacks, implemented by the P2P manager; called on the
// link's reactor, never under a lock of the link. They must not call back
// into the link's connection operations.
class direriz_listener {
public:
    virtual ~direriz_listener() = default;
    // 0 keeps the connection; any other value makes the link close it.
    virtual int on_direriz_connect(uint32_t connection_id, int kind, uint32_t member_id,
                                   const std::string& node_name) = 0;
    virtual void on_direriz_disconnect(uint32_t connection_id, uint32_t member_id) = 0;
};

class IVpnDireRizLink {
public:
    virtual ~IVpnDireRizLink() = default;
    // 0 on success.
    virtual int Start() = 0;
    virtual void Stop() = 0;
    virtual int Send(uint32_t connection_id, const char* frame, uint32_t length) = 0;
    virtual int SendFrame(uint32_t connection_id, uint32_t own_member_id, uint32_t member_id, const char* frame,
                          uint32_t length) = 0;
    virtual std::string GetNodeName() = 0;
    virtual void SetNodeName(const std::string& name) = 0;
    // `passive`: this client has the smaller member id, so it only checks
    // for a connection and leaves the dialling to the member.
    virtual void AddConnectTask(uint32_t member_id, const std::string& node_name, bool passive) = 0;
    // Forward envelopes dropped for naming another sender or receiver (the
    // state dump); a link that checks none has dropped none.
    virtual uint64_t DroppedEnvelopes() const { return 0; }
};

class InertDireRizLink final : public IVpnDireRizLink {
public:
    static constexpr int kNotSupported = 0xC008004;
    int Start() override { return 0; }
    void Stop() override {}
    int Send(uint32_t, const char*, uint32_t) override { return kNotSupported; }
    int SendFrame(uint32_t, uint32_t, uint32_t, const char*, uint32_t) override { return kNotSupported; }
    std::string GetNodeName() override
    {
        std::lock_guard<std::mutex> g(mu_);
        return name_;
    }
    void SetNodeName(const std::string& name) override
    {
        std::lock_guard<std::mutex> g(mu_);
        name_ = name;
    }
    void AddConnectTask(uint32_t, const std::string&, bool) override {}

private:
    std::mutex mu_;
    std::string name_;
};
