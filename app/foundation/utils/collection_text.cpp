/*
 * Turns jsoncpp values into indented text and reads them leniently as numbers, booleans and
 * lengths. For text, a Writer walks the collection recursively and appends to one string;
 * description() puts a type name and an address in front. The readers switch on the value's type,
 * send strings through small prefix parsers, clamp integers that are out of range, and give zero,
 * false or an empty string for types they cannot read.
 */
#include "app/foundation/utils/collection_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// The order of the checks matters: booleans become "1" or "0", and isInt64 also accepts a real
// without a fraction, so 3.0 gives "3". The unsigned check catches integers above the int64
// maximum.
std::string number_text(const Json::Value& v)
{
    if (v.isBool()) return v.asBool() ? "1" : "0";
    if (v.isInt64()) return std::to_string(v.asInt64());
    if (v.isUInt64()) return std::to_string(v.asUInt64());
    char buf[64];
    double d = v.asDouble();
    // Gives the shortest digits that read back as the same double, so 2.5 stays "2.5". No NUL is
    // written; r.ptr marks the end.
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// The plain text of a value that is no collection.
std::string scalar_text(const Json::Value& v)
{
    switch (v.type()) {
    case Json::nullValue: return {};
    case Json::stringValue: {
        const char* b = nullptr;
        const char* e = nullptr;
        // Taken as a range, so a string with NUL bytes inside is kept whole.
        v.getString(&b, &e);
        return b ? std::string(b, e) : std::string();
    }
    case Json::booleanValue:
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue: return number_text(v);
    default: return {};
    }
}

// Writes the text of a collection at `depth`: a collection nested d levels
// deep is indented by d tabs after every line feed of its text, the line
// feeds inside its strings and keys included, which is what replacing each
// line feed with a line feed and a tab once per enclosing level gives.
class Writer {
public:
    // Keeps a reference only, so the string must outlive the writer.
    explicit Writer(std::string& out) : out_(out) {}

    // Copies whole runs up to each line feed and puts the tabs after it: "a\nb" at depth 2 becomes
    // "a\n\t\tb". The first line gets no indent here.
    void text(std::string_view s, int depth)
    {
        size_t start = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '\n') continue;
            out_.append(s.data() + start, i + 1 - start);
            out_.append(static_cast<size_t>(depth), '\t');
            start = i + 1;
        }
        out_.append(s.data() + start, s.size() - start);
    }

    void element(const Json::Value& v, int depth)
    {
        if (v.isArray() || v.isObject()) {
            // One level deeper for the lines that follow; the opening bracket stays on the line of
            // its key or tab.
            collection(v, depth + 1);
        } else if (v.isString()) {
            // Strings are quoted only as elements, and quotes or backslashes inside them are not
            // escaped. A null element writes nothing, which leaves "a = ;" when a member follows.
            text("\"", depth);
            text(scalar_text(v), depth);
            text("\"", depth);
        } else {
            text(scalar_text(v), depth);
        }
    }

    // The caller's depth covers the enclosing levels and each member adds one tab of its own, so
    // {"a":{"b":1}} gives "{\n\ta = {\n\t\tb = 1\n\t}\n}".
    void collection(const Json::Value& v, int depth)
    {
        if (v.isArray()) {
            list(v, "[", ",", "]", depth);
            return;
        }
        text("{\n", depth);
        // jsoncpp keeps members in ascending key order already.
        auto names = v.getMemberNames();
        for (size_t i = 0; i < names.size(); ++i) {
            text("\t", depth);
            text(names[i], depth);
            text(" = ", depth);
            element(v[names[i]], depth);
            // The semicolon separates members, so the last one has none.
            text(i + 1 < names.size() ? ";\n" : "\n", depth);
        }
        text("}", depth);
    }

    // Serves arrays and sets, which differ in their brackets: [1,2] gives "[\n\t1,\n\t2\n]".
    void list(const Json::Value& v, std::string_view open, std::string_view sep, std::string_view close,
              int depth)
    {
        text(open, depth);
        text("\n", depth);
        // Anything but an array is written as an empty list, which also keeps the index access
        // below to arrays.
        Json::ArrayIndex n = v.isArray() ? v.size() : 0;
        for (Json::ArrayIndex i = 0; i < n; ++i) {
            text("\t", depth);
            element(v[i], depth);
            if (i + 1 < n) text(sep, depth);
            text("\n", depth);
        }
        text(close, depth);
    }

private:
    std::string& out_;
};

std::string with_header(const char* type, const void* self, const std::string& body)
{
    char head[96];
    // Only the short header goes through the fixed buffer; the body is appended as a string and
    // may have any length.
    std::snprintf(head, sizeof head, "<%s %p> ", type, self);
    return head + body;
}

// Strings read as NSString's number accessors do: blanks skipped, then the
// longest decimal prefix.
int64_t text_integer(const std::string& s)
{
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f'))
        ++i;
    bool neg = false;
    // Takes at most one sign and steps past it, so "-12ab" reads -12 while "--5" finds no digit
    // and reads 0.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    // The magnitude is gathered unsigned because that of the int64 minimum is one more than the
    // int64 maximum.
    uint64_t acc = 0;
    bool overflow = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        unsigned d = static_cast<unsigned>(s[i] - '0');
        // Tests before multiplying, as unsigned arithmetic would wrap unnoticed. With acc at
        // 1844674407370955161 a digit 5 still fits, giving exactly the maximum, and a digit 6 does
        // not.
        if (acc > (std::numeric_limits<uint64_t>::max() - d) / 10) {
            overflow = true;
            break;
        }
        acc = acc * 10 + d;
    }
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (neg) {
        if (overflow || acc > kMax + 1) return std::numeric_limits<int64_t>::min();
        // The minimum is returned by name, since its magnitude does not fit int64_t and could not
        // be negated there.
        return acc == kMax + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(acc);
    }
    if (overflow || acc > kMax) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(acc);
}

