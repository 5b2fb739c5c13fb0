// The desktop's proxy settings, read as one dictionary with the keys the
// system-state watcher summarises: "HTTPEnable", "HTTPProxy", "HTTPPort",
// "HTTPSEnable", "HTTPSProxy", "HTTPSPort", "SOCKSEnable", "SOCKSProxy" and
// "SOCKSPort". A kind that is set has its Enable 1, its host text and its port
// number; a kind that is not set has none of its keys.
#pragma once

#include <json/json.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/foundation/platform/seam.h"

class SystemProxy {
public:
    virtual ~SystemProxy() = default;
    static std::shared_ptr<SystemProxy> Current();
    static std::shared_ptr<SystemProxy> Install(std::shared_ptr<SystemProxy> proxy);

    virtual Json::Value CopySystemProxySettings() = 0;
};

// The environment first: http_proxy, https_proxy and all_proxy, each in lower
// case before upper case (a socks scheme in all_proxy is the SOCKS kind, any
// other fills HTTP and HTTPS where those are not set). With none of them set,
// GSettings org.gnome.system.proxy in its manual mode, when that schema is
// installed; `keyfile` names a GSettings keyfile to read instead of the
// desktop's store (tests).
class DesktopSystemProxy final : public SystemProxy {
public:
    explicit DesktopSystemProxy(EnvLookup env = ProcessEnvironment(), std::string keyfile = "");
    ~DesktopSystemProxy() override;
    Json::Value CopySystemProxySettings() override;

    // "scheme://user:pass@host:port/" or "host:port" or "host": the host
    // ("[v6]" without brackets) and the port, 1080 when none is written (the
    // curl rule); false without a host or with a port that is no number from
    // 1 to 65535.
    static bool ParseProxyUrl(std::string_view text, std::string& scheme, std::string& host, int& port);

private:
    Json::Value FromEnvironment() const;
    Json::Value FromGSettings();

    EnvLookup env_;
    std::string keyfile_;
    std::mutex mu_;
    void* settings_ = nullptr;  // the GSettings object, made on first use
    bool looked_up_ = false;
};

class FakeSystemProxy final : public SystemProxy {
public:
    Json::Value CopySystemProxySettings() override
    {
        std::lock_guard<std::mutex> l(mu_);
        ++reads_;
        return settings_;
    }
    void Set(Json::Value settings)
    {
        std::lock_guard<std::mutex> l(mu_);
        settings_ = std::move(settings);
    }
    int Reads()
    {
        std::lock_guard<std::mutex> l(mu_);
        return reads_;
    }

private:
    std::mutex mu_;
    Json::Value settings_{Json::objectValue};
    int reads_ = 0;
};
