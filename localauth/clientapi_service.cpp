/*
 * Gets a certificate and its key, from a cached bundle if that still opens and is fresh enough,
 * else by a signed POST to the client API. GetSecureData drives the path: LoadLocalCertificate
 * first, then Sign, the request, Decrypt and SaveLocalCertificate. Cache and reply carry the same
 * encrypted bundle, so both go through Decrypt and the decrypted record is not written to disk.
 * The methods share the address, secret, folder and RSA key that Make sets once. A Status that
 * holds a value is an error; std::nullopt is success.
 */
#include "localauth/clientapi_service.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/base64.h"
#include "base/clock.h"
#include "localauth/authorize_service.h"
#include "localauth/http_exchange.h"
#include "localauth/json_text.h"
#include "localauth/logger.h"

namespace localauth {

namespace {

// Error code of each failure past construction. Make answers with parameter/invalid instead, so a
// bad setting can be told from a failed load or fetch.
const char kFail[] = "local-authorize/get_secure_data_fail";

// Lower-case hex, high half of the byte first: 0xaf gives "af", and MD5's 16 bytes give 32
// characters. Sign encrypts this text and not the raw digest, so even the letter case is part of
// the signature format.
std::string Md5Hex(const std::string& text)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), md, &n, EVP_md5(), nullptr);
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += d[md[i] >> 4];
        out += d[md[i] & 15];
    }
    return out;
}

// Every directory on the way made 0700 when missing (the last one is checked after).
bool MakeDirs(const std::string& path, std::string& error)
{
    // Starting at 1 skips the empty prefix before a leading slash. For "/a/b" the loop acts at 2
    // and 4, making "/a" and then "/a/b". EEXIST says only that the name is taken, perhaps by a
    // file or a link, which is why CheckStateDir examines the final path afterwards.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "mkdir " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// Type, owner and size are taken from the open descriptor and not from the path, so the file that
// was checked is the one that is read, even if the name is replaced meanwhile. O_NOFOLLOW covers
// only the last part of the path.
bool ReadNoFollow(const std::string& path, std::string& out, std::string& error)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = "open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_size > static_cast<off_t>(kMaxReplyBytes)) {
        ::close(fd);
        error = "open " + path + ": not a regular file of this user within bounds";
        return false;
    }
    out.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        // The file can grow after fstat, so the loop has a bound of its own and overshoots it by
        // at most one 8192-byte buffer.
        if (out.size() > kMaxReplyBytes) break;
    }
    ::close(fd);
    return true;
}

}  // namespace

