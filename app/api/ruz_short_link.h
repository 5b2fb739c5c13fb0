// Short links of the help, agreement and purchase pages: a path per link type
// and region, joined with the URL-shortener domain (domain type 12) that the
// dynamic-domain service holds for the current region; and the normalisation
// of any URL before it is opened outside the application.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

class RuzShortLink {
public:
    using URLBlock = std::function<void(const std::optional<std::string>& url)>;
    // Link type -> region ("mainland", "global") -> path; made once.
    static const std::map<int64_t, std::map<std::string, std::string>>& ruz_shortLinkPathMap();

    // The path for the current region (the mainland one when the region has
    // none); "" for an unknown type or a type without a path here.
    static std::string getShortLinkPath(int64_t type);
    // At once from the domains already loaded; "" when the domain or path is missing.
    static std::string getShortLinkURL(int64_t type);
    // Loads the domains when needed: at once when they are there, else later
    // on the main queue; nothing (none) for a type without a path.
    static void getShortLinkURL(int64_t type, URLBlock completion);
    // "https://" + the bare domain + the path: the application opens only
    // https links outside.
    static std::string ruz_buildURLWithDomain(const std::string& domain, const std::string& path);
};

class RuzURLBuilder {
public:
    // The provider setting of the shortener's host.
    static constexpr const char* kShortenerHostSetting = "url_shortener_host";

    // "https://" in front of a text without a scheme ("https:" before a
    // "//host" one); a text with a scheme of its own ("file:", "mailto:")
    // keeps it as it is. With `autoAddUserID`, "userid=<id>" of the signed-in
    // account appended to an https link of the shortener host (or one below
    // it). "" for empty input.
    static std::string buildURLWithString(const std::string& url, bool autoAddUserID);
    // The host of an http(s) URL in lower case, without user info and port.
    static std::string hostOf(const std::string& url);
};
