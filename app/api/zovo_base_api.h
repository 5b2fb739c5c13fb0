// The common base of the application's direct web-API clients (requests sent
// straight to a fixed host through the request layer): body building, reply
// parsing, the log lines, the classification of a reply by its status with a
// localised message for a failure, and the request pattern every subclass
// follows. The API pipeline hands its replies here too, so this status
// classification is shared by all web-API traffic of the application.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/base_http_request_mgr.h"

// The reply object: null when the body was empty or not JSON.
using ApiSuccessBlock = std::function<void(const Json::Value& reply)>;
using ApiFailureBlock = std::function<void(const Json::Value& reply, int64_t status, const std::string& message)>;

class ZovoBaseApi {
public:
    // No body for an empty or missing dictionary; compact JSON; where the
    // encoder cannot encode a value (a number that is not finite, text that
    // is not UTF-8), a form body, and then `headers` (when given) gets the
    // form content type in place of the JSON one.
    static std::optional<std::string> dataFromParameters(const Json::Value& parameters,
                                                         HttpHeaders* headers = nullptr);
    static Json::Value parseJSONWithData(const std::optional<std::string>& data);

    static void logRequestWithURL(const std::string& url, const std::string& method, const Json::Value& parameters,
                                  const HttpHeaders& headers);
    static void logResponseWithURL(const std::string& url, int64_t statusCode, const Json::Value& reply);
    static void logErrorWithURL(const std::string& url, const OptionalHttpError& error);
    static std::string prettyPrintDictionary(const Json::Value& dictionary);

    static void handleApiResponseWithData(const std::optional<std::string>& data, const URLResponse* response,
                                          const std::string& url, const ApiSuccessBlock& successBlock,
                                          const ApiFailureBlock& failureBlock);
    static void handleApiError(const OptionalHttpError& error, const std::string& url,
                               const ApiFailureBlock& failureBlock);

    static std::string parseErrorMessageFromResponse(const Json::Value& reply);
    static std::string errorMessageWithErrorCode(int64_t statusCode);
    static std::string errorMessageWithErrorCodeStr(const std::string& message);

    // The server's symbolic error strings the table knows, with their keys.
    static const std::vector<std::pair<std::string, std::string>>& errorStringTable();
    // The key of one symbolic error string; empty for one the table lacks.
    static std::string errorKeyForString(const std::string& error);
    // A key of the table "ZovoBaseApi", localised (a missing key shows as itself).
    static std::string localized(const std::string& key);

protected:
    // The request pattern: the reply goes to `Api`'s own handlers, so a
    // subclass that hides one of them gets its own called.
    template <class Api>
    static void postJson(const std::string& url, const Json::Value& parameters, HttpHeaders headers,
                         ApiSuccessBlock success, ApiFailureBlock failure)
    {
        if (headers.find("Content-Type") == headers.end()) headers["Content-Type"] = "application/json";
        std::optional<std::string> body = Api::dataFromParameters(parameters, &headers);
        Api::logRequestWithURL(url, "POST", parameters, headers);
        BaseHttpRequestMgr::POSTRequestWithUrlStr(
            url, body, headers,
            [url, success, failure](const std::string& data, URLResponsePtr response) {
                Api::handleApiResponseWithData(data, response.get(), url, success, failure);
            },
            [url, failure](const OptionalHttpError& error) { Api::handleApiError(error, url, failure); });
    }
    template <class Api>
    static void getJson(const std::string& url, const Json::Value& parameters, HttpHeaders headers,
                        const std::string& shown_url, ApiSuccessBlock success, ApiFailureBlock failure)
    {
        if (headers.find("Content-Type") == headers.end()) headers["Content-Type"] = "application/json";
        BaseHttpRequestMgr::GETRequestWithUrlStr(
            url, parameters, headers,
            [shown_url, success, failure](const std::string& data, URLResponsePtr response) {
                Api::handleApiResponseWithData(data, response.get(), shown_url, success, failure);
            },
            [shown_url, failure](const OptionalHttpError& error) { Api::handleApiError(error, shown_url, failure); });
    }
};

// The query-string helpers of the web views and requests.
class UrlDetail {
public:
    // "http://" + host + path, with the query of `parameters`; empty for no host.
    static std::string urlWithHost(const std::string& host, const std::string& path, const Json::Value& parameters);
    // The URL (with "http://" put in front unless it has a scheme) and "?"
    // plus key=value pairs, neither side encoded; empty for no URL.
    static std::string urlWithURLStr(const std::string& url, const Json::Value& parameters);
    // The query's key=value pieces (exactly one "="), not decoded, a later
    // duplicate winning; nothing without a query.
    static std::optional<std::map<std::string, std::string>> getURLParametersDict(const std::string& url);
};
