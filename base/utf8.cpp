/*
 * Turns wide text into UTF-8, one code point at a time; the form that returns an array builds the
 * string first and then copies it.
 */
#include "base/utf8.h"

#include <cstring>
#include <new>

namespace {
// The forms hold 7, 11, 16, 21, 26 and 31 bits, and each limit is the first value too large for
// its form.
int encoded_size(uint32_t c)
{
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c < 0x10000) return 3;
    if (c < 0x200000) return 4;
    if (c < 0x4000000) return 5;
    return 6;
}

void append(std::string& out, uint32_t c)
{
    int n = encoded_size(c);
    if (n == 1) {
        out.push_back(static_cast<char>(c));
        return;
    }
    static const unsigned char lead[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    char buf[6];
    // Fills from the back, six bits at a time: 0x20AC gives 0xAC, then 0x82, and the 2 left over
    // joins the lead 0xE0 as 0xE2.
    for (int i = n - 1; i > 0; --i) {
        buf[i] = static_cast<char>(0x80 | (c & 0x3F));
        c >>= 6;
    }
    buf[0] = static_cast<char>(lead[n] | c);
    out.append(buf, n);
}
}  // namespace

std::string W2UTF8(const wchar_t* src)
{
    std::string out;
    if (!src) return out;
    for (const wchar_t* p = src; *p; ++p) append(out, static_cast<uint32_t>(*p));
    return out;
}

bool W2UTF8(const wchar_t* src, char*& out, int& out_len)
{
    // Cleared first, so that both returns of false leave null and 0.
    out = nullptr;
    out_len = 0;
    if (!src) return false;
    std::string s = W2UTF8(src);
    out = new (std::nothrow) char[s.size() + 1];
    if (!out) return false;
    std::memcpy(out, s.c_str(), s.size() + 1);
    out_len = static_cast<int>(s.size());
    return true;
}
