/*
 * Makes one blocking HTTPS request through the daemon's HTTP engine and offers helpers for URLs
 * and queries. HttpExchange::Run checks the URL, copies the request fields into a Request, lets
 * the engine carry it out and copies status, headers and body back. It returns true for a reply of
 * any status within the size limit, so callers must still look at status for errors such as 404.
 * The helpers work on text alone and keep no state.
 */
#include "localauth/http_exchange.h"

#include <algorithm>
#include <cctype>

#include "base/urlcode.h"
#include "localauth/json_text.h"
#include "netlibs/http_call/http_callmgr.h"
#include "netlibs/http_call/http_object.h"
#include "netlibs/kwstream/sslctx.h"
#include "netlibs/kwstream/tls_trust.h"

namespace localauth {

namespace {

class Request : public http::call_class {
public:
    Request(const HttpExchange& x)
    {
        const size_t q = x.url.find('?');
        const bool get = x.method != "POST";
        url_ = get && q != std::string::npos ? x.url.substr(0, q) : x.url;
        data_ = get ? (q == std::string::npos ? std::string() : x.url.substr(q + 1)) : x.body;
        SetMothod(get ? http::HTTP_GET : http::HTTP_POST);
        follow_redirect_ = x.follow_redirects;
        set_async(false);
        set_own_connection(true);
        // A trust of its own: the system store and the daemon's CA file,
        // never let through by the daemon's certificate switch.
        CTlsTrust::Options o;
        const std::string ca = CSSLctx::GetCAFile();
        if (!ca.empty()) o.ca_files.push_back(ca);
        set_trust(CTlsTrust::Make(std::move(o)));
        set_timeout(static_cast<uint64_t>(x.timeout_ms));
        for (const auto& [k, v] : x.headers) headers()[k] = v;
    }
    const char* url() override { return url_.c_str(); }
    const char* data() override { return data_.c_str(); }
    bool loggable_body() override { return false; }

private:
    std::string url_;
    std::string data_;
};

bool EqualsNoCase(const std::string& a, const std::string& b)
{
    // Sizes are compared first, since std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

bool HttpExchange::Run()
{
    // Clears the results of an earlier run, so the object can be used again and a failure leaves
    // nothing stale.
    status = 0;
    reply_headers.clear();
    reply_body.clear();
    error.clear();
    if (!IsHttpsUrl(url)) {
        error = "not an https URL";
        return false;
    }
    http::initialize();
    CRefObj<Request> req(new Request(*this));
    if (!req->trust()) {
        error = "no TLS trust store";
        return false;
    }
    http::call3(req.get(), CRefObj<ITask>());
    const int code = req->error_code(nullptr);
    status = req->http_status();
    if (status == 0) {
        const char* m = req->message(nullptr);
        // Takes the request's own message, then the engine's text for the code, then a fixed one,
        // so a failure here does not leave error empty.
        error = (m && *m) ? m : http::str_error(code);
        if (error.empty()) error = "no response received";
        return false;
    }
    if (req->content().size() > kMaxReplyBytes) {
        error = "reply larger than " + std::to_string(kMaxReplyBytes) + " bytes";
        // Back to 0, so a caller that looks only at status also sees the refused reply as none.
        status = 0;
        return false;
    }
    reply_headers.insert(req->response_headers().begin(), req->response_headers().end());
    reply_body = req->content();
    return true;
}

std::string HttpExchange::ReplyHeader(const std::string& name) const
{
    for (const auto& [k, v] : reply_headers)
        if (EqualsNoCase(k, name)) return v;
    return std::string();
}

bool IsHttpsUrl(const std::string& url)
{
    if (url.size() <= 8 || url.compare(0, 8, "https://") != 0) return false;
    const char c = url[8];
    return c != '/' && c != '?' && c != '#' && c != ':';
}

std::string QueryEscape(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Works on bytes, taken as unsigned so that the shift and the mask give indexes 0 to 15. A '/'
    // is 0x2F, so "a b/c" becomes "a+b%2Fc"; a character of several UTF-8 bytes becomes several
    // escapes.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string SortedQuery(std::vector<std::pair<std::string, std::string>> params)
{
    // Sorts by the unescaped name; being stable, it keeps repeated names in the order given.
    std::stable_sort(params.begin(), params.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [k, v] : params) {
        if (!out.empty()) out += '&';
        out += QueryEscape(k) + "=" + QueryEscape(v);
    }
    return out;
}

bool QueryValue(const std::string& url, const std::string& name, std::string& value)
{
    value.clear();
    size_t q = url.find('?');
    if (q == std::string::npos) return true;
    std::string query = url.substr(q + 1);
    const size_t hash = query.find('#');
    if (hash != std::string::npos) query.resize(hash);
    size_t at = 0;
    // The last pair ends at query.size(), which moves at one past it and ends the loop: for
    // "a=1&b=2", size 7, at goes 0, 4, 8. Pairs before the match must decode as well; those after
    // it are not looked at.
    while (at <= query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(at, end - at);
        const size_t eq = pair.find('=');
        const std::string raw_key = pair.substr(0, eq);
        const std::string raw_val = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
        auto decode = [](const std::string& s, std::string& out) {
            out = url_decode(s);
            // url_decode answers "" for a malformed escape.
            return !(out.empty() && s.find('%') != std::string::npos);
        };
        std::string key, val;
        if (!pair.empty()) {
            if (!decode(raw_key, key) || !decode(raw_val, val)) return false;
            if (key == name) {
                value = val;
                return true;
            }
        }
        at = end + 1;
    }
    return true;
}

std::string MaskUrl(const std::string& url)
{
    const size_t q = url.find('?');
    if (q == std::string::npos) return url;
    std::string out = url.substr(0, q + 1);
    const std::string query = url.substr(q + 1);
    size_t at = 0;
    // out already holds the URL up to '?', so a flag, not out.empty(), tells whether a '&' is due.
    // Empty pairs stay in place: "?code=abc&&x=1" becomes "?code=***&&x=1".
    bool first = true;
    while (at <= query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        std::string pair = query.substr(at, end - at);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos && IsMaskedName(pair.substr(0, eq))) pair = pair.substr(0, eq) + "=***";
        if (!first) out += '&';
        out += pair;
        first = false;
        at = end + 1;
    }
    return out;
}

}  // namespace localauth
