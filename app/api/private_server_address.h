// The rule that turns a private server's address, as the user typed or the
// settings hold it, into the base of its web-API addresses: only HTTPS
// ("https://" is put in front of an address without a scheme; letter case of
// the scheme ignored), one trailing "/" dropped, a host required, no
// credentials, spaces or control characters. Whatever is refused sends nothing.
#pragma once

#include <string>

struct PrivateServerAddress {
    enum Kind {
        kUsable,     // `base` and `hostPort` are set
        kNotHttps,   // another scheme than https ("http://", "ftp://", ...)
        kMalformed,  // spaces, control characters, credentials, no host, a bad port
    };
    Kind kind = kMalformed;
    // "https://host[:port][/path]" without a trailing "/".
    std::string base;
    // "host:port" (443 when none was given), the host in lower case.
    std::string hostPort;
};

PrivateServerAddress ParsePrivateServerAddress(const std::string& text);
// The check request's URL: `base` + "/client/v2/privacy/check"; empty when refused.
std::string PrivateServerCheckURL(const std::string& text);
