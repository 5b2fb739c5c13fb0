// The application's entry in the system's DNS settings. On Linux that is
// systemd-resolved's per-link DNS of the daemon's virtual interface (the link
// that holds this device's virtual address): the entry is enabled when
// resolved runs and that link has DNS servers; saving sets the link's servers
// and domains, removing reverts the link to what the system had.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/foundation/platform/dbus_bus.h"

class DnsSettingsManager {
public:
    // An empty text on success, else what failed.
    using Completion = std::function<void(const std::string& error)>;

    virtual ~DnsSettingsManager() = default;
    static std::shared_ptr<DnsSettingsManager> Current();
    static std::shared_ptr<DnsSettingsManager> Install(std::shared_ptr<DnsSettingsManager> manager);

    // Completions run on the main thread.
    virtual void loadFromPreferences(Completion done) = 0;
    // The last known state; reading it also asks for a fresh one.
    virtual bool isEnabled() = 0;
    // Match domains empty: the servers answer every name.
    virtual void setDnsSettings(std::vector<std::string> servers, std::vector<std::string> matchDomains) = 0;
    virtual void saveToPreferences(Completion done) = 0;
    virtual void removeFromPreferences(Completion done) = 0;
};

class ResolvedDnsSettingsManager final : public DnsSettingsManager {
public:
    // `virtualAddress` gives this device's virtual address (empty: none yet).
    explicit ResolvedDnsSettingsManager(std::function<std::string()> virtualAddress, DbusBus bus = DbusBus::System());
    ~ResolvedDnsSettingsManager() override;

    void loadFromPreferences(Completion done) override;
    bool isEnabled() override;
    void setDnsSettings(std::vector<std::string> servers, std::vector<std::string> matchDomains) override;
    void saveToPreferences(Completion done) override;
    void removeFromPreferences(Completion done) override;

    // The index of the interface holding `address` (IPv4 or IPv6); 0 when none.
    static int InterfaceIndexOf(const std::string& address);

    class Bus;

private:
    void refresh(Completion done);

    std::function<std::string()> virtual_address_;
    std::unique_ptr<Bus> bus_;
    std::vector<std::string> servers_, domains_;
    bool enabled_ = false;
    bool refreshing_ = false;
    bool told_absent_ = false;
};

class FakeDnsSettingsManager final : public DnsSettingsManager {
public:
    struct Save {
        std::vector<std::string> servers, domains;
    };
    void loadFromPreferences(Completion done) override
    {
        ++loads;
        if (done) done("");
    }
    bool isEnabled() override { return enabled; }
    void setDnsSettings(std::vector<std::string> servers, std::vector<std::string> matchDomains) override
    {
        pending = {std::move(servers), std::move(matchDomains)};
    }
    void saveToPreferences(Completion done) override
    {
        saves.push_back(pending);
        if (done) done(save_error);
    }
    void removeFromPreferences(Completion done) override
    {
        ++removals;
        if (done) done("");
    }
    bool enabled = false;
    std::string save_error;
    Save pending;
    std::vector<Save> saves;
    int loads = 0, removals = 0;
};
