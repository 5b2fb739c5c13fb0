// Hash, encoding and cipher helpers against known vectors and their edges.
#include <string>

#include <gtest/gtest.h>

#include "app/foundation/utils/ruz_verify.h"
#include "app/foundation/utils/utf8_text.h"

namespace {

using namespace std::string_literals;

TEST(RuzVerify, DigestVectors)
{
    EXPECT_EQ(RuzVerify::md5(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(RuzVerify::md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(RuzVerify::_md5String("abc"), RuzVerify::md5("abc"));
    // The s suffix keeps all five bytes of the literal; a plain literal would be cut at the zero
    // byte before md5 saw it, and the test would prove nothing.
    EXPECT_EQ(RuzVerify::md5("ab\0cd"s), RuzVerify::md5("ab")) << "digests stop at a zero byte";
    EXPECT_EQ(RuzVerify::_sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(RuzVerify::_sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(RuzVerify, UrlEncodingTable)
{
    const std::pair<std::string, std::string> encode[] = {
        {"a b+/~", "a%20b%2B%2F~"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"!*'();:@&=+$,/?%#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
        {"中", "%E4%B8%AD"},
    };
    for (auto& [in, out] : encode)
        EXPECT_EQ(RuzVerify::_urlEncode(in), out) << in;

    // A blank is encoded as %20, yet the decoder also reads a plus sign as a blank; a real plus
    // has to arrive as %2B.
    EXPECT_EQ(RuzVerify::_urlDecode("a+b%2B"), "a b+");
    EXPECT_EQ(RuzVerify::_urlDecode("%E4%b8%AD"), "中");
    // The first two are cut short and the next two hold non-hex digits. The last two are
    // well-formed escapes whose bytes are not UTF-8: C3 needs a continuation byte and 28 is none.
    // One bad escape refuses the whole text.
    for (const char* bad : {"%", "%4", "%G0", "a%zz", "%FF", "%C3%28"})
        EXPECT_EQ(RuzVerify::_urlDecode(bad), std::nullopt) << bad;
    EXPECT_EQ(RuzVerify::_urlDecode(RuzVerify::_urlEncode("x y+z/中")), "x y+z/中");
}

TEST(RuzVerify, Base64IsStrict)
{
    EXPECT_EQ(RuzVerify::_base64Encode("hello"), "aGVsbG8=");
    EXPECT_EQ(RuzVerify::_base64Decode("aGVsbG8="), "hello");
    EXPECT_EQ(RuzVerify::_base64Decode("aGVsbG8"), std::nullopt) << "unpadded";
    EXPECT_EQ(RuzVerify::_base64Decode("aGVs\nbG8="), std::nullopt) << "line break";
    // These four characters decode to the single byte FF.
    EXPECT_EQ(RuzVerify::_base64Decode("/w=="), std::nullopt) << "bytes that are no UTF-8";
    // Empty input is a valid empty result, not a refusal.
    EXPECT_EQ(RuzVerify::_base64Decode(""), "");
}

TEST(RuzVerify, AesRoundTripAndRefusals)
{
    const std::string iv = "0123456789abcdef";
    auto cipher = RuzVerify::_encryptAESWithKey("秘密 text", "key", iv);
    ASSERT_TRUE(cipher);
    EXPECT_EQ(RuzVerify::_decryptAESWithKey(*cipher, "key", iv), "秘密 text");
    // Zero padding: "key" and "key\0" are the same key.
    EXPECT_EQ(RuzVerify::_decryptAESWithKey(*cipher, "key\0"s, iv), "秘密 text");
    EXPECT_EQ(RuzVerify::_decryptAESWithKey(*cipher, "other", iv), std::nullopt) << "wrong key";
    // Seventeen bytes: a long key is refused, not shortened to sixteen.
    EXPECT_EQ(RuzVerify::_encryptAESWithKey("x", "0123456789abcdefX", iv), std::nullopt) << "key over 16 bytes";
    EXPECT_EQ(RuzVerify::_encryptAESWithKey("x", "k", "short"), std::nullopt) << "IV under 16 bytes";
    EXPECT_EQ(RuzVerify::_decryptAESWithKey("not base64", "key", iv), std::nullopt);
    // Decodes to three bytes, less than one 16-byte cipher block.
    EXPECT_EQ(RuzVerify::_decryptAESWithKey("AAAA", "key", iv), std::nullopt) << "no whole block";
    // A known vector: AES-128-CBC, key "0123456789abcdef", IV of 16 zero bytes' text form.
    auto known = RuzVerify::_encryptAESWithKey("", "0123456789abcdef", "0000000000000000");
    ASSERT_TRUE(known);
    // Empty text still gets a full block of padding, and 16 bytes make 24 Base64 characters.
    EXPECT_EQ(known->size(), 24u) << "one padding block";
}

TEST(RuzVerify, IpcDataAndTokenDescription)
{
    Json::Value d;
    d["a"] = 1;
    auto bytes = RuzVerify::IPCData(d);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, "{\n  \"a\" : 1\n}");
    EXPECT_EQ(RuzVerify::dictWithIPCData(*bytes), d);
    // Valid JSON, but the top level has to be an object.
    EXPECT_EQ(RuzVerify::dictWithIPCData("[1,2]"), std::nullopt);
    EXPECT_EQ(RuzVerify::dictWithIPCData(""), std::nullopt);
    EXPECT_EQ(RuzVerify::dictWithIPCData("{\"a\":1} trailing"), std::nullopt);
    // Deep, unclosed nesting has to end in nullopt; an exception from the parser must not reach
    // the caller.
    EXPECT_EQ(RuzVerify::dictWithIPCData(std::string(1000, '[')), std::nullopt);
    EXPECT_EQ(RuzVerify::IPCData(Json::Value(3)), std::nullopt);

    EXPECT_EQ(RuzVerify::_tokenDesc("\x01\x02\x03\x04\x05\x06\x07\x08"), "<01020304 05060708>");
    // Output is in groups of four bytes. Six bytes do not fill whole groups, so the result is
    // empty rather than partial.
    EXPECT_EQ(RuzVerify::_tokenDesc("\x01\x02\x03\x04\x05\x06"), "");
    EXPECT_EQ(RuzVerify::_tokenDesc(""), "");
    // High bytes must print as two digits each, without sign extension.
    EXPECT_EQ(RuzVerify::_tokenDesc("\xff\xfe\xfd\xfc"), "<fffefdfc>");
}

TEST(Utf8Text, ValidityTable)
{
    // The refused rows are, in order: a lead byte without its continuation, an overlong slash, the
    // surrogate U+D800, a value just above U+10FFFF, and a character cut after two of three bytes.
    const std::pair<std::string, bool> cases[] = {
        {"plain", true},        {"中文", true},          {"\xc3\x28", false},     {"\xc0\xaf", false},
        {"\xed\xa0\x80", false}, {"\xf4\x90\x80\x80", false}, {"\xf0\x9f\x98\x80", true}, {"\xe4\xb8", false},
    };
    for (auto& [text, valid] : cases)
        EXPECT_EQ(IsValidUtf8(text), valid) << text;
}

}  // namespace
