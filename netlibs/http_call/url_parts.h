// The parts of a URL the engine uses, read once through UrlParser.
#pragma once

#include <string>

namespace http {

struct url_parts {
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;
    std::string query;
};

url_parts split_url(const std::string& url);
// Resolves a Location against the URL it answered: absolute ("scheme://"),
// scheme-relative ("//host/p"), absolute-path ("/p") and relative ("p").
std::string resolve_location(const std::string& base_url, const std::string& location);

}  // namespace http
