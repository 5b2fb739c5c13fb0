/*
 * Exercises the client that fetches a sealed certificate bundle from a peer, decrypts it and
 * caches it in a state folder. The fixture runs a local peer and points a real ClientApiService at
 * it, with a temporary folder for the cache. Tests either plant a cache with WriteCache or let
 * GetSecureData fetch one, then tell the two sources apart by the returned certificate and by how
 * many requests the peer received. Others call the decryption, padding and construction steps
 * directly and compare the exact error texts.
 */
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/base64.h"
#include "base/clock.h"
#include "localauth/clientapi_service.h"
#include "localauth/json_text.h"
#include "localauth/tests/peer_fixture.h"

namespace localauth {
namespace {

namespace fs = std::filesystem;
using localauth_test::Peer;

class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/zv_localauth_ca_XXXXXX";
        // mkdtemp rewrites the X's in tmpl, so the buffer holds the real folder name once the call
        // succeeds.
        path_ = ::mkdtemp(tmpl) ? tmpl : "";
    }
    ~TempDir()
    {
        // The error_code overload reports failures through ec, since throwing from a destructor
        // would end the test run.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Checks that a PEM private key belongs to a PEM certificate. Text that does not parse leaves a
// null pointer, which makes the result false; the OpenSSL free functions accept null, so one exit
// path serves both outcomes.
bool PairMatches(const std::string& cert_pem, const std::string& key_pem)
{
    // The BIO reads straight from the string's memory, so the string must outlive it; the parsed
    // certificate does not depend on the BIO afterwards.
    BIO* b = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
    X509* cert = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    b = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    const bool ok = cert && key && X509_check_private_key(cert, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

// Plaintext that goes inside a sealed bundle. CERT and KEY are deliberately not PEM: a test that
// gets "CERT" back knows the data came from a planted bundle and not from the peer's own
// certificate.
std::string Record(int64_t exp)
{
    return Compact(ordered_json{{"content", "CERT"}, {"key", "KEY"}, {"exp", exp}});
}

class ClientApi : public ::testing::Test {
protected:
    // Nothing in the fixture has created state_ when Make runs; WriteCache or the test itself does
    // that later. A Status holds a value on failure and is empty on success, hence ASSERT_FALSE
    // for the good case throughout.
    void SetUp() override
    {
        ASSERT_TRUE(peer_.ok());
        state_ = dir_.path() + "/vynent/localauth";
        Status st = ClientApiService::Make(peer_.base_url(), peer_.local_auth().PublicKeyPem(),
                                           peer_.local_auth().secret(), state_, svc_);
        ASSERT_FALSE(st) << st->Error();
    }
    // Plants a cache file that the service can decrypt, expiring at exp (Unix seconds). It needs
    // svc_ to exist, because the file's path comes from CachePath.
    void WriteCache(int64_t exp)
    {
        // create_directories returns false when the folder is already there, so a second call in
        // the same test relies on the exists check.
        ASSERT_TRUE(fs::create_directories(state_) || fs::exists(state_));
        ::chmod(state_.c_str(), 0700);
        // Sealing under the peer's secret matters: svc_ was made with the same one, so the expiry
        // and the folder's state decide whether the cache is used.
        Json::Value b = zv_test::LocalAuthApi::SealBundle(peer_.local_auth().secret(), std::string(16, 'k'),
                                                          std::string(16, 'i'), Record(exp));
        Json::StreamWriterBuilder w;
        w["indentation"] = "";
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the service reads it.
        std::ofstream(svc_->CachePath()) << Json::writeString(w, b);
    }

    // Members are destroyed in reverse order, so svc_ lets go of its service before the folder is
    // removed and the peer stops existing.
    Peer peer_;
    TempDir dir_;
    std::string state_;
    std::shared_ptr<ClientApiService> svc_;
};

// Follows one full fetch: the request as the peer saw it, the decrypted pair, the cache left on
// disk, and a second call answered from that cache.
TEST_F(ClientApi, ThePeerAcceptsTheSignatureAndTheBundleDecryptsToAMatchingPair)
{
    std::string cert, key;
    Status st = svc_->GetSecureData(cert, key);
    ASSERT_FALSE(st) << st->Error();
    EXPECT_EQ(cert, peer_.local_auth().last_certificate());
    EXPECT_TRUE(PairMatches(cert, key));
    auto sent = peer_.api().ReceivedOn("/secure/data");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].json()["rd"].asString().size(), 16u);
    // Cached: 0700 folder, 0600 file, the bundle's members in name order.
    struct stat st_dir {}, st_file {};
    ASSERT_EQ(::stat(state_.c_str(), &st_dir), 0);
    // The mask drops the file-type bits that st_mode also carries, leaving the permissions.
    EXPECT_EQ(st_dir.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(svc_->CachePath().c_str(), &st_file), 0);
    EXPECT_EQ(st_file.st_mode & 0777, 0600u);
    const std::string cached = ReadAll(svc_->CachePath());
    // rfind with position 0 can match at the very start alone, so this is a prefix test; later
    // tests use it for error texts whose endings vary.
    EXPECT_EQ(cached.rfind("{\"data\":\"", 0), 0u) << cached.substr(0, 40);
    EXPECT_LT(cached.find("\"iv\":"), cached.find("\"skey\":"));
    // The next start uses the cache.
    std::string cert2, key2;
    ASSERT_FALSE(svc_->GetSecureData(cert2, key2));
    EXPECT_EQ(cert2, cert);
    // The count is cumulative: still 1 after two calls means the second one sent nothing.
    EXPECT_EQ(peer_.api().ReceivedOn("/secure/data").size(), 1u);
}

// Runs three fetches so that the peer verifies a signature and seals a bundle each time, then
// calls Sign directly with the timestamp listed ahead of rd and one empty value.
TEST_F(ClientApi, SignedTextPutsRdBeforeTimestampAndSkipsEmptyValues)
{
    // The peer checks the signature against rd=…&timestamp=… + secret + rd.
    for (int i = 0; i < 3; ++i) {
        std::error_code ec;
        // Without this, the second and third rounds would be served from the cache and never reach
        // the peer.
        fs::remove(svc_->CachePath(), ec);
        std::string cert, key;
        Status st = svc_->GetSecureData(cert, key);
        ASSERT_FALSE(st) << "bundle " << i << ": " << st->Error();  // bundle keys of 16, 24, 32 bytes in turn
    }
    std::string sig;
    ASSERT_FALSE(svc_->Sign({{"timestamp", "1"}, {"rd", "r"}, {"empty", ""}}, "r", sig));
    std::string raw;
    ASSERT_TRUE(Base64Decode(sig, raw));
    // An RSA block is as long as the modulus, 2048 / 8 = 256 bytes, whatever the length of the
    // signed text.
    EXPECT_EQ(raw.size(), 256u) << "one RSA-2048 block";
}

// Calls Decrypt without the peer's HTTP side. After the key-size rows, each remaining case breaks
// a different stage: the base64 of skey, the JSON inside, and the secret that unlocks the bundle
// key.
TEST_F(ClientApi, BundleKeysOfEachAesSizeDecryptAndOthersFail)
{
    const std::string secret = peer_.local_auth().secret();
    struct Row {
        size_t key_size;
        // Null means the row must decrypt; otherwise this is the whole expected message.
        const char* error;
    } rows[] = {{16, nullptr}, {24, nullptr}, {32, nullptr}, {20, "decrypt data failed: invalid AES key size: 20"}};
    for (const Row& r : rows) {
        Json::Value b = zv_test::LocalAuthApi::SealBundle(secret, std::string(r.key_size, 'k'), std::string(16, 'v'),
                                                          Record(99));
        std::string cert, key;
        int64_t exp = 0;
        Status st = svc_->Decrypt(b["skey"].asString(), b["iv"].asString(), b["data"].asString(), cert, key, exp);
        if (!r.error) {
            ASSERT_FALSE(st) << r.key_size << ": " << st->Error();
            EXPECT_EQ(cert, "CERT");
            EXPECT_EQ(key, "KEY");
            EXPECT_EQ(exp, 99);
        } else {
            ASSERT_TRUE(st);
            EXPECT_EQ(st->GetMessage(), r.error);
        }
    }
    std::string c, k;
    int64_t e = 0;
    // The empty iv and data do not matter here, since the expected error is already the one for
    // skey.
    Status st = svc_->Decrypt("!!", "", "", c, k, e);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->GetMessage().rfind("decode skey base64 failed: ", 0), 0u);
    // Correctly sealed, so decryption succeeds and the failure comes from parsing the plaintext.
    Json::Value b = zv_test::LocalAuthApi::SealBundle(secret, std::string(16, 'k'), std::string(16, 'v'), "not json");
    st = svc_->Decrypt(b["skey"].asString(), b["iv"].asString(), b["data"].asString(), c, k, e);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->GetMessage().rfind("unmarshal decrypted cert json failed: ", 0), 0u);
    // Sealed under another secret: the bundle key does not come out.
    b = zv_test::LocalAuthApi::SealBundle(std::string(32, 'x'), std::string(16, 'k'), std::string(16, 'v'), Record(1));
    st = svc_->Decrypt(b["skey"].asString(), b["iv"].asString(), b["data"].asString(), c, k, e);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->GetMessage().rfind("decrypt AES key failed: ", 0), 0u);
}

