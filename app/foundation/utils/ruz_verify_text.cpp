// RuzVerify: the validators of what users type and the display formats of
// sizes, speeds and serial numbers. Patterns are ICU regular expressions,
// compiled once for the process and matched against the whole text.
#include <sys/random.h>
#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "app/foundation/utils/collection_text.h"
#include "app/foundation/platform/system_log.h"
#include "app/foundation/utils/ruz_verify.h"

namespace {

constexpr char16_t kEmailPattern[] = uR"([A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,4})";
constexpr char16_t kAccountNamePattern[] = uR"([A-Z0-9a-z-]{5,16})";
constexpr char16_t kShortPasswordPattern[] = uR"(^[A-Z0-9a-z^!%&',.;+-=*?$"]{6,16}$)";
// In the raw string the backslashes reach ICU unchanged. Square brackets are escaped because ICU
// reads a bare "[" inside a set as a nested set.
constexpr char16_t kLongPasswordPattern[] =
    uR"(^[A-Z0-9a-z\(\)\[\]\{\}\^\*\-\+\?\$\|\\#%&@=_~<>.,!'/:;"]{6,16}$)";
constexpr char16_t kCodePattern[] = uR"([0-9]{4,6})";
constexpr char16_t kDigitsPattern[] = uR"(^[0-9]+$)";
// Matches the empty text too, so deptNumInputShouldNumber tests for that separately.
constexpr char16_t kNumberInputPattern[] = uR"([0-9]*)";
// Each group takes 0 to 199, 200 to 249 or 250 to 255 by its three branches; 256 fits none of
// them. Leading zeros as in "01" are accepted.
constexpr char16_t kIPv4Pattern[] =
    uR"(^([01]?\d\d?|2[0-4]\d|25[0-5])\.([01]?\d\d?|2[0-4]\d|25[0-5])\.([01]?\d\d?|2[0-4]\d|25[0-5])\.([01]?\d\d?|2[0-4]\d|25[0-5])$)";

// Lengths and indexes taken from the result are in UTF-16 units. Ill-formed bytes become U+FFFD
// instead of raising an error.
icu::UnicodeString u16(const std::string& text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// A compiled pattern shared by every thread; each match makes its own matcher.
class Pattern {
public:
    explicit Pattern(const char16_t* source)
    {
        UErrorCode status = U_ZERO_ERROR;
        UParseError perr{};
        pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString(source), 0, perr, status));
        // A pattern that does not compile is left null; matches then gives false and find gives
        // none.
        if (U_FAILURE(status)) pattern_.reset();
    }
    bool compiled() const { return pattern_ != nullptr; }
    // Whole-text match.
    bool matches(const std::string& text) const
    {
        auto m = matcher(text);
        UErrorCode status = U_ZERO_ERROR;
        // An error during matching, reported in status, counts as no match.
        return m && m->matches(status) && U_SUCCESS(status);
    }
    // The first match anywhere, or none.
    std::optional<std::string> find(const std::string& text) const
    {
        auto m = matcher(text);
        UErrorCode status = U_ZERO_ERROR;
        if (!m || !m->find(status) || U_FAILURE(status)) return std::nullopt;
        icu::UnicodeString found = m->group(status);
        if (U_FAILURE(status)) return std::nullopt;
        return utf8(found);
    }

private:
    struct Subject {
        icu::UnicodeString text;
        std::unique_ptr<icu::RegexMatcher> matcher;
        icu::RegexMatcher* operator->() { return matcher.get(); }
        explicit operator bool() const { return matcher != nullptr; }
    };
    Subject matcher(const std::string& text) const
    {
        Subject s;
        if (!pattern_) return s;
        s.text = u16(text);
        UErrorCode status = U_ZERO_ERROR;
        // The matcher keeps a reference to the text, which lives beside it.
        s.matcher.reset(pattern_->matcher(s.text, status));
        if (U_FAILURE(status)) s.matcher.reset();
        return s;
    }

    std::unique_ptr<icu::RegexPattern> pattern_;
};

