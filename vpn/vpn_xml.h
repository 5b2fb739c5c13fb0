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
