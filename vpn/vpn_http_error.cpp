/*
 * Reduces an HTTP exchange to one integer in two stages. VpnHttpEngineResult maps the engine's
 * transport error first; when that yields 0, VpnHttpStatusResult judges the HTTP status and, for a
 * refusal, takes the service's own code and message out of the JSON body. The sorted table
 * supplies the wording for those codes, which here goes into the log, while the number is what the
 * caller gets. The functions keep no state between calls.
 */
#include "vpn/vpn_http_error.h"

#include <json/json.h>

#include <algorithm>

#include "base/logger/flogger.h"
#include "base/utf8.h"
#include "vpn/vpn_json.h"

namespace {

// GetZovoHttpCallError searches this by halving, so a new row has to go in at its numeric place; a
// row out of order could make itself or others unfindable. Gaps, such as the one at 403020, do no
// harm.
const VpnHttpErrorRow codeMap[] = {
    {0, L"操作成功"},
    {200001, L"请输入入网密码"},
    {200002, L"请回复入网问题"},
    {200003, L" 等待审批"},
    {200004, L"此网络禁止任何人加入"},
    {202001, L" 缺少授权"},
    {202002, L"授权已存在"},
    {400001, L"密码错误"},
    {400002, L"设备不在线"},
    {400003, L"API不存在"},
    {400004, L"服务器内部错误"},
    {400005, L"API参数错误"},
    {400006, L"无权操作API"},
    {400007, L"目标被占用"},
    {400008, L"目标不存在"},
    {400009, L"目标已存在"},
    {400010, L"设备不存在"},
    {400011, L"网络不通"},
    {400012, L"下载升级包失败"},
    {400013, L"路由器接口无应答"},
    {400014, L"路由器接口请求超时"},
    {400015, L"参数错误"},
    {400016, L"缺少参数"},
    {400017, L"不在网络"},
    {400018, L"密码错误，尝试过多被禁"},
    {400019, L"设备未绑定"},
    {400020, L"设备未初始化"},
    {400021, L"验证码错误"},
    {400022, L"验证码过期"},
    {400023, L"业务超时"},
    {400024, L"验证码错误"},
    {400025, L"验证码已失效，请重新获取"},
    {400026, L"请先获取验证码"},
    {400027, L"频繁发送，请20分钟后重试"},
    {400028, L"已超过当天发送限制"},
    {400029, L"验证码发送失败"},
    {400030, L"创建网络失败"},
    {400031, L"不允许创建集散网络"},
    {400032, L"虚拟IP资源不足"},
    {400033, L"当前UID已在此网络中"},
    {400034, L"成员不在网络中"},
    {400035, L"成员数超限"},
    {400036, L"字符串长度超过限制"},
    {400037, L"已有UID绑定了此手机号"},
    {400038, L"成员数不足"},
    {400039, L"路由器已被绑定"},
    {400040, L"路由器绑定账号200台上限限制"},
    {400041, L" IP已被使用，不能分配该IP"},
    {400042, L"未购买此IP，不能使用"},
    {400043, L"密码不能含有中文"},
    {400044, L"设备未生产"},
    {400045, L"UID未绑定手机"},
    {400046, L"UID绑定手机与解绑手机不一样"},
    {400047, L"当前手机号未绑定UID"},
    {400048, L"路由器MAC地址错误"},
    {400049, L"路由器设备KEY错误"},
    {400050, L"路由器FlashID错误"},
    {400051, L"入网问题回答错误"},
    {400052, L"入网密码错误"},
    {400053, L"服务过期"},
    {400054, L"无忧版服务"},
    {400055, L"免费版服务"},
    {400056, L"无联系信息"},
    {400057, L"MAC地址不匹配"},
    {400058, L"目标设备不在线"},
    {400059, L"目标设备密码错误"},
    {400060, L"未知设备上网IP"},
    {400061, L" 网络出口不支持国外IP的路由器"},
    {400062, L"渠道产品与官方零售产品不支持在同一个网络里"},
    {400063, L"你已绑定此路由器了"},
    {400109, L"未注册zovo帐号"},
    {401001, L"帐号或密码错误"},
    {401002, L"授权过期"},
    {401003, L"第三方授权失败"},
    {401004, L"嵌入授权失败"},
    {401005, L"禁止登录"},
    {401006, L"账号错误，请输入正确的UID或UID绑定的手机号"},
    {403001, L"设备禁用"},
    {403002, L"无权限操作"},
    {403003, L"无权操作此线路"},
    {403004, L"无权操作此定制包"},
    {403005, L"超时禁用编辑"},
    {403006, L"数据被禁用操作"},
    {403007, L"用户已享用商业版服务"},
    {403008, L"路由器已赠送商业版服务"},
    {403009, L"无权操作设置MAC"},
    {403010, L"客户端登录限制"},
    {403011, L"嵌入授权域名不允许"},
    {403012, L"嵌入授权类型不允许"},
    {403013, L"嵌入授权过期"},
    {403014, L"嵌入授权无效"},
    {403015, L"授权登录用户错误"},
    {403016, L"微信授权已解除绑定"},
    {403017, L"服务禁用"},
    {403018, L"组网服务已禁用"},
    {403019, L"授权作用域不运行"},
    {403021, L"企业版支持商业版及以上使用，请下载使用个人版"},
    {403022, L"更换个人版"},
    {404001, L"网络ID不存在"},
    {404002, L"公告不存在"},
    {404003, L"旁路不存在"},
    {404004, L"资源不存在"},
    {404005, L"成员不存在"},
    {404006, L"定制安装包不存在"},
    {404007, L"验证消息不存在"},
    {404008, L"UID不存在"},
    {404009, L"用户不存在"},
    {404010, L"强制转发记录不存在"},
    {404011, L"路由器不存在"},
    {404012, L"嵌入式不存在"},
    {404013, L"渠道版路由器不存在"},
    {426004, L"不支持此类登陆方式"},
    {429001, L"操作过于频繁，请稍后再试"},
    {429002, L"账号或密码错误5次，请15分钟后再尝试"},
};

constexpr int kCodeMapRows = static_cast<int>(sizeof(codeMap) / sizeof(codeMap[0]));
// Adding or removing a row stops the build until this count is changed with it.
static_assert(kCodeMapRows == 114);

}  // namespace

