// Settings of the VPN client that the start-up and tests may change.
#pragma once

#include <string>

class CVpnClientSettings {
public:
    // The provider's overlay-settings endpoint. The request carries the
    // client token, so only an "https://" base is ever asked.
    static constexpr const char* kDefaultDirerizBase = "https://direriz-api.vynvpn.com";

    static std::string DirerizBase();
    // An empty text restores the default.
    static void SetDirerizBase(const std::string& base);

    static void Reset();
};
