// The provider's servers the local authorization service calls, for tests and
// local runs: the user-authorization service (authorize URL, its redirect with
// a code, code approval with a token the web API issued), the enterprise
// code approval, and the client API's certificate bundle, signed requests
// checked against an RSA key made at start. Values shared with the service
// (page key, word, secret, loopback name, domains) come from the fixture's
// "local_auth" section.
#pragma once

#include <json/json.h>
#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/webapi/fake_webapi.h"

namespace zvtest {
struct KeyAndCert;
class TestCA;
}

namespace zv_test {

class LocalAuthApi {
public:
    LocalAuthApi();
    ~LocalAuthApi();

    // The fixture's "local_auth" section (an object, or null for the test values).
    void Load(const Json::Value& section);
    // "host:port" this server is reached at.
    void SetSelf(const std::string& authority)
    {
        std::lock_guard<std::mutex> g(mu_);
        self_ = authority;
    }
    // Leaves of the loopback name are signed by this CA (PEM texts) instead of
    // one of the peer's own.
    bool SetIssuer(const std::string& cert_pem, const std::string& key_pem, std::string& error);
    void SetClock(std::function<int64_t()> now)
    {
        std::lock_guard<std::mutex> g(mu_);
        now_ = std::move(now);
    }

    // True for the paths this part serves.
    static bool Serves(const WebRequest& r);
    // `bearer_ok`: the request carries an access token the web API issued.
    WebReply Handle(const WebRequest& r, bool bearer_ok);

    // PEM (SubjectPublicKeyInfo) of the client API's RSA key.
    std::string PublicKeyPem();
    // The service document: the built-in one with this server's URLs and
    // public key and the fixture's shared values.
    std::string ServiceDocument(const std::string& builtin_document);

    const std::string& page_key() const { return page_key_; }
    const std::string& sign_word() const { return sign_word_; }
    const std::string& secret() const { return secret_; }
    const std::string& loopback_name() const { return loopback_name_; }
    const std::vector<std::string>& domains() const { return domains_; }
    const std::string& default_redirect() const { return default_redirect_; }
    // The codes approved so far, in order.
    std::vector<std::string> Approved() const
    {
        std::lock_guard<std::mutex> g(mu_);
        return approved_;
    }
    // The leaf certificate (PEM) of the last bundle handed out.
    std::string last_certificate() const
    {
        std::lock_guard<std::mutex> g(mu_);
        return last_cert_;
    }

    // AES-CBC with PKCS#7 padding under a key of 16, 24 or 32 bytes.
    static bool AesCbcEncrypt(const std::string& key, const std::string& iv, const std::string& plain,
                              std::string& out);
    // The bundle {"data","iv","skey"} the client API answers for a
    // certificate record under `bundle_key`.
    static Json::Value SealBundle(const std::string& secret, const std::string& bundle_key, const std::string& iv,
                                  const std::string& record);

private:
    struct Grant {
        std::string state;
        std::string redirect;
    };
    WebReply SecureData(const WebRequest& r);
    bool SignatureHolds(const std::string& timestamp, const std::string& rd, const std::string& signature);
    EVP_PKEY* Key();
    std::string PublicPemLocked();
    int64_t Now() const;

    mutable std::mutex mu_;
    std::string self_;
    std::string page_key_, sign_word_, secret_, loopback_name_, default_redirect_;
    std::vector<std::string> domains_;
    int64_t cert_lifetime_days_ = 30;
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key_;
    std::unique_ptr<zvtest::TestCA> own_ca_;
    std::unique_ptr<zvtest::KeyAndCert> issuer_;
    std::map<std::string, std::string> tickets_;  // ticket -> redirect URI
    std::map<std::string, Grant> codes_;          // code -> grant
    std::vector<std::string> approved_;
    std::string last_cert_;
    uint64_t serial_ = 0;
    unsigned turn_ = 0;
    std::function<int64_t()> now_;
};

}  // namespace zv_test
