/*
 * Converts relay text payloads to records and back, keeping no state between calls. Each decoder
 * parses the whole text and checks its outer shape before it writes to the caller's outputs, so a
 * result other than kOk leaves them as they were. JSON members are read through Member, which
 * turns a missing or wrongly typed one into zero or an empty text instead of failing the message.
 * The encoders write the shapes that the matching decoders read.
 */
#include "vpn/relay/relay_text.h"

#include <arpa/inet.h>
#include <json/json.h>
#include <tinyxml.h>

#include <cstring>

#include "base/json_util.h"
#include "vpn/relay/common_msg_parser.h"
#include "vpn/vpn_json.h"
#include "netlibs/xml/xml_text.h"

namespace vpnmsg {

namespace {

// The member's value when it has the type asked for, else T's zero.
template <class T>
T Member(const Json::Value& obj, const char* name, bool* found = nullptr)
{
    T out{};
    // find gives null for a missing member and adds nothing to the object. It needs an object,
    // which is why the decoders skip other elements first.
    const Json::Value* v = obj.find(name, name + std::strlen(name));
    const bool ok = v && json_getter::get(*v, out);
    if (found) *found = ok;
    return ok ? out : T{};
}

std::string TextMember(const Json::Value& obj, const char* name) { return Member<std::string>(obj, name); }
int IntMember(const Json::Value& obj, const char* name) { return Member<int>(obj, name); }

uint32_t Dotted(const std::string& text)
{
    in_addr a{};
    if (text.empty() || inet_pton(AF_INET, text.c_str(), &a) != 1) return 0;
    return a.s_addr;
}

std::string Compact(const Json::Value& v)
{
    std::string s = VpnCompactJson(v);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

}  // namespace

BypassParse DecodeBypassMessage(std::string_view text, int& oper, std::vector<BYPASS_ROUTE>& routes)
{
    Json::Value root;
    if (!ZvParseJson(text, root) || !root.isObject()) return BypassParse::kUnparsable;
    // A missing "bypass" reads as null here, which is no array and so gives kEmpty.
    const Json::Value& bypass = root["bypass"];
    if (!bypass.isArray() || bypass.empty()) return BypassParse::kEmpty;
    oper = IntMember(root, "oper");
    routes.clear();
    for (const Json::Value& e : bypass) {
        // Elements that are no objects are dropped, so kOk can come with no routes at all.
        if (!e.isObject()) continue;
        BYPASS_ROUTE r;
        // The id passes through a signed int in both directions: 0xFFFFFFFF is encoded as -1 and
        // read back as 0xFFFFFFFF. A plain 4294967295 in the text does not fit an int and reads as
        // 0.
        r.id = static_cast<uint32_t>(IntMember(e, "id"));
        r.gateway = TextMember(e, "gateway");
        r.netmask = TextMember(e, "netmask");
        r.target = TextMember(e, "target");
        r.gateway_ip = Dotted(r.gateway);
        r.netmask_ip = Dotted(r.netmask);
        r.target_ip = Dotted(r.target);
        routes.push_back(std::move(r));
    }
    return BypassParse::kOk;
}

std::string EncodeBypassMessage(int oper, const std::vector<BYPASS_ROUTE>& routes)
{
    Json::Value root(Json::objectValue);
    root["oper"] = oper;
    Json::Value list(Json::arrayValue);
    for (const BYPASS_ROUTE& r : routes) {
        Json::Value e(Json::objectValue);
        e["id"] = static_cast<Json::Int>(r.id);
        e["gateway"] = r.gateway;
        e["netmask"] = r.netmask;
        e["target"] = r.target;
        list.append(e);
    }
    root["bypass"] = list;
    return Compact(root);
}

ForceForwardParse DecodeForceForwardCfg(std::string_view text, std::vector<ForceForwardEntry>& entries)
{
    Json::Value root;
    if (!ZvParseJson(text, root)) return ForceForwardParse::kUnparsable;
    if (!root.isArray() || root.empty()) return ForceForwardParse::kEmpty;
    entries.clear();
    for (const Json::Value& e : root) {
        if (!e.isObject()) continue;
        bool has_host = false;
        // The flag separates a real host id of 0, which is kept, from a missing or unusable one.
        const unsigned host = Member<unsigned>(e, "hostid", &has_host);
        if (!has_host) continue;
        // The casts keep the low eight bits: a "type" of 258 is stored as 2.
        entries.push_back({host, IntMember(e, "cipher"), static_cast<uint8_t>(IntMember(e, "type")),
                           static_cast<uint8_t>(IntMember(e, "kcp"))});
    }
    return ForceForwardParse::kOk;
}

std::string EncodeForceForwardCfg(const std::vector<ForceForwardEntry>& entries)
{
    Json::Value root(Json::arrayValue);
    for (const ForceForwardEntry& f : entries) {
        Json::Value e(Json::objectValue);
        e["hostid"] = f.hostid;
        e["cipher"] = f.cipher;
        e["type"] = f.type;
        e["kcp"] = f.kcp;
        root.append(e);
    }
    return Compact(root);
}

GroupNameParse DecodeGroupNameXml(std::string_view text, std::string& name)
{
    // This has to come before the parse, since the recursion it guards against happens while
    // parsing.
    if (!XmlNestingWithin(text, kMaxXmlDepth)) return GroupNameParse::kNoRoot;
    TiXmlDocument doc;
    ParseXmlText(doc, text);
    const TiXmlElement* root = doc.RootElement();
    if (doc.Error() || !root) return GroupNameParse::kNoRoot;
    const TiXmlElement* child = root->FirstChildElement("name");
    const char* value = child ? child->GetText() : nullptr;
    // GetText gives null when the element is empty or does not start with text, so both cases end
    // as kNoName.
    if (!value || !*value) return GroupNameParse::kNoName;
    name = value;
    return GroupNameParse::kOk;
}

std::string EncodeGroupNameXml(const std::string& name)
{
    TiXmlDocument doc;
    // Each LinkEndChild hands the new node to its parent; doc owns the whole tree and frees it on
    // return.
    auto* root = new TiXmlElement("group");
    auto* child = new TiXmlElement("name");
    child->LinkEndChild(new TiXmlText(name));
    root->LinkEndChild(child);
    doc.LinkEndChild(root);
    TiXmlPrinter printer;
    // Stream printing leaves out indentation and line breaks.
    printer.SetStreamPrinting();
    doc.Accept(&printer);
    return printer.CStr();
}

}  // namespace vpnmsg
