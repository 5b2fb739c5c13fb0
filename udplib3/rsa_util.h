// RSA for the key exchange of the reliable-UDP connections: a key pair of our
// own or a peer's public key, PEM (SubjectPublicKeyInfo) in and out, and
// block-wise PKCS#1 v1.5 encryption as the peers speak it.
#pragma once

#include <string>

typedef struct evp_pkey_st EVP_PKEY;

class CRsaUtil {
public:
    CRsaUtil() = default;
    ~CRsaUtil();
    CRsaUtil(const CRsaUtil&) = delete;
    CRsaUtil& operator=(const CRsaUtil&) = delete;

    // Replaces the key with a new pair (public exponent 65537).
    bool GenKey(int bits);
    // Replaces the key with the RSA public key of a PEM "PUBLIC KEY" block;
    // false (and no key) for an empty or unreadable text or a non-RSA key.
    bool ReadPublicKey(const std::string& pem);
    // PEM "PUBLIC KEY" text; empty when there is no key.
    std::string GetPublicKey() const;

    // With k the key size in bytes: chunks of at most k - 11 bytes, each
    // encrypted to exactly k bytes, appended to `output`. Total length, 0 for
    // empty input, -1 when any chunk fails (output may hold a part).
    int Encode(const unsigned char* input, int length, std::string& output) const;
    // Private-key decryption of consecutive k-byte blocks, appended to
    // `output`. Total length, 0 for empty input, -1 when any block fails or
    // the input is not a whole number of blocks.
    int Decode(const unsigned char* input, int length, std::string& output) const;

    bool HasKey() const { return key_ != nullptr; }
    // Key size in bytes, 0 without a key.
    int KeySize() const;

private:
    void Reset();
    EVP_PKEY* key_ = nullptr;
};
