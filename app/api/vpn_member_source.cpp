/*
 * Keeps two process-wide slots, one for the member source and one for the host-name provider, and
 * works out this machine's IPv4 segment and address. Callers fetch a slot's object through
 * shared() and call it after the slot lock is released; install() swaps the object and hands back
 * the old one. Segment questions run through ReadSegment, which filters the interface list and
 * masks addresses with segmentWithIP, while its callers decide what is logged. Member indexes are
 * handed out as shared pointers to const data and replaced whole, so a reader keeps the one it
 * fetched.
 */
#include "app/api/vpn_member_source.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <utility>

#include "app/api/api_log.h"
#include "app/foundation/utils/ruz_verify.h"

namespace {

// Fills the slot until a real source is installed, so shared() yields an object even then; callers
// still have to test the index for null.
class InertMemberSource final : public RuzVpnMemberSource {
public:
    VpnMemberIndex memberSource_sn() const override { return nullptr; }
};

// One lock for both slots. It is not recursive, so nothing that runs under it may call shared() or
// install().
std::mutex& slotMutex()
{
    static std::mutex mu;
    return mu;
}

// A function-local static is built on first use, which keeps the slot usable from other static
// initialisers. It never holds null, because install() replaces a null argument.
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

// Returning the previous source lets a caller put it back later, and also means the slot's
// reference is not dropped while the lock is held.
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
    // The map is built before the lock is taken, so readers wait only for the pointer swap.
    auto index = std::make_shared<const std::map<std::string, VpnMember>>(std::move(members));
    std::lock_guard g(mu_);
    index_ = std::move(index);
}

VpnMemberMap FakeVpnMemberSource::memberSource_mac() const
{
    std::lock_guard g(mu_);
    return mac_;
}

VpnMemberMap VpnMemberMapOf(std::map<std::string, VpnMemberRef> members)
{
    auto keys = std::make_shared<const std::map<std::string, VpnMemberRef>>(std::move(members));
    auto index = std::make_shared<VpnMemberLookup>();
    // The index's keys are views of the strings inside this map's nodes. Without this reference
    // the map would die on return and leave the keys dangling.
    index->keepAlive(keys);
    for (const auto& [key, member] : *keys) index->insert_or_assign(key, member);
    return index;
}

void FakeVpnMemberSource::setMac(std::map<std::string, VpnMemberRef> members)
{
    VpnMemberMap index = VpnMemberMapOf(std::move(members));
    std::lock_guard g(mu_);
    mac_ = std::move(index);
}

void FakeVpnMemberSource::clear()
{
    std::lock_guard g(mu_);
    index_ = nullptr;
    mac_ = nullptr;
}

std::string VYNIPSegmentConfig::systemHostName() const
{
    // The zeroed buffer and the length one short keep a terminator in the last byte, even if the
    // system cuts a long name without adding one.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0) return "";
    return name;
}

std::string VYNIPSegmentConfig::trimLocalExtension(const std::string& name)
{
    const size_t last = name.rfind('.');
    if (last == std::string::npos) return name;
    // The match may sit anywhere in the name, but the cut is at the last dot: "box.local" gives
    // "box", "a.lan.b" gives "a.lan", and "host.example" stays whole.
    if (name.find(".local") == std::string::npos && name.find(".lan") == std::string::npos) return name;
    return name.substr(0, last);
}

std::string VYNIPSegmentConfig::hostName()
{
    return trimLocalExtension(systemInfoString("kern.hostname").value_or(std::string()));
}

std::optional<std::string> VYNIPSegmentConfig::systemInfoString(const std::string& name)
{
    if (name != "kern.hostname") return std::nullopt;
    // shared() returns its own reference and has released the slot lock by the time the virtual
    // call runs, so an override may take its own lock.
    return shared()->systemHostName();
}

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

// ---- segments ----

