// The advert campaign records as the campaign service's replies fill them:
// the lenient conversions, the misspelt position key, nested lists, the
// first media, the archive form and the dictionary the JSON callers read.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "app/api/advertising/zovo_advertising_model.h"
#include "base/json_util.h"

namespace {

// Parses one test document. A text that does not parse is recorded as a failure with the text
// printed, but the test goes on with whatever value the parser left.
Json::Value AdJson(const std::string& s)
{
    Json::Value v;
    EXPECT_TRUE(ZvParseJson(s, v)) << s;
    return v;
}

}  // namespace

TEST(AdvertisingModel, IntegerConversionTable)
{
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        // JSON source text, not the value itself: a string case carries its own escaped quotes, so
        // 3 and "3" stay two different inputs.
        const char* json;
        int64_t want;
    } cases[] = {
        {"3", 3},           {"\"3\"", 3},       {"\"3.7\"", 3},   {"\"abc\"", 0},   {"\"  -12x\"", -12},
        {"\"+7\"", 7},      {"3.9", 3},         {"-3.9", -3},     {"true", 1},      {"null", 0},
        {"[1]", 0},         {"{}", 0},          {"\"\"", 0},      {"1e300", kMax},  {"-1e300", kMin},
        {"18446744073709551615", kMax},         {"\"99999999999999999999\"", kMax},
        {"\"-99999999999999999999\"", kMin},    {"\"-9223372036854775808\"", kMin},
        {"\"9223372036854775807\"", kMax},
    };
    for (const Case& c : cases) {
        // The case becomes the single element of an array, so the document has a container at its
        // root even when the case is a bare number, true or null.
        Json::Value wrapped = AdJson(std::string("[") + c.json + "]");
        EXPECT_EQ(integerValueFromObject(wrapped[0]), c.want) << c.json;
    }
}

