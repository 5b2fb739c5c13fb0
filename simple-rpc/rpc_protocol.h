// The local RPC's message format, shared by the server and its clients: the
// envelope {"type", "channel", "body"}, its text (styled JSON, percent-encoded
// in an HTTP/1.1 message), the body records and the error texts. Everything a
// client or the server writes goes through here, so both sides agree byte for byte.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace rpc {

// The call port and the event-queue port of the daemon.
constexpr int kCallPort = 16604;
constexpr int kQueuePort = 16605;

// An error of the framework (not of an action): its text goes back to the caller.
class exception : public std::exception {
public:
    explicit exception(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

namespace protocol {

enum message_type : int {
    type_request = 0,
    type_reply = 1,  // everything the server writes
    type_event_control = 2,
};

// Channel of the service dump request, the queue greeting and framework errors.
constexpr int kFrameworkChannel = -1;
// Channel written on events; readers must not rely on it.
constexpr int kEventChannel = 0;
// Event control actions.
constexpr int kSubscribe = 0;
constexpr int kUnsubscribe = 1;
// "action" of an event body.
constexpr int kEventAction = 2;

// Error texts of the framework.
inline constexpr const char* kSerializeError = "serialize error";
inline constexpr const char* kUnacceptableMessage = "un acceptable message";
inline constexpr const char* kUnknownServiceId = "unknow service id:";
inline constexpr const char* kUnknownServiceRequest = "unknow service request:";
inline constexpr const char* kUnacceptableEventAction = "unacceptable event action";

struct message__ {
    int type = 0;
    int channel = 0;
    Json::Value body;
};

// A request body: {"action", "parameters"}.
class request {
public:
    request() = default;
    explicit request(Json::Value root) : root_(std::move(root)) {}
    Json::Value& json() { return root_; }
    const Json::Value& json() const { return root_; }
    // The action number; throws (a Json::Exception) when it is not a number.
    int action() const;
    const Json::Value& parameters() const;

private:
    Json::Value root_{Json::objectValue};
};

// A reply body: always "result_code", then what the action wrote.
class response {
public:
    response() = default;
    void put_result_code(int code) { root_["result_code"] = code; }
    Json::Value& json() { return root_; }
    const Json::Value& json() const { return root_; }
    Json::Value& operator[](const char* key) { return root_[key]; }

private:
    Json::Value root_{Json::objectValue};
};

// An event body: {"action": 2, "id", "key", "cookie", "parameters"}.
class event {
public:
    event() = default;
    void set_action(int action) { root_["action"] = action; }
    Json::Value& json() { return root_; }
    const Json::Value& json() const { return root_; }

    static Json::Value make(int id, const std::string& key, int cookie, const Json::Value& parameters);

private:
    Json::Value root_{Json::objectValue};
};

class serializer {
public:
    // The styled text of the layout the protocol fixes.
    static std::string to_string(const Json::Value& value);
};

}  // namespace protocol

// Reads an envelope text. Throws rpc::exception("serialize error") when the
// text is no JSON, no object, or holds a "type" or "channel" that is not an integer.
class json_iarchiver {
public:
    explicit json_iarchiver(std::string_view text);
    json_iarchiver& operator>>(protocol::message__& m);
    const Json::Value& root() const { return root_; }

private:
    Json::Value root_;
};

// Renders an envelope as its text (styled, key order, final newline).
class json_oarchiver {
public:
    json_oarchiver& operator<<(const protocol::message__& m);
    const std::string& str() const { return text_; }

private:
    std::string text_;
};

// The HTTP framing of both directions. The body is the percent-encoded envelope text.
std::string frame_server_message(const protocol::message__& m);
std::string frame_client_message(const std::string& host, const protocol::message__& m);
// Framing of an already encoded body (for tests and benchmarks of raw bytes).
std::string frame_server_body(const std::string& encoded_body);
std::string frame_client_body(const std::string& host, const std::string& encoded_body);

// The reply the framework writes for an error outside any service.
protocol::message__ framework_error(const std::string& text);

// The queue key text of a 64-bit number ("0x" and lower-case hexadecimal digits).
std::string queue_key_text(uint64_t n);

}  // namespace rpc
