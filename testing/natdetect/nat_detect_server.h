// A NAT-detection server for tests: four UDP sockets on one thread.
//
//   A     answers 0x1000 with the sender's address as seen and B's address;
//         on 0x1002 has C and A' (A's address, port + 1 or another free one)
//         answer; answers 0x1003
//   B     answers 0x1001 with the sender's address as seen, C and A'
//   C, A' only ever send the 0x1002 replies
//
// Every datagram is id (2 bytes) and IPv4 address plus port entries, all
// big-endian. Anything else is recorded and ignored. Datagrams arriving are
// appended to the record file, one JSON line each, when one is given.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zv_test {

class NatDetectServer {
public:
    struct Options {
        std::string a, b, c;      // "ip:port" each; port 0 takes a free one
        std::string record_path;  // empty: no record
    };
    struct Seen {
        std::string at;           // "A", "B", "C" or "A2"
        std::string from;         // "ip:port"
        unsigned id = 0;          // 0 when the datagram is too short for one
        std::size_t length = 0;
    };

    NatDetectServer() = default;
    ~NatDetectServer();
    NatDetectServer(const NatDetectServer&) = delete;
    NatDetectServer& operator=(const NatDetectServer&) = delete;

    // Binds the four sockets (in the calling thread's network namespace) and
    // starts serving; false with the reason.
    bool Start(const Options& options, std::string* error);
    void Stop();

    std::string a() const { return addr_[0]; }
    std::string b() const { return addr_[1]; }
    std::string c() const { return addr_[2]; }
    std::string a2() const { return addr_[3]; }
    std::vector<Seen> seen() const;

    // Parses "ip:port" (IPv4); false when it is not one.
    static bool ParseEndpoint(const std::string& text, uint32_t* ip_be, uint16_t* port);

private:
    void Serve();
    void Handle(int index, const uint8_t* data, std::size_t n, uint32_t from_ip_be, uint16_t from_port);
    bool SendFrom(int index, const std::vector<uint8_t>& bytes, uint32_t to_ip_be, uint16_t to_port);

    int fd_[4] = {-1, -1, -1, -1};
    uint32_t ip_[4] = {};
    uint16_t port_[4] = {};
    std::string addr_[4];
    int wake_[2] = {-1, -1};
    std::string record_path_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

}  // namespace zv_test