// Each row gives one reply and a predicate over the model read from it. Together they fix the
// lenient reading: the correctly spelt position key wins over the misspelt one, a value of the
// wrong kind leaves its field unset, and list elements that are not dictionaries are dropped.
TEST(AdvertisingModel, ReadingTable)
{
    struct Case {
        const char* json;
        const char* what;
        std::function<bool(const ZovoAdvertisingModel&)> check;
    } cases[] = {
        {R"({"postition": {"position_key": "A"}})", "postition alone",
         [](const ZovoAdvertisingModel& c) { return c.position && c.position->position_key == "A"; }},
        {R"({"postition": {"position_key": "A"}, "position": {"position_key": "B"}})", "both keys",
         [](const ZovoAdvertisingModel& c) { return c.position && c.position->position_key == "B"; }},
        {R"({"position": {"position_key": 12}})", "numeric key",
         [](const ZovoAdvertisingModel& c) { return c.position->position_key == "12"; }},
        {R"({"position": "x"})", "position no dictionary",
         [](const ZovoAdvertisingModel& c) { return c.position == nullptr; }},
        {R"({"is_loop": "true"})", "loop true", [](const ZovoAdvertisingModel& c) { return c.is_loop; }},
        {R"({"is_loop": "Yes"})", "loop Yes", [](const ZovoAdvertisingModel& c) { return c.is_loop; }},
        {R"({"is_loop": "1"})", "loop 1", [](const ZovoAdvertisingModel& c) { return c.is_loop; }},
        {R"({"is_loop": "false"})", "loop false", [](const ZovoAdvertisingModel& c) { return !c.is_loop; }},
        {R"({"is_loop": "no"})", "loop no", [](const ZovoAdvertisingModel& c) { return !c.is_loop; }},
        {R"({"is_loop": "0"})", "loop 0", [](const ZovoAdvertisingModel& c) { return !c.is_loop; }},
        {R"({"is_loop": [true]})", "loop array", [](const ZovoAdvertisingModel& c) { return !c.is_loop; }},
        {R"({"title": null})", "null title", [](const ZovoAdvertisingModel& c) { return !c.title; }},
        {R"({"advertisements": ["x", {}]})", "string skipped",
         [](const ZovoAdvertisingModel& c) {
             // The string leaves no placeholder behind, so the empty dictionary moves up to index
             // 0. It still makes an advert, with the id at its default of 0.
             return c.advertisements.size() == 1 && c.advertisements[0]->advertisement_id == 0;
         }},
        {R"({"advertisements": []})", "empty list", [](const ZovoAdvertisingModel& c) { return !c.advertisement(); }},
        {R"({"advertisements": {"a": 1}})", "list no array",
         [](const ZovoAdvertisingModel& c) { return c.advertisements.empty(); }},
        {R"({"advertisements": [{"level": "3"}, {"level": "3.7"}, {"level": "abc"}]})", "levels",
         [](const ZovoAdvertisingModel& c) {
             // Levels go by the same text rules as the integer table: "3.7" is cut to 3 and "abc"
             // becomes 0.
             return c.advertisements[0]->level == 3 && c.advertisements[1]->level == 3 && c.advertisements[2]->level == 0;
         }},
        {R"({"advertisements": [{"medias": [{"media_id": 1}, {"media_id": 2}, {"media_id": 3}]}]})", "first media",
         [](const ZovoAdvertisingModel& c) {
             // `media` must be the first entry of `medias`, while the list itself keeps all three
             // in reply order.
             auto a = c.advertisement();
             return a->medias.size() == 3 && a->media && a->media->media_id == 1;
         }},
        {R"({"advertisements": [{"title": "t"}]})", "no medias",
         [](const ZovoAdvertisingModel& c) { return c.advertisement()->media == nullptr; }},
        {R"({"advertisements": [{"timings": [1, 2]}]})", "timings array ignored",
         [](const ZovoAdvertisingModel& c) { return c.advertisement()->timings.isNull(); }},
        {R"({"advertisements": [{"timings": {"3": 4096}}]})", "timings kept",
         [](const ZovoAdvertisingModel& c) { return c.advertisement()->timings["3"].asInt64() == 4096; }},
        {R"({"advertisements": [{"rules": [{"column": "views_num", "child": [{"type": "or"}, 3]}, "x"]}]})",
         "rules nest",
         [](const ZovoAdvertisingModel& c) {
             // The stray 3 among the children and the stray "x" among the rules are both dropped,
             // so each list ends with one entry and the nested "or" rule sits at child 0.
             auto& r = c.advertisement()->rules;
             return r.size() == 1 && r[0]->column == "views_num" && r[0]->child.size() == 1 &&
                    r[0]->child[0]->type == "or";
         }},
    };
    for (const Case& c : cases) {
        ZovoAdvertisingModelPtr m = ZovoAdvertisingModel::modelWithDictionary(AdJson(c.json));
        // The predicates take a reference, so a null model has to stop the test here, before it is
        // dereferenced.
        ASSERT_TRUE(m) << c.what;
        EXPECT_TRUE(c.check(*m)) << c.what;
    }
    // A root that is no dictionary gives a null model rather than an empty one, whether it is an
    // array, a string or a number.
    EXPECT_FALSE(ZovoAdvertisingModel::modelWithDictionary(AdJson("[1]")));
    EXPECT_FALSE(ZovoAdvertisingModel::modelWithDictionary(Json::Value("x")));
    EXPECT_FALSE(ZovoAdvertisingMediasModel::modelWithDictionary(Json::Value(3)));
    // An empty dictionary is still a dictionary and makes a model; an empty array is refused, so
    // the kind of the value decides and not whether it has content.
    EXPECT_TRUE(ZovoAdvertisingTimingsModel::modelWithDictionary(Json::Value(Json::objectValue)));
    EXPECT_FALSE(ZovoAdvertisingTimingsModel::modelWithDictionary(Json::Value(Json::arrayValue)));
}

