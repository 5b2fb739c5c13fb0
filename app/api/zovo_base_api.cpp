/*
 * Turns parameters into request bodies, and server replies into a success or failure callback with
 * a localised message on failure. A reply is parsed and logged, then its status picks the
 * callback; from 400 up, the symbolic error string in the body is looked up in a table built once
 * from the strings below, which gives the key of the message. Transport errors take a shorter path
 * and are reported as status 500. The query-string helpers at the end share only the value-to-text
 * conversion with the rest.
 */
#include "app/api/zovo_base_api.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/api/api_log.h"
#include "app/api/api_text.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/system_log.h"
#include "base/json_util.h"

namespace {

// Each entry is group/name, and KeyByRule derives the message key from that spelling, so editing
// an entry also changes the key the bundle needs. Entries may share a key: verify/code_error and
// shield/verify_code_error both give ZOVO_ERROR_VERIFY_CODE_ERROR.
const char* const kErrorStrings[] = {
    "parameter/invalid", "parameter/missing_required", "parameter/error", "parameter/illegal",
    "parameter/invalid_email", "parameter/invalid_mobile",
    "user/duplicate_account", "user/illegal_account", "user/not_exists", "user/wrong_password",
    "user/invalid_account", "user/password_equal_account", "user/external_authorize_not_exists", "user/exists_ris",
    "user/password_read_error", "user/password_delete_error", "user/password_create_error",
    "user/password_update_error", "user/password_not_registered", "user/password_not_match",
    "user/password_invalid_signature", "user/sec_verification_param_error", "user/sec_verification_req_error",
    "user/sec_verify_fail", "user/invalid_code_state", "user/password_decrypt_fail", "user/check_highrisk_fail",
    "user/sec_get_setting_req_error", "user/user_not_exists", "user/user_get_fail", "user/user_disabled",
    "user/user_ishighrisk", "user/user_create_fail", "user/user_random_fail", "user/user_password_operation_fail",
    "user/bind_account_get_fail", "user/bind_email_create_fail", "user/bind_email_read_fail",
    "user/bind_email_account_exist", "user/bind_email_delete_fail", "user/bind_mobile_not_exist",
    "user/country_read_fail", "user/bind_email_fail", "user/userinfo_create_fail", "user/userreginfo_create_fail",
    "user/register_ip_forbid", "user/register_country_code_forbid", "user/register_email_error",
    "user/register_email_forbid", "user/register_password_error", "user/register_email_fail", "user/register_fail",
    "user/send_email_fail", "user/send_email_frequently", "user/email_verify_fail", "user/code_verify_fail",
    "user/signature_verification_failed", "user/signature_invalid", "user/authorize_read_error",
    "user/authorize_delete_error", "user/authorize_create_error", "user/authorize_update_error",
    "user/authorize_not_exists", "user/authorize_provider_undefined", "user/authorize_fail",
    "user/authorize_invalid", "user/read_uniqueapi_fail", "user/sync_uniqueapi_fail", "user/session_write_fail",
    "verify/empty_code", "verify/code_error", "verify/invalid_code", "verify/invalid_signature",
    "verify/invalid_authorize",
    "authorize/fail", "authorize/permission_denied", "authorize/insufficient_privileges",
    "authorize/external_authorize_failed", "authorize/missing_authorize_code",
    "sms/send_failed", "sms/send_limit", "sms/send_voice_need_confirm",
    "api/request_frequent", "limiter/fail_limited_exceeded",
    "shield/verify_empty_code", "shield/verify_code_error", "shield/verify_invalid_code",
    "shield/captcha_verify_fail", "shield/captcha_verify_abnormal", "shield/frequent_requests",
    "shield/send_message_fail", "shield/check_code_real_fail", "shield/check_code_count_fail",
    "shield/check_code_create_fail", "shield/check_code_update_fail", "shield/check_code_create_limit",
    "shield/check_code_generate_fail", "shield/check_code_delete_fail", "shield/send_voice_need_confirm",
    "shield/is_virtual_mobile", "shield/invalid_mobile", "shield/invalid_email", "shield/invalid_plan_alias",
    "captcha/verify_fail", "captcha/verify_abnormal",
};

std::string Upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// user/wrong_password gives ZOVO_ERROR_USER_WRONG_PASSWORD, while the shield group is dropped:
// shield/invalid_mobile gives ZOVO_ERROR_INVALID_MOBILE. The text must hold a slash, since without
// one both substr calls return the whole string.
std::string KeyByRule(const std::string& e)
{
    // The general rule would give ZOVO_ERROR_USER_EXISTS_RIS, so this entry is mapped by hand
    // before the split.
    if (e == "user/exists_ris") return "ZOVO_ERROR_USER_EXISTS_RISK";
    const size_t slash = e.find('/');
    const std::string group = e.substr(0, slash), name = e.substr(slash + 1);
    if (group == "shield") return "ZOVO_ERROR_" + Upper(name);
    return "ZOVO_ERROR_" + Upper(group) + "_" + Upper(name);
}

bool IsValidUtf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The high bits of the lead byte give the sequence length: 0xE4 >> 4 is 14, so three
        // bytes. A stray continuation byte such as 0x80 fits no pattern and gives 0.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length test comes before the loop reads s[i + k], so a sequence cut off at the end
        // is refused without reading past it. Leads 0xC0 and 0xC1 could only begin overlong forms.
        if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2) || (n == 4 && c > 0xF4)) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        // A second byte below 0xA0 after 0xE0 is an overlong form; one from 0xA0 up after 0xED is
        // a UTF-16 surrogate.
        if (n == 3) {
            const unsigned char d = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0)) return false;
        }
        // Below 0x90 after 0xF0 is overlong again, and from 0x90 up after 0xF4 lies beyond
        // U+10FFFF.
        if (n == 4) {
            const unsigned char d = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d >= 0x90)) return false;
        }
        i += n;
    }
    return true;
}

