#include "base/urlcode.h"

#include <cstring>

namespace {

bool isAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads the two bytes after "%" the way `stream >> std::hex >> int` does on
// them alone: leading blanks, an optional sign, a "0x" prefix that then needs
// digits, and digits up to the first other byte. Senders rely on this leniency.
bool readEscape(char a, char b, int& out)
{
    const char s[2] = {a, b};
    int i = 0;
    while (i < 2 && isBlank(s[i])) ++i;
    bool negative = false;
    if (i < 2 && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    if (i == 0 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        return false;  // prefix with no room for digits
    }
    int value = 0;
    int digits = 0;
    for (; i < 2; ++i) {
        const int d = hexValue(s[i]);
        if (d < 0) break;
        value = value * 16 + d;
        ++digits;
    }
    if (digits == 0) return false;
    out = negative ? -value : value;
    return true;
}

}  // namespace

std::string url_encode(const char* text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    if (text == nullptr) {
        return out;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (isAlnum(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string url_encode(const std::string& text) { return url_encode(text.c_str()); }

std::string url_decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            int v = 0;
            if (text.size() - i < 3 || !readEscape(text[i + 1], text[i + 2], v)) {
                return std::string();
            }
            out += static_cast<char>(static_cast<unsigned>(v) & 0xFF);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}
