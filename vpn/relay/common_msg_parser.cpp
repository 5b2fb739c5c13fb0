/*
 * Reads typed values out of JSON messages and checks each type strictly. A message reader owns the
 * parsed document and hands out object and array readers, which are pointers into it plus a shared
 * owner that keeps it alive. Every typed read ends in a json_getter::get overload, chosen by the
 * type of the output variable. On top of this, create_string_msg_json_parser checks a message's
 * header fields, and _parseForwardServerBaseCfg reads a server entry through any kv_parser.
 */
#include "vpn/relay/common_msg_parser.h"

#include <sys/socket.h>

#include <limits>

#include "base/json_util.h"
#include "vpn/vpn_public_func.h"

namespace json_getter {

// Numbers are not converted to text. Like the other overloads, it leaves `out` untouched when it
// answers false.
bool get(const Json::Value& v, std::string& out)
{
    if (!v.isString()) return false;
    out = v.asString();
    return true;
}

bool get(const Json::Value& v, int& out)
{
    // isInt also takes a real without fraction inside the range.
    if (!v.isInt()) return false;
    out = v.asInt();
    return true;
}

// Negative numbers fail, while values above the int range, such as 3000000000, are taken.
bool get(const Json::Value& v, unsigned& out)
{
    if (!v.isUInt()) return false;
    out = v.asUInt();
    return true;
}

// Reads through the int overload and checks the range before narrowing: 32767 passes, and 32768
// fails instead of wrapping to a negative number.
bool get(const Json::Value& v, short& out)
{
    int i = 0;
    if (!get(v, i) || i < std::numeric_limits<short>::min() || i > std::numeric_limits<short>::max()) return false;
    out = static_cast<short>(i);
    return true;
}

// Goes through int as well, so that -1 and 65536 are refused and do not wrap to 65535 and 0.
bool get(const Json::Value& v, unsigned short& out)
{
    int i = 0;
    if (!get(v, i) || i < 0 || i > 0xFFFF) return false;
    out = static_cast<unsigned short>(i);
    return true;
}

// Only true and false count; the numbers 0 and 1 are refused.
bool get(const Json::Value& v, bool& out)
{
    if (!v.isBool()) return false;
    out = v.asBool();
    return true;
}

}  // namespace json_getter

// ---- object reader ----------------------------------------------------------

json_sub_node_parser::json_sub_node_parser(std::shared_ptr<const Json::Value> owner, const Json::Value* node)
    : owner_(std::move(owner)), node_(node)
{
}

const Json::Value* json_sub_node_parser::member(const std::string& name) const
{
    // find may only be called on an object or null, so any other node must be turned away first.
    if (!node_ || !node_->isObject()) return nullptr;
    return node_->find(name.data(), name.data() + name.size());
}

// A missing member and one of the wrong type both answer false, so the caller cannot tell them
// apart. A JSON null is found but fits none of the getters, so it answers false too.
template <class T>
bool json_sub_node_parser::read(const std::string& name, T& out)
{
    const Json::Value* v = member(name);
    return v && json_getter::get(*v, out);
}

bool json_sub_node_parser::get_field(const std::string& name, std::string& out) { return read(name, out); }
bool json_sub_node_parser::get_field(const std::string& name, int& out) { return read(name, out); }
bool json_sub_node_parser::get_field(const std::string& name, unsigned& out) { return read(name, out); }
bool json_sub_node_parser::get_field(const std::string& name, short& out) { return read(name, out); }
bool json_sub_node_parser::get_field(const std::string& name, unsigned short& out) { return read(name, out); }
bool json_sub_node_parser::get_field(const std::string& name, bool& out) { return read(name, out); }

std::shared_ptr<kv_parser> json_sub_node_parser::get_sub_field(const std::string& name)
{
    const Json::Value* v = member(name);
    if (!v || !v->isObject()) return nullptr;
    // The new reader shares the document's ownership, so it stays usable after this reader or the
    // message is gone.
    return std::make_shared<json_sub_node_parser>(owner_, v);
}

// Null stands for both a missing member and one that is not an array; an empty array still gives a
// reader, of size 0.
std::shared_ptr<array_parser> json_sub_node_parser::get_sub_field_array(const std::string& name)
{
    const Json::Value* v = member(name);
    if (!v || !v->isArray()) return nullptr;
    return std::make_shared<json_array_parser>(owner_, v);
}

// ---- array reader -------------------------------------------------------------

json_array_parser::json_array_parser(std::shared_ptr<const Json::Value> owner, const Json::Value* node)
    : owner_(std::move(owner)), node_(node)
{
}

unsigned json_array_parser::get_array_size() { return node_ && node_->isArray() ? node_->size() : 0; }

template <class T>
bool json_array_parser::read(unsigned index, T& out)
{
    // The index is checked here, so reading past the end answers false just like an element of the
    // wrong type.
    if (!node_ || !node_->isArray() || index >= node_->size()) return false;
    return json_getter::get((*node_)[index], out);
}

