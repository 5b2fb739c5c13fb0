#include "vpn/vpn_xml.h"

#include <tinyxml.h>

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
