/*
 * Carries datagrams between sockets of one process by way of a shared table of bound addresses and
 * a list of datagrams sorted by due time. A write passes the tap and filter, may be lost, and
 * otherwise waits in that list while the receiving server is woken. That server's Wait moves what
 * has come due into the sockets' queues and emits their readable signals, and the reader then
 * takes the bytes with RecvFrom. The network's mutex guards the table, the list and the socket
 * queues. The network has to outlive its servers and sockets, since their destructors call into
 * it.
 */
#include "netbase/memorysocketserver.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/clock.h"

namespace talk_base {

namespace {

// Under a clock stepped by hand a due time is reached only when a test moves
// the clock, which wakes nobody: a sleeping server looks again this often.
constexpr int kRecheckMs = 5;

IPAddress LoopbackOf(int family)
{
    if (family == AF_INET6) return IPAddress(in6addr_loopback);
    return IPAddress(INADDR_LOOPBACK);
}

}  // namespace

// --- network ----------------------------------------------------------------

MemoryNetwork::MemoryNetwork(uint32_t seed) : rng_(seed) {}

MemoryNetwork::~MemoryNetwork() = default;

// New conditions apply to later sends only; a datagram already in flight keeps the due time it was
// given.
void MemoryNetwork::SetConditions(const MemoryLinkConditions& conditions)
{
    std::lock_guard<std::mutex> lock(mu_);
    conditions_ = conditions;
}

void MemoryNetwork::SetTap(Tap tap)
{
    std::lock_guard<std::mutex> lock(mu_);
    tap_ = std::move(tap);
}

void MemoryNetwork::SetFilter(Filter filter)
{
    std::lock_guard<std::mutex> lock(mu_);
    filter_ = std::move(filter);
}

int64_t MemoryNetwork::NextDueMs()
{
    std::lock_guard<std::mutex> lock(mu_);
    if (in_flight_.empty()) return -1;
    const uint64_t now = ClockTickMs();
    // The map is sorted by due tick, so its first entry is the earliest of the whole network,
    // whichever server it is for.
    const uint64_t due = in_flight_.begin()->first.first;
    return due <= now ? 0 : static_cast<int64_t>(due - now);
}

size_t MemoryNetwork::InFlight()
{
    std::lock_guard<std::mutex> lock(mu_);
    return in_flight_.size();
}

uint64_t MemoryNetwork::Sent()
{
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
}

uint64_t MemoryNetwork::Dropped()
{
    std::lock_guard<std::mutex> lock(mu_);
    return dropped_;
}

uint64_t MemoryNetwork::Delivered()
{
    std::lock_guard<std::mutex> lock(mu_);
    return delivered_;
}

void MemoryNetwork::AddServer(MemorySocketServer* server)
{
    std::lock_guard<std::mutex> lock(mu_);
    servers_.insert(server);
}

void MemoryNetwork::RemoveServer(MemorySocketServer* server)
{
    std::lock_guard<std::mutex> lock(mu_);
    servers_.erase(server);
    for (auto it = bound_.begin(); it != bound_.end();) {
        if (it->second.server == server) {
            // Clearing the flag makes a later Close skip Unbind. With the entry gone, Send can no
            // longer find the socket and wake a server that is being destroyed.
            it->second.socket->bound_ = false;
            it = bound_.erase(it);
        } else {
            ++it;
        }
    }
}

int MemoryNetwork::Bind(MemorySocket* socket, MemorySocketServer* server, SocketAddress* addr)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (addr->port() == 0) {
        // Ports run from 49152 to 65535 and then start over, so 16384 tries look at each one once.
        // The counter carries on between calls, so a port just released is not handed out again at
        // once.
        for (int tries = 0; tries < 16384; ++tries) {
            uint16_t port = next_port_;
            next_port_ = next_port_ >= 65535 ? 49152 : static_cast<uint16_t>(next_port_ + 1);
            SocketAddress candidate(addr->ipaddr(), port);
            if (bound_.find(candidate) == bound_.end()) {
                *addr = candidate;
                break;
            }
        }
        if (addr->port() == 0) return EADDRINUSE;
    }
    // A wildcard bind holds the port for every address of its family.
    SocketAddress wildcard(IPAddress(), addr->port());
    if (addr->family() == AF_INET) wildcard = SocketAddress(IPAddress(INADDR_ANY), addr->port());
    if (addr->family() == AF_INET6) wildcard = SocketAddress(IPAddress(in6addr_any), addr->port());
    if (bound_.count(*addr) || bound_.count(wildcard)) return EADDRINUSE;
    if (addr->IsAnyIP()) {
        for (const auto& [bound_addr, b] : bound_)
            if (bound_addr.port() == addr->port() && bound_addr.family() == addr->family()) return EADDRINUSE;
    }
    bound_[*addr] = Bound{socket, server};
    return 0;
}

