// The session ciphers of the reliable-UDP connections: one 32-character key
// per connection, AES-256-ECB with PKCS#7 padding or ChaCha20-Poly1305.
// Layouts are what the peers speak: ECB, and for ChaCha a zero nonce with
// the key itself as associated data; both are kept for interoperability.
#pragma once

#include <string>

#include "base/lock.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

// Shared shape of the two ciphers: a reused cipher context, the key text and
// a lock around every operation.
class CSessionCipherBase {
public:
    static constexpr size_t kKeyLength = 32;

    CSessionCipherBase() = default;
    virtual ~CSessionCipherBase();
    CSessionCipherBase(const CSessionCipherBase&) = delete;
    CSessionCipherBase& operator=(const CSessionCipherBase&) = delete;

    // Takes the key (an empty one is replaced by RandKey()). False, with no
    // context, when the key is shorter than 32 bytes: the ciphers read its
    // first 32 bytes, and a short key received from a peer must not make
    // them read past it.
    bool Init(const std::string& key);
    void Uninit();
    std::string GetKey();

    // 32 characters of [a-z0-9], drawn from the system's cryptographic
    // source; empty if that source fails.
    static std::string RandKey();

    // `output` needs room for length + 16 bytes when encrypting, length when
    // decrypting. Output length, or -1.
    int Crypt(const unsigned char* input, int length, unsigned char* output, bool encrypt);
    int Encode(const unsigned char* input, int length, unsigned char* output);
    int Decode(const unsigned char* input, int length, unsigned char* output);

protected:
    virtual int EncodeLocked(const unsigned char* input, int length, unsigned char* output) = 0;
    virtual int DecodeLocked(const unsigned char* input, int length, unsigned char* output) = 0;
    const unsigned char* KeyBytes() const { return reinterpret_cast<const unsigned char*>(key_.data()); }

    EVP_CIPHER_CTX* ctx_ = nullptr;
    std::string key_;
    CMutexLock lock_{"session cipher"};

private:
    void UninitLocked();
};

class CAesUtil : public CSessionCipherBase {
protected:
    // Output = input rounded up to the next multiple of 16 (+16 when already one).
    int EncodeLocked(const unsigned char* input, int length, unsigned char* output) override;
    // Fails on any input that is not whole blocks ending in valid PKCS#7 padding.
    int DecodeLocked(const unsigned char* input, int length, unsigned char* output) override;
};

class CChaChaUtil : public CSessionCipherBase {
public:
    static constexpr int kTagLength = 16;

protected:
    // Ciphertext of the same length followed by the 16-byte tag.
    int EncodeLocked(const unsigned char* input, int length, unsigned char* output) override;
    // Checks the trailing tag; -1 for a short input or a mismatch.
    int DecodeLocked(const unsigned char* input, int length, unsigned char* output) override;
};
