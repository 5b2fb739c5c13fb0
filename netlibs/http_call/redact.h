// Masks credentials in the request and reply texts the engine logs: the values
// of authorisation and cookie headers, of body or query members whose names
// say they hold a token, a password or a secret, and one-time codes that are
// a segment of a path.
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
// A URL with the secret members of its query masked (and its path as
// redact_path gives it).
std::string redact_url(const std::string& url);
// A URL for a request's log lines: redact_url's form, or without its query
// (and fragment) for a request whose data the lines withhold.
std::string shown_url(const char* url, bool loggable);
// A URL or request line with a one-time code that is a path segment of its
// own (after "/security/otp/active/" or "/authorizecode/") shown as "*".
std::string redact_path(const std::string& text);

}  // namespace http
