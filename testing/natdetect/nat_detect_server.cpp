/*
 * Plays the server side of a NAT detection exchange over four UDP sockets. Start binds the
 * endpoints, opens a wake pipe and starts one thread; that thread polls the sockets, drains the
 * ready ones and passes what it reads to Handle, which records a datagram and picks the answer
 * from the socket it came in on and its two-byte id. Sockets, addresses and the record path are
 * set before the thread starts, so only the list of seen datagrams needs the mutex. Stop wakes the
 * thread through the pipe and joins it before closing descriptors.
 */
#include "testing/natdetect/nat_detect_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace zv_test {
namespace {

// Indexed like fd_, ip_, port_ and addr_; slot 3 is the second port on A's address.
constexpr const char* kNames[4] = {"A", "B", "C", "A2"};
// Bound on the datagrams kept for seen(): a test looks at the first few.
constexpr std::size_t kSeenLimit = 1024;

std::string Text(uint32_t ip_be, uint16_t port)
{
    char buf[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = ip_be;
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(port);
}

void PutEndpoint(std::vector<uint8_t>& out, uint32_t ip_be, uint16_t port)
{
    // The address is in network order already, so its bytes are copied as they lie in memory. The
    // port is in host order and is split by hand: 3478 (0x0D96) becomes 0D 96.
    const auto* b = reinterpret_cast<const uint8_t*>(&ip_be);
    out.insert(out.end(), b, b + 4);
    out.push_back(static_cast<uint8_t>(port >> 8));
    out.push_back(static_cast<uint8_t>(port & 0xFF));
}

std::vector<uint8_t> Id(unsigned id) { return {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id & 0xFF)}; }

}  // namespace

NatDetectServer::~NatDetectServer() { Stop(); }

bool NatDetectServer::ParseEndpoint(const std::string& text, uint32_t* ip_be, uint16_t* port)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 >= text.size()) return false;
    in_addr a{};
    if (::inet_pton(AF_INET, text.substr(0, colon).c_str(), &a) != 1) return false;
    char* end = nullptr;
    // The number must run to the end of the text, so "80x" is refused. Both outputs are written
    // after the last check, so a failure leaves the caller's values alone.
    const long p = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || p < 0 || p > 65535) return false;
    *ip_be = a.s_addr;
    *port = static_cast<uint16_t>(p);
    return true;
}

