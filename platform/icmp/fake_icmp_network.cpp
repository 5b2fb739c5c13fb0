/*
 * Answers echo probes from an in-process table of hosts instead of the kernel. A send passes the
 * request to Answer or Answer6 on the shared network, which returns the resulting messages with
 * their delays; the socket queues them by due time, and Poll and Receive release them as the
 * steady clock reaches each one. The network's mutex guards the host table and counters, each
 * socket's own mutex its queue, and a send lets go of the socket's before the network's is taken.
 * A socket must be opened before it sends or reads, and a ping one bound before sending, or its
 * requests carry identifier 0.
 */
#include "platform/icmp/fake_icmp_network.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>

namespace zv::platform {
namespace {

using Steady = std::chrono::steady_clock;

uint32_t ParseIp(const std::string& ip)
{
    in_addr a{};
    return inet_pton(AF_INET, ip.c_str(), &a) == 1 ? a.s_addr : 0;
}

std::array<uint8_t, 16> ParseIp6(const std::string& ip)
{
    std::array<uint8_t, 16> a{};
    // A failed parse leaves sixteen zero bytes, so bad text is treated as "::".
    if (inet_pton(AF_INET6, ip.c_str(), a.data()) != 1) a.fill(0);
    return a;
}

// Table keys come from here both when a host is set and when a request arrives, so different
// spellings of one address meet in one entry.
std::string KeyOf(uint32_t be)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &be, text, sizeof text);
    return text;
}

std::string KeyOf(const std::array<uint8_t, 16>& a)
{
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, a.data(), text, sizeof text);
    return text;
}

// The canonical text of an address of either family ("::1" for "0::1").
std::string CanonicalIp(const std::string& ip)
{
    if (ip.find(':') != std::string::npos) return KeyOf(ParseIp6(ip));
    return KeyOf(ParseIp(ip));
}

// Stores the high byte first, as ICMP and IP fields need: 0x1234 becomes 0x12, 0x34. The caller
// guarantees that at + 1 is inside the vector.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

// An IPv4 header (with `options` bytes of no-op options) in front of `icmp`.
std::vector<uint8_t> WithIpHeader(const std::vector<uint8_t>& icmp, uint32_t src_be, uint32_t dst_be, int options)
{
    // The header length is stored in 4-byte units, so options must be a multiple of 4: 8 option
    // bytes give 28, and the first byte becomes 0x47.
    const size_t hl = 20 + static_cast<size_t>(options);
    std::vector<uint8_t> p(hl, 0);
    p[0] = static_cast<uint8_t>(0x40 | (hl / 4));
    Put16(p, 2, static_cast<uint16_t>(hl + icmp.size()));
    p[8] = 64;
    p[9] = 1;  // ICMP
    std::memcpy(&p[12], &src_be, 4);
    std::memcpy(&p[16], &dst_be, 4);
    for (size_t i = 20; i < hl; ++i) p[i] = 1;  // no-operation option
    // Summed while bytes 10 and 11 are still zero. InternetChecksum answers in network order and
    // Put16 swaps again, hence the ntohs.
    Put16(p, 10, ntohs(InternetChecksum(p.data(), hl)));
    p.insert(p.end(), icmp.begin(), icmp.end());
    return p;
}

void Checksum(std::vector<uint8_t>& icmp)
{
    // The sum covers its own field, so an old value there must be cleared first.
    Put16(icmp, 2, 0);
    Put16(icmp, 2, ntohs(InternetChecksum(icmp.data(), icmp.size())));
}

// Shares ownership of the network, so a socket stays usable after the test drops its own pointer.
class FakeIcmpSocketOnNetwork final : public IIcmpSocket {
public:
    FakeIcmpSocketOnNetwork(std::shared_ptr<FakeIcmpNetwork> net, IcmpSocketForm form, int family)
        : net_(std::move(net)), form_(form), family_(family)
    {
    }

    int family() const override { return family_; }
    bool SendTo6(const std::array<uint8_t, 16>& to, const void* data, size_t length) override
    {
        if (family_ != AF_INET6) return false;
        return Send(length, data, [&](const std::vector<uint8_t>& request) { return net_->Answer6(form_, to, request); });
    }

