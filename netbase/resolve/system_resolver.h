// The one door from the network base to the system's name resolver. Production
// code goes through the real getaddrinfo/gethostbyname_r; tests install a
// scripted FakeResolver (fake_resolver.h) so nothing leaves the machine.
#pragma once

#include <netdb.h>

namespace netbase {

class ISystemResolver {
public:
    virtual ~ISystemResolver() = default;
    // Same contract as getaddrinfo(3); a list it returns goes back through FreeAddrInfo.
    virtual int GetAddrInfo(const char* host, const char* service, const addrinfo* hints, addrinfo** res) = 0;
    virtual void FreeAddrInfo(addrinfo* ai) = 0;
    // The IPv4 host entry of a name, in a buffer of the calling thread that
    // stays valid until that thread's next call; null when the name is unknown.
    virtual hostent* GetHostByName(const char* name) = 0;
};

// The resolver in use: the real one unless a test installed another.
ISystemResolver* SystemResolver();
// Installs a resolver (null restores the real one) and returns the previous one.
// The caller keeps ownership and must outlive every lookup made through it.
ISystemResolver* SetSystemResolver(ISystemResolver* resolver);

// Installs a resolver for one scope, restoring the previous one at the end.
class ScopedSystemResolver {
public:
    explicit ScopedSystemResolver(ISystemResolver* r) : prev_(SetSystemResolver(r)) {}
    ~ScopedSystemResolver() { SetSystemResolver(prev_); }
    ScopedSystemResolver(const ScopedSystemResolver&) = delete;
    ScopedSystemResolver& operator=(const ScopedSystemResolver&) = delete;

private:
    ISystemResolver* prev_;
};

}  // namespace netbase
