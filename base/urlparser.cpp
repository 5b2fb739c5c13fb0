#include "base/urlparser.h"

#include <algorithm>

UrlParser::UrlParser(const char* url) : url_(url == nullptr ? "" : url)
{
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
        parts_[QUERY] = pathText.substr(question + 1, hash - question - 1);
        parts_[FRAGMENT] = pathText.substr(hash + 1);
    }
}

void UrlParser::parseAuthority(const std::string& authority)
{
    std::string hostPart = authority;
    const size_t at = authority.find('@');
    if (at != std::string::npos) {
        const std::string userInfo = authority.substr(0, at);
        const size_t colon = userInfo.find(':');
        if (colon == std::string::npos) {
            parts_[USER] = userInfo;
        } else {
            parts_[USER] = userInfo.substr(0, colon);
            parts_[PASSWORD] = userInfo.substr(colon + 1);
        }
        hostPart = authority.substr(at + 1);
    }
    const size_t colon = hostPart.find(':');
    if (colon == std::string::npos) {
        parts_[HOST] = hostPart;
    } else {
        parts_[HOST] = hostPart.substr(0, colon);
        parts_[PORT] = hostPart.substr(colon + 1);
    }
}
