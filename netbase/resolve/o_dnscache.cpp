/*
 * Remembers the addresses the system resolver gives and rebuilds a hostent or addrinfo list from
 * them when it fails. The dnscache_ functions share one DnsCache: the system is asked outside its
 * lock, then the _local methods either store the answer through WriteRecord or look one up through
 * ReadRecord. Records live in a map that ReadCache and WriteCache exchange with a JSON text, kept
 * in a file or a storage object. A rebuilt hostent belongs to the calling thread and a rebuilt
 * addrinfo list to m_addrInfos. Private helpers that touch shared state expect m_lock to be held.
 */
#include "netbase/resolve/o_dnscache.h"

#include "base/json_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>

#include "base/logger/flogger.h"
#include "netbase/ipaddress.h"
#include "netbase/resolve/system_resolver.h"

namespace {

// Runs as the thread key's destructor: a thread that ends with a buffer still set has it deleted
// here.
void FreeHostentBuffer(void* p)
{
    delete static_cast<DnsCache::Hostent*>(p);
}

// The cache file lives in a shared folder: never follow a link there, and a file
// somebody else owns is treated as absent rather than trusted.
int OpenOwnedFile(const std::string& path, int flags)
{
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO with no other end; it is
    // cleared again once the file proves regular.
    int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        if (errno == ELOOP) LOG_WARN("[dnscache] refusing %s: it is a symbolic link", path.c_str());
        return -1;
    }
    struct stat st {};
    // Checking the open descriptor instead of the path means the file examined is the one later
    // read or written, even if the name is replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        LOG_WARN("[dnscache] refusing %s: not a regular file of this user", path.c_str());
        ::close(fd);
        return -1;
    }
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

std::string ReadWholeFile(const std::string& path)
{
    int fd = OpenOwnedFile(path, O_RDONLY);
    if (fd < 0) return std::string();
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= DnsCache::kMaxFileSize) {
        text.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < text.size()) {
            ssize_t n = ::read(fd, &text[got], text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got != text.size()) text.clear();
    }
    ::close(fd);
    return text;
}

void WriteWholeFile(const std::string& path, const std::string& text)
{
    int fd = OpenOwnedFile(path, O_WRONLY | O_CREAT);
    if (fd < 0) return;
    // Truncation waits until OpenOwnedFile has accepted the file; O_TRUNC in the open would
    // already have emptied a file that the check then refuses.
    if (::ftruncate(fd, 0) == 0) {
        size_t put = 0;
        while (put < text.size()) {
            ssize_t n = ::write(fd, text.data() + put, text.size() - put);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            put += static_cast<size_t>(n);
        }
    }
    ::close(fd);
}

bool IsLiteral(const char* name)
{
    if (!name) return false;
    in_addr a4;
    in6_addr a6;
    return talk_base::inet_pton(AF_INET, name, &a4) == 1 || talk_base::inet_pton(AF_INET6, name, &a6) == 1;
}

// The numeric port of a service text, as getaddrinfo would fill it in.
uint16_t ServicePort(const char* service)
{
    if (!service || !*service) return 0;
    char* end = nullptr;
    unsigned long v = std::strtoul(service, &end, 10);
    // "443" gives 443, while "http" leaves text at end and "70000" is above 65535, so both give 0.
    // The result is in host byte order.
    if (end && *end == '\0' && v <= 65535) return static_cast<uint16_t>(v);
    return 0;
}

}  // namespace

DnsCache::DnsCache()
{
    // When no key can be made, hostent fallbacks return null and freehost_local does nothing, but
    // addrinfo lookups still work.
    m_keyOk = pthread_key_create(&m_hostentKey, FreeHostentBuffer) == 0;
    m_now = [] { return static_cast<int64_t>(::time(nullptr)); };
    // Caching is thus on from construction, with a maximum age of 7 days (604800 s) and a rewrite
    // interval of one hour.
    Init("./dnscache.json", 604800, 3600);
}

DnsCache::~DnsCache()
{
    for (auto& [first, block] : m_addrInfos) delete block;
    // Thread buffers stay with their threads (freed as each thread ends); the
    // key itself is left so late thread exits still find their destructor.
}

