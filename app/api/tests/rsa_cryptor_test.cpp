/*
 * Checks two RSA helpers largely against each other: text encrypted with a public key through
 * SVRSACryptor is decrypted with the private key through RSAEncryptor and compared. Around that
 * round trip, the tests feed both helpers damaged keys, headers and ciphers, which must give an
 * empty result, and compare the lines written to the system log. The fixture puts a recording log
 * in place for each test, while the two test keys are made once and shared by the whole run. The
 * file fixture adds a temporary directory and a self-signed certificate for the PKCS#12 and
 * certificate paths.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/api/rsa/rsa_encryptor.h"
#include "app/api/rsa/sv_rsa_cryptor.h"
#include "app/api/tests/rsa_test_keys.h"
#include "app/foundation/platform/seam.h"
#include "app/foundation/platform/system_log.h"

namespace {

using rsatest::TestKey;

// Generated on first use and then kept, because making an RSA key is slow. Tests share this
// object, so they must not change it.
TestKey& Key2048()
{
    static TestKey k(2048);
    return k;
}
TestKey& Key1024()
{
    static TestKey k(1024);
    return k;
}

// The Base64 between the marker lines, joined into one line. It skips through the first line
// break, so the PEM must have its BEGIN marker on a line of its own.
std::string Body(const std::string& pem)
{
    std::string out;
    std::string_view s = pem;
    s.remove_prefix(s.find('\n') + 1);
    s = s.substr(0, s.find("-----END"));
    for (char c : s)
        if (c != '\n') out.push_back(c);
    return out;
}

// The result is dereferenced without a check, so this is only for PEM text that is known to
// decode.
std::string Der(const std::string& pem) { return *SVRSACryptor::base64DecodeString(Body(pem)); }

// The plain text back through the private key.
std::optional<std::string> Decrypt(const std::string& base64, TestKey& key)
{
    return RSAEncryptor::decryptString(base64, key.private_pem);
}

class RsaTest : public ::testing::Test {
protected:
    // Must stay above `seam_`, which is built from it. Each test gets a new, empty recording.
    std::shared_ptr<RecordingSystemLog> log_ = std::make_shared<RecordingSystemLog>();
    ScopedSeam<SystemLog> seam_{log_};
};

// PKCS#1 v1.5 padding takes at least 11 bytes of each block. A 2048-bit key has blocks of 256
// bytes and so carries 245 bytes of text in each: 245 bytes make one block, 246 make two (512),
// and 491 = 2 * 245 + 1 make three (768).
TEST_F(RsaTest, BlocksOfKMinus11AndBase64WithoutBreaks)
{
    struct Row {
        size_t n;
        size_t cipher_bytes;
    };
    for (Row r : {Row{1, 256}, Row{245, 256}, Row{246, 512}, Row{490, 512}, Row{491, 768}}) {
        const std::string plain(r.n, 'p');
        const std::optional<std::string> b64 = SVRSACryptor::encryptString(plain, Key2048().public_pem);
        ASSERT_TRUE(b64) << r.n;
        EXPECT_EQ(b64->find('\n'), std::string::npos);
        EXPECT_EQ(SVRSACryptor::base64DecodeString(*b64)->size(), r.cipher_bytes) << r.n;
        if (r.n == 245) {
            // Base64 writes each started group of 3 bytes as 4 characters: 256 bytes are 86
            // groups, 86 * 4 = 344.
            EXPECT_EQ(b64->size(), 344u);
        }
        EXPECT_EQ(Decrypt(*b64, Key2048()), plain) << r.n;
    }
    // Empty data is a success with an empty cipher at this level, whereas encryptString refuses
    // empty text, as the validation test shows.
    EXPECT_EQ(SVRSACryptor::encryptData("", SVRSACryptor::addPublicKey(Key2048().public_pem)), std::string());
    EXPECT_TRUE(log_->Lines().empty());
}

// Line endings, line lengths, blanks and tabs inside the PEM must not matter. Each form is checked
// twice, by comparing the parsed key and by a round trip.
TEST_F(RsaTest, KeyFormsGiveTheSameKey)
{
    const std::string body = Body(Key2048().public_pem);
    std::string crlf = "-----BEGIN PUBLIC KEY-----\r\n";
    for (size_t i = 0; i < body.size(); i += 64) crlf += body.substr(i, 64) + "\r\n";
    crlf += "-----END PUBLIC KEY-----\r\n";
    const std::string one_line = "-----BEGIN PUBLIC KEY-----" + body + "-----END PUBLIC KEY-----";
    const std::string with_tabs = "-----BEGIN PUBLIC KEY-----\n\t" + body.substr(0, 10) + " \t" + body.substr(10) +
                                  "\n-----END PUBLIC KEY-----";
    for (const std::string& pem : {Key2048().public_pem, crlf, one_line, with_tabs}) {
        RsaKeyRef k = SVRSACryptor::addPublicKey(pem);
        ASSERT_TRUE(k);
        // Compared with 1 and not just taken as true, since EVP_PKEY_eq reports some mismatches
        // with negative values.
        EXPECT_EQ(EVP_PKEY_eq(k.get(), Key2048().key), 1);
        const std::optional<std::string> c = SVRSACryptor::encryptString("secret", pem);
        ASSERT_TRUE(c);
        EXPECT_EQ(Decrypt(*c, Key2048()), "secret");
    }
    // Without marker lines only the lenient helper takes the bare body.
    EXPECT_FALSE(SVRSACryptor::encryptString("secret", body));
    EXPECT_EQ(log_->Count("SVRSACryptor: 公钥格式无效"), 1u);
    const std::string c = RSAEncryptor::encryptString("secret", body);
    EXPECT_EQ(Decrypt(c, Key2048()), "secret");
    // Two keys in turn: each call uses its own.
    const std::optional<std::string> c1 = SVRSACryptor::encryptString("one", Key1024().public_pem);
    const std::optional<std::string> c2 = SVRSACryptor::encryptString("two", Key2048().public_pem);
    EXPECT_EQ(Decrypt(*c1, Key1024()), "one");
    EXPECT_EQ(Decrypt(*c2, Key2048()), "two");
    // c1 is one block of 128 bytes, the size of the 1024-bit key, which cannot be a cipher for the
    // 2048-bit one.
    EXPECT_FALSE(Decrypt(*c1, Key2048()));
}

// Each row fails at a different step, and the log line tells which: missing input, missing
// markers, Base64, or the key header. The EC key is well-formed PEM, but its algorithm is not RSA,
// so the header walk refuses it. The two-byte body decodes but is too short to hold a header.
TEST_F(RsaTest, ValidationLinesOnTheSystemLog)
{
    struct Row {
        std::string text, key, line;
    };
    const std::string ec = rsatest::EcPublicPem();
    const std::string junk = "-----BEGIN PUBLIC KEY-----\n!!!!\n-----END PUBLIC KEY-----";
    const std::string short_der = "-----BEGIN PUBLIC KEY-----\nMAM=\n-----END PUBLIC KEY-----";
    for (const Row& r : {
             Row{"", Key2048().public_pem, "SVRSACryptor: 输入参数无效 - string:空, publicKey:有值"},
             Row{"x", "", "SVRSACryptor: 输入参数无效 - string:有值, publicKey:空"},
             Row{"", "", "SVRSACryptor: 输入参数无效 - string:空, publicKey:空"},
             Row{"x", "MIIB", "SVRSACryptor: 公钥格式无效"},
             Row{"x", ec, "SVRSACryptor: 移除公钥头部失败"},
             Row{"x", junk, "SVRSACryptor: Base64解码失败"},
             Row{"x", short_der, "SVRSACryptor: 移除公钥头部失败"},
         }) {
        // Cleared for every row, so the count of one below belongs to this row alone.
        log_->Clear();
        EXPECT_FALSE(SVRSACryptor::encryptString(r.text, r.key)) << r.line;
        EXPECT_EQ(log_->Count(r.line), 1u) << r.line;
    }
    // A failed key conversion is reported by every step up to the caller.
    log_->Clear();
    EXPECT_FALSE(SVRSACryptor::encryptString("x", ec));
    const std::vector<std::string> want = {"SVRSACryptor: 移除公钥头部失败", "SVRSACryptor: 公钥转换失败",
                                           "SVRSACryptor: RSA加密失败"};
    // The whole list is compared: the innermost step reports first, and nothing else may be
    // logged.
    EXPECT_EQ(log_->Lines(), want);
    // An RSA header over a body that is no RSA key names the EVP step.
    std::string der = Der(Key2048().public_pem);
    // For this key the header is 24 bytes long, so index 24 is the first byte of the bare key. The
    // header walk still succeeds, and the failure comes only when OpenSSL parses the key.
    der[24] = static_cast<char>(0x04);  // the bare key is no SEQUENCE
    const std::string bad = "-----BEGIN PUBLIC KEY-----\n" + SVRSACryptor::base64EncodeData(der) + "\n-----END PUBLIC KEY-----";
    log_->Clear();
    EXPECT_FALSE(SVRSACryptor::encryptString("x", bad));
    EXPECT_EQ(log_->Count("SVRSACryptor: 添加公钥到钥匙串失败，状态: "), 1u);
    EXPECT_EQ(log_->Count("(d2i_PublicKey)"), 1u);
    EXPECT_FALSE(RSAEncryptor::addPublicKey(bad));
    // With a key given as text this helper reports failure as an empty string, not as an empty
    // optional.
    EXPECT_EQ(RSAEncryptor::encryptString("x", ec), "");
}

// The walk must accept both length forms found in real keys and must check each tag on its way to
// the bare key.
TEST_F(RsaTest, PublicHeaderWalk)
{
    const std::string der1024 = Der(Key1024().public_pem);
    ASSERT_EQ(static_cast<uint8_t>(der1024[1]), 0x81);  // outer length in long form, one byte
    const std::optional<std::string> bare = SVRSACryptor::stripPublicKeyHeader(der1024);
    ASSERT_TRUE(bare);
    EXPECT_EQ(static_cast<uint8_t>((*bare)[0]), 0x30);
    EXPECT_EQ(bare->size(), der1024.size() - 22);  // 3 + 15 + 3 header + the unused-bits octet
    const std::string der2048 = Der(Key2048().public_pem);
    // Two bytes more than for the 1024-bit key, as both outer lengths need one octet more: 4 + 15
    // + 4 + 1 = 24.
    EXPECT_EQ(SVRSACryptor::stripPublicKeyHeader(der2048)->size(), der2048.size() - 24);
    EXPECT_TRUE(SVRSACryptor::encryptString("x", Key1024().public_pem));

    auto with = [](std::string d, size_t i, uint8_t v) {
        d[i] = static_cast<char>(v);
        return d;
    };
    for (const std::string& d : {std::string(), std::string("\x30"), with(der2048, 0, 0x31),
                                 with(der2048, 12, 0x02), with(der2048, 19, 0x04), with(der2048, 23, 0x01),
                                 der2048.substr(0, 18), der2048.substr(0, 22), der2048.substr(0, 23)}) {
        // The altered bytes are, in order, the outer tag (0), a byte of the algorithm identifier
        // (12), the BIT STRING tag (19) and its unused-bits octet (23). The cuts end inside the
        // algorithm part, inside the BIT STRING length and just before the unused-bits octet. Both
        // helpers must refuse them all.
        EXPECT_FALSE(SVRSACryptor::stripPublicKeyHeader(d)) << d.size();
        EXPECT_FALSE(RSAEncryptor::stripPublicKeyHeader(d));
    }
    // Long length octets that point past the data.
    EXPECT_FALSE(SVRSACryptor::stripPublicKeyHeader(with(der2048, 1, 0xFF)));
    // The same for the BIT STRING's length, which starts at 20, right after its tag.
    EXPECT_FALSE(SVRSACryptor::stripPublicKeyHeader(with(der2048, 20, 0xFF)));
}

// In the private form the key sits in an OCTET STRING whose tag is at offset 22: 4 bytes of outer
// header, 3 of version and 15 of algorithm.
TEST_F(RsaTest, PrivateHeaderWalk)
{
    std::string pkcs8 = Der(Key2048().private_pem);
    // Confirms that offset for this key before the rows below rely on it.
    ASSERT_EQ(static_cast<uint8_t>(pkcs8[22]), 0x04);
    const std::optional<std::string> inner = RSAEncryptor::stripPrivateKeyHeader(pkcs8);
    ASSERT_TRUE(inner);
    EXPECT_EQ(static_cast<uint8_t>((*inner)[0]), 0x30);
    auto with = [](std::string d, size_t i, uint8_t v) {
        d[i] = static_cast<char>(v);
        return d;
    };
    for (const std::string& d : {std::string(), pkcs8.substr(0, 23), pkcs8.substr(0, 25), with(pkcs8, 22, 0x03),
                                 with(pkcs8, 23, 0x88), with(pkcs8, 23, 0x80), pkcs8.substr(0, 200)})
        EXPECT_FALSE(RSAEncryptor::stripPrivateKeyHeader(d)) << d.size();
    // A short-form length.
    const std::string tiny = std::string(22, '\0') + "\x04\x03" + "abc" + "zz";
    // The first 22 bytes are zeros and are accepted, so the walk does not look at them. It takes
    // just the 3 announced bytes and ignores the trailing "zz".
    EXPECT_EQ(RSAEncryptor::stripPrivateKeyHeader(tiny), "abc");
}

// 300 bytes exceed the 245 of one block, so decryption has to join two blocks of 256.
TEST_F(RsaTest, DecryptionSide)
{
    const std::string plain(300, 'd');  // two blocks
    const std::optional<std::string> c = SVRSACryptor::encryptString(plain, Key2048().public_pem);
    ASSERT_TRUE(c);
    EXPECT_EQ(RSAEncryptor::decryptString(*c, Key2048().private_pem), plain);
    // Line breaks and strays in the Base64 are skipped.
    std::string broken = c->substr(0, 50) + "\n*" + c->substr(50);
    EXPECT_EQ(RSAEncryptor::decryptString(broken, Key2048().private_pem), plain);
    // A cut or altered cipher gives nothing: the padding is checked.
    const std::string raw = *SVRSACryptor::base64DecodeString(*c);
    // 300 bytes are no whole number of 256-byte blocks.
    EXPECT_FALSE(RSAEncryptor::decryptData(raw.substr(0, 300), Key2048().private_pem));
    std::string altered = raw;
    // Flips one bit of the first block and keeps the length, so a length check alone would not
    // notice.
    altered[5] = static_cast<char>(altered[5] ^ 0x40);
    EXPECT_FALSE(RSAEncryptor::decryptData(altered, Key2048().private_pem));
    EXPECT_FALSE(RSAEncryptor::decryptString("", Key2048().private_pem));
    EXPECT_FALSE(RSAEncryptor::decryptString(*c, ""));
    EXPECT_FALSE(RSAEncryptor::decryptString(*c, RsaKeyRef()));
    // A public key is not taken for a private one.
    EXPECT_FALSE(RSAEncryptor::addPrivateKey(Key2048().public_pem));
    // The key object form.
    RsaKeyRef priv = RSAEncryptor::addPrivateKey(Key2048().private_pem);
    ASSERT_TRUE(priv);
    // The key object is handed over to the call, so `priv` must not be used after this.
    EXPECT_EQ(RSAEncryptor::decryptString(*c, std::move(priv)), plain);
    RsaKeyRef pub = RSAEncryptor::addPublicKey(Key2048().public_pem);
    const std::optional<std::string> c2 = RSAEncryptor::encryptString("ref", std::move(pub));
    ASSERT_TRUE(c2);
    EXPECT_EQ(Decrypt(*c2, Key2048()), "ref");
}

// Adds files on disk to the log fixture. The certificate is signed with the shared 2048-bit key,
// so ciphers made with it can be checked by Decrypt().
class RsaFileTest : public RsaTest {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X's in place; the path it returns points
        // into this array and is copied into `dir_`.
        char tmpl[] = "/tmp/zv_rsa.XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        cert_ = rsatest::SelfSigned(Key2048().key);
    }
    void TearDown() override
    {
        X509_free(cert_);
        std::filesystem::remove_all(dir_);
    }
    std::string Write(const std::string& name, const std::string& data)
    {
        const std::string p = dir_ + "/" + name;
        // The stream is a temporary and closes at the end of this statement, so the data is
        // written out before the path is returned.
        std::ofstream(p, std::ios::binary) << data;
        return p;
    }
    std::string dir_;
    X509* cert_ = nullptr;
};

// The same cipher is tried with the right password, a wrong one, a missing file and a file of
// another kind; only the first gives the text.
TEST_F(RsaFileTest, Pkcs12FileDecrypts)
{
    const std::string p12 = Write("k.p12", rsatest::Pkcs12Der(Key2048().key, cert_, "pass phrase"));
    const std::optional<std::string> c = SVRSACryptor::encryptString("from a file", Key2048().public_pem);
    ASSERT_TRUE(c);
    EXPECT_EQ(RSAEncryptor::decryptStringWithContentsOfFile(*c, p12, "pass phrase"), "from a file");
    EXPECT_FALSE(RSAEncryptor::decryptStringWithContentsOfFile(*c, p12, "wrong"));
    EXPECT_FALSE(RSAEncryptor::decryptStringWithContentsOfFile(*c, dir_ + "/missing.p12", "pass phrase"));
    EXPECT_FALSE(RSAEncryptor::decryptStringWithContentsOfFile(*c, Write("junk.p12", "not pkcs12"), ""));
    EXPECT_FALSE(RSAEncryptor::decryptStringWithContentsOfFile("", p12, "pass phrase"));
    const std::string open = Write("open.p12", rsatest::Pkcs12Der(Key2048().key, cert_, ""));
    // Leaving the password out works for a file made with an empty one.
    EXPECT_EQ(RSAEncryptor::decryptStringWithContentsOfFile(*c, open), "from a file");
}

// A self-signed certificate is its own issuer, so it verifies when its PEM form is passed as the
// CA file. Without a fitting anchor no key is given out, even though the certificate itself can be
// read.
TEST_F(RsaFileTest, CertificateKeyOnlyWhenItVerifies)
{
    const std::string der = Write("c.der", rsatest::CertDer(cert_));
    const std::string ca = Write("ca.pem", rsatest::CertPem(cert_));
    const std::optional<std::string> c = RSAEncryptor::encryptStringWithContentsOfFile("cert", der, ca);
    ASSERT_TRUE(c);
    EXPECT_EQ(Decrypt(*c, Key2048()), "cert");
    // Not anchored in the system's store: refused.
    EXPECT_FALSE(RSAEncryptor::getPublicKeyRefWithContentsOfFile(der));
    // Anchored in another certificate: refused.
    X509* other = rsatest::SelfSigned(Key1024().key);
    const std::string other_ca = Write("other.pem", rsatest::CertPem(other));
    // Can be freed here: the check below works from the written file.
    X509_free(other);
    EXPECT_FALSE(RSAEncryptor::getPublicKeyRefWithContentsOfFile(der, other_ca));
    EXPECT_FALSE(RSAEncryptor::getPublicKeyRefWithContentsOfFile(Write("bad.der", "\x30\x03\x02\x01\x01"), ca));
    EXPECT_FALSE(RSAEncryptor::encryptStringWithContentsOfFile("", der, ca));
}

TEST_F(RsaTest, Base64Helpers)
{
    EXPECT_EQ(SVRSACryptor::base64EncodeData("any carnal pleas"), "YW55IGNhcm5hbCBwbGVhcw==");
    EXPECT_EQ(SVRSACryptor::base64EncodeData(""), "");
    // Line breaks and characters outside the alphabet are skipped, not treated as errors.
    EXPECT_EQ(SVRSACryptor::base64DecodeString("YW55\r\nIGNh*cm5h#bCBwbGVhcw=="), "any carnal pleas");
    // Missing padding is accepted when the characters left over still make a whole byte.
    EXPECT_EQ(SVRSACryptor::base64DecodeString("YQ"), "a");
    EXPECT_FALSE(SVRSACryptor::base64DecodeString(""));
    // Nothing remains after skipping, which counts as a failure like empty input.
    EXPECT_FALSE(SVRSACryptor::base64DecodeString("!!!"));
    // The fifth character alone carries 6 bits, less than a byte, so the whole text is refused.
    EXPECT_FALSE(SVRSACryptor::base64DecodeString("YWJjZ"));
    EXPECT_TRUE(SVRSACryptor::isValidPublicKey(Key2048().public_pem));
    // The BEGIN marker alone does not make a key valid.
    EXPECT_FALSE(SVRSACryptor::isValidPublicKey("-----BEGIN PUBLIC KEY-----"));
    EXPECT_FALSE(SVRSACryptor::isValidPublicKey(""));
}

}  // namespace