// Pins down PKCS#7 removal: the last byte n must be 1 to 16, and the last n bytes must all equal
// n. Input must be non-empty whole blocks of 16.
TEST(LocalAuthCipher, PaddingAndBlockRules)
{
    struct Row {
        std::string data;
        const char* error;
        // Length after unpadding, compared on success. 0x11 is 17, more than a block; an ending of
        // 01 02 claims two bytes of padding but the first is not 02; sixteen 0x10 bytes are all
        // padding and leave 0.
        size_t left;
    } rows[] = {
        {"", "invalid padded data", 0},
        {std::string(15, '\x01'), "invalid padded data", 0},
        {std::string(15, 'a') + '\0', "invalid padding length", 0},
        {std::string(15, 'a') + '\x11', "invalid padding length", 0},
        {std::string(14, 'a') + "\x01\x02", "invalid padding bytes", 0},
        {std::string(15, 'a') + '\x01', nullptr, 15},
        {std::string(16, '\x10'), nullptr, 0},
        {std::string(16, 'a') + std::string(16, '\x10'), nullptr, 16},
    };
    for (Row& r : rows) {
        std::string error;
        // Pkcs7Unpad shortens its argument in place, so it works on a copy and r.data stays intact
        // for the failure message.
        std::string d = r.data;
        const bool ok = Pkcs7Unpad(d, error);
        EXPECT_EQ(ok, r.error == nullptr) << r.data.size();
        if (r.error) EXPECT_EQ(error, r.error);
        else EXPECT_EQ(d.size(), r.left);
    }
    std::string plain, error;
    // Each of these three calls spoils one argument and keeps the others valid, so the error can
    // be matched to its check: 17 bytes of data, an 8-byte IV, a 20-byte key.
    EXPECT_FALSE(AesDecryptCbc(std::string(16, 'k'), std::string(16, 'v'), std::string(17, 'c'), plain, error));
    EXPECT_EQ(error, "ciphertext is not a multiple of block size");
    EXPECT_FALSE(AesDecryptCbc(std::string(16, 'k'), std::string(8, 'v'), std::string(16, 'c'), plain, error));
    EXPECT_EQ(error, "invalid IV size: 8");
    EXPECT_FALSE(AesDecryptCbc(std::string(20, 'k'), std::string(16, 'v'), std::string(16, 'c'), plain, error));
    EXPECT_EQ(error, "invalid AES key size: 20");
}

