#include "vpn/vpn_json.h"

#include <memory>

bool VpnParseJson(const std::string& text, Json::Value& root)
{
    if (text.empty()) return false;
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    root = Json::Value();
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
}

std::string VpnStyledJson(const Json::Value& value) { return value.toStyledString(); }

std::string VpnCompactJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value) + "\n";
}