// The span refers to the static array itself, so it stays valid for the whole run and copies no
// rows.
std::span<const VpnHttpErrorRow> GetZovoHttpCallErrorTable() { return {codeMap, static_cast<size_t>(kCodeMapRows)}; }

const wchar_t* GetZovoHttpCallError(int code)
{
    int low = 0;
    int high = kCodeMapRows - 1;
    while (low <= high) {
        // Looking up 403009 probes row 56 (400050, too small), then, with low 57 and high 113, row
        // 85, which matches. A code in a gap, such as 403020, ends with low above high and gets
        // the text after the loop.
        int middle = low + (high - low) / 2;
        if (codeMap[middle].code == code) return codeMap[middle].text;
        if (codeMap[middle].code > code)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return L"未知错误";
}

int VpnHttpEngineResult(int engine_code)
{
    switch (engine_code) {
    case 0:
        return 0;
    case -1:
        LOG_ERROR("[vpn] http call network error");
        return 101;
    case -4:
        LOG_ERROR("[vpn] http call invalid argment");
        return 103;
    case -6:
        LOG_ERROR("[vpn] http call net timeout");
        return 102;
    case -7:
        LOG_ERROR("[vpn] http call invalid ssl");
        return 104;
    case -8:
        LOG_ERROR("[vpn] http call invalid response");
        return 105;
    case -9:
        LOG_ERROR("[vpn] http call the connection is closed by the remote host");
        return 106;
    case -10:
        LOG_ERROR("[vpn] http call unexception error");
        return 107;
    case -11:
        LOG_ERROR("[vpn] http call error ssl client badcert");
        return 109;
    default:
        // Plain HTTP statuses are logged here as unknown errors too: 404 gives 0 and goes on to
        // the status check, while -2 or 600 gives -1 and ends there.
        LOG_ERROR("[vpn] http call unknown error %d", engine_code);
        // The engine reports a non-2xx status as its error code; the status
        // itself is judged afterwards.
        return (engine_code >= 200 && engine_code <= 599) ? 0 : -1;
    }
}

int VpnHttpStatusResult(int status, const std::string& response, std::string& message)
{
    // The service has always counted 300 as success.
    if (status >= 200 && status <= 300) return 0;

    if (status >= 301 && status <= 499) {
        LOG_ERROR("[vpn] http_call http response failed, http_status =%d, response=%s", status,
                  VpnRedactReply(response).c_str());
        try {
            Json::Value root;
            // A body that does not parse leaves just the status to report, for example 404.
            if (!VpnParseJson(response, root)) return status;
            const Json::Value& msg = root["message"];
            // An absent, empty or non-text message leaves the caller's string as it was.
            if (msg.isString() && !msg.asString().empty()) message = msg.asString();
            const Json::Value& code = root["code"];
            // A missing member and an explicit null both read as null, so a 409 without a code is
            // returned as 409, while a 409 with code 409001 is returned as 409001.
            if (code.isNull()) {
                LOG_ERROR("[vpn] http_call http response failed, message=%s", message.c_str());
                return status;
            }
            // JsonCpp throws when the value cannot become an unsigned number, for example text or
            // a negative; the handler below then returns the HTTP status. A message already read
            // is kept.
            int err = static_cast<int>(code.asUInt());
            std::string text = W2UTF8(GetZovoHttpCallError(err));
            LOG_ERROR("[vpn] http_call http response failed, err_code =%d, err_msg = %s, message=%s", err,
                      text.c_str(), message.c_str());
            return err;
        } catch (const std::exception& e) {
            LOG_ERROR("[vpn] http_call parse data occur exception : %s", e.what());
            return status;
        }
    }

    // 501 and 503 are not in this group and end as 108 at the bottom.
    if (status == 500 || status == 502 || status == 504) {
        LOG_ERROR("[vpn] http_call http response failed, http_status =%d, response=%s", status,
                  VpnRedactReply(response).c_str());
        if (status == 500) {
            try {
                Json::Value root;
                if (VpnParseJson(response, root)) {
                    const Json::Value& error = root["error"];
                    if (error.isString()) {
                        std::string text = error.asString();
                        // The search is case-sensitive and matches anywhere in the text: "invalid
                        // token" gives 212, which the caller can tell apart from the general 5.
                        if (text.find("token") != std::string::npos) {
                            LOG_ERROR("[vpn] refresh token error : %s", text.c_str());
                            return 212;
                        }
                    }
                }
            } catch (const std::exception& e) {
                // There is no return here: a body that cannot be read must still end as 5, like
                // any other 500.
                LOG_ERROR("[vpn] http_call parse data occur exception : %s", e.what());
            }
        }
        LOG_ERROR("[vpn] http server error, http_status = %d", status);
        return 5;
    }

    // Reached by what the ranges above leave out: statuses below 200, 501, 503, and 505 upward.
    return 108;
}
