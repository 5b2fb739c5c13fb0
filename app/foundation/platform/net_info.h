// The machine's interface addresses as the login requests report them: one
// narrow interface, the Linux implementation (getifaddrs and the routing
// table) and a fake whose list a test fills.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct NetInterfaceAddress {
    std::string name;  // the interface's name ("eth0")
    bool up = false;
    int family = 0;       // AF_INET or AF_INET6
    std::string address;  // dotted quad or the standard IPv6 text
    std::string netmask{};  // the same form; empty when the system gave none
};

class INetInfo {
public:
    virtual ~INetInfo() = default;
    // Every interface address in the system's order; none when the list
    // cannot be read.
    virtual std::optional<std::vector<NetInterfaceAddress>> InterfaceAddresses() = 0;
    // The interface of the best default route; empty for none.
    virtual std::string DefaultRouteInterface() = 0;
};

class LinuxNetInfo final : public INetInfo {
public:
    std::optional<std::vector<NetInterfaceAddress>> InterfaceAddresses() override;
    std::string DefaultRouteInterface() override;
};

class FakeNetInfo final : public INetInfo {
public:
    std::optional<std::vector<NetInterfaceAddress>> InterfaceAddresses() override { return addresses; }
    std::string DefaultRouteInterface() override { return default_interface; }

    std::optional<std::vector<NetInterfaceAddress>> addresses = std::vector<NetInterfaceAddress>{};
    std::string default_interface;
};

// The process's provider: the machine's unless a test installed another.
INetInfo& NetInfo();
// Installs `info` (not owned); null restores the machine's.
void SetNetInfo(INetInfo* info);
