// What the web-API models read of the VPN facade: the devops channel's
// members by serial number and the network's members by MAC text; and this
// machine's host name and local IPv4 segment. The VPN manager implements the
// member indexes and installs them; until then an inert source answers "no
// index". Models never reach the service layer itself.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/api/vpn_member.h"
#include "app/foundation/platform/net_info.h"

using VpnMemberIndex = std::shared_ptr<const std::map<std::string, VpnMember>>;

class RuzVpnMemberSource {
public:
    virtual ~RuzVpnMemberSource() = default;
    // Replaced whole on every devops-member event; null before the first one.
    virtual VpnMemberIndex memberSource_sn() const = 0;
    // The current network's members by MAC text, over all members of the
    // last sort; null before the first one.
    virtual VpnMemberMap memberSource_mac() const { return nullptr; }

    static std::shared_ptr<RuzVpnMemberSource> shared();
    static std::shared_ptr<RuzVpnMemberSource> install(std::shared_ptr<RuzVpnMemberSource> source);
};

// A member index set by a test.
class FakeVpnMemberSource final : public RuzVpnMemberSource {
public:
    VpnMemberIndex memberSource_sn() const override;
    VpnMemberMap memberSource_mac() const override;
    void set(std::map<std::string, VpnMember> members);
    void setMac(std::map<std::string, VpnMemberRef> members);
    void clear();

private:
    mutable std::mutex mu_;
    VpnMemberIndex index_;
    VpnMemberMap mac_;
};

// This machine's network facts: the host name the provider is told, the
// local IPv4 segment a hardware member's LAN is compared with, segment
// arithmetic and address checks. Interfaces come from the foundation's
// NetInfo; on Linux the Mac's "en0" to "en5" are the first six wired and
// wireless interfaces ("en*", "eth*", "wl*") in the system's order, "utun0"
// is the VPN's own, and "pdp_ip0" the first mobile one ("wwan*").
class VYNIPSegmentConfig {
public:
    virtual ~VYNIPSegmentConfig() = default;
    // The host name as the system reports it, without a trailing ".local"
    // or ".lan" extension; empty when the system gives none.
    static std::string hostName();
    // The cut alone: a name of more than one dot-separated part that holds
    // ".local" or ".lan" loses the text from its last dot on.
    static std::string trimLocalExtension(const std::string& name);
    // A system value by its sysctl name; only "kern.hostname" is known,
    // any other name gives none (no file path is made from a name).
    static std::optional<std::string> systemInfoString(const std::string& name);

    // The first IPv4 segment of this machine's wired and wireless
    // interfaces, with the log lines of each outcome; none without one.
    static std::optional<std::string> deviceIPSegmentError();
    // The same for a reader that asks again and again (the member reports):
    // an outcome is logged only when it differs from the last one logged
    // into `lastLogged` (a segment text, or "" for none).
    static std::optional<std::string> deviceIPSegment(std::optional<std::string>& lastLogged);
    // `ip` AND `mask` as a dotted quad (the classic reader: an unreadable
    // text is all ones); none for an empty input or a result that is no
    // address, with its log line.
    static std::optional<std::string> segmentWithIP(const std::string& ip, const std::string& mask);
    // The router's segment equals the local segment, both known.
    static bool isIPSegmentConflictWithRouterIP(const std::string& routerIP, const std::string& routerMask);
    static bool isIPSegmentConflictWithRouterIP(const std::string& routerIP, const std::string& routerMask,
                                                const std::optional<std::string>& localSegment);
    // True for an empty segment or an unknown local one, else whether they are equal.
    static bool lanWithDeviceForServicehostSegment(const std::string& segment);
    // Four decimal parts of 0 to 255 (up to three digits each), the whole text.
    static bool isValidatIP(const std::string& text);
    // "<interface>/ipv4" or "/ipv6" to the address of every up interface.
    static std::optional<std::map<std::string, std::string>> getIPAddresses();
    // The first IPv4 address of the tunnel, the first wired or wireless
    // interface and the first mobile one, in that order; "0.0.0.0" for none.
    static std::string getIPAddress(bool preferIPv4);

    // The names that stand for "en0" to "en5", in the system's order.
    static std::vector<std::string> wiredInterfaceNames(const std::vector<NetInterfaceAddress>& list);

    // The raw system name.
    virtual std::string systemHostName() const;

    static std::shared_ptr<VYNIPSegmentConfig> shared();
    static std::shared_ptr<VYNIPSegmentConfig> install(std::shared_ptr<VYNIPSegmentConfig> config);
};

// A host name set by a test; counts the reads.
class FakeIPSegmentConfig final : public VYNIPSegmentConfig {
public:
    explicit FakeIPSegmentConfig(std::string name) : name_(std::move(name)) {}
    std::string systemHostName() const override;
    int reads() const;

private:
    mutable std::mutex mu_;
    std::string name_;
    mutable int reads_ = 0;
};
