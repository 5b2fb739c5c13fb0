// RSA and EC keys, certificates and PKCS#12 files made at run time for the
// RSA helpers' tests and the registration tests' peer.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <string>

namespace rsatest {

inline std::string BioText(BIO* bio)
{
    char* p = nullptr;
    const long n = BIO_get_mem_data(bio, &p);
    std::string s(p, static_cast<size_t>(n));
    BIO_free(bio);
    return s;
}

struct TestKey {
    EVP_PKEY* key = nullptr;
    std::string public_pem;   // SubjectPublicKeyInfo, wrapped at 64 with LF
    std::string private_pem;  // the PKCS#8 body between RSA-private-key marker lines

    explicit TestKey(int bits) : key(EVP_RSA_gen(static_cast<unsigned>(bits)))
    {
        BIO* b = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(b, key);
        public_pem = BioText(b);
        b = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::string pkcs8 = BioText(b);
        const std::string begin = "-----BEGIN PRIVATE KEY-----", end = "-----END PRIVATE KEY-----";
        std::string body = pkcs8.substr(begin.size(), pkcs8.find(end) - begin.size());
        private_pem = "-----BEGIN RSA PRIVATE KEY-----" + body + "-----END RSA PRIVATE KEY-----\n";
    }
    ~TestKey() { EVP_PKEY_free(key); }
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;
};

inline std::string EcPublicPem()
{
    EVP_PKEY* ec = EVP_EC_gen("P-256");
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(b, ec);
    EVP_PKEY_free(ec);
    return BioText(b);
}

// A self-signed certificate of `key`.
inline X509* SelfSigned(EVP_PKEY* key)
{
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 30);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("zv test"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_sign(x, key, EVP_sha256());
    return x;
}

inline std::string CertDer(X509* x)
{
    unsigned char* p = nullptr;
    const int n = i2d_X509(x, &p);
    std::string s(reinterpret_cast<char*>(p), static_cast<size_t>(n > 0 ? n : 0));
    OPENSSL_free(p);
    return s;
}

inline std::string CertPem(X509* x)
{
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    return BioText(b);
}

inline std::string Pkcs12Der(EVP_PKEY* key, X509* cert, const char* pass)
{
    PKCS12* p12 = PKCS12_create(pass, "zv", key, cert, nullptr, 0, 0, 0, 0, 0);
    unsigned char* p = nullptr;
    const int n = i2d_PKCS12(p12, &p);
    std::string s(reinterpret_cast<char*>(p), static_cast<size_t>(n > 0 ? n : 0));
    OPENSSL_free(p);
    PKCS12_free(p12);
    return s;
}

}  // namespace rsatest
