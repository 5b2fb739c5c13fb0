/*
 * Holds one OpenSSL RSA key, owned through key_, and encrypts or decrypts with it block by block.
 * GenKey and ReadPublicKey both drop the old key before trying for a new one, so a failure leaves
 * KeySize at 0, which Encode and Decode turn into -1 for non-empty input. Encode works with the
 * public half; Decode needs the private half, which a key from ReadPublicKey lacks.
 */
#include "udplib3/rsa_util.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>

namespace {
struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// PKCS#1 v1.5 padding takes 11 bytes of every block.
constexpr int kPkcs1Overhead = 11;
}  // namespace

CRsaUtil::~CRsaUtil() { Reset(); }

void CRsaUtil::Reset()
{
    // EVP_PKEY_free accepts null, so this also works with no key held. Clearing the pointer keeps
    // a later Reset from freeing the key twice.
    EVP_PKEY_free(key_);
    key_ = nullptr;
}

int CRsaUtil::KeySize() const { return key_ ? EVP_PKEY_get_size(key_) : 0; }

bool CRsaUtil::GenKey(int bits)
{
    Reset();
    if (bits <= 0) return false;
    CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0) return false;
    if (EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) <= 0) return false;
    // 65537 is OpenSSL's default public exponent; no need to set it.
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &key) <= 0) return false;
    key_ = key;
    return true;
}

bool CRsaUtil::ReadPublicKey(const std::string& pem)
{
    Reset();
    if (pem.empty()) return false;
    // The BIO reads the text in place without copying it, so it must not outlive pem.
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return false;
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    if (!key) return false;
    // A "PUBLIC KEY" block can hold another algorithm, such as an elliptic-curve key, so the type
    // is checked before key_ takes ownership.
    if (!EVP_PKEY_is_a(key, "RSA")) {
        EVP_PKEY_free(key);
        return false;
    }
    key_ = key;
    return true;
}

std::string CRsaUtil::GetPublicKey() const
{
    if (!key_) return {};
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key_) != 1) return {};
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    // The bytes belong to the BIO and go with it on return, so they are copied into a string
    // first.
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

int CRsaUtil::Encode(const unsigned char* input, int length, std::string& output) const
{
    if (length <= 0 || !input) return 0;
    const int k = KeySize();
    // Without a key k is 0. A k of 11 or less would make the chunk zero or negative, and the loop
    // below would not advance.
    if (k <= kPkcs1Overhead) return -1;
    CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_, nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        return -1;
    // With a 1024-bit key k is 128 and a chunk 117, so 200 bytes go as 117 and 83 and give 256
    // bytes of output.
    const int chunk = k - kPkcs1Overhead;
    int total = 0;
    for (int off = 0; off < length; off += chunk) {
        size_t in_len = static_cast<size_t>(std::min(chunk, length - off));
        // out_len is the room offered on entry and the bytes written on return, so the string is
        // grown first and cut to size afterwards.
        size_t out_len = static_cast<size_t>(k);
        size_t base = output.size();
        output.resize(base + out_len);
        if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(output.data()) + base, &out_len,
                             input + off, in_len) <= 0) {
            output.resize(base);
            return -1;
        }
        output.resize(base + out_len);
        total += static_cast<int>(out_len);
    }
    return total;
}

int CRsaUtil::Decode(const unsigned char* input, int length, std::string& output) const
{
    if (length < 1 || !input) return 0;
    const int k = KeySize();
    // With k = 128, 256 bytes are two blocks and 200 bytes are refused. Testing k first also keeps
    // the remainder from dividing by zero.
    if (k <= 0 || length % k != 0) return -1;
    CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_, nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        return -1;
    int total = 0;
    for (int off = 0; off < length; off += k) {
        size_t out_len = static_cast<size_t>(k);
        size_t base = output.size();
        // A plaintext is shorter than its block, so k bytes are room enough; blocks holding 117
        // and 83 bytes leave 200 in all.
        output.resize(base + out_len);
        if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(output.data()) + base, &out_len,
                             input + off, static_cast<size_t>(k)) <= 0) {
            output.resize(base);
            return -1;
        }
        output.resize(base + out_len);
        total += static_cast<int>(out_len);
    }
    return total;
}