bool DnsCache::Init(const std::string& path, uint32_t max_age_seconds, uint32_t rewrite_interval_seconds)
{
    CAutoLock l(m_lock);
    // Records read from or written to another file are not this file's.
    if (m_storage || path != m_cacheFilename) m_records.clear();
    // An empty path has this effect too: storage and file name are replaced before the false
    // return, and only the ages and m_enabled keep their values.
    m_storage.reset();
    m_cacheFilename = path;
    if (path.empty()) return false;
    m_maxAge = max_age_seconds;
    m_rewriteInterval = rewrite_interval_seconds;
    m_enabled = true;
    return true;
}

bool DnsCache::InitWithStorage(std::shared_ptr<IDnsCacheStorage> storage, uint32_t max_age_seconds,
                               uint32_t rewrite_interval_seconds)
{
    if (!storage) return false;
    CAutoLock l(m_lock);
    if (storage != m_storage) m_records.clear();
    m_storage = std::move(storage);
    m_maxAge = max_age_seconds;
    m_rewriteInterval = rewrite_interval_seconds;
    m_enabled = true;
    return true;
}

void DnsCache::SetClock(std::function<int64_t()> now_seconds)
{
    CAutoLock l(m_lock);
    m_now = std::move(now_seconds);
}

int64_t DnsCache::Now() const
{
    // Takes no lock because the callers already hold m_lock, which also guards m_now against
    // SetClock. An empty std::function would throw here.
    return m_now();
}

size_t DnsCache::RecordCount()
{
    CAutoLock l(m_lock);
    return m_records.size();
}

bool DnsCache::FindRecord(const std::string& name, Record* out)
{
    CAutoLock l(m_lock);
    auto it = m_records.find(name);
    if (it == m_records.end()) return false;
    if (out) *out = it->second;
    return true;
}

bool DnsCache::Hostent2Record(const char* name, const hostent* h, Record* out, int64_t now)
{
    if (!h || IsLiteral(name)) return false;
    // The record is filed under the name that was asked, not h_name, which may be the canonical
    // one; a later lookup by the same text must find it.
    out->name = name ? name : "";
    out->ips.clear();
    if (h->h_addrtype == AF_INET && h->h_length == 4 && h->h_addr_list) {
        for (char** p = h->h_addr_list; *p; ++p) {
            in_addr a;
            std::memcpy(&a, *p, 4);
            char buf[INET_ADDRSTRLEN];
            if (talk_base::inet_ntop(AF_INET, &a, buf, sizeof(buf))) out->ips.push_back(buf);
        }
    }
    out->timestamp = now;
    // An answer without IPv4 addresses yields false, so it cannot replace a remembered record with
    // an empty one.
    return !out->ips.empty();
}

bool DnsCache::Ai2Record(const char* name, const addrinfo* ai, Record* out, int64_t now)
{
    if (!ai || IsLiteral(name)) return false;
    out->name = name ? name : "";
    out->ips.clear();
    for (; ai; ai = ai->ai_next) {
        if (!ai->ai_addr) continue;
        char buf[INET6_ADDRSTRLEN];
        if (ai->ai_family == AF_INET) {
            sockaddr_in s4;
            std::memcpy(&s4, ai->ai_addr, sizeof(s4));
            if (talk_base::inet_ntop(AF_INET, &s4.sin_addr, buf, sizeof(buf))) out->ips.push_back(buf);
        } else if (ai->ai_family == AF_INET6) {
            sockaddr_in6 s6;
            std::memcpy(&s6, ai->ai_addr, sizeof(s6));
            if (talk_base::inet_ntop(AF_INET6, &s6.sin6_addr, buf, sizeof(buf))) out->ips.push_back(buf);
        }
    }
    out->timestamp = now;
    return !out->ips.empty();
}

hostent* DnsCache::gethostbyname_local(const char* name, hostent* system_result)
{
    CAutoLock l(m_lock);
    if (!m_enabled) return system_result;
    if (system_result) {
        Record r;
        if (Hostent2Record(name, system_result, &r, Now())) WriteRecord(r);
        return system_result;
    }
    if (!name) return nullptr;
    Record r;
    if (!ReadRecord(name, &r)) return nullptr;
    return Record2Hostent(r);
}

