// The action on a network resource the user clicks, by its scheme: a web
// page, file share or FTP server is handed to the desktop's opener when the
// desktop can open its address; a TCP or UDP port's address is copied and
// the copy toast shown; the others do nothing. A resource's address comes
// from the service: it is opened only when it parses as a URL of the
// resource's own scheme with a host.
#pragma once

#include <string>

#include "app/service/seams/vpn_network_services.h"

class UIViewController;

class RuzNetsourceAction {
public:
    enum class Outcome { kOpened, kNoHandler, kRefused, kCopied, kNothing };
    static constexpr int64_t kToastMs = 2000;

    // `toastHost` shows the copy toast (on its window); none: no toast.
    static Outcome perform(UIViewController* toastHost, const VpnNetsourceModel& resource);
    static bool opensInTheSystem(const std::string& scheme);
    static bool copies(const std::string& scheme);
};
