/*
 * Pins the two output forms of StdError, bracketed text and compact JSON, and what survives when
 * one error wraps another.
 */
#include <gtest/gtest.h>

#include "localauth/std_error.h"

namespace localauth {
namespace {

TEST(LocalAuthStdError, TextFormsWithAndWithoutMetadata)
{
    EXPECT_EQ(StdError::New("parameter/invalid", "timestamp error").Error(), "[parameter/invalid] timestamp error");
    StdError e = StdError::New("a/b", "m");
    e.SetMetadata(ordered_json{{"k", 1}});
    // Metadata stands as compact JSON in its own brackets between code and message.
    EXPECT_EQ(e.Error(), "[a/b] [{\"k\":1}] m");
}

TEST(LocalAuthStdError, JsonFormWritesCodeAlwaysAndOptionalMembersOnlyWhenSet)
{
    StdError e = StdError::New("parameter/invalid", "timestamp error");
    // The string code is written under "error", while "code" holds the numeric one, present even
    // at 0.
    EXPECT_EQ(Compact(e.ToJson()), R"({"error":"parameter/invalid","code":0,"message":"timestamp error"})");
    e.SetDescription("d").SetMetadata(ordered_json{{"x", "y"}}).SetStdCode(7);
    EXPECT_EQ(Compact(e.ToJson()),
              R"({"error":"parameter/invalid","code":7,"message":"timestamp error","description":"d","metadata":{"x":"y"}})");
}

TEST(LocalAuthStdError, FromErrorKeepsTheMessageAndReplacesTheCode)
{
    StdError inner = StdError::New("inner/code", "inner message");
    inner.SetStdCode(5);
    StdError outer = StdError::FromError("outer/code", inner);
    EXPECT_EQ(outer.GetCode(), "outer/code");
    EXPECT_EQ(outer.GetMessage(), "inner message");
    // The numeric code is carried over from the inner error; only the string code is replaced.
    EXPECT_EQ(outer.GetStdCode(), 5);
    // Wrapping a StdError yields two traces, whereas an error made from a plain string prints
    // none.
    EXPECT_EQ(outer.StackTraces().size(), 2u);
    StdError plain = StdError::FromError("unknown", std::string("some failure"));
    EXPECT_EQ(plain.GetMessage(), "some failure");
    EXPECT_EQ(plain.GetStdCode(), 0);
    EXPECT_EQ(plain.PrintStackTraces(), "");
}

}  // namespace
}  // namespace localauth
