// Settings of the web-API requests that the provider's servers check: the
// proof texts mixed into signed requests, the client identifiers of the token
// refresh, the login's security header and the dispatch gateway. Each has a
// built-in default; start-up or a test may replace it before requests are made.
#pragma once

#include <string>

class CVpnHttpSettings {
public:
    // Mixed into the "auth" digest of the custom-account token request (11 characters).
    static std::string AccountTokenProof();
    static void SetAccountTokenProof(const std::string& value);
    // Mixed into the "checksum" of the dispatch request (20 characters).
    static std::string DispatchProof();
    static void SetDispatchProof(const std::string& value);
    // "X-ClientID" of the token refresh: the service's own token, and a token
    // of the provider's account system (20 letters and digits each).
    static std::string ClientId();
    static void SetClientId(const std::string& value);
    static std::string ZovoClientId();
    static void SetZovoClientId(const std::string& value);
    // "X-Security" of the login request.
    static std::string LoginSecurity();
    static void SetLoginSecurity(const std::string& value);
    // Base URL of the provider's dispatch service (HTTPS).
    static std::string DispatchGateway();
    static void SetDispatchGateway(const std::string& value);
    // Restores every built-in default.
    static void Reset();
};
