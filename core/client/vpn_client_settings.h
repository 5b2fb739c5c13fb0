// Settings of the VPN client that the start-up and tests may change.
#pragma once

#include <string>
#include <vector>

class CVpnClientSettings {
public:
    // The provider's overlay-settings endpoint. The request carries the
    // client token, so only an "https://" base is ever asked.
    static constexpr const char* kDefaultDirerizBase = "https://direriz-api.vynvpn.com";
    // Where a package is copied before it is checked and installed: a
    // folder of root's alone (made 0700 when missing).
    static constexpr const char* kDefaultUpgradeDir = "/var/lib/vynvpn/upgrade";

    static std::string DirerizBase();
    // An empty text restores the default.
    static void SetDirerizBase(const std::string& base);

    // The PEM public key that signs upgrade packages: a root-owned file.
    // Empty (the default): no package is installed.
    static std::string UpgradeKeyFile();
    static void SetUpgradeKeyFile(const std::string& path);
    static std::string UpgradeDir();
    static void SetUpgradeDir(const std::string& path);
    // The installer's argument vector; the package copy is appended. Empty
    // restores the default ("/usr/bin/dpkg" "-i").
    static std::vector<std::string> UpgradeInstaller();
    static void SetUpgradeInstaller(const std::vector<std::string>& argv);

    // The desktop application the RPC may restart (its executable's path);
    // empty (the default): none.
    static std::string DesktopApplication();
    static void SetDesktopApplication(const std::string& path);

    static void Reset();
};
