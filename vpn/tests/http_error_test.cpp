/*
 * Checks how the outcome of a web call becomes a result code and a text. VpnHttpEngineResult maps
 * the engine's own code first; VpnHttpStatusResult then weighs HTTP status and body, and logs
 * service codes with the text GetZovoHttpCallError finds in a sorted table. The table tests cover
 * its order, lookup and fallback text.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"
#include "log_capture.h"
#include "vpn/vpn_http_error.h"

namespace {

// The table holds wide text; converting it to UTF-8 allows comparison with plain literals.
std::string text_of(int code) { return W2UTF8(GetZovoHttpCallError(code)); }

TEST(WebApiErrorTable, HasEveryRowInAscendingOrderAndFindsEach)
{
    auto table = GetZovoHttpCallErrorTable();
    // The count is exact, so adding or removing a row means changing it here. ASSERT stops the
    // test before front() and back() could touch an empty table.
    ASSERT_EQ(table.size(), 114u);
    EXPECT_EQ(table.front().code, 0);
    EXPECT_EQ(table.back().code, 429002);
    // Strictly less also rules out duplicate codes.
    for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].code, table[i].code) << i;
    for (const auto& row : table) EXPECT_EQ(GetZovoHttpCallError(row.code), row.text) << row.code;
}

TEST(WebApiErrorTable, TextsAsTheServiceShowsThem)
{
    // Leading spaces in some texts belong to the stored value and are compared too.
    struct {
        int code;
        const char* text;
    } rows[] = {
        {0, "操作成功"},
        {200003, " 等待审批"},
        {202001, " 缺少授权"},
        {400041, " IP已被使用，不能分配该IP"},
        {400061, " 网络出口不支持国外IP的路由器"},
        {400109, "未注册zovo帐号"},
        {401002, "授权过期"},
        {403022, "更换个人版"},
        {404013, "渠道版路由器不存在"},
        {426004, "不支持此类登陆方式"},
        {429002, "账号或密码错误5次，请15分钟后再尝试"},
    };
    for (const auto& r : rows) EXPECT_EQ(text_of(r.code), r.text) << r.code;
    // Two codes may share one text, so a text does not identify its code.
    EXPECT_EQ(text_of(400021), text_of(400024));
}

TEST(WebApiErrorTable, UnknownCodesGetTheUnknownText)
{
    // Covers values below the first row, just past the last one (429002) and in gaps between rows.
    for (int code : {-1, 1, 199999, 403020, 409001, 429003, 2147483647}) EXPECT_EQ(text_of(code), "未知错误") << code;
}

TEST(WebApiEngineResult, MapsEveryEngineCode)
{
    // Values from 200 to 599 are HTTP statuses and mean the exchange itself worked, so even 404
    // gives 0 here. Engine errors without a mapping, such as -2, and stray values like 199 or 600
    // give -1.
    struct {
        int engine;
        int result;
    } cases[] = {
        {0, 0},     {-1, 101}, {-4, 103}, {-6, 102}, {-7, 104}, {-8, 105}, {-9, 106},
        {-10, 107}, {-11, 109}, {-2, -1}, {-3, -1},  {-5, -1},  {404, 0},  {200, 0},
        {599, 0},   {600, -1},  {199, -1}, {1, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(VpnHttpEngineResult(c.engine), c.result) << c.engine;
}

class WebApiStatusResult : public LogCapture {};

TEST_F(WebApiStatusResult, StatusAndBodyGiveTheServiceCode)
{
    // Statuses 200 to 300 give 0. For 4xx a numeric "code" in the body replaces the status;
    // otherwise the status itself is returned. The body's "error" matters for 500 but not for 502,
    // where the same member still gives 5. The remaining statuses, 0 and 101 among them, give 108.
    struct {
        int status;
        const char* body;
        int result;
        const char* message;
    } cases[] = {
        {200, "", 0, ""},
        {204, "", 0, ""},
        {300, "", 0, ""},
        {301, "", 301, ""},
        {401, R"({"code":401002,"message":"token expired"})", 401002, "token expired"},
        {404, "", 404, ""},
        {404, R"({"message":"no such thing"})", 404, "no such thing"},
        {404, R"({"code":null,"message":""})", 404, ""},
        {400, R"({"code":"abc"})", 400, ""},
        {400, "not json", 400, ""},
        {400, "[1,2]", 400, ""},
        {403, R"({"code":409001})", 409001, ""},
        {499, R"({"code":400007})", 400007, ""},
        {500, R"({"error":"invalid token"})", 212, ""},
        {500, R"({"error":""})", 5, ""},
        {500, R"({"other":1})", 5, ""},
        {500, R"({"error":{"token":1}})", 5, ""},
        {500, "", 5, ""},
        {502, R"({"error":"token"})", 5, ""},
        {504, "", 5, ""},
        {503, "", 108, ""},
        {501, "", 108, ""},
        {505, "", 108, ""},
        {0, "", 108, ""},
        {101, "", 108, ""},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so a message from an earlier reply can't hide a missing one.
        std::string message;
        EXPECT_EQ(VpnHttpStatusResult(c.status, c.body, message), c.result) << c.status << " " << c.body;
        EXPECT_EQ(message, c.message) << c.status << " " << c.body;
    }
}

TEST_F(WebApiStatusResult, LogsTheServerCodeWithItsText)
{
    std::string message;
    EXPECT_EQ(VpnHttpStatusResult(401, R"({"code":401002,"message":"m"})", message), 401002);
    // 409001 has no row in the table: the caller still gets the number, while the log shows the
    // unknown text.
    EXPECT_EQ(VpnHttpStatusResult(409, R"({"code":409001})", message), 409001);
    EXPECT_EQ(VpnHttpStatusResult(400, R"({"code":426004})", message), 426004);
    // A code that is no number raises an exception inside the call; it is caught and logged, and
    // the status stands.
    EXPECT_EQ(VpnHttpStatusResult(400, R"({"code":"letters"})", message), 400);
    EXPECT_TRUE(logged_has("[vpn] http_call http response failed, err_code =401002, err_msg = 授权过期, message=m"));
    EXPECT_TRUE(logged_has("err_code =409001, err_msg = 未知错误"));
    EXPECT_TRUE(logged_has("err_code =426004, err_msg = 不支持此类登陆方式"));
    EXPECT_TRUE(logged_has("[vpn] http_call parse data occur exception : "));
}

}  // namespace
