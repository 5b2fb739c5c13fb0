// The key objects and the shared mechanics of the two RSA helpers: PEM text to
// DER, the DER header walks, block-wise PKCS#1 v1.5 encryption and decryption
// through OpenSSL's EVP interface, and the lenient Base64 of key bodies.
// A key object lives for the call it is made for; nothing is kept between calls.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct RsaKeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
// Handed over by value: a function given a key owns it and frees it.
using RsaKeyRef = std::unique_ptr<EVP_PKEY, RsaKeyDeleter>;

namespace rsa_detail {

inline constexpr std::string_view kPublicBegin = "-----BEGIN PUBLIC KEY-----";
inline constexpr std::string_view kPublicEnd = "-----END PUBLIC KEY-----";
inline constexpr std::string_view kPrivateBegin = "-----BEGIN RSA PRIVATE KEY-----";
inline constexpr std::string_view kPrivateEnd = "-----END RSA PRIVATE KEY-----";

// The text between the two marker lines when both are there, else the whole
// text; then without carriage returns, line feeds, tabs and blanks.
std::string pemBody(std::string_view pem, std::string_view begin, std::string_view end);

// Standard Base64 with padding and no line breaks.
std::string base64Encode(std::string_view data);
// Characters outside the alphabet are skipped; none for empty input or a
// length that cannot be Base64 (a lone trailing character).
std::optional<std::string> base64Decode(std::string_view text);

// SubjectPublicKeyInfo of an RSA key -> the bare PKCS#1 RSAPublicKey; none
// for anything else, and never a read past the data.
std::optional<std::string> stripPublicKeyHeader(std::string_view der);
// The content of the OCTET STRING at byte 22 of a PKCS#8 wrapper (the bare
// PKCS#1 RSAPrivateKey); none when the data is shorter than its length says.
std::optional<std::string> stripPrivateKeyHeader(std::string_view der);

// The bare key DER -> an EVP key; on failure `step` names the EVP call that
// refused and `status` its OpenSSL reason code.
RsaKeyRef importPublic(std::string_view pkcs1, std::string* step, int* status);
RsaKeyRef importPrivate(std::string_view pkcs1, std::string* step, int* status);

// Chunks of k - 11 bytes, each padded PKCS#1 v1.5 into one k-byte block.
// none on a refusal, with the reason code in `status`.
std::optional<std::string> encryptBlocks(std::string_view data, EVP_PKEY* key, int* status);
// k-byte blocks, each unpadded PKCS#1 v1.5 (a short last block is refused).
std::optional<std::string> decryptBlocks(std::string_view data, EVP_PKEY* key, int* status);

// The reason code of the last OpenSSL error (cleared from the queue), -1 if none.
int lastErrorStatus();

}  // namespace rsa_detail
