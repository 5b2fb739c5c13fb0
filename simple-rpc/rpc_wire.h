// The wire of the local RPC client: the request writer, the reader that cuts
// the server's byte stream into envelopes, and a small blocking connection
// with deadlines for tools and tests. The application's RPC client builds on
// the same writer and reader.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "netlibs/httpparser/httpparser.h"
#include "simple-rpc/rpc_protocol.h"

namespace rpc::wire {

// Request and event-control messages as the server expects them.
std::string request_bytes(const std::string& host, int channel, int action, const Json::Value& parameters);
// A request whose body the caller made whole (for actions that read keys
// next to "action").
std::string request_body_bytes(const std::string& host, int channel, const Json::Value& body);
std::string subscribe_bytes(const std::string& host, int channel, const std::string& key);
std::string unsubscribe_bytes(const std::string& host, int channel, const std::string& key, unsigned cookie);
std::string service_dump_bytes(const std::string& host);

// Takes the server's bytes in pieces of any size and yields every whole
// message. A message that is not a well-formed envelope is yielded as a
// failure (its text kept), so a reader can report it and go on.
class message_reader {
public:
    struct item {
        bool ok = false;
        int status = 0;         // the HTTP status of the message
        std::string text;       // the decoded body
        protocol::message__ message;
    };

    message_reader();
    message_reader(const message_reader&) = delete;
    message_reader& operator=(const message_reader&) = delete;
    void reset();
    // False once the byte stream is no HTTP (nothing more can be read).
    bool feed(const char* data, size_t len);
    bool next(item& out);
    bool failed() const { return parser_.Failed(); }
    const std::string& error() const { return parser_.Error(); }

private:
    void take_complete();

    CRespondHandler reply_;
    CHttpParser parser_;
    std::deque<item> ready_;
};

// A blocking TCP connection with deadlines (poll, monotonic clock).
class blocking_connection {
public:
    blocking_connection() = default;
    ~blocking_connection();
    blocking_connection(const blocking_connection&) = delete;
    blocking_connection& operator=(const blocking_connection&) = delete;

    bool connect(const std::string& host, int port, int timeout_ms);
    // Takes a connected blocking or non-blocking socket.
    void adopt(int fd, const std::string& host);
    bool send(const std::string& bytes, int timeout_ms);
    // The next whole message; false on time-out, close or a broken stream.
    bool read(message_reader::item& out, int timeout_ms);
    void close();
    int fd() const { return fd_; }
    const std::string& host() const { return host_; }
    // Why the last call failed ("timeout", "closed", an errno text).
    const std::string& error() const { return error_; }
    bool timed_out() const { return error_ == "timeout"; }
    // The system's error number of the last failure, 0 for a time-out, a
    // close or bytes that are no RPC reply.
    int error_number() const { return errno_; }
    // Whether the last read failed because the bytes were no RPC reply.
    bool broken() const { return broken_; }

private:
    int fd_ = -1;
    std::string host_;
    void fail(const std::string& why, int err = 0, bool broken = false);

    std::string error_;
    int errno_ = 0;
    bool broken_ = false;
    message_reader reader_;
};

}  // namespace rpc::wire
