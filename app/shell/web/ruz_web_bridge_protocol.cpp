/*
 * Turns what a page posts into typed values, and values into script text. A message first passes
 * ParseScriptMessage; its body can then go to OpenUrlFromBody or JumpUrlFromBody, whose result is
 * still raw text that ExternalHttpsUrl can check and encode. The other way, ReplyScript wraps a
 * value that ScriptStringLiteral has escaped. The functions share no state but one constant name
 * list, so each works on its arguments alone.
 */
#include "app/shell/web/ruz_web_bridge_protocol.h"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <memory>

namespace ruzweb {

// Built on the first call and alive until the program ends, so the reference may be kept. The
// default PageWorldScript() uses this list too: a name added here is both defined in the page and
// accepted on arrival.
const std::vector<std::string>& RegisteredHandlerNames()
{
    static const std::vector<std::string> names = {
        "click",    "link",      "close",          "getTokenWithZovo", "getTokenWithUid",
        "getToken", "jumpWeb",   "closePage",      "jsMethod",         "getAccountType",
        "pageLoaded", "onPaintFinish", "openWechatAccountStatus"};
    return names;
}

bool IsRegisteredName(const std::string& name, const std::vector<std::string>& names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool IsRegisteredName(const std::string& name) { return IsRegisteredName(name, RegisteredHandlerNames()); }

namespace {

// Any JSON value may be the root, so a bare 5 parses as well as an object. Text left after the
// value is a failure, and of two equal keys the last one wins.
bool ParseJson(const std::string& text, Json::Value* out)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["allowSpecialFloats"] = false;
    builder["stackLimit"] = 64;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), out, &errors);
}

// The text form of a JSON value, as a description would give it.
std::string TextForm(const Json::Value& v)
{
    if (v.isString())
        return v.asString();
    if (v.isBool())
        return v.asBool() ? "1" : "0";
    // The JSON writer gives a number its text, 7 becoming "7". Null, arrays and objects fall
    // through to the empty text, which JumpUrlFromBody takes as no URL.
    if (v.isIntegral() || v.isDouble()) {
        Json::StreamWriterBuilder w;
        w["indentation"] = "";
        return Json::writeString(w, v);
    }
    return "";
}

bool HasScheme(const std::string& text)
{
    // "name:" at the start with a scheme's letters, and not "host:port".
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    size_t i = 1;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' ||
                               text[i] == '-' || text[i] == '.'))
        ++i;
    if (i >= text.size() || text[i] != ':')
        return false;
    if (text.compare(i, 3, "://") == 0)
        return true;
    // Without "//", a digit after the colon means a port: "host:8080" has no scheme, while
    // "mailto:a" has one.
    const size_t j = i + 1;
    return j >= text.size() || !std::isdigit(static_cast<unsigned char>(text[j]));
}

}  // namespace

std::optional<RuzScriptMessage> ParseScriptMessage(const std::string& name, const std::string& bodyJson,
                                                   const std::string& frameOrigin, bool isMainFrame)
{
    return ParseScriptMessage(RegisteredHandlerNames(), name, bodyJson, frameOrigin, isMainFrame);
}

std::optional<RuzScriptMessage> ParseScriptMessage(const std::vector<std::string>& names, const std::string& name,
                                                   const std::string& bodyJson, const std::string& frameOrigin,
                                                   bool isMainFrame)
{
    if (!IsRegisteredName(name, names) || bodyJson.size() > kMaxBodyBytes || frameOrigin.size() > 2048)
        return std::nullopt;
    RuzScriptMessage m;
    m.name = name;
    m.frameOrigin = frameOrigin;
    m.isMainFrame = isMainFrame;
    // A body left out is still a message, with the default null value. PageWorldScript sends the
    // word "undefined" for it, which is no JSON and would be refused by ParseJson.
    if (bodyJson.empty() || bodyJson == "undefined")
        return m;
    if (!ParseJson(bodyJson, &m.body))
        return std::nullopt;
    return m;
}

std::optional<std::string> OpenUrlFromBody(const Json::Value& body)
{
    std::string url;
    if (body.isString())
        url = body.asString();
    else if (body.isObject() && body["url"].isString())
        url = body["url"].asString();
    if (url.empty())
        return std::nullopt;
    return url;
}

std::optional<std::string> JumpUrlFromBody(const Json::Value& body, bool* jsonFailed)
{
    if (jsonFailed)
        *jsonFailed = false;
    Json::Value object;
    if (body.isString()) {
        if (!ParseJson(body.asString(), &object)) {
            if (jsonFailed)
                *jsonFailed = true;
            return std::nullopt;
        }
    } else {
        object = body;
    }
    // isObject() must come first, since jsoncpp asserts when isMember() is called on text, a
    // number or an array. `jsonFailed` stays false here: the body was readable, only without a
    // URL.
    if (!object.isObject() || !object.isMember("url"))
        return std::nullopt;
    std::string url = TextForm(object["url"]);
    if (url.empty())
        return std::nullopt;
    return url;
}