    bool Open() override
    {
        // Opening again succeeds without a second count, and a refused attempt is not counted
        // either.
        if (open_) return true;
        if (net_->refuse_open()) return false;
        net_->CountOpen();
        open_ = true;
        return true;
    }
    bool SetReceiveTimeout(int) override { return open_; }
    // The TTL is not kept: whether a router answers with time exceeded depends on the host's table
    // entry alone.
    bool SetTtl(int) override { return open_; }
    bool SendTo(uint32_t to_be, const void* data, size_t length) override
    {
        if (family_ != AF_INET) return false;
        return Send(length, data, [&](const std::vector<uint8_t>& request) { return net_->Answer(form_, to_be, request); });
    }
    template <class A>
    bool Send(size_t length, const void* data, A answer)
    {
        std::unique_lock<std::mutex> g(mu_);
        // Eight bytes are the echo header; the code that builds answers reads and writes up to
        // byte 7 without checking again.
        if (!open_ || shut_ || length < 8) return false;
        const auto* p = static_cast<const uint8_t*>(data);
        std::vector<uint8_t> request(p, p + length);
        // A ping socket's kernel writes the bound identifier and the checksum.
        if (form_ == IcmpSocketForm::kPing) {
            // Whatever identifier the caller wrote is replaced, so replies match the bound one. A
            // raw request goes out as given.
            Put16(request, 4, identifier_);
            Checksum(request);
        }
        // The network takes its own lock in Lookup, so the two mutexes are never held together on
        // this path. If Shut comes in between, the deliveries are still queued, but Poll and
        // Receive then return -1.
        g.unlock();
        auto deliveries = answer(request);
        g.lock();
        const auto now = Steady::now();
        for (auto& d : deliveries) {
            Item item{now + std::chrono::milliseconds(d.after_ms), std::move(d.bytes), d.receipt};
            // Keeps the queue sorted, since Poll and Receive look at the front alone. Equal times
            // stay in arrival order: into a queue due at 10 and 30, a new item due at 10 goes
            // second.
            auto at = queue_.begin();
            while (at != queue_.end() && at->due <= item.due) ++at;
            queue_.insert(at, std::move(item));
        }
        // A Poll already asleep may be waiting for a later moment than the new front, so it has to
        // look again.
        cv_.notify_all();
        return true;
    }
    long ReceiveFrom(void* buffer, size_t capacity, uint32_t* from_be) override
    {
        // Waits up to a fixed second; a time-out and a shut socket both come back as -1.
        if (Poll(1000) != 1) return -1;
        IcmpReceipt r;
        const long n = Receive(buffer, capacity, &r);
        if (n > 0 && from_be) *from_be = r.from_be;
        return n > 0 ? n : -1;
    }
    void Shut() override
    {
        // Setting the flag under the mutex keeps a Poll that has just tested it from going to
        // sleep and missing the wake-up.
        std::lock_guard<std::mutex> g(mu_);
        shut_ = true;
        cv_.notify_all();
    }
    int handle() const override { return open_ ? 1 : -1; }
    IcmpSocketForm form() const override { return form_; }
    int BindIdentifier(uint16_t wanted) override
    {
        std::lock_guard<std::mutex> g(mu_);
        if (!open_) return -1;
        // The wanted identifier is always granted here. It changes what ping sockets send; raw
        // ones keep the caller's bytes.
        identifier_ = wanted;
        return wanted;
    }
    int Poll(int timeout_ms) override
    {
        std::unique_lock<std::mutex> g(mu_);
        // A negative time-out, meaning no limit, is held to 60 seconds so that a wait still ends.
        const auto end = Steady::now() + std::chrono::milliseconds(timeout_ms < 0 ? 60000 : timeout_ms);
        for (;;) {
            if (shut_ || !open_) return -1;
            const auto now = Steady::now();
            // Tested before the deadline, so a time-out of 0 still reports a message that is
            // already due.
            if (!queue_.empty() && queue_.front().due <= now) return 1;
            if (now >= end) return 0;
            // Sleeps until the deadline or the front item's due time, whichever is earlier; the
            // loop then checks everything afresh, so an early wake-up does no harm.
            auto until = end;
            if (!queue_.empty() && queue_.front().due < until) until = queue_.front().due;
            cv_.wait_until(g, until);
        }
    }
    long Receive(void* buffer, size_t capacity, IcmpReceipt* receipt) override
    {
        std::lock_guard<std::mutex> g(mu_);
        if (shut_ || !open_) return -1;
        if (queue_.empty() || queue_.front().due > Steady::now()) return 0;
        Item item = std::move(queue_.front());
        queue_.pop_front();
        // As with a datagram, what does not fit the buffer is lost, because the item has already
        // left the queue.
        const size_t n = std::min(capacity, item.bytes.size());
        std::memcpy(buffer, item.bytes.data(), n);
        if (receipt) *receipt = item.receipt;
        return static_cast<long>(n);
    }

private:
    struct Item {
        Steady::time_point due;
        std::vector<uint8_t> bytes;
        IcmpReceipt receipt;
    };
    std::shared_ptr<FakeIcmpNetwork> net_;
    const IcmpSocketForm form_;
    const int family_;
    std::mutex mu_;
    std::condition_variable cv_;
    // Ordered by due time, earliest first.
    std::deque<Item> queue_;
    bool open_ = false;
    bool shut_ = false;
    uint16_t identifier_ = 0;
};

}  // namespace