bool AesDecryptCbc(const std::string& key, const std::string& iv, const std::string& ciphertext, std::string& plain,
                   std::string& error)
{
    // The key length in bytes picks the AES variant: a 32-byte secret_ means AES-256 for the outer
    // layer, and the length of the unpadded bundle key decides the inner one. Other lengths leave
    // c null and are refused before OpenSSL reads the key.
    const EVP_CIPHER* c = key.size() == 16   ? EVP_aes_128_cbc()
                          : key.size() == 24 ? EVP_aes_192_cbc()
                          : key.size() == 32 ? EVP_aes_256_cbc()
                                             : nullptr;
    if (!c) {
        error = "invalid AES key size: " + std::to_string(key.size());
        return false;
    }
    if (ciphertext.size() % 16 != 0) {
        error = "ciphertext is not a multiple of block size";
        return false;
    }
    // OpenSSL gets the IV as a bare pointer and reads 16 bytes from it, so a shorter string would
    // be read past its end.
    if (iv.size() != 16) {
        error = "invalid IV size: " + std::to_string(iv.size());
        return false;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The spare 16 bytes are there because EVP_DecryptUpdate may write up to a block more than its
    // input length. Padding is switched off so that Pkcs7Unpad can check it and name its own
    // errors. A null ctx ends the chain as a failure, and EVP_CIPHER_CTX_free accepts null.
    plain.assign(ciphertext.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    const bool ok =
        ctx &&
        EVP_DecryptInit_ex(ctx, c, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n1,
                          reinterpret_cast<const unsigned char*>(ciphertext.data()),
                          static_cast<int>(ciphertext.size())) == 1 &&
        EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        error = "AES-CBC decryption failed";
        plain.clear();
        return false;
    }
    plain.resize(static_cast<size_t>(n1 + n2));
    return true;
}

// The last byte n tells how many bytes to drop, and each of those must equal n. Sixteen bytes
// ending in 03 03 03 become 13; a block of sixteen 0x10 bytes becomes empty. The data is cut only
// after the checks, so a refusal leaves it unchanged. AesDecryptCbc cannot notice a wrong key,
// which therefore usually shows up here.
bool Pkcs7Unpad(std::string& data, std::string& error)
{
    if (data.empty() || data.size() % 16 != 0) {
        error = "invalid padded data";
        return false;
    }
    const unsigned n = static_cast<unsigned char>(data.back());
    if (n == 0 || n > 16) {
        error = "invalid padding length";
        return false;
    }
    for (size_t i = data.size() - n; i < data.size(); ++i) {
        if (static_cast<unsigned char>(data[i]) != n) {
            error = "invalid padding bytes";
            return false;
        }
    }
    data.resize(data.size() - n);
    return true;
}

// Sets out only on success. The private constructor rules out make_shared, hence the plain new
// below.
Status ClientApiService::Make(const std::string& base_url, const std::string& public_key_pem,
                              const std::string& secret, const std::string& state_dir,
                              std::shared_ptr<ClientApiService>& out)
{
    if (!IsHttpsUrl(base_url)) return StdError::New("parameter/invalid", "client API address must be an https URL");
    std::string inner;
    // The BIO reads from public_key_pem without copying it, so it must not outlive that text; it
    // is freed before either kind of return below.
    BIO* b = BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size()));
    EVP_PKEY* key = nullptr;
    if (public_key_pem.find("-----BEGIN ") == std::string::npos) {
        inner = "failed to decode PEM block";
    } else {
        key = b ? PEM_read_bio_PUBKEY(b, nullptr, nullptr, nullptr) : nullptr;
        if (!key) inner = "parse public key failed: not a SubjectPublicKeyInfo PEM";
        else if (EVP_PKEY_base_id(key) != EVP_PKEY_RSA) inner = "not RSA public key";
    }
    if (b) BIO_free(b);
    if (!inner.empty()) {
        if (key) EVP_PKEY_free(key);
        return StdError::New("parameter/invalid", "parse RSA public key failed: " + inner);
    }
    std::shared_ptr<ClientApiService> s(new ClientApiService());
    // Trailing slashes are dropped because GetSecureData appends "/secure/data" to this address.
    s->api_addr_ = base_url;
    while (!s->api_addr_.empty() && s->api_addr_.back() == '/') s->api_addr_.pop_back();
    s->secret_ = secret;
    s->state_dir_ = state_dir;
    // From here the service owns the key and its destructor frees it; on the error path above Make
    // has to free it.
    s->pub_key_ = key;
    out = std::move(s);
    return std::nullopt;
}

ClientApiService::~ClientApiService()
{
    if (pub_key_) EVP_PKEY_free(pub_key_);
}

// Joins the non-empty parameters as name=value with "&", then adds the secret and rd without a
// separator. With rd "ab" and timestamp "17" the digested text is "rd=ab&timestamp=17", the
// secret, then "ab". The order and joining are part of the protocol, since the receiver needs the
// same bytes to get the same digest. The hex digest is encrypted under the RSA public key and
// encoded as base64.
Status ClientApiService::Sign(const std::map<std::string, std::string>& params, const std::string& rd,
                              std::string& signature)
{
    std::string text;
    for (const auto& [k, v] : params)  // std::map: names in byte order
        if (!v.empty()) text += k + "=" + v + "&";
    while (!text.empty() && text.back() == '&') text.pop_back();
    const std::string digest = Md5Hex(text + secret_ + rd);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pub_key_, nullptr);
    // Room for RSA keys of up to 4096 bits. n goes in as the space available and comes back as the
    // length written, 256 for a 2048-bit key, which the resize below relies on.
    std::string sealed(512, '\0');
    size_t n = sealed.size();
    const bool ok = ctx && EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char*>(sealed.data()), &n,
                                     reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return StdError::New(kFail, "rsa encrypt failed");
    sealed.resize(n);
    signature = Base64Encode(sealed);
    return std::nullopt;
}

