// Checks on member XML text before it reaches the XML parser.
#pragma once

#include <cstddef>

// False when elements of `text` nest deeper than `limit`, or when an XML
// declaration stands inside an element. It reads tags the way the XML parser
// does (comments, CDATA and quoted attribute values hold no tags), so it never
// counts fewer levels than the parser would recurse.
bool XmlNestingWithin(const char* text, int limit);
