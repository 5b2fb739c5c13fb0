/*
 * Plays the provider's local authorization service for tests: it hands out one-time sign-in codes
 * and freshly made loopback certificates. A sign-in runs in steps, each needing what the one
 * before it stored: authorize gives a ticket, grant trades the ticket for a code and state, and a
 * code endpoint then moves the code to the approved list. The certificate request instead proves
 * itself with a signature, and its answer is sealed in two AES layers. The service document gives
 * clients the public key, secret and addresses those requests are checked against, so both must
 * come from the same object. One mutex guards the state, and helpers that rely on it expect the
 * caller to hold it already.
 */
#include "testing/webapi/local_auth_api.h"

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <chrono>

#include "base/base64.h"
#include "base/md5.h"
#include "base/urlcode.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/webapi/webapi_server.h"

namespace zv_test {

namespace {

// Test values only: the provider's real ones are never in the repository.
constexpr const char* kTestPageKey = "7e57a11ce0ffee000000000000a0b1c2";
constexpr const char* kTestSignWord = "zvt";
// The text itself is used, not decoded as hex: it goes into the signed text and is also the AES
// key that seals the bundle key. Its 32 characters select AES-256; a fixture's replacement must
// have 16, 24 or 32.
constexpr const char* kTestSecret = "5ec7e75ec7e75ec7e75ec7e75ec7e700";
constexpr const char* kTestLoopbackName = "localhost.vynent.test";

std::string Compact(const Json::Value& v)
{
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    return Json::writeString(b, v);
}

WebReply Json200(const Json::Value& v) { return WebReply{200, "application/json", Compact(v), {}, {}}; }

WebReply Fail(int status, const std::string& error)
{
    Json::Value v(Json::objectValue);
    v["error"] = error;
    return WebReply{status, "application/json", Compact(v), {}, {}};
}

std::string Random(size_t n)
{
    std::string s(n, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(n));
    return s;
}

// The loop variable must be unsigned: a negative char would index before the digit table. Byte
// 0xA3 gives "a3", so n bytes become 2n characters.
std::string Hex(const std::string& bytes)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

std::string Md5Hex(const std::string& t) { return md5_encode2(t.c_str(), static_cast<int>(t.size())); }

std::string Escape(const std::string& s) { return url_encode(s); }

}  // namespace

// Loading a null value fills in the defaults, so the object is usable before a fixture is read.
LocalAuthApi::LocalAuthApi() : key_(nullptr, EVP_PKEY_free) { Load(Json::Value()); }

LocalAuthApi::~LocalAuthApi() = default;

// Replaces the settings as a whole: a member the section lacks goes back to its default rather
// than keeping its earlier value. Tickets, codes, the RSA key and the issuer are left as they are.
void LocalAuthApi::Load(const Json::Value& s)
{
    std::lock_guard<std::mutex> g(mu_);
    const Json::Value section = s.isObject() ? s : Json::Value(Json::objectValue);
    page_key_ = section.get("page_key", kTestPageKey).asString();
    sign_word_ = section.get("sign_word", kTestSignWord).asString();
    secret_ = section.get("clientapi_secret", kTestSecret).asString();
    loopback_name_ = section.get("loopback_name", kTestLoopbackName).asString();
    default_redirect_ =
        section.get("default_redirect", "https://passport.vynent.test/login/oauth/callback").asString();
    cert_lifetime_days_ = section.get("cert_lifetime_days", 30).asInt64();
    domains_.clear();
    const Json::Value& d = section["domains"];
    if (d.isArray()) {
        for (const auto& e : d) domains_.push_back(e.asString());
    } else {
        // Used when "domains" is missing or not an array; an empty array gives no domains at all.
        // The order matters, because ServiceDocument treats one position specially.
        domains_ = {"vynent.test", "vynent.example", "beta.vynent.test", "beta2.vynent.test", "dev.vynent.test",
                    "dev.vynent.example"};
    }
}

// Both PEM texts are parsed and matched before the lock is taken, so on failure the issuer in use
// stays. Once set, it signs the certificates of later requests in place of the built-in CA.
bool LocalAuthApi::SetIssuer(const std::string& cert_pem, const std::string& key_pem, std::string& error)
{
    auto kc = std::make_unique<zvtest::KeyAndCert>();
    BIO* b = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
    kc->cert.reset(PEM_read_bio_X509(b, nullptr, nullptr, nullptr));
    BIO_free(b);
    b = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
    kc->key.reset(PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr));
    BIO_free(b);
    if (!kc->cert || !kc->key || X509_check_private_key(kc->cert.get(), kc->key.get()) != 1) {
        error = "the issuer certificate and key do not load or do not match";
        return false;
    }
    std::lock_guard<std::mutex> g(mu_);
    issuer_ = std::move(kc);
    return true;
}

