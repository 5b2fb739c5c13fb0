/*
 * Forwards name lookups to the system's resolver behind a process-wide pointer that can be swapped
 * at run time. SystemResolver reads that pointer on each call, and a null one selects the built-in
 * object.
 */
#include "netbase/resolve/system_resolver.h"

#include <atomic>
#include <cerrno>
#include <vector>

namespace netbase {

namespace {

class RealResolver : public ISystemResolver {
public:
    int GetAddrInfo(const char* host, const char* service, const addrinfo* hints, addrinfo** res) override
    {
        return ::getaddrinfo(host, service, hints, res);
    }

    void FreeAddrInfo(addrinfo* ai) override
    {
        if (ai) ::freeaddrinfo(ai);
    }

    // gethostbyname(3) shares one static result between all threads; the
    // reentrant form with a per-thread buffer keeps lookups independent.
    hostent* GetHostByName(const char* name) override
    {
        if (!name) return nullptr;
        thread_local hostent entry;
        // The returned entry points into this buffer, so both live as long as the thread. It
        // doubles on ERANGE, from 2048 up to 262144 bytes at the eighth try.
        thread_local std::vector<char> buf(2048);
        for (int attempt = 0; attempt < 8; ++attempt) {
            hostent* result = nullptr;
            int herr = 0;
            int rc = ::gethostbyname_r(name, &entry, buf.data(), buf.size(), &result, &herr);
            if (rc == ERANGE) {
                buf.resize(buf.size() * 2);
                continue;
            }
            return rc == 0 ? result : nullptr;
        }
        return nullptr;
    }
};

RealResolver g_real;
std::atomic<ISystemResolver*> g_current{nullptr};

}  // namespace

ISystemResolver* SystemResolver()
{
    ISystemResolver* r = g_current.load(std::memory_order_acquire);
    return r ? r : &g_real;
}

ISystemResolver* SetSystemResolver(ISystemResolver* resolver)
{
    // A null result means the real resolver was in use; passing it back restores that.
    return g_current.exchange(resolver, std::memory_order_acq_rel);
}

}  // namespace netbase
