/*
 * Answers name lookups from a table in memory, in the forms of getaddrinfo and gethostbyname.
 * Answer, Fail and FailAll set up the results, Lookup turns a host into addresses or an error, and
 * GetAddrInfo and GetHostByName build the C structures from them. mu_ guards the table and the
 * counters, and Lookup relies on its caller holding it. Lists from GetAddrInfo must go back
 * through FreeAddrInfo, and outstanding_lists shows how many have not.
 */
#include "netbase/resolve/fake_resolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

namespace netbase {

namespace {

// One allocation per entry (entry + address), so FreeAddrInfo can walk and free.
struct Entry {
    // Must stay first, because the list hands out pointers to this member and frees the whole
    // entry through them.
    addrinfo ai;
    sockaddr_in6 addr;  // large enough for either family
};

// Backing store for one hostent, whose pointers lead into this same object. ptrs has one slot more
// than addrs for the closing null.
struct ThreadHostent {
    hostent h{};
    char name[256] = {0};
    in_addr addrs[16]{};
    char* ptrs[17] = {nullptr};
    char* aliases[1] = {nullptr};
};

}  // namespace

FakeResolver::~FakeResolver() = default;

// Replaces any earlier script for the name. An empty list makes lookups fail with EAI_NODATA.
void FakeResolver::Answer(const std::string& name, std::vector<std::string> ips)
{
    std::lock_guard<std::mutex> l(mu_);
    names_[name] = Script{std::move(ips), 0};
}

void FakeResolver::Fail(const std::string& name, int eai_error)
{
    std::lock_guard<std::mutex> l(mu_);
    names_[name] = Script{{}, eai_error};
}

// A nonzero code overrides every script and even address literals, until it is set to 0 or Reset
// runs.
void FakeResolver::FailAll(int eai_error)
{
    std::lock_guard<std::mutex> l(mu_);
    fail_all_ = eai_error;
}

// Clears the scripts and the global error but leaves the call counts and the count of open lists.
void FakeResolver::Reset()
{
    std::lock_guard<std::mutex> l(mu_);
    names_.clear();
    fail_all_ = 0;
}

int FakeResolver::getaddrinfo_calls() const
{
    std::lock_guard<std::mutex> l(mu_);
    return gai_calls_;
}

int FakeResolver::gethostbyname_calls() const
{
    std::lock_guard<std::mutex> l(mu_);
    return ghbn_calls_;
}

int FakeResolver::outstanding_lists() const
{
    std::lock_guard<std::mutex> l(mu_);
    return outstanding_;
}

bool FakeResolver::Lookup(const char* host, Script* out)
{
    if (fail_all_) {
        out->error = fail_all_;
        return false;
    }
    if (!host) {
        out->error = EAI_NONAME;
        return false;
    }
    auto it = names_.find(host);
    if (it == names_.end()) {
        // Literals answer as the system would, without a script.
        in_addr a4;
        in6_addr a6;
        if (inet_pton(AF_INET, host, &a4) == 1 || inet_pton(AF_INET6, host, &a6) == 1) {
            out->ips = {host};
            return true;
        }
        out->error = EAI_NONAME;
        return false;
    }
    *out = it->second;
    if (out->error) return false;
    if (out->ips.empty()) {
        out->error = EAI_NODATA;
        return false;
    }
    return true;
}

// Counts the call even if the lookup fails. Addresses keep their scripted order, and those outside
// the requested family are left out.
int FakeResolver::GetAddrInfo(const char* host, const char* service, const addrinfo* hints, addrinfo** res)
{
    if (!res) return EAI_FAIL;
    *res = nullptr;
    Script s;
    std::lock_guard<std::mutex> l(mu_);
    ++gai_calls_;
    if (!Lookup(host, &s)) return s.error;
    int family = hints ? hints->ai_family : AF_UNSPEC;
    // Only numeric services give a port: "443" becomes 443, while a service name becomes 0.
    uint16_t port = service ? static_cast<uint16_t>(std::atoi(service)) : 0;
    addrinfo* head = nullptr;
    addrinfo** tail = &head;
    for (const auto& ip : s.ips) {
        // Zeroed memory leaves ai_next null, so the last entry ends the list without further work.
        auto* e = static_cast<Entry*>(std::calloc(1, sizeof(Entry)));
        if (!e) break;
        in_addr a4;
        in6_addr a6;
        if (inet_pton(AF_INET, ip.c_str(), &a4) == 1 && (family == AF_UNSPEC || family == AF_INET)) {
            auto* s4 = reinterpret_cast<sockaddr_in*>(&e->addr);
            s4->sin_family = AF_INET;
            s4->sin_addr = a4;
            s4->sin_port = htons(port);
            e->ai.ai_family = AF_INET;
            e->ai.ai_addrlen = sizeof(sockaddr_in);
        } else if (inet_pton(AF_INET6, ip.c_str(), &a6) == 1 && (family == AF_UNSPEC || family == AF_INET6)) {
            e->addr.sin6_family = AF_INET6;
            e->addr.sin6_addr = a6;
            e->addr.sin6_port = htons(port);
            e->ai.ai_family = AF_INET6;
            e->ai.ai_addrlen = sizeof(sockaddr_in6);
        } else {
            std::free(e);
            continue;
        }
        e->ai.ai_socktype = hints ? hints->ai_socktype : 0;
        e->ai.ai_protocol = hints ? hints->ai_protocol : 0;
        e->ai.ai_addr = reinterpret_cast<sockaddr*>(&e->addr);
        *tail = &e->ai;
        tail = &e->ai.ai_next;
    }
    // The name exists, but none of its addresses fits the requested family.
    if (!head) return EAI_ADDRFAMILY;
    // Counts lists, not entries, to match the single decrement in FreeAddrInfo.
    ++outstanding_;
    *res = head;
    return 0;
}

void FakeResolver::FreeAddrInfo(addrinfo* ai)
{
    if (!ai) return;
    {
        std::lock_guard<std::mutex> l(mu_);
        --outstanding_;
    }
    while (ai) {
        addrinfo* next = ai->ai_next;
        std::free(reinterpret_cast<Entry*>(ai));  // ai is the first member
        ai = next;
    }
}

hostent* FakeResolver::GetHostByName(const char* name)
{
    Script s;
    {
        std::lock_guard<std::mutex> l(mu_);
        ++ghbn_calls_;
        if (!Lookup(name, &s)) return nullptr;
    }
    // Each thread has its own result, so it can be filled after the lock is released. It holds
    // until that thread's next successful lookup overwrites it.
    thread_local ThreadHostent t;
    t = ThreadHostent{};
    // The copy stops at 255 characters, and the zeroed array supplies the terminator.
    std::strncpy(t.name, name, sizeof(t.name) - 1);
    int n = 0;
    for (const auto& ip : s.ips) {
        if (n == 16) break;
        // Only IPv4 addresses fit this interface; others are skipped, and a name with none of them
        // returns null.
        if (inet_pton(AF_INET, ip.c_str(), &t.addrs[n]) == 1) {
            t.ptrs[n] = reinterpret_cast<char*>(&t.addrs[n]);
            ++n;
        }
    }
    if (n == 0) return nullptr;
    t.h.h_name = t.name;
    t.h.h_aliases = t.aliases;
    t.h.h_addrtype = AF_INET;
    t.h.h_length = 4;
    t.h.h_addr_list = t.ptrs;
    return &t.h;
}

}  // namespace netbase