void FakeIcmpNetwork::SetHost(const std::string& ip, Host host)
{
    std::lock_guard<std::mutex> g(mu_);
    // Replaces the whole entry but not the request count, so a loss pattern set later continues
    // from the current number.
    hosts_[CanonicalIp(ip)] = std::move(host);
}

void FakeIcmpNetwork::RefuseOpen(bool refuse)
{
    std::lock_guard<std::mutex> g(mu_);
    refuse_open_ = refuse;
}

int FakeIcmpNetwork::RequestsTo(const std::string& ip)
{
    std::lock_guard<std::mutex> g(mu_);
    auto it = requests_.find(CanonicalIp(ip));
    // Addresses without a host are counted too, because Lookup counts before it searches.
    return it == requests_.end() ? 0 : it->second;
}

int FakeIcmpNetwork::SocketsOpened()
{
    std::lock_guard<std::mutex> g(mu_);
    return opened_;
}

bool FakeIcmpNetwork::refuse_open()
{
    std::lock_guard<std::mutex> g(mu_);
    return refuse_open_;
}

void FakeIcmpNetwork::CountOpen()
{
    std::lock_guard<std::mutex> g(mu_);
    ++opened_;
}

std::unique_ptr<IIcmpSocket> FakeIcmpNetwork::MakeSocket(IcmpSocketForm form)
{
    // shared_from_this needs the network to be owned by a shared_ptr, which Make sees to.
    return std::make_unique<FakeIcmpSocketOnNetwork>(shared_from_this(), form, AF_INET);
}

std::unique_ptr<IIcmpSocket> FakeIcmpNetwork::MakeSocket6(IcmpSocketForm form)
{
    return std::make_unique<FakeIcmpSocketOnNetwork>(shared_from_this(), form, AF_INET6);
}

// Gives the request's number at this address, starting from 0, and a copy of the host, so the
// answer is built without the lock. For an unknown address it returns false, and nothing comes
// back to the sender.
bool FakeIcmpNetwork::Lookup(const std::string& key, Host* host, int* number)
{
    std::lock_guard<std::mutex> g(mu_);
    *number = requests_[key]++;
    auto it = hosts_.find(key);
    if (it == hosts_.end()) return false;
    *host = it->second;
    return true;
}