namespace {

const std::string kSegTag = "[VYNIPSegmentConfig] ";

bool WiredName(const std::string& name)
{
    for (const char* prefix : {"en", "eth", "wl"})
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

// One pass over the interface list: the segment found, or none, and the
// log line that tells which (`error` for the failures).
struct SegmentOutcome {
    std::optional<std::string> segment;
    std::string line;
    bool error = false;
};

// Takes the first entry that passes all the filters, in list order. An entry whose segment cannot
// be computed is skipped rather than ending the search.
SegmentOutcome ReadSegment()
{
    const std::optional<std::vector<NetInterfaceAddress>> list = NetInfo().InterfaceAddresses();
    if (!list) return {std::nullopt, kSegTag + "错误：getifaddrs 调用失败，错误码: " + std::to_string(errno), true};
    const std::vector<std::string> names = VYNIPSegmentConfig::wiredInterfaceNames(*list);
    for (const NetInterfaceAddress& a : *list) {
        if (a.family != AF_INET || a.address.empty() || a.netmask.empty()) continue;
        if (std::find(names.begin(), names.end(), a.name) == names.end()) continue;
        if (!VYNIPSegmentConfig::isValidatIP(a.address)) continue;
        const std::optional<std::string> segment = VYNIPSegmentConfig::segmentWithIP(a.address, a.netmask);
        if (!segment) continue;
        return {segment, kSegTag + "获取网段成功: " + *segment + " (接口: " + a.name + ", IP: " + a.address + ")", false};
    }
    return {std::nullopt, kSegTag + "警告：未找到有效的网段信息！", false};
}

// The error flag is tested first, since a failed read also has no segment and would otherwise be
// logged as a mere warning.
void LogOutcome(const SegmentOutcome& o)
{
    if (o.error) ApiLogError(o.line);
    else if (o.segment) ApiLogInfo(o.line);
    else ApiLogWarning(o.line);
}

}  // namespace

std::vector<std::string> VYNIPSegmentConfig::wiredInterfaceNames(const std::vector<NetInterfaceAddress>& list)
{
    constexpr size_t kNames = 6;  // "en0" to "en5"
    std::vector<std::string> names;
    for (const NetInterfaceAddress& a : list) {
        if (names.size() == kNames) break;
        // The list has one entry per address, so an interface with several addresses repeats; only
        // distinct names count towards the six.
        if (WiredName(a.name) && std::find(names.begin(), names.end(), a.name) == names.end())
            names.push_back(a.name);
    }
    return names;
}

std::optional<std::string> VYNIPSegmentConfig::deviceIPSegmentError()
{
    const SegmentOutcome o = ReadSegment();
    LogOutcome(o);
    return o.segment;
}

std::optional<std::string> VYNIPSegmentConfig::deviceIPSegment(std::optional<std::string>& lastLogged)
{
    const SegmentOutcome o = ReadSegment();
    const std::string now = o.segment.value_or(std::string());
    // An unset `lastLogged` makes the first outcome log. A failed read and a missing segment both
    // become "", so a change from one to the other is not logged.
    if (!lastLogged || *lastLogged != now) {
        LogOutcome(o);
        lastLogged = now;
    }
    return o.segment;
}

std::optional<std::string> VYNIPSegmentConfig::segmentWithIP(const std::string& ip, const std::string& mask)
{
    if (ip.empty() || mask.empty()) {
        ApiLogError(kSegTag + "错误：IP或掩码为空！");
        return std::nullopt;
    }
    // The classic reader: what it cannot read is INADDR_NONE, all ones.
    const in_addr_t a = ::inet_addr(ip.c_str());
    const in_addr_t m = ::inet_addr(mask.c_str());
    in_addr s{};
    s.s_addr = a & m;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &s, text, sizeof text);
    const std::string segment = text;
    if (!isValidatIP(segment)) {
        ApiLogError(kSegTag + "错误：计算出的网段 " + segment + " 不是有效的IP地址！");
        return std::nullopt;
    }
    return segment;
}

// Reads the interfaces anew and logs the outcome on each call; a caller that already has the local
// segment should use the other overload.
bool VYNIPSegmentConfig::isIPSegmentConflictWithRouterIP(const std::string& routerIP, const std::string& routerMask)
{
    return isIPSegmentConflictWithRouterIP(routerIP, routerMask, deviceIPSegmentError());
}

bool VYNIPSegmentConfig::isIPSegmentConflictWithRouterIP(const std::string& routerIP, const std::string& routerMask,
                                                         const std::optional<std::string>& localSegment)
{
    // An unknown local segment counts as no conflict, and the router's values are then not even
    // parsed.
    if (!localSegment || localSegment->empty()) return false;
    const std::optional<std::string> router = segmentWithIP(routerIP, routerMask);
    return router && !router->empty() && *router == *localSegment;
}

bool VYNIPSegmentConfig::lanWithDeviceForServicehostSegment(const std::string& segment)
{
    if (segment.empty()) return true;
    const std::optional<std::string> local = deviceIPSegmentError();
    // Unknown counts as a match here, so true does not prove that the segments are equal.
    if (!local || local->empty()) return true;
    return segment == *local;
}

bool VYNIPSegmentConfig::isValidatIP(const std::string& text)
{
    if (text.empty()) return false;
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
        const size_t start = i;
        unsigned value = 0;
        // Stopping after three digits keeps the value at 999 or less, so it cannot overflow. In
        // "1.2.3.1234" the fourth digit is left over and the final length test rejects the text.
        // Leading zeros pass.
        while (i < text.size() && i - start < 3 && text[i] >= '0' && text[i] <= '9')
            value = value * 10 + static_cast<unsigned>(text[i++] - '0');
        if (i == start || value > 255) return false;
    }
    return i == text.size();
}

std::optional<std::map<std::string, std::string>> VYNIPSegmentConfig::getIPAddresses()
{
    return RuzVerify::getIPAddresses();
}

std::string VYNIPSegmentConfig::getIPAddress(bool preferIPv4)
{
    const std::optional<std::map<std::string, std::string>> map = getIPAddresses();
    if (!map) return "0.0.0.0";
    const std::optional<std::vector<NetInterfaceAddress>> list = NetInfo().InterfaceAddresses();
    std::string wired, mobile;
    // If this second read fails, the two names stay empty and only the tunnel is tried.
    if (list) {
        const std::vector<std::string> names = wiredInterfaceNames(*list);
        if (!names.empty()) wired = names.front();
        for (const NetInterfaceAddress& a : *list)
            if (a.name.rfind("wwan", 0) == 0) {
                mobile = a.name;
                break;
            }
    }
    // The order is the priority: the tunnel's address wins over the physical interfaces. Only the
    // first wired or wireless name is tried, even if it has no address and a later one does.
    for (const std::string& name : {std::string("utun0"), wired, mobile}) {
        if (name.empty()) continue;
        // IPv6 text fails isValidatIP, so with either preference the search moves on to the
        // interface's IPv4 entry.
        for (const char* family : preferIPv4 ? std::array{"ipv4", "ipv6"} : std::array{"ipv6", "ipv4"}) {
            auto it = map->find(name + "/" + family);
            // Only a looked-up value that is an address is an answer.
            if (it != map->end() && isValidatIP(it->second)) return it->second;
        }
    }
    return "0.0.0.0";
}