bool json_array_parser::get_array(unsigned index, std::string& out) { return read(index, out); }
bool json_array_parser::get_array(unsigned index, int& out) { return read(index, out); }
bool json_array_parser::get_array(unsigned index, unsigned& out) { return read(index, out); }
bool json_array_parser::get_array(unsigned index, short& out) { return read(index, out); }
bool json_array_parser::get_array(unsigned index, unsigned short& out) { return read(index, out); }
bool json_array_parser::get_array(unsigned index, bool& out) { return read(index, out); }

// ---- message reader -----------------------------------------------------------

vpn_common_msg_core_json_parser::vpn_common_msg_core_json_parser()
    : doc_(std::make_shared<Json::Value>()), root_(doc_, doc_.get())
{
}

// Parses into the existing document object, because root_ keeps a pointer to it. Load before
// handing out any reader, since those point into the same document.
bool vpn_common_msg_core_json_parser::load(const std::string& text) { return ZvParseJson(text, *doc_); }

bool vpn_common_msg_core_json_parser::get_track_id(unsigned& out) { return root_.get_field("track_id", out); }
bool vpn_common_msg_core_json_parser::get_type(std::string& out) { return root_.get_field("type", out); }
bool vpn_common_msg_core_json_parser::get_sub_type(std::string& out) { return root_.get_field("sub_type", out); }

std::string vpn_common_msg_core_json_parser::to_string() { return doc_->toStyledString(); }

// Makes a new reader on each call, and gives null when "content" is missing or is not an object.
std::shared_ptr<kv_parser> vpn_common_msg_core_json_parser::content() { return root_.get_sub_field("content"); }

// This and the overloads below differ only in the output type. A message without a content object
// answers false, the same as a missing field.
bool vpn_common_msg_core_json_parser::get_content_field(const std::string& name, std::string& out)
{
    auto c = content();
    return c && c->get_field(name, out);
}
bool vpn_common_msg_core_json_parser::get_content_field(const std::string& name, int& out)
{
    auto c = content();
    return c && c->get_field(name, out);
}
bool vpn_common_msg_core_json_parser::get_content_field(const std::string& name, unsigned& out)
{
    auto c = content();
    return c && c->get_field(name, out);
}
bool vpn_common_msg_core_json_parser::get_content_field(const std::string& name, short& out)
{
    auto c = content();
    return c && c->get_field(name, out);
}
bool vpn_common_msg_core_json_parser::get_content_field(const std::string& name, unsigned short& out)
{
    auto c = content();
    return c && c->get_field(name, out);
}
bool vpn_common_msg_core_json_parser::get_content_field(const std::string& name, bool& out)
{
    auto c = content();
    return c && c->get_field(name, out);
}

// A missing content object and a missing member both come back as null.
std::shared_ptr<kv_parser> vpn_common_msg_core_json_parser::get_content_sub_field(const std::string& name)
{
    auto c = content();
    return c ? c->get_sub_field(name) : nullptr;
}

std::shared_ptr<array_parser> vpn_common_msg_core_json_parser::get_content_sub_field_array(const std::string& name)
{
    auto c = content();
    return c ? c->get_sub_field_array(name) : nullptr;
}

// Gives a reader only when the text parses and all three header fields are present with the right
// type. The outputs are filled in order, so a message without "type" may already have set
// `track_id`; use them only when the result is not null.
std::shared_ptr<string_msg_parser> create_string_msg_json_parser(const std::string& text, unsigned& track_id,
                                                                  std::string& type, std::string& sub_type)
{
    // A root that is not an object also ends in null, because the first field lookup fails on it.
    auto p = std::make_shared<vpn_common_msg_core_json_parser>();
    if (!p->load(text) || !p->get_track_id(track_id) || !p->get_type(type) || !p->get_sub_type(sub_type))
        return nullptr;
    return p;
}

// ---- forward-server start-up ----------------------------------------------------

bool fwd_svr_startup_base::is_valid() const
{
    if (addr.empty() || port == 0) return false;
    // One matching address family is enough. local_port is not looked at.
    return is_ip_address(AF_INET, addr.c_str()) || is_ip_address(AF_INET6, addr.c_str());
}

// Answers 0 on success and 1 when "addr" or "port" is missing or has the wrong type. A port of 0
// passes here and is refused by is_valid.
int _parseForwardServerBaseCfg(kv_parser& parser, fwd_svr_startup_base& out)
{
    // Values go into locals first, so a failed read leaves `out` as it was.
    std::string addr;
    unsigned short port = 0;
    if (!parser.get_field("addr", addr) || !parser.get_field("port", port)) return 1;
    unsigned short local_port = 0;
    // A local port that is absent, unusable or 0 falls back to the server port: port 443 with
    // local_port 0 gives 443 for both.
    if (!parser.get_field("local_port", local_port) || local_port == 0) local_port = port;
    out.addr = addr;
    out.port = port;
    out.local_port = local_port;
    return 0;
}