void MemoryNetwork::Unbind(MemorySocket* socket)
{
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = bound_.begin(); it != bound_.end();) {
        if (it->second.socket == socket)
            it = bound_.erase(it);
        else
            ++it;
    }
}

MemorySocket* MemoryNetwork::FindLocked(const SocketAddress& to)
{
    auto it = bound_.find(SocketAddress(to.ipaddr(), to.port()));
    if (it != bound_.end()) return it->second.socket;
    IPAddress any = to.family() == AF_INET6 ? IPAddress(in6addr_any) : IPAddress(INADDR_ANY);
    it = bound_.find(SocketAddress(any, to.port()));
    return it != bound_.end() ? it->second.socket : nullptr;
}

int MemoryNetwork::Send(MemorySocket* socket, const SocketAddress& from, const char* data, size_t length,
                        const SocketAddress& to)
{
    (void)socket;
    Tap tap;
    Filter filter;
    {
        // The callbacks are copied so that they can run unlocked while another thread replaces
        // them.
        std::lock_guard<std::mutex> lock(mu_);
        tap = tap_;
        filter = filter_;
    }
    std::string bytes(data, length);
    // Outside the lock: a tap may look at the network's counters.
    if (tap) tap(from, to, bytes);
    const bool filtered = filter && filter(from, to, bytes);
    MemorySocketServer* wake = nullptr;
    {
        std::lock_guard<std::mutex> lock(mu_);
        ++sent_;
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        // A filtered datagram, or a loss of 0, draws no random number, so either one changes which
        // numbers later datagrams get from the same seed.
        if (filtered || (conditions_.loss > 0 && unit(rng_) < conditions_.loss)) {
            ++dropped_;
            // The sender is told of success even for a dropped datagram, as with real UDP.
            return static_cast<int>(length);
        }
        // At tick 1000 with a delay of 50 and a jitter of 20, the due tick falls within 1050 to
        // 1070. A datagram that drew 20 is overtaken by one sent at 1005 that drew 0 and is due at
        // 1055.
        uint64_t due = ClockTickMs() + conditions_.delay_ms;
        if (conditions_.jitter_ms > 0)
            due += std::uniform_int_distribution<uint32_t>(0, conditions_.jitter_ms)(rng_);
        // The running order number separates equal due ticks, so without jitter datagrams sent in
        // the same tick arrive in sending order.
        in_flight_.emplace(std::make_pair(due, order_++), Datagram{from, to, std::move(bytes)});
        // A missing receiver is no failure yet, because the address is looked up again on delivery
        // and a socket may be bound there by then.
        if (MemorySocket* dest = FindLocked(to)) wake = dest->server_;
    }
    // Called after mu_ is released, so the network's lock and a server's lock are never held
    // together.
    if (wake) wake->WakeUp();
    return static_cast<int>(length);
}

std::vector<MemorySocket*> MemoryNetwork::DeliverDue(MemorySocketServer* server)
{
    std::vector<MemorySocket*> got;
    std::lock_guard<std::mutex> lock(mu_);
    const uint64_t now = ClockTickMs();
    for (auto it = in_flight_.begin(); it != in_flight_.end() && it->first.first <= now;) {
        MemorySocket* dest = FindLocked(it->second.to);
        if (!dest) {  // nobody listens there any more: lost
            ++dropped_;
            it = in_flight_.erase(it);
            continue;
        }
        // Another server's datagram stays in the list until that server's own Wait collects it.
        if (dest->server_ != server) {
            ++it;
            continue;
        }
        dest->queue_.emplace_back(it->second.from, std::move(it->second.bytes));
        ++delivered_;
        // Each socket is listed once however many datagrams it got; Wait repeats the signal as
        // needed.
        if (std::find(got.begin(), got.end(), dest) == got.end()) got.push_back(dest);
        it = in_flight_.erase(it);
    }
    return got;
}

