// Test certificates made at run time with OpenSSL: a CA of its own and leaf
// certificates it signs, so TLS tests and benchmarks need no key files in the
// repository. Header-only because the benchmarks use it too.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zvtest {

// Makes P-256 keys and X.509 version 3 certificates in memory, held in unique_ptrs whose deleters
// call the matching OpenSSL free function. TestCA creates a self-signed root when constructed and
// hands it to MakeCert as issuer for each leaf; key and certificate travel together in a
// KeyAndCert. Failed key generation, extensions, signing or file writing throw std::runtime_error.
// Only the root certificate is ever written to disk, and only once CAFile is called; private keys
// stay in memory.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Can be moved but not copied, because both members are unique_ptrs.
struct KeyAndCert {
    PkeyPtr key;
    X509Ptr cert;

    std::string CertPem() const
    {
        BIO* b = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(b, cert.get());
        char* p = nullptr;
        long n = BIO_get_mem_data(b, &p);
        // The pointer leads into the BIO's own memory and the text has no terminating zero, so it
        // is copied by length before the BIO is freed.
        std::string s(p, static_cast<size_t>(n));
        BIO_free(b);
        return s;
    }
};

inline PkeyPtr MakeKey()
{
    PkeyPtr k(EVP_EC_gen("P-256"));
    if (!k) throw std::runtime_error("EC key generation failed");
    return k;
}

inline void AddExt(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Values such as "hash" and "keyid:always" are worked out from these two certificates, so the
    // subject's public key must be set before those extensions are added.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("bad certificate extension");
    // Position -1 appends. The certificate keeps a copy, so the extension is freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `subject_cn` with `key`, signed by issuer (self-signed
// when issuer is null). `san` is an X.509v3 subjectAltName value such as
// "DNS:localhost,IP:127.0.0.1"; empty for none.
inline X509Ptr MakeCert(EVP_PKEY* key, const std::string& subject_cn, const KeyAndCert* issuer, bool is_ca,
                        const std::string& san, long valid_from_s = -3600, long valid_for_s = 86400)
{
    X509Ptr c(X509_new());
    // The stored version counts from zero: 2 means version 3, which extensions require.
    X509_set_version(c.get(), 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the number within 8 encoded bytes, since a set bit would need a
    // leading zero byte to stay positive: 0xFF becomes 0x7F.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(c.get()), valid_from_s);
    // The lifetime counts from the start, not from now: the defaults end at -3600 + 86400 = 82800
    // seconds, 23 hours ahead. Starting at -7200 and lasting 3600 gives a certificate that expired
    // an hour ago.
    X509_gmtime_adj(X509_getm_notAfter(c.get()), valid_from_s + valid_for_s);
    X509_set_pubkey(c.get(), key);
    // Points at the name inside the certificate, so the entries added below change it directly.
    X509_NAME* name = X509_get_subject_name(c.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("zv test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(subject_cn.c_str()),
                               -1, -1, 0);
    X509* issuer_cert = issuer ? issuer->cert.get() : c.get();
    // Copies the name, so for a self-signed certificate it has to come after the subject entries
    // are filled in.
    X509_set_issuer_name(c.get(), X509_get_subject_name(issuer_cert));
    if (is_ca) {
        AddExt(c.get(), issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
        AddExt(c.get(), issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExt(c.get(), issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
        AddExt(c.get(), issuer_cert, NID_key_usage, "critical,digitalSignature");
        AddExt(c.get(), issuer_cert, NID_ext_key_usage, "serverAuth");
    }
    AddExt(c.get(), issuer_cert, NID_subject_key_identifier, "hash");
    // Taken from the issuer's subject key identifier, so an issuer without one makes this throw.
    // MakeCert gives one to each certificate it makes.
    if (issuer) AddExt(c.get(), issuer_cert, NID_authority_key_identifier, "keyid:always");
    if (!san.empty()) AddExt(c.get(), issuer_cert, NID_subject_alt_name, san.c_str());
    EVP_PKEY* signer = issuer ? issuer->key.get() : key;
    // Signing comes last because the signature covers all the fields and extensions set above.
    if (X509_sign(c.get(), signer, EVP_sha256()) <= 0) throw std::runtime_error("certificate signing failed");
    return c;
}

// A CA with its own key, issuing leaf certificates.
class TestCA {
public:
    explicit TestCA(const std::string& cn = "zv test root")
    {
        ca_.key = MakeKey();
        ca_.cert = MakeCert(ca_.key.get(), cn, nullptr, true, "");
    }
    ~TestCA()
    {
        if (!file_.empty()) ::unlink(file_.c_str());
    }
    // A copy would share the file name, and the first destructor to run would delete the other's
    // file.
    TestCA(const TestCA&) = delete;
    TestCA& operator=(const TestCA&) = delete;

    // Each call makes a new key, so no two leaves share one. The validity arguments are offsets in
    // seconds, as in MakeCert.
    KeyAndCert Issue(const std::string& cn, const std::string& san, long valid_from_s = -3600,
                     long valid_for_s = 86400) const
    {
        KeyAndCert kc;
        kc.key = MakeKey();
        kc.cert = MakeCert(kc.key.get(), cn, &ca_, false, san, valid_from_s, valid_for_s);
        return kc;
    }

    const KeyAndCert& ca() const { return ca_; }

    // The CA certificate as a PEM file in /tmp, removed with this object.
    const std::string& CAFile()
    {
        // Written on the first call only; later calls return the same path.
        if (file_.empty()) {
            char tmpl[] = "/tmp/zv_test_ca.XXXXXX";
            int fd = ::mkstemp(tmpl);
            if (fd < 0) throw std::runtime_error("mkstemp failed");
            std::string pem = ca_.CertPem();
            if (::write(fd, pem.data(), pem.size()) != static_cast<ssize_t>(pem.size())) {
                ::close(fd);
                throw std::runtime_error("write failed");
            }
            ::close(fd);
            // Set only after the whole certificate is written, so a failed call leaves it empty
            // and the next call starts with a new file.
            file_ = tmpl;
        }
        return file_;
    }

private:
    KeyAndCert ca_;
    std::string file_;
};

}  // namespace zvtest
