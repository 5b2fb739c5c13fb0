#include "app/api/rsa/rsa_key.h"

#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace rsa_detail {
namespace {

// The DER of SEQUENCE { OID 1.2.840.113549.1.1.1 (rsaEncryption), NULL }.
constexpr std::array<uint8_t, 15> kRsaAlgorithmId = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                                    0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};

int value64(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

uint8_t at(std::string_view d, size_t i) { return static_cast<uint8_t>(d[i]); }

}  // namespace

std::string pemBody(std::string_view pem, std::string_view begin, std::string_view end)
{
    std::string_view body = pem;
    const size_t b = pem.find(begin);
    if (b != std::string_view::npos) {
        const size_t from = b + begin.size();
        const size_t e = pem.find(end, from);
        if (e != std::string_view::npos) body = pem.substr(from, e - from);
    }
    std::string out;
    out.reserve(body.size());
    for (char c : body)
        if (c != '\r' && c != '\n' && c != '\t' && c != ' ') out.push_back(c);
    return out;
}

std::string base64Encode(std::string_view data)
{
    if (data.empty()) return {};
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

std::optional<std::string> base64Decode(std::string_view text)
{
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    size_t count = 0;
    for (char c : text) {
        const int v = value64(c);
        if (v < 0) continue;  // padding and strays alike
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        ++count;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    if (count == 0 || count % 4 == 1) return std::nullopt;
    return out;
}

std::optional<std::string> stripPublicKeyHeader(std::string_view d)
{
    if (d.size() < 2 || at(d, 0) != 0x30) return std::nullopt;
    size_t i = 2;
    if (at(d, 1) >= 0x81) i += at(d, 1) - 0x80;
    if (d.size() < i + kRsaAlgorithmId.size() + 2) return std::nullopt;
    if (!std::equal(kRsaAlgorithmId.begin(), kRsaAlgorithmId.end(),
                    reinterpret_cast<const uint8_t*>(d.data()) + i))
        return std::nullopt;
    i += kRsaAlgorithmId.size();
    if (at(d, i) != 0x03) return std::nullopt;
    size_t content = i + 2;
    if (at(d, i + 1) >= 0x81) content += at(d, i + 1) - 0x80;
    if (content >= d.size() || at(d, content) != 0x00) return std::nullopt;
    return std::string(d.substr(content + 1));
}

std::optional<std::string> stripPrivateKeyHeader(std::string_view d)
{
    if (d.size() < 24 || at(d, 22) != 0x04) return std::nullopt;
    size_t length = at(d, 23);
    size_t start = 24;
    if (length >= 0x80) {
        const size_t m = length & 0x7F;
        if (m == 0 || m > sizeof(size_t) - 1 || d.size() < 24 + m) return std::nullopt;
        length = 0;
        for (size_t k = 0; k < m; ++k) length = (length << 8) | at(d, 24 + k);
        start = 24 + m;
    }
    if (length > d.size() - start) return std::nullopt;
    return std::string(d.substr(start, length));
}

int lastErrorStatus()
{
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    return e == 0 ? -1 : ERR_GET_REASON(e);
}

RsaKeyRef importPublic(std::string_view pkcs1, std::string* step, int* status)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pkcs1.data());
    RsaKeyRef key(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(pkcs1.size())));
    if (!key) {
        *step = "d2i_PublicKey";
        *status = lastErrorStatus();
        return nullptr;
    }
    if (EVP_PKEY_get_size(key.get()) < 12) {
        *step = "EVP_PKEY_get_size";
        *status = -1;
        return nullptr;
    }
    return key;
}

RsaKeyRef importPrivate(std::string_view pkcs1, std::string* step, int* status)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pkcs1.data());
    RsaKeyRef key(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(pkcs1.size())));
    if (!key) {
        *step = "d2i_PrivateKey";
        *status = lastErrorStatus();
        return nullptr;
    }
    if (EVP_PKEY_get_size(key.get()) < 12) {
        *step = "EVP_PKEY_get_size";
        *status = -1;
        return nullptr;
    }
    return key;
}

namespace {

struct CtxDeleter {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxDeleter>;

}  // namespace

std::optional<std::string> encryptBlocks(std::string_view data, EVP_PKEY* key, int* status)
{
    *status = 0;
    if (!key) return std::nullopt;
    const size_t k = static_cast<size_t>(EVP_PKEY_get_size(key));
    if (k <= 11) return std::nullopt;
    std::string out;
    if (data.empty()) return out;
    Ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
        *status = lastErrorStatus();
        return std::nullopt;
    }
    const size_t chunk = k - 11;
    std::string block(k, '\0');
    for (size_t off = 0; off < data.size(); off += chunk) {
        const size_t n = std::min(chunk, data.size() - off);
        size_t outlen = block.size();
        if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(block.data()), &outlen,
                             reinterpret_cast<const unsigned char*>(data.data() + off), n) <= 0) {
            *status = lastErrorStatus();
            return std::nullopt;
        }
        out.append(block.data(), outlen);
    }
    return out;
}

std::optional<std::string> decryptBlocks(std::string_view data, EVP_PKEY* key, int* status)
{
    *status = 0;
    if (!key) return std::nullopt;
    const size_t k = static_cast<size_t>(EVP_PKEY_get_size(key));
    if (k <= 11) return std::nullopt;
    std::string out;
    if (data.empty()) return out;
    if (data.size() % k != 0) {
        *status = -1;
        return std::nullopt;
    }
    Ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
        *status = lastErrorStatus();
        return std::nullopt;
    }
    std::string block(k, '\0');
    for (size_t off = 0; off < data.size(); off += k) {
        size_t outlen = block.size();
        if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(block.data()), &outlen,
                             reinterpret_cast<const unsigned char*>(data.data() + off), k) <= 0) {
            *status = lastErrorStatus();
            return std::nullopt;
        }
        out.append(block.data(), outlen);
    }
    return out;
}

}  // namespace rsa_detail
