// What the web-API models read of the VPN facade: the devops channel's
// members by serial number, and this machine's host name. The VPN manager
// implements the member index and the program installs it; until then an
// inert one answers "no index". Models never reach the service layer itself.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/api/vpn_member.h"

using VpnMemberIndex = std::shared_ptr<const std::map<std::string, VpnMember>>;

class RuzVpnMemberSource {
public:
    virtual ~RuzVpnMemberSource() = default;
    // Replaced whole on every devops-member event; null before the first one.
    virtual VpnMemberIndex memberSource_sn() const = 0;

    static std::shared_ptr<RuzVpnMemberSource> shared();
    static std::shared_ptr<RuzVpnMemberSource> install(std::shared_ptr<RuzVpnMemberSource> source);
};

// A member index set by a test.
class FakeVpnMemberSource final : public RuzVpnMemberSource {
public:
    VpnMemberIndex memberSource_sn() const override;
    void set(std::map<std::string, VpnMember> members);
    void clear();

private:
    mutable std::mutex mu_;
    VpnMemberIndex index_;
};

class VYNIPSegmentConfig {
public:
    virtual ~VYNIPSegmentConfig() = default;
    // The host name as the system reports it, without a trailing ".local"
    // or ".lan" extension; empty when the system gives none.
    static std::string hostName();
    // The cut alone: a name of more than one dot-separated part that holds
    // ".local" or ".lan" loses the text from its last dot on.
    static std::string trimLocalExtension(const std::string& name);
    // The network segment (address AND mask) of two dotted IPv4 texts;
    // nothing when either is empty or not an address.
    static std::optional<std::string> segmentWithIP(const std::string& ip, const std::string& mask);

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