// Each of these compiles its pattern on the first call. The language makes initialization of a
// local static thread-safe, so no lock is needed.
const Pattern& email() { static const Pattern p(kEmailPattern); return p; }
const Pattern& account_name() { static const Pattern p(kAccountNamePattern); return p; }
const Pattern& short_password() { static const Pattern p(kShortPasswordPattern); return p; }
const Pattern& long_password() { static const Pattern p(kLongPasswordPattern); return p; }
const Pattern& code() { static const Pattern p(kCodePattern); return p; }
const Pattern& digits() { static const Pattern p(kDigitsPattern); return p; }
const Pattern& number_input() { static const Pattern p(kNumberInputPattern); return p; }
const Pattern& ipv4() { static const Pattern p(kIPv4Pattern); return p; }

int32_t u16_length(const std::string& text) { return u16(text).length(); }

// Walks by code point, stepping two units over a surrogate pair. An empty text never enters the
// loop and gives true.
bool white_or_empty(const std::string& text)
{
    icu::UnicodeString u = u16(text);
    for (int32_t i = 0; i < u.length();) {
        UChar32 c = u.char32At(i);
        if (!u_isUWhiteSpace(c)) return false;
        i += U16_LENGTH(c);
    }
    return true;
}

// Gives one part more than there are separators, empty ones included: "1..2" becomes "1", "" and
// "2". isIPString relies on this to count its four numbers.
std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

// Emoji test of one grapheme cluster, by its first two UTF-16 units.
bool cluster_is_emoji(const icu::UnicodeString& s, int32_t begin, int32_t end)
{
    char16_t h = s.charAt(begin);
    int32_t units = end - begin;
    if (h >= 0xD800 && h <= 0xDBFF) {
        if (units < 2) return false;
        char16_t l = s.charAt(begin + 1);
        // Joins the surrogate pair: D83D DE00 gives 0x3D * 0x400 + 0x200 + 0x10000 = 0x1F600,
        // which lies in the range below.
        uint32_t cp = (uint32_t(h) - 0xD800) * 0x400 + (uint32_t(l) - 0xDC00) + 0x10000;
        return cp >= 0x1D000 && cp <= 0x1F77F;
    }
    // A longer cluster is judged by its second unit alone: "1" followed by U+20E3, the enclosing
    // keycap, counts.
    if (units >= 2) return s.charAt(begin + 1) == 0x20E3;
    // The first range is broad and takes in arrows and mathematical signs, so U+2192 counts as
    // well.
    return (h >= 0x2100 && h <= 0x27FF) || (h >= 0x2B05 && h <= 0x2B07) || (h >= 0x2934 && h <= 0x2935) ||
           (h >= 0x3297 && h <= 0x3299) || h == 0x00A9 || h == 0x00AE || h == 0x303D || h == 0x3030 ||
           h == 0x2B55 || h == 0x2B1C || h == 0x2B1B || h == 0x2B50;
}

// The arguments go through to snprintf unchecked, so each must have exactly the type its
// conversion names; hence the casts in the callers. Output beyond 127 characters is cut.
template <typename... Args>
std::string format(const char* fmt, Args... args)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

}  // namespace

bool RuzVerify::isValidateMobile(const std::string& text)
{
    // Tests just the length and the leading "1"; the other ten units are not examined.
    return u16_length(text) == 11 && !text.empty() && text[0] == '1';
}

bool RuzVerify::isValidateLatestMobile(const std::string& text) { return u16_length(text) == 11; }
bool RuzVerify::isValidateEmail(const std::string& text) { return email().matches(text); }
bool RuzVerify::containEmail(const std::string& text) { return email().find(text).has_value(); }
bool RuzVerify::isValidateAccountName(const std::string& text) { return account_name().matches(text); }
bool RuzVerify::verifyAccountName(const std::string& text) { return account_name().matches(text); }
bool RuzVerify::isValidatePassword(const std::string& text) { return short_password().matches(text); }
// Allows other characters than isValidatePassword: "abc@123" passes here and fails there.
bool RuzVerify::verifyPassword(const std::string& text) { return long_password().matches(text); }
bool RuzVerify::isValidateSMSCode(const std::string& text) { return code().matches(text); }
bool RuzVerify::verifySMSCode(const std::string& text) { return code().matches(text); }
bool RuzVerify::isValidateEmailCode(const std::string& text) { return code().matches(text); }
bool RuzVerify::isValidateIp(const std::string& text) { return digits().matches(text); }

