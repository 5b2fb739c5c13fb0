/*
 * Copies log texts with their secret values replaced, leaving the input as it is and keeping no
 * state between calls. A whole message is cut into start line, headers and body: the start line
 * goes through the path and form maskers, each header is judged by its name, and the body goes to
 * the JSON or form scanner according to its first bytes. URLs take the same path and form steps.
 * Every decision about a member name ends in one shared name test, so a word added there takes
 * effect for JSON, forms and headers alike.
 */
#include "netlibs/http_call/redact.h"

#include <strings.h>

#include <cctype>

namespace http {

namespace {

const char kMask[] = "***";

std::string lower(const std::string& s)
{
    std::string r = s;
    for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// JSON: mask the value after every "name": whose name is secret.
std::string redact_json(const std::string& s)
{
    std::string out;
    size_t i = 0, n = s.size();
    while (i < n) {
        if (s[i] != '"') {
            out += s[i++];
            continue;
        }
        // Strings are read alike whether they are names or values; only a colon after the closing
        // quote marks a name.
        size_t j = i + 1;
        std::string name;
        while (j < n && s[j] != '"') {
            // The character after a backslash is taken with it, so an escaped quote does not end
            // the name.
            if (s[j] == '\\' && j + 1 < n) name += s[j++];
            name += s[j++];
        }
        size_t close = j;  // the closing quote, or n
        out.append(s, i, (close < n ? close + 1 : n) - i);
        i = close < n ? close + 1 : n;
        size_t k = i;
        while (k < n && std::isspace(static_cast<unsigned char>(s[k]))) ++k;
        // The blanks skipped by k are not lost: i still stands before them, so the main loop
        // copies them.
        if (k >= n || s[k] != ':' || !is_secret_name(name)) continue;
        ++k;
        while (k < n && std::isspace(static_cast<unsigned char>(s[k]))) ++k;
        out.append(s, i, k - i);
        if (k < n && s[k] == '"') {
            // A backslash as the last byte can carry e to n + 1, which is why the end is tested
            // with e < n below.
            size_t e = k + 1;
            while (e < n && s[e] != '"') e += (s[e] == '\\') ? 2 : 1;
            out += '"';
            out += kMask;
            out += '"';
            i = e < n ? e + 1 : n;
        } else if (k < n && (s[k] == '{' || s[k] == '[')) {
            i = k;  // nested values are scanned member by member
        } else {
            // A bare number, true, false or null ends at a comma, bracket or blank: {"pwd": 12}
            // becomes {"pwd": ***}, for reading and no longer valid JSON.
            size_t e = k;
            while (e < n && s[e] != ',' && s[e] != '}' && s[e] != ']' && !std::isspace(static_cast<unsigned char>(s[e]))) ++e;
            out += kMask;
            i = e;
        }
    }
    return out;
}

// Form text or query: k=v&k=v.
std::string redact_form(const std::string& s)
{
    std::string out;
    size_t pos = 0;
    while (pos <= s.size()) {
        size_t amp = s.find('&', pos);
        std::string item = s.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        size_t eq = item.find('=');
        // Items without "=" are copied whole: "token=abc&x&y=1" gives "token=***&x&y=1".
        if (eq != std::string::npos && is_secret_name(item.substr(0, eq)))
            out += item.substr(0, eq + 1) + kMask;
        else
            out += item;
        if (amp == std::string::npos) break;
        out += '&';
        pos = amp + 1;
    }
    return out;
}

}  // namespace

bool is_secret_name(const std::string& name)
{
    std::string l = lower(name);
    // These words match anywhere in the name, so "access_token" is caught by "token". The short
    // words below must be the whole name, or "design" and "keyboard" would be masked too.
    for (const char* w :
         {"token", "password", "passwd", "secret", "pwd", "authorization", "cookie", "credential", "mobile"})
        if (l.find(w) != std::string::npos) return true;
    return l == "key" || l == "sign" || l == "signature";
}

bool is_secret_header(const std::string& name)
{
    std::string l = lower(name);
    return l == "authorization" || l == "proxy-authorization" || l == "cookie" || l == "set-cookie" ||
           l == "x-security" || l == "x-appid" || l == "x-clientid" || is_secret_name(name);
}

std::string redact_body(const std::string& body)
{
    size_t b = body.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return body;
    // The first non-blank byte picks the scanner, but the whole body is passed on, so leading
    // blanks stay in the result.
    if (body[b] == '{' || body[b] == '[') return redact_json(body);
    if (body.find('=') != std::string::npos) return redact_form(body);
    return body;
}

std::string redact_message(const std::string& message)
{
    size_t end = message.find("\r\n\r\n");
    // The + 2 keeps the last header's line break inside the head; the blank line's own break is
    // added before the body.
    size_t head_len = end == std::string::npos ? message.size() : end + 2;
    std::string out;
    size_t pos = 0;
    bool first = true;
    while (pos < head_len) {
        size_t eol = message.find("\r\n", pos);
        if (eol == std::string::npos || eol > head_len) eol = head_len;
        std::string line = message.substr(pos, eol - pos);
        if (first) {
            // The target's path and query may carry credentials too.
            line = redact_path(line);
            size_t q = line.find('?');
            // The last blank stands before the HTTP version, so "GET /a?pwd=x HTTP/1.1" becomes
            // "GET /a?pwd=*** HTTP/1.1".
            size_t sp = line.rfind(' ');
            if (q != std::string::npos && sp != std::string::npos && sp > q)
                line = line.substr(0, q + 1) + redact_form(line.substr(q + 1, sp - q - 1)) + line.substr(sp);
            first = false;
        } else {
            size_t colon = line.find(':');
            if (colon != std::string::npos && is_secret_header(line.substr(0, colon)))
                line = line.substr(0, colon) + ": " + kMask;
        }
        out += line;
        pos = eol;
        if (pos < message.size() && message.compare(pos, 2, "\r\n") == 0) {
            out += "\r\n";
            pos += 2;
        }
    }
    if (end != std::string::npos) {
        out += "\r\n";
        out += redact_body(message.substr(end + 4));
    }
    return out;
}

std::string redact_path(const std::string& text)
{
    std::string out = text;
    for (const char* marker : {"/security/otp/active/", "/authorizecode/"}) {
        const size_t at = out.find(marker);
        if (at == std::string::npos) continue;
        const size_t from = at + std::char_traits<char>::length(marker);
        const size_t end = out.find_first_of("/?# ", from);
        out.replace(from, end == std::string::npos ? std::string::npos : end - from, "*");
    }
    return out;
}

std::string shown_url(const char* url, bool loggable)
{
    const std::string u = url ? url : "";
    if (loggable) return redact_url(u);
    return redact_path(u.substr(0, u.find_first_of("?#")));
}

std::string redact_url(const std::string& url_in)
{
    const std::string url = redact_path(url_in);
    size_t q = url.find('?');
    if (q == std::string::npos) return url;
    size_t h = url.find('#', q);
    // The fragment is kept out of the last item's value and put back unchanged: "/a?pwd=1#top"
    // gives "/a?pwd=***#top".
    std::string query = url.substr(q + 1, h == std::string::npos ? std::string::npos : h - q - 1);
    return url.substr(0, q + 1) + redact_form(query) + (h == std::string::npos ? "" : url.substr(h));
}

}  // namespace http
