// Masks credentials in the request and reply texts the engine logs: the values
// of authorisation and cookie headers, and of body or query members whose names
// say they hold a token, a password or a secret.
#pragma once

#include <string>

namespace http {

// True for a member name that carries a credential ("access_token", "password", ...).
bool is_secret_name(const std::string& name);
// True for a header whose value is a credential ("Authorization", "Cookie", "X-Security", ...).
bool is_secret_header(const std::string& name);
// A JSON document, form text or query string with secret values masked.
std::string redact_body(const std::string& body);
// A whole HTTP message (start line, headers, body) with secrets masked.
std::string redact_message(const std::string& message);
// A URL with the secret members of its query masked.
std::string redact_url(const std::string& url);

}  // namespace http
