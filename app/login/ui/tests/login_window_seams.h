// What a suite of the whole login window sets up besides the login screens'
// environment: the QR status socket opens nothing, the pasteboard records,
// and the socket, the shared timers, the QR fetch flag and the region are
// reset afterwards.
#pragma once

#include <memory>

#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/timer/global_timer.h"
#include "app/login/ui/ruz_logon_scan_session.h"
#include "app/login/ui/socket_rocket_utility.h"
#include "app/uikit/pasteboard.h"

class LoginWindowSeams {
public:
    LoginWindowSeams()
    {
        RuzLogonScanSession::setFetchInFlight(false);
        SocketRocketUtility::setOpenerForTesting([](QWebSocket*, const QUrl&) {});
        previous_ = Pasteboard::Install(pasteboard);
    }
    ~LoginWindowSeams()
    {
        Pasteboard::Install(previous_);
        SocketRocketUtility::setOpenerForTesting(nullptr);
        SocketRocketUtility::resetForTesting();
        GlobalTimer::resetForTesting();
        RuzLogonScanSession::setFetchInFlight(false);
        ZovoDynamicDomainService::sharedInstance().resetForTesting();
    }
    LoginWindowSeams(const LoginWindowSeams&) = delete;
    LoginWindowSeams& operator=(const LoginWindowSeams&) = delete;

    std::shared_ptr<RecordingPasteboard> pasteboard = std::make_shared<RecordingPasteboard>();

private:
    std::shared_ptr<Pasteboard> previous_;
};
