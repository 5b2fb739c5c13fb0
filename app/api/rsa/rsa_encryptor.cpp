/*
 * Encrypts and decrypts with RSA for callers that hold keys as PEM text, key objects or files.
 * Whatever the source, a key first becomes an RsaKeyRef, and the work then ends in one of two
 * block functions of rsa_detail. The string functions add Base64 on the cipher side: encoding
 * after encryption, decoding before decryption. A key reference is passed by value, so a call
 * consumes it and the caller needs a new one for the next. Failures come back as null, nullopt or,
 * in one overload, an empty string.
 */
#include "app/api/rsa/rsa_encryptor.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <fstream>
#include <iterator>

#include "app/foundation/platform/system_log.h"

namespace {

// Key and certificate files are small; anything beyond this is not one.
constexpr std::streamsize kMaxFileBytes = 1 << 20;

std::optional<std::string> readFile(const std::string& path)
{
    if (path.empty()) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte more than the limit is requested so that an oversized file shows itself: 1048576
    // bytes are accepted, while 1048577 are refused instead of being silently cut.
    std::string data(static_cast<size_t>(kMaxFileBytes) + 1, '\0');
    in.read(data.data(), kMaxFileBytes + 1);
    // A file shorter than the buffer sets the stream's fail state, so the byte count decides
    // success. An empty file counts as a failure.
    const std::streamsize n = in.gcount();
    if (n <= 0 || n > kMaxFileBytes) return std::nullopt;
    data.resize(static_cast<size_t>(n));
    return data;
}

// OpenSSL's error queue is left empty whatever the outcome.
struct ErrorQueueReset {
    ~ErrorQueueReset() { ERR_clear_error(); }
};

// These deleters let unique_ptr release the OpenSSL objects on each early return.
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StoreCtxFree {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};

}  // namespace

std::optional<std::string> RSAEncryptor::stripPublicKeyHeader(std::string_view der)
{
    return rsa_detail::stripPublicKeyHeader(der);
}

std::optional<std::string> RSAEncryptor::stripPrivateKeyHeader(std::string_view der)
{
    return rsa_detail::stripPrivateKeyHeader(der);
}

// The steps build on each other: the text between the markers is Base64, decoding gives DER, and
// the import takes the key that remains once the header is stripped. A failure at any step gives
// null.
RsaKeyRef RSAEncryptor::addPublicKey(std::string_view publicKey)
{
    const std::string body = rsa_detail::pemBody(publicKey, rsa_detail::kPublicBegin, rsa_detail::kPublicEnd);
    const std::optional<std::string> der = rsa_detail::base64Decode(body);
    if (!der) return nullptr;
    const std::optional<std::string> bare = stripPublicKeyHeader(*der);
    if (!bare) return nullptr;
    // The import takes these two for its report, but they are not passed on; the caller learns
    // only that there is no key.
    std::string step;
    int status = 0;
    return rsa_detail::importPublic(*bare, &step, &status);
}

// Takes the same route as addPublicKey, with the private markers, header rule and import.
RsaKeyRef RSAEncryptor::addPrivateKey(std::string_view privateKey)
{
    const std::string body = rsa_detail::pemBody(privateKey, rsa_detail::kPrivateBegin, rsa_detail::kPrivateEnd);
    const std::optional<std::string> der = rsa_detail::base64Decode(body);
    if (!der) return nullptr;
    const std::optional<std::string> bare = stripPrivateKeyHeader(*der);
    if (!bare) return nullptr;
    std::string step;
    int status = 0;
    return rsa_detail::importPrivate(*bare, &step, &status);
}

std::optional<std::string> RSAEncryptor::encryptData(std::string_view data, RsaKeyRef key)
{
    int status = 0;
    // The block function borrows the raw pointer; `key` still owns the object and frees it when
    // this function returns, on failure too.
    std::optional<std::string> out = rsa_detail::encryptBlocks(data, key.get(), &status);
    if (!out) WriteSystemLog("SecKeyEncrypt fail. Error Code: " + std::to_string(status));
    return out;
}

// Only an empty key text is refused here; empty data goes on to the block function. The key is
// imported anew on each call, so for many messages the parsing is repeated.
std::optional<std::string> RSAEncryptor::encryptData(std::string_view data, std::string_view publicKey)
{
    if (publicKey.empty()) return std::nullopt;
    RsaKeyRef key = addPublicKey(publicKey);
    if (!key) return std::nullopt;
    return encryptData(data, std::move(key));
}

std::string RSAEncryptor::encryptString(std::string_view string, std::string_view publicKey)
{
    const std::optional<std::string> cipher = encryptData(string, publicKey);
    // The failure reason is lost in the empty string; callers that must tell failure by type can
    // use the RsaKeyRef overload, which returns nullopt.
    return cipher ? rsa_detail::base64Encode(*cipher) : std::string();
}