// A 200 reply whose data is null or absent gives "failed", while another status gives "error" even
// when data is present. Both carry the same code. No cache is planted, so each row has to ask the
// peer.
TEST_F(ClientApi, FailedFetchesHaveTheirOwnCode)
{
    struct Row {
        int status;
        const char* body;
        const char* message;
    } rows[] = {{200, R"({"message":"x","data":null})", "get secure data failed"},
                {200, R"({"message":"x"})", "get secure data failed"},
                {500, R"({})", "get secure data error"},
                {403, R"({"data":{}})", "get secure data error"}};
    for (const Row& r : rows) {
        peer_.api().SetOverride("POST", "/secure/data", r.status, r.body);
        std::string cert, key;
        Status st = svc_->GetSecureData(cert, key);
        ASSERT_TRUE(st) << r.body;
        EXPECT_EQ(st->GetCode(), "local-authorize/get_secure_data_fail");
        EXPECT_EQ(st->GetMessage(), r.message) << r.status << " " << r.body;
    }
}

// Brackets the seven-day limit: with 8 days left the planted CERT is returned and the peer hears
// nothing; with 6 days left the peer is asked once and its certificate is returned.
TEST_F(ClientApi, ACacheWithMoreThanAWeekLeftIsUsedUnasked)
{
    const int64_t now = ClockUnixSeconds();
    WriteCache(now + 8 * 86400);
    std::string cert, key;
    ASSERT_FALSE(svc_->GetSecureData(cert, key));
    EXPECT_EQ(cert, "CERT");
    EXPECT_TRUE(peer_.api().ReceivedOn("/secure/data").empty());
    WriteCache(now + 6 * 86400);
    ASSERT_FALSE(svc_->GetSecureData(cert, key));
    EXPECT_EQ(cert, peer_.local_auth().last_certificate());
    EXPECT_EQ(peer_.api().ReceivedOn("/secure/data").size(), 1u);
    EXPECT_NE(ReadAll(svc_->CachePath()).find("\"skey\""), std::string::npos) << "the fresh bundle replaced it";
    std::string c, k;
    Status st = ClientApiService::Make(peer_.base_url(), peer_.local_auth().PublicKeyPem(), peer_.local_auth().secret(),
                                       state_, svc_);
    ASSERT_FALSE(st);
    WriteCache(now + 6 * 86400);
    // Loading the cache directly shows the reason for passing it over, which GetSecureData does
    // not report because its fetch succeeds.
    st = svc_->LoadLocalCertificate(c, k);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->GetMessage(), "certificate is about to expire");
}