double text_double(const std::string& s)
{
    // strtod also reads "inf", "nan" and hexadecimal forms, which a reply
    // field meant as a decimal number never carries: keep to decimal digits.
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f'))
        ++i;
    size_t j = i;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    // Counts digits on both sides of the point, so ".5" and "5." are read while "." and "+" give
    // 0.
    size_t digits = 0;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++digits;
    if (j < s.size() && s[j] == '.') {
        ++j;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++digits;
    }
    if (digits == 0) return 0.0;
    if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        // The exponent is taken only when a digit follows it: "2e3" reads 2000, but "1e+" stops
        // after the 1.
        size_t k = j + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        size_t e0 = k;
        while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
        if (k > e0) j = k;
    }
    // strtod sees just the checked prefix, so "0x10" ends at its first 0 and reads as zero.
    std::string prefix = s.substr(i, j - i);
    return std::strtod(prefix.c_str(), nullptr);
}

// Out-of-range casts are undefined, so the limits are tested first. The comparison is >= because
// the int64 maximum rounds up to 2^63 as a double, which no longer fits. NaN gives 0, and the cast
// cuts towards zero: -2.9 becomes -2.
template <typename T>
T clamp_double(double d)
{
    if (std::isnan(d)) return 0;
    if (d >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    if (d <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    return static_cast<T>(d);
}

}  // namespace

std::string descriptionWithLocale(const Json::Value& value)
{
    // A scalar at the top level comes out bare, without the quotes it would get inside a
    // collection.
    if (!value.isArray() && !value.isObject()) return scalar_text(value);
    std::string out;
    Writer(out).collection(value, 0);
    return out;
}

std::string descriptionWithLocale(const JsonSet& set)
{
    std::string out;
    Writer(out).list(set.items, "{(", ",", ")}", 0);
    return out;
}

std::string description(const Json::Value& value)
{
    // The address is that of the object passed in, so equal values print different headers.
    if (value.isArray()) return with_header("Json::Value", &value, descriptionWithLocale(value));
    if (value.isObject()) return with_header("Json::Value", &value, descriptionWithLocale(value));
    return scalar_text(value);
}

std::string description(const JsonSet& set)
{
    return with_header("JsonSet", &set.items, descriptionWithLocale(set));
}

int64_t integerValue(const Json::Value& v)
{
    switch (v.type()) {
    case Json::booleanValue: return v.asBool() ? 1 : 0;
    case Json::intValue: return v.asInt64();
    case Json::uintValue:
        return v.asUInt64() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : static_cast<int64_t>(v.asUInt64());
    case Json::realValue: return clamp_double<int64_t>(v.asDouble());
    case Json::stringValue: return text_integer(scalar_text(v));
    default: return 0;
    }
}

int32_t intValue(const Json::Value& v)
{
    if (v.type() == Json::realValue) return clamp_double<int32_t>(v.asDouble());
    // Everything but reals goes through 64 bits and is then clamped, so the string "3000000000"
    // gives 2147483647 and not a wrapped number.
    int64_t n = integerValue(v);
    if (n > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (n < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(n);
}

bool boolValue(const Json::Value& v)
{
    switch (v.type()) {
    case Json::booleanValue: return v.asBool();
    case Json::intValue: return v.asInt64() != 0;
    case Json::uintValue: return v.asUInt64() != 0;
    case Json::realValue: return v.asDouble() != 0.0;
    case Json::stringValue: {
        std::string s = scalar_text(v);
        // Skips blanks, one sign and leading zeros, then judges by the next character alone:
        // "-007" and "yes" are true, "0", "no" and "0.5" are false.
        size_t i = 0;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        while (i < s.size() && s[i] == '0') ++i;
        if (i >= s.size()) return false;
        char c = s[i];
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    default: return false;
    }
}

double doubleValue(const Json::Value& v)
{
    switch (v.type()) {
    case Json::booleanValue: return v.asBool() ? 1.0 : 0.0;
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue: return v.asDouble();
    case Json::stringValue: return text_double(scalar_text(v));
    default: return 0.0;
    }
}

float floatValue(const Json::Value& v)
{
    // NaN passes both range checks and stays NaN.
    double d = doubleValue(v);
    // A double beyond float's range does not convert; it reads as infinite.
    if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// Counts UTF-16 code units from the lead bytes of the UTF-8 text: forms of one to three bytes
// count 1, a four-byte form 2. Values that are not strings have length 0.
uint64_t length(const Json::Value& v)
{
    if (!v.isString()) return 0;
    std::string s = scalar_text(v);
    uint64_t units = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        units += c >= 0xF0 ? 2 : 1;        // a four-byte form is a surrogate pair
    }
    return units;
}

// Gives strings unquoted and true as "1"; null, arrays and objects give an empty string.
std::string stringValue(const Json::Value& v)
{
    return scalar_text(v);
}
