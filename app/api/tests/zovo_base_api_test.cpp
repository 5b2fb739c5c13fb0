/*
 * Checks how replies, transport errors and request parameters pass through ZovoBaseApi, how
 * UrlDetail takes query strings apart and builds them, and which text RuzApiMgr picks for a failed
 * reply. Replies go through the fixture's Classify, which notes which of the two callbacks ran and
 * with what. The shown texts depend on the language set in the environment's bundle, so most
 * expected texts are fetched through the same lookup and not spelled out. The environment also
 * collects the log, which is searched after the calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "app/api/ruz_api_mgr.h"
#include "app/api/tests/api_test_env.h"
#include "app/api/zovo_base_api.h"

namespace {

// googletest makes a new fixture object for each test, so the bundle texts and languages set
// through one env object are not carried over in that object to the next test.
class BaseApi : public ::testing::Test {
protected:
    apitest::Env env;

    // Both flags start as false and are set by separate callbacks, so a handler that called
    // neither or both would show up as such.
    struct Result {
        bool success = false;
        bool failure = false;
        Json::Value reply;
        int64_t status = 0;
        std::string message;
    };
    // The callbacks write into a local that is returned right after the call, so this relies on
    // the handler calling them before it returns. A null response is allowed. The URL carries a
    // query only so that the log can be searched for it later.
    Result Classify(const std::optional<std::string>& body, const URLResponse* response)
    {
        Result r;
        ZovoBaseApi::handleApiResponseWithData(
            body, response, "https://h/p?secret=1",
            [&r](const Json::Value& reply) {
                r.success = true;
                r.reply = reply;
            },
            [&r](const Json::Value& reply, int64_t status, const std::string& message) {
                r.failure = true;
                r.reply = reply;
                r.status = status;
                r.message = message;
            });
        return r;
    }
};

TEST_F(BaseApi, EveryErrorStringOfTheTableHasItsKeyAndBothLanguagesATextForIt)
{
    const auto& t = ZovoBaseApi::errorStringTable();
    // The size is fixed on purpose: adding or removing an entry means changing this number and the
    // one below. The strings are all different, but keys may repeat, since two strings can lead to
    // one key, as the "empty_code" pair further down does.
    ASSERT_EQ(t.size(), 105u);
    std::set<std::string> strings, keys;
    for (const auto& [e, k] : t) {
        strings.insert(e);
        keys.insert(k);
        EXPECT_EQ(ZovoBaseApi::errorKeyForString(e), k);
        for (const char* lang : {"en", "zh-Hans"}) {
            env.bundle().SetLanguages({lang});
            // The lookup returns the key itself when a language has no text for it, so a result
            // that differs from the key proves that the text exists.
            EXPECT_NE(ZovoBaseApi::localized(k), k) << lang << " lacks " << k;
        }
    }
    // The loop ends with Chinese selected, so the language is put back before the remaining
    // lookups.
    env.bundle().SetLanguages({"en"});
    EXPECT_EQ(strings.size(), 105u);
    EXPECT_EQ(ZovoBaseApi::errorKeyForString("user/wrong_password"), "ZOVO_ERROR_USER_WRONG_PASSWORD");
    EXPECT_EQ(ZovoBaseApi::errorKeyForString("shield/frequent_requests"), "ZOVO_ERROR_FREQUENT_REQUESTS");
    EXPECT_EQ(ZovoBaseApi::errorKeyForString("user/exists_ris"), "ZOVO_ERROR_USER_EXISTS_RISK");
    EXPECT_EQ(ZovoBaseApi::errorKeyForString("shield/verify_empty_code"), ZovoBaseApi::errorKeyForString("verify/empty_code"));
    EXPECT_EQ(ZovoBaseApi::errorKeyForString("shield/captcha_verify_fail"), "ZOVO_ERROR_CAPTCHA_VERIFY_FAIL");
    EXPECT_EQ(ZovoBaseApi::errorKeyForString("user/nothing"), "");
    for (const char* k : {"ZOVO_ERROR_HTTP_400", "ZOVO_ERROR_HTTP_500", "ZOVO_ERROR_UNKNOWN"})
        EXPECT_NE(ZovoBaseApi::localized(k), k);
    // A key the table lacks is shown as itself.
    EXPECT_EQ(ZovoBaseApi::localized("ZOVO_ERROR_NOT_THERE"), "ZOVO_ERROR_NOT_THERE");
}

// Any status from 200 to 299 is a success, whatever the body is. Everything else fails, 304 and
// replies that are not HTTP included. A failure shows the text of its "error" string when the
// table knows it, and the general unknown text otherwise. The 500 row shows that the status alone
// does not select the HTTP 500 text.
TEST_F(BaseApi, RepliesAreClassifiedByStatus)
{
    const std::string unknown = ZovoBaseApi::localized("ZOVO_ERROR_UNKNOWN");
    const std::string http500 = ZovoBaseApi::localized("ZOVO_ERROR_HTTP_500");
    struct Row {
        const char* name;
        int64_t status;
        bool http;
        std::optional<std::string> body;
        bool success;
        std::string message;
        bool reply_is_object;
    };
    const Row rows[] = {
        {"200 JSON", 200, true, R"({"a":1})", true, "", true},
        {"204 empty", 204, true, "", true, "", false},
        {"2xx not JSON", 299, true, "<html>", true, "", false},
        {"304 with a body", 304, true, R"({"a":1})", false, unknown, true},
        {"not HTTP", 0, false, R"({"a":1})", false, unknown, true},
        {"401 wrong password", 401, true, R"({"error":"user/wrong_password"})", false,
         ZovoBaseApi::localized("ZOVO_ERROR_USER_WRONG_PASSWORD"), true},
        {"429 shield", 429, true, R"({"error":"shield/frequent_requests"})", false,
         ZovoBaseApi::localized("ZOVO_ERROR_FREQUENT_REQUESTS"), true},
        {"403 exists_ris", 403, true, R"({"error":"user/exists_ris"})", false,
         ZovoBaseApi::localized("ZOVO_ERROR_USER_EXISTS_RISK"), true},
        {"500 without error", 500, true, R"({"message":"x"})", false, unknown, true},
        {"400 error not text", 400, true, R"({"error":7})", false, unknown, true},
        {"502 array", 502, true, "[1,2]", false, unknown, false},
    };
    for (const Row& row : rows) {
        URLResponse resp;
        resp.isHTTP = row.http;
        resp.statusCode = row.status;
        Result r = Classify(row.body, &resp);
        EXPECT_EQ(r.success, row.success) << row.name;
        // Together with the line above, this demands exactly one of the two callbacks for each
        // row.
        EXPECT_EQ(r.failure, !row.success) << row.name;
        if (!row.success) {
            // Without HTTP there is no status to trust, so the failure is reported with 0.
            EXPECT_EQ(r.status, row.http ? row.status : 0) << row.name;
            EXPECT_EQ(r.message, row.message) << row.name;
        }
        // A body that is not a dictionary, such as "<html>" or [1,2], never reaches the caller as
        // an object, not even on success.
        EXPECT_EQ(r.reply.isObject(), row.reply_is_object) << row.name;
    }
    // No response at all counts as status 0.
    Result none = Classify(std::string("{}"), nullptr);
    EXPECT_TRUE(none.failure);
    EXPECT_EQ(none.status, 0);
    // A transport error: 500 and the 500 text.
    int64_t status = 0;
    std::string message;
    // The error's own code and text are not passed on: -1 and "net error" become status 500 with
    // its localized text, and the reply is null.
    ZovoBaseApi::handleApiError(HttpError{-1, "net error"}, "https://h/p",
                                [&](const Json::Value& reply, int64_t s, const std::string& m) {
                                    EXPECT_TRUE(reply.isNull());
                                    status = s;
                                    message = m;
                                });
    EXPECT_EQ(status, 500);
    EXPECT_EQ(message, http500);
    // The log lines name the URL without its query, and never the body.
    EXPECT_EQ(env.log().Count("secret"), 0u);
    EXPECT_GE(env.log().Count("[ZovoBaseApi] 响应: https://h/p | 状态码: 401"), 1u);
}

TEST_F(BaseApi, BodiesAreCompactJsonOrAFormWithItsOwnContentType)
{
    // Null and an empty dictionary both mean that there is no body, which differs from sending
    // "{}".
    EXPECT_FALSE(ZovoBaseApi::dataFromParameters(Json::Value()).has_value());
    EXPECT_FALSE(ZovoBaseApi::dataFromParameters(Json::Value(Json::objectValue)).has_value());
    Json::Value p(Json::objectValue);
    p["a"] = "x y";
    p["n"] = 1;
    EXPECT_EQ(ZovoBaseApi::dataFromParameters(p).value_or(""), R"({"a":"x y","n":1})");
    // A value the encoder cannot write: the form body, "&", "=" and "+" kept.
    Json::Value bad(Json::objectValue);
    bad["a"] = "1&b=2+3";
    // JSON has no way to write infinity, so the whole body falls back to the form. The
    // Content-Type passed in then has to be replaced, or it would no longer describe the body.
    bad["z"] = std::numeric_limits<double>::infinity();
    HttpHeaders h{{"Content-Type", "application/json"}};
    EXPECT_EQ(ZovoBaseApi::dataFromParameters(bad, &h).value_or(""), "a=1&b=2+3&z=inf");
    EXPECT_EQ(h["Content-Type"], "application/x-www-form-urlencoded");
    Json::Value latin(Json::objectValue);
    // These two bytes are not valid UTF-8 and cannot go into JSON either. In the form they are
    // percent-encoded byte by byte.
    latin["k"] = std::string("\xff\xfe");
    EXPECT_EQ(ZovoBaseApi::dataFromParameters(latin).value_or(""), "k=%FF%FE");
    EXPECT_EQ(ZovoBaseApi::prettyPrintDictionary(Json::Value()), "nil");
}

TEST_F(BaseApi, QueryStringHelpers)
{
    // A pair counts only if splitting it at "=" gives exactly two parts. "b" gives one and "c=2=3"
    // gives three, so both are left out.
    auto d = UrlDetail::getURLParametersDict("https://h/p?a=1&b&c=2=3");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(*d, (std::map<std::string, std::string>{{"a", "1"}}));
    EXPECT_FALSE(UrlDetail::getURLParametersDict("https://h/p").has_value());
    // The later of two equal names wins, and values are handed back still encoded: "%20" stays as
    // it is.
    auto dup = UrlDetail::getURLParametersDict("h?a=1&a=2&x=%20");
    EXPECT_EQ(*dup, (std::map<std::string, std::string>{{"a", "2"}, {"x", "%20"}}));
    Json::Value p(Json::objectValue);
    p["a"] = "1";
    p["b"] = "x y";
    // A scheme is put in front only when there is none, and values are appended without encoding,
    // so the space in "x y" remains.
    EXPECT_EQ(UrlDetail::urlWithHost("h", "/p", p), "http://h/p?a=1&b=x y");
    EXPECT_EQ(UrlDetail::urlWithHost("", "/p", p), "");
    EXPECT_EQ(UrlDetail::urlWithURLStr("https://h", Json::Value()), "https://h");
    EXPECT_EQ(UrlDetail::urlWithURLStr("h/q", p), "http://h/q?a=1&b=x y");
}

// Rule E: which text a failed reply shows.
TEST_F(BaseApi, FailedReplyTextPrefersKnownCodeThenErrorThenMessage)
{
    // The texts are stored under a prefix followed by the code or the error string. 1002 and 77
    // get none, which makes them the unknown codes of the rows below.
    env.bundle().SetString("en", "RUZ_API_ERROR_1001", "code text");
    env.bundle().SetString("en", "RUZ_API_ERROR_0", "zero text");
    env.bundle().SetString("en", "RUZ_API_ERROR_bad/thing", "error text");
    auto J = [](const char* s) {
        Json::Value v;
        Json::Reader().parse(s, v);
        return v;
    };
    struct Row {
        const char* name;
        Json::Value reply;
        const char* want;
    };
    // A text code is read as its leading number, so "1001x" finds the text of 1001. "abc" reads as
    // 0 and gets a text only because one was set for 0 above. An empty message counts as none and
    // leads to the failure's own text.
    const Row rows[] = {
        {"known code", J(R"({"code":1001,"message":"m"})"), "code text"},
        {"unknown code, message", J(R"({"code":1002,"message":"m"})"), "m"},
        {"unknown code, known error", J(R"({"code":1002,"error":"bad/thing","message":"m"})"), "error text"},
        {"code as text", J(R"({"code":"1001x"})"), "code text"},
        {"code text not a number", J(R"({"code":"abc"})"), "zero text"},
        {"no code: the failure's own", J(R"({"message":""})"), "base"},
        {"not an object", J("[1]"), "base"},
        {"nothing", Json::Value(), "base"},
        {"empty message", J(R"({"code":77,"message":""})"), "base"},
    };
    for (const Row& r : rows) EXPECT_EQ(RuzApiMgr::errorTextForReply(r.reply, 400, "base"), r.want) << r.name;
    EXPECT_GE(env.log().Count("L569"), 1u);
    EXPECT_GE(env.log().Count("L582"), 1u);
    EXPECT_GE(env.log().Count("L594"), 1u);
}

}  // namespace