// The first match in due order is the earliest for this server; traffic for other servers does not
// shorten its sleep. The caller holds mu_.
int64_t MemoryNetwork::NextDueForLocked(MemorySocketServer* server, uint64_t now)
{
    for (const auto& [key, d] : in_flight_) {
        MemorySocket* dest = FindLocked(d.to);
        if (dest && dest->server_ == server) return key.first <= now ? 0 : static_cast<int64_t>(key.first - now);
    }
    return -1;
}

// --- server -----------------------------------------------------------------

MemorySocketServer::MemorySocketServer(MemoryNetwork* network) : network_(network)
{
    network_->AddServer(this);
}

MemorySocketServer::~MemorySocketServer()
{
    network_->RemoveServer(this);
}

Socket* MemorySocketServer::CreateSocket(int type)
{
    return CreateSocket(AF_INET, type);
}

Socket* MemorySocketServer::CreateSocket(int family, int type)
{
    return CreateAsyncSocket(family, type);
}

AsyncSocket* MemorySocketServer::CreateAsyncSocket(int type)
{
    return CreateAsyncSocket(AF_INET, type);
}

AsyncSocket* MemorySocketServer::CreateAsyncSocket(int family, int type)
{
    if (type != SOCK_DGRAM || (family != AF_INET && family != AF_INET6)) return nullptr;
    // The server keeps no record of the socket, so the caller owns it.
    return new MemorySocket(this, network_, family);
}

bool MemorySocketServer::Wait(int cms, bool process_io)
{
    if (process_io) {
        std::vector<MemorySocket*> got = network_->DeliverDue(this);
        for (MemorySocket* s : got) {
            for (;;) {
                size_t pending;
                {
                    // The lock is dropped before the signal, because a handler that calls RecvFrom
                    // takes the same mutex. A reader taking one datagram per signal brings pending
                    // from 3 to 2, 1 and 0, and so gets three signals.
                    std::lock_guard<std::mutex> lock(network_->mu_);
                    pending = s->queue_.size() - s->queue_head_;
                }
                if (pending == 0) break;
                s->SignalReadable(s);
                ++deliveries_;
                std::lock_guard<std::mutex> lock(network_->mu_);
                // A reader that ignored the signal would loop for ever here.
                if (s->queue_.size() - s->queue_head_ >= pending) {
                    s->queue_.clear();
                    s->queue_head_ = 0;
                    break;
                }
            }
        }
        // Returning without a sleep lets the calling loop handle whatever the readers have just
        // posted.
        if (!got.empty()) return true;
    }
    if (cms == 0) return true;
    int64_t next;
    {
        // A datagram sent after this look is not missed: its WakeUp sets woken_, which the wait
        // below tests before sleeping.
        std::lock_guard<std::mutex> lock(network_->mu_);
        next = network_->NextDueForLocked(this, ClockTickMs());
    }
    int wait = cms;
    if (next >= 0) {
        // With 200 ms to go and cms at -1, the sleep is 200 ms under the system clock but 5 ms
        // under any other. A shorter cms still wins.
        const bool manual = &GetProcessClock() != &GetSystemClock();
        const int64_t real = manual ? std::min<int64_t>(next, kRecheckMs) : next;
        if (wait < 0 || real < wait) wait = static_cast<int>(real);
    }
    std::unique_lock<std::mutex> lock(mu_);
    // Reached only when cms is negative and nothing is in flight for this server, so only WakeUp
    // ends it.
    if (wait < 0)
        cv_.wait(lock, [&] { return woken_; });
    else
        cv_.wait_for(lock, std::chrono::milliseconds(wait), [&] { return woken_; });
    // Several wake-ups before this point count as one. What came due during the sleep is delivered
    // by the next Wait.
    woken_ = false;
    return true;
}

void MemorySocketServer::WakeUp()
{
    std::lock_guard<std::mutex> lock(mu_);
    woken_ = true;
    cv_.notify_all();
}

