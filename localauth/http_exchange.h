// One synchronous HTTPS exchange of the service's clients on the daemon's
// HTTP engine: the server's certificate is always checked (system store plus
// the daemon's CA file, whatever the daemon's certificate switch says), each
// exchange has a connection of its own, and a reply over kMaxReplyBytes is
// refused.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace localauth {

constexpr int kClientTimeoutMs = 5000;
constexpr size_t kMaxReplyBytes = 1 << 20;

struct HttpExchange {
    // Request.
    std::string method = "GET";  // "GET" or "POST"
    std::string url;             // may carry a query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // POST only
    bool follow_redirects = true;
    int timeout_ms = kClientTimeoutMs;

    // Reply.
    int status = 0;  // 0: no reply arrived
    std::map<std::string, std::string> reply_headers;
    std::string reply_body;
    std::string error;  // transport failure, or a refused reply; empty otherwise

    // Runs the exchange; true when a reply arrived within the bounds.
    bool Run();
    // The reply header of that name, letter case ignored; empty when absent.
    std::string ReplyHeader(const std::string& name) const;
};

// True for "https://" followed by at least a host.
bool IsHttpsUrl(const std::string& url);
// Go's query escaping: letters, digits and "-_.~" stay, a space is "+".
std::string QueryEscape(const std::string& text);
// "a=1&b=2" from pairs, names in sorted order, values escaped.
std::string SortedQuery(std::vector<std::pair<std::string, std::string>> params);
// The first value of `name` in the query of `url` (decoded); empty when absent.
// False when the URL's query cannot be decoded.
bool QueryValue(const std::string& url, const std::string& name, std::string& value);
// `url` with the values of code, state and access_token in its query masked.
std::string MaskUrl(const std::string& url);

}  // namespace localauth
