// An in-memory ICMP network for tests: a table of hosts by IPv4 or IPv6 address,
// each answering echo requests in its own way (after a delay, with losses,
// with time exceeded from a router on the way, after foreign messages, or
// not at all). Sockets made from it come in both forms of the Linux
// sockets: raw ones read whole IPv4 packets, ping ones bare messages with
// the identifier the socket bound, and errors from the error queue. ICMPv6
// sockets (MakeSocket6) read bare ICMPv6 messages in both forms.
// Delays pass in real time on the steady clock; every wait is bounded by
// the caller's time-out.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/icmp/icmp_socket.h"

namespace zv::platform {

class FakeIcmpNetwork : public std::enable_shared_from_this<FakeIcmpNetwork> {
public:
    struct Host {
        int delay_ms = 0;             // the reply comes this long after the request
        std::vector<bool> lost;       // by request number at this host, repeated; true: no reply
        bool silent = false;          // never answers
        std::string time_exceeded_by; // a router's address: it reports time exceeded instead
        int foreign_before = 0;       // foreign messages (another identifier) ahead of the reply
        int foreign_gap_ms = 0;       // ... one every this many milliseconds after the request
        bool wrong_payload = false;   // the reply's data differs from the request's
        int ip_options = 0;           // raw form: bytes of IPv4 options in front of the reply (multiple of 4)
    };

    static std::shared_ptr<FakeIcmpNetwork> Make() { return std::shared_ptr<FakeIcmpNetwork>(new FakeIcmpNetwork); }

    void SetHost(const std::string& ip, Host host);
    void RefuseOpen(bool refuse);
    // Requests that reached `ip` so far, over every socket.
    int RequestsTo(const std::string& ip);
    int SocketsOpened();

    std::unique_ptr<IIcmpSocket> MakeSocket(IcmpSocketForm form);
    std::unique_ptr<IIcmpSocket> MakeSocket6(IcmpSocketForm form);

    // Inside the fake's sockets: what a request to `to_be` brings back.
    struct Delivery {
        int after_ms;
        std::vector<uint8_t> bytes;
        IcmpReceipt receipt;
    };
    std::vector<Delivery> Answer(IcmpSocketForm form, uint32_t to_be, const std::vector<uint8_t>& request);
    std::vector<Delivery> Answer6(IcmpSocketForm form, const std::array<uint8_t, 16>& to,
                                  const std::vector<uint8_t>& request);
    bool refuse_open();
    void CountOpen();

private:
    FakeIcmpNetwork() = default;
    std::mutex mu_;
    // By the address's canonical text, either family.
    bool Lookup(const std::string& key, Host* host, int* number);
    std::map<std::string, Host> hosts_;
    std::map<std::string, int> requests_;
    bool refuse_open_ = false;
    int opened_ = 0;
};

}  // namespace zv::platform