bool RuzVerify::isPureNumandCharacters(const std::string& text)
{
    icu::UnicodeString u = u16(text);
    for (int32_t i = 0; i < u.length();) {
        UChar32 c = u.char32At(i);
        // Accepts decimal digits of every script, full-width ones included, unlike the [0-9]
        // patterns. An empty text gives true.
        if (u_charType(c) != U_DECIMAL_DIGIT_NUMBER) return false;
        i += U16_LENGTH(c);
    }
    return true;
}

bool RuzVerify::isEmpty(const std::string& text) { return white_or_empty(text); }

bool RuzVerify::isBlankString(const Json::Value& object)
{
    if (object.isNull()) return true;
    // Must come before asString, which throws for arrays and objects. Numbers and other non-text
    // values are not blank.
    if (!object.isString()) return false;
    return white_or_empty(object.asString());
}

bool RuzVerify::deptNumInputShouldNumber(const std::string& text)
{
    return !text.empty() && number_input().matches(text);
}

bool RuzVerify::isIPString(const std::string& text)
{
    auto parts = split(text, '.');
    if (parts.size() != 4) return false;
    for (const auto& p : parts)
        if (!deptNumInputShouldNumber(p) || integerValue(Json::Value(p)) > 255) return false;
    return true;
}

bool RuzVerify::isValidatIP(const std::string& text)
{
    if (text.empty()) return false;
    auto found = ipv4().find(text);
    if (!found) return false;
    // Reached on a match only. getIPAddress stops at its first match, so the address logged is the
    // one it returns; IPv6 texts fail the pattern and are passed over.
    WriteSystemLog(*found);
    return true;
}

bool RuzVerify::stringContrainsEmoji(const std::string& text)
{
    icu::UnicodeString u = u16(text);
    if (u.isEmpty()) return false;
    UErrorCode status = U_ZERO_ERROR;
    // The root locale makes the cluster boundaries independent of the user's language.
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) return false;
    it->setText(u);
    bool found = false;
    for (int32_t begin = it->first(), end = it->next(); end != icu::BreakIterator::DONE; begin = end, end = it->next())
        if (cluster_is_emoji(u, begin, end)) found = true;
    return found;
}

std::string RuzVerify::convertFileSize(int64_t n)
{
    if (n == 0) return "0 KB";
    const long double v = static_cast<long double>(n);
    // Tested from the largest unit down: 1536 gives "1.5 KB". Rounding comes after the choice of
    // unit, so 1048575 gives "1024.0 KB". Negative numbers fall through to bytes.
    if (n >= 1073741824) return format("%.1Lf GB", v / 1073741824.0L);
    if (n >= 1048576) return format("%.1Lf MB", v / 1048576.0L);
    if (n >= 1024) return format("%.1Lf KB", v / 1024.0L);
    return format("%lld B", static_cast<long long>(n));
}

std::string RuzVerify::coverSpeed(int64_t n)
{
    if (n < 1024) return "0 Kbps";
    if (n < 1048576) {
        // Whole kilobytes times 8, the remainder dropped: 102400 gives 800 and prints "800 Kbps".
        long long k = static_cast<long long>(n / 1024) * 8;
        if (k <= 1000) return format("%.1lld Kbps", k);
        // Only reached from 129024 bytes up, so the quotient is at least 1: 204800 gives "1 Mbps".
        // The ".1" sets a minimum of one digit for an integer, not a decimal place.
        return format("%.1lld Mbps", static_cast<long long>(n / 128000));
    }
    // Dividing before multiplying makes the figure move in steps of 8: 1572864 bytes give "8
    // Mbps".
    return format("%.1lld Mbps", static_cast<long long>(n / 1048576) * 8);
}

