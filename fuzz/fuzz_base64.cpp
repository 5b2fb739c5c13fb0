// links: zbase
// Base64 decoding of any text: what decodes re-encodes to a text that decodes
// to the same bytes, and no decoding writes past the room it was given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string out;
    bool ok = Base64Decode(text, out);
    if (out.size() > base64_decoded_max(size)) std::abort();
    if (ok) {
        // Unused low bits of a last group are not checked, so the text itself
        // need not come back; its bytes must.
        std::string back;
        if (!Base64Decode(Base64Encode(out), back) || back != out) std::abort();
    }

    // The buffer form with a room the input chooses, fenced by a canary.
    size_t room = size ? data[0] % (base64_decoded_max(size) + 2) : 0;
    std::vector<unsigned char> buf(room + 16, 0xA5);
    size_t got = room;
    bool ok2 = base64_decode(text.data(), text.size(), buf.data(), got);
    if (got > room) std::abort();
    for (size_t i = room; i < buf.size(); ++i)
        if (buf[i] != 0xA5) std::abort();
    if (ok2 != ok && room >= out.size()) std::abort();

    // Encoding into an exact-size buffer never writes the zero past it.
    std::vector<char> enc(base64_encoded_length(size) + 8, 'Z');
    size_t n = base64_encode(data, size, enc.data(), base64_encoded_length(size));
    if (n != base64_encoded_length(size) || enc[n] != 'Z') std::abort();
    return 0;
}
