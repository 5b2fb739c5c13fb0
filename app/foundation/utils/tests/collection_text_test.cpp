/*
 * Pins the text form of JSON collections and the forgiving conversions from a JSON value to
 * numbers, flags and strings. The text form is checked against literal texts and against
 * reference(), a slower builder that indents each nested text again at every level. The literals
 * guard the details both builders could share, while the deep test relies on the reference alone.
 * The conversions are checked by one table that runs each value through four accessors.
 */
#include "app/foundation/utils/collection_text.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <limits>

namespace {

// EXPECT is used because ASSERT works only in functions returning void; after a failed parse the
// test goes on with whatever `v` holds.
Json::Value parse(const std::string& text)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errs;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errs)) << errs;
    return v;
}

// The form built the way the collections' own text is defined: each nested
// collection's text with every line feed replaced by a line feed and a tab.
std::string reference(const Json::Value& v)
{
    auto element = [](const Json::Value& e) {
        if (e.isArray() || e.isObject()) {
            std::string inner = reference(e), out;
            // Each level adds one tab after every line feed, so depth builds up by itself:
            // "[\n\t2\n]" becomes "[\n\t\t2\n\t]" inside another list. Line feeds within strings
            // are shifted as well.
            for (char c : inner) out += c == '\n' ? std::string("\n\t") : std::string(1, c);
            return out;
        }
        if (e.isString()) return "\"" + e.asString() + "\"";
        // Numbers, booleans and null come from the function under test, so only the literal cases
        // check those.
        return descriptionWithLocale(e);
    };
    std::string out;
    if (v.isArray()) {
        out = "[\n";
        for (Json::ArrayIndex i = 0; i < v.size(); ++i)
            out += "\t" + element(v[i]) + (i + 1 < v.size() ? ",\n" : "\n");
        return out + "]";
    }
    out = "{\n";
    // Member names come back sorted, which is why {"b":1,"a":2} is written with a first.
    auto names = v.getMemberNames();
    for (size_t i = 0; i < names.size(); ++i)
        out += "\t" + names[i] + " = " + element(v[names[i]]) + (i + 1 < names.size() ? ";\n" : "\n");
    return out + "}";
}

TEST(CollectionText, EdgeCasesGolden)
{
    struct Case {
        const char* json;
        const char* text;
    } cases[] = {
        {"[]", "[\n]"},
        {"{}", "{\n}"},
        {R"(["a","b"])", "[\n\t\"a\",\n\t\"b\"\n]"},
        {R"({"b":1,"a":2})", "{\n\ta = 2;\n\tb = 1\n}"},
        {R"({"k":null})", "{\n\tk = \n}"},
        {R"([true,false,null,1.5,-3,3.0])", "[\n\t1,\n\t0,\n\t,\n\t1.5,\n\t-3,\n\t3\n]"},
        {R"([{"x":"y"}])", "[\n\t{\n\t\tx = \"y\"\n\t}\n]"},
        {R"({"a":[1,[2]]})", "{\n\ta = [\n\t\t1,\n\t\t[\n\t\t\t2\n\t\t]\n\t]\n}"},
        // A line feed inside a string of a nested collection is indented too,
        // one at the top level is not.
        {R"(["p\nq",["r\ns"]])", "[\n\t\"p\nq\",\n\t[\n\t\t\"r\n\ts\"\n\t]\n]"},
    };
    for (const auto& c : cases) {
        Json::Value v = parse(c.json);
        EXPECT_EQ(descriptionWithLocale(v), c.text) << c.json;
        EXPECT_EQ(descriptionWithLocale(v), reference(v)) << c.json;
    }
}

