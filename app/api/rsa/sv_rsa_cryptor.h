// RSA encryption of the registration password with the server's public key:
// every input is checked and each failing step is written to the system log
// (never the text or the key themselves).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/api/rsa/rsa_key.h"

class SVRSACryptor {
public:
    // Base64 of the cipher blocks; none on any failure.
    static std::optional<std::string> encryptString(std::string_view string, std::string_view publicKey);
    // Non-empty and holding both public-key marker lines.
    static bool isValidPublicKey(std::string_view text);
    static std::optional<std::string> encryptData(std::string_view data, std::string_view publicKey);
    // Frees `key` whether or not encryption succeeds; empty data gives empty cipher data.
    static std::optional<std::string> encryptData(std::string_view data, RsaKeyRef key);
    static RsaKeyRef addPublicKey(std::string_view publicKey);
    static std::optional<std::string> stripPublicKeyHeader(std::string_view der);
    static std::string base64EncodeData(std::string_view data);
    static std::optional<std::string> base64DecodeString(std::string_view text);
};