bool NatDetectServer::Start(const Options& options, std::string* error)
{
    const std::string* texts[3] = {&options.a, &options.b, &options.c};
    for (int i = 0; i < 3; ++i) {
        if (!ParseEndpoint(*texts[i], &ip_[i], &port_[i])) {
            *error = std::string("server ") + kNames[i] + " is not IPv4 ip:port: '" + *texts[i] + "'";
            return false;
        }
    }
    ip_[3] = ip_[0];
    for (int i = 0; i < 4; ++i) {
        // Worked out only now because A may have asked for port 0 and got its real port from
        // getsockname below: A on 40000 makes this 40001. After 65535 the cast wraps to 0, which
        // lets the kernel choose.
        if (i == 3) port_[3] = static_cast<uint16_t>(port_[0] + 1);
        fd_[i] = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = ip_[i];
        sa.sin_port = htons(port_[i]);
        int bound = fd_[i] < 0 ? -1 : ::bind(fd_[i], reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        if (bound != 0 && i == 3 && fd_[i] >= 0) {
            // A's next port is taken: any other port of A's address serves.
            sa.sin_port = 0;
            bound = ::bind(fd_[i], reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        }
        if (bound != 0) {
            *error = std::string("cannot bind ") + kNames[i] + " " + Text(ip_[i], port_[i]) + ": " + std::strerror(errno);
            // Stop copes with a half-finished start: the thread is not joinable yet, and
            // descriptors that were not opened are still -1.
            Stop();
            return false;
        }
        socklen_t len = sizeof sa;
        ::getsockname(fd_[i], reinterpret_cast<sockaddr*>(&sa), &len);
        port_[i] = ntohs(sa.sin_port);
        addr_[i] = Text(ip_[i], port_[i]);
    }
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = "no pipe";
        Stop();
        return false;
    }
    record_path_ = options.record_path;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void NatDetectServer::Stop()
{
    if (thread_.joinable()) {
        // The value of the byte is of no interest: Serve returns on any event at the pipe's
        // reading end.
        const char b = 1;
        (void)!::write(wake_[1], &b, 1);
        thread_.join();
    }
    for (int& fd : fd_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    for (int& fd : wake_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

std::vector<NatDetectServer::Seen> NatDetectServer::seen() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

void NatDetectServer::Serve()
{
    pollfd p[5];
    for (int i = 0; i < 4; ++i) p[i] = {fd_[i], POLLIN, 0};
    p[4] = {wake_[0], POLLIN, 0};
    for (;;) {
        if (::poll(p, 5, -1) < 0 && errno != EINTR) return;
        // Looked at before the sockets, so waiting datagrams do not hold up a stop.
        if (p[4].revents) return;
        for (int i = 0; i < 4; ++i) {
            if (!(p[i].revents & POLLIN)) continue;
            // Drains what is there; each read is one datagram.
            for (int k = 0; k < 64; ++k) {
                uint8_t buf[1500];
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t n = ::recvfrom(fd_[i], buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                // The sockets do not block, so an emptied one ends the drain here. The bound of 64
                // lets the other sockets have their turn; what is left makes the next poll return
                // at once.
                if (n < 0) break;
                Handle(i, buf, static_cast<std::size_t>(n), from.sin_addr.s_addr, ntohs(from.sin_port));
            }
        }
    }
}

bool NatDetectServer::SendFrom(int index, const std::vector<uint8_t>& bytes, uint32_t to_ip_be, uint16_t to_port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = to_ip_be;
    to.sin_port = htons(to_port);
    return ::sendto(fd_[index], bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
}

void NatDetectServer::Handle(int index, const uint8_t* data, std::size_t n, uint32_t from_ip_be, uint16_t from_port)
{
    Seen s;
    s.at = kNames[index];
    s.from = Text(from_ip_be, from_port);
    s.length = n;
    if (n >= 2) s.id = (static_cast<unsigned>(data[0]) << 8) | data[1];
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Past the limit a datagram is no longer kept here, but it is still recorded and answered.
        if (seen_.size() < kSeenLimit) seen_.push_back(s);
    }
    if (!record_path_.empty()) {
        // An id has at most four hex digits, so "0xffff" and its terminator fit.
        char id[8];
        std::snprintf(id, sizeof id, "0x%04x", s.id);
        std::ofstream(record_path_, std::ios::app) << "{\"at\":\"" << s.at << "\",\"from\":\"" << s.from
                                                   << "\",\"id\":\"" << id << "\",\"length\":" << n << "}\n";
    }
    if (n < 2) return;
    std::vector<uint8_t> reply;
    if (index == 0 && s.id == 0x1000) {
        reply = Id(0x1000);
        PutEndpoint(reply, from_ip_be, from_port);
        PutEndpoint(reply, ip_[1], port_[1]);
        SendFrom(0, reply, from_ip_be, from_port);
    } else if (index == 1 && s.id == 0x1001) {
        reply = Id(0x1001);
        PutEndpoint(reply, from_ip_be, from_port);
        PutEndpoint(reply, ip_[2], port_[2]);
        PutEndpoint(reply, ip_[3], port_[3]);
        SendFrom(1, reply, from_ip_be, from_port);
    } else if (index == 0 && s.id == 0x1002) {
        // Another address and port, then the same address and another port:
        // which of them gets through tells the kinds of cone apart.
        reply = Id(0x1002);
        SendFrom(2, reply, from_ip_be, from_port);
        SendFrom(3, reply, from_ip_be, from_port);
    } else if (index == 0 && s.id == 0x1003) {
        SendFrom(0, Id(0x1003), from_ip_be, from_port);
    }
}

}  // namespace zv_test
