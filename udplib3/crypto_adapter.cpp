/*
 * Wraps the RSA and session cipher classes in an interface of raw buffers and lengths. For the
 * session cipher, set_crypto_type comes first, then either get_key makes a key or set_key_
 * installs the peer's, and both leave behind the cipher object that crypt uses. Arrays handed out
 * through `out` belong to the caller.
 */
#include "udplib3/crypto_adapter.h"

#include <algorithm>
#include <cstring>

bool CRsaAdapter::initialize(bool generate, int bits)
{
    return generate ? rsa_.GenKey(bits) : true;
}

int CRsaAdapter::pem_output_public_key(char** out)
{
    if (!out) return 0;
    std::string pem = rsa_.GetPublicKey();
    if (pem.empty()) return 0;
    // The larger of the two sizes leaves room for the terminating zero: a 5000-character text gets
    // 5001 characters, a short one still 4096.
    size_t room = std::max<size_t>(kPemBufferSize, pem.size() + 1);
    char* buf = new char[room];
    std::memcpy(buf, pem.c_str(), pem.size() + 1);
    *out = buf;
    return static_cast<int>(pem.size());
}

bool CRsaAdapter::pem_read_public_key(const char* text, int length)
{
    // A negative length must not reach the cast below, where it would become a huge size; such
    // input is passed on as an empty text.
    if (!text || length <= 0) return rsa_.ReadPublicKey(std::string());
    return rsa_.ReadPublicKey(std::string(text, static_cast<size_t>(length)));
}

int CRsaAdapter::encode(const unsigned char* input, int length, std::string& output)
{
    return rsa_.Encode(input, length, output);
}

int CRsaAdapter::decode(const unsigned char* input, int length, std::string& output)
{
    return rsa_.Decode(input, length, output);
}

// Null also when the type is known but its cipher has not been made yet, as after uninit() or a
// change of type.
CSessionCipherBase* CCryptoAdapter::cipher_for_type()
{
    if (type_ == kCryptoAes) return aes_.get();
    if (type_ == kCryptoChaCha) return chacha_.get();
    return nullptr;
}

bool CCryptoAdapter::get_key(char* out, int& size)
{
    // Runs only while no key is held, so later calls return the same key instead of making a new
    // one. The cipher creates the key in Init and is kept, ready for crypt.
    if (key_.empty()) {
        CSessionCipherBase* c = nullptr;
        if (type_ == kCryptoAes) {
            if (!aes_) aes_ = std::make_unique<CAesUtil>();
            c = aes_.get();
        } else if (type_ == kCryptoChaCha) {
            if (!chacha_) chacha_ = std::make_unique<CChaChaUtil>();
            c = chacha_.get();
        }
        if (c) {
            c->Init(std::string());
            key_ = c->GetKey();
        }
    }
    // No key and an unknown type still count as success, with a length of 0.
    if (key_.empty()) {
        size = 0;
        return true;
    }
    const int need = static_cast<int>(key_.size());
    // Lets a caller ask for the length first: a null `out` stores the needed size and returns
    // false, and a second call with enough room gets the same key.
    if (!out || size < need) {
        size = need;
        return false;
    }
    std::memcpy(out, key_.data(), key_.size());
    size = need;
    return true;
}

bool CCryptoAdapter::set_key_(const char* key, int length)
{
    // Both ciphers are dropped first so that none with the old key survives, whichever type is set
    // now.
    uninit();
    key_.assign(key && length > 0 ? std::string(key, static_cast<size_t>(length)) : std::string());
    if (type_ == kCryptoAes) {
        aes_ = std::make_unique<CAesUtil>();
        return aes_->Init(key_);
    }
    if (type_ == kCryptoChaCha) {
        chacha_ = std::make_unique<CChaChaUtil>();
        return chacha_->Init(key_);
    }
    return true;
}

// *out must be null on entry. A cipher result of 0 still leaves an array in *out, so the caller
// decides by the pointer, not the length, whether there is something to free.
int CCryptoAdapter::crypt(const unsigned char* input, int length, char** out, bool encrypt)
{
    if (!out || *out) return 0;
    if (length < 0) return 0;
    CSessionCipherBase* c = cipher_for_type();
    if (!c) return 0;
    // The AEAD tag or the padding block adds at most 16 bytes; 32 is the
    // room the peers' code has always given.
    char* buf = new char[static_cast<size_t>(encrypt ? length + 32 : std::max(length, 1))];
    int n = c->Crypt(input, length, reinterpret_cast<unsigned char*>(buf), encrypt);
    if (n < 0) {
        delete[] buf;
        return 0;
    }
    *out = buf;
    return n;
}

// Drops only the cipher objects. The key stays, so get_key still returns it, while crypt gives 0
// until set_key_ makes a cipher again.
void CCryptoAdapter::uninit()
{
    aes_.reset();
    chacha_.reset();
}
