// A scripted stand-in for the system resolver: names answer with the address
// texts a test gives them, or fail with the error code it chooses. Shared by
// every test that resolves names, so no test touches real DNS.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "netbase/resolve/system_resolver.h"

namespace netbase {

class FakeResolver : public ISystemResolver {
public:
    FakeResolver() = default;
    ~FakeResolver() override;

    // The name answers with these addresses (IPv4 or IPv6 texts), in this order.
    void Answer(const std::string& name, std::vector<std::string> ips);
    // The name fails with this getaddrinfo error code (EAI_AGAIN by default for unknown names).
    void Fail(const std::string& name, int eai_error);
    // Every lookup fails, as when the network is down.
    void FailAll(int eai_error);
    void Reset();

    int getaddrinfo_calls() const;
    int gethostbyname_calls() const;
    int outstanding_lists() const;

    int GetAddrInfo(const char* host, const char* service, const addrinfo* hints, addrinfo** res) override;
    void FreeAddrInfo(addrinfo* ai) override;
    hostent* GetHostByName(const char* name) override;

private:
    struct Script {
        std::vector<std::string> ips;
        int error = 0;
    };
    bool Lookup(const char* host, Script* out);

    mutable std::mutex mu_;
    std::map<std::string, Script> names_;
    int fail_all_ = 0;
    int gai_calls_ = 0;
    int ghbn_calls_ = 0;
    int outstanding_ = 0;
};

}  // namespace netbase
