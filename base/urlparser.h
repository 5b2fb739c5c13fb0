// Splits a URL into scheme, user, password, host, port, path, query and
// fragment for the HTTP engine. A plain text split, no validation or
// unescaping; backslashes count as slashes.
#pragma once

#include <map>
#include <string>

class UrlParser {
public:
    enum URL_ : int {
        SCHEME = 0,
        USER = 1,
        PASSWORD = 2,
        HOST = 3,
        PORT = 4,
        PATH = 5,
        QUERY = 6,
        FRAGMENT = 7,
    };

    // A null text parses as the empty URL.
    explicit UrlParser(const char* url);

    // The part, or the empty string when the URL has none.
    std::string operator()(URL_ part) const;
    bool has(URL_ part) const { return parts_.count(part) != 0; }
    // The given text with backslashes turned into slashes.
    const std::string& url() const { return url_; }

private:
    void parse();
    void parseAuthority(const std::string& authority);
    // The text before the first ":" is `before`; after it, when there is one, `after`.
    void splitAtColon(const std::string& text, URL_ before, URL_ after);

    std::map<URL_, std::string> parts_;
    std::string url_;
};
