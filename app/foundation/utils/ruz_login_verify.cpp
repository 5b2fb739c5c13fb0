/*
 * Checks form input and turns the first broken rule into a localized message, with no state kept
 * between calls. The order of the tests in each check therefore decides which message the user
 * sees. The emptiness test comes first because the later steps dereference the optional. Phone and
 * email rules are delegated to RuzVerify; codes, passwords and account names are examined here
 * byte by byte.
 */
#include "app/foundation/utils/ruz_login_verify.h"

#include <json/json.h>

#include "app/foundation/platform/bundle.h"
#include "app/foundation/utils/ruz_verify.h"

namespace {
bool Empty(const RuzLoginVerify::Text& t) { return !t || t->empty(); }

// An empty string passes, so callers rule it out beforehand. Bytes of non-ASCII characters fail
// all the predicates used here.
bool AllOf(const std::string& s, bool (*ok)(char))
{
    for (char c : s)
        if (!ok(c)) return false;
    return true;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAccountChar(char c) { return IsDigit(c) || IsLetter(c) || c == '-'; }

RuzLoginVerify::Message Msg(const char* key) { return LocalizedString(key); }
}  // namespace

size_t RuzLoginVerify::utf16Length(const std::string& text)
{
    size_t units = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        // A sequence cut off by the end of the text is counted byte by byte: a final E4 B8 gives
        // two units.
        if (i + n > text.size()) n = 1;
        units += n == 4 ? 2 : 1;
        i += n;
    }
    return units;
}

RuzLoginVerify::Message RuzLoginVerify::verifyPhoneNumberErrorMessageWithPhoneNumber(const Text& phone)
{
    if (Empty(phone)) return Msg("MOBILE_EMPTY");
    if (RuzVerify::isValidateMobile(*phone)) return std::nullopt;
    return Msg("MOBILE_ERROR");
}

RuzLoginVerify::Message RuzLoginVerify::verifySMSCode(const Text& code)
{
    if (Empty(code)) return Msg("VERIFYCODE_EMPTY");
    if (code->size() >= 4 && code->size() <= 6 && AllOf(*code, IsDigit)) return std::nullopt;
    return Msg("VERIFYCODE_ERROR");
}

RuzLoginVerify::Message RuzLoginVerify::verifyPasswordErrorMessge(const Text& password)
{
    if (!Empty(password)) return std::nullopt;
    return Msg("PASSWORD_EMPTY");
}

RuzLoginVerify::Message RuzLoginVerify::verifyPasswordErrorMessge(const Text& password, const Text& account)
{
    if (Empty(password)) return Msg("PASSWORD_EMPTY");
    const size_t length = utf16Length(*password);
    // Eight Chinese characters are 24 bytes but 8 units, so they pass here and then fail the next
    // rule with one class only.
    if (length < 8 || length > 16) return Msg("PASSWORD_LENGTH_ERROR");
    // Every byte of a non-ASCII character falls in the "other" class, as
    // each of its UTF-16 units does.
    bool digit = false, letter = false, other = false;
    for (char c : *password) {
        if (IsDigit(c))
            digit = true;
        else if (IsLetter(c))
            letter = true;
        else
            other = true;
    }
    // "abcdefg1" has two classes and passes; "abcdefgh" has one and fails.
    if (int(digit) + int(letter) + int(other) < 2) return Msg("PASSWORD_COMPLEXITY_ERROR");
    if (Empty(account)) return Msg("ACCOUNT_EMPTY");
    if (*password == *account) return Msg("PASSWORD_SAME_AS_ACCOUNT");
    return std::nullopt;
}

RuzLoginVerify::Message RuzLoginVerify::verifyAccountName(const Text& name)
{
    if (Empty(name)) return Msg("ACCOUNT_EMPTY");
    const size_t n = name->size();
    // Bytes can stand for characters here, since AllOf rejects whatever is not ASCII.
    if (n < 5 || n > 16 || !AllOf(*name, IsAccountChar)) return Msg("ACCOUNT_REGISTER_NAME_LOCAL_VALIDATE_FAILED");
    // An all-digit name passes only with exactly 11 digits.
    if (AllOf(*name, IsDigit) && n != 11) return Msg("ACCOUNT_REGISTER_NAME_ACCOUNT_ONLY_NUMBER_FAILED");
    return std::nullopt;
}

RuzLoginVerify::Message RuzLoginVerify::verifyEmail(const Text& email)
{
    // The presence test must stay on the left, as the right side dereferences. A text of blanks
    // counts as empty.
    if (!email || RuzVerify::isBlankString(Json::Value(*email))) return Msg("EMAIL_EMPTY");
    if (RuzVerify::isValidateEmail(*email)) return std::nullopt;
    return Msg("ACCOUNT_REGISTER_ERROR_STRING_EMAIL_FAILED");
}