// Rules nest through `child`, so a reply could ask for any depth. Reading must keep the outer
// levels and drop what lies deeper, without refusing the campaign as a whole.
TEST(AdvertisingModel, DeepRulesAreCutAtTheLimit)
{
    std::string rule = R"({"column": "views_num"})";
    // Each pass wraps the text so far as the only child of a new rule. One rule and 60 passes give
    // a chain of 61, so kMaxRuleDepth has to stay below 61 for this input to be cut at all.
    for (int i = 0; i < 60; ++i) rule = R"({"column": "views_num", "child": [)" + rule + "]}";
    auto m = ZovoAdvertisingModel::modelWithDictionary(AdJson(R"({"advertisements": [{"rules": [)" + rule + "]}]}"));
    ASSERT_TRUE(m);
    int depth = 0;
    // Follows the first child down, which is the whole chain as each level has just one. The
    // outermost rule counts as 1, and the walk ends at the rule whose children were cut off.
    for (ZovoAdvertisingRulesModelPtr r = m->advertisement()->rules[0]; r; r = r->child.empty() ? nullptr : r->child[0])
        ++depth;
    EXPECT_EQ(depth, ZovoAdvertisingRulesModel::kMaxRuleDepth);
}

// Takes a filled campaign through archive() and unarchive() and compares both sides as
// dictionaries. A new field is covered only once toDictionary() writes it and the reply below sets
// it.
TEST(AdvertisingModel, ArchiveAndDictionaryKeepEveryField)
{
    auto m = ZovoAdvertisingModel::modelWithDictionary(AdJson(R"({
        "is_valid": true, "effective_time_ts": "100", "title": "c", "expire_time_ts": "200", "sort": 4,
        "type": "marketing", "interval_value": 1, "interval_unit": "d", "campaign_id": 9, "position_id": 8,
        "is_loop": true, "position": {"position_name": "n", "position_key": "RUZ_MAC_NOTICE", "position_id": 8},
        "advertisements": [{"advertisement_id": 17, "level": 2, "title": "a", "target": "_blank",
            "track_url": "https://t.test/1", "timings": {"3": 4096}, "timing_type_id": 1,
            "rules": [{"column": "views_num", "condition": "ge", "value": "3", "child": [{"type": "or"}]}],
            "medias": [{"media_id": 5, "content_type": "image/png", "width": 10, "height": 20,
                        "media_url": "https://img.test/a.png"}]}]})"));
    ASSERT_TRUE(m);
    // The account fields are set on the model by hand, as the reply does not carry them; they have
    // to survive the archive like the rest.
    m->userid = "alice";
    m->vpnid = "123";
    const std::string bytes = m->archive();
    std::string error;
    auto back = ZovoAdvertisingModel::unarchive(bytes, error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->toDictionary(), m->toDictionary());
    const Json::Value d = back->toDictionary();
    EXPECT_EQ(d["userid"].asString(), "alice");
    EXPECT_EQ(d["vpnid"].asString(), "123");
    // The dictionary also offers the first advert under "advertisement" and its first media under
    // "media", so these paths need no list index.
    EXPECT_EQ(d["advertisement"]["media"]["media_url"].asString(), "https://img.test/a.png");
    EXPECT_EQ(d["advertisement"]["target"].asString(), "_blank");
    EXPECT_EQ(d["advertisement"]["track_url"].asString(), "https://t.test/1");
    EXPECT_EQ(d["advertisement"]["rules"][0]["child"][0]["type"].asString(), "or");

    // Stored bytes become only the classes each key accepts.
    std::string swapped = bytes;
    // Has to match the archive's own spelling byte for byte, without spaces. If it were not found,
    // replace() would throw std::out_of_range on the npos position.
    const std::string from = "\"class\":\"ZovoAdvertisingMediasModel\"";
    swapped.replace(swapped.find(from), from.size(), "\"class\":\"ZovoAdvertisingRulesModel\"");
    // The class put in is a real model class, but not one that belongs under the media key.
    // Unarchiving must therefore check the class against the key, not just whether the name is
    // known.
    EXPECT_FALSE(ZovoAdvertisingModel::unarchive(swapped, error));
    EXPECT_FALSE(error.empty());
    // Well-formed JSON is not enough: an empty object holds no archived campaign and gives null.
    EXPECT_FALSE(ZovoAdvertisingModel::unarchive("{}", error));
}