std::optional<std::string> ExternalHttpsUrl(const std::string& text)
{
    if (text.empty() || text.size() > 8192)
        return std::nullopt;
    // Bytes from 0x80 up pass, so non-ASCII letters reach QUrl and come out encoded.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7F)
            return std::nullopt;
    // "host:8080" gets the prefix and keeps its port; "mailto:a" keeps its own scheme and fails
    // the https test below.
    const std::string full = HasScheme(text) ? text : "https://" + text;
    const QUrl url(QString::fromStdString(full), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    return url.toString(QUrl::FullyEncoded).toStdString();
}

std::string ScriptStringLiteral(const std::string& text)
{
    std::string out = "\"";
    static const char* hex = "0123456789abcdef";
    auto escape = [&](uint32_t cp) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += hex[(cp >> shift) & 0xF];
    };
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c == '"')
                out += "\\\"";
            else if (c == '\\')
                out += "\\\\";
            else if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '&' || c == '\'')
                escape(c);
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        // One UTF-8 sequence, checked; an invalid one becomes U+FFFD.
        int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        // The lead byte gives the top bits and each further byte adds six: E2 80 A8 goes 0x2,
        // 0x80, 0x2028.
        uint32_t cp = len == 4 ? c & 0x07 : len == 3 ? c & 0x0F : c & 0x1F;
        bool ok = len > 0 && i + static_cast<size_t>(len) <= text.size();
        for (int k = 1; ok && k < len; ++k) {
            const unsigned char n = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            ok = (n & 0xC0) == 0x80;
            cp = (cp << 6) | (n & 0x3F);
        }
        // Refuses overlong forms and surrogates: ED A0 80 decodes to 0xD800 and is not copied.
        if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
            ok = false;
        // Only one byte is skipped, so a good character behind a broken lead byte survives: E2 41
        // gives U+FFFD, then 'A'.
        if (!ok) {
            escape(0xFFFD);
            ++i;
            continue;
        }
        // JSON allows these two unescaped, but JavaScript engines before ES2019 end the line at
        // them inside a string literal.
        if (cp == 0x2028 || cp == 0x2029)
            escape(cp);
        else
            out.append(text, i, static_cast<size_t>(len));
        i += static_cast<size_t>(len);
    }
    out += "\"";
    return out;
}

// Only `value` is escaped; `event` is put between the quotes as it stands. The content is a string
// even when the value looks like a number.
std::string ReplyScript(const std::string& event, const std::string& value)
{
    // The event names are the handler's own constants (letters only).
    return "triggerClientEvent('" + event + "', {content:" + ScriptStringLiteral(value) + "})";
}

std::optional<std::string> NormalizedHttpsOrigin(const std::string& origin)
{
    std::string s = origin;
    if (s.size() > 300)
        return std::nullopt;
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string prefix = "https://";
    if (s.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    std::string rest = s.substr(prefix.size());
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    std::string host = rest, port = "443";
    // The last colon starts the port unless it lies within IPv6 brackets: "[::1]" keeps 443,
    // "[::1]:8443" gives 8443.
    const size_t colon = rest.rfind(':');
    const bool v6 = !rest.empty() && rest[0] == '[';
    if (colon != std::string::npos && (!v6 || rest.find(']') < colon)) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        // Five digits at most keep std::stol in range. Going through the number drops leading
        // zeros, so "0443" equals the default "443".
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
            return std::nullopt;
        const long n = std::stol(port);
        if (n < 1 || n > 65535)
            return std::nullopt;
        port = std::to_string(n);
    }
    if (host.empty())
        return std::nullopt;
    // A path, query or user part ends here, as '/', '?' and '@' are not in the set; only a single
    // closing '/' was dropped above.
    for (unsigned char c : host)
        if (!(std::isalnum(c) || c == '.' || c == '-' || (v6 && (c == '[' || c == ']' || c == ':'))))
            return std::nullopt;
    return prefix + host + ":" + port;
}

bool IsTrustedOrigin(const std::string& origin, const std::vector<std::string>& trusted)
{
    const auto normal = NormalizedHttpsOrigin(origin);
    if (!normal)
        return false;
    // An entry that does not normalise yields an empty optional, which cannot equal `normal`, as
    // that holds a value.
    for (const std::string& t : trusted)
        if (NormalizedHttpsOrigin(t) == normal)
            return true;
    return false;
}

// Where no separator is found, npos is the largest size_t, so min() picks the fixed limit.
// "data:text/html,x" is logged as "data:text/html".
std::string LoggedAddress(const std::string& url)
{
    // A page made from a text shows as its scheme and type only.
    if (url.compare(0, 5, "data:") == 0)
        return url.substr(0, std::min(url.find_first_of(",;"), static_cast<size_t>(40)));
    const QUrl u(QString::fromStdString(url));
    if (!u.isValid())
        return url.substr(0, std::min(url.find_first_of("?#"), static_cast<size_t>(200)));
    return u.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString().left(300).toStdString();
}

}  // namespace ruzweb
