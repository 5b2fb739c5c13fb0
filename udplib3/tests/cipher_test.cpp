/*
 * Checks the symmetric ciphers, the RSA key wrapper and the adapters above them against fixed
 * vectors, length rules and refused input. The cipher tests share one key and print ciphertext as
 * hex, so a result can be compared as text. The RSA fixture makes one key pair for its whole
 * suite, and its tests only encode, decode and export with that shared key. The adapter tests work
 * one layer up, where results arrive in arrays the caller must delete and crypt reports failure as
 * 0 rather than -1.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "udplib3/crypto_adapter.h"
#include "udplib3/rsa_util.h"
#include "udplib3/session_cipher.h"

namespace {
// Has to be 32 characters, the 256-bit key length of AES-256 and ChaCha20. The pinned hex strings
// below were made with it, so changing one character invalidates them all.
const std::string kKey = "0123456789abcdefghijklmnopqrstuv";

// Writes the high nibble first, so byte 0x2f becomes "2f". The unsigned element type keeps p[i] >>
// 4 within 0 to 15, a valid index into the digit table.
std::string hex(const unsigned char* p, int n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Reads two digits per byte. The bound i + 1 < size drops an odd last digit, so "abc" gives the
// single byte 0xab.
std::vector<unsigned char> unhex(const std::string& h)
{
    std::vector<unsigned char> v;
    for (size_t i = 0; i + 1 < h.size(); i += 2) v.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return v;
}

// The pointer borrows the string's storage. With a literal, as in bytes("hello"), the temporary
// string lives until the end of the full expression, so the pointer may be passed to a call but
// not kept.
const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
}  // namespace

TEST(AesUtil, SixteenBytesGiveThirtyTwoAndBack)
{
    CAesUtil aes;
    ASSERT_TRUE(aes.Init(kKey));
    const std::string plain = "0123456789ABCDEF";
    unsigned char enc[48], dec[48];
    // PKCS#7 adds 1 to 16 bytes in every case. A message that already fills its block therefore
    // gains a whole block of padding, and 16 bytes become 32.
    int n = aes.Encode(bytes(plain), 16, enc);
    ASSERT_EQ(n, 32);
    // Pins the layout the peers speak: AES-256-ECB, PKCS#7.
    EXPECT_EQ(hex(enc, n), "71322ab56970112414df248cd17c1ee2cca189727d3e24b3540a08a890a94253");
    ASSERT_EQ(aes.Decode(enc, n, dec), 16);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dec), 16), plain);
}

TEST(AesUtil, OutputLengthRoundsUpToTheNextBlock)
{
    CAesUtil aes;
    ASSERT_TRUE(aes.Init(kKey));
    std::vector<unsigned char> in(40, 'x'), out(80), back(80);
    // The lengths sit on both sides of the block boundaries: 15 gives (15 / 16 + 1) * 16 = 16,
    // while 16 and 17 both give 32. The longest, 40, gives 48 and fits the 80-byte buffers.
    for (int len : {0, 1, 15, 16, 17, 31, 32, 40}) {
        int n = aes.Crypt(in.data(), len, out.data(), true);
        EXPECT_EQ(n, (len / 16 + 1) * 16) << len;
        EXPECT_EQ(aes.Crypt(out.data(), n, back.data(), false), len) << len;
    }
}

TEST(AesUtil, BadPaddingOrLengthIsRefused)
{
    CAesUtil aes;
    ASSERT_TRUE(aes.Init(kKey));
    unsigned char out[64];
    // Single blocks that decrypt to: last byte 0x20 (> 16); last byte 0 ;
    // last byte 3 with a 1 before it.
    for (const char* h : {"01127747e1818e0e9d3599c16eff8663", "7006b660982904e1f938c0c3d3d04811",
                          "73737b603519440e84c51524cbaa30f5"}) {
        auto in = unhex(h);
        EXPECT_EQ(aes.Decode(in.data(), static_cast<int>(in.size()), out), -1) << h;
    }
    // Ciphertext must be a positive multiple of 16 bytes. 20 leaves a partial block, and 0 lacks
    // the padding block that even an empty message has.
    unsigned char partial[20] = {};
    EXPECT_EQ(aes.Decode(partial, 20, out), -1);
    EXPECT_EQ(aes.Decode(partial, 0, out), -1);
}

// Takes the object through each state without a usable key: never initialised, refused by Init,
// and released by Uninit, which also empties the stored key.
TEST(AesUtil, NoContextOrShortKeyFails)
{
    CAesUtil aes;
    unsigned char in[16] = {}, out[32];
    EXPECT_EQ(aes.Encode(in, 16, out), -1);
    EXPECT_FALSE(aes.Init("too short"));
    EXPECT_EQ(aes.Encode(in, 16, out), -1);
    ASSERT_TRUE(aes.Init(kKey));
    aes.Uninit();
    EXPECT_EQ(aes.Encode(in, 16, out), -1);
    EXPECT_TRUE(aes.GetKey().empty());
}

TEST(SessionCipher, RandomKeysAreThirtyTwoLowerCaseLettersOrDigits)
{
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string k = CSessionCipherBase::RandKey();
        ASSERT_EQ(k.size(), 32u);
        for (char c : k) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << k;
        seen.insert(k);
    }
    // The set drops duplicates, so its size reaches 50 only if no key came up twice.
    EXPECT_EQ(seen.size(), 50u);

    CChaChaUtil c;
    ASSERT_TRUE(c.Init(""));
    EXPECT_EQ(c.GetKey().size(), 32u);
}

TEST(ChaChaUtil, KnownAnswerWithZeroNonceAndKeyAsAssociatedData)
{
    CChaChaUtil c;
    ASSERT_TRUE(c.Init(kKey));
    unsigned char out[64], back[64];
    int n = c.Encode(bytes("hello"), 5, out);
    // 5 bytes of ciphertext, as long as the plaintext, followed by the 16-byte tag.
    ASSERT_EQ(n, 21);
    EXPECT_EQ(hex(out, n), "c92742e545694fb5dc9bd8b0c90eb8024a9ed5f0dd");
    ASSERT_EQ(c.Decode(out, n, back), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 5), "hello");
}

TEST(ChaChaUtil, EmptyMessageIsTheTagAlone)
{
    CChaChaUtil c;
    ASSERT_TRUE(c.Init(kKey));
    unsigned char out[16], back[1];
    ASSERT_EQ(c.Encode(nullptr, 0, out), 16);
    EXPECT_EQ(hex(out, 16), "29278666034fb1fbc13354710fb4e078");
    EXPECT_EQ(c.Decode(out, 16, back), 0);
    // One flipped tag bit must turn the result from 0 into -1. Callers need that difference to
    // tell a valid empty message from a failure.
    out[3] ^= 1;
    EXPECT_EQ(c.Decode(out, 16, back), -1);
}

TEST(ChaChaUtil, SameKeyAndPlaintextGiveTheSameMessage)
{
    CChaChaUtil c;
    ASSERT_TRUE(c.Init(kKey));
    const std::string p = "the same payload twice";
    unsigned char a[64], b[64];
    int na = c.Encode(bytes(p), static_cast<int>(p.size()), a);
    int nb = c.Encode(bytes(p), static_cast<int>(p.size()), b);
    ASSERT_EQ(na, nb);
    EXPECT_EQ(hex(a, na), hex(b, nb));
}

TEST(ChaChaUtil, TamperedOrShortInputFails)
{
    CChaChaUtil c;
    ASSERT_TRUE(c.Init(kKey));
    unsigned char out[64], back[64];
    int n = c.Encode(bytes("payload"), 7, out);
    out[2] ^= 0x80;
    EXPECT_EQ(c.Decode(out, n, back), -1);
    // 15 bytes is one short of a tag, so no message can have this length.
    EXPECT_EQ(c.Decode(out, 15, back), -1);
    CChaChaUtil other;
    ASSERT_TRUE(other.Init("vutsrqponmlkjihgfedcba9876543210"));
    // The second XOR restores the byte changed above, so the failure that follows comes from the
    // different key alone.
    out[2] ^= 0x80;
    EXPECT_EQ(other.Decode(out, n, back), -1);
}

// Generates the key once per suite instead of once per test. Tests must not load or generate
// another key into key_, since the ones that run later use the same object.
class RsaUtilTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        key_ = new CRsaUtil;
        ASSERT_TRUE(key_->GenKey(1024));
    }
    static void TearDownTestSuite() { delete key_; }
    static CRsaUtil* key_;
};
CRsaUtil* RsaUtilTest::key_ = nullptr;

TEST_F(RsaUtilTest, ChunksOf117BytesBecomeBlocksOf128)
{
    ASSERT_EQ(key_->KeySize(), 128);
    // 117 is the 128-byte block less the 11 bytes that PKCS#1 v1.5 padding takes at least. 118
    // bytes are split into 117 + 1, and each chunk grows to a full block, which gives 256.
    std::string in117(117, 'a'), in118(118, 'b'), out;
    EXPECT_EQ(key_->Encode(bytes(in117), 117, out), 128);
    EXPECT_EQ(out.size(), 128u);
    out.clear();
    EXPECT_EQ(key_->Encode(bytes(in118), 118, out), 256);
    std::string back;
    EXPECT_EQ(key_->Decode(bytes(out), 256, back), 118);
    EXPECT_EQ(back, in118);
    out.clear();
    EXPECT_EQ(key_->Encode(bytes(in118), 0, out), 0);
}

TEST_F(RsaUtilTest, PeerPublicKeyEncryptsForThePrivateKey)
{
    std::string pem = key_->GetPublicKey();
    ASSERT_NE(pem.find("-----BEGIN PUBLIC KEY-----"), std::string::npos);
    CRsaUtil peer;
    ASSERT_TRUE(peer.ReadPublicKey(pem));
    // Follows the key exchange: the public half travels as PEM, the peer encrypts a random session
    // key with it, and the private key recovers it. At 32 bytes the session key fits one chunk,
    // hence 128 bytes of output.
    const std::string session = CSessionCipherBase::RandKey();
    std::string enc, dec;
    ASSERT_EQ(peer.Encode(bytes(session), 32, enc), 128);
    // A public key alone cannot decrypt.
    EXPECT_EQ(peer.Decode(bytes(enc), 128, dec), -1);
    dec.clear();
    ASSERT_EQ(key_->Decode(bytes(enc), 128, dec), 32);
    EXPECT_EQ(dec, session);
}

TEST_F(RsaUtilTest, BadInputIsRefused)
{
    CRsaUtil r;
    EXPECT_FALSE(r.ReadPublicKey(""));
    EXPECT_FALSE(r.ReadPublicKey("-----BEGIN PUBLIC KEY-----\nnot base64\n-----END PUBLIC KEY-----\n"));
    // Failed reads must leave the object without a key, so export gives an empty string and Encode
    // returns -1.
    EXPECT_FALSE(r.HasKey());
    EXPECT_TRUE(r.GetPublicKey().empty());
    std::string out;
    EXPECT_EQ(r.Encode(bytes("x"), 1, out), -1);

    std::string garbage(128, '\x5a'), dec;
    // A full block of noise and a partial block of 100 bytes are both errors, but 0 bytes hold no
    // block at all and count as a success of length 0.
    EXPECT_EQ(key_->Decode(bytes(garbage), 128, dec), -1);
    EXPECT_EQ(key_->Decode(bytes(garbage), 100, dec), -1);
    EXPECT_EQ(key_->Decode(bytes(garbage), 0, dec), 0);
}

TEST(RsaAdapter, PemOutputIsCopiedIntoAnOwnedArray)
{
    CRsaAdapter a;
    char* pem = nullptr;
    EXPECT_EQ(a.pem_output_public_key(&pem), 0);
    EXPECT_EQ(pem, nullptr);
    EXPECT_TRUE(a.initialize(false, 1024));
    ASSERT_TRUE(a.initialize(true, 1024));
    EXPECT_EQ(a.pem_output_public_key(nullptr), 0);
    int n = a.pem_output_public_key(&pem);
    ASSERT_GT(n, 0);
    // The returned length leaves out the terminator, yet the array must have one, or strlen would
    // run past its end.
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(pem));

    CRsaAdapter b;
    ASSERT_TRUE(b.pem_read_public_key(pem, n));
    std::string enc, dec;
    ASSERT_EQ(b.encode(bytes(kKey), 32, enc), 128);
    ASSERT_EQ(a.decode(bytes(enc), 128, dec), 32);
    EXPECT_EQ(dec, kKey);
    delete[] pem;
}

TEST(CryptoAdapter, KeyIsMadeOnceAndReplacedBySetKey)
{
    CCryptoAdapter a;
    char k1[64], k2[64];
    // The size argument works both ways: buffer capacity going in, key length coming out.
    int s1 = sizeof k1, s2 = sizeof k2;
    ASSERT_TRUE(a.get_key(k1, s1));
    ASSERT_TRUE(a.get_key(k2, s2));
    ASSERT_EQ(s1, 32);
    EXPECT_EQ(std::string(k1, 32), std::string(k2, 32));

    // A buffer that is too small makes the call fail but still reports the 32 bytes needed, so a
    // caller can retry with enough room.
    int small = 8;
    EXPECT_FALSE(a.get_key(k2, small));
    EXPECT_EQ(small, 32);

    ASSERT_TRUE(a.set_key_(kKey.data(), 32));
    int s3 = sizeof k1;
    ASSERT_TRUE(a.get_key(k1, s3));
    EXPECT_EQ(std::string(k1, s3), kKey);

    CCryptoAdapter none;
    // With type 7 the call succeeds with length 0, so the return value alone does not show that a
    // key exists.
    none.set_crypto_type(7);
    int s4 = sizeof k1;
    EXPECT_TRUE(none.get_key(k1, s4));
    EXPECT_EQ(s4, 0);
}

TEST(CryptoAdapter, CryptRoundTripsWithBothCiphers)
{
    for (int type : {1, 2}) {
        CCryptoAdapter tx, rx;
        tx.set_crypto_type(type);
        rx.set_crypto_type(type);
        ASSERT_TRUE(tx.set_key_(kKey.data(), 32));
        ASSERT_TRUE(rx.set_key_(kKey.data(), 32));
        const std::string msg(100, 'm');
        // Must start as null, because crypt does not replace an output pointer that is already
        // set. On success the caller owns the new array and frees it with delete[].
        char* enc = nullptr;
        int n = tx.crypt(bytes(msg), 100, &enc, true);
        // Both ciphers make the message longer: AES pads 100 bytes to 112, and ChaCha adds its tag
        // for 116.
        ASSERT_GT(n, 100) << type;
        char* dec = nullptr;
        ASSERT_EQ(rx.crypt(reinterpret_cast<unsigned char*>(enc), n, &dec, false), 100) << type;
        EXPECT_EQ(std::string(dec, 100), msg);
        delete[] enc;
        delete[] dec;
    }
}

TEST(CryptoAdapter, CryptLeavesASetOutputAloneAndFailsCleanly)
{
    CCryptoAdapter a;
    char preset[4] = {};
    char* out = preset;
    EXPECT_EQ(a.crypt(bytes("abc"), 3, &out, true), 0);
    EXPECT_EQ(out, preset);

    out = nullptr;
    EXPECT_EQ(a.crypt(bytes("abc"), 3, &out, true), 0);  // no cipher made yet
    EXPECT_EQ(out, nullptr);

    ASSERT_TRUE(a.set_key_(kKey.data(), 32));
    // 16 bytes is a valid AES length, so the refusal comes from the padding after decryption. The
    // output must stay null, leaving the caller nothing to free.
    unsigned char garbage[16] = {1, 2, 3};
    EXPECT_EQ(a.crypt(garbage, 16, &out, false), 0);
    EXPECT_EQ(out, nullptr);

    // The key set above went to the cipher selected at that time. Switching the type afterwards
    // does not carry it over.
    a.set_crypto_type(2);
    EXPECT_EQ(a.crypt(garbage, 16, &out, false), 0);  // ChaCha object never made
    EXPECT_EQ(out, nullptr);
}
