/*
 * Turns a host name into a hostent through a short TCP exchange with a configured server. Resolve
 * asks the system first unless forced; then Query checks the name, Exchange connects and sends the
 * GET, ReadReply takes the body by its Content-Length, and ParseBody splits it into address texts
 * and a ttl. The socket is non-blocking and its waits go through WaitFor, so a silent server ends
 * in a failure, not a hang. An entry built here points into the object's own arrays.
 */
#include "netbase/resolve/http_dns_resolver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "netbase/resolve/system_resolver.h"

namespace {

// Leading decimal digits, after one optional space; 0 when none.
int64_t LeadingInteger(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // The check comes before the multiplication, so the result stays within 1000000009 either
        // way and fits the int32_t that ParseBody narrows it to. For 20000000000 the loop holds
        // 200000000 with digits left and returns 100000000.
        if (v > 100000000) return negative ? -100000000 : 100000000;
        v = v * 10 + (text[i] - '0');
    }
    return negative ? -v : v;
}

// Waits for `events` on `fd` for at most `ms`: 1 ready, 0 timed out, -1 error.
int WaitFor(int fd, short events, int ms)
{
    // The deadline is fixed once, so a poll restarted after a signal gets only the time that
    // remains.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left < 0) return 0;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return 0;
        // POLLHUP alone counts as ready: bytes sent before the peer closed can still be read, and
        // recv reports the end itself.
        if (p.revents & (POLLERR | POLLNVAL)) return -1;
        return 1;
    }
}

// The random device's 64 bits; the shuffle must not be predictable from the clock.
uint64_t RandomWord()
{
    uint64_t v = 0;
    size_t got = 0;
    auto* out = reinterpret_cast<unsigned char*>(&v);
    while (got < sizeof v) {
        const ssize_t n = ::getrandom(out + got, sizeof v - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return v;
}

// Reads the reply's status line, headers and body from the socket in blocks.
class ReplyReader {
public:
    explicit ReplyReader(int fd) : fd_(fd) {}

    // One line without its "\r\n"; false on a timeout, an error, a close or
    // a line longer than the limit.
    bool Line(std::string& line)
    {
        for (;;) {
            const size_t nl = buffer_.find('\n', pos_);
            if (nl != std::string::npos) {
                size_t end = nl;
                if (end > pos_ && buffer_[end - 1] == '\r') --end;
                if (end - pos_ > HttpDnsResolver::kMaxLine) return false;
                line.assign(buffer_, pos_, end - pos_);
                pos_ = nl + 1;
                return true;
            }
            // 1024 characters and a '\r' may be waiting for their '\n', hence the one extra byte;
            // more than that cannot become a line within the limit, so the buffer stops growing.
            if (buffer_.size() - pos_ > HttpDnsResolver::kMaxLine + 1) return false;
            if (!Fill()) return false;
        }
    }
    // Exactly `n` bytes.
    bool Bytes(size_t n, std::string& out)
    {
        while (buffer_.size() - pos_ < n)
            if (!Fill()) return false;
        out.assign(buffer_, pos_, n);
        pos_ += n;
        return true;
    }

private:
    bool Fill()
    {
        // Dropping the consumed bytes shifts the buffer, so an index into it must not be kept
        // across a call; Line searches anew after each Fill.
        if (pos_ > 0) {
            buffer_.erase(0, pos_);
            pos_ = 0;
        }
        char block[1024];
        for (;;) {
            if (WaitFor(fd_, POLLIN, HttpDnsResolver::kWaitMs) != 1) return false;
            const ssize_t n = ::recv(fd_, block, sizeof block, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) return false;
            buffer_.append(block, static_cast<size_t>(n));
            return true;
        }
    }

    int fd_;
    std::string buffer_;
    size_t pos_ = 0;
};

}  // namespace

HttpDnsResolver::~HttpDnsResolver() { Close(); }

void HttpDnsResolver::Close()
{
    if (socket_ >= 0) ::close(socket_);
    // With -1 stored, the destructor can call this after Query already has, without closing a
    // descriptor number that was reused since.
    socket_ = -1;
}

bool HttpDnsResolver::ValidName(std::string_view host)
{
    // The length bound also keeps Resolve's copy inside name_, which has 67 bytes. The allowed
    // characters include no space, '&' or line break, so a name cannot alter the request it is
    // pasted into.
    if (host.empty() || host.size() > kMaxNameLength) return false;
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.';
        if (!ok) return false;
    }
    return true;
}

