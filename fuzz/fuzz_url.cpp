// links: zbase
// The URL parser and the URL escapes, from any text: every part the parser
// hands out stands in the URL, decoding never grows a text, and decoding an
// encoding gives the text back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/urlcode.h"
#include "base/urlparser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string cstr(text.c_str());  // the parser takes a C string: up to the first zero
    UrlParser url(cstr.c_str());
    for (int part = UrlParser::SCHEME; part <= UrlParser::FRAGMENT; ++part) {
        std::string p = url(static_cast<UrlParser::URL_>(part));
        if (!p.empty() && url.url().find(p) == std::string::npos) std::abort();
        if (!url.has(static_cast<UrlParser::URL_>(part)) && !p.empty()) std::abort();
    }
    std::string decoded = url_decode(text);
    if (decoded.size() > text.size()) std::abort();
    if (url_decode(url_encode(cstr)) != cstr) std::abort();
    return 0;
}