void DnsCache::freehost_local(hostent* h)
{
    if (!h || !m_keyOk) return;
    auto* mine = static_cast<Hostent*>(pthread_getspecific(m_hostentKey));
    if (mine && h == &mine->h) {
        // The slot is cleared before the delete; otherwise the thread's exit would free the buffer
        // a second time and GetHostent would hand it out again. A system entry or another thread's
        // buffer fails the comparison and is left alone.
        pthread_setspecific(m_hostentKey, nullptr);
        delete mine;
    }
}

int DnsCache::getaddrinfo_local(const char* host, const char* service, const addrinfo* hints, addrinfo** res,
                                int system_error)
{
    if (!res) return system_error;
    CAutoLock l(m_lock);
    if (!m_enabled) return system_error;
    if (system_error == 0 && *res) {
        Record r;
        if (Ai2Record(host, *res, &r, Now())) WriteRecord(r);
        return 0;
    }
    Record r;
    if (!host || !ReadRecord(host, &r)) return system_error;
    // From here the system's error is replaced by 0 if the record has an address of the wanted
    // family; otherwise it is returned as it came and *res stays untouched.
    addrinfo* list = Record2Ai(r, hints ? hints->ai_family : AF_UNSPEC, service, hints);
    if (!list) return system_error;
    *res = list;
    return 0;
}

void DnsCache::freeaddrinfo_local(addrinfo* ai)
{
    if (!ai) return;
    {
        CAutoLock l(m_lock);
        // The key is the list's first entry, so that is the pointer the caller must pass. Lists
        // built here are one block made with new and must not reach the system's free function,
        // nor may its lists be deleted here.
        auto it = m_addrInfos.find(ai);
        if (it != m_addrInfos.end()) {
            delete it->second;
            m_addrInfos.erase(it);
            return;
        }
    }
    netbase::SystemResolver()->FreeAddrInfo(ai);
}

void DnsCache::WriteRecord(const Record& r)
{
    auto it = m_records.find(r.name);
    if (it != m_records.end() && m_rewriteInterval != 0) {
        // With an interval of 3600 and a record stamped 1000, a new answer at 1500 is dropped, in
        // memory too, and one at 4600 is written. An age of 0 or less, as after the clock was set
        // back, also writes.
        int64_t age = Now() - it->second.timestamp;
        if (age > 0 && age < static_cast<int64_t>(m_rewriteInterval)) return;
    }
    // WriteCache replaces the whole text, so records another process added are merged in first.
    // The new record goes in after that, because ReadCache overwrites entries of the same name
    // with the stored ones.
    ReadCache();
    m_records[r.name] = r;
    WriteCache();
}

bool DnsCache::ReadRecord(const std::string& name, Record* out)
{
    auto it = m_records.find(name);
    if (it == m_records.end()) {
        ReadCache();
        it = m_records.find(name);
        if (it == m_records.end()) return false;
    }
    *out = it->second;
    return true;
}

void DnsCache::ReadCache()
{
    std::string text = m_storage ? m_storage->Read() : ReadWholeFile(m_cacheFilename);
    if (text.empty() || text.size() > kMaxFileSize) return;
    Json::Value root;
    if (!ZvParseJson(text, root)) return;
    if (!root.isObject() || !root["cache"].isArray()) return;
    for (const Json::Value& item : root["cache"]) {
        if (!item.isObject() || !item["name"].isString()) continue;
        Record r;
        r.name = item["name"].asString();
        const Json::Value& ips = item["ips"];
        if (ips.isArray()) {
            for (const Json::Value& ip : ips) {
                if (ip.isString() && !ip.asString().empty()) r.ips.push_back(ip.asString());
            }
        }
        if (r.ips.empty() || !item["timestamp"].isInt64()) continue;
        r.timestamp = item["timestamp"].asInt64();
        m_records[r.name] = std::move(r);
    }
    // Age matters only here, once more than 200 records are held; ReadRecord returns a record
    // however old. With a maximum of 604800 and now at 1000000, a stamp of 395200 stays and 395199
    // goes, as does one from the future.
    if (m_maxAge != 0 && m_records.size() > kPruneAbove) {
        int64_t now = Now();
        for (auto it = m_records.begin(); it != m_records.end();) {
            int64_t ts = it->second.timestamp;
            if (ts > now || now - ts > static_cast<int64_t>(m_maxAge))
                it = m_records.erase(it);
            else
                ++it;
        }
    }
}

