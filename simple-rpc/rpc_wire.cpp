/*
 * Turns calls into framed client messages and turns the server's byte stream back into decoded
 * envelopes, with deadlines on the socket waits. The byte builders fill an envelope and leave the
 * framing to frame_client_message. Received bytes go from recv through feed into the HTTP parser,
 * and finished messages wait in a queue until next or read takes them. A connection owns one
 * socket and one reader; opening or adopting a socket resets the reader, so half a message from an
 * earlier stream cannot run into the new one.
 */
#include "simple-rpc/rpc_wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/urlcode.h"

namespace rpc::wire {

namespace {

std::string envelope_bytes(const std::string& host, int type, int channel, Json::Value body)
{
    protocol::message__ m;
    m.type = type;
    m.channel = channel;
    m.body = std::move(body);
    return frame_client_message(host, m);
}

using steady = std::chrono::steady_clock;

int remaining_ms(steady::time_point deadline)
{
    // The cast drops fractions, so 0.6 ms left counts as 0. The result is never negative, because
    // poll takes a negative time-out as "wait for ever".
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

}  // namespace

std::string request_bytes(const std::string& host, int channel, int action, const Json::Value& parameters)
{
    Json::Value body(Json::objectValue);
    body["action"] = action;
    // Null parameters go out as an empty object: action 3 without parameters becomes
    // {"action":3,"parameters":{}}.
    body["parameters"] = parameters.isNull() ? Json::Value(Json::objectValue) : parameters;
    return envelope_bytes(host, protocol::type_request, channel, body);
}

std::string request_body_bytes(const std::string& host, int channel, const Json::Value& body)
{
    return envelope_bytes(host, protocol::type_request, channel, body);
}

std::string subscribe_bytes(const std::string& host, int channel, const std::string& key)
{
    Json::Value body(Json::objectValue);
    body["key"] = key;
    body["action"] = protocol::kSubscribe;
    return envelope_bytes(host, protocol::type_event_control, channel, body);
}

std::string unsubscribe_bytes(const std::string& host, int channel, const std::string& key, unsigned cookie)
{
    Json::Value body(Json::objectValue);
    body["key"] = key;
    body["action"] = protocol::kUnsubscribe;
    body["cookie"] = cookie;
    return envelope_bytes(host, protocol::type_event_control, channel, body);
}

std::string service_dump_bytes(const std::string& host)
{
    return envelope_bytes(host, protocol::type_request, protocol::kFrameworkChannel, Json::Value(Json::objectValue));
}

// ---- message_reader ----

message_reader::message_reader() : parser_(&reply_) {}

void message_reader::reset()
{
    reply_.Clear();
    parser_.Reset();
    ready_.clear();
}

void message_reader::take_complete()
{
    // Status and text must be taken before reply_ is cleared for the next message. A text that
    // fails to parse is still queued, so messages keep their arrival order.
    item it;
    it.status = reply_.StatusCode();
    it.text = url_decode(reply_.Body());
    try {
        json_iarchiver(it.text) >> it.message;
        it.ok = true;
    } catch (const exception&) {
        it.ok = false;
    }
    ready_.push_back(std::move(it));
    reply_.Clear();
}

bool message_reader::feed(const char* data, size_t len)
{
    const char* p = data;
    const char* end = data + len;
    // One chunk may hold several messages: with two and a half in it, two passes queue one each
    // and the third leaves the half in the parser. Going on requires at to have moved forward, so
    // len + 1 passes are enough and the loop cannot spin.
    for (size_t pass = 0; pass <= len; ++pass) {
        const char* at = parser_.ParserMessage(p, static_cast<unsigned long>(end - p));
        if (parser_.Failed()) return false;
        if (parser_.State() != CHttpParser::kComplete) return true;
        take_complete();
        if (at <= p || at >= end) return true;
        p = at;
    }
    return true;
}

bool message_reader::next(item& out)
{
    if (ready_.empty()) return false;
    out = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

// ---- blocking_connection ----

blocking_connection::~blocking_connection() { close(); }

void blocking_connection::fail(const std::string& why, int err, bool broken)
{
    // All three fields are replaced together, so they describe the latest failure. A successful
    // call does not clear them; read them only after a call returned false.
    error_ = why;
    errno_ = err;
    broken_ = broken;
}

void blocking_connection::close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool blocking_connection::connect(const std::string& host, int port, int timeout_ms)
{
    close();
    host_ = host;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    std::string bare = host;
    // getaddrinfo wants an IPv6 literal without brackets: "[::1]" is looked up as "::1", while
    // host_ keeps the form the caller gave.
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    if (::getaddrinfo(bare.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res) {
        fail("cannot resolve " + host);
        return false;
    }
    // All resolved addresses share this one deadline. It starts after the name lookup, whose time
    // is not counted.
    auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    for (addrinfo* a = res; a; a = a->ai_next) {
        int s = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s < 0) continue;
        int rc = ::connect(s, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            // A socket also turns writable when its connect failed, so a ready poll proves nothing
            // until SO_ERROR reads 0.
            pollfd pfd{s, POLLOUT, 0};
            rc = ::poll(&pfd, 1, remaining_ms(deadline)) == 1 ? 0 : -1;
            int err = 0;
            socklen_t len = sizeof err;
            if (rc == 0 && (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)) {
                errno = err;
                rc = -1;
            } else if (rc != 0) {
                errno = ETIMEDOUT;
            }
        }
        if (rc == 0) {
            fd_ = s;
            break;
        }
        int err = errno;
        // A time-out is stored as the text "timeout" with error number 0, which is what
        // timed_out() compares. If every address fails, the last one's reason remains.
        if (err == ETIMEDOUT) fail("timeout");
        else fail(std::strerror(err), err);
        ::close(s);
    }
    ::freeaddrinfo(res);
    reader_.reset();
    return fd_ >= 0;
}

void blocking_connection::adopt(int fd, const std::string& host)
{
    close();
    fd_ = fd;
    host_ = host;
    // The socket now belongs to this object, and close() ends it. Non-blocking mode is needed
    // because send relies on EAGAIN to get back to its deadline check.
    int fl = ::fcntl(fd_, F_GETFL, 0);
    if (fl >= 0) ::fcntl(fd_, F_SETFL, fl | O_NONBLOCK);
    reader_.reset();
}

bool blocking_connection::send(const std::string& bytes, int timeout_ms)
{
    auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    size_t off = 0;
    while (fd_ >= 0 && off < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that could
        // end the process. The kernel may take only part: after 20000 of 50000 bytes the next turn
        // starts at offset 20000.
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n > 0) {
            off += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            int err = errno;
            fail(std::strerror(err), err);
            return false;
        }
        pollfd pfd{fd_, POLLOUT, 0};
        int left = remaining_ms(deadline);
        if (left == 0 || ::poll(&pfd, 1, left) <= 0) {
            fail("timeout");
            return false;
        }
    }
    return fd_ >= 0;
}

bool blocking_connection::read(message_reader::item& out, int timeout_ms)
{
    auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    char buf[16384];
    while (fd_ >= 0) {
        // Queued messages come first, so several that arrived in one recv are handed out by later
        // calls without touching the socket, and those completed before bad bytes are still
        // delivered.
        if (reader_.next(out)) return true;
        if (reader_.failed()) {
            fail("not an RPC reply: " + reader_.error(), 0, true);
            return false;
        }
        pollfd pfd{fd_, POLLIN, 0};
        // The wait shrinks with each turn, so a server that trickles bytes cannot stretch the call
        // past its deadline.
        int left = remaining_ms(deadline);
        int rc = left == 0 ? 0 : ::poll(&pfd, 1, left);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) {
            int err = errno;
            fail(std::strerror(err), err);
            return false;
        }
        if (rc == 0) {
            fail("timeout");
            return false;
        }
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n == 0) {
            fail("closed");
            return false;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            int err = errno;
            fail(std::strerror(err), err);
            return false;
        }
        // The result of feed is not needed here: the next turn drains the queue and then checks
        // failed().
        reader_.feed(buf, static_cast<size_t>(n));
    }
    fail("closed");
    return false;
}

}  // namespace rpc::wire