// --- socket -----------------------------------------------------------------

MemorySocket::MemorySocket(MemorySocketServer* server, MemoryNetwork* network, int family)
    : server_(server), network_(network), family_(family)
{
}

MemorySocket::~MemorySocket()
{
    // Unbinding here keeps the network from delivering into a destroyed socket.
    MemorySocket::Close();
}

SocketAddress MemorySocket::GetLocalAddress() const
{
    return local_;
}

int MemorySocket::Bind(const SocketAddress& addr)
{
    if (bound_) return SetFailed(EINVAL);
    if (addr.family() != family_) return SetFailed(EAFNOSUPPORT);
    // The network writes the chosen port into this copy, so local_ stays untouched when the bind
    // fails.
    SocketAddress want(addr.ipaddr(), addr.port());
    int err = network_->Bind(this, server_, &want);
    if (err != 0) return SetFailed(err);
    local_ = want;
    bound_ = true;
    return 0;
}

// Only the default destination is stored: there is no handshake, and datagrams from other senders
// are still received. The address family is checked later, in SendTo.
int MemorySocket::Connect(const SocketAddress& addr)
{
    if (!bound_ && Bind(SocketAddress(family_ == AF_INET6 ? IPAddress(in6addr_any) : IPAddress(INADDR_ANY), 0)) != 0)
        return -1;
    remote_ = addr;
    return 0;
}

int MemorySocket::Send(const void* pv, size_t cb)
{
    if (remote_.IsNil()) return SetFailed(ENOTCONN);
    return SendTo(pv, cb, remote_);
}

int MemorySocket::SendTo(const void* pv, size_t cb, const SocketAddress& addr)
{
    if (!bound_ && Bind(SocketAddress(family_ == AF_INET6 ? IPAddress(in6addr_any) : IPAddress(INADDR_ANY), 0)) != 0)
        return -1;
    if (addr.family() != family_) return SetFailed(EAFNOSUPPORT);
    if (cb > 65507) return SetFailed(EMSGSIZE);
    SocketAddress from = local_;
    if (from.IsAnyIP()) from = SocketAddress(LoopbackOf(family_), local_.port());
    return network_->Send(this, from, static_cast<const char*>(pv), cb, addr);
}

int MemorySocket::Recv(void* pv, size_t cb)
{
    SocketAddress ignored;
    return RecvFrom(pv, cb, &ignored);
}

int MemorySocket::RecvFrom(void* pv, size_t cb, SocketAddress* paddr)
{
    std::lock_guard<std::mutex> lock(network_->mu_);
    if (queue_head_ >= queue_.size()) {
        queue_.clear();
        queue_head_ = 0;
        error_ = EWOULDBLOCK;
        return -1;
    }
    // Reading advances an index instead of erasing the front. These references point into queue_,
    // so the copying has to be done before the clear below.
    auto& [from, bytes] = queue_[queue_head_++];
    // A datagram longer than the buffer is cut, as the kernel does.
    const size_t n = std::min(cb, bytes.size());
    if (n) std::memcpy(pv, bytes.data(), n);
    if (paddr) *paddr = from;
    if (queue_head_ >= queue_.size()) {
        queue_.clear();
        queue_head_ = 0;
    }
    // An empty datagram gives 0, which differs from the -1 of an empty queue.
    return static_cast<int>(n);
}

// The socket can be bound again afterwards. Datagrams still in flight to it count as dropped once
// due, unless another socket has taken the address by then.
int MemorySocket::Close()
{
    if (bound_) network_->Unbind(this);
    bound_ = false;
    std::lock_guard<std::mutex> lock(network_->mu_);
    queue_.clear();
    queue_head_ = 0;
    return 0;
}

int MemorySocket::EstimateMTU(uint16_t* mtu)
{
    if (mtu) *mtu = 1500;
    return 0;
}

int MemorySocket::GetOption(Option opt, int* value)
{
    // Only options set earlier can be read back; sending and receiving do not consult them.
    auto it = options_.find(opt);
    if (it == options_.end()) return SetFailed(ENOPROTOOPT);
    *value = it->second;
    return 0;
}

int MemorySocket::SetOption(Option opt, int value)
{
    options_[opt] = value;
    return 0;
}

}  // namespace talk_base
