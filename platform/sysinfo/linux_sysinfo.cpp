/*
 * Answers questions about the machine from small text files below `root_`, while the kernel name,
 * host name and page size come from system calls that the root does not affect. The hardware
 * address is looked up in steps: the default route names an interface, its sysfs entry gives the
 * address, and a scan of the Ethernet interfaces steps in when either yields nothing. Nothing is
 * cached, so each call sees the files as they are then. Missing or malformed input becomes an
 * empty string, an empty optional or an error number.
 */
#include "platform/sysinfo/linux_sysinfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace zv::platform {

namespace {

// What sysfs shows in an interface's `type` file for Ethernet.
constexpr int kArphrdEther = 1;

// A file that cannot be opened and one with a blank first line both give an empty string, so
// callers treat them alike.
std::string read_first_line(const std::string& file)
{
    std::ifstream f(file);
    std::string line;
    if (f) std::getline(f, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

// Interface names come from files; refuse anything that could leave sysfs.
bool plausible_ifname(const std::string& n)
{
    return !n.empty() && n.size() < 16 && n.find('/') == std::string::npos && n != "." && n != "..";
}

std::optional<HardwareAddress> parse_hw(const std::string& text)
{
    HardwareAddress a{};
    unsigned v[6];
    char tail = 0;
    // The trailing %c catches leftover text: "02:00:00:00:00:03" converts six items and passes,
    // while a longer address such as "02:00:00:00:00:03:04" converts a seventh, the colon, and is
    // refused.
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
        return std::nullopt;
    bool any = false;
    for (int i = 0; i < 6; ++i) {
        a[i] = static_cast<uint8_t>(v[i]);
        any = any || a[i] != 0;
    }
    // An all-zero address, as loopback reports, identifies nothing and counts as none.
    if (!any) return std::nullopt;
    return a;
}

bool is_hex(const std::string& s)
{
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

LinuxSysInfo::LinuxSysInfo(std::string root) : root_(std::move(root))
{
    // `path` simply joins strings, so the root must end in a slash: "/tmp/x" becomes "/tmp/x/" and
    // an empty root becomes "/".
    if (root_.empty() || root_.back() != '/') root_ += '/';
}

std::string LinuxSysInfo::DefaultRouteInterface()
{
    std::string best;
    unsigned long best_metric = ULONG_MAX;
    {
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
        std::ifstream f(path("proc/net/route"));
        std::string line;
        std::getline(f, line);  // header
        while (std::getline(f, line)) {
            std::istringstream in(line);
            std::string iface, dest, gw, flags, refcnt, use, metric, mask;
            if (!(in >> iface >> dest >> gw >> flags >> refcnt >> use >> metric >> mask)) continue;
            unsigned long fl = std::strtoul(flags.c_str(), nullptr, 16);
            if (dest != "00000000" || mask != "00000000" || !(fl & 1)) continue;
            unsigned long m = std::strtoul(metric.c_str(), nullptr, 10);
            // The strict comparison keeps the route listed first when two metrics are equal.
            if (plausible_ifname(iface) && m < best_metric) {
                best = iface;
                best_metric = m;
            }
        }
    }
    // `best` and `best_metric` change together, so when this does not return, the IPv6 search
    // below still starts from ULONG_MAX.
    if (!best.empty()) return best;
    // dest plen src plen nexthop metric refcnt use flags iface
    std::ifstream f(path("proc/net/ipv6_route"));
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string dest, plen, src, splen, nexthop, metric, refcnt, use, flags, iface;
        if (!(in >> dest >> plen >> src >> splen >> nexthop >> metric >> refcnt >> use >> flags >> iface)) continue;
        if (dest != std::string(32, '0') || plen != "00" || iface == "lo") continue;
        unsigned long fl = std::strtoul(flags.c_str(), nullptr, 16);
        if (!(fl & 1)) continue;  // RTF_UP
        // This table prints the metric in hexadecimal, unlike the IPv4 one: "00000400" is 1024.
        unsigned long m = std::strtoul(metric.c_str(), nullptr, 16);
        if (plausible_ifname(iface) && m < best_metric) {
            best = iface;
            best_metric = m;
        }
    }
    return best;
}

std::optional<HardwareAddress> LinuxSysInfo::InterfaceAddress(const std::string& ifname)
{
    if (!plausible_ifname(ifname)) return std::nullopt;
    return parse_hw(read_first_line(path("sys/class/net/" + ifname + "/address")));
}

std::optional<HardwareAddress> LinuxSysInfo::LowestIndexEthernet()
{
    namespace fs = std::filesystem;
    std::optional<HardwareAddress> best;
    long best_index = LONG_MAX;
    std::error_code ec;
    // Directory order is unspecified, hence the comparison of indexes. A missing directory or a
    // failing step ends the loop through `ec` without throwing, and whatever was found so far is
    // returned.
    for (fs::directory_iterator it(path("sys/class/net"), ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!plausible_ifname(name) || name == "lo") continue;
        std::string dir = it->path().string() + "/";
        if (read_first_line(dir + "type") != std::to_string(kArphrdEther)) continue;
        std::string idx = read_first_line(dir + "ifindex");
        // strtol would turn an empty text into 0, which would beat the real indexes.
        if (idx.empty()) continue;
        long index = std::strtol(idx.c_str(), nullptr, 10);
        auto a = parse_hw(read_first_line(dir + "address"));
        if (a && index < best_index) {
            best = a;
            best_index = index;
        }
    }
    return best;
}

std::optional<HardwareAddress> LinuxSysInfo::PrimaryHardwareAddress()
{
    std::string iface = DefaultRouteInterface();
    if (!iface.empty()) {
        // A default route through a device without an address (our own TUN
        // while the VPN is up) says nothing about the machine.
        if (auto a = InterfaceAddress(iface)) return a;
    }
    return LowestIndexEthernet();
}

std::optional<UnameInfo> LinuxSysInfo::Uname()
{
    utsname u{};
    if (::uname(&u) != 0) return std::nullopt;
    return UnameInfo{u.sysname, u.release};
}

int LinuxSysInfo::HostName(std::string& name)
{
    char buf[256] = {};
    // One byte less than the buffer is offered, so the zeroed last byte ends the string even if
    // the name was cut.
    if (::gethostname(buf, sizeof buf - 1) != 0) return errno;
    name = buf;
    return 0;
}

std::string LinuxSysInfo::MachineId()
{
    for (const char* rel : {"etc/machine-id", "var/lib/dbus/machine-id"}) {
        std::string id = read_first_line(path(rel));
        // A malformed id does not end the search; the next file gets its chance.
        if (id.size() == 32 && is_hex(id) && id != std::string(32, '0')) return id;
    }
    return {};
}

std::string LinuxSysInfo::OsReleaseValue(const std::string& key)
{
    const std::string prefix = key + "=";
    for (const char* rel : {"etc/os-release", "usr/lib/os-release"}) {
        std::ifstream f(path(rel));
        if (!f) continue;
        std::string line;
        while (std::getline(f, line)) {
            // The key must start the line and be followed by "=", so asking for ID does not match
            // a VERSION_ID line.
            if (line.rfind(prefix, 0) != 0) continue;
            std::string v = line.substr(prefix.size());
            // Only a matching pair of quotes is removed, and escapes inside stay as written. The
            // size check keeps a lone quote from being taken for both ends.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            return v;
        }
        // The first file that opens decides alone; a key it lacks is not looked up in the other.
        return {};
    }
    return {};
}

std::string LinuxSysInfo::OsPrettyName() { return OsReleaseValue("PRETTY_NAME"); }

std::string LinuxSysInfo::OsVersionId() { return OsReleaseValue("VERSION_ID"); }

std::string LinuxSysInfo::SystemVendor()
{
    std::string v = read_first_line(path("sys/class/dmi/id/sys_vendor"));
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.pop_back();
    size_t lead = 0;
    while (lead < v.size() && std::isspace(static_cast<unsigned char>(v[lead]))) ++lead;
    return v.substr(lead);
}

int LinuxSysInfo::ProcessMemory(int64_t& resident_bytes, int64_t& virtual_bytes)
{
    std::ifstream f(path("proc/self/statm"));
    // The stream need not set errno, so ENOENT stands in for zero and the result is an error
    // either way.
    if (!f) return errno ? errno : ENOENT;
    long long size_pages = 0, resident_pages = 0;
    // The outputs are assigned only after all checks, so a failure leaves them untouched.
    if (!(f >> size_pages >> resident_pages) || size_pages < 0 || resident_pages < 0) return EINVAL;
    long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) page = 4096;
    // Page counts of a real process are far below the point where this overflows.
    if (size_pages > INT64_MAX / page) return EOVERFLOW;
    // With 4096-byte pages, 300 pages give 1228800 bytes.
    virtual_bytes = size_pages * page;
    resident_bytes = resident_pages * page;
    return 0;
}

}  // namespace zv::platform
