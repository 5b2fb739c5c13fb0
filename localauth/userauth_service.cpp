/*
 * Obtains an OAuth2 code from the provider and has it approved with a user's token. GetOauth2Code
 * asks the API for an authorization URL, requests that URL without following its redirect, and
 * takes code and state from the Location header. The caller then passes both to
 * Oauth2AuthorizeCode, which picks the common or the enterprise API. Addresses and redirects are
 * set once in Make, and the calls keep no state between them. Success is an empty Status.
 */
#include "localauth/userauth_service.h"

#include "localauth/http_exchange.h"
#include "localauth/logger.h"

namespace localauth {

namespace {

std::string TrimSlash(std::string url)
{
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// The authorization URL; false with the step's error text.
bool AuthorizeUrl(const std::string& base, const std::string& redirect, std::string& url, std::string& error)
{
    HttpExchange x;
    x.url = base + "/oauth2/authorize?" +
            SortedQuery({{"app_type", "web"}, {"provider", "zovo"}, {"redirect_uri", redirect}});
    if (!x.Run()) {
        error = x.error;
        return false;
    }
    if (x.status < 200 || x.status > 299) {
        error = "unexpected status code: " + std::to_string(x.status);
        return false;
    }
    ordered_json body;
    std::string parse_error;
    // Valid JSON such as an array parses without an error text, so that case gets its own message.
    if (!ParseJson(x.reply_body, body, &parse_error) || !body.is_object()) {
        error = parse_error.empty() ? "the answer is not a JSON object" : parse_error;
        return false;
    }
    const ordered_json* u = FindMember(body, "url");
    if (!u || !u->is_string() || u->get_ref<const std::string&>().empty()) {
        error = "no url in the answer";
        return false;
    }
    url = u->get<std::string>();
    return true;
}

// Follows the authorization URL once and reads code and state off its redirect.
bool CodeFromRedirect(const std::string& url, std::string& code, std::string& state, std::string& error)
{
    HttpExchange x;
    x.url = url;
    // The redirect itself is the answer: following it would load the callback page and lose the
    // Location that carries code and state.
    x.follow_redirects = false;
    x.headers.push_back({"Accept", "application/json"});
    if (!x.Run()) {
        error = x.error.empty() ? "no response received" : x.error;
        return false;
    }
    if (x.status != 301 && x.status != 302) {
        error = "unexpected status code: " + std::to_string(x.status);
        return false;
    }
    const std::string location = x.ReplyHeader("Location");
    // QueryValue returns true with an empty value for an absent parameter, so this branch means an
    // undecodable one. Absent ones are told apart by the empty checks below.
    if (!QueryValue(location, "code", code) || !QueryValue(location, "state", state)) {
        error = "invalid redirect url";
        return false;
    }
    if (code.empty()) {
        error = "no code param in redirect url";
        return false;
    }
    if (state.empty()) {
        error = "no state param in redirect url";
        return false;
    }
    return true;
}

}  // namespace

Status UserAuthService::Make(const std::string& api_addr, const std::string& std_glowdesk_addr,
                             const std::string& redirect_url, const std::string& default_redirect_url,
                             std::shared_ptr<UserAuthService>& out)
{
    // Both addresses are checked before anything is built, and `out` is assigned last, so a failed
    // Make leaves the caller's pointer as it was.
    if (!IsHttpsUrl(api_addr))
        return StdError::New("parameter/invalid", "user-authorization address must be an https URL");
    if (!std_glowdesk_addr.empty() && !IsHttpsUrl(std_glowdesk_addr))
        return StdError::New("parameter/invalid", "enterprise API address must be an https URL");
    std::shared_ptr<UserAuthService> s(new UserAuthService());
    s->api_addr_ = TrimSlash(api_addr);
    s->std_glowdesk_addr_ = TrimSlash(std_glowdesk_addr);
    s->redirect_url_ = redirect_url;
    s->default_redirect_url_ = default_redirect_url;
    out = std::move(s);
    return std::nullopt;
}

Status UserAuthService::GetOauth2Code(const RequestContext&, std::string& code, std::string& state)
{
    code.clear();
    state.clear();
    std::string url, error;
    const std::string& redirect = redirect_url_.empty() ? default_redirect_url_ : redirect_url_;
    if (!AuthorizeUrl(api_addr_, redirect, url, error))
        return StdError::New("local-authorize/oauth2_get_authorize_fail", "get oauth2 authorize failed[" + error + "]");
    // CodeFromRedirect may fill the code and then fail, as for "?code=abc" without a state. Locals
    // keep such a half result from the caller, whose outputs stay empty.
    std::string c, s;
    if (!CodeFromRedirect(url, c, s, error))
        return StdError::New("local-authorize/oauth2_get_code_fail", "get oauth2 code failed[" + error + "]");
    code = std::move(c);
    state = std::move(s);
    return std::nullopt;
}

Status UserAuthService::Oauth2AuthorizeCode(const std::string& token, const std::string& code,
                                            const std::string& state, const std::string& provider)
{
    HttpExchange x;
    // Only this exact word selects the enterprise API; any other, even an empty one, takes the
    // common path.
    const bool enterprise = provider == "glowdesk_ent";
    x.headers.push_back({"Authorization", "Bearer " + token});
    if (enterprise) {
        x.method = "POST";
        x.url = std_glowdesk_addr_ + "/entuser/oauth2/authorize/code";
        x.headers.push_back({"Content-Type", "application/json"});
        x.body = Compact(ordered_json{{"code", code}});
    } else {
        // The default redirect is sent here even when another was configured for the authorization
        // request.
        x.url = api_addr_ + "/authorization/code?" +
                SortedQuery({{"code", code}, {"redirect_url", default_redirect_url_}, {"state", state}});
    }
    // The status is looked at only after Run succeeded; any 2xx counts as approval.
    const bool ok = x.Run() && x.status >= 200 && x.status <= 299;
    if (ok) return std::nullopt;
    // The common path carries code and state in its URL, so they are masked before logging. The
    // token and the enterprise body are left out of the fields.
    LogFields fields{{"url", MaskUrl(x.url)}, {"resp", x.status}};
    if (!x.error.empty()) fields.emplace_back("error", x.error);
    AppLogger()->Info(enterprise ? "local authorize - fail[token授权失败]" : "local authorize - fail[token authorize failed]",
                      fields);
    // The caller gets a fixed text; the status and transport error go to the log only.
    return StdError::New("local-authorize/oauth2_authorize_code_fail", "oauth2 authorize code failed");
}

}  // namespace localauth
