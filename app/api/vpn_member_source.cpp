#include "app/api/vpn_member_source.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <climits>
#include <utility>

namespace {

class InertMemberSource final : public RuzVpnMemberSource {
public:
    VpnMemberIndex memberSource_sn() const override { return nullptr; }
};

std::mutex& slotMutex()
{
    static std::mutex mu;
    return mu;
}

std::shared_ptr<RuzVpnMemberSource>& sourceSlot()
{
    static std::shared_ptr<RuzVpnMemberSource> slot = std::make_shared<InertMemberSource>();
    return slot;
}

std::shared_ptr<VYNIPSegmentConfig>& configSlot()
{
    static std::shared_ptr<VYNIPSegmentConfig> slot = std::make_shared<VYNIPSegmentConfig>();
    return slot;
}

}  // namespace

std::shared_ptr<RuzVpnMemberSource> RuzVpnMemberSource::shared()
{
    std::lock_guard g(slotMutex());
    return sourceSlot();
}

std::shared_ptr<RuzVpnMemberSource> RuzVpnMemberSource::install(std::shared_ptr<RuzVpnMemberSource> source)
{
    std::lock_guard g(slotMutex());
    if (!source) source = std::make_shared<InertMemberSource>();
    return std::exchange(sourceSlot(), std::move(source));
}

VpnMemberIndex FakeVpnMemberSource::memberSource_sn() const
{
    std::lock_guard g(mu_);
    return index_;
}

void FakeVpnMemberSource::set(std::map<std::string, VpnMember> members)
{
    auto index = std::make_shared<const std::map<std::string, VpnMember>>(std::move(members));
    std::lock_guard g(mu_);
    index_ = std::move(index);
}

void FakeVpnMemberSource::clear()
{
    std::lock_guard g(mu_);
    index_ = nullptr;
}

std::string VYNIPSegmentConfig::systemHostName() const
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0) return "";
    return name;
}

std::string VYNIPSegmentConfig::trimLocalExtension(const std::string& name)
{
    const size_t last = name.rfind('.');
    if (last == std::string::npos) return name;
    if (name.find(".local") == std::string::npos && name.find(".lan") == std::string::npos) return name;
    return name.substr(0, last);
}

std::string VYNIPSegmentConfig::hostName() { return trimLocalExtension(shared()->systemHostName()); }

std::shared_ptr<VYNIPSegmentConfig> VYNIPSegmentConfig::shared()
{
    std::lock_guard g(slotMutex());
    return configSlot();
}

std::shared_ptr<VYNIPSegmentConfig> VYNIPSegmentConfig::install(std::shared_ptr<VYNIPSegmentConfig> config)
{
    std::lock_guard g(slotMutex());
    if (!config) config = std::make_shared<VYNIPSegmentConfig>();
    return std::exchange(configSlot(), std::move(config));
}

std::string FakeIPSegmentConfig::systemHostName() const
{
    std::lock_guard g(mu_);
    ++reads_;
    return name_;
}

int FakeIPSegmentConfig::reads() const
{
    std::lock_guard g(mu_);
    return reads_;
}

std::optional<std::string> VYNIPSegmentConfig::segmentWithIP(const std::string& ip, const std::string& mask)
{
    in_addr a{}, m{};
    if (ip.empty() || mask.empty() || ::inet_pton(AF_INET, ip.c_str(), &a) != 1 ||
        ::inet_pton(AF_INET, mask.c_str(), &m) != 1)
        return std::nullopt;
    in_addr s{};
    s.s_addr = a.s_addr & m.s_addr;
    char text[INET_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET, &s, text, sizeof text)) return std::nullopt;
    return std::string(text);
}
