/*
 * Encrypts and decrypts messages under one session key, with the key handling in a base class and
 * the two algorithms in its subclasses. Until Init succeeds, Encode and Decode return -1. Both
 * take lock_, check the arguments and call the algorithm's EncodeLocked or DecodeLocked, which
 * therefore run with the lock held and a context present. The two directions share ctx_, so each
 * call initialises it anew for its own cipher and direction.
 */
#include "udplib3/session_cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <cstring>

namespace {
const char kKeyAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned kAlphabetSize = 36;
// Largest multiple of 36 below 256: bytes at or above it are drawn again, so
// every character is equally likely.
constexpr unsigned kUnbiasedLimit = 252;

// Asks OpenSSL's generator first and the kernel only if that fails. getrandom may return fewer
// bytes than asked for, hence the loop.
bool random_bytes(unsigned char* p, size_t n)
{
    if (RAND_bytes(p, static_cast<int>(n)) == 1) return true;
    size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(p + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

const unsigned char kZeroNonce[12] = {};
}  // namespace

// No lock is taken, since no other thread may still use an object that is being destroyed.
CSessionCipherBase::~CSessionCipherBase() { UninitLocked(); }

std::string CSessionCipherBase::RandKey()
{
    std::string key;
    key.reserve(kKeyLength);
    unsigned char pool[64];
    // Each round keeps on average 63 of 64 bytes; the bound only guards
    // against a broken random source.
    for (int round = 0; round < 16 && key.size() < kKeyLength; ++round) {
        if (!random_bytes(pool, sizeof pool)) return {};
        for (unsigned char b : pool) {
            // 252 is 7 times 36. Without this test the bytes 252 to 255 would leave remainders 0
            // to 3 and favour the letters a to d.
            if (b >= kUnbiasedLimit) continue;
            // A byte of 100 leaves 28, which is the digit 2: 26 letters come first, then 0 and 1.
            key += kKeyAlphabet[b % kAlphabetSize];
            if (key.size() == kKeyLength) break;
        }
    }
    std::memset(pool, 0, sizeof pool);
    return key.size() == kKeyLength ? key : std::string();
}

bool CSessionCipherBase::Init(const std::string& key)
{
    CAutoLock lock(lock_);
    UninitLocked();
    // A caller that passed an empty key learns the generated one from GetKey. If the random source
    // failed, k is empty and the length test refuses it too.
    std::string k = key.empty() ? RandKey() : key;
    if (k.size() < kKeyLength) return false;
    ctx_ = EVP_CIPHER_CTX_new();
    if (!ctx_) return false;
    // Stored only once the context exists, so a failed Init leaves neither a key nor a context
    // behind.
    key_ = std::move(k);
    return true;
}

void CSessionCipherBase::Uninit()
{
    CAutoLock lock(lock_);
    UninitLocked();
}

void CSessionCipherBase::UninitLocked()
{
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = nullptr;
    if (!key_.empty()) std::memset(key_.data(), 0, key_.size());
    key_.clear();
}

std::string CSessionCipherBase::GetKey()
{
    CAutoLock lock(lock_);
    return key_;
}

int CSessionCipherBase::Crypt(const unsigned char* input, int length, unsigned char* output, bool encrypt)
{
    // Takes no lock itself, as Encode and Decode each do.
    return encrypt ? Encode(input, length, output) : Decode(input, length, output);
}

int CSessionCipherBase::Encode(const unsigned char* input, int length, unsigned char* output)
{
    CAutoLock lock(lock_);
    if (!ctx_ || length < 0 || !output || (length > 0 && !input)) return -1;
    return EncodeLocked(input, length, output);
}

int CSessionCipherBase::Decode(const unsigned char* input, int length, unsigned char* output)
{
    CAutoLock lock(lock_);
    if (!ctx_ || length < 0 || !output || (length > 0 && !input)) return -1;
    return DecodeLocked(input, length, output);
}

int CAesUtil::EncodeLocked(const unsigned char* input, int length, unsigned char* output)
{
    int n = 0, fin = 0;
    if (EVP_EncryptInit_ex(ctx_, EVP_aes_256_ecb(), nullptr, KeyBytes(), nullptr) != 1) return -1;
    // The context is shared with Decode, which switches padding off.
    EVP_CIPHER_CTX_set_padding(ctx_, 1);
    // The update writes whole blocks and the final call the padded rest: 20 bytes give 16 and then
    // 16, and empty input gives one block of padding.
    if (length > 0 && EVP_EncryptUpdate(ctx_, output, &n, input, length) != 1) return -1;
    if (EVP_EncryptFinal_ex(ctx_, output + n, &fin) != 1) return -1;
    return n + fin;
}

int CAesUtil::DecodeLocked(const unsigned char* input, int length, unsigned char* output)
{
    constexpr int kBlock = 16;
    // Even an empty message is sent as one block of padding, so length 0 is never valid. At least
    // 16 bytes also keep the padding check inside the buffer.
    if (length <= 0 || length % kBlock != 0) return -1;
    int n = 0, fin = 0;
    if (EVP_DecryptInit_ex(ctx_, EVP_aes_256_ecb(), nullptr, KeyBytes(), nullptr) != 1) return -1;
    // With padding off, OpenSSL writes out every block with its padding still in place for the
    // check below.
    EVP_CIPHER_CTX_set_padding(ctx_, 0);
    if (EVP_DecryptUpdate(ctx_, output, &n, input, length) != 1 ||
        EVP_DecryptFinal_ex(ctx_, output + n, &fin) != 1)
        return -1;
    n += fin;
    // Every sender pads with PKCS#7, so anything else is a corrupt or forged
    // message: refuse it rather than hand on garbage.
    const unsigned pad = output[n - 1];
    bool ok = pad >= 1 && pad <= kBlock;
    for (unsigned i = 1; ok && i <= pad; ++i) ok = output[n - i] == pad;
    if (!ok) {
        std::memset(output, 0, static_cast<size_t>(n));
        return -1;
    }
    // 32 decrypted bytes that end in twelve bytes of value 12 give a message of 20.
    return n - static_cast<int>(pad);
}

int CChaChaUtil::EncodeLocked(const unsigned char* input, int length, unsigned char* output)
{
    int n = 0, fin = 0, aad = 0;
    if (EVP_EncryptInit_ex(ctx_, EVP_chacha20_poly1305(), nullptr, KeyBytes(), kZeroNonce) != 1) return -1;
    // A null output marks the bytes as associated data. They must come before the text and be the
    // same in DecodeLocked, or the tag does not match.
    if (EVP_EncryptUpdate(ctx_, nullptr, &aad, KeyBytes(), static_cast<int>(kKeyLength)) != 1) return -1;
    if (length > 0 && EVP_EncryptUpdate(ctx_, output, &n, input, length) != 1) return -1;
    if (EVP_EncryptFinal_ex(ctx_, output + n, &fin) != 1) return -1;
    n += fin;
    // The tag exists only after the final call. A 100-byte message becomes 116 bytes, an empty one
    // just the 16 of the tag.
    if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, kTagLength, output + n) != 1) return -1;
    return n + kTagLength;
}

int CChaChaUtil::DecodeLocked(const unsigned char* input, int length, unsigned char* output)
{
    if (length < kTagLength) return -1;
    const int body = length - kTagLength;
    unsigned char tag[kTagLength];
    std::memcpy(tag, input + body, kTagLength);
    int n = 0, fin = 0, aad = 0;
    if (EVP_DecryptInit_ex(ctx_, EVP_chacha20_poly1305(), nullptr, KeyBytes(), kZeroNonce) != 1) return -1;
    if (EVP_DecryptUpdate(ctx_, nullptr, &aad, KeyBytes(), static_cast<int>(kKeyLength)) != 1) return -1;
    if (body > 0 && EVP_DecryptUpdate(ctx_, output, &n, input, body) != 1) return -1;
    // The plaintext is already in output when the final call compares the tag, so a mismatch has
    // to clear it again.
    if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, kTagLength, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx_, output + n, &fin) != 1) {
        if (body > 0) std::memset(output, 0, static_cast<size_t>(body));
        return -1;
    }
    return n + fin;
}
