// Reading XML text from peers through the XML library.
#pragma once

#include <string_view>

class TiXmlDocument;

// Parses `text` into `doc` as UTF-8. The library steps over a multi-byte
// character by its lead byte's length without looking for the end of the
// text, so a character cut off at the end would take it past the buffer and
// read on through whatever memory follows: it reads a copy that ends in
// enough zero bytes to stop it. Check doc.Error() afterwards.
void ParseXmlText(TiXmlDocument& doc, std::string_view text);

// False when elements of `text` nest deeper than `limit`, or when an XML
// declaration stands inside an element. It reads tags the way the XML parser
// does (comments, CDATA and quoted attribute values hold no tags), so it never
// counts fewer levels than the parser would recurse: a check before parsing
// text from a peer, whose recursion would otherwise follow the peer's depth.
bool XmlNestingWithin(const char* text, int limit);
bool XmlNestingWithin(std::string_view text, int limit);
