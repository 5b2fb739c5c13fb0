/*
 * Splits a URL into its parts through UrlParser and uses them to turn a Location value into a full
 * URL.
 */
#include "netlibs/http_call/url_parts.h"

#include "base/urlparser.h"

namespace http {

url_parts split_url(const std::string& url)
{
    UrlParser p(url.c_str());
    url_parts r;
    r.scheme = p(UrlParser::SCHEME);
    r.host = p(UrlParser::HOST);
    r.port = p(UrlParser::PORT);
    r.path = p(UrlParser::PATH);
    r.query = p(UrlParser::QUERY);
    return r;
}

std::string resolve_location(const std::string& base_url, const std::string& location)
{
    if (location.empty() || location.find("://") != std::string::npos) return location;
    url_parts b = split_url(base_url);
    std::string origin = b.scheme + "://" + b.host + (b.port.empty() ? "" : ":" + b.port);
    // Tested before the single slash, because "//host/p" also begins with one and would otherwise
    // keep the old host.
    if (location.compare(0, 2, "//") == 0) return b.scheme + ":" + location;
    if (location[0] == '/') return origin + location;
    // Keeps the base path through its last slash, so "/a/b" with "c" gives "/a/c".
    std::string dir = b.path.empty() ? "/" : b.path.substr(0, b.path.rfind('/') + 1);
    if (location[0] == '?') return origin + (b.path.empty() ? "/" : b.path) + location;
    return origin + dir + location;
}

}  // namespace http
