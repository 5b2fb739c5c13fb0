// links: netbase
// The DNS cache file, from any bytes: with the resolver failing, lookups are
// answered from the file, and every answer is a well-formed list.
#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "netbase/resolve/o_dnscache.h"
#include "fuzz/scratch.h"

// Writes the input to a scratch file, points a fresh DnsCache at it, and asks for three names
// under each address family, then once more through the hostent form. Results are walked and
// handed back to the same cache before the next lookup. A broken list aborts; a lookup that yields
// nothing is accepted.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built once per process; the pid keeps parallel fuzzing processes from overwriting each
    // other's file.
    static const std::string path = FuzzScratch("zvfuzz-dnscache-") + std::to_string(::getpid()) + ".json";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    // Closing flushes the buffered bytes, so the file is complete before Init gets its path.
    std::fclose(f);

    DnsCache cache;
    cache.Init(path, 604800, 3600);
    // A fixed time makes an input behave the same on every run.
    cache.SetClock([] { return int64_t{1800000000}; });
    for (const char* name : {"api.example.test", "a", "relay.example.test"}) {
        for (int family : {AF_UNSPEC, AF_INET, AF_INET6}) {
            addrinfo hints{};
            hints.ai_family = family;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* res = nullptr;
            if (cache.getaddrinfo_local(name, "443", &hints, &res, EAI_AGAIN) == 0) {
                int n = 0;
                for (addrinfo* ai = res; ai; ai = ai->ai_next) {
                    // The cap turns a list that loops back on itself into an abort instead of an
                    // endless walk.
                    if (++n > 1000 || !ai->ai_addr) std::abort();
                    if (ai->ai_family == AF_INET && ai->ai_addrlen != sizeof(sockaddr_in)) std::abort();
                    if (ai->ai_family == AF_INET6 && ai->ai_addrlen != sizeof(sockaddr_in6)) std::abort();
                    // AF_UNSPEC admits either family; a specific request must not return the
                    // other.
                    if (family != AF_UNSPEC && ai->ai_family != family) std::abort();
                }
                cache.freeaddrinfo_local(res);
            }
        }
        hostent* h = cache.gethostbyname_local(name, nullptr);
        if (h) {
            int n = 0;
            for (char** p = h->h_addr_list; p && *p; ++p)
                if (++n > 1000) std::abort();
            cache.freehost_local(h);
        }
    }
    ::unlink(path.c_str());
    return 0;
}