// Opens two layers under one IV: secret_ decrypts skey into the bundle key, which decrypts data
// into a JSON record. The outputs are set only after the last check, so a failure leaves the
// caller's values alone.
Status ClientApiService::Decrypt(const std::string& skey, const std::string& iv, const std::string& data,
                                 std::string& cert_pem, std::string& key_pem, int64_t& exp)
{
    std::string raw_skey, raw_iv, raw_data, error;
    if (!Base64Decode(skey, raw_skey)) return StdError::New(kFail, "decode skey base64 failed: illegal base64 data");
    if (!Base64Decode(iv, raw_iv)) return StdError::New(kFail, "decode iv base64 failed: illegal base64 data");
    if (!Base64Decode(data, raw_data)) return StdError::New(kFail, "decode data base64 failed: illegal base64 data");
    std::string bundle_key;
    if (!AesDecryptCbc(secret_, raw_iv, raw_skey, bundle_key, error) || !Pkcs7Unpad(bundle_key, error))
        return StdError::New(kFail, "decrypt AES key failed: " + error);
    std::string plain;
    if (!AesDecryptCbc(bundle_key, raw_iv, raw_data, plain, error) || !Pkcs7Unpad(plain, error))
        return StdError::New(kFail, "decrypt data failed: " + error);
    ordered_json record;
    if (!ParseJson(plain, record, &error) || !record.is_object())
        return StdError::New(kFail, "unmarshal decrypted cert json failed: " + (error.empty() ? "not an object" : error));
    const ordered_json* c = FindMember(record, "content");
    const ordered_json* k = FindMember(record, "key");
    const ordered_json* e = FindMember(record, "exp");
    // An absent or null field is accepted and becomes empty text or 0; another type is refused. An
    // exp of 0 makes LoadLocalCertificate count the bundle as expired.
    if ((c && !c->is_null() && !c->is_string()) || (k && !k->is_null() && !k->is_string()) ||
        (e && !e->is_null() && !e->is_number_integer()))
        return StdError::New(kFail, "unmarshal decrypted cert json failed: fields of the wrong type");
    cert_pem = c && c->is_string() ? c->get<std::string>() : std::string();
    key_pem = k && k->is_string() ? k->get<std::string>() : std::string();
    exp = e && e->is_number_integer() ? e->get<int64_t>() : 0;
    return std::nullopt;
}

Status ClientApiService::CheckStateDir(bool create)
{
    std::string error;
    if (state_dir_.empty() || state_dir_[0] != '/') return StdError::New(kFail, "state folder must be an absolute path");
    if (create && !MakeDirs(state_dir_, error)) return StdError::New(kFail, "create directory failed: " + error);
    struct stat st {};
    // lstat looks at the path itself, where stat would report the target of a link and hide it
    // from the next test.
    if (::lstat(state_dir_.c_str(), &st) != 0)
        return StdError::New(kFail, "state folder " + state_dir_ + ": " + std::strerror(errno));
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
        return StdError::New(kFail, "state folder " + state_dir_ + " is a link or no folder");
    if (st.st_uid != ::geteuid()) return StdError::New(kFail, "state folder " + state_dir_ + " belongs to another user");
    // Modes 0700 and 0755 pass, 0775 fails on its group write bit. Whoever can write to the folder
    // could replace the cache file whatever that file's own mode. The mode of an existing folder
    // is judged but not changed.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return StdError::New(kFail, "state folder " + state_dir_ + " may be written by others");
    return std::nullopt;
}

Status ClientApiService::LoadLocalCertificate(std::string& cert_pem, std::string& key_pem)
{
    // With false, a load does not create the folder; a missing one is an error, which
    // GetSecureData treats as having no cache.
    if (Status st = CheckStateDir(false)) return st;
    std::string text, error;
    if (!ReadNoFollow(CachePath(), text, error))
        return StdError::New(kFail, "read local certificate file failed: " + error);
    ordered_json bundle;
    if (!ParseJson(text, bundle, &error) || !bundle.is_object())
        return StdError::New(kFail, "unmarshal local cert json failed: " + (error.empty() ? "not an object" : error));
    auto text_of = [&](const char* k) {
        const ordered_json* v = FindMember(bundle, k);
        return v && v->is_string() ? v->get<std::string>() : std::string();
    };
    std::string c, k;
    int64_t exp = 0;
    if (Status st = Decrypt(text_of("skey"), text_of("iv"), text_of("data"), c, k, exp)) return st;
    // With the clock at 1000000, an exp of 1604800 is still used, since 1604800 - 604800 is not
    // below the clock, while 1604799 is refused. The outputs are filled after this test, so they
    // stay untouched when the cache is stale.
    if (exp - kCertificateRenewSeconds < ClockUnixSeconds()) return StdError::New(kFail, "certificate is about to expire");
    cert_pem = std::move(c);
    key_pem = std::move(k);
    return std::nullopt;
}

