// UTF-8 checks and the Unicode white-space and line-separator sets that the
// Parts' NSString readers trim and split at.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool IsValidUtf8(std::string_view text);
// Splits at every newline character: LF, VT, FF, CR, NEL (U+0085), U+2028, U+2029.
std::vector<std::string> SplitUnicodeLines(std::string_view text);
// Trims white space (blank, tab, no-break and the other Unicode spaces) and,
// with `newlines`, the newline characters too, at both ends.
std::string TrimUnicodeSpace(std::string_view text, bool newlines);
