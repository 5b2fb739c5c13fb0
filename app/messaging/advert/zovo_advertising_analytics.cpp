/*
 * Reports advert events to the analytics package and reads a user id out of an access token. An
 * event is built from a campaign record, sent through the current reporter and then echoed, with
 * more detail, to the debug log. The reporter is shared state behind a mutex. The token reader is
 * a chain of checks that stops at the first failure with a warning and no value; its result is
 * what the advertising manager stores as vpnid, the id the event prefers.
 */
#include "app/messaging/advert/zovo_advertising_analytics.h"

#include <mutex>

#include "app/api/api_log.h"
#include "app/api/models/ruz_acc_token_model.h"
#include "app/messaging/analytics/ruz_analytics_reporter.h"
#include "base/base64.h"
#include "base/json_util.h"

namespace {

constexpr const char* kAnalyticsTag = "[ZovoAdvertising.Analytics] ";
constexpr const char* kJwtTag = "[ZovoAdvertising.JWTDecoder] ";

// Guards the slot below; take it before calling ReporterSlot(), which hands out a bare reference.
std::mutex g_reporter_mu;
std::shared_ptr<RuzAnalyticsReporter>& ReporterSlot()
{
    static std::shared_ptr<RuzAnalyticsReporter> r;
    return r;
}

std::string NonEmpty(const std::optional<std::string>& s) { return s.value_or(""); }

const char* KindName(const Json::Value& v)
{
    switch (v.type()) {
    case Json::nullValue: return "null";
    case Json::booleanValue: return "boolean";
    case Json::arrayValue: return "array";
    case Json::objectValue: return "object";
    // Strings and numbers are dealt with before the one call to this function, so the uid types
    // named in its warning are the four cases above.
    default: return "number";
    }
}

}  // namespace

void ZovoAdvertisingAnalytics::setReporter(std::shared_ptr<RuzAnalyticsReporter> reporter)
{
    std::lock_guard lock(g_reporter_mu);
    ReporterSlot() = std::move(reporter);
}

std::shared_ptr<RuzAnalyticsReporter> ZovoAdvertisingAnalytics::reporter()
{
    std::lock_guard lock(g_reporter_mu);
    // Returns an owning copy, so a reporter in use stays alive after the lock is released even if
    // setReporter() replaces it meanwhile.
    return ReporterSlot() ? ReporterSlot() : RuzAnalyticsReporter::shared();
}

void ZovoAdvertisingAnalytics::trackAdExposureWithModel(const ZovoAdvertisingModelPtr& model, const std::string& action,
                                                        const std::string& adId)
{
    if (!model || action.empty() || adId.empty()) {
        ApiLogWarning(std::string(kAnalyticsTag) + "统计参数无效: model=" + (model ? "campaign" : "(null)") +
                      ", action=" + action + ", adId=" + adId);
        return;
    }
    Json::Value props(Json::objectValue);
    std::string user;
    // vpnid wins over userid, and an empty value counts as missing: "42" and "alice" give "42", an
    // empty vpnid and "alice" give "alice". With neither, the property is left out instead of
    // being sent empty.
    if (!NonEmpty(model->vpnid).empty())
        user = *model->vpnid;
    else if (!NonEmpty(model->userid).empty())
        user = *model->userid;
    if (!user.empty()) props["userid"] = user;
    const std::string page = model->position ? NonEmpty(model->position->position_key) : std::string();
    if (!page.empty()) props["client_page"] = page;
    props["action"] = action;
    props["value"] = adId;
    props["client_name"] = kClientName;
    reporter()->track(kEventName, props);

    // Title, track id and landing address go to the log alone and are not part of the event. A
    // track id below 1 is written as blank.
    const auto ad = model->advertisement();
    ApiLogDebug(std::string(kAnalyticsTag) + "统计成功: screen_name=" + page + ", action=" + action +
                ", element_name=" + (model->position ? NonEmpty(model->position->position_name) : std::string()) +
                ", function=" + (ad ? NonEmpty(ad->title) : std::string()) +
                ", channel=" + (ad && ad->track_id >= 1 ? std::to_string(ad->track_id) : std::string()) +
                ", url=" + (ad ? NonEmpty(ad->landing_url) : std::string()) + ", userId=" + user);
}

std::optional<std::string> ZovoAdvertisingJWTDecoder::base64URLDecode(const std::string& text)
{
    std::string out;
    if (!Base64UrlDecode(text, out)) return std::nullopt;
    return out;
}

std::optional<std::string> ZovoAdvertisingJWTDecoder::extractVPNIDFromToken(const std::string& token)
{
    if (token.empty()) {
        ApiLogWarning(std::string(kJwtTag) + "token 为空");
        return std::nullopt;
    }
    // Checked before splitting and decoding so an oversized token costs no further work; the log
    // gets its length, not its text.
    if (token.size() > RuzAccTokenModel::kMaxTokenBytes) {
        ApiLogWarning(std::string(kJwtTag) + "token 过长，未解析: " + std::to_string(token.size()) + " 字节");
        return std::nullopt;
    }
    // Starts with one empty part, so n dots give n + 1 parts. "a.b.c" gives three; "a..c" also
    // gives three, and its empty middle is caught by the payload check.
    std::vector<std::string> parts{std::string()};
    for (char c : token) {
        if (c == '.')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    if (parts.size() != 3) {
        ApiLogWarning(std::string(kJwtTag) + "token 格式无效，段数: " + std::to_string(parts.size()));
        return std::nullopt;
    }
    if (parts[1].empty()) {
        ApiLogWarning(std::string(kJwtTag) + "payload 段为空");
        return std::nullopt;
    }
    std::optional<std::string> bytes = base64URLDecode(parts[1]);
    if (!bytes || bytes->empty()) {
        ApiLogWarning(std::string(kJwtTag) + "Base64URL 解码失败");
        return std::nullopt;
    }
    Json::Value payload;
    std::string error;
    if (!ZvParseJson(*bytes, payload, &error) || !payload.isObject()) {
        // The parser leaves no error for valid JSON that is not an object, such as [1], so a
        // reason is supplied for the log.
        if (error.empty()) error = "not an object";
        ApiLogWarning(std::string(kJwtTag) + "JSON 解析失败: " + error.substr(0, error.find('\n')));
        return std::nullopt;
    }
    if (!payload.isMember("uid")) {
        ApiLogWarning(std::string(kJwtTag) + "payload 中未找到 uid 字段");
        return std::nullopt;
    }
    // Text is taken as it is and a number becomes text, so 42 gives "42". A boolean is kept out
    // explicitly and ends in the unsupported type warning, as null, arrays and objects do.
    const Json::Value& uid = payload["uid"];
    std::string text;
    if (uid.isString())
        text = uid.asString();
    else if (uid.isNumeric() && !uid.isBool())
        text = stringValueFromObject(uid).value_or("");
    else {
        ApiLogWarning(std::string(kJwtTag) + "uid 字段类型不支持: " + KindName(uid));
        return std::nullopt;
    }
    if (text.empty()) {
        ApiLogWarning(std::string(kJwtTag) + "uid 字段值为空");
        return std::nullopt;
    }
    ApiLogDebug(std::string(kJwtTag) + "成功提取用户 ID(uid): " + text);
    return text;
}
