// RuzVerify: the application's string helpers, used throughout the web-API
// client: validators of what users type and display formats, IPv4 numbers
// and MAC texts, and the addresses the login requests report. Class members
// only; texts are UTF-8, and lengths are counted in UTF-16 units as the
// platform's strings count them.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class RuzVerify {
public:
    // Validators of what users type (ICU patterns, whole-text matches) and
    // display formats.
    static bool isValidateMobile(const std::string& text);
    static bool isValidateLatestMobile(const std::string& text);
    static bool isValidateEmail(const std::string& text);
    static bool containEmail(const std::string& text);
    static bool isValidateAccountName(const std::string& text);
    static bool verifyAccountName(const std::string& text);
    static bool isValidatePassword(const std::string& text);
    static bool verifyPassword(const std::string& text);
    static bool isValidateSMSCode(const std::string& text);
    static bool verifySMSCode(const std::string& text);
    static bool isValidateEmailCode(const std::string& text);
    static bool isValidateIp(const std::string& text);
    static bool isPureNumandCharacters(const std::string& text);
    static bool isEmpty(const std::string& text);
    // Null, or a text of nothing but white space and line breaks.
    static bool isBlankString(const Json::Value& object);
    static bool deptNumInputShouldNumber(const std::string& text);
    static bool isIPString(const std::string& text);
    // Also writes the matched address to the system log.
    static bool isValidatIP(const std::string& text);
    static bool stringContrainsEmoji(const std::string& text);
    static std::string convertFileSize(int64_t bytes);
    static std::string coverSpeed(int64_t bytes_per_second);
    static std::string adjustSize(double bytes);
    static std::string formatterMask(const std::string& text);
    // A name or number with its middle hidden (lengths in UTF-16 units): 5 or
    // more keep the first two and last two units, 2 to 4 keep the first one,
    // every other unit becomes "*"; 0 or 1 stay as they are. A kept unit that
    // is half of a character whose other half is hidden is hidden too, so the
    // result is always well-formed text.
    static std::string _maskName(const std::string& text);
    static std::string getRandom8bitString();
    static int32_t ASCIILength(const std::string& text);
    static std::string pinyin(const std::string& text);

    // IPv4 numbers with the first dotted number in the lowest byte, MAC
    // texts, and the addresses the login requests report.
    static uint32_t _netUInt32Ip(const std::string& text);
    static std::string _stringWithNetUInt32(uint32_t value);
    static std::string macStrFromData(std::string_view bytes);
    // Six bytes, or none for a text that is not 17 characters long.
    static std::optional<std::string> macData(const std::string& text);
    // Host byte order, as the values lie in memory.
    static void _appendUInt8(std::string& data, uint8_t value);
    static void _appendUInt16(std::string& data, uint16_t value);
    static void _appendUInt32(std::string& data, uint32_t value);
    // "<interface>/ipv4" or "/ipv6" to the address of every up interface;
    // none when the list cannot be read or is empty.
    static std::optional<std::map<std::string, std::string>> getIPAddresses();
    // The first IPv4 address of a wired, wireless, mobile or tunnel interface,
    // the default route's interface first; "0.0.0.0" for none.
    static std::string getIPAddress(bool preferIPv4);
    // The primary hardware address, "%02x:" form; "" when there is none.
    static std::string getMacAddress();
    // The same, none on failure (after an "Error: ..." system-log line).
    static std::optional<std::string> primaryMacAddress();

    // Hashes, encodings and ciphers of the web-API requests (with the
    // dictionary and data extensions IPCData and DeviceToken). A result that
    // is nil in the original is none here. Text goes into a digest as its
    // bytes up to the first zero byte.
    // MD5 as 32 lower-case hexadecimal digits; md5 and _md5String agree.
    static std::string md5(std::string_view text);
    static std::string _md5String(std::string_view text);
    // SHA-256 as 64 lower-case hexadecimal digits.
    static std::string _sha256(std::string_view text);
    // Standard Base64 with padding, no line breaks.
    static std::string _base64Encode(std::string_view text);
    // Strict Base64 (padding required, nothing else allowed) whose bytes are
    // UTF-8 text; none otherwise.
    static std::optional<std::string> _base64Decode(std::string_view text);
    // Every byte but letters, digits and - . _ ~ as "%XY" (upper-case hex).
    static std::string _urlEncode(std::string_view text);
    // "+" as a blank, then "%XY" escapes; none for a malformed escape or
    // bytes that are no UTF-8.
    static std::optional<std::string> _urlDecode(std::string_view text);
    // AES-128-CBC with PKCS#7 padding. The key's bytes are zero-padded to 16;
    // a key of more than 16 bytes or an IV of fewer than 16 gives none (only
    // the IV's first 16 bytes are used). The cipher text is Base64.
    static std::optional<std::string> _encryptAESWithKey(std::string_view text, std::string_view key,
                                                         std::string_view iv);
    static std::optional<std::string> _decryptAESWithKey(std::string_view base64, std::string_view key,
                                                         std::string_view iv);
    // IPCData: the object as pretty-printed JSON; none for a non-object.
    static std::optional<std::string> IPCData(const Json::Value& dictionary);
    // dictWithIPCData: the JSON object in `bytes`; none for empty input, bad
    // JSON or a top level that is no object.
    static std::optional<Json::Value> dictWithIPCData(std::string_view bytes);
    // DeviceToken: "<0a0b0c0d 01020304>" (groups of four bytes, big-endian
    // "%08x"); "" for empty data or a length that is no multiple of 4.
    static std::string _tokenDesc(std::string_view bytes);
};
