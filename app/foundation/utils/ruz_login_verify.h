// What a user typed into a login, registration or verification form, checked:
// each operation gives the localized message of the first rule that fails,
// or nothing when the input is acceptable (an absent text is empty).
// Patterns match the whole text; lengths count UTF-16 units, as the user
// sees characters (an emoji is two).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

class RuzLoginVerify {
public:
    using Message = std::optional<std::string>;
    using Text = std::optional<std::string>;

    static Message verifyPhoneNumberErrorMessageWithPhoneNumber(const Text& phone);
    static Message verifySMSCode(const Text& code);
    static Message verifyPasswordErrorMessge(const Text& password);
    static Message verifyPasswordErrorMessge(const Text& password, const Text& account);
    static Message verifyAccountName(const Text& name);
    static Message verifyEmail(const Text& email);

    // UTF-16 units of a UTF-8 text (a byte that starts no character counts one).
    static size_t utf16Length(const std::string& text);
};
