// Wide (32-bit code point) text to UTF-8, with the six-byte forms of RFC 2279.
#pragma once

#include <string>

// The result, zero included, is a new array the caller frees with delete[];
// `out_len` receives its length without the zero. False for a null source.
bool W2UTF8(const wchar_t* src, char*& out, int& out_len);
std::string W2UTF8(const wchar_t* src);
