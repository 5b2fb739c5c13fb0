// What the account-security screens read and start outside themselves,
// through one seam: the network check, the dynamic-domain region, the short
// links of the maker's account pages, the WeChat QR window and this
// computer's device UUID. The program's implementation forwards to the real
// managers; tests install a recording one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class SecurityServices {
public:
    using UrlBlock = std::function<void(const std::optional<std::string>& url)>;

    virtual ~SecurityServices() = default;
    // The installed services, else the program's.
    static std::shared_ptr<SecurityServices> shared();
    static std::shared_ptr<SecurityServices> Install(std::shared_ptr<SecurityServices> services);

    virtual bool checkNetWorkReachable() = 0;
    // "mainland" or "global".
    virtual std::string currentRegion() = 0;
    virtual void getShortLinkURL(int64_t type, UrlBlock completion) = 0;
    // The WeChat QR web window; its code comes back through the main window.
    virtual void openBindWechat(bool force) = 0;
    // The device UUID kept in the keychain ("" when none).
    virtual std::string deviceUUID() = 0;
};

// The program's services (the real managers).
std::shared_ptr<SecurityServices> MakeProgramSecurityServices();
