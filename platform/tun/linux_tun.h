// The Linux TUN/TAP device: /dev/net/tun without packet information, and the
// interface's address, MTU and up flag set over rtnetlink with the kernel's
// acknowledgement. Closing the descriptor removes the interface.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/tun/fd_tun_device.h"

namespace zv::platform {

class LinuxTun : public FdTunDevice {
public:
    bool Open(TunMode mode, const std::string& pattern) override;
    bool SetAddress(uint32_t addr, uint32_t mask) override;
    bool SetMtu(unsigned mtu) override;
    bool SetUp() override;

private:
    int Index() const;
    // One link change over rtnetlink: the MTU when given, the up flag when
    // `up`. 0 when done, the errno of a refusal, -1 without an interface.
    int ChangeLink(std::optional<uint32_t> mtu, bool up);
};

}  // namespace zv::platform