Status ClientApiService::SaveLocalCertificate(const std::string& bundle_json)
{
    if (Status st = CheckStateDir(true)) return st;
    // Written beside the cache under a fresh name, synced, then renamed over
    // it: a reader never sees half a file and no planted link is followed.
    std::string tmp = state_dir_ + "/.data.json.XXXXXX";
    // mkstemp replaces the X's inside tmp, so the same string then names the file to rename or
    // unlink. The file sits in state_dir_ because rename works only within one file system.
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return StdError::New(kFail, std::string("write local certificate file failed: ") + std::strerror(errno));
    bool ok = ::fchmod(fd, 0600) == 0;
    // write may take fewer bytes than offered, so at advances by the count accepted, and an
    // interrupted call is repeated.
    for (size_t at = 0; ok && at < bundle_json.size();) {
        ssize_t n = ::write(fd, bundle_json.data() + at, bundle_json.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else at += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // close comes first in the expression so that the descriptor is released even after an earlier
    // step failed.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tmp.c_str(), CachePath().c_str()) == 0;
    if (!ok) {
        // The text is taken before unlink, which can overwrite errno.
        const std::string why = std::strerror(errno);
        ::unlink(tmp.c_str());
        return StdError::New(kFail, "write local certificate file failed: " + why);
    }
    return std::nullopt;
}

Status ClientApiService::GetSecureData(std::string& cert_pem, std::string& key_pem)
{
    // A false Status is success, so this returns on a cache hit. Any load failure, be it a missing
    // file, a wrong key or a near expiry, is dropped and leads to a fetch.
    if (!LoadLocalCertificate(cert_pem, key_pem)) return std::nullopt;
    const std::string timestamp = std::to_string(ClockUnixSeconds());
    const std::string rd = RandString(16);
    std::string signature;
    // The body below sends these same timestamp and rd strings, so the receiver can rebuild the
    // signed text.
    if (Status st = Sign({{"timestamp", timestamp}, {"rd", rd}}, rd, signature)) return st;
    HttpExchange x;
    x.method = "POST";
    x.url = api_addr_ + "/secure/data";
    x.headers.push_back({"Content-Type", "application/json"});
    x.body = Compact(ordered_json{{"timestamp", timestamp}, {"signature", signature}, {"rd", rd}});
    if (!x.Run() || x.status < 200 || x.status > 299) return StdError::New(kFail, "get secure data error");
    ordered_json reply;
    std::string error;
    if (!ParseJson(x.reply_body, reply, &error) || !reply.is_object())
        return StdError::New(kFail, "get secure data failed: " + (error.empty() ? "not an object" : error));
    const ordered_json* data = FindMember(reply, "data");
    if (!data || data->is_null()) return StdError::New(kFail, "get secure data failed");
    if (!data->is_object()) return StdError::New(kFail, "get secure data failed: the bundle is not an object");
    // The cache keeps the bundle as the answer carried it, members in name order.
    const json sorted = json::parse(Compact(*data), nullptr, false);
    // Invalid UTF-8 is replaced here, where the default handler would throw.
    const std::string bundle_text = sorted.dump(-1, ' ', false, json::error_handler_t::replace);
    auto text_of = [&](const char* k) {
        auto it = sorted.find(k);
        return it != sorted.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string c, k;
    int64_t exp = 0;
    // Decrypting before saving keeps a bundle that does not open out of the cache.
    if (Status st = Decrypt(text_of("skey"), text_of("iv"), text_of("data"), c, k, exp)) return st;
    // A failed save is only logged: the certificate is already in hand, and the cost is another
    // fetch next time.
    if (Status st = SaveLocalCertificate(bundle_text))
        AppLogger()->Error("local authorize - fail[保存证书缓存失败][" + st->GetMessage() + "]");
    cert_pem = std::move(c);
    key_pem = std::move(k);
    return std::nullopt;
}

}  // namespace localauth
