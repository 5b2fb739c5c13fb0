// The loopback HTTPS server the provider's pages reach: the first free
// address of the configured list, TLS only, the caller check and the strict
// CORS layer in front of three routes, and the gateway that turns queries and
// bodies into the authorize service's requests and its answers into JSON.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "localauth/authorize_service.h"
#include "localauth/config.h"
#include "localauth/json_text.h"
#include "localauth/std_error.h"

namespace localauth {

// Body limit of a request when the settings give none.
constexpr int64_t kDefaultBodyLimit = 64 * 1024;
constexpr int64_t kDefaultServerThreads = 8;
constexpr int64_t kDefaultKeepAliveRequests = 100;
// Idle keep-alive connections are closed after this when `timeout` is 0:
// each holds one of the pool's threads.
constexpr int64_t kDefaultIdleSeconds = 5;

struct HttpServerOptions {
    // The operations behind the routes; null: made from the configuration
    // (the user-authorization client of its `service` section).
    std::shared_ptr<LocalAuthorizeService> service;
    // Asked for a key pair while the server presents its own self-signed one
    // (the configuration held none); a pair it returns serves new handshakes.
    using fetch_pair_t = std::function<Status(std::string& cert_pem, std::string& key_pem)>;
    fetch_pair_t fetch_pair;
    std::chrono::milliseconds retry_interval = std::chrono::minutes(30);
};

// Listens on the first address of `ports.http_ports` that binds (else on
// `server.http.listen`) and returns once the server accepts connections.
// Fails with "http server already running", "config cannot be nil", a key
// pair that does not load, or the last address's error when none binds.
Status StartHTTPServer(const Config* config, HttpServerOptions options = {});
// Stops accepting, lets requests in flight finish and joins the serving
// thread; the port is free on return. Fails with "http server not running".
Status StopHTTPServer();
// The address being served ("127.0.0.1:63703"); empty when stopped.
std::string HTTPServerAddress();

// ---- the checks and the gateway, pure (tests and fuzzing) ----

// Every character a letter, digit, "." or "-", at least one ".", no empty label.
bool isValidHost(std::string_view host);
// "*" matches all; "*.d" a host longer than "d" ending in ".d"; else identity.
bool matchDomainPattern(std::string_view host, std::string_view pattern);
// An http(s) origin whose host is valid and matches an allowed origin of the
// same scheme; ports play no part.
bool isOriginAllowed(std::string_view origin, const std::vector<std::string>& allowed);

// The answer of the CORS layer for one request.
struct CorsVerdict {
    enum Kind { kPass, kForbidden, kPreflight } kind = kPass;
    // Set on the answer (empty: none).
    std::vector<std::pair<std::string, std::string>> headers;
};
// `origin` null: no Origin header.
CorsVerdict StrictCORSHandler(const std::string* origin, std::string_view method,
                              const std::vector<std::string>& allowed);

// Query parameters (first value of each name) into the GET requests; names
// the request lacks are ignored.
void DecodeQuery(const std::multimap<std::string, std::string>& params, GenSignatureKeyRequest& out);
// The POST body as a whole LoginAuthorizeRequest: empty is an empty request;
// an unknown member, a value of the wrong type or text that is not a JSON
// object is a "parameter/invalid" error.
Status DecodeLoginAuthorize(std::string_view body, LoginAuthorizeRequest& out);

ordered_json EncodeResponse(const GenSignatureKeyResponse& r);
ordered_json EncodeResponse(const CheckLoginStateResponse& r);
ordered_json EncodeResponse(const LoginAuthorizeResponse& r);

// Status and body of an error answer: 401 for "authorize/fail" and
// "authorize/permission_denied", else 400; null error: 401 "unknown".
struct ErrorAnswer {
    int status = 401;
    std::string body;
};
ErrorAnswer ErrorToAnswer(const StdError* error);
// What a path no route serves (or a method its path does not serve) answers.
StdError RoutingError(bool path_known);

}  // namespace localauth
