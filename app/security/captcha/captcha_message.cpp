/*
 * Turns a script message's name and JSON body into a verdict plus the lines to log. Read skips
 * names it does not handle, has BodyDictionary bring the body to an object, then takes the token
 * or the failure reason from it. Nothing here logs by itself: lines are appended to the caller's
 * vector, and a whole body goes through RedactedBody before it is put in one.
 */
#include "app/security/captcha/captcha_message.h"

#include <memory>

namespace captcha {

namespace {

std::string CompactText(const Json::Value& v)
{
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    w["emitUTF8"] = true;
    return Json::writeString(w, v);
}

Json::Value Redacted(const Json::Value& v, int depth)
{
    // The root is depth 0, so levels 0 to 16 are copied and a value at level 17 becomes the text
    // "<deep>"; this bounds the recursion.
    if (depth > 16) return Json::Value("<deep>");
    if (v.isObject()) {
        Json::Value out(Json::objectValue);
        for (const std::string& k : v.getMemberNames())
            out[k] = k == "val" && v[k].isString() ? Json::Value(RedactedToken(v[k].asString())) : Redacted(v[k], depth + 1);
        return out;
    }
    if (v.isArray()) {
        Json::Value out(Json::arrayValue);
        for (const Json::Value& e : v) out.append(Redacted(e, depth + 1));
        return out;
    }
    return v;
}

// `out` is written only on success; on failure `error` holds the parser's text or "not a
// dictionary".
bool ParseObject(const std::string& text, Json::Value& out, std::string& error)
{
    Json::CharReaderBuilder b;
    b["collectComments"] = false;
    b["stackLimit"] = 64;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    Json::Value v;
    if (!reader->parse(text.data(), text.data() + text.size(), &v, &error)) return false;
    if (!v.isObject()) {
        error = "not a dictionary";
        return false;
    }
    out = std::move(v);
    return true;
}

}  // namespace

const std::vector<std::string>& MessageNames()
{
    static const std::vector<std::string> names = {kSuccessMessage, kFailMessage};
    return names;
}

std::string RedactedToken(const std::string& token) { return "<redacted " + std::to_string(token.size()) + " bytes>"; }

std::string RedactedBody(const Json::Value& body)
{
    if (body.isString()) {
        Json::Value parsed;
        std::string error;
        if (ParseObject(body.asString(), parsed, error)) return CompactText(Redacted(parsed, 0));
        // Text that gives no object may still hold a token, so only its length is shown.
        return "<text " + std::to_string(body.asString().size()) + " bytes>";
    }
    return CompactText(Redacted(body, 0));
}

Json::Value BodyDictionary(const Json::Value& body, std::vector<std::string>& log)
{
    if (body.isObject()) return body;
    if (body.isString() && !body.asString().empty()) {
        Json::Value parsed;
        std::string error;
        if (ParseObject(body.asString(), parsed, error)) return parsed;
        // A text that fails to parse logs two lines, this one and the general one below; an empty
        // text or another type logs only the latter.
        log.push_back("阿里云验证JSON解析失败: " + error.substr(0, 200));
    }
    log.push_back("无法解析阿里云验证message.body: " + RedactedBody(body));
    return Json::Value(Json::objectValue);
}

Reading Read(const std::string& name, const Json::Value& body, std::vector<std::string>& log)
{
    Reading r;
    if (name.empty()) return r;
    log.push_back("Aliyun MESSAGE: " + name + "(" + RedactedBody(body) + ")");
    // Checked after the line above, so an unknown name still leaves a trace while the reading
    // stays kIgnored.
    if (name != kSuccessMessage && name != kFailMessage) return r;
    r.body = BodyDictionary(body, log);
    if (name == kSuccessMessage) {
        // Indexing a non-const Json::Value adds a missing key as null, so a body without "val" is
        // logged below with "val":null.
        const Json::Value& val = r.body["val"];
        if (val.isString() && !val.asString().empty()) {
            r.kind = Reading::kPassed;
            r.token = val.asString();
            log.push_back("阿里云验证成功，获取到val: " + RedactedToken(r.token));
        } else {
            r.kind = Reading::kBadToken;
            log.push_back("阿里云验证成功但val格式错误: " + RedactedBody(r.body));
        }
        return r;
    }
    r.kind = Reading::kFailed;
    // A value that is no string counts as empty: {"error": 5, "message": "x"} gives the reason
    // "x".
    auto text = [&r](const char* key) {
        const Json::Value& v = r.body[key];
        return v.isString() ? v.asString() : std::string();
    };
    r.reason = !text("error").empty() ? text("error") : !text("message").empty() ? text("message") : "阿里云验证失败";
    // Only the log line is cut to 200 bytes; r.reason keeps its full length.
    log.push_back("阿里云验证失败: " + r.reason.substr(0, 200));
    return r;
}

}  // namespace captcha
