#include "platform/tun/linux_tun.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/logger/flogger.h"
#include "platform/netlink/rtnetlink.h"

namespace zv::platform {

bool LinuxTun::Open(TunMode mode, const std::string& pattern)
{
    if (IsOpen()) return false;
    if (pattern.size() >= IFNAMSIZ) return false;
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        LOG_ERROR("[LinuxTun] open /dev/net/tun failed: %s", std::strerror(errno));
        return false;
    }
    ifreq ifr{};
    ifr.ifr_flags = static_cast<short>((mode == TunMode::kTun ? IFF_TUN : IFF_TAP) | IFF_NO_PI);
    std::memcpy(ifr.ifr_name, pattern.data(), pattern.size());
    if (::ioctl(fd, TUNSETIFF, &ifr) != 0) {
        LOG_ERROR("[LinuxTun] TUNSETIFF %s failed: %s", pattern.c_str(), std::strerror(errno));
        ::close(fd);
        return false;
    }
    ifr.ifr_name[IFNAMSIZ - 1] = '\0';
    return Adopt(fd, ifr.ifr_name);
}

int LinuxTun::Index() const { return name_.empty() ? 0 : static_cast<int>(::if_nametoindex(name_.c_str())); }

bool LinuxTun::SetAddress(uint32_t addr, uint32_t mask)
{
    const int prefix = MaskPrefixLength(mask);
    if (prefix < 0) {
        LOG_ERROR("[LinuxTun] refused netmask 0x%08x of %s: its ones are not contiguous", ntohl(mask), name_.c_str());
        return false;
    }
    const int index = Index();
    if (index <= 0) return false;
    RtNetlink nl;
    NetlinkMessage msg(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE);
    ifaddrmsg ifa{};
    ifa.ifa_family = AF_INET;
    ifa.ifa_prefixlen = static_cast<unsigned char>(prefix);
    ifa.ifa_index = static_cast<unsigned>(index);
    msg.AddBody(ifa);
    msg.AddAttr(IFA_LOCAL, addr);
    msg.AddAttr(IFA_ADDRESS, addr);
    const int err = nl.Request(msg);
    if (err != 0) LOG_ERROR("[LinuxTun] set address of %s failed: %s", name_.c_str(), std::strerror(err));
    return err == 0;
}

int LinuxTun::ChangeLink(std::optional<uint32_t> mtu, bool up)
{
    const int index = Index();
    if (index <= 0) return -1;
    RtNetlink nl;
    NetlinkMessage msg(RTM_NEWLINK, 0);
    ifinfomsg ifi{};
    ifi.ifi_family = AF_UNSPEC;
    ifi.ifi_index = index;
    if (up) ifi.ifi_flags = ifi.ifi_change = IFF_UP;
    msg.AddBody(ifi);
    if (mtu) msg.AddAttr(IFLA_MTU, *mtu);
    return nl.Request(msg);
}

bool LinuxTun::SetMtu(unsigned mtu)
{
    const int err = ChangeLink(static_cast<uint32_t>(mtu), false);
    if (err > 0) LOG_ERROR("[LinuxTun] set mtu %u of %s failed: %s", mtu, name_.c_str(), std::strerror(err));
    return err == 0;
}

bool LinuxTun::SetUp()
{
    const int err = ChangeLink(std::nullopt, true);
    if (err > 0) LOG_ERROR("[LinuxTun] set %s up failed: %s", name_.c_str(), std::strerror(err));
    return err == 0;
}

}  // namespace zv::platform