std::optional<std::string> RSAEncryptor::encryptString(std::string_view string, RsaKeyRef publicKeyRef)
{
    // The null test also serves encryptStringWithContentsOfFile, which hands over the result of
    // its file loader unchecked.
    if (string.empty() || !publicKeyRef) return std::nullopt;
    const std::optional<std::string> cipher = encryptData(string, std::move(publicKeyRef));
    if (!cipher) return std::nullopt;
    return rsa_detail::base64Encode(*cipher);
}

RsaKeyRef RSAEncryptor::getPublicKeyRefWithContentsOfFile(const std::string& path, const std::string& caFile)
{
    // Declared first so that it is destroyed last, after the OpenSSL objects below have been
    // freed.
    ErrorQueueReset reset;
    const std::optional<std::string> der = readFile(path);
    if (!der) return nullptr;
    // d2i_X509 moves the pointer it is given forward, so it gets a separate one and not the
    // buffer's own.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der->data());
    std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(der->size())));
    if (!cert) return nullptr;
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    // The context refers to the store and the certificate without owning them. Being declared
    // after both, it is destroyed before them.
    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
    if (!store || !ctx) return nullptr;
    // A given `caFile` replaces the default trust locations; it is not added to them.
    const int loaded = caFile.empty() ? X509_STORE_set_default_paths(store.get())
                                      : X509_STORE_load_file(store.get(), caFile.c_str());
    if (loaded != 1) return nullptr;
    // No extra certificates are supplied, so any intermediate issuer has to be found through the
    // store or verification fails.
    if (X509_STORE_CTX_init(ctx.get(), store.get(), cert.get(), nullptr) != 1) return nullptr;
    // The key of a certificate that does not verify is never used.
    if (X509_verify_cert(ctx.get()) != 1) return nullptr;
    // X509_get_pubkey returns a reference of its own, so the key stays valid after the certificate
    // is freed. A certificate with another key type, such as EC, is refused.
    RsaKeyRef key(X509_get_pubkey(cert.get()));
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return nullptr;
    return key;
}

std::optional<std::string> RSAEncryptor::encryptStringWithContentsOfFile(std::string_view string,
                                                                         const std::string& path,
                                                                         const std::string& caFile)
{
    if (string.empty() || path.empty()) return std::nullopt;
    return encryptString(string, getPublicKeyRefWithContentsOfFile(path, caFile));
}

std::optional<std::string> RSAEncryptor::decryptData(std::string_view data, RsaKeyRef key)
{
    int status = 0;
    // As in encryptData, the pointer is only borrowed and the status number is what reaches the
    // log.
    std::optional<std::string> out = rsa_detail::decryptBlocks(data, key.get(), &status);
    if (!out) WriteSystemLog("SecKeyDecrypt fail. Error Code: " + std::to_string(status));
    return out;
}

std::optional<std::string> RSAEncryptor::decryptData(std::string_view data, std::string_view privateKey)
{
    if (data.empty() || privateKey.empty()) return std::nullopt;
    RsaKeyRef key = addPrivateKey(privateKey);
    if (!key) return std::nullopt;
    return decryptData(data, std::move(key));
}

std::optional<std::string> RSAEncryptor::decryptString(std::string_view string, std::string_view privateKey)
{
    // Invalid Base64 ends here, before the private key is parsed. A text that decodes to nothing
    // is refused by decryptData.
    const std::optional<std::string> data = rsa_detail::base64Decode(string);
    if (!data) return std::nullopt;
    return decryptData(*data, privateKey);
}

std::optional<std::string> RSAEncryptor::decryptString(std::string_view string, RsaKeyRef privateKeyRef)
{
    // Catches the null key that decryptStringWithContentsOfFile passes on when the file or its
    // password was wrong.
    if (!privateKeyRef) return std::nullopt;
    const std::optional<std::string> data = rsa_detail::base64Decode(string);
    if (!data) return std::nullopt;
    return decryptData(*data, std::move(privateKeyRef));
}

RsaKeyRef RSAEncryptor::getPrivateKeyRefWithContentsOfFile(const std::string& path, const std::string& password)
{
    ErrorQueueReset reset;
    const std::optional<std::string> der = readFile(path);
    if (!der) return nullptr;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der->data());
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(der->size()));
    if (!p12) return nullptr;
    // All three start as null because they are freed below without looking at `ok`; the OpenSSL
    // free functions accept null.
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    const int ok = PKCS12_parse(p12, password.c_str(), &key, &cert, &ca);
    PKCS12_free(p12);
    X509_free(cert);
    sk_X509_pop_free(ca, X509_free);
    // Ownership is taken before the checks, so a key that is refused, for example because it is
    // not RSA, is still freed.
    RsaKeyRef owned(key);
    if (ok != 1 || !owned || EVP_PKEY_get_base_id(owned.get()) != EVP_PKEY_RSA) return nullptr;
    return owned;
}

std::optional<std::string> RSAEncryptor::decryptStringWithContentsOfFile(std::string_view string,
                                                                         const std::string& path,
                                                                         const std::string& password)
{
    // The file is opened and parsed on each call, and the key lives only until the decryption
    // returns.
    if (string.empty() || path.empty()) return std::nullopt;
    return decryptString(string, getPrivateKeyRefWithContentsOfFile(path, password));
}
