// The script bridge's page-facing protocol, as plain functions (no page
// engine): the registered message names, a message as the bridge's script
// hands it over, what the opening messages' bodies give, the reply scripts,
// and the trusted-origin rule of the token messages. The handler and the
// fuzz target use these same functions.
#pragma once

#include <json/json.h>

#include <optional>
#include <string>
#include <vector>

// One script message: its name, its body (text, number, object, array or
// null), and where it came from: the posting frame's origin and whether that
// frame is the top one, as the bridge's own script saw them.
struct RuzScriptMessage {
    std::string name;
    Json::Value body;
    std::string frameOrigin;
    bool isMainFrame = false;
    // The handler's load count when the message arrived (the same load).
    uint64_t load = 0;
};

namespace ruzweb {

// The 13 names the service's pages may post to, in the order they are
// registered (SimpleWebHandler's list; other windows register their own).
const std::vector<std::string>& RegisteredHandlerNames();
bool IsRegisteredName(const std::string& name);
bool IsRegisteredName(const std::string& name, const std::vector<std::string>& names);

// The bridge script's hand-over: the name, the body as JSON text (the
// bridge serialises what the page posted; "undefined" is null), the frame's
// origin and top flag. Nothing for a name that is not registered or a body
// that is no JSON text of at most kMaxBodyBytes.
constexpr size_t kMaxBodyBytes = 256 * 1024;
// The list is the names the window registered.
std::optional<RuzScriptMessage> ParseScriptMessage(const std::vector<std::string>& names, const std::string& name,
                                                   const std::string& bodyJson, const std::string& frameOrigin,
                                                   bool isMainFrame);
// The same over the 13 names of RegisteredHandlerNames().
std::optional<RuzScriptMessage> ParseScriptMessage(const std::string& name, const std::string& bodyJson,
                                                   const std::string& frameOrigin, bool isMainFrame);

// The URL of a `click` or `link` body: the text itself, or the text under
// "url" of an object; nothing for any other body or an empty text.
std::optional<std::string> OpenUrlFromBody(const Json::Value& body);
// The URL of a `jumpWeb` body: JSON text of an object, or an object, whose
// "url" value's text form is the URL; nothing otherwise. `jsonFailed` is
// set when the text body is no JSON at all.
std::optional<std::string> JumpUrlFromBody(const Json::Value& body, bool* jsonFailed = nullptr);
// The URL that may open outside: a text without a scheme gets "https://";
// only https with a host is returned.
std::optional<std::string> ExternalHttpsUrl(const std::string& text);

// "triggerClientEvent('<event>', {content:<value as a JSON string>})";
// `event` is one of the handler's own names (letters only).
std::string ReplyScript(const std::string& event, const std::string& value);
// `text` as a JSON string literal that is also safe inside a script: the
// quote, backslash, control characters, '<', '>', '&', U+2028 and U+2029 are
// escaped (an invalid UTF-8 byte becomes U+FFFD).
std::string ScriptStringLiteral(const std::string& text);

// A full web origin "https://host:port" (host in lower case, the port
// always written); nothing for any other scheme, no host, or a text with a
// path, query, fragment or user part beyond "/".
std::optional<std::string> NormalizedHttpsOrigin(const std::string& origin);
// True when `origin` is https and equals one of `trusted` (each normalised
// the same way).
bool IsTrustedOrigin(const std::string& origin, const std::vector<std::string>& trusted);

// A page address for a log line: without query, fragment and user part.
std::string LoggedAddress(const std::string& url);

}  // namespace ruzweb