bool HttpDnsResolver::ParseBody(std::string_view body, std::vector<std::string>& ips, int32_t& ttl)
{
    const size_t comma = body.find(',');
    if (comma == std::string_view::npos) return false;
    ttl = static_cast<int32_t>(LeadingInteger(body.substr(comma + 1)));
    std::string_view list = body.substr(0, comma);
    ips.clear();
    size_t start = 0;
    for (;;) {
        const size_t semi = list.find(';', start);
        if (semi == std::string_view::npos) {
            if (start < list.size()) ips.emplace_back(list.substr(start));
            break;
        }
        ips.emplace_back(list.substr(start, semi - start));
        start = semi + 1;
    }
    return true;
}

bool HttpDnsResolver::Exchange(const std::string& host, std::string& body)
{
    in_addr address{};
    if (::inet_pton(AF_INET, server.c_str(), &address) != 1 || address.s_addr == htonl(INADDR_ANY) ||
        address.s_addr == htonl(INADDR_BROADCAST))
        return false;
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket_ < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr = address;
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        // A non-blocking connect normally reports EINPROGRESS; once the socket turns writable,
        // SO_ERROR tells whether the connection was made.
        if (errno != EINPROGRESS) return false;
        if (WaitFor(socket_, POLLOUT, kWaitMs) != 1) return false;
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return false;
    }
    const std::string request = "GET /d?dn=" + host + "&ttl=1 HTTP/1.1\r\nUser-Agent: kdns 0.1\r\n\r\n";
    size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(socket_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (WaitFor(socket_, POLLOUT, kWaitMs) != 1) return false;
            continue;
        }
        return false;
    }
    return ReadReply(socket_, body);
}

bool HttpDnsResolver::ReadReply(int fd, std::string& body)
{
    ReplyReader reader(fd);
    std::string line;
    if (!reader.Line(line)) return false;  // the status line is not examined
    int64_t length = 0;
    for (;;) {
        if (!reader.Line(line)) return false;
        if (line.empty()) break;
        const size_t at = line.find("Content-Length:");
        if (at != std::string::npos) length = LeadingInteger(std::string_view(line).substr(at + 15));
    }
    if (length < 1 || length > static_cast<int64_t>(kMaxBody)) return false;
    return reader.Bytes(static_cast<size_t>(length), body);
}

bool HttpDnsResolver::Query(const std::string& host, std::vector<std::string>& ips, int32_t& ttl)
{
    if (!ValidName(host)) return false;
    std::string body;
    const bool ok = Exchange(host, body);
    // Closed on success and failure alike, so Exchange may return early with the socket open and
    // the next one starts from -1.
    Close();
    return ok && ParseBody(body, ips, ttl);
}

hostent* HttpDnsResolver::Resolve(const std::string& host, int& source, bool force)
{
    if (!force) {
        if (hostent* h = netbase::SystemResolver()->GetHostByName(host.c_str())) {
            source = 0;
            return h;
        }
    }
    std::vector<std::string> ips;
    int32_t ttl = 0;
    if (!Query(host, ips, ttl)) return nullptr;
    // Fisher-Yates on the random device.
    for (size_t i = ips.size(); i > 1; --i) std::swap(ips[i - 1], ips[RandomWord() % i]);
    // Query has accepted host, so it has at most 66 bytes and the zeroed last byte of name_
    // terminates it.
    std::memset(name_, 0, sizeof name_);
    std::memcpy(name_, host.data(), host.size());
    size_t n = 0;
    for (const std::string& text : ips) {
        // The cut comes after the shuffle, so a longer answer yields a random choice of 35 valid
        // addresses, not its first 35. The list has one more slot for the closing null.
        if (n == kMaxAddresses) break;
        in_addr a{};
        // A text that is no address is left out rather than handed on as
        // 255.255.255.255, which a caller would connect to as broadcast.
        if (::inet_pton(AF_INET, text.c_str(), &a) != 1) continue;
        addresses_[n] = a;
        addressList_[n] = reinterpret_cast<char*>(&addresses_[n]);
        ++n;
    }
    addressList_[n] = nullptr;
    entry_.h_name = name_;
    entry_.h_aliases = aliases_;
    entry_.h_addrtype = AF_INET;
    entry_.h_length = 4;
    entry_.h_addr_list = addressList_;
    // Reached even when no text was a valid address; the entry then has an empty list, so callers
    // must check h_addr_list[0].
    source = 1;
    return &entry_;
}