int64_t LocalAuthApi::Now() const
{
    if (now_) return now_();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Makes the RSA key on first use and then keeps it, since signatures made with the exported public
// half must decrypt here. Call with mu_ held: the test and the assignment are not atomic.
EVP_PKEY* LocalAuthApi::Key()
{
    if (!key_) key_.reset(EVP_RSA_gen(2048));
    return key_.get();
}

std::string LocalAuthApi::PublicKeyPem()
{
    std::lock_guard<std::mutex> g(mu_);
    return PublicPemLocked();
}

// Separate from PublicKeyPem because ServiceDocument needs the text while it already holds mu_,
// and locking a std::mutex twice in one thread is undefined.
std::string LocalAuthApi::PublicPemLocked()
{
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(b, Key());
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    // Copied before BIO_free, as p points into memory the BIO owns.
    std::string s(p, static_cast<size_t>(n));
    BIO_free(b);
    return s;
}

// Keep these paths in step with Handle. The method is not looked at here, so a GET of
// "/secure/data" is claimed and then answered 404 by Handle.
bool LocalAuthApi::Serves(const WebRequest& r)
{
    return r.path == "/oauth2/authorize" || r.path == "/oauth2/grant" || r.path == "/authorization/code" ||
           r.path == "/entuser/oauth2/authorize/code" || r.path == "/secure/data";
}

// Holds the lock for the whole request, so taking a ticket or code and storing its result is one
// step. The caller decides bearer_ok, which matters only to the two code endpoints.
WebReply LocalAuthApi::Handle(const WebRequest& r, bool bearer_ok)
{
    std::lock_guard<std::mutex> g(mu_);
    const bool get = r.method == "GET";
    const bool post = r.method == "POST";
    if (get && r.path == "/oauth2/authorize") {
        // The parameters are a local copy, so indexing a missing name just yields an empty text
        // and fails the checks.
        auto q = r.query_params();
        if (q["app_type"] != "web" || q["provider"] != "zovo" || q["redirect_uri"].empty())
            return Fail(400, "invalid_request");
        const std::string ticket = Hex(Random(8));
        tickets_[ticket] = q["redirect_uri"];
        Json::Value v(Json::objectValue);
        v["url"] = "https://" + self_ + "/oauth2/grant?ticket=" + ticket;
        return Json200(v);
    }
    if (get && r.path == "/oauth2/grant") {
        auto q = r.query_params();
        auto t = tickets_.find(q["ticket"]);
        if (t == tickets_.end()) return Fail(400, "unknown_ticket");
        // Copied out first, because erasing the ticket destroys the text t refers to. A second
        // visit with the same ticket gets 400.
        const std::string redirect = t->second;
        tickets_.erase(t);
        // The serial keeps codes distinct even if the random parts were to repeat; the first ends
        // in "-" and 12 hex digits.
        const std::string code = "code-" + std::to_string(++serial_) + "-" + Hex(Random(6));
        const std::string state = "state-" + Hex(Random(6));
        codes_[code] = Grant{state, redirect};
        WebReply reply{302, "application/json", "{}", {}, {}};
        // A redirect that already has a query is extended: "cb?x=1" becomes "cb?x=1&code=...",
        // while "cb" becomes "cb?code=...".
        reply.location = redirect + (redirect.find('?') == std::string::npos ? "?" : "&") + "code=" + Escape(code) +
                         "&state=" + Escape(state);
        return reply;
    }
    if (get && r.path == "/authorization/code") {
        if (!bearer_ok) return Fail(401, "invalid_token");
        auto q = r.query_params();
        auto c = codes_.find(q["code"]);
        // A refused request leaves the code in place, so it can still be redeemed with the right
        // state.
        if (c == codes_.end() || c->second.state != q["state"] || q["redirect_url"].empty())
            return Fail(400, "invalid_grant");
        // Must come before the erase, which destroys the key c points to.
        approved_.push_back(c->first);
        codes_.erase(c);
        return Json200(Json::Value(Json::objectValue));
    }
    if (post && r.path == "/entuser/oauth2/authorize/code") {
        if (!bearer_ok) return Fail(401, "invalid_token");
        Json::Value body = r.json();
        // The type is tested first because JsonCpp refuses a member lookup on a value such as an
        // array or a string.
        auto c = body.isObject() ? codes_.find(body["code"].asString()) : codes_.end();
        if (c == codes_.end()) return Fail(400, "invalid_grant");
        approved_.push_back(c->first);
        codes_.erase(c);
        return Json200(Json::Value(Json::objectValue));
    }
    if (post && r.path == "/secure/data") return SecureData(r);
    return Fail(404, "not_found");
}

// The signature is the MD5 hex digest of the request's text, encrypted with the public key. It is
// checked by decrypting it with the private key and computing the digest again.
bool LocalAuthApi::SignatureHolds(const std::string& timestamp, const std::string& rd, const std::string& signature)
{
    std::string sealed;
    if (!Base64Decode(signature, sealed)) return false;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(Key(), nullptr);
    if (!ctx) return false;
    // A 2048-bit key yields at most 256 bytes, so the buffer has room. n goes in as the capacity
    // and comes back as the real length; without the resize below the comparison would include
    // trailing zeros.
    std::string plain(512, '\0');
    size_t n = plain.size();
    const bool ok = EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n,
                                     reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return false;
    plain.resize(n);
    // Names in byte order: rd before timestamp; then the secret and rd again.
    std::string text;
    // With rd "ab" and timestamp "17" the digest covers "rd=ab&timestamp=17", the secret, then
    // "ab". An empty value drops its whole pair, and the trailing "&" is stripped.
    if (!rd.empty()) text += "rd=" + rd + "&";
    if (!timestamp.empty()) text += "timestamp=" + timestamp + "&";
    while (!text.empty() && text.back() == '&') text.pop_back();
    return plain == Md5Hex(text + secret_ + rd);
}

// The key's length picks the AES variant; any other length, or an IV that is not 16 bytes, returns
// false.
bool LocalAuthApi::AesCbcEncrypt(const std::string& key, const std::string& iv, const std::string& plain,
                                 std::string& out)
{
    const EVP_CIPHER* c = key.size() == 16   ? EVP_aes_128_cbc()
                          : key.size() == 24 ? EVP_aes_192_cbc()
                          : key.size() == 32 ? EVP_aes_256_cbc()
                                             : nullptr;
    if (!c || iv.size() != 16) return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Leaves room for the padding, which adds 1 to 16 bytes: 24 bytes of input become 32, and 16
    // also become 32.
    out.assign(plain.size() + 32, '\0');
    int n1 = 0, n2 = 0;
    const bool ok =
        EVP_EncryptInit_ex(ctx, c, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(ok ? static_cast<size_t>(n1 + n2) : 0);
    return ok;
}

// Seals the record under the bundle key and the bundle key under the secret, both with the same
// IV, so a client opens "skey" first and "data" with the result. If either step fails the answer
// is an empty object.
Json::Value LocalAuthApi::SealBundle(const std::string& secret, const std::string& bundle_key, const std::string& iv,
                                     const std::string& record)
{
    std::string skey, data;
    Json::Value v(Json::objectValue);
    // A bundle key of a size AES does not take is still sealed, as a broken
    // provider would: the data is then sealed under its first 16 bytes.
    const std::string data_key = (bundle_key.size() == 16 || bundle_key.size() == 24 || bundle_key.size() == 32)
                                     ? bundle_key
                                     : bundle_key.substr(0, std::min<size_t>(16, bundle_key.size()));
    if (!AesCbcEncrypt(secret, iv, bundle_key, skey) || !AesCbcEncrypt(data_key, iv, record, data)) return v;
    v["data"] = Base64Encode(data);
    v["iv"] = Base64Encode(iv);
    v["skey"] = Base64Encode(skey);
    return v;
}

WebReply LocalAuthApi::SecureData(const WebRequest& r)
{
    Json::Value body = r.json();
    if (!body.isObject() || !body["timestamp"].isString() || !body["rd"].isString() || !body["signature"].isString())
        return Fail(400, "invalid_request");
    if (!SignatureHolds(body["timestamp"].asString(), body["rd"].asString(), body["signature"].asString()))
        return Fail(403, "signature_mismatch");
    const long lifetime = static_cast<long>(cert_lifetime_days_ * 86400);
    zvtest::KeyAndCert leaf;
    leaf.key = zvtest::MakeKey();
    // The built-in CA is made once, when first needed without an issuer, so that later
    // certificates share one root.
    if (!issuer_ && !own_ca_) own_ca_ = std::make_unique<zvtest::TestCA>("zv provider peer loopback CA");
    const zvtest::KeyAndCert* ca = issuer_ ? issuer_.get() : &own_ca_->ca();
    leaf.cert = zvtest::MakeCert(leaf.key.get(), loopback_name_, ca, false, "DNS:" + loopback_name_, -3600, lifetime);
    last_cert_ = leaf.CertPem();
    Json::Value record(Json::objectValue);
    record["content"] = last_cert_;
    record["key"] = PrivateKeyPem(leaf.key.get());
    // The lifetime is counted from an hour ago: 30 days are 2592000 seconds, so "exp" is Now() +
    // 2588400.
    record["exp"] = static_cast<Json::Int64>(Now() - 3600 + lifetime);
    static const size_t kSizes[] = {16, 24, 32};
    // Successive answers rotate through the three AES key sizes, so a client that keeps asking
    // meets each of them.
    const std::string bundle_key = Random(kSizes[turn_++ % 3]);
    Json::Value reply(Json::objectValue);
    reply["message"] = "success";
    reply["data"] = SealBundle(secret_, bundle_key, Random(16), Compact(record));
    return Json200(reply);
}

// Lays this service's values over the built-in document and keeps its other members. Text that
// does not parse to an object is replaced by an empty one, so the result still carries the values
// set here.
std::string LocalAuthApi::ServiceDocument(const std::string& builtin_document)
{
    Json::Value doc;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    if (!reader->parse(builtin_document.data(), builtin_document.data() + builtin_document.size(), &doc, &errors) ||
        !doc.isObject())
        doc = Json::Value(Json::objectValue);
    std::lock_guard<std::mutex> g(mu_);
    const std::string base = "https://" + self_;
    Json::Value& svc = doc["service"];
    svc["userauth"]["addr"] = base;
    svc["userauth"]["redirect"] = default_redirect_;
    svc["stdglowdesk"]["addr"] = base;
    svc["localhost"]["addr"] = loopback_name_;
    svc["clientapi"]["addr"] = base;
    svc["clientapi"]["publickey"] = PublicPemLocked();
    Json::Value& s = doc["settings"];
    s["page_key"] = page_key_;
    s["sign_word"] = sign_word_;
    s["clientapi_secret"] = secret_;
    s["default_redirect"] = default_redirect_;
    Json::Value hosts(Json::arrayValue), origins(Json::arrayValue);
    for (size_t i = 0; i < domains_.size(); ++i) {
        hosts.append("*." + domains_[i]);
        // The fourth domain gets a host pattern but no allowed origin; among the defaults that is
        // beta2.vynent.test, giving six patterns and five origins. The choice goes by position, so
        // it applies to a fixture's list too.
        if (i != 3) origins.append("https://*." + domains_[i]);
    }
    s["host_patterns"] = hosts;
    s["allowed_origins"] = origins;
    return Compact(doc);
}

}  // namespace zv_test