std::vector<FakeIcmpNetwork::Delivery> FakeIcmpNetwork::Answer6(IcmpSocketForm form, const std::array<uint8_t, 16>& to,
                                                                const std::vector<uint8_t>& request)
{
    Host h;
    int number = 0;
    if (!Lookup(KeyOf(to), &h, &number)) return {};
    const std::array<uint8_t, 16> self = ParseIp6("fd00:99::1");
    IcmpReceipt from_target;
    from_target.from6 = to;
    std::vector<Delivery> out;
    // These come ahead of the silent and lost checks, so even a silent host yields them. With a
    // gap of 10 and three messages they fall due at 10, 20 and 30 ms.
    for (int i = 0; i < h.foreign_before; ++i) {
        std::vector<uint8_t> foreign = request;
        foreign[0] = 129;
        // The XOR always changes the identifier: 0x1234 becomes 0x4761.
        Put16(foreign, 4, static_cast<uint16_t>(((request[4] << 8) | request[5]) ^ 0x5555));
        out.push_back({h.foreign_gap_ms * (i + 1), foreign, from_target});
    }
    if (h.silent) return out;
    // The pattern repeats: with {true, false}, requests 0 and 2 are lost and 1 and 3 are answered.
    if (!h.lost.empty() && h.lost[static_cast<size_t>(number) % h.lost.size()]) return out;
    if (!h.time_exceeded_by.empty()) {
        IcmpReceipt from_router;
        from_router.from6 = ParseIp6(h.time_exceeded_by);
        if (form == IcmpSocketForm::kRaw) {
            // Type 3 quoting our request's IPv6 header and the request.
            std::vector<uint8_t> icmp(8, 0);
            icmp[0] = 3;
            std::vector<uint8_t> ip6(40, 0);
            ip6[0] = 0x60;
            // The IPv6 payload length leaves out the 40-byte header itself.
            Put16(ip6, 4, static_cast<uint16_t>(request.size()));
            ip6[6] = 58;
            ip6[7] = 1;
            std::memcpy(&ip6[8], self.data(), 16);
            std::memcpy(&ip6[24], to.data(), 16);
            icmp.insert(icmp.end(), ip6.begin(), ip6.end());
            icmp.insert(icmp.end(), request.begin(), request.end());
            out.push_back({h.delay_ms, icmp, from_router});
        } else {
            // A ping socket gets its own request back, with the error and the router told in the
            // receipt, as from the kernel's error queue.
            from_router.error = true;
            from_router.error_type = 3;
            out.push_back({h.delay_ms, request, from_router});
        }
        return out;
    }
    std::vector<uint8_t> reply = request;
    reply[0] = 129;
    // Flips one bit of the first data byte; a request of just the 8-byte header has no data to
    // change.
    if (h.wrong_payload && reply.size() > 8) reply[8] ^= 0x20;
    out.push_back({h.delay_ms, reply, from_target});
    return out;
}

// The IPv4 counterpart of Answer6. Here raw sockets get an IP header in front of each message, and
// changed messages have their checksum computed anew.
std::vector<FakeIcmpNetwork::Delivery> FakeIcmpNetwork::Answer(IcmpSocketForm form, uint32_t to_be,
                                                               const std::vector<uint8_t>& request)
{
    Host h;
    int number = 0;
    if (!Lookup(KeyOf(to_be), &h, &number)) return {};
    const uint32_t self = ParseIp("10.99.0.1");
    std::vector<Delivery> out;
    const bool raw = form == IcmpSocketForm::kRaw;
    for (int i = 0; i < h.foreign_before; ++i) {
        std::vector<uint8_t> foreign = request;
        foreign[0] = 0;
        Put16(foreign, 4, static_cast<uint16_t>(((request[4] << 8) | request[5]) ^ 0x5555));
        Checksum(foreign);
        Delivery d{h.foreign_gap_ms * (i + 1), raw ? WithIpHeader(foreign, to_be, self, h.ip_options) : foreign, {}};
        d.receipt.from_be = to_be;
        out.push_back(std::move(d));
    }
    if (h.silent) return out;
    if (!h.lost.empty() && h.lost[static_cast<size_t>(number) % h.lost.size()]) return out;
    if (!h.time_exceeded_by.empty()) {
        const uint32_t router = ParseIp(h.time_exceeded_by);
        if (raw) {
            // Type 11 quoting our request's IPv4 header and its first 8 bytes.
            std::vector<uint8_t> quoted = WithIpHeader(request, self, to_be, 0);
            // 20 header bytes plus 8 of the request, which hold the identifier and sequence number
            // a probe needs to recognise its own echo.
            quoted.resize(28);
            std::vector<uint8_t> icmp(8, 0);
            icmp[0] = 11;
            icmp.insert(icmp.end(), quoted.begin(), quoted.end());
            Checksum(icmp);
            out.push_back({h.delay_ms, WithIpHeader(icmp, router, self, h.ip_options), IcmpReceipt{router}});
        } else {
            out.push_back({h.delay_ms, request, IcmpReceipt{router, true, 11, 0}});
        }
        return out;
    }
    std::vector<uint8_t> reply = request;
    reply[0] = 0;
    if (h.wrong_payload && reply.size() > 8) reply[8] ^= 0x20;
    // Comes after the payload change, so a wrong payload still arrives with a valid checksum and
    // must be noticed by comparing the data.
    Checksum(reply);
    out.push_back({h.delay_ms, raw ? WithIpHeader(reply, to_be, self, h.ip_options) : reply, IcmpReceipt{to_be}});
    return out;
}

}  // namespace zv::platform
