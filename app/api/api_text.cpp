/*
 * Gathers hashing, JSON and build-information helpers behind plain functions.
 */
#include "app/api/api_text.h"

#include "app/foundation/build_info/ruz_app_build_info.h"
#include "app/foundation/utils/ruz_verify.h"

std::string RuzUrlEncode(const std::string& text) { return RuzVerify::_urlEncode(text); }

std::string RuzMd5Hex(const std::string& text) { return RuzVerify::_md5String(text); }

// Empty indentation puts everything on one line; emitUTF8 keeps non-ASCII characters unescaped.
std::string CompactJson(const Json::Value& value)
{
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    return Json::writeString(b, value);
}

std::string PrettyJson(const Json::Value& value)
{
    Json::StreamWriterBuilder b;
    b["indentation"] = "  ";
    b["emitUTF8"] = true;
    return Json::writeString(b, value);
}

std::string RuzUserAgent()
{
    const char* ua = RuzAppBuildInfo::userAgentCString();
    // Building a std::string from a null pointer is undefined, hence the test.
    return ua ? ua : "";
}
