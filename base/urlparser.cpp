/*
 * Splits a URL by searching for separators and stores each part found in a map, where a missing
 * key means an absent part. Scheme, authority and path text are cut off in turn, and the authority
 * is then cut again at "@" and ":".
 */
#include "base/urlparser.h"

#include <algorithm>

UrlParser::UrlParser(const char* url) : url_(url == nullptr ? "" : url)
{
    // Must run before parse(), which looks for slashes only.
    std::replace(url_.begin(), url_.end(), '\\', '/');
    parse();
}

std::string UrlParser::operator()(URL_ part) const
{
    const auto it = parts_.find(part);
    return it == parts_.end() ? std::string() : it->second;
}

void UrlParser::parse()
{
    std::string rest = url_;
    const size_t sep = url_.find("://");
    if (sep != std::string::npos) {
        parts_[SCHEME] = url_.substr(0, sep);
        rest = url_.substr(sep + 3);
    }

    const size_t slash = rest.find('/');
    // Done before the early return, so HOST gets an entry for every URL, if only an empty one.
    // Without a slash, npos takes the whole rest.
    parseAuthority(rest.substr(0, slash));
    if (slash == std::string::npos) {
        return;
    }

    const std::string pathText = rest.substr(slash);
    const size_t question = pathText.find('?');
    if (question == std::string::npos) {
        parts_[PATH] = pathText;  // a "#" without "?" stays in the path
        return;
    }
    parts_[PATH] = pathText.substr(0, question);
    const size_t hash = pathText.find('#', question + 1);
    if (hash == std::string::npos) {
        parts_[QUERY] = pathText.substr(question + 1);
    } else {
        // For "/p?a=1#f" the "?" is at 2 and the "#" at 6, so 6 - 2 - 1 = 3 characters are taken:
        // "a=1".
        parts_[QUERY] = pathText.substr(question + 1, hash - question - 1);
        parts_[FRAGMENT] = pathText.substr(hash + 1);
    }
}

void UrlParser::splitAtColon(const std::string& text, URL_ before, URL_ after)
{
    const size_t colon = text.find(':');
    parts_[before] = text.substr(0, colon);
    if (colon != std::string::npos) {
        parts_[after] = text.substr(colon + 1);
    }
}

void UrlParser::parseAuthority(const std::string& authority)
{
    const size_t at = authority.find('@');
    if (at == std::string::npos) {
        splitAtColon(authority, HOST, PORT);
        return;
    }
    splitAtColon(authority.substr(0, at), USER, PASSWORD);
    splitAtColon(authority.substr(at + 1), HOST, PORT);
}
