// Opens web addresses for the message centre, the dialogs and the screens of
// other layers: in the system browser (https with a host only), in an
// in-application page over the top screen (MQTT jump links), or signed in to
// the provider's console through a single-sign-on address.
#pragma once

#include <optional>
#include <string>

#include "app/shell/neighbours/login_neighbours.h"

class RuzSystemWebPageRouter final : public RuzWebPageRouter {
public:
    void openInExternalBrowser(const std::optional<std::string>& url) override;
    void openMqttJumpURL(const std::string& url, int64_t openType) override;
    // Code -1 "目标 URL 为空" for an empty target (nothing asked, nothing
    // opened); 600002 when the sign-on service gave no address.
    void openZovoAuthInExternalBrowser(const std::string& url, ZovoAuthCompletion completion) override;

    // The address with its query and fragment cut away, for log lines that
    // must not show a sign-on ticket or token.
    static std::string redactedForLog(const std::string& url);
    // True for an https address with a host: the only kind opened outside.
    static bool isOpenable(const std::string& url);
};
