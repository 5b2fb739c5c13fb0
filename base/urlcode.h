// Percent-encoding of URL query values and local RPC bodies. Everything but
// ASCII letters and digits is escaped as "%XY" (a space too, never "+").
#pragma once

#include <string>

// Encodes up to the first zero byte.
std::string url_encode(const std::string& text);
std::string url_encode(const char* text);

// "+" is a space and "%XY" a byte; a malformed escape gives the empty string.
std::string url_decode(const std::string& text);