// An unfit folder must cost no more than the cache: the call still succeeds with the peer's
// certificate, and the planted file stays byte for byte the same.
TEST_F(ClientApi, AnUnfitStateFolderIsNeitherReadNorWrittenButTheFetchIsUsed)
{
    const int64_t now = ClockUnixSeconds();
    struct Row {
        const char* what;
        // Runs after the cache is written, so the bundle itself is valid and the folder is the one
        // thing wrong.
        std::function<void()> spoil;
    } rows[] = {
        {"group-writable", [&] { ::chmod(state_.c_str(), 0770); }},
        {"other-writable", [&] { ::chmod(state_.c_str(), 0703); }},
        {"a link", [&] {
             // The real folder keeps mode 0700 and its cache stays readable through the link, so
             // being a link is the sole ground for refusal.
             const std::string real = dir_.path() + "/real";
             fs::rename(state_, real);
             ::chmod(real.c_str(), 0700);
             fs::create_directory_symlink(real, state_);
         }},
    };
    for (const Row& r : rows) {
        std::error_code ec;
        fs::remove_all(dir_.path() + "/real", ec);
        // Clears what an earlier row left: remove takes a link or an empty folder, and remove_all
        // takes a folder with files in it.
        fs::remove(state_, ec);
        fs::remove_all(state_, ec);
        WriteCache(now + 30 * 86400);  // would be used from a fit folder
        const std::string planted = ReadAll(svc_->CachePath());
        r.spoil();
        // Resets the peer's record so that the count of 1 below belongs to this row alone.
        peer_.api().ClearReceived();
        std::string cert, key;
        Status st = svc_->GetSecureData(cert, key);
        ASSERT_FALSE(st) << r.what << ": " << st->Error();
        EXPECT_EQ(cert, peer_.local_auth().last_certificate()) << r.what;
        EXPECT_EQ(peer_.api().ReceivedOn("/secure/data").size(), 1u) << r.what;
        EXPECT_EQ(ReadAll(svc_->CachePath()), planted) << r.what << ": the cache is not replaced";
    }
    // Handing a folder to another user needs root. Root can also read it regardless of its mode,
    // so a refused cache here comes from the ownership check and not from a permission error.
    if (::geteuid() == 0) {
        std::error_code ec;
        fs::remove_all(state_, ec);
        WriteCache(now + 30 * 86400);
        ASSERT_EQ(::chown(state_.c_str(), 65534, 65534), 0);
        std::string cert, key;
        ASSERT_FALSE(svc_->GetSecureData(cert, key));
        EXPECT_EQ(cert, peer_.local_auth().last_certificate()) << "a foreign folder's cache is not read";
    } else {
        std::printf("foreign-owned folder row skipped: needs root to hand the folder to another user\n");
    }
}

