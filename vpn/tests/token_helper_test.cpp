// Token payload reading and the validity rules of both token kinds.
#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <string>

#include "base/base64.h"
#include "base/clock.h"
#include "base/manual_clock.h"
#include "log_capture.h"
#include "vpn/vpn_token_helper.h"

namespace {

// Encodes the header and payload but adds the signature as given. The header's content does not
// affect the result: the table below also passes a plain "h" or "header" in its place, and those
// tokens parse.
std::string Dotted(const std::string& payload_json, const std::string& signature = "c2ln")
{
    return Base64Encode(R"({"alg":"HS256"})") + "." + Base64Encode(payload_json) + "." + signature;
}

// Two clocks meet in this record. created is the local time of receipt, while refresh_expires is
// on the server's clock like isa and exp, so a refresh life of one day with isa 1000 is written as
// 1000 + 86400.
VpnTokenInfo Pair(const std::string& token, uint64_t created = 5000, uint64_t refresh_expires = 90000)
{
    VpnTokenInfo info;
    info.strToken = token;
    info.strRefreshToken = "refresh-secret";
    info.nCreateTime = created;
    info.nRefreshTimeout = refresh_expires;
    return info;
}

// Base64 without the trailing '='. The payload used with it below has 35 bytes, two over a
// multiple of three, so there is one '=' to cut; a length divisible by three would test nothing.
std::string Unpadded(const std::string& text)
{
    std::string b = Base64Encode(text);
    while (!b.empty() && b.back() == '=') b.pop_back();
    return b;
}

// The token life is 4600 - 1000 = 3600 seconds. uid is negative, so a reader with an unsigned type
// would be noticed.
const std::string kFull =
    R"({"ser":"api.example:443","isa":1000,"exp":4600,"iss":"member-9","uid":-7,"ext":{"deviceid":"dev-1"}})";

class TokenHelper : public LogCapture {};

// The same pair goes through both helpers. The second one leaves iss, uid and device id at their
// empty defaults although the payload has them, so callers must not rely on those getters there.
TEST_F(TokenHelper, ParsesEveryPayloadMemberAndKeepsThePair)
{
    VpnTokenHelper h;
    VpnTokenInfo pair = Pair(Dotted(kFull));
    ASSERT_TRUE(h.Parse(pair));
    EXPECT_TRUE(h.IsParsed());
    EXPECT_EQ(h.GetTokenInfo(), pair);
    EXPECT_EQ(h.GetSer(), "api.example:443");
    EXPECT_EQ(h.GetIsa(), 1000u);
    EXPECT_EQ(h.GetExp(), 4600u);
    EXPECT_EQ(h.GetIss(), "member-9");
    EXPECT_EQ(h.GetUid(), -7);
    EXPECT_EQ(h.GetDeviceId(), "dev-1");
    EXPECT_TRUE(logged_has("[VpnTokenHelper] parse token success"));
    EXPECT_FALSE(h.IsZovoToken());

    VpnZovoTokenHelper z;
    ASSERT_TRUE(z.Parse(pair));
    EXPECT_TRUE(z.IsZovoToken());
    EXPECT_EQ(z.GetSer(), "api.example:443");
    EXPECT_EQ(z.GetExp(), 4600u);
    EXPECT_EQ(z.GetIss(), "") << "the maker-account helper reads only ser, isa and exp";
    EXPECT_EQ(z.GetUid(), 0);
    EXPECT_EQ(z.GetDeviceId(), "");
    EXPECT_TRUE(logged_has("[VpnZovoTokenHelper] parse token success"));
}

// The payload lies between the first and the last dot, or after the only one. Failures have two
// log lines: a token that yields no JSON gives "parse token fail", while JSON with a wrong type or
// range gives the other line.
TEST_F(TokenHelper, PayloadTable)
{
    struct Case {
        const char* name;
        std::string token;
        bool ok;
        std::string device_id;
        const char* line;  // logged on failure
        int zovo_ok = -1;  // when the maker helper, which skips "ext", differs
    };
    const std::string payload = Base64Encode(kFull);
    // isa and exp must fit an unsigned 32-bit value: 4294967295 is read, while 4294967296 and -1
    // are refused, not wrapped. The text "4600" is not converted to a number.
    const Case cases[] = {
        {"no separator", "headerpayloadsignature", false, "", "[VpnTokenHelper] parse token fail"},
        {"one separator: all after it", "header." + payload, true, "dev-1", nullptr},
        {"first to last separator", "h." + payload + ".sig", true, "dev-1", nullptr},
        {"not JSON", Dotted("not json"), false, "", "[VpnTokenHelper] parse token fail"},
        {"empty payload", "h..s", false, "", "[VpnTokenHelper] parse token fail"},
        {"text exp", Dotted(R"({"isa":1000,"exp":"4600"})"), false, "",
         "[VpnTokenHelper] occur extioption while parse token : "},
        {"negative isa", Dotted(R"({"isa":-1,"exp":4600})"), false, "",
         "[VpnTokenHelper] occur extioption while parse token : "},
        {"exp beyond 32 bits", Dotted(R"({"isa":1000,"exp":4294967296})"), false, "",
         "[VpnTokenHelper] occur extioption while parse token : "},
        {"isa beyond 32 bits", Dotted(R"({"isa":99999999999,"exp":4600})"), false, "",
         "[VpnTokenHelper] occur extioption while parse token : "},
        {"payload not an object", Dotted(R"([1,2])"), false, "",
         "[VpnTokenHelper] occur extioption while parse token : "},
        {"ext not an object", Dotted(R"({"isa":1,"exp":2,"ext":5})"), false, "",
         "[VpnTokenHelper] occur extioption while parse token : ", 1},
        {"no ext: empty device id", Dotted(R"({"isa":1000,"exp":4600})"), true, "", nullptr},
        {"device_token when deviceid is no text",
         Dotted(R"({"isa":1,"exp":2,"ext":{"deviceid":5,"device_token":"tok-dev"}})"), true, "tok-dev", nullptr},
        {"largest 32-bit times", Dotted(R"({"isa":4294967295,"exp":4294967295})"), true, "", nullptr},
        {"payload without padding", "h." + Unpadded(R"({"isa":1000,"exp":4600,"iss":"abc"})") + ".s", true, "",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VpnTokenHelper h;
        // Start from a good token, so that the checks after a failed second Parse can tell
        // "unchanged" from "cleared".
        ASSERT_TRUE(h.Parse(Pair(Dotted(kFull))));
        bool ok = h.Parse(Pair(c.token));
        EXPECT_EQ(ok, c.ok);
        if (ok) {
            EXPECT_EQ(h.GetDeviceId(), c.device_id);
            EXPECT_EQ(h.GetTokenInfo().strToken, c.token);
        } else {
            EXPECT_EQ(h.GetTokenInfo().strToken, Dotted(kFull)) << "a failed parse leaves the helper as it was";
            EXPECT_EQ(h.GetDeviceId(), "dev-1");
            EXPECT_TRUE(logged_has(c.line)) << logged();
        }
        VpnZovoTokenHelper z;
        // Below zero, the row's ok applies to both helpers. The row with "ext":5 sets 1, so the
        // plain helper must fail and this one must succeed.
        EXPECT_EQ(z.Parse(Pair(c.token)), c.zovo_ok < 0 ? c.ok : c.zovo_ok == 1);
    }
    // The captured log covers the whole loop, so one search here also finds what earlier rows
    // wrote.
    const std::string log = logged();
    EXPECT_TRUE(log.find("[VpnZovoTokenHelper] parse token fail") != std::string::npos);
    EXPECT_TRUE(log.find("[VpnZovoTokenHelper] occur extioption while parse token : ") != std::string::npos);
    EXPECT_EQ(log.find(payload), std::string::npos) << "no token text reaches the log";
    EXPECT_EQ(log.find("headerpayloadsignature"), std::string::npos);
    EXPECT_EQ(log.find("refresh-secret"), std::string::npos);
}

TEST_F(TokenHelper, APayloadOfManyKilobytesIsReadWhole)
{
    std::string big = R"({"pad":")" + std::string(5000, 'x') + R"(","isa":1000,"exp":4600,"iss":"tail"})";
    VpnTokenHelper h;
    ASSERT_TRUE(h.Parse(Pair(Dotted(big))));
    EXPECT_EQ(h.GetIss(), "tail");
    EXPECT_EQ(h.GetExp(), 4600u);
}

// The life is the difference of two server times, 4600 - 1000 = 3600, added to the local creation
// time. The plain helper takes off a margin of 120 seconds and the other one 60, so t + 3480 and t
// + 3540 are the last valid seconds. The refresh token follows the same sum with 86400.
TEST_F(TokenHelper, ValidityIsCountedFromTheLocalReceiptTime)
{
    const uint64_t T = 1700000000;
    VpnTokenHelper h;
    VpnZovoTokenHelper z;
    ASSERT_TRUE(h.Parse(Pair(Dotted(R"({"isa":1000,"exp":4600})"), T, 1000 + 86400)));
    ASSERT_TRUE(z.Parse(h.GetTokenInfo()));
    const int64_t t = static_cast<int64_t>(T);
    EXPECT_TRUE(h.IsTokenValidAt(t + 3480));
    EXPECT_FALSE(h.IsTokenValidAt(t + 3481));
    EXPECT_TRUE(z.IsTokenValidAt(t + 3540));
    EXPECT_FALSE(z.IsTokenValidAt(t + 3541));
    EXPECT_TRUE(h.IsRefreshTokenValidAt(t + 86400 - 120));
    EXPECT_FALSE(h.IsRefreshTokenValidAt(t + 86400 - 119));
    EXPECT_TRUE(z.IsRefreshTokenValidAt(t + 86400 - 60));
    EXPECT_FALSE(z.IsRefreshTokenValidAt(t + 86400 - 59));
}

// CalcRefreshInterval counts down to the border that IsTokenTimeout uses: 1 at T + 3479 and 0 at T
// + 3480, when the token is still valid. A result of 0 alone therefore does not mean that the
// token has timed out.
TEST_F(TokenHelper, TimeoutChecksReadTheProcessClock)
{
    const int64_t T = 1700000000;
    ManualClock clock(ManualClock::kStartTick, T);
    // Declared after the clock and so destroyed before it: the override ends while the clock still
    // exists.
    CScopedProcessClock scope(clock);
    VpnTokenHelper h;
    VpnZovoTokenHelper z;
    ASSERT_TRUE(h.Parse(Pair(Dotted(R"({"isa":1000,"exp":4600})"), T, 1000 + 86400)));
    ASSERT_TRUE(z.Parse(h.GetTokenInfo()));
    clock.SetUnixSeconds(T + 3480);
    EXPECT_FALSE(h.IsTokenTimeout());
    EXPECT_EQ(h.CalcRefreshInterval(), 0u) << "valid to the second, nothing left";
    clock.SetUnixSeconds(T + 3479);
    EXPECT_EQ(h.CalcRefreshInterval(), 1u);
    clock.SetUnixSeconds(T + 3481);
    EXPECT_TRUE(h.IsTokenTimeout());
    EXPECT_FALSE(z.IsTokenTimeout());
    clock.SetUnixSeconds(T + 3541);
    EXPECT_TRUE(z.IsTokenTimeout());
    EXPECT_FALSE(h.IsRefreshTokenTimeout());
}

// Parse accepts all these times, so its success says nothing about validity. A zero exp ends the
// token but not the refresh token, while a zero isa or creation time ends both, because both sums
// need them.
TEST_F(TokenHelper, ExpiryTable)
{
    // Adding the life to a creation time this large would overflow, as in INT64_MAX - 100 + 3600.
    // Such a token counts as expired instead of wrapping around.
    const uint64_t kHuge = static_cast<uint64_t>(INT64_MAX);
    struct Case {
        const char* name;
        const char* payload;
        uint64_t created;
        uint64_t refresh_expires;
        bool token_valid;
        bool refresh_valid;
    } cases[] = {
        {"fresh", R"({"isa":1000,"exp":4600})", 10000, 90000, true, true},
        {"exp before isa", R"({"isa":4600,"exp":1000})", 10000, 90000, false, true},
        {"exp equal to isa", R"({"isa":4600,"exp":4600})", 10000, 90000, false, true},
        {"refresh expiry before isa", R"({"isa":4600,"exp":9000})", 10000, 1000, true, false},
        {"zero exp", R"({"isa":1000,"exp":0})", 10000, 90000, false, true},
        {"zero isa", R"({"isa":0,"exp":4600})", 10000, 90000, false, false},
        {"zero creation", R"({"isa":1000,"exp":4600})", 0, 90000, false, false},
        {"zero refresh expiry", R"({"isa":1000,"exp":4600})", 10000, 0, true, false},
        {"creation at the signed limit", R"({"isa":1000,"exp":4600})", kHuge, 90000, false, false},
        {"creation near the signed limit", R"({"isa":1000,"exp":4600})", kHuge - 100, kHuge, false, false},
        {"creation beyond the signed range", R"({"isa":1000,"exp":4600})", UINT64_MAX, 90000, false, false},
        {"refresh expiry beyond the signed range", R"({"isa":1000,"exp":4600})", 10000, UINT64_MAX, true, false},
    };
    // Equal to the creation time in the rows that expect a valid token. At age 0 the different
    // margins do not matter, so both helpers share the expected values.
    const int64_t now = 10000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VpnTokenHelper h;
        ASSERT_TRUE(h.Parse(Pair(Dotted(c.payload), c.created, c.refresh_expires)));
        EXPECT_EQ(h.IsTokenValidAt(now), c.token_valid);
        EXPECT_EQ(h.IsRefreshTokenValidAt(now), c.refresh_valid);
        VpnZovoTokenHelper z;
        ASSERT_TRUE(z.Parse(h.GetTokenInfo()));
        EXPECT_EQ(z.IsTokenValidAt(now), c.token_valid);
        EXPECT_EQ(z.IsRefreshTokenValidAt(now), c.refresh_valid);
    }
}

TEST_F(TokenHelper, TimeoutChecksAgainstTheClockAndTheirLogLines)
{
    const uint64_t now = static_cast<uint64_t>(time(nullptr));
    VpnTokenHelper h;
    EXPECT_TRUE(h.IsTokenTimeout());
    EXPECT_TRUE(h.IsRefreshTokenTimeout());
    EXPECT_EQ(h.CalcRefreshInterval(), 0u);
    EXPECT_TRUE(logged_has("[VpnTokenHelper] token is not parsed in IsTokenTimeout"));
    EXPECT_TRUE(logged_has("[VpnTokenHelper] token is not parsed in IsRefreshTokenTimeout"));
    EXPECT_TRUE(logged_has("[VpnTokenHelper] token is not parsed in CalcRefreshInterval"));

    VpnZovoTokenHelper z;
    EXPECT_TRUE(z.IsTokenTimeout()) << "an unparsed maker helper has zero times";
    EXPECT_TRUE(z.IsRefreshTokenTimeout());
    EXPECT_TRUE(logged_has("[VpnZovoTokenHelper] zovo token is timeout, server time:0, token expire time:0"));
    EXPECT_TRUE(logged_has("[VpnZovoTokenHelper] refresh token is timeout, server time:0"));

    ASSERT_TRUE(h.Parse(Pair(Dotted(R"({"isa":1000,"exp":8200})"), now, 1000 + 86400)));
    EXPECT_FALSE(h.IsTokenTimeout());
    EXPECT_FALSE(h.IsRefreshTokenTimeout());
    uint32_t left = h.CalcRefreshInterval();
    // 8200 - 1000 = 7200 seconds of life, less the margin of 120. The lower bound lets five
    // seconds pass between reading now and this call, since the test runs on the real clock.
    EXPECT_LE(left, 7200u - 120u);
    EXPECT_GE(left, 7200u - 120u - 5u);

    // A life of 100 seconds is shorter than the margin, so the token counts as timed out after
    // only 10 seconds. The refresh life of 1050 - 1000 = 50 seconds fails the same way.
    ASSERT_TRUE(h.Parse(Pair(Dotted(R"({"isa":1000,"exp":1100})"), now - 10, 1050)));
    EXPECT_TRUE(h.IsTokenTimeout());
    EXPECT_TRUE(h.IsRefreshTokenTimeout());
    EXPECT_EQ(h.CalcRefreshInterval(), 0u);
    EXPECT_TRUE(logged_has("[VpnTokenHelper] token is timeout, server time:1000, token expire time:1100, refresh "
                           "expire time:1050, create time:" + std::to_string(now - 10) + ", cur time:"));
    EXPECT_TRUE(logged_has("[VpnTokenHelper] refresh token is timeout, server time:1000, refresh token expire "
                           "time:1050, refresh expire time:1050"));
    EXPECT_TRUE(logged_has("[VpnTokenHelper] token is timeout in CalcRefreshInterval"));

    // Clear drops the pair as well and returns to the unparsed state, unlike a failed Parse, which
    // keeps the former token.
    h.Clear();
    EXPECT_FALSE(h.IsParsed());
    EXPECT_EQ(h.GetTokenInfo(), VpnTokenInfo{});
    EXPECT_EQ(h.GetExp(), 0u);
    EXPECT_EQ(h.GetSer(), "");
}

}  // namespace
