/*
 * Pins the settings model's defaults, its description text and its JSON form in both directions.
 * Two helpers turn a model into a plain record and compare it field by field, so a table row can
 * state a whole expected model. Failure has a fixed shape that callers can rely on: encode returns
 * false and leaves its output alone, decode returns null, and both fill in an error text.
 */
#include "app/foundation/settings/ruz_configuration_model.h"

#include <gtest/gtest.h>

namespace {

// Filled by position, both in values_of and in the tables: the fourth slot is the domain and the
// other nine are switches. Swapping two switches here would still compile but compare the wrong
// values.
struct Values {
    bool autoLogon, autoConnectAfterLogon, httpsVerify;
    std::string privateDomain;
    bool usePrivateDomain, autoLaunch, workBackground, proxyDetection, debugLog, advShow;
};

Values values_of(const RuzConfigurationModel& m)
{
    return {m.autoLogon(),      m.autoConnectAfterLogon(), m.httpsVerify(),    m.privateDomain(),
            m.usePrivateDomain(), m.autoLaunch(),          m.workBackground(), m.proxyDetection(),
            m.debugLog(),       m.advShow()};
}

// One check per field, so that a failure names the field that differs.
void expect_values(const RuzConfigurationModel& m, const Values& want)
{
    Values got = values_of(m);
    EXPECT_EQ(got.autoLogon, want.autoLogon);
    EXPECT_EQ(got.autoConnectAfterLogon, want.autoConnectAfterLogon);
    EXPECT_EQ(got.httpsVerify, want.httpsVerify);
    EXPECT_EQ(got.privateDomain, want.privateDomain);
    EXPECT_EQ(got.usePrivateDomain, want.usePrivateDomain);
    EXPECT_EQ(got.autoLaunch, want.autoLaunch);
    EXPECT_EQ(got.workBackground, want.workBackground);
    EXPECT_EQ(got.proxyDetection, want.proxyDetection);
    EXPECT_EQ(got.debugLog, want.debugLog);
    EXPECT_EQ(got.advShow, want.advShow);
}

// The switches that are off by default are usePrivateDomain, workBackground, debugLog and advShow.
const Values kDefaults{true, true, true, "", false, true, false, true, false, false};

TEST(ConfigurationModel, PlainConstructionIsAllFalseAndDefaultsFollowTheTable)
{
    RuzConfigurationModel plain;
    expect_values(plain, {false, false, false, "", false, false, false, false, false, false});
    expect_values(*RuzConfigurationModel::platformDefault(), kDefaults);
}

TEST(ConfigurationModel, DescriptionIsTheSnapshotText)
{
    auto model = RuzConfigurationModel::platformDefault();
    // The model's own setter leaves usePrivateDomain false, as the text below shows; it is the
    // manager's setter that ties the two together.
    model->setPrivateDomain("api.example.test");
    model->setDebugLog(true);
    EXPECT_EQ(model->description(),
              "RuzConfigurationModel {\n"
              "  autoLogon=true, autoConnectAfterLogon=true,\n"
              "  httpsVerify=true, privateDomain='api.example.test', usePrivateDomain=false,\n"
              "  autoLaunch=true, workBackground=false,\n"
              "  proxyDetection=true, debugLog=true,\n"
              "  advShow=false\n"
              "}");
}

TEST(ConfigurationModel, EncodingWritesAllTenKeysSortedAndPretty)
{
    auto model = RuzConfigurationModel::platformDefault();
    model->setPrivateDomain("私有.example.test");
    std::string text;
    ASSERT_TRUE(model->encode(&text));
    // Keys sort by byte value, so autoConnectAfterLogon precedes autoLaunch and autoLogon ('C'
    // before 'L', then 'a' before 'o'). Chinese text stays as UTF-8 instead of being escaped, and
    // the text ends with a newline.
    EXPECT_EQ(text,
              "{\n"
              "  \"advShow\" : false,\n"
              "  \"autoConnectAfterLogon\" : true,\n"
              "  \"autoLaunch\" : true,\n"
              "  \"autoLogon\" : true,\n"
              "  \"debugLog\" : false,\n"
              "  \"httpsVerify\" : true,\n"
              "  \"privateDomain\" : \"私有.example.test\",\n"
              "  \"proxyDetection\" : true,\n"
              "  \"usePrivateDomain\" : false,\n"
              "  \"workBackground\" : false\n"
              "}\n");
    auto back = RuzConfigurationModel::decode(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->description(), model->description());
}

TEST(ConfigurationModel, DomainThatIsNoUtf8HasNoFileForm)
{
    RuzConfigurationModel model;
    // The literal is split because a hex escape takes in as many hex digits as follow it, and b is
    // one of them.
    model.setPrivateDomain(std::string("a\xff" "b"));
    std::string text = "unchanged", error;
    EXPECT_FALSE(model.encode(&text, &error));
    EXPECT_EQ(text, "unchanged");
    EXPECT_FALSE(error.empty());
}

struct Accepted {
    const char* name;
    const char* text;
    Values want;
};

TEST(ConfigurationModel, ReadingRulesFillMissingAndNullFromTheDefaults)
{
    // Null counts as missing for that key alone: autoLogon null gives the default true, while the
    // false beside it is kept. A null domain becomes empty but usePrivateDomain true stays, so
    // decoding derives neither from the other.
    const Accepted cases[] = {
        {"empty object", "{}", kDefaults},
        {"only httpsVerify false", R"({"httpsVerify": false})",
         {true, true, false, "", false, true, false, true, false, false}},
        {"autoLogon null", R"({"autoLogon": null, "autoConnectAfterLogon": false})",
         {true, false, true, "", false, true, false, true, false, false}},
        {"domain null", R"({"privateDomain": null, "usePrivateDomain": true})",
         {true, true, true, "", true, true, false, true, false, false}},
        {"unknown key ignored", R"({"theme": "dark", "debugLog": true, "advShow": true})",
         {true, true, true, "", false, true, false, true, true, true}},
        {"all ten", R"({"autoLogon":false,"autoConnectAfterLogon":false,"httpsVerify":false,
                        "privateDomain":" x.test ","usePrivateDomain":true,"autoLaunch":false,
                        "workBackground":true,"proxyDetection":false,"debugLog":true,"advShow":true})",
         {false, false, false, " x.test ", true, false, true, false, true, true}},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto model = RuzConfigurationModel::decode(c.text, &error);
        ASSERT_TRUE(model) << error;
        expect_values(*model, c.want);
    }
}

