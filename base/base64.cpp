/*
 * Turns bytes into padded Base64 and back, with a reverse table built at compile time from the one
 * alphabet string. The two buffer functions do the work within the caller's room; the std::string
 * forms size a buffer for the longest result, call them and trim it to the count returned.
 * URL-safe text is first rewritten to the standard alphabet, then takes the same strict path.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Entries start at -1, so a character outside the alphabet, "=" included, reads as negative.
constexpr std::array<int8_t, 256> makeReverse()
{
    std::array<int8_t, 256> r{};
    for (auto& v : r) {
        v = -1;
    }
    for (int i = 0; i < 64; ++i) {
        r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    }
    return r;
}

constexpr std::array<int8_t, 256> kReverse = makeReverse();

// The cast keeps a byte above 127 from becoming a negative index where char is signed.
inline int value(char c) { return kReverse[static_cast<unsigned char>(c)]; }

// Collects decoded bytes up to the room and keeps counting past it.
struct Sink {
    unsigned char* out;
    size_t room;
    size_t written = 0;
    void put(unsigned v)
    {
        if (written < room) {
            out[written++] = static_cast<unsigned char>(v);
        }
    }
};

}  // namespace

size_t base64_encode(const void* in, size_t in_len, char* out, size_t out_size)
{
    if (out == nullptr || out_size == 0) {
        return 0;
    }
    const auto* p = static_cast<const unsigned char*>(in);
    if (p == nullptr) {
        in_len = 0;
    }
    size_t n = 0;
    auto put = [&](char c) {
        if (n < out_size) {
            out[n++] = c;
        }
    };
    // Missing bytes count as zero and their characters become "=". The single byte 77 gives 77 >>
    // 2 = 19, "T", then (77 & 3) << 4 = 16, "Q", so the text is "TQ==".
    for (size_t i = 0; i < in_len && n < out_size; i += 3) {
        const size_t left = in_len - i;
        const unsigned b0 = p[i];
        const unsigned b1 = left > 1 ? p[i + 1] : 0;
        const unsigned b2 = left > 2 ? p[i + 2] : 0;
        put(kAlphabet[b0 >> 2]);
        put(kAlphabet[((b0 & 3) << 4) | (b1 >> 4)]);
        put(left > 1 ? kAlphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=');
        put(left > 2 ? kAlphabet[b2 & 63] : '=');
    }
    if (n < out_size) {
        out[n] = '\0';
    }
    return n;
}

bool base64_decode(const char* in, size_t in_len, void* out, size_t& out_size)
{
    // With a null `out` the room is 0: the text is still checked, but the count comes back as 0.
    Sink sink{static_cast<unsigned char*>(out), out == nullptr ? 0 : out_size};
    if (in == nullptr) {
        in_len = 0;
    }
    size_t i = 0;
    bool ok = true;
    while (in_len - i >= 2) {
        const size_t left = in_len - i;
        const int v0 = value(in[i]);
        const int v1 = value(in[i + 1]);
        if (v0 < 0 || v1 < 0) {
            ok = false;
            break;
        }
        sink.put((v0 << 2) | (v1 >> 4));
        if (left == 2) {
            ok = false;
            break;
        }
        // Padding may only close the input: "TQ==TQ==" fails here after its first byte, because 8
        // characters are left, not 4.
        if (in[i + 2] == '=') {
            ok = left == 4 && in[i + 3] == '=';
            break;
        }
        const int v2 = value(in[i + 2]);
        if (v2 < 0) {
            ok = false;
            break;
        }
        sink.put(((v1 & 15) << 4) | (v2 >> 2));
        if (left == 3) {
            ok = false;
            break;
        }
        if (in[i + 3] == '=') {
            ok = left == 4;
            break;
        }
        const int v3 = value(in[i + 3]);
        if (v3 < 0) {
            ok = false;
            break;
        }
        sink.put(((v2 & 3) << 6) | v3);
        i += 4;
    }
    // A lone last character carries six bits, too few for a byte.
    if (ok && in_len - i == 1) {
        ok = false;
    }
    out_size = sink.written;
    return ok;
}

std::string Base64Encode(std::string_view data)
{
    std::string out(base64_encode_buffer_size(data.size()), '\0');
    // The count excludes the terminating zero, so the resize drops its place.
    out.resize(base64_encode(data.data(), data.size(), out.data(), out.size()));
    return out;
}

bool Base64Decode(std::string_view text, std::string& out)
{
    out.assign(base64_decoded_max(text.size()), '\0');
    size_t n = out.size();
    const bool ok = base64_decode(text.data(), text.size(), out.data(), n);
    out.resize(n);
    return ok;
}

bool Base64UrlDecode(std::string_view text, std::string& out)
{
    out.clear();
    if (text.empty()) return false;
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    // A remainder of one gets "===", which the strict decoder then refuses.
    if (standard.size() % 4) standard.append(4 - standard.size() % 4, '=');
    return Base64Decode(standard, out);
}