void DnsCache::WriteCache()
{
    // Without records the stored text is left as it is, not replaced by an empty array.
    if (m_records.empty()) return;
    Json::Value root(Json::objectValue);
    Json::Value& cache = root["cache"];
    cache = Json::Value(Json::arrayValue);
    for (const auto& [name, r] : m_records) {
        Json::Value item(Json::objectValue);
        item["name"] = r.name;
        Json::Value ips(Json::arrayValue);
        for (const auto& ip : r.ips) ips.append(ip);
        item["ips"] = ips;
        item["timestamp"] = Json::UInt64(static_cast<uint64_t>(r.timestamp));
        cache.append(item);
    }
    Json::StyledWriter writer;
    if (m_storage) m_storage->Write(writer.write(root));
    else WriteWholeFile(m_cacheFilename, writer.write(root));
}

DnsCache::Hostent* DnsCache::GetHostent()
{
    if (!m_keyOk) return nullptr;
    auto* h = static_cast<Hostent*>(pthread_getspecific(m_hostentKey));
    if (h) return h;
    h = new Hostent{};
    if (pthread_setspecific(m_hostentKey, h) != 0) {
        delete h;
        return nullptr;
    }
    return h;
}

hostent* DnsCache::Record2Hostent(const Record& r)
{
    Hostent* b = GetHostent();
    if (!b) return nullptr;
    // Reusing the buffer overwrites the entry this thread got before. The zeroing also gives name
    // its terminator, since strncpy fills at most 1023 of the 1024 bytes.
    std::memset(b, 0, sizeof(*b));
    std::strncpy(b->name, r.name.c_str(), sizeof(b->name) - 1);
    size_t n = 0;
    for (const auto& text : r.ips) {
        if (n == kMaxHostentAddrs) break;
        in_addr_t a = ::inet_addr(text.c_str());
        // IPv6 texts recorded from getaddrinfo answers come out as INADDR_NONE and are left out; a
        // record with nothing else gives null.
        if (a == INADDR_NONE) continue;
        std::memcpy(&b->addrs[n], &a, 4);
        b->addr_ptrs[n] = reinterpret_cast<char*>(&b->addrs[n]);
        ++n;
    }
    if (n == 0) return nullptr;
    b->addr_ptrs[n] = nullptr;
    b->aliases[0] = nullptr;
    b->h.h_name = b->name;
    b->h.h_aliases = b->aliases;
    b->h.h_addrtype = AF_INET;
    b->h.h_length = 4;
    b->h.h_addr_list = b->addr_ptrs;
    return &b->h;
}

