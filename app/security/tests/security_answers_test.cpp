/*
 * Checks, on plain JSON replies without a server, how the app reads account answers. Each test
 * runs a table of reply texts through AnswerJson into one of the parsers and prints the offending
 * text when a case fails. Bind answers are sorted by whose id they name, a refused number is
 * recognised by its code together with its token, and history replies become lists of entries.
 * Values of the wrong type must give a plain result, not an error.
 */
#include <gtest/gtest.h>

#include "app/security/ruz_entry_history.h"
#include "app/security/security_answers.h"

namespace {

Json::Value AnswerJson(const char* text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

// A text nick counts as bound when the id in the answer is the asker's own, here "alice-vpn". Code
// 202002 with another's id means bound elsewhere, whether the code comes as a number or as text.
// With a null id it means nothing.
TEST(SecurityAnswers, BindAnswersAskOnlyWhenTheyNameTheOtherAccount)
{
    using security_answers::BindAnswer;
    struct Case {
        const char* answer;
        BindAnswer want;
    };
    for (const Case& c : {
             Case{R"({"code":202002})", BindAnswer::kNothing},                        // no "vpnid": nothing asked
             Case{R"({"nick":"W","vpnid":"bob-vpn","code":1})", BindAnswer::kNothing},  // another's, another code
             Case{R"({"nick":"W","vpnid":"alice-vpn"})", BindAnswer::kBound},
             Case{R"({"nick":null,"vpnid":"alice-vpn"})", BindAnswer::kNothing},
             Case{R"({"code":202002,"vpnid":"bob-vpn"})", BindAnswer::kBoundElsewhere},
             Case{R"({"code":"202002","vpnid":"bob-vpn"})", BindAnswer::kBoundElsewhere},
             Case{R"({"code":202002.0,"vpnid":null})", BindAnswer::kNothing},
             Case{R"(["nick"])", BindAnswer::kNothing},
             Case{R"("text")", BindAnswer::kNothing},
         })
        EXPECT_EQ(security_answers::ClassifyBindAnswer(AnswerJson(c.answer), "alice-vpn"), c.want) << c.answer;
    // An account without its own id never counts a nick as its own.
    EXPECT_EQ(security_answers::ClassifyBindAnswer(AnswerJson(R"({"nick":"W","vpnid":""})"), ""), BindAnswer::kNothing);
}

// The case without "vpnid" shows that code and token alone decide. 1e300 and the 22-digit text lie
// beyond the integer range and must read as some other code.
TEST(SecurityAnswers, ANumberBoundElsewhereNeedsItsToken)
{
    struct Case {
        const char* reply;
        bool elsewhere;
    };
    for (const Case& c : {Case{R"({"code":400037,"token":"t","vpnid":"bob-vpn"})", true},
                          Case{R"({"code":"400037","token":"t"})", true}, Case{R"({"code":400037,"token":""})", false},
                          Case{R"({"code":400037})", false}, Case{R"({"code":400038,"token":"t"})", false},
                          Case{R"({"code":1e300,"token":"t"})", false}, Case{R"({"code":"4000370000000000000000","token":"t"})", false},
                          Case{R"([400037])", false}})
        EXPECT_EQ(security_answers::IsBoundElsewhere(security_answers::BindedInfo(AnswerJson(c.reply), "139")),
                  c.elsewhere)
            << c.reply;
    // BindedInfo adds the number asked for to the reply, and does so even when the reply is null.
    const Json::Value info = security_answers::BindedInfo(AnswerJson(R"({"code":400037,"token":"t"})"), "13900000009");
    EXPECT_EQ(info["mobile"].asString(), "13900000009");
    EXPECT_EQ(info["token"].asString(), "t");
    EXPECT_EQ(security_answers::BindedInfo(AnswerJson("null"), "1")["mobile"].asString(), "1");
}

TEST(SecurityAnswers, HistoryListsReadWhatTheyCanAndSkipTheRest)
{
    struct Case {
        const char* reply;
        size_t entries;
    };
    // In [1,"x",null,{}] the empty object still counts as an entry, hence 1. A bare array gives 0,
    // as the entries must sit under "list".
    for (const Case& c : {Case{R"({})", 0}, Case{R"({"list":null})", 0}, Case{R"({"list":{"a":1}})", 0},
                          Case{R"({"list":[1,"x",null,{}]})", 1}, Case{R"([{"clientip":"1"}])", 0},
                          Case{R"({"list":[{"clientip":"1"},{"clientip":"2"}]})", 2}})
        EXPECT_EQ(RuzEntryHistory::listFromReply(AnswerJson(c.reply)).size(), c.entries) << c.reply;
    const auto list = RuzEntryHistory::listFromReply(AnswerJson(
        R"({"list":[{"member":"alice-vpn","clientip":"127.0.0.1","location":null,"logintime":12,"extra":"x"}]})"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].member, "alice-vpn");
    EXPECT_EQ(list[0].clientip, "127.0.0.1");
    EXPECT_EQ(list[0].location, "");   // null: unset
    EXPECT_EQ(list[0].logintime, "");  // not text: unset
}

}  // namespace
