#include "netlibs/xml/xml_text.h"

#include <strings.h>
#include <tinyxml.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {
// A lead byte announces at most four bytes: the library may step three past
// the terminator before it reads again.
constexpr size_t kZeroTail = 8;
}  // namespace

void ParseXmlText(TiXmlDocument& doc, std::string_view text)
{
    std::string copy;
    copy.reserve(text.size() + kZeroTail);
    copy.append(text);
    copy.append(kZeroTail, '\0');
    doc.Parse(copy.c_str(), nullptr, TIXML_ENCODING_UTF8);
}

namespace {


// Past the first `end` at or after p, or the end of the text.
const char* skip_past(const char* p, const char* end)
{
    const char* hit = std::strstr(p, end);
    return hit ? hit + std::strlen(end) : p + std::strlen(p);
}

bool starts(const char* p, const char* prefix) { return std::strncmp(p, prefix, std::strlen(prefix)) == 0; }

// The parser takes "<" followed by a letter, '_' or any byte of a multi-byte
// character as the start of an element.
bool element_start(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return std::isalpha(u) || c == '_' || u >= 0x80;
}

}  // namespace

bool XmlNestingWithin(const char* text, int limit)
{
    if (!text) return true;
    int depth = 0;
    const char* p = text;
    while ((p = std::strchr(p, '<')) != nullptr) {
        if (starts(p, "<!--")) {
            p = skip_past(p + 4, "-->");
        } else if (starts(p, "<![CDATA[")) {
            p = skip_past(p + 9, "]]>");
        } else if (starts(p, "</")) {
            if (depth > 0) --depth;
            p = skip_past(p + 2, ">");
        } else if (element_start(p[1])) {
            // A start tag: up to its '>' outside quotes; "/>" closes it at once.
            const char* q = p + 1;
            bool empty = false;
            while (*q && *q != '>') {
                if (*q == '"' || *q == '\'') {
                    const char* close = std::strchr(q + 1, *q);
                    q = close ? close + 1 : q + std::strlen(q);
                    continue;
                }
                if (*q == '/' && q[1] == '>') {
                    empty = true;
                    break;
                }
                ++q;
            }
            if (!empty && ++depth > limit) return false;
            if (!*q) break;
            p = q + (empty ? 2 : 1);
        } else if (::strncasecmp(p, "<?xml", 5) == 0) {
            // The parser reads a declaration by rules of its own (some quoted
            // values count, others do not). Before the root nothing can be
            // under-counted, so its text is read as it stands; inside an
            // element a declaration has no place in a member document.
            if (depth > 0) return false;
            ++p;
        } else {
            // Anything else the parser passes over up to the first '>'.
            p = skip_past(p + 1, ">");
        }
    }
    return true;
}

bool XmlNestingWithin(std::string_view text, int limit)
{
    // The parser reads the text up to its first zero byte.
    const std::string copy(text.substr(0, text.find('\0')));
    return XmlNestingWithin(copy.c_str(), limit);
}