TEST(CollectionText, SetsAndDescriptionHeader)
{
    Json::Value list = parse(R"(["z","a"])");
    // A set keeps the order of its list: "z" stays ahead of "a".
    EXPECT_EQ(descriptionWithLocale(JsonSet{list}), "{(\n\t\"z\",\n\t\"a\"\n)}");
    EXPECT_EQ(descriptionWithLocale(JsonSet{Json::Value(Json::arrayValue)}), "{(\n)}");

    std::string d = description(list);
    char head[64];
    // The header carries the address of the value passed in, so it must be taken from `list`
    // itself and not from a copy.
    std::snprintf(head, sizeof head, "<Json::Value %p> ", static_cast<const void*>(&list));
    EXPECT_EQ(d, head + descriptionWithLocale(list));
    // The address of the temporary is not known here, so only the start of the text is compared.
    EXPECT_EQ(description(JsonSet{list}).rfind("<JsonSet 0x", 0), 0u);
    EXPECT_EQ(description(Json::Value()), "");
    EXPECT_EQ(description(Json::Value("t")), "t");
}

// A deep and wide value: the one-pass form equals the replacement form.
TEST(CollectionText, DeepNestingMatchesReplacementForm)
{
    Json::Value v(Json::arrayValue);
    // `at` points to the innermost list. Each of the 40 rounds adds a string and an object holding
    // a new list, then moves into the stored copy, giving 80 nested levels below the top.
    Json::Value* at = &v;
    for (int i = 0; i < 40; ++i) {
        (*at).append("s\n" + std::to_string(i));
        Json::Value obj(Json::objectValue);
        obj["k" + std::to_string(i)] = Json::Value(Json::arrayValue);
        at = &(*at).append(obj)["k" + std::to_string(i)];
    }
    EXPECT_EQ(descriptionWithLocale(v), reference(v));
}

TEST(NullSafeAccessors, AnswerEveryKindWithoutThrowing)
{
    Json::Value object = parse(R"({"a":1})");
    // Texts are read up to the first character that does not fit: "  -7.5e1z" gives -7 as an
    // integer, which stops at the dot, but -75.0 as a real, which takes the exponent. Its length
    // is 9, spaces and z included. "yes" is true although its number is 0. Integers out of range
    // stop at the limit of int64_t.
    struct Case {
        Json::Value value;
        int64_t integer;
        bool flag;
        double real;
        uint64_t len;
    } cases[] = {
        {Json::Value(), 0, false, 0.0, 0},
        {Json::Value("12ab"), 12, true, 12.0, 4},
        {Json::Value("x"), 0, false, 0.0, 1},
        {Json::Value("  -7.5e1z"), -7, true, -75.0, 9},
        {Json::Value("yes"), 0, true, 0.0, 3},
        {Json::Value("0"), 0, false, 0.0, 1},
        {Json::Value("中文"), 0, false, 0.0, 2},
        {Json::Value("99999999999999999999"), std::numeric_limits<int64_t>::max(), true, 1e20, 20},
        {Json::Value(true), 1, true, 1.0, 0},
        {Json::Value(false), 0, false, 0.0, 0},
        {Json::Value(3.7), 3, true, 3.7, 0},
        {Json::Value(-1e300), std::numeric_limits<int64_t>::min(), true, -1e300, 0},
        {object, 0, false, 0.0, 0},
        {Json::Value(Json::arrayValue), 0, false, 0.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toStyledString());
        EXPECT_EQ(integerValue(c.value), c.integer);
        EXPECT_EQ(boolValue(c.value), c.flag);
        EXPECT_DOUBLE_EQ(doubleValue(c.value), c.real);
        EXPECT_EQ(length(c.value), c.len);
    }
    EXPECT_EQ(intValue(Json::Value("99999999999")), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(intValue(Json::Value(-1e300)), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(intValue(Json::Value(3.7)), 3);
    EXPECT_FLOAT_EQ(floatValue(Json::Value("2.5")), 2.5f);
    // Unlike the integer accessors, this one does not stop at the largest finite value: 1e300
    // becomes infinity.
    EXPECT_EQ(floatValue(Json::Value(1e300)), std::numeric_limits<float>::infinity());
    EXPECT_EQ(stringValue(Json::Value()), "");
    EXPECT_EQ(stringValue(object), "");
    EXPECT_EQ(stringValue(Json::Value(12)), "12");
    // Length counts UTF-16 units, so one character beyond U+FFFF counts as 2.
    EXPECT_EQ(length(Json::Value("😀")), 2u);
}

}  // namespace
