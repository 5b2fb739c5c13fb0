/*
 * Checks the input rules applied to phone numbers, SMS codes, passwords, account names and email
 * addresses. Each rule returns either nothing, for valid input, or the localized text of the first
 * rule broken. The calls run while the table is being built, and one loop then compares results
 * with expectations.
 */
#include <gtest/gtest.h>

#include "app/api/tests/api_test_env.h"
#include "app/foundation/utils/ruz_login_verify.h"

namespace {

using V = RuzLoginVerify;

TEST(LoginVerify, TheRulesInTheirOrder)
{
    apitest::Env env;
    // The message of a key, as the string tables give it.
    auto msg = [](const char* key) { return std::optional<std::string>(LocalizedString(key)); };
    // Both are empty optionals but play different parts: ok is the expected result of valid input,
    // none is an absent input.
    const std::optional<std::string> ok;
    const std::optional<std::string> none;
    struct Case {
        const char* what;
        // Optional on both sides, so a missing message and an empty one would not compare equal.
        std::optional<std::string> got, want;
    };
    const std::string emoji_pw = "abcdef1\xF0\x9F\x98\x80";  // 7 + 2 units: 9
    // This is 16 code points but 17 units, so it is refused like the plain 17-character password;
    // counting code points would give one less.
    const std::string emoji_long = "abcdefgh1234567\xF0\x9F\x98\x80";  // 15 + 2 units: 17
    // The password rule with one argument asks only for some text, so "x" passes. With an account
    // it also wants a length, a mix and a difference from the account: 7 units fail and 8 pass,
    // lower case alone or digits alone fail, and one added digit or punctuation mark is enough. An
    // all-digit account name passes in the form of a phone number, while "123456" gets a message
    // of its own. Three spaces count as an empty email.
    const Case cases[] = {
        {"phone empty", V::verifyPhoneNumberErrorMessageWithPhoneNumber(none), msg("MOBILE_EMPTY")},
        {"phone \"\"", V::verifyPhoneNumberErrorMessageWithPhoneNumber(""), msg("MOBILE_EMPTY")},
        {"phone ok", V::verifyPhoneNumberErrorMessageWithPhoneNumber("13800138000"), ok},
        {"phone not 1", V::verifyPhoneNumberErrorMessageWithPhoneNumber("23800138000"), msg("MOBILE_ERROR")},
        {"phone 10", V::verifyPhoneNumberErrorMessageWithPhoneNumber("1380013800"), msg("MOBILE_ERROR")},
        {"sms 4", V::verifySMSCode("1234"), ok},
        {"sms 5", V::verifySMSCode("12345"), ok},
        {"sms 6", V::verifySMSCode("123456"), ok},
        {"sms 3", V::verifySMSCode("123"), msg("VERIFYCODE_ERROR")},
        {"sms 7", V::verifySMSCode("1234567"), msg("VERIFYCODE_ERROR")},
        {"sms letter", V::verifySMSCode("12a4"), msg("VERIFYCODE_ERROR")},
        {"sms empty", V::verifySMSCode(""), msg("VERIFYCODE_EMPTY")},
        {"sms absent", V::verifySMSCode(none), msg("VERIFYCODE_EMPTY")},
        {"pw1 any", V::verifyPasswordErrorMessge(std::string("x")), ok},
        {"pw1 empty", V::verifyPasswordErrorMessge(std::string("")), msg("PASSWORD_EMPTY")},
        {"pw empty", V::verifyPasswordErrorMessge(none, "acct"), msg("PASSWORD_EMPTY")},
        {"pw 8 lower", V::verifyPasswordErrorMessge("abcdefgh", "acct"), msg("PASSWORD_COMPLEXITY_ERROR")},
        {"pw 7+digit", V::verifyPasswordErrorMessge("abcdefg1", "acct"), ok},
        {"pw punct", V::verifyPasswordErrorMessge("abcdefg!", "acct"), ok},
        {"pw 8 digits", V::verifyPasswordErrorMessge("12345678", "acct"), msg("PASSWORD_COMPLEXITY_ERROR")},
        {"pw no account", V::verifyPasswordErrorMessge("abcdefg1", ""), msg("ACCOUNT_EMPTY")},
        {"pw absent account", V::verifyPasswordErrorMessge("abcdefg1", none), msg("ACCOUNT_EMPTY")},
        {"pw same", V::verifyPasswordErrorMessge("abcdefg1", "abcdefg1"), msg("PASSWORD_SAME_AS_ACCOUNT")},
        {"pw 17", V::verifyPasswordErrorMessge("abcdefgh123456789", "acct"), msg("PASSWORD_LENGTH_ERROR")},
        {"pw 7", V::verifyPasswordErrorMessge("abcde12", "acct"), msg("PASSWORD_LENGTH_ERROR")},
        {"pw emoji 9 units", V::verifyPasswordErrorMessge(emoji_pw, "acct"), ok},
        {"pw emoji 17 units", V::verifyPasswordErrorMessge(emoji_long, "acct"), msg("PASSWORD_LENGTH_ERROR")},
        {"acct 11 digits", V::verifyAccountName("13800138000"), ok},
        {"acct 6 digits", V::verifyAccountName("123456"), msg("ACCOUNT_REGISTER_NAME_ACCOUNT_ONLY_NUMBER_FAILED")},
        {"acct underscore", V::verifyAccountName("ab_cde"), msg("ACCOUNT_REGISTER_NAME_LOCAL_VALIDATE_FAILED")},
        {"acct 4", V::verifyAccountName("abcd"), msg("ACCOUNT_REGISTER_NAME_LOCAL_VALIDATE_FAILED")},
        {"acct 17", V::verifyAccountName("abcdefghijklmnopq"), msg("ACCOUNT_REGISTER_NAME_LOCAL_VALIDATE_FAILED")},
        {"acct hyphen", V::verifyAccountName("ab-cde"), ok},
        {"acct empty", V::verifyAccountName(""), msg("ACCOUNT_EMPTY")},
        {"email spaces", V::verifyEmail("   "), msg("EMAIL_EMPTY")},
        {"email absent", V::verifyEmail(none), msg("EMAIL_EMPTY")},
        {"email ok", V::verifyEmail("user@example.com"), ok},
        {"email bad", V::verifyEmail("user@"), msg("ACCOUNT_REGISTER_ERROR_STRING_EMAIL_FAILED")},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    // Each rule has its own text.
    EXPECT_NE(msg("PASSWORD_LENGTH_ERROR"), msg("PASSWORD_COMPLEXITY_ERROR"));
    // If two keys gave the same text, the table could not tell which rule had answered.
    EXPECT_NE(msg("MOBILE_EMPTY"), msg("MOBILE_ERROR"));
    EXPECT_EQ(V::utf16Length("\xF0\x9F\x98\x80"), 2u);
    // Two units for two characters, although they take six bytes in UTF-8.
    EXPECT_EQ(V::utf16Length("中文"), 2u);
}

}  // namespace
