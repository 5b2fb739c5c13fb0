/*
 * Parses or generates an X.509 leaf, its chain and the private key with OpenSSL, and hands them to
 * TLS handshakes. Load and MakeSelfSigned fill a Pair of their own without the lock and publish it
 * through Replace as their last step, so a failed call leaves the earlier pair in use.
 * CertCallback, registered by Attach, takes a shared reference through Current, so a swap affects
 * later handshakes while one already holding the old pair keeps it alive.
 */
#include "localauth/server_tls.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace localauth {

// Owns its three OpenSSL objects. The free functions accept null, so a Pair dropped halfway
// through Load or MakeSelfSigned releases just what it had got.
struct ServerKeyPair::Pair {
    X509* leaf = nullptr;
    STACK_OF(X509)* chain = nullptr;
    EVP_PKEY* key = nullptr;
    ~Pair()
    {
        X509_free(leaf);
        sk_X509_pop_free(chain, X509_free);
        EVP_PKEY_free(key);
    }
};

namespace {

// Reports the oldest queued error, then empties the thread's queue so leftovers are not blamed on
// a later call.
std::string OpenSslText()
{
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (!e) return "unknown error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

bool AddExt(X509* cert, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    // X509_add_ext stores a copy, so the extension made here must still be freed on success and on
    // failure.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

}  // namespace

ServerKeyPair::~ServerKeyPair() = default;

Status ServerKeyPair::Load(const std::string& cert_pem, const std::string& key_pem)
{
    auto p = std::make_shared<Pair>();
    ERR_clear_error();
    BIO* b = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
    if (!b) return StdError::New("tls/keypair_invalid", "load key pair failed: " + OpenSslText());
    p->leaf = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    p->chain = sk_X509_new_null();
    // Takes up to 16 certificates after the leaf, stopping at the first read that yields none.
    for (int i = 0; p->leaf && p->chain && i < 16; ++i) {
        X509* c = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
        if (!c) break;
        sk_X509_push(p->chain, c);
    }
    BIO_free(b);
    ERR_clear_error();  // the end of the chain reads as an error
    if (!p->leaf) return StdError::New("tls/keypair_invalid", "load key pair failed: no certificate in the PEM text");
    b = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
    if (b) p->key = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    if (!p->key) return StdError::New("tls/keypair_invalid", "load key pair failed: no private key in the PEM text");
    if (X509_check_private_key(p->leaf, p->key) != 1) {
        ERR_clear_error();
        return StdError::New("tls/keypair_invalid", "load key pair failed: private key does not match public key");
    }
    Replace(std::move(p), false);
    return std::nullopt;
}

Status ServerKeyPair::MakeSelfSigned()
{
    auto p = std::make_shared<Pair>();
    p->key = EVP_EC_gen("P-256");
    p->leaf = X509_new();
    if (!p->key || !p->leaf) return StdError::New("tls/keypair_invalid", "make key pair failed: " + OpenSslText());
    // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(p->leaf, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear the DER integer needs no leading zero byte: a first byte of 0xFF
    // becomes 0x7F.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(p->leaf));
    BN_free(bn);
    // Valid from an hour ago, which tolerates a client clock running slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(p->leaf), -3600);
    X509_gmtime_adj(X509_getm_notAfter(p->leaf), 365L * 24 * 3600);
    X509_set_pubkey(p->leaf, p->key);
    X509_NAME* name = X509_get_subject_name(p->leaf);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    X509_set_issuer_name(p->leaf, name);
    // Both extensions go in before X509_sign because the signature covers them.
    if (!AddExt(p->leaf, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1") ||
        !AddExt(p->leaf, NID_basic_constraints, "critical,CA:FALSE") ||
        X509_sign(p->leaf, p->key, EVP_sha256()) <= 0)
        return StdError::New("tls/keypair_invalid", "make key pair failed: " + OpenSslText());
    p->chain = sk_X509_new_null();
    Replace(std::move(p), true);
    return std::nullopt;
}

bool ServerKeyPair::self_signed() const
{
    std::lock_guard<std::mutex> g(mu_);
    return self_signed_;
}

void ServerKeyPair::Replace(std::shared_ptr<Pair> p, bool self_signed)
{
    std::lock_guard<std::mutex> g(mu_);
    pair_ = std::move(p);
    self_signed_ = self_signed;
}

std::shared_ptr<ServerKeyPair::Pair> ServerKeyPair::Current() const
{
    std::lock_guard<std::mutex> g(mu_);
    return pair_;
}

bool ServerKeyPair::Attach(SSL_CTX* ctx)
{
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_cert_cb(ctx, &ServerKeyPair::CertCallback, this);
    // The callback is registered either way; the result only tells whether a pair is present now,
    // and one loaded later is still picked up.
    return Current() != nullptr;
}

int ServerKeyPair::CertCallback(SSL* ssl, void* arg)
{
    auto* self = static_cast<ServerKeyPair*>(arg);
    std::shared_ptr<Pair> p = self->Current();
    // Returning 0 makes OpenSSL fail the handshake.
    if (!p) return 0;
    // These calls take their own references, so `p` may be released on return.
    if (SSL_use_certificate(ssl, p->leaf) != 1 || SSL_use_PrivateKey(ssl, p->key) != 1 ||
        SSL_set1_chain(ssl, p->chain) != 1) {
        ERR_clear_error();
        return 0;
    }
    return 1;
}

}  // namespace localauth
