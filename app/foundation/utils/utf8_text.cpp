/*
 * Walks UTF-8 text one code point at a time to check, split and trim it. Splitting and trimming
 * share a decoder and two character sets, and cut valid text only at code point borders. The
 * decoder does not check continuation bytes, so its callers expect text that would pass
 * IsValidUtf8.
 */
#include "app/foundation/utils/utf8_text.h"

#include <cstdint>

namespace {

// Decodes the code point at `i` of valid UTF-8; `len` gets its byte count.
uint32_t DecodeAt(std::string_view t, size_t i, size_t& len)
{
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c < 0x80) {
        len = 1;
        return c;
    }
    int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // A stray continuation byte or a sequence cut off by the end counts as one byte, so callers
    // still move forward and nothing past the text is read.
    if (i + n > t.size() || n == 1) {
        len = 1;
        return 0xFFFD;
    }
    // The mask keeps the lead byte's payload bits. E2 80 A8 gives 0x02, then 0x80, then 0x2028,
    // the line separator.
    uint32_t cp = c & (0x7F >> n);
    for (int k = 1; k < n; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
    len = static_cast<size_t>(n);
    return cp;
}

bool IsNewline(uint32_t cp) { return (cp >= 0x0A && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029; }

bool IsSpace(uint32_t cp)
{
    return cp == ' ' || cp == '\t' || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

}  // namespace

bool IsValidUtf8(std::string_view t)
{
    size_t i = 0;
    while (i < t.size()) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int n;
        uint32_t min;
        if ((c & 0xE0) == 0xC0) {
            n = 2;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            n = 3;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            n = 4;
            min = 0x10000;
        } else {
            return false;
        }
        if (i + n > t.size())
            return false;
        uint32_t cp = c & (0x7F >> n);
        for (int k = 1; k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(t[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // min rejects overlong forms: C0 80 decodes to 0, below 0x80. F4 90 80 80 decodes to
        // 0x110000, past the last code point.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += static_cast<size_t>(n);
    }
    return true;
}

std::vector<std::string> SplitUnicodeLines(std::string_view t)
{
    std::vector<std::string> lines;
    size_t start = 0, i = 0;
    while (i < t.size()) {
        size_t len;
        uint32_t cp = DecodeAt(t, i, len);
        // CR and LF each end a line, so "a\r\nb" gives "a", "" and "b". Empty text gives one empty
        // line.
        if (IsNewline(cp)) {
            lines.emplace_back(t.substr(start, i - start));
            start = i + len;
        }
        i += len;
    }
    lines.emplace_back(t.substr(start));
    return lines;
}

std::string TrimUnicodeSpace(std::string_view t, bool newlines)
{
    auto trimmable = [&](uint32_t cp) { return IsSpace(cp) || (newlines && IsNewline(cp)); };
    size_t begin = 0;
    while (begin < t.size()) {
        size_t len;
        if (!trimmable(DecodeAt(t, begin, len)))
            break;
        begin += len;
    }
    // Scans forward, since code points are decoded from their first byte; end moves past each
    // character that stays, so inner blanks are kept. For " a b " begin is 1 and end stops at 4.
    size_t end = begin, i = begin;
    while (i < t.size()) {
        size_t len;
        uint32_t cp = DecodeAt(t, i, len);
        i += len;
        if (!trimmable(cp))
            end = i;
    }
    return std::string(t.substr(begin, end - begin));
}
