/*
 * Checks that ZvParseJson accepts comments, and that cut-off, empty or too deeply nested text
 * gives false, a null value and an error text rather than an exception.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/json_util.h"

namespace {

TEST(JsonUtil, ParsesDocumentsWithComments)
{
    Json::Value v;
    ASSERT_TRUE(ZvParseJson("// note\n{\"a\":[1,2,{\"b\":\"c\"}]}", v));
    EXPECT_EQ(v["a"][2]["b"].asString(), "c");
}

TEST(JsonUtil, DeepNestingFailsWithoutThrowing)
{
    struct {
        std::string text;
        bool ok;
    } cases[] = {
        {std::string(kJsonMaxDepth - 1, '[') + std::string(kJsonMaxDepth - 1, ']'), true},
        {std::string(100000, '['), false},
        {std::string(5000, '{').insert(1, "\"a\":"), false},
        {"{\"a\":", false},
        {"", false},
    };
    for (auto& c : cases) {
        // Starts as 7, so the isNull check below proves that a failed parse overwrites the
        // caller's value.
        Json::Value v(7);
        std::string err;
        bool ok = true;
        EXPECT_NO_THROW(ok = ZvParseJson(c.text, v, &err));
        EXPECT_EQ(ok, c.ok) << c.text.substr(0, 20);
        if (!c.ok) {
            EXPECT_TRUE(v.isNull());
            EXPECT_FALSE(err.empty());
        }
    }
}

}  // namespace