addrinfo* DnsCache::Record2Ai(const Record& r, int family, const char* service, const addrinfo* hints)
{
    std::vector<in_addr> v4;
    std::vector<in6_addr> v6;
    for (const auto& text : r.ips) {
        in_addr a4;
        in6_addr a6;
        if (talk_base::inet_pton(AF_INET, text.c_str(), &a4) == 1)
            v4.push_back(a4);
        else if (talk_base::inet_pton(AF_INET6, text.c_str(), &a6) == 1)
            v6.push_back(a6);
    }
    bool want4 = family != AF_INET6;
    bool want6 = family != AF_INET;
    const uint16_t port = htons(ServicePort(service));
    auto block = std::make_unique<AddrInfo>();
    std::memset(block.get(), 0, sizeof(AddrInfo));
    size_t n = 0;
    auto next = [&](int fam) -> addrinfo* {
        addrinfo* e = &block->entries[n];
        e->ai_family = fam;
        e->ai_socktype = hints ? hints->ai_socktype : 0;
        e->ai_protocol = hints ? hints->ai_protocol : 0;
        e->ai_addr = reinterpret_cast<sockaddr*>(&block->addrs[n]);
        // The previous entry is linked to this one, and the last one's ai_next is null from the
        // memset. The loops below check n against kMaxAddrInfos before calling, as entries[n] is
        // written unchecked.
        if (n > 0) block->entries[n - 1].ai_next = e;
        ++n;
        return e;
    };
    if (want4) {
        // IPv4 entries come first whatever the record's order, and 80 of them leave no room for
        // IPv6.
        for (const auto& a : v4) {
            if (n == kMaxAddrInfos) break;
            addrinfo* e = next(AF_INET);
            auto* s4 = reinterpret_cast<sockaddr_in*>(e->ai_addr);
            s4->sin_family = AF_INET;
            s4->sin_port = port;
            s4->sin_addr = a;
            e->ai_addrlen = sizeof(sockaddr_in);
        }
    }
    if (want6) {
        for (const auto& a : v6) {
            if (n == kMaxAddrInfos) break;
            addrinfo* e = next(AF_INET6);
            auto* s6 = reinterpret_cast<sockaddr_in6*>(e->ai_addr);
            s6->sin6_family = AF_INET6;
            s6->sin6_port = port;
            s6->sin6_addr = a;
            e->ai_addrlen = sizeof(sockaddr_in6);
        }
    }
    if (n == 0) return nullptr;
    // From here the block lives until freeaddrinfo_local or the destructor deletes it through the
    // map.
    AddrInfo* raw = block.release();
    m_addrInfos[&raw->entries[0]] = raw;
    return &raw->entries[0];
}

bool dnscache_init(const std::string& path, uint32_t max_age_seconds, uint32_t rewrite_interval_seconds)
{
    return CSingleton_T<DnsCache>::Instance()->Init(path, max_age_seconds, rewrite_interval_seconds);
}

hostent* dnscache_gethostbyname(const char* name)
{
    DnsCache* cache = CSingleton_T<DnsCache>::Instance();
    hostent* h = netbase::SystemResolver()->GetHostByName(name);
    return cache->gethostbyname_local(name, h);
}

void dnscache_freehost(hostent* h)
{
    CSingleton_T<DnsCache>::Instance()->freehost_local(h);
}

int dnscache_getaddrinfo(const char* host, const char* service, const addrinfo* hints, addrinfo** res)
{
    DnsCache* cache = CSingleton_T<DnsCache>::Instance();
    // Cleared first so that the caller finds null, not a stale pointer, when neither the system
    // nor the cache has an answer.
    if (res) *res = nullptr;
    int rc = netbase::SystemResolver()->GetAddrInfo(host, service, hints, res);
    return cache->getaddrinfo_local(host, service, hints, res, rc);
}

void dnscache_freeaddrinfo(addrinfo* ai)
{
    CSingleton_T<DnsCache>::Instance()->freeaddrinfo_local(ai);
}

bool dnscache_init_storage(std::shared_ptr<IDnsCacheStorage> storage, uint32_t max_age_seconds,
                           uint32_t rewrite_interval_seconds)
{
    return CSingleton_T<DnsCache>::Instance()->InitWithStorage(std::move(storage), max_age_seconds,
                                                               rewrite_interval_seconds);
}

hostent* dnscache_gethostbyname_answer(const char* name, hostent* answer)
{
    return CSingleton_T<DnsCache>::Instance()->gethostbyname_local(name, answer);
}

int dnscache_getaddrinfo_result(const char* host, const addrinfo* hints, addrinfo** res, int system_status)
{
    // No service text arrives here, so entries built from the cache have port 0 and the caller has
    // to set it.
    return CSingleton_T<DnsCache>::Instance()->getaddrinfo_local(host, nullptr, hints, res, system_status);
}

hostent* dnscache_app_gethostbyname(const char* name) { return dnscache_gethostbyname(name); }

void dnscache_app_freehost(hostent* h) { dnscache_freehost(h); }

namespace thread_dns_resolver {
hostent* o_gethostbyname(const char* name)
{
    return dnscache_gethostbyname(name);
}
}  // namespace thread_dns_resolver
