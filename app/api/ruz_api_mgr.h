// The application's single entry point for calls to the provider's web API:
// a path goes in, exactly one result comes out on the main thread. Between
// them: a network check, the host for the path's service (private server,
// the account's own address, the dynamic-domain service or a built-in host),
// the bearer token (checked and, once per burst, refreshed by the token
// gate), the request layer, and the base API's classification with a
// localised error text; a refused server certificate logs the user out.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/api/base_http_request_mgr.h"
#include "app/api/ruz_acc_mgr.h"

using RuzApiSuccessBlock = std::function<void(int64_t status, const Json::Value& reply)>;
using RuzApiFailureBlock = std::function<void(int64_t code, const std::string& message, const Json::Value& reply)>;

// What the pipeline reads of the settings: the private API server.
struct RuzApiPrivateDomain {
    bool usePrivateDomain = false;
    std::string privateDomain;
};

class RuzApiMgr {
public:
    static constexpr int64_t kNoNetwork = 500;
    static constexpr int64_t kSessionGone = 600002;
    static constexpr int64_t kRefreshTimedOut = 600001;
    // The token gate waits this long for a refresh to answer.
    static constexpr int64_t kRefreshWaitMs = 65000;
    static constexpr const char* kGateQueueLabel = "com.zovo.ruz.api.token-refresh";

    // method: 0 GET, 1 POST, 2 PUT, 3 DELETE. header: nothing for none;
    // parameters: null for none.
    static void requestWithUrl(const std::string& url, uint64_t method, const std::optional<HttpHeaders>& header,
                               const Json::Value& parameters, bool tokenRefreshed, RuzApiSuccessBlock success,
                               RuzApiFailureBlock failed);
    static HttpHeaders headerWithType(int64_t type);
    // The product API's base URL; waits up to one second for the
    // dynamic-domain service, never on the main thread.
    static std::string domain();

    static void _buildFullUrlWithPath(const std::string& path, std::function<void(const std::string& url)> complete);
    static void _performRequestWithUrl(const std::string& url, uint64_t method, const HttpHeaders& header,
                                       const Json::Value& parameters, RuzApiSuccessBlock success,
                                       RuzApiFailureBlock failed);
    // The token gate: exactly one block is called, on the main thread.
    static void _checkTokenAndRefreshWithHeader(const HttpHeaders& header, const std::string& url,
                                                std::function<void(const HttpHeaders& header)> complete,
                                                RuzApiFailureBlock failed);
    static std::string _accessTokenForHeaderType(int64_t type, const RuzAccLogonModelPtr& model);
    static HttpHeaders _headerByApplyingLatestAuthorization(const HttpHeaders& header, int64_t type,
                                                            const RuzAccLogonModelPtr& model);
    // Rule E: the text of a failed reply.
    static std::string errorTextForReply(const Json::Value& reply, int64_t code, const std::string& baseMessage);
    // Whether an absolute URL names one of the provider's hosts (trusted
    // service domains, the loaded domain map, the built-in hosts, the private
    // server, the account's address): only those get the bearer token.
    static bool isProviderUrl(const std::string& url);
    // Whether an address may carry the account's session (single sign-on,
    // the in-app page): https, a host, no user part ("https://provider@elsewhere/"
    // reads as the provider to a person), and one of the provider's hosts.
    static bool isTrustedServiceUrl(const std::string& url);

    // Opens (connect: POST) or closes (DELETE) the devops channel to the
    // device with serial number `sn` ("/v1/sdwan/channel-network", {"sn"},
    // in the query of the DELETE, with the token check); either block may be
    // empty; on the main queue.
    static void devopchannelWithSN(const std::string& sn, bool connect, RuzApiSuccessBlock success,
                                   RuzApiFailureBlock failure);

    // Where the private-server settings come from (the settings manager in
    // the program); nothing: no private server.
    static void setPrivateDomainSource(std::function<RuzApiPrivateDomain()> source);
    static RuzApiPrivateDomain privateDomain();

    // The endpoint groups, one file each.
#include "app/api/ruz_api_login.inc"
#include "app/api/ruz_api_security.inc"
#include "app/api/ruz_api_zovo.inc"
#include "app/api/ruz_api_product.inc"
#include "app/api/ruz_api_teskbox.inc"
#include "app/api/ruz_api_client.inc"
};

// The network test of the pipeline's first step.
class RuzReachability {
public:
    static bool isReachable();
};
