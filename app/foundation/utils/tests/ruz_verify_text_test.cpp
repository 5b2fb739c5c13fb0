/*
 * Checks RuzVerify's text validators, formatters and masks, mostly through tables of input and
 * expected result. The validators share one signature, so a single loop calls them through
 * function pointers. Lengths are the recurring theme: several functions count UTF-16 units rather
 * than bytes, which the Chinese and emoji inputs bring out. One validator also writes to the
 * system log, and SystemLogCapture observes that.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/foundation/utils/ruz_verify.h"
#include "app/foundation/utils/tests/system_log_capture.h"

namespace {

using Check = bool (*)(const std::string&);

// Rows sit in pairs on both sides of a limit, such as account names of 16 and 17 characters. Some
// refusals have a less visible cause: the first long-password row fails for its 18 characters,
// since the 16-character row below it holds the same signs and passes. isValidateEmail must match
// the whole text, while containEmail searches inside it. The row of eleven Chinese characters
// passes as eleven UTF-16 units, though it is 33 bytes long.
TEST(RuzVerifyValidators, EdgeTable)
{
    struct Case {
        // Printed on failure, because the same text can appear in rows for different validators.
        const char* name;
        Check check;
        // Becomes a std::string at the call, which ends at the first zero byte, so a row cannot
        // hold one.
        const char* text;
        bool ok;
    } cases[] = {
        {"mobile", RuzVerify::isValidateMobile, "13800138000", true},
        {"mobile letters pass", RuzVerify::isValidateMobile, "1abcdefghij", true},
        {"mobile 10", RuzVerify::isValidateMobile, "1380013800", false},
        {"mobile 12", RuzVerify::isValidateMobile, "138001380000", false},
        {"mobile not 1", RuzVerify::isValidateMobile, "23800138000", false},
        {"latest mobile", RuzVerify::isValidateLatestMobile, "23800138000", true},
        {"latest mobile in UTF-16 units", RuzVerify::isValidateLatestMobile, "中中中中中中中中中中中", true},
        {"email", RuzVerify::isValidateEmail, "a.b@example.com", true},
        {"email plus", RuzVerify::isValidateEmail, "a+tag@example.com", true},
        {"email percent", RuzVerify::isValidateEmail, "a%b@example.com", true},
        {"email long label", RuzVerify::isValidateEmail, "a@example.museum", false},
        {"email digit label", RuzVerify::isValidateEmail, "a@example.c0m", false},
        {"email in a sentence", RuzVerify::isValidateEmail, "write to a@b.cn now", false},
        {"contain email", RuzVerify::containEmail, "write to a@b.cn now", true},
        {"contain none", RuzVerify::containEmail, "nothing here", false},
        {"account 5", RuzVerify::isValidateAccountName, "ab-12", true},
        {"account 16", RuzVerify::isValidateAccountName, "abcdefghijklmnop", true},
        {"account 17", RuzVerify::isValidateAccountName, "abcdefghijklmnopq", false},
        {"account underscore", RuzVerify::isValidateAccountName, "ab_12", false},
        {"account dot", RuzVerify::verifyAccountName, "ab.12", false},
        {"short password", RuzVerify::isValidatePassword, "abc123", true},
        {"short password range + to =", RuzVerify::isValidatePassword, "ab/:<12", true},
        {"short password quote", RuzVerify::isValidatePassword, "abc12\"", true},
        {"short password underscore", RuzVerify::isValidatePassword, "abc_123", false},
        {"short password 5", RuzVerify::isValidatePassword, "abc12", false},
        {"short password 17", RuzVerify::isValidatePassword, "abcdefghijklmnopq", false},
        {"long password signs", RuzVerify::verifyPassword, "a(b)[c]{d}^*-+?$|\\", false},
        {"long password signs 16", RuzVerify::verifyPassword, "(){}[]^*-+?$|\\#%", true},
        {"long password more signs", RuzVerify::verifyPassword, "&@=_~<>.,!'/:;\"a", true},
        {"long password blank", RuzVerify::verifyPassword, "abc 123", false},
        {"sms 4", RuzVerify::isValidateSMSCode, "1234", true},
        {"sms 6", RuzVerify::verifySMSCode, "123456", true},
        {"sms 7", RuzVerify::isValidateEmailCode, "1234567", false},
        {"sms 3", RuzVerify::isValidateSMSCode, "123", false},
        {"ip is digits", RuzVerify::isValidateIp, "12345", true},
        {"ip dotted is not", RuzVerify::isValidateIp, "1.2.3.4", false},
        {"pure empty", RuzVerify::isPureNumandCharacters, "", true},
        {"pure digits", RuzVerify::isPureNumandCharacters, "0123", true},
        {"pure arabic-indic digits", RuzVerify::isPureNumandCharacters, "١٢٣", true},
        {"pure blank", RuzVerify::isPureNumandCharacters, "12 3", false},
        {"pure sign", RuzVerify::isPureNumandCharacters, "-12", false},
        {"empty", RuzVerify::isEmpty, "", true},
        {"empty white", RuzVerify::isEmpty, " \t\n\u3000", true},
        {"not empty", RuzVerify::isEmpty, " a ", false},
        {"dept number", RuzVerify::deptNumInputShouldNumber, "007", true},
        {"dept empty", RuzVerify::deptNumInputShouldNumber, "", false},
        {"dept letter", RuzVerify::deptNumInputShouldNumber, "7a", false},
        {"ip string zeros", RuzVerify::isIPString, "010.0.0.255", true},
        {"ip string three", RuzVerify::isIPString, "1.2.3", false},
        {"ip string 256", RuzVerify::isIPString, "1.2.3.256", false},
        {"ip string empty part", RuzVerify::isIPString, "1..3.4", false},
        {"ip string trailing dot", RuzVerify::isIPString, "1.2.3.4.", false},
        {"ip string huge part", RuzVerify::isIPString, "1.2.3.99999999999999999999999", false},
        {"validat ip", RuzVerify::isValidatIP, "192.168.1.2", true},
        {"validat ip zeros", RuzVerify::isValidatIP, "010.000.01.1", true},
        {"validat ip tail", RuzVerify::isValidatIP, "192.168.1.2 x", false},
        {"validat ip 256", RuzVerify::isValidatIP, "192.168.1.256", false},
        {"validat ip empty", RuzVerify::isValidatIP, "", false},
        {"emoji keycap", RuzVerify::stringContrainsEmoji, "1\u20e3", true},
        {"emoji copyright", RuzVerify::stringContrainsEmoji, "\u00a9 2026", true},
        {"emoji face", RuzVerify::stringContrainsEmoji, "hi \U0001F600", true},
        {"emoji star", RuzVerify::stringContrainsEmoji, "\u2b50", true},
        {"emoji none in Chinese", RuzVerify::stringContrainsEmoji, "中文文本，没有表情", false},
        {"emoji none in plain", RuzVerify::stringContrainsEmoji, "plain text 123", false},
        {"emoji astral outside range", RuzVerify::stringContrainsEmoji, "\U00020000", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.check(c.text), c.ok) << c.name << ": " << c.text;
}

TEST(RuzVerifyValidators, BlankObjectsAndBadInput)
{
    // A null value counts as blank, just like a string of white space.
    EXPECT_TRUE(RuzVerify::isBlankString(Json::Value()));
    EXPECT_TRUE(RuzVerify::isBlankString(Json::Value("")));
    EXPECT_TRUE(RuzVerify::isBlankString(Json::Value(" \n")));
    EXPECT_FALSE(RuzVerify::isBlankString(Json::Value("x")));
    // A number is content, even when it is zero.
    EXPECT_FALSE(RuzVerify::isBlankString(Json::Value(0)));
    // Bytes that are no UTF-8 are checked as replacement characters.
    std::string bad = "\xff\xfe@b.cn";
    // The two bad bytes turn into replacement characters, which the address pattern does not
    // accept before the at sign.
    EXPECT_FALSE(RuzVerify::isValidateEmail(bad));
    EXPECT_FALSE(RuzVerify::stringContrainsEmoji(bad));
    // The text is not twelve characters long, so it comes back untouched, with its original bytes
    // and not the replacements.
    EXPECT_EQ(RuzVerify::formatterMask(bad), bad);
}

TEST(RuzVerifyValidators, ValidatIPWritesTheMatchToTheSystemLog)
{
    // Has to exist before the validator runs, or the line would be missed.
    SystemLogCapture log;
    EXPECT_TRUE(RuzVerify::isValidatIP("10.0.0.1"));
    EXPECT_EQ(log.Count("10.0.0.1"), 1);
}

TEST(RuzVerifyFormatting, SizesSpeedsAndMasks)
{
    struct Size {
        int64_t n;
        const char* text;
    } sizes[] = {{0, "0 KB"}, {1, "1 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"},
                 {1048576, "1.0 MB"}, {1073741824, "1.0 GB"}, {-5, "-5 B"},
                 {INT64_MAX, "8589934592.0 GB"}};
    // Zero has its own text, and a negative count stays in bytes. GB is the largest unit:
    // INT64_MAX over 2^30 is about 2^33, hence 8589934592.0 GB.
    for (const auto& s : sizes) EXPECT_EQ(RuzVerify::convertFileSize(s.n), s.text) << s.n;

    struct Speed {
        int64_t n;
        const char* text;
    } speeds[] = {{-1, "0 Kbps"}, {1023, "0 Kbps"}, {1024, "8 Kbps"}, {128000, "1000 Kbps"},
                  {130000, "1 Mbps"}, {1048575, "8 Mbps"}, {1048576, "8 Mbps"}, {10485760, "80 Mbps"}};
    // Input is bytes per second, output is bits. 128000 * 8 / 1024 gives 1000 Kbps, while 130000
    // gives about 1016 and moves to Mbps, where 0.99 is rounded to 1. Below 1024 bytes the result
    // is 0, although 1023 would work out to almost 8 Kbps.
    for (const auto& s : speeds) EXPECT_EQ(RuzVerify::coverSpeed(s.n), s.text) << s.n;

    EXPECT_EQ(RuzVerify::adjustSize(0), "0.00 B");
    EXPECT_EQ(RuzVerify::adjustSize(1536), "1.50 KB");
    // TB is the last unit here, so 1024 of them are not turned into a larger one. Unlike
    // convertFileSize, this keeps two decimals and shows zero in bytes.
    EXPECT_EQ(RuzVerify::adjustSize(1024.0 * 1024 * 1024 * 1024 * 1024), "1024.00 TB");

    // Only a text of exactly twelve characters is masked: four shown, four hidden, four shown,
    // with a blank at the end. The next two rows, of 11 and 13, come back unchanged.
    EXPECT_EQ(RuzVerify::formatterMask("ABCD1234EFGH"), "ABCD **** EFGH ");
    EXPECT_EQ(RuzVerify::formatterMask("ABCD1234EFG"), "ABCD1234EFG");
    EXPECT_EQ(RuzVerify::formatterMask("ABCD1234EFGHI"), "ABCD1234EFGHI");
    // Twelve characters in 36 bytes, so the length is not taken in bytes and no character is cut.
    EXPECT_EQ(RuzVerify::formatterMask("序列号序列号序列号序列号"), "序列号序 **** 号序列号 ");
}

TEST(RuzVerifyFormatting, RandomLengthsAndPinyin)
{
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string r = RuzVerify::getRandom8bitString();
        ASSERT_EQ(r.size(), 8u);
        for (char c : r) ASSERT_TRUE(c >= 'A' && c <= 'Z') << r;
        seen.insert(r);
    }
    // With 26^8, about 2 * 10^11, possible strings a repeat in 50 draws is very unlikely; the
    // slack keeps chance from failing the test, while a constant generator still would.
    EXPECT_GT(seen.size(), 45u);

    // The count is of non-zero bytes in the UTF-16 form: "abc" is 0061 0062 0063, so each letter
    // adds one.
    EXPECT_EQ(RuzVerify::ASCIILength(""), 0);
    EXPECT_EQ(RuzVerify::ASCIILength("abc"), 3);
    EXPECT_EQ(RuzVerify::ASCIILength("中"), 2);     // U+4E2D
    EXPECT_EQ(RuzVerify::ASCIILength("\u4e00"), 1);  // zero low byte
    EXPECT_EQ(RuzVerify::ASCIILength("\U0001F601"), 4);  // D83D DE01
    EXPECT_EQ(RuzVerify::ASCIILength("\U0001F600"), 3);  // DE00 has a zero byte

    EXPECT_EQ(RuzVerify::pinyin("中文"), "zhongwen");
    // Latin letters pass through, and the blank is dropped.
    EXPECT_EQ(RuzVerify::pinyin("北京 abc"), "beijingabc");
}

}  // namespace

namespace {

// One unit is shown as it is; two to four keep only the first; from five on, the first two and
// last two stay, so eleven digits get seven stars. Length is in UTF-16 units: the emoji before
// "abc" makes five units, so the five-unit rule applies to four characters.
TEST(RuzVerifyMaskName, HidesTheMiddleByLength)
{
    struct Case {
        // The emoji literals are split before the following letters, because a letter such as b
        // would otherwise be read as part of the hex escape.
        const char* text;
        const char* masked;
    } cases[] = {
        {"13812345678", "13*******78"},
        {"alice", "al*ce"},
        {"abcd", "a***"},
        {"ab", "a*"},
        {"a", "a"},
        {"", ""},
        {"张三丰", "张**"},
        {"张三丰李四", "张三*李四"},
        // A character of two UTF-16 units is shown or hidden whole.
        {"a\xF0\x9F\x98\x80" "bcd", "a***cd"},
        {"\xF0\x9F\x98\x80" "abc", "\xF0\x9F\x98\x80*bc"},
    };
    // In the row with the emoji in second place, the cut after two units would split it. It is
    // hidden whole instead and takes two of the three stars, with b taking the third.
    for (const Case& c : cases) EXPECT_EQ(RuzVerify::_maskName(c.text), c.masked) << c.text;
}

}  // namespace
