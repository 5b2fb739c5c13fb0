// links: netbase platform zbase
// Reads what an ICMP socket may deliver to the echo tester, in both socket
// forms: whole IPv4 packets of a raw socket, bare messages of a ping
// socket, and a ping socket's queued errors; with the first byte's top bit,
// the same over ICMPv6 (bare messages in both forms). The first byte picks
// the family, the form and the error's type; every payload read lies inside
// the input, and a context reading the message through its socket answers
// a known code.
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "netbase/icmp/net_icmp_ping.h"

namespace {

using zv::platform::IcmpReceipt;
using zv::platform::IcmpSocketForm;

// Delivers the one message once.
class OneMessage final : public zv::platform::IIcmpSocket {
public:
    OneMessage(IcmpSocketForm form, int family, IcmpReceipt receipt, std::vector<uint8_t> bytes)
        : form_(form), family_(family), receipt_(receipt), bytes_(std::move(bytes))
    {
    }
    int family() const override { return family_; }
    bool SendTo6(const std::array<uint8_t, 16>&, const void*, size_t) override { return true; }
    bool Open() override { return true; }
    bool SetReceiveTimeout(int) override { return true; }
    bool SetTtl(int) override { return true; }
    bool SendTo(uint32_t, const void*, size_t) override { return true; }
    long ReceiveFrom(void*, size_t, uint32_t*) override { return -1; }
    void Shut() override {}
    int handle() const override { return 3; }
    IcmpSocketForm form() const override { return form_; }
    int Poll(int) override { return done_ ? 0 : 1; }
    long Receive(void* buffer, size_t capacity, IcmpReceipt* receipt) override
    {
        if (done_) return 0;
        done_ = true;
        const size_t n = bytes_.size() < capacity ? bytes_.size() : capacity;
        if (n) std::memcpy(buffer, bytes_.data(), n);
        if (receipt) *receipt = receipt_;
        return static_cast<long>(n);
    }

private:
    IcmpSocketForm form_;
    int family_;
    IcmpReceipt receipt_;
    std::vector<uint8_t> bytes_;
    bool done_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    const bool v6 = (pick & 0x80) != 0;
    const IcmpSocketForm form = (pick & 1) ? IcmpSocketForm::kPing : IcmpSocketForm::kRaw;
    IcmpReceipt receipt;
    receipt.from_be = 0x0100000A;
    receipt.from6[15] = 1;
    receipt.error = form == IcmpSocketForm::kPing && (pick & 2);
    receipt.error_type = static_cast<uint8_t>((pick >> 2) & 0x1F);
    const uint8_t* body = data + 1;
    const size_t length = size - 1;

    net_icmp_reply r;
    const int code = v6 ? parse_net_icmp6_reply(receipt, body, length, &r)
                        : parse_net_icmp_reply(form, receipt, body, length, &r);
    if (code != 0 && code != -1) std::abort();
    if (r.kind == net_icmp_reply::kEchoReply) {
        if (!r.payload || r.payload < body || r.payload + r.payload_length > body + length) std::abort();
    } else if (r.payload) {
        std::abort();
    }

    const uint16_t id = length >= 6 ? static_cast<uint16_t>(body[4] << 8 | body[5]) : 0;
    auto factory = [&] {
        return std::make_unique<OneMessage>(form, v6 ? AF_INET6 : AF_INET, receipt,
                                            std::vector<uint8_t>(body, body + length));
    };
    net_icmp_ping_ctx* ctx = v6 ? create_net_icmp_ping6(id, factory) : create_net_icmp_ping(id, factory);
    if (!ctx) std::abort();
    sockaddr_in6 from{};
    socklen_t from_length = sizeof from;
    uint16_t seq = 0;
    uint8_t payload[64];
    const int n = recv_net_icmp_ping_reply(ctx, reinterpret_cast<sockaddr*>(&from), &from_length, &seq, payload,
                                           sizeof payload, 1);
    if (n < -6 || (n < 0 && n != -1 && n != -3 && n != -6) || n > static_cast<int>(length)) std::abort();
    destroy_net_icmp_ping(ctx);
    return 0;
}
