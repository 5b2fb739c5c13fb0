/*
 * Parses and writes JSON for the web API and prepares bodies for log lines. The redactors parse a
 * text, remove the named members at any depth and write the rest back in compact form. They differ
 * in their name lists and in how they treat a text that does not parse: the relay variant may
 * withhold it.
 */
#include "vpn/vpn_json.h"

#include "base/json_util.h"

#include <memory>

bool VpnParseJson(const std::string& text, Json::Value& root)
{
    // Clears what an earlier parse left in root, so an empty text yields false and a null value.
    root = Json::Value();
    if (text.empty()) return false;
    return ZvParseJson(text, root);
}

std::string VpnStyledJson(const Json::Value& value) { return value.toStyledString(); }

std::string VpnCompactJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value) + "\n";
}

namespace {

void DropMembers(Json::Value& v, std::initializer_list<const char*> names)
{
    if (v.isObject()) {
        // Removal comes before the descent, so nothing below a removed member is visited. Names
        // match exactly, including letter case.
        for (const char* n : names) v.removeMember(n);
        for (const std::string& key : v.getMemberNames()) DropMembers(v[key], names);
    } else if (v.isArray()) {
        for (Json::Value& e : v) DropMembers(e, names);
    }
}

std::string Redact(const std::string& body, std::initializer_list<const char*> names)
{
    Json::Value root;
    if (!VpnParseJson(body, root)) return body;
    DropMembers(root, names);
    std::string text = VpnCompactJson(root);
    text.pop_back();  // the line feed
    return text;
}

}  // namespace

std::string VpnRedactRequest(const std::string& body)
{
    return Redact(body, {"password", "refresh_token", "token", "package-token", "device-token", "code", "auth",
                         "serverkey", "mobile"});
}

std::string VpnRedactReply(const std::string& body)
{
    return Redact(body, {"access_token", "refresh_token", "token", "password", "key", "p2p_key", "p2p_key6",
                         "serverkey", "mobile", "bindmobile"});
}

std::string VpnRedactRelayText(const std::string& text)
{
    static const std::initializer_list<const char*> kSecrets = {
        "lic", "key", "p2p_key", "p2p_key6", "token", "access_token", "refresh_token", "password", "serverkey"};
    Json::Value root;
    if (VpnParseJson(text, root)) return Redact(text, kSecrets);
    // Broken JSON can still hold a secret, so a quoted name is enough to withhold it: the 12
    // characters {"key":"abc" give "[12 bytes withheld]". The quotes keep "key" from matching
    // inside "monkey".
    for (const char* name : kSecrets) {
        if (text.find("\"" + std::string(name) + "\"") != std::string::npos)
            return "[" + std::to_string(text.size()) + " bytes withheld]";
    }
    return text;
}
