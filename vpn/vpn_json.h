// JSON reading shared by the web-API reply decoders: the answers are read
// leniently (comments allowed) and a member of the wrong type is a
// Json::LogicError that each decoder catches at its border.
#pragma once

#include <json/json.h>

#include <string>

bool VpnParseJson(const std::string& text, Json::Value& root);
// Styled (indented) text of a document, as the uploads send it.
std::string VpnStyledJson(const Json::Value& value);
// Compact one-line text followed by a line feed.
std::string VpnCompactJson(const Json::Value& value);

// Texts for log lines: a JSON body without its secret members (passwords,
// tokens, keys, one-time codes, phone numbers). A text that is not JSON is
// returned as it is.
std::string VpnRedactRequest(const std::string& body);
std::string VpnRedactReply(const std::string& body);
// A relay-session payload for a log line: JSON loses its secret members
// ("lic", keys, tokens, passwords) at any depth; a text that is not JSON but
// names one of them is withheld, only its size shown; other text stays.
std::string VpnRedactRelayText(const std::string& text);