std::string RuzVerify::adjustSize(double x)
{
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    int step = 0;
    // The bound on step keeps the index inside kUnits, so larger sizes stay in TB. 1536 becomes
    // "1.50 KB".
    while (x >= 1024 && step < 4) {
        x /= 1024;
        ++step;
    }
    return format("%.2f %s", x, kUnits[step]);
}

std::string RuzVerify::formatterMask(const std::string& text)
{
    icu::UnicodeString u = u16(text);
    if (u.length() != 12) return text;
    u.replace(4, 4, icu::UnicodeString(u"****"));
    icu::UnicodeString out;
    int32_t i = 0;
    // Each group is followed by a blank, the last one too: "123456789012" gives "1234 **** 9012 "
    // with a blank at the end.
    for (; i + 4 <= u.length(); i += 4) {
        out.append(u, i, 4);
        out.append(u' ');
    }
    out.append(u, i, u.length() - i);  // the rest, empty for twelve
    return utf8(out);
}

std::string RuzVerify::_maskName(const std::string& text)
{
    icu::UnicodeString u = u16(text);
    const int32_t n = u.length();
    if (n < 2) return text;
    // "abcde" becomes "ab*de", and "abc" becomes "a**".
    const int32_t head = n >= 5 ? 2 : 1;
    const int32_t tail = n >= 5 ? 2 : 0;
    std::vector<bool> hidden(n, false);
    for (int32_t i = head; i < n - tail; ++i) hidden[i] = true;
    // A surrogate pair is shown whole or hidden whole.
    for (int32_t i = 0; i + 1 < n; ++i) {
        // In "a", U+1F600, "bcd" the first two units end in the middle of the pair, so both halves
        // are hidden and the result is "a***cd". A lone half could not be written as UTF-8.
        if (U16_IS_LEAD(u[i]) && U16_IS_TRAIL(u[i + 1]) && hidden[i] != hidden[i + 1]) hidden[i] = hidden[i + 1] = true;
    }
    icu::UnicodeString out;
    for (int32_t i = 0; i < n; ++i) out.append(hidden[i] ? char16_t(u'*') : u[i]);
    return utf8(out);
}

// Gives eight letters from A to Z, or fewer when the system call fails for a reason other than an
// interrupting signal.
std::string RuzVerify::getRandom8bitString()
{
    std::string out;
    while (out.size() < 8) {
        unsigned char bytes[16];
        ssize_t n = ::getrandom(bytes, sizeof bytes, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // 234 is the largest multiple of 26 below 256: higher bytes would
        // favour the first letters, so they are drawn again.
        for (ssize_t i = 0; i < n && out.size() < 8; ++i)
            if (bytes[i] < 234) out.push_back(static_cast<char>('A' + bytes[i] % 26));
    }
    return out;
}

int32_t RuzVerify::ASCIILength(const std::string& text)
{
    icu::UnicodeString u = u16(text);
    int32_t n = 0;
    for (int32_t i = 0; i < u.length(); ++i) {
        char16_t c = u.charAt(i);
        // Counts the non-zero bytes of each UTF-16 unit: "a" counts 1 and U+4E2D counts 2, while
        // U+4E00, whose low byte is zero, counts 1.
        n += (c & 0xFF) != 0;
        n += (c >> 8) != 0;
    }
    return n;
}

std::string RuzVerify::pinyin(const std::string& text)
{
    static std::mutex mu;
    static std::unique_ptr<icu::Transliterator> tr = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> t(icu::Transliterator::createInstance(
            icu::UnicodeString(u"Han-Latin; NFD; [:Nonspacing Mark:] Remove; NFC"), UTRANS_FORWARD, status));
        if (U_FAILURE(status)) t.reset();
        return t;
    }();
    icu::UnicodeString u = u16(text);
    if (tr) {
        // All callers share one transliterator, so they take turns using it.
        std::lock_guard<std::mutex> lock(mu);
        tr->transliterate(u);
    }
    // Joins the syllables, so U+4E2D U+56FD gives "zhongguo". Blanks from the input go as well,
    // even if the transliterator could not be created and the text is otherwise unchanged.
    u.findAndReplace(icu::UnicodeString(u" "), icu::UnicodeString());
    return utf8(u);
}
