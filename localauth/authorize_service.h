// The three operations behind the loopback routes (signature key, login
// state, authorize), the checks that guard them (host and referer allow-list,
// the pages' signature, the time window, the open sign-on's key), and the
// handlers of the daemon's events 1001 (account) and 1003 (the user's answer).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "localauth/account_store.h"
#include "localauth/request_context.h"
#include "localauth/std_error.h"
#include "localauth/userauth_service.h"

namespace localauth {

struct GenSignatureKeyRequest {
    std::string timestamp;
    std::string signature;
    std::string rd;
};
struct GenSignatureKeyResponse {
    std::string signature_key;
};
using CheckLoginStateRequest = GenSignatureKeyRequest;
struct CheckLoginStateResponse {
    std::string client_name;
    std::string client_version;
    int64_t userid = 0;
    std::string account;
    std::string avatar;
    int32_t auth_status = 0;
    std::string code;
    std::string auth_uri;
    std::string auth_provider;
};
struct LoginAuthorizeRequest {
    int64_t timestamp = 0;
    std::string signature;
    std::string rd;
    int64_t userid = 0;
};
struct LoginAuthorizeResponse {};

// The key of the open sign-on (empty: none), process-wide by default.
class SignOnKey {
public:
    std::string Get() const;
    void Set(std::string key);

private:
    mutable std::mutex mu_;
    std::string key_;
};
SignOnKey& GlobalSignOnKey();

// What the pages and the service share, from the configuration's settings.
struct AuthorizeSettings {
    std::string page_key;
    std::string sign_word;
    std::vector<std::string> host_patterns;
};

// Host matching of the allow-list: "*.domain" matches a host ending in
// ".domain"; any other pattern the identical host.
bool isHostAllowed(std::string_view host, const std::vector<std::string>& patterns);
// Host cut at its first ":" must match; the referer's host (port included)
// must match too.
Status PublicFiltering(const RequestContext& ctx, const std::vector<std::string>& patterns);
// Lower-case hexadecimal MD5 of timestamp, rd, host (without port), referer, word.
std::string generateSignatureKey(int64_t timestamp, const std::string& rd, const RequestContext& ctx,
                                 const std::string& word);
// The first 16 lower-case hexadecimal digits of HMAC-SHA-256(key, timestamp
// in decimal): what a page signs a timestamp with.
std::string TimestampSignature(int64_t timestamp, const std::string& key);
// The time window (900 s either side of the process clock) and
// TimestampSignature, compared in constant time.
Status VerifySignature(int64_t timestamp, const std::string& signature, const std::string& key);
// `length` characters drawn uniformly from letters and digits by RAND_bytes.
std::string RandString(size_t length);
// Go's ParseInt(text, 10, 64).
bool ParseTimestamp(const std::string& text, int64_t& out);

class LocalAuthorizeService {
public:
    LocalAuthorizeService(std::shared_ptr<UserAuthService> user_auth, SDKManager& accounts, AuthorizeSettings settings,
                          SignOnKey& sign_on = GlobalSignOnKey());

    Status GenSignatureKey(const RequestContext& ctx, const GenSignatureKeyRequest& req, GenSignatureKeyResponse& out);
    Status CheckLoginState(const RequestContext& ctx, const CheckLoginStateRequest& req, CheckLoginStateResponse& out);
    Status LoginAuthorize(const RequestContext& ctx, const LoginAuthorizeRequest& req, LoginAuthorizeResponse& out);

private:
    std::shared_ptr<UserAuthService> user_auth_;
    SDKManager& accounts_;
    AuthorizeSettings settings_;
    SignOnKey& sign_on_;
};

// The event handlers, on the given store and client (the client may be null:
// no approval is possible then).
void HandleUserInfoEvent(SDKManager& accounts, uint64_t request_id, const std::string& text);
void HandleAuthResultEvent(SDKManager& accounts, UserAuthService* user_auth, uint64_t request_id,
                           const std::string& text);

// The client the 1003 handler approves codes with (set by the service's start).
void SetUserAuthSvc(std::shared_ptr<UserAuthService> svc);
std::shared_ptr<UserAuthService> UserAuthSvc();
// Registers the handlers of 1001 and 1003 on SdkMgr() and UserAuthSvc().
void RegisterAuthorizeEventHandlers();

}  // namespace localauth
