// Which of the provider's services serves an API path: a fixed table of the
// paths the application calls, each tagged with a domain key, backed by prefix
// and substring rules; the answer is the domain kind that the dynamic-domain
// service turns into a host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class RuzApiMap {
public:
    // The domain kind of a path (with or without a query, or with segments
    // after a known path); 0 for an empty path. Never fails.
    static int64_t domainTypeForApiPath(std::string_view path);
    // The kind of a domain key ("ruzApi" 0 ... "url" 12); 0 for an empty or
    // unknown key.
    static int64_t _domainTypeFromDomainKey(std::string_view key);

    // The fixed table, in its order: (path, domain key).
    static const std::vector<std::pair<std::string, std::string>>& table();
};
