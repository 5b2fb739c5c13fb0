// RSA helpers of the account, login and password requests: encryption with
// the server's public key (PEM text, a key object or a certificate file) and
// a decryption side with private keys and PKCS#12 files. Only cipher
// failures are written to the system log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/api/rsa/rsa_key.h"

class RSAEncryptor {
public:
    // A text without marker lines is taken as a bare Base64 body. Empty on failure.
    static std::string encryptString(std::string_view string, std::string_view publicKey);
    static std::optional<std::string> encryptData(std::string_view data, std::string_view publicKey);
    // Frees `key`.
    static std::optional<std::string> encryptData(std::string_view data, RsaKeyRef key);
    static RsaKeyRef addPublicKey(std::string_view publicKey);
    static std::optional<std::string> stripPublicKeyHeader(std::string_view der);
    static std::optional<std::string> encryptString(std::string_view string, RsaKeyRef publicKeyRef);
    static std::optional<std::string> encryptStringWithContentsOfFile(std::string_view string,
                                                                      const std::string& path,
                                                                      const std::string& caFile = "");
    // A DER X.509 certificate whose chain verifies against the system's
    // trust anchors (or `caFile`, PEM, when given); its public key, else none.
    static RsaKeyRef getPublicKeyRefWithContentsOfFile(const std::string& path, const std::string& caFile = "");

    static std::optional<std::string> decryptString(std::string_view string, std::string_view privateKey);
    static std::optional<std::string> decryptData(std::string_view data, std::string_view privateKey);
    // Blocks of the key's size, PKCS#1 v1.5 padding removed. Frees `key`.
    static std::optional<std::string> decryptData(std::string_view data, RsaKeyRef key);
    static RsaKeyRef addPrivateKey(std::string_view privateKey);
    static std::optional<std::string> stripPrivateKeyHeader(std::string_view der);
    static std::optional<std::string> decryptString(std::string_view string, RsaKeyRef privateKeyRef);
    static std::optional<std::string> decryptStringWithContentsOfFile(std::string_view string,
                                                                      const std::string& path,
                                                                      const std::string& password = "");
    static RsaKeyRef getPrivateKeyRefWithContentsOfFile(const std::string& path, const std::string& password);
};
