/*
 * Turns text and JSON into digests, escaped, encrypted or serialized forms and back, using
 * OpenSSL, jsoncpp and the Base64 and MD5 helpers. The digests cut their input at the first zero
 * byte and share Hex, while the encoders and the cipher take the whole view. Encryption runs Aes
 * and then Base64; decryption undoes these in reverse order and then requires UTF-8, as the Base64
 * and URL decoders also do. No state is kept between calls.
 */
#include "app/foundation/utils/ruz_verify.h"

#include <json/json.h>
#include <openssl/evp.h>

#include <climits>
#include <exception>
#include <cstdio>
#include <memory>

#include "app/foundation/utils/utf8_text.h"
#include "base/base64.h"
#include "base/md5.h"

namespace {

// Gives a shorter view of the same bytes without copying, so the caller's buffer must outlive it.
// "ab", a zero byte and "cd" hash like "ab".
std::string_view UpToZero(std::string_view t)
{
    size_t z = t.find('\0');
    return z == std::string_view::npos ? t : t.substr(0, z);
}

std::string Hex(const unsigned char* p, size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out += d[p[i] >> 4];
        out += d[p[i] & 15];
    }
    return out;
}

// Returns -1 for a character that is no hexadecimal digit; _urlDecode uses the same value for a
// missing one.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// One routine serves both directions, so padding, key and IV rules cannot drift apart between
// encrypting and decrypting.
std::optional<std::string> Aes(bool encrypt, std::string_view input, std::string_view key, std::string_view iv)
{
    // OpenSSL takes lengths as int. The margin of 32 keeps the cast below and the sum n1 + n2,
    // which padding can raise by up to 16, within range.
    if (key.size() > 16 || iv.size() < 16 || input.size() > INT_MAX - 32)
        return std::nullopt;
    unsigned char k[16] = {};
    for (size_t i = 0; i < key.size(); ++i)
        k[i] = static_cast<unsigned char>(key[i]);
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, k,
                                  reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0) != 1)
        return std::nullopt;
    // Padding adds 1 to 16 bytes: 16 bytes of input become 32, and 5 become 16. The surplus is cut
    // off by the resize at the end.
    std::string out(input.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n1,
                         reinterpret_cast<const unsigned char*>(input.data()), static_cast<int>(input.size())) != 1)
        return std::nullopt;
    // Writes the last block behind the n1 bytes already there. When decrypting it also checks the
    // padding, so a cipher text that is no multiple of 16 bytes fails here.
    if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) != 1)
        return std::nullopt;
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

}  // namespace

std::string RuzVerify::md5(std::string_view text)
{
    std::string_view t = UpToZero(text);
    md5_state_t st;
    md5_init_(&st);
    while (!t.empty()) {
        // md5_append is given its length as an int, so longer texts are fed in pieces of at most 1
        // GiB.
        size_t n = std::min<size_t>(t.size(), 1 << 30);
        md5_append(&st, reinterpret_cast<const md5_byte_t*>(t.data()), static_cast<int>(n));
        t.remove_prefix(n);
    }
    md5_byte_t digest[16];
    md5_finish_(&st, digest);
    return Hex(digest, 16);
}

std::string RuzVerify::_md5String(std::string_view text) { return md5(text); }

std::string RuzVerify::_sha256(std::string_view text)
{
    std::string_view t = UpToZero(text);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(t.data(), t.size(), digest, &n, EVP_sha256(), nullptr) != 1)
        return {};
    return Hex(digest, n);
}

std::string RuzVerify::_base64Encode(std::string_view text) { return Base64Encode(text); }

std::optional<std::string> RuzVerify::_base64Decode(std::string_view text)
{
    std::string out;
    if (!Base64Decode(text, out) || !IsValidUtf8(out))
        return std::nullopt;
    return out;
}

std::string RuzVerify::_urlEncode(std::string_view text)
{
    static const char* d = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        // A blank becomes "%20" and a plus "%2B", so _urlDecode, which reads a bare "+" as a
        // blank, restores both.
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
        if (keep) {
            out += ch;
        } else {
            out += '%';
            out += d[c >> 4];
            out += d[c & 15];
        }
    }
    return out;
}

std::optional<std::string> RuzVerify::_urlDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // An escape cut short by the end of the text, such as "%4", is malformed like one with
            // wrong digits.
            int hi = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
            int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                return std::nullopt;
            // "%2B" gives 2 * 16 + 11 = 43, a plus. It goes straight to the output, so it is not
            // taken for a blank.
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    // Tested only after the loop, because one character may be spread over several escapes.
    if (!IsValidUtf8(out))
        return std::nullopt;
    return out;
}

// The text is not cut at a zero byte. An empty text still encrypts to one block of padding.
std::optional<std::string> RuzVerify::_encryptAESWithKey(std::string_view text, std::string_view key,
                                                         std::string_view iv)
{
    auto cipher = Aes(true, text, key, iv);
    if (!cipher)
        return std::nullopt;
    return Base64Encode(*cipher);
}

std::optional<std::string> RuzVerify::_decryptAESWithKey(std::string_view base64, std::string_view key,
                                                         std::string_view iv)
{
    std::string cipher;
    if (!Base64Decode(base64, cipher))
        return std::nullopt;
    auto plain = Aes(false, cipher, key, iv);
    // None stands for bad Base64, a failed decryption or bytes that are no UTF-8; the caller
    // cannot tell which.
    if (!plain || !IsValidUtf8(*plain))
        return std::nullopt;
    return plain;
}

std::optional<std::string> RuzVerify::IPCData(const Json::Value& dictionary)
{
    if (!dictionary.isObject())
        return std::nullopt;
    Json::StreamWriterBuilder w;
    w["indentation"] = "  ";
    w["emitUTF8"] = true;
    return Json::writeString(w, dictionary);
}

std::optional<Json::Value> RuzVerify::dictWithIPCData(std::string_view bytes)
{
    if (bytes.empty())
        return std::nullopt;
    Json::CharReaderBuilder b;
    Json::CharReaderBuilder::strictMode(&b.settings_);
    // Must follow strictMode, which sets a stack limit of its own and would overwrite this one.
    b["stackLimit"] = 200;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    Json::Value root;
    std::string errs;
    try {
        if (!reader->parse(bytes.data(), bytes.data() + bytes.size(), &root, &errs) || !root.isObject())
            return std::nullopt;
    } catch (const std::exception&) {  // jsoncpp throws past its depth limit
        return std::nullopt;
    }
    return root;
}

std::string RuzVerify::_tokenDesc(std::string_view bytes)
{
    if (bytes.empty() || bytes.size() % 4 != 0)
        return {};
    std::string out = "<";
    for (size_t i = 0; i < bytes.size(); i += 4) {
        // Going through unsigned char keeps bytes from 0x80 up from being sign-extended into the
        // higher ones. 0a 0b 0c 0d gives 0x0a0b0c0d.
        unsigned v = (static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 24) |
                     (static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 16) |
                     (static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 2])) << 8) |
                     static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 3]));
        char buf[16];
        snprintf(buf, sizeof buf, "%s%08x", i ? " " : "", v);
        out += buf;
    }
    return out + ">";
}
