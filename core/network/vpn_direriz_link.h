// What the P2P manager uses of the overlay link: start and stop with the
// manager, sends, the own node name and connection tasks toward members.
// Until the overlay link is built in, InertDireRizLink keeps the node name,
// starts successfully and carries nothing.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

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
    virtual void AddConnectTask(uint32_t member_id, const std::string& node_name, bool initiator) = 0;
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
