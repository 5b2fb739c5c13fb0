// A host lookup over HTTP-DNS: one plain-HTTP question to an HTTP-DNS server
// for a name's IPv4 addresses, answered as "a;b;c,ttl", handed out shuffled
// as a classic host entry. The system resolver is asked first unless the
// caller forces HTTP-DNS. One context serves one lookup at a time.
#pragma once

#include <netdb.h>
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class HttpDnsResolver {
public:
    static constexpr size_t kMaxAddresses = 35;
    static constexpr size_t kMaxNameLength = 66;
    static constexpr size_t kMaxLine = 1024;
    static constexpr size_t kMaxBody = 1024;
    static constexpr int kWaitMs = 5000;

    HttpDnsResolver() = default;
    ~HttpDnsResolver();
    HttpDnsResolver(const HttpDnsResolver&) = delete;
    HttpDnsResolver& operator=(const HttpDnsResolver&) = delete;

    // The HTTP-DNS server, a dotted IPv4 address, and its TCP port.
    std::string server;
    uint16_t port = 80;

    // Asks the server for `host`. On success `ips` holds the answer's address
    // texts in its order (possibly none, possibly empty texts) and `ttl` the
    // time to live. A name that is not letters, digits, '-' and '.' (at most
    // 66) is refused before anything is sent.
    bool Query(const std::string& host, std::vector<std::string>& ips, int32_t& ttl);
    // The system's entry (source 0), else HTTP-DNS's (source 1, shuffled, at
    // most 35 valid addresses); none on failure, source unchanged. The entry
    // lives in this context until its next lookup.
    hostent* Resolve(const std::string& host, int& source, bool force);

    // A name the resolver may put on the wire.
    static bool ValidName(std::string_view host);
    // The reply body's parts: addresses before the first ',', ttl after it.
    static bool ParseBody(std::string_view body, std::vector<std::string>& ips, int32_t& ttl);
    // Reads one reply from `fd` (status line, headers, a body of 1 to 1024
    // bytes by its Content-Length) with the resolver's waits.
    static bool ReadReply(int fd, std::string& body);

private:
    bool Exchange(const std::string& host, std::string& body);
    void Close();

    int socket_ = -1;
    hostent entry_{};
    char name_[kMaxNameLength + 1] = {};
    char* addressList_[kMaxAddresses + 1] = {};
    in_addr addresses_[kMaxAddresses] = {};
    char* aliases_[1] = {nullptr};
};
