// Readers of the relay's JSON common messages: a message reader over the
// whole document (track id, type, sub-type, and the members of "content"),
// object and array readers for what lies below, and the forward-server
// start-up record two of the handlers fill.
//
// Every getter checks the JSON type and range before it converts, answers
// false and leaves its output alone otherwise, so a hostile document never
// throws. Sub-readers share ownership of the parsed document, so one stays
// valid even when the message reader that made it is gone.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>

class stringable {
public:
    virtual std::string to_string() = 0;

protected:
    ~stringable() = default;
};

class kv_parser;
class array_parser;

class string_msg_parser : public stringable {
public:
    std::string to_string() override = 0;
    virtual bool get_content_field(const std::string& name, std::string& out) = 0;
    virtual bool get_content_field(const std::string& name, int& out) = 0;
    virtual bool get_content_field(const std::string& name, unsigned& out) = 0;
    virtual bool get_content_field(const std::string& name, short& out) = 0;
    virtual bool get_content_field(const std::string& name, unsigned short& out) = 0;
    virtual bool get_content_field(const std::string& name, bool& out) = 0;
    virtual std::shared_ptr<kv_parser> get_content_sub_field(const std::string& name) = 0;
    virtual std::shared_ptr<array_parser> get_content_sub_field_array(const std::string& name) = 0;

protected:
    ~string_msg_parser() = default;
};

class kv_parser {
public:
    virtual bool get_field(const std::string& name, std::string& out) = 0;
    virtual bool get_field(const std::string& name, int& out) = 0;
    virtual bool get_field(const std::string& name, unsigned& out) = 0;
    virtual bool get_field(const std::string& name, short& out) = 0;
    virtual bool get_field(const std::string& name, unsigned short& out) = 0;
    virtual bool get_field(const std::string& name, bool& out) = 0;
    virtual std::shared_ptr<kv_parser> get_sub_field(const std::string& name) = 0;
    virtual std::shared_ptr<array_parser> get_sub_field_array(const std::string& name) = 0;

protected:
    ~kv_parser() = default;
};

class array_parser {
public:
    virtual unsigned get_array_size() = 0;
    virtual bool get_array(unsigned index, std::string& out) = 0;
    virtual bool get_array(unsigned index, int& out) = 0;
    virtual bool get_array(unsigned index, unsigned& out) = 0;
    virtual bool get_array(unsigned index, short& out) = 0;
    virtual bool get_array(unsigned index, unsigned short& out) = 0;
    virtual bool get_array(unsigned index, bool& out) = 0;

protected:
    ~array_parser() = default;
};

// The conversions every getter applies to one JSON value.
namespace json_getter {
bool get(const Json::Value& v, std::string& out);
bool get(const Json::Value& v, int& out);
bool get(const Json::Value& v, unsigned& out);
bool get(const Json::Value& v, short& out);
bool get(const Json::Value& v, unsigned short& out);
bool get(const Json::Value& v, bool& out);
}  // namespace json_getter

// Reads the members of one JSON object.
class json_sub_node_parser final : public kv_parser {
public:
    // `node` lives inside the document that `owner` keeps alive.
    json_sub_node_parser(std::shared_ptr<const Json::Value> owner, const Json::Value* node);

    bool get_field(const std::string& name, std::string& out) override;
    bool get_field(const std::string& name, int& out) override;
    bool get_field(const std::string& name, unsigned& out) override;
    bool get_field(const std::string& name, short& out) override;
    bool get_field(const std::string& name, unsigned short& out) override;
    bool get_field(const std::string& name, bool& out) override;
    std::shared_ptr<kv_parser> get_sub_field(const std::string& name) override;
    std::shared_ptr<array_parser> get_sub_field_array(const std::string& name) override;

private:
    template <class T>
    bool read(const std::string& name, T& out);
    const Json::Value* member(const std::string& name) const;

    std::shared_ptr<const Json::Value> owner_;
    const Json::Value* node_;
};

// Reads the elements of one JSON array.
class json_array_parser final : public array_parser {
public:
    json_array_parser(std::shared_ptr<const Json::Value> owner, const Json::Value* node);

    unsigned get_array_size() override;
    bool get_array(unsigned index, std::string& out) override;
    bool get_array(unsigned index, int& out) override;
    bool get_array(unsigned index, unsigned& out) override;
    bool get_array(unsigned index, short& out) override;
    bool get_array(unsigned index, unsigned short& out) override;
    bool get_array(unsigned index, bool& out) override;

private:
    template <class T>
    bool read(unsigned index, T& out);

    std::shared_ptr<const Json::Value> owner_;
    const Json::Value* node_;
};

// The whole common message: {"track_id": n, "type": s, "sub_type": s, "content": {...}}.
class vpn_common_msg_core_json_parser final : public string_msg_parser {
public:
    vpn_common_msg_core_json_parser();

    bool load(const std::string& text);
    bool get_track_id(unsigned& out);
    bool get_type(std::string& out);
    bool get_sub_type(std::string& out);

    // The document in the JSON library's styled (indented) form.
    std::string to_string() override;
    bool get_content_field(const std::string& name, std::string& out) override;
    bool get_content_field(const std::string& name, int& out) override;
    bool get_content_field(const std::string& name, unsigned& out) override;
    bool get_content_field(const std::string& name, short& out) override;
    bool get_content_field(const std::string& name, unsigned short& out) override;
    bool get_content_field(const std::string& name, bool& out) override;
    std::shared_ptr<kv_parser> get_content_sub_field(const std::string& name) override;
    std::shared_ptr<array_parser> get_content_sub_field_array(const std::string& name) override;

private:
    // A reader of "content", or null when it is missing or not an object.
    std::shared_ptr<kv_parser> content();

    std::shared_ptr<Json::Value> doc_;
    json_sub_node_parser root_;
};

// The message reader for a common-message text whose "track_id", "type" and
// "sub_type" read; empty otherwise.
std::shared_ptr<string_msg_parser> create_string_msg_json_parser(const std::string& text, unsigned& track_id,
                                                                  std::string& type, std::string& sub_type);

// Where one forward server starts: its address, port and the local port.
struct fwd_svr_startup_base {
    std::string addr;
    uint16_t port = 0;
    uint16_t local_port = 0;
    // The address is an IPv4 or IPv6 literal and the port is not 0.
    bool is_valid() const;
};

// Reads "addr" and "port" (both required: 1 when either is missing) and
// "local_port" (the port when missing or 0); 0 when read.
int _parseForwardServerBaseCfg(kv_parser& parser, fwd_svr_startup_base& out);