TEST(ConfigurationModel, WrongTypesAndNoObjectRefuseTheWholeText)
{
    // The numbers 1 and 0 don't pass for Booleans, and one wrong type refuses the text even when
    // another key is valid. Whatever follows the closing brace is refused too, be it a comment or
    // a second object. The bytes C0 AF are an overlong form of '/', which UTF-8 forbids.
    const std::pair<const char*, std::string> cases[] = {
        {"Boolean as string", R"({"autoLogon": "yes", "httpsVerify": false})"},
        {"Boolean as 1", R"({"autoLogon": 1})"},
        {"Boolean as 0", R"({"autoLogon": 0})"},
        {"domain as number", R"({"privateDomain": 5})"},
        {"domain as Boolean", R"({"privateDomain": true})"},
        {"switch as object", R"({"advShow": {}})"},
        {"array", "[]"},
        {"array of an object", R"([{"autoLogon": true}])"},
        {"string", R"("text")"},
        {"empty", ""},
        {"blank", "  \n"},
        {"no JSON", "autoLogon=true"},
        {"comment", "{} // note"},
        {"trailing text", "{} {}"},
        {"cut short", R"({"autoLogon": tr)"},
        {"no UTF-8", std::string("{\"privateDomain\": \"a\xc0\xaf\"}")},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_EQ(RuzConfigurationModel::decode(text, &error), nullptr);
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
