/*
 * Turns RPC envelopes into text and back, and wraps outgoing ones in HTTP. An outgoing message
 * goes through json_oarchiver and url_encode to a frame function, which counts Content-Length on
 * the encoded text. An incoming text is parsed when json_iarchiver is constructed and handed over
 * by its >> operator; both steps throw rpc::exception on malformed input.
 */
#include "simple-rpc/rpc_protocol.h"

#include <cstdio>

#include "base/json_util.h"
#include "base/urlcode.h"

namespace rpc {

namespace protocol {

int request::action() const
{
    // The const reference selects the lookup that gives null for a missing member instead of
    // inserting one. A missing action therefore reads as 0.
    const Json::Value& root = root_;
    return root["action"].asInt();
}

const Json::Value& request::parameters() const
{
    const Json::Value& root = root_;
    return root["parameters"];
}

Json::Value event::make(int id, const std::string& key, int cookie, const Json::Value& parameters)
{
    event e;
    e.set_action(kEventAction);
    e.json()["id"] = id;
    e.json()["key"] = key;
    e.json()["cookie"] = cookie;
    e.json()["parameters"] = parameters;
    return e.json();
}

std::string serializer::to_string(const Json::Value& value) { return ZvStyledJson(value); }

}  // namespace protocol

namespace {

// A member that must be an integer when present (a missing one counts as 0).
int integer_member(const Json::Value& root, const char* key)
{
    const Json::Value& v = root[key];
    // An explicit null counts as missing too. A number too large for int, such as 3000000000,
    // fails the next test and throws.
    if (v.isNull()) return 0;
    if (!v.isInt()) throw exception(protocol::kSerializeError);
    return v.asInt();
}

}  // namespace

json_iarchiver::json_iarchiver(std::string_view text)
{
    // An array or a bare number is valid JSON but is refused here, because the members are later
    // looked up by name.
    if (!ZvParseJson(text, root_) || !root_.isObject()) throw exception(protocol::kSerializeError);
}

json_iarchiver& json_iarchiver::operator>>(protocol::message__& m)
{
    // Both numbers are read before the body is moved, so a bad one throws while the archive still
    // holds its body.
    m.type = integer_member(root_, "type");
    m.channel = integer_member(root_, "channel");
    // An envelope is read once: its body (a whole member list, say) is
    // moved into the message rather than copied.
    if (root_.isMember("body")) m.body.swap(root_["body"]);
    else m.body = Json::Value();
    return *this;
}

json_oarchiver& json_oarchiver::operator<<(const protocol::message__& m)
{
    Json::Value v(Json::objectValue);
    v["type"] = m.type;
    v["channel"] = m.channel;
    v["body"] = m.body;
    // The text is replaced, not appended to, so str() gives the last message written.
    text_ = protocol::serializer::to_string(v);
    return *this;
}

std::string frame_server_body(const std::string& encoded_body)
{
    std::string out;
    // The fixed header text takes 87 bytes, which leaves 9 for the digits of the length.
    out.reserve(96 + encoded_body.size());
    out += "HTTP/1.1 200 OK\r\n"
           "Cache-Control: no-cache\r\n"
           "Content-Type: text/json\r\n"
           "Content-Length: ";
    out += std::to_string(encoded_body.size());
    out += "\r\n\r\n";
    out += encoded_body;
    return out;
}

std::string frame_client_body(const std::string& host, const std::string& encoded_body)
{
    std::string out;
    out.reserve(128 + host.size() + encoded_body.size());
    out += "POST /rpccall HTTP/1.1\r\nHost: ";
    out += host;
    out += "\r\nContent-Type: application/x-www-form-urlencoded\r\nUser-Agent: rpcclient/1.0 (web)\r\nContent-Length: ";
    out += std::to_string(encoded_body.size());
    out += "\r\n\r\n";
    out += encoded_body;
    return out;
}

std::string frame_server_message(const protocol::message__& m)
{
    json_oarchiver o;
    o << m;
    return frame_server_body(url_encode(o.str()));
}

std::string frame_client_message(const std::string& host, const protocol::message__& m)
{
    json_oarchiver o;
    o << m;
    return frame_client_body(host, url_encode(o.str()));
}

protocol::message__ framework_error(const std::string& text)
{
    protocol::message__ m;
    m.type = protocol::type_reply;
    m.channel = protocol::kFrameworkChannel;
    m.body = Json::Value(Json::objectValue);
    m.body["message"] = text;
    return m;
}

std::string queue_key_text(uint64_t n)
{
    // The longest text is "0x", 16 digits and the terminator, 19 bytes in all. There is no
    // padding: 255 gives "0xff".
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(n));
    return buf;
}

}  // namespace rpc
