// The client of the provider's client API that hands out the certificate the
// loopback server presents for the provider's loopback host name: a signed
// request, a two-layer AES-CBC bundle, and a cache of the bundle in the
// service's own state folder so later starts need no fetch.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "localauth/std_error.h"

namespace localauth {

// Seconds before expiry at which a cached certificate is no longer used.
constexpr int64_t kCertificateRenewSeconds = 7 * 24 * 3600;

// AES-CBC under a key of 16, 24 or 32 bytes, padding left on; false with
// "invalid AES key size: N", "ciphertext is not a multiple of block size" or
// "invalid IV size: N".
bool AesDecryptCbc(const std::string& key, const std::string& iv, const std::string& ciphertext, std::string& plain,
                   std::string& error);
// PKCS#7 with 16-byte blocks; false with "invalid padded data",
// "invalid padding length" or "invalid padding bytes".
bool Pkcs7Unpad(std::string& data, std::string& error);

class ClientApiService {
public:
    static constexpr const char* kCacheFile = "data.json";

    // Refuses a base URL that is not https and a public key that is not an
    // RSA key in SubjectPublicKeyInfo PEM ("parse RSA public key failed: …").
    // `secret` is the client-API secret; `state_dir` holds the cache.
    static Status Make(const std::string& base_url, const std::string& public_key_pem, const std::string& secret,
                       const std::string& state_dir, std::shared_ptr<ClientApiService>& out);
    ~ClientApiService();

    // The cached certificate while it has more than seven days left, else a
    // fetched one (cached when the folder is fit for it).
    Status GetSecureData(std::string& cert_pem, std::string& key_pem);
    Status Sign(const std::map<std::string, std::string>& params, const std::string& rd, std::string& signature);
    Status Decrypt(const std::string& skey, const std::string& iv, const std::string& data, std::string& cert_pem,
                   std::string& key_pem, int64_t& exp);
    Status LoadLocalCertificate(std::string& cert_pem, std::string& key_pem);
    Status SaveLocalCertificate(const std::string& bundle_json);

    std::string CachePath() const { return state_dir_ + "/" + kCacheFile; }

private:
    ClientApiService() = default;
    // The state folder exists (made 0700 when missing), is no link, is ours
    // and nobody else may write to it.
    Status CheckStateDir(bool create);

    std::string api_addr_;
    std::string secret_;
    std::string state_dir_;
    EVP_PKEY* pub_key_ = nullptr;
};

}  // namespace localauth
