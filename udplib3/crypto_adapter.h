// What a reliable-UDP connection sees of the ciphers: an RSA key pair for the
// exchange of public keys and of the session key, and the session cipher the
// two sides agreed (type 1 AES, 2 ChaCha). The exchange is unauthenticated
// RSA-1024, as the peers speak it.
#pragma once

#include <memory>
#include <string>

#include "udplib3/rsa_util.h"
#include "udplib3/session_cipher.h"

class CRsaAdapter {
public:
    // Room the PEM output array always has, whatever the key's length.
    static constexpr int kPemBufferSize = 4096;

    // With `generate`, a new key pair of `bits` bits and its result; else true.
    bool initialize(bool generate, int bits);
    // Copies the PEM public key, zero-terminated, into a new array of at
    // least 4096 characters in *out (the caller delete[]s it); the text's
    // length, or 0 with nothing allocated (null out, no key).
    int pem_output_public_key(char** out);
    bool pem_read_public_key(const char* text, int length);
    int encode(const unsigned char* input, int length, std::string& output);
    int decode(const unsigned char* input, int length, std::string& output);

    CRsaUtil& rsa() { return rsa_; }

private:
    CRsaUtil rsa_;
};

class CCryptoAdapter {
public:
    enum : int { kCryptoAes = 1, kCryptoChaCha = 2 };

    CCryptoAdapter() = default;

    void set_crypto_type(int type) { type_ = type; }
    int crypto_type() const { return type_; }

    // Makes a random session key on first use (types 1 and 2) and copies it
    // into `out`. `size` is the room of `out` on entry and the key's length
    // on return; false, with nothing copied, when the key does not fit.
    bool get_key(char* out, int& size);
    // Replaces the key and both cipher objects; for type 1 or 2 makes that
    // cipher with the key. False when that cipher refuses the key.
    bool set_key_(const char* key, int length);
    // 0 at once when *out is set. Otherwise a new array (length + 32 bytes to
    // encrypt, length to decrypt) in *out, which the caller delete[]s, and
    // the output length; 0 with *out null when there is no cipher for the
    // type or the cipher fails.
    int crypt(const unsigned char* input, int length, char** out, bool encrypt);
    void uninit();

private:
    CSessionCipherBase* cipher_for_type();

    int type_ = kCryptoAes;
    std::string key_;
    std::unique_ptr<CAesUtil> aes_;
    std::unique_ptr<CChaChaUtil> chacha_;
};