// Whether jsoncpp would write the value as it is: every number finite and
// every text valid UTF-8.
bool Encodable(const Json::Value& v, int depth = 0)
{
    // Bounds the recursion; a value nested deeper counts as not encodable and sends the caller to
    // the form body.
    if (depth > kJsonMaxDepth) return false;
    if (v.isDouble()) return std::isfinite(v.asDouble());
    if (v.isString()) {
        const char* b = nullptr;
        const char* e = nullptr;
        v.getString(&b, &e);
        return IsValidUtf8(std::string_view(b, static_cast<size_t>(e - b)));
    }
    if (v.isArray() || v.isObject()) {
        for (const Json::Value& m : v)
            if (!Encodable(m, depth + 1)) return false;
    }
    return true;
}

// The platform's characters allowed in a URL query: "&", "=" and "+" pass.
std::string QueryAllowedEncode(const std::string& s)
{
    static const std::string allowed = "!$&'()*+,-./:;=?@_~";
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || allowed.find(static_cast<char>(c)) != std::string::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Strings go out bare, because JSON text would put quotes round them. Numbers that are not finite
// are spelt by hand, as JSON has no form for them; the rest, nested arrays and objects included,
// goes as compact JSON.
std::string TextForm(const Json::Value& v)
{
    if (v.isString()) return v.asString();
    if (v.isDouble() && !std::isfinite(v.asDouble())) return std::isnan(v.asDouble()) ? "nan" : (v.asDouble() > 0 ? "inf" : "-inf");
    return CompactJson(v);
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& ZovoBaseApi::errorStringTable()
{
    // The first call builds the table, and C++ guarantees that this happens once even with several
    // threads.
    static const std::vector<std::pair<std::string, std::string>> t = [] {
        std::vector<std::pair<std::string, std::string>> out;
        for (const char* e : kErrorStrings) out.emplace_back(e, KeyByRule(e));
        return out;
    }();
    return t;
}

std::string ZovoBaseApi::errorKeyForString(const std::string& error)
{
    for (const auto& [e, k] : errorStringTable())
        if (e == error) return k;
    return "";
}

std::string ZovoBaseApi::localized(const std::string& key)
{
    auto b = Bundle::Current();
    return b ? b->LocalizedString(key, "", "ZovoBaseApi") : key;
}

std::optional<std::string> ZovoBaseApi::dataFromParameters(const Json::Value& parameters, HttpHeaders* headers)
{
    if (!parameters.isObject() || parameters.empty()) return std::nullopt;
    // One value that cannot be encoded moves the whole dictionary to the form body; the two
    // formats are not mixed.
    if (Encodable(parameters)) return CompactJson(parameters);
    std::string form;
    // jsoncpp returns member names sorted, so the same parameters give the same body. For example
    // {"a": NaN, "b c": 1} becomes a=nan&b%20c=1.
    for (const std::string& key : parameters.getMemberNames()) {
        if (!form.empty()) form += "&";
        form += QueryAllowedEncode(key) + "=" + QueryAllowedEncode(TextForm(parameters[key]));
    }
    // The body says what it is: a JSON content type over a form body would
    // have the server misread it.
    if (headers) {
        for (auto it = headers->begin(); it != headers->end();) {
            // HTTP header names ignore case, so the name is removed in any spelling before the new
            // one is set; otherwise two content types could be sent.
            if (Upper(it->first) == "CONTENT-TYPE")
                it = headers->erase(it);
            else
                ++it;
        }
        (*headers)["Content-Type"] = "application/x-www-form-urlencoded";
    }
    return form;
}

Json::Value ZovoBaseApi::parseJSONWithData(const std::optional<std::string>& data)
{
    if (!data) return Json::Value();
    Json::Value v;
    std::string errors;
    if (!ZvParseJson(*data, v, &errors)) {
        WriteSystemLog("JSON解析失败: " + (data->empty() ? std::string("empty body") : errors));
        return Json::Value();
    }
    return v;
}

void ZovoBaseApi::logRequestWithURL(const std::string& url, const std::string& method, const Json::Value&,
                                    const HttpHeaders&)
{
    ApiLogInfo("[ZovoBaseApi] 请求: " + method + " " + BaseHttpRequestMgr::maskUrl(url));
}

void ZovoBaseApi::logResponseWithURL(const std::string& url, int64_t statusCode, const Json::Value&)
{
    ApiLogInfo("[ZovoBaseApi] 响应: " + BaseHttpRequestMgr::maskUrl(url) + " | 状态码: " + std::to_string(statusCode));
}

void ZovoBaseApi::logErrorWithURL(const std::string& url, const OptionalHttpError& error)
{
    ApiLogError("[ZovoBaseApi] 错误: " + BaseHttpRequestMgr::maskUrl(url) + " | " +
                (error ? error->localizedDescription : std::string("(null)")));
}

std::string ZovoBaseApi::prettyPrintDictionary(const Json::Value& dictionary)
{
    if (dictionary.isNull()) return "nil";
    return PrettyJson(dictionary);
}

// At most one of the two blocks runs, after the log line. A 200 whose body is not JSON still
// counts as success, with a null reply.
void ZovoBaseApi::handleApiResponseWithData(const std::optional<std::string>& data, const URLResponse* response,
                                            const std::string& url, const ApiSuccessBlock& successBlock,
                                            const ApiFailureBlock& failureBlock)
{
    Json::Value reply = parseJSONWithData(data);
    const int64_t status = _resCode(response);
    logResponseWithURL(url, status, reply);
    if (status >= 200 && status <= 299) {
        if (successBlock) successBlock(reply);
    } else if (status < 400) {
        // Statuses below 400 but outside 2xx, such as 304, get the generic text, since
        // errorMessageWithErrorCode has its own message only for 400 and 500.
        if (failureBlock) failureBlock(reply, status, errorMessageWithErrorCode(status));
    } else {
        // Here the body decides the message, not the status: a 404 with {"error":
        // "user/not_exists"} shows the text of ZOVO_ERROR_USER_NOT_EXISTS.
        if (failureBlock) failureBlock(reply, status, errorMessageWithErrorCodeStr(parseErrorMessageFromResponse(reply)));
    }
}

void ZovoBaseApi::handleApiError(const OptionalHttpError& error, const std::string& url,
                                 const ApiFailureBlock& failureBlock)
{
    logErrorWithURL(url, error);
    // A failed request has no status, so 500 stands in and the reply is null; the receiver cannot
    // tell this from a real 500 by the code alone.
    if (failureBlock) failureBlock(Json::Value(), 500, errorMessageWithErrorCode(500));
}

std::string ZovoBaseApi::parseErrorMessageFromResponse(const Json::Value& reply)
{
    // isObject must come first, because jsoncpp's operator[] with a name is valid only on objects
    // and null.
    if (reply.isObject() && reply["error"].isString()) {
        std::string key = errorKeyForString(reply["error"].asString());
        return localized(key.empty() ? "ZOVO_ERROR_UNKNOWN" : key);
    }
    return localized("ZOVO_ERROR_UNKNOWN");
}

std::string ZovoBaseApi::errorMessageWithErrorCode(int64_t statusCode)
{
    if (statusCode == 400) return localized("ZOVO_ERROR_HTTP_400");
    if (statusCode == 500) return localized("ZOVO_ERROR_HTTP_500");
    return localized("ZOVO_ERROR_UNKNOWN");
}

std::string ZovoBaseApi::errorMessageWithErrorCodeStr(const std::string& message)
{
    return message.empty() ? localized("ZOVO_ERROR_UNKNOWN") : message;
}

// ---- query-string helpers ----

std::string UrlDetail::urlWithHost(const std::string& host, const std::string& path, const Json::Value& parameters)
{
    if (host.empty()) return "";
    return urlWithURLStr("http://" + host + path, parameters);
}

std::string UrlDetail::urlWithURLStr(const std::string& url, const Json::Value& parameters)
{
    if (url.empty()) return "";
    std::string q;
    if (parameters.isObject()) {
        // The first pair is led by "?", so the URL passed in must not already carry a query. {"a":
        // 1, "b": "x"} gives ?a=1&b=x.
        for (const std::string& k : parameters.getMemberNames())
            q += (q.empty() ? "?" : "&") + k + "=" + TextForm(parameters[k]);
    }
    std::string u = url;
    if (u.rfind("http://", 0) != 0 && u.rfind("https://", 0) != 0) u = "http://" + u;
    return u + q;
}

std::optional<std::map<std::string, std::string>> UrlDetail::getURLParametersDict(const std::string& url)
{
    const size_t q = url.find('?');
    // A "?" as the last character counts as no query, whereas "?#top" has one and yields an empty
    // map.
    if (url.empty() || q == std::string::npos || q + 1 >= url.size()) return std::nullopt;
    std::string query = url.substr(q + 1);
    query = query.substr(0, query.find('#'));
    std::map<std::string, std::string> out;
    size_t start = 0;
    while (start <= query.size()) {
        size_t amp = query.find('&', start);
        std::string piece = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        const size_t eq = piece.find('=');
        // From a=1&b=x=y&c only a is kept: the second piece has two "=" signs and the third has
        // none. A piece such as a= is kept with an empty value.
        if (eq != std::string::npos && piece.find('=', eq + 1) == std::string::npos) out[piece.substr(0, eq)] = piece.substr(eq + 1);
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return out;
}
