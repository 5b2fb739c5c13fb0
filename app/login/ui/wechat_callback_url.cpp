/*
 * Decides whether a page navigation is the QR-code callback and, if so, takes the code from it.
 * CallbackCode starts with a cheap text search, then compares both addresses as parsed URLs, and
 * finally hands the untouched navigation text to QueryItem. QueryItem splits that raw text first
 * and decodes names and values only afterwards.
 */
#include "app/login/ui/wechat_callback_url.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cctype>

namespace wechaturl {

namespace {

// Percent-escapes decoded byte for byte (a broken escape stays as it is).
std::string PercentDecoded(const std::string& text)
{
    return QByteArray::fromPercentEncoding(QByteArray::fromStdString(text)).toStdString();
}

bool SameAsciiNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

std::string QueryItem(const std::string& url, const std::string& name)
{
    const size_t q = url.find('?');
    if (q == std::string::npos || name.empty())
        return "";
    std::string query = url.substr(q + 1);
    if (const size_t hash = query.find('#'); hash != std::string::npos)
        query.resize(hash);
    size_t start = 0;
    // The last item sets end to the query's size, so start becomes size + 1 and the loop ends. For
    // "a=1&code=x%26y" start is 0, then 4, and the result is "x&y": an escaped "&" doesn't split
    // an item.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string item = query.substr(start, end - start);
        const size_t eq = item.find('=');
        if (eq != std::string::npos && SameAsciiNoCase(PercentDecoded(item.substr(0, eq)), name))
            return PercentDecoded(item.substr(eq + 1));
        start = end + 1;
    }
    return "";
}

std::optional<std::string> CallbackCode(const std::string& link, const std::string& navigation, bool isMainFrame)
{
    if (!isMainFrame || navigation.find("client/v2/qrcode") == std::string::npos)
        return std::nullopt;
    const QUrl from(QString::fromStdString(link), QUrl::StrictMode);
    const QUrl to(QString::fromStdString(navigation), QUrl::StrictMode);
    if (!from.isValid() || !to.isValid() || to.scheme() != QLatin1String("https") ||
        from.scheme() != QLatin1String("https") || to.host().isEmpty() ||
        to.host().compare(from.host(), Qt::CaseInsensitive) != 0 || to.port(443) != from.port(443) ||
        !to.userInfo().isEmpty())
        return std::nullopt;
    // The text search above also matches inside a query, so the decoded path is tested on its own.
    if (!to.path(QUrl::FullyDecoded).contains(QLatin1String("client/v2/qrcode")))
        return std::nullopt;
    return QueryItem(navigation, "code");
}

}  // namespace wechaturl