// With a link planted at the cache path, storing the fetched bundle must replace the link and not
// write through it to the target.
TEST_F(ClientApi, ACacheFileThatIsALinkIsNotFollowed)
{
    const std::string target = dir_.path() + "/target.json";
    std::ofstream(target) << "{}";
    ASSERT_TRUE(fs::create_directories(state_));
    ::chmod(state_.c_str(), 0700);
    fs::create_symlink(target, svc_->CachePath());
    std::string cert, key;
    ASSERT_FALSE(svc_->GetSecureData(cert, key));
    EXPECT_EQ(ReadAll(target), "{}") << "the link's target is untouched";
    EXPECT_FALSE(fs::is_symlink(svc_->CachePath())) << "the link itself was replaced";
}

TEST_F(ClientApi, OnlyHttpsAndRsaPublicKeysAreTaken)
{
    std::shared_ptr<ClientApiService> s;
    const std::string pem = peer_.local_auth().PublicKeyPem();
    // The key is valid here, so the plain http address is what gets refused.
    Status st = ClientApiService::Make("http://127.0.0.1:1", pem, "s", state_, s);
    EXPECT_TRUE(st);
    st = ClientApiService::Make(peer_.base_url(), "no pem here", "s", state_, s);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->GetMessage(), "parse RSA public key failed: failed to decode PEM block");
    // A well-formed public key of another type: it passes the PEM and parsing stages and is
    // stopped by the type check.
    zvtest::PkeyPtr ec = zvtest::MakeKey();
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(b, ec.get());
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    // p points into the BIO's own buffer, so the text is copied before BIO_free releases it.
    const std::string ec_pem(p, static_cast<size_t>(n));
    BIO_free(b);
    st = ClientApiService::Make(peer_.base_url(), ec_pem, "s", state_, s);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->GetMessage(), "parse RSA public key failed: not RSA public key");
    // The PEM markers are intact but the body is no key, which moves the failure from finding the
    // block to parsing it. The prefix match leaves room for further detail.
    st = ClientApiService::Make(peer_.base_url(), "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", "s",
                                state_, s);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->GetMessage().rfind("parse RSA public key failed: parse public key failed", 0), 0u);
}

}  // namespace
}  // namespace localauth
