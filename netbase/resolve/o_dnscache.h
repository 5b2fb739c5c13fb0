// The process-wide fallback cache of host-name lookups. Every lookup goes to
// the system resolver first; answers are remembered in a JSON file, and when
// the resolver fails the last remembered addresses are handed out instead, in
// the form the system call would have returned.
#pragma once

#include <netdb.h>
#include <pthread.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/lock.h"
#include "base/singleton.h"

// Where a cache keeps its JSON text instead of its file (the application's
// build keeps it in its own cache folder).
class IDnsCacheStorage {
public:
    virtual ~IDnsCacheStorage() = default;
    // The whole cache text; empty for none.
    virtual std::string Read() = 0;
    virtual void Write(const std::string& text) = 0;
};

class DnsCache {
public:
    struct Record {
        std::string name;
        std::vector<std::string> ips;
        int64_t timestamp = 0;
    };

    static constexpr size_t kMaxHostentAddrs = 30;
    static constexpr size_t kMaxAddrInfos = 80;
    static constexpr size_t kMaxFileSize = 5242880;
    static constexpr size_t kPruneAbove = 200;

    struct Hostent {
        hostent h;
        char name[1024];
        char* addr_ptrs[kMaxHostentAddrs + 1];
        in_addr addrs[kMaxHostentAddrs];
        char* aliases[1];
    };

    struct AddrInfo {
        addrinfo entries[kMaxAddrInfos];
        sockaddr_in6 addrs[kMaxAddrInfos];  // each holds a whole address of its entry's family
    };

    DnsCache();
    ~DnsCache();
    DnsCache(const DnsCache&) = delete;
    DnsCache& operator=(const DnsCache&) = delete;

    bool Init(const std::string& path, uint32_t max_age_seconds, uint32_t rewrite_interval_seconds);
    // The cache's text goes through `storage` from now on; none is refused
    // and leaves the cache as it was.
    bool InitWithStorage(std::shared_ptr<IDnsCacheStorage> storage, uint32_t max_age_seconds,
                         uint32_t rewrite_interval_seconds);

    hostent* gethostbyname_local(const char* name, hostent* system_result);
    void freehost_local(hostent* h);
    int getaddrinfo_local(const char* host, const char* service, const addrinfo* hints, addrinfo** res, int system_error);
    void freeaddrinfo_local(addrinfo* ai);

    // Wall-clock seconds for the records' time stamps; tests move it.
    void SetClock(std::function<int64_t()> now_seconds);
    size_t RecordCount();
    bool FindRecord(const std::string& name, Record* out);

private:
    static bool Hostent2Record(const char* name, const hostent* h, Record* out, int64_t now);
    static bool Ai2Record(const char* name, const addrinfo* ai, Record* out, int64_t now);
    void WriteRecord(const Record& r);
    bool ReadRecord(const std::string& name, Record* out);
    void ReadCache();
    void WriteCache();
    hostent* Record2Hostent(const Record& r);
    addrinfo* Record2Ai(const Record& r, int family, const char* service, const addrinfo* hints);
    Hostent* GetHostent();
    int64_t Now() const;

    std::string m_cacheFilename;
    std::shared_ptr<IDnsCacheStorage> m_storage;
    std::map<std::string, Record> m_records;
    std::map<addrinfo*, AddrInfo*> m_addrInfos;
    pthread_key_t m_hostentKey;
    bool m_keyOk;
    CMutexLock m_lock{"dnscache"};
    bool m_enabled = false;
    uint32_t m_maxAge = 0;
    uint32_t m_rewriteInterval = 0;
    std::function<int64_t()> m_now;
};

bool dnscache_init(const std::string& path, uint32_t max_age_seconds, uint32_t rewrite_interval_seconds);
hostent* dnscache_gethostbyname(const char* name);
void dnscache_freehost(hostent* h);
int dnscache_getaddrinfo(const char* host, const char* service, const addrinfo* hints, addrinfo** res);
void dnscache_freeaddrinfo(addrinfo* ai);

// The application build's entry points.
bool dnscache_init_storage(std::shared_ptr<IDnsCacheStorage> storage, uint32_t max_age_seconds,
                           uint32_t rewrite_interval_seconds);
// The cache half of dnscache_gethostbyname for a caller that asked the
// system itself: with `answer` it is recorded and returned, without it the
// cached entry (or none).
hostent* dnscache_gethostbyname_answer(const char* name, hostent* answer);
// The cache half of dnscache_getaddrinfo for a caller that asked the system
// itself and got `system_status` (and, on 0, `*res`).
int dnscache_getaddrinfo_result(const char* host, const addrinfo* hints, addrinfo** res, int system_status);
// Aliases of dnscache_gethostbyname and dnscache_freehost.
hostent* dnscache_app_gethostbyname(const char* name);
void dnscache_app_freehost(hostent* h);

namespace thread_dns_resolver {
// The result is the calling thread's buffer, reused by its next lookup; do not free it.
hostent* o_gethostbyname(const char* name);
}  // namespace thread_dns_resolver
