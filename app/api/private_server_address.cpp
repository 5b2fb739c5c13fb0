/*
 * Checks a typed server address and splits it into a base for requests and a normalized host and
 * port. Parsing runs in one pass: forbidden characters, scheme, authority, host and port, and the
 * two results are filled only after the last check has passed. The URL builder relies on that and
 * adds its path to the base of a usable address.
 */
#include "app/api/private_server_address.h"

#include <cctype>

namespace {

std::string Lower(std::string s)
{
    // tolower is undefined for negative values, so bytes above 0x7f are made unsigned first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool AllDigits(const std::string& s)
{
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

PrivateServerAddress ParsePrivateServerAddress(const std::string& text)
{
    // The result starts as kMalformed with empty texts, so a bare `return out` below is a refusal.
    PrivateServerAddress out;
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return out;  // spaces, CR, LF, other controls
    std::string rest = text;
    const size_t scheme = text.find("://");
    if (scheme != std::string::npos) {
        bool word = scheme > 0;
        for (size_t i = 0; i < scheme; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') word = false;
        }
        if (word && Lower(text.substr(0, scheme)) != "https") {
            out.kind = PrivateServerAddress::kNotHttps;
            return out;
        }
        if (!word) return out;
        rest = text.substr(scheme + 3);
    } else if (Lower(text).rfind("http:", 0) == 0 || Lower(text).rfind("https:", 0) == 0) {
        // "http:host" or "https:/host": a scheme written wrongly, not a host.
        return out;
    }
    // The slash goes because the appended path begins with its own.
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    const size_t end = rest.find_first_of("/?#");
    const std::string authority = rest.substr(0, end);
    if (authority.empty() || authority.find('@') != std::string::npos) return out;
    std::string host, port;
    // Brackets enclose an IPv6 address, whose colons must not be taken for the port's:
    // "[::1]:8443" gives host "[::1]" and port "8443". A `close` of 1 means "[]".
    if (authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos || close == 1) return out;
        host = authority.substr(0, close + 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return out;
            port = after.substr(1);
            if (port.empty()) return out;
        }
    } else {
        // Splitting at the first colon refuses IPv6 without brackets: "::1" leaves an empty host,
        // and "fe80::1" leaves the port ":1", which is not all digits.
        const size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            port = authority.substr(colon + 1);
            if (port.empty()) return out;
        }
        if (host.empty() || host.find_first_of("[]\\") != std::string::npos) return out;
    }
    if (!port.empty()) {
        // Digits and length are tested before std::stoul, which would throw on text without digits
        // or on a number too large for it.
        if (!AllDigits(port) || port.size() > 5 || std::stoul(port) == 0 || std::stoul(port) > 65535) return out;
    }
    out.kind = PrivateServerAddress::kUsable;
    out.base = "https://" + rest;
    out.hostPort = Lower(host) + ":" + (port.empty() ? std::string("443") : std::to_string(std::stoul(port)));
    return out;
}

std::string PrivateServerCheckURL(const std::string& text)
{
    const PrivateServerAddress a = ParsePrivateServerAddress(text);
    return a.kind == PrivateServerAddress::kUsable ? a.base + "/client/v2/privacy/check" : std::string();
}
