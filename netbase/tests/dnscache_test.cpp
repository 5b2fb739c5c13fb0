/*
 * Drives DnsCache through its two lookup calls, getaddrinfo_local and gethostbyname_local, each of
 * which takes the outcome of the system lookup as an argument. A successful outcome is handed back
 * to the caller and recorded; a failed one is answered from the records if a usable one exists,
 * else the failure is returned as it came. The fixture's Learn plays the first role and Fallback
 * the second, so a test usually learns or writes a file first and then falls back. The cache sits
 * on a file in a temporary directory, and its clock reads a field of the fixture, so time moves
 * when a test assigns it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "netbase/resolve/fake_resolver.h"
#include "netbase/resolve/o_dnscache.h"
#include "netbase/tests/temp_dir.h"

using netbase::FakeResolver;
using netbase_test::ReadFile;
using netbase_test::TempDir;
using netbase_test::WriteFile;

namespace {

// Base time in Unix seconds. The layout test spells this number out in its expected text, as
// 1700000000 and, five seconds on, 1700000005, so changing it here means changing it there too.
constexpr int64_t kT0 = 1700000000;

// Turns a result list into address texts in list order, duplicates included. When ports is given,
// one port per entry is appended to it, so both vectors run in step if ports was empty at the
// start.
std::vector<std::string> Texts(const addrinfo* ai, std::vector<int>* ports = nullptr)
{
    std::vector<std::string> out;
    for (; ai; ai = ai->ai_next) {
        char buf[INET6_ADDRSTRLEN] = {0};
        if (ai->ai_family == AF_INET) {
            auto* s = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            ::inet_ntop(AF_INET, &s->sin_addr, buf, sizeof(buf));
            if (ports) ports->push_back(ntohs(s->sin_port));
        } else {
            // Anything that is not AF_INET is read as an IPv6 address, so a list passed here may
            // hold just these two families.
            auto* s = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
            ::inet_ntop(AF_INET6, &s->sin6_addr, buf, sizeof(buf));
            if (ports) ports->push_back(ntohs(s->sin6_port));
        }
        out.push_back(buf);
    }
    return out;
}

// Reads the entries up to the null pointer that ends h_addr_list. Each is taken as a four-byte
// IPv4 address without a look at h_addrtype, so an IPv6 host entry must not be passed.
std::vector<std::string> Texts(const hostent* h)
{
    std::vector<std::string> out;
    for (char** p = h->h_addr_list; *p; ++p) {
        char buf[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, *p, buf, sizeof(buf));
        out.push_back(buf);
    }
    return out;
}

class DnsCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = dir_.File("dnscache.json");
        cache_ = std::make_unique<DnsCache>();
        // The first number is the age in seconds at which pruning treats a record as outdated
        // (604800 is seven days), the second is the interval between rewrites for a fresh record
        // (one hour). The pruning and rewrite tests take their boundary values from these two.
        ASSERT_TRUE(cache_->Init(path_, 604800, 3600));
        // The lambda reads now_ at each call, so assigning now_ later in a test is enough to move
        // this cache's time.
        cache_->SetClock([this] { return now_; });
    }

    // A successful system answer for the name, as the resolver would give it.
    void Learn(DnsCache& cache, const std::string& name, std::vector<std::string> ips)
    {
        resolver_.Answer(name, std::move(ips));
        addrinfo* res = nullptr;
        ASSERT_EQ(0, resolver_.GetAddrInfo(name.c_str(), nullptr, nullptr, &res));
        // Status 0 marks the list as a good system answer: the cache records it and passes the
        // status through. The list still belongs to the resolver, which is why the next line frees
        // it there and not with freeaddrinfo_local.
        EXPECT_EQ(0, cache.getaddrinfo_local(name.c_str(), nullptr, nullptr, &res, 0));
        resolver_.FreeAddrInfo(res);
    }

    // A lookup while the system resolver fails.
    int Fallback(DnsCache& cache, const char* name, int family, std::vector<std::string>* ips,
                 const char* service = nullptr, std::vector<int>* ports = nullptr)
    {
        addrinfo hints{};
        hints.ai_family = family;
        addrinfo* res = nullptr;
        // EAI_AGAIN plays the failed system lookup. A return of 0 means the cache put its own list
        // into res; any other value means res holds nothing to read or free.
        int rc = cache.getaddrinfo_local(name, service, &hints, &res, EAI_AGAIN);
        // On success ips is replaced while ports is appended to. On failure both stay as they
        // were, so a caller must check the return value before trusting ips.
        if (rc == 0) {
            *ips = Texts(res, ports);
            // This list was built by the cache, so it goes back to the cache and not to the
            // resolver.
            cache.freeaddrinfo_local(res);
        }
        return rc;
    }

    // Builds one element of the "cache" array by plain joining, without escaping, so names and
    // addresses must not contain quotes or backslashes.
    std::string RecordJson(const std::string& name, const std::vector<std::string>& ips, int64_t ts)
    {
        std::string s = "{\"name\":\"" + name + "\",\"ips\":[";
        // The first address opens with a quote, the later ones with a comma and a quote: {"a",
        // "b"} becomes "a","b". An empty vector gives an empty array.
        for (size_t i = 0; i < ips.size(); ++i) s += (i ? ",\"" : "\"") + ips[i] + "\"";
        return s + "],\"timestamp\":" + std::to_string(ts) + "}";
    }

    TempDir dir_;
    std::string path_;
    FakeResolver resolver_;
    std::unique_ptr<DnsCache> cache_;
    int64_t now_ = kT0;
};

}  // namespace

TEST_F(DnsCacheTest, ResolverFailureAnswersFromAnEarlierRunInStoredOrder)
{
    Learn(*cache_, "relay.example", {"10.0.0.2", "2001:db8::7", "10.0.0.1", "10.0.0.2"});

    DnsCache later;  // a new process reading the same file
    ASSERT_TRUE(later.Init(path_, 604800, 3600));
    std::vector<std::string> ips;
    ASSERT_EQ(0, Fallback(later, "relay.example", AF_UNSPEC, &ips));
    // IPv4 addresses come before IPv6 ones, and inside each family the stored order holds, so
    // 2001:db8::7 moves from second place to last.
    EXPECT_EQ((std::vector<std::string>{"10.0.0.2", "10.0.0.1", "10.0.0.2", "2001:db8::7"}), ips);
    ASSERT_EQ(0, Fallback(later, "relay.example", AF_INET6, &ips));
    EXPECT_EQ((std::vector<std::string>{"2001:db8::7"}), ips);

    // A host entry carries the IPv4 addresses alone; the IPv6 address of the same record is left
    // out.
    hostent* h = later.gethostbyname_local("relay.example", nullptr);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ((std::vector<std::string>{"10.0.0.2", "10.0.0.1", "10.0.0.2"}), Texts(h));
    EXPECT_STREQ("relay.example", h->h_name);
    EXPECT_EQ(nullptr, h->h_aliases[0]);
    later.freehost_local(h);
}

TEST_F(DnsCacheTest, UnknownNameKeepsTheSystemError)
{
    std::vector<std::string> ips;
    EXPECT_EQ(EAI_AGAIN, Fallback(*cache_, "nobody.example", AF_UNSPEC, &ips));
    EXPECT_EQ(nullptr, cache_->gethostbyname_local("nobody.example", nullptr));
    addrinfo* res = nullptr;
    // A null name, and below it a null result pointer, cannot be answered from the cache; both
    // calls return the status they were given.
    EXPECT_EQ(EAI_NONAME, cache_->getaddrinfo_local(nullptr, nullptr, nullptr, &res, EAI_NONAME));
    EXPECT_EQ(EAI_AGAIN, cache_->getaddrinfo_local("x", nullptr, nullptr, nullptr, EAI_AGAIN));
}

TEST_F(DnsCacheTest, FallbackFillsInTheAskedPortAndSocketType)
{
    Learn(*cache_, "api.example", {"10.1.1.1", "2001:db8::1"});
    std::vector<std::string> ips;
    std::vector<int> ports;
    // The name was learned without a service, so 443 can come from this lookup's service argument
    // alone. It has to appear in the IPv4 and the IPv6 entry alike.
    ASSERT_EQ(0, Fallback(*cache_, "api.example", AF_UNSPEC, &ips, "443", &ports));
    EXPECT_EQ((std::vector<int>{443, 443}), ports);

    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    ASSERT_EQ(0, cache_->getaddrinfo_local("api.example", nullptr, &hints, &res, EAI_AGAIN));
    EXPECT_EQ(SOCK_STREAM, res->ai_socktype);
    // The IPv4 entry comes first and the IPv6 one second, each with the length of its own address
    // structure. As one socket type was asked for, there is one entry per address and the list
    // ends after two.
    EXPECT_EQ(static_cast<socklen_t>(sizeof(sockaddr_in)), res->ai_addrlen);
    EXPECT_EQ(static_cast<socklen_t>(sizeof(sockaddr_in6)), res->ai_next->ai_addrlen);
    EXPECT_EQ(nullptr, res->ai_next->ai_next);
    cache_->freeaddrinfo_local(res);
}

// A name that is already an address needs no lookup, so even a successful answer for it is passed
// through without being recorded, by both calls. With no record there is no write, and the file
// must not come into being.
TEST_F(DnsCacheTest, LiteralAddressesNeverMakeRecords)
{
    for (const char* literal : {"192.0.2.5", "::1", "2001:db8::9"}) {
        resolver_.Answer(literal, {literal});
        addrinfo* res = nullptr;
        ASSERT_EQ(0, resolver_.GetAddrInfo(literal, nullptr, nullptr, &res));
        cache_->getaddrinfo_local(literal, nullptr, nullptr, &res, 0);
        resolver_.FreeAddrInfo(res);
    }
    hostent* h = resolver_.GetHostByName("192.0.2.5");
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(h, cache_->gethostbyname_local("192.0.2.5", h));
    EXPECT_EQ(0u, cache_->RecordCount());
    EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(DnsCacheTest, SystemHostEntriesAreLearnedToo)
{
    resolver_.Answer("ntp.example", {"10.2.2.2", "10.2.2.3"});
    hostent* sys = resolver_.GetHostByName("ntp.example");
    // A non-null entry is returned as the same pointer, and its addresses are recorded on the way.
    // The fallback below then finds them through the other call, as both calls share the records.
    EXPECT_EQ(sys, cache_->gethostbyname_local("ntp.example", sys));
    cache_->freehost_local(sys);  // not the cache's: left alone
    EXPECT_STREQ("ntp.example", sys->h_name);
    std::vector<std::string> ips;
    ASSERT_EQ(0, Fallback(*cache_, "ntp.example", AF_INET, &ips));
    EXPECT_EQ((std::vector<std::string>{"10.2.2.2", "10.2.2.3"}), ips);
}

TEST_F(DnsCacheTest, AddressCapsOf30HostEntryAnd80ListEntries)
{
    std::vector<std::string> many;
    // 81 addresses are one more than a list answer may hold, and the first 31 of them one more
    // than a host entry may hold, so each cap is tested by exactly one surplus address.
    for (int i = 1; i <= 81; ++i) many.push_back("10.9.0." + std::to_string(i));
    std::vector<std::string> v4_31(many.begin(), many.begin() + 31);
    // The file is written after SetUp has called Init, so the answers below depend on the cache
    // reading it at lookup time.
    WriteFile(path_, "{\"cache\":[" + RecordJson("big.example", many, kT0) + "," +
                         RecordJson("mid.example", v4_31, kT0) + "]}");
    hostent* h = cache_->gethostbyname_local("mid.example", nullptr);
    ASSERT_NE(nullptr, h);
    auto got = Texts(h);
    EXPECT_EQ(30u, got.size());
    EXPECT_EQ("10.9.0.30", got.back());
    // Slots 0 to 29 hold the 30 addresses, and slot 30 must be the null that ends the list; Texts
    // relies on it.
    EXPECT_EQ(nullptr, h->h_addr_list[30]);
    cache_->freehost_local(h);

    std::vector<std::string> ips;
    ASSERT_EQ(0, Fallback(*cache_, "big.example", AF_UNSPEC, &ips));
    EXPECT_EQ(80u, ips.size());
    EXPECT_EQ("10.9.0.80", ips.back());
}

TEST_F(DnsCacheTest, IPv6HintsWithOnlyIPv4CachedFailWithTheSystemError)
{
    Learn(*cache_, "v4.example", {"10.3.3.3"});
    std::vector<std::string> ips;
    // The name has a record but none of its addresses fits the asked family. That counts as a miss
    // with the original error, not as a success with an empty list.
    EXPECT_EQ(EAI_AGAIN, Fallback(*cache_, "v4.example", AF_INET6, &ips));
}

TEST_F(DnsCacheTest, FreedHostBufferIsRemadeOnTheNextLookup)
{
    Learn(*cache_, "h.example", {"10.4.4.4"});
    hostent* a = cache_->gethostbyname_local("h.example", nullptr);
    ASSERT_NE(nullptr, a);
    // After this call a must not be read again. The second lookup has to build a whole entry anew;
    // its address may or may not equal a, so the pointers are not compared.
    cache_->freehost_local(a);
    hostent* b = cache_->gethostbyname_local("h.example", nullptr);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ((std::vector<std::string>{"10.4.4.4"}), Texts(b));
    // Without a free the thread's buffer is reused.
    EXPECT_EQ(b, cache_->gethostbyname_local("h.example", nullptr));
}

TEST_F(DnsCacheTest, OversizeFileIsIgnored)
{
    std::string body = "{\"cache\":[" + RecordJson("big.example", {"10.5.5.5"}, kT0) + "]}";
    // Spaces after the closing brace leave the JSON valid, so the padded text differs from body in
    // size alone. It is exactly kMaxFileSize bytes long, which is still accepted; one more space
    // is too much.
    std::string exact = body + std::string(DnsCache::kMaxFileSize - body.size(), ' ');
    std::vector<std::string> ips;

    WriteFile(path_, exact + " ");
    EXPECT_EQ(EAI_AGAIN, Fallback(*cache_, "big.example", AF_UNSPEC, &ips));

    // The same cache object that has just ignored the larger file must read this one, so a refused
    // read may not block later ones.
    WriteFile(path_, exact);
    ASSERT_EQ(0, Fallback(*cache_, "big.example", AF_UNSPEC, &ips));
    EXPECT_EQ((std::vector<std::string>{"10.5.5.5"}), ips);
}

TEST_F(DnsCacheTest, MalformedElementsAreSkippedOneByOne)
{
    // The text opens with a comment line, which the parser has to accept. After the one good
    // record come an element without a timestamp, one whose ips hold no usable text, one whose
    // name is a number, and two that are no objects; each is dropped without harming its
    // neighbours.
    WriteFile(path_, "// written by hand\n{\"cache\":[" + RecordJson("good.example", {"10.6.6.6"}, kT0) +
                         ",{\"name\":\"nots.example\",\"ips\":[\"10.6.6.7\"]}"
                         ",{\"name\":\"empty.example\",\"ips\":[\"\", 5],\"timestamp\":1}"
                         ",{\"name\":7,\"ips\":[\"10.6.6.8\"],\"timestamp\":1}, 12, \"x\"]}");
    std::vector<std::string> ips;
    EXPECT_EQ(0, Fallback(*cache_, "good.example", AF_UNSPEC, &ips));
    EXPECT_EQ(EAI_AGAIN, Fallback(*cache_, "nots.example", AF_UNSPEC, &ips));
    EXPECT_EQ(EAI_AGAIN, Fallback(*cache_, "empty.example", AF_UNSPEC, &ips));
    EXPECT_EQ(1u, cache_->RecordCount());

    // Here the text as a whole is unusable: no JSON, an array at the top, a "cache" that is no
    // array, and an empty file. A new cache is made each time because cache_ already remembers
    // good.example.
    for (const char* bad : {"not json", "[1,2]", "{\"cache\":{}}", ""}) {
        DnsCache c;
        c.Init(path_, 604800, 3600);
        WriteFile(path_, bad);
        EXPECT_EQ(EAI_AGAIN, Fallback(c, "good.example", AF_UNSPEC, &ips)) << bad;
    }
}

TEST_F(DnsCacheTest, PruningAbove200RecordsDropsTheOutdated)
{
    // 200 records are still within the limit and nothing is dropped, however old; the 201st starts
    // the pruning.
    for (int total : {200, 201}) {
        // Eight days are 691200 seconds, past the lifetime of 604800. The next record lies 100
        // seconds in the future and is treated as outdated as well.
        std::string json = "{\"cache\":[" + RecordJson("old.example", {"10.7.0.1"}, kT0 - 8 * 86400);
        json += "," + RecordJson("future.example", {"10.7.0.2"}, kT0 + 100);
        // Counting starts at 2 because two records are already in the text, so the file holds
        // exactly total records.
        for (int i = 2; i < total; ++i) json += "," + RecordJson("n" + std::to_string(i), {"10.7.1.1"}, kT0 - 10);
        WriteFile(path_, json + "]}");
        DnsCache c;
        c.Init(path_, 604800, 3600);
        c.SetClock([] { return kT0; });
        std::vector<std::string> ips;
        Fallback(c, "missing.example", AF_UNSPEC, &ips);  // a miss reads the file
        EXPECT_EQ(total == 200, c.FindRecord("old.example", nullptr)) << total;
        EXPECT_EQ(total == 200, c.FindRecord("future.example", nullptr)) << total;
        // With 201 records the old and the future one go, leaving 199.
        EXPECT_EQ(static_cast<size_t>(total == 200 ? 200 : 199), c.RecordCount());
    }
}

TEST_F(DnsCacheTest, RewriteIntervalSparesTheFileForFreshRecords)
{
    struct Step {
        int64_t after;       // seconds after the first lookup
        bool rewritten;
    } steps[] = {{0, true}, {1, false}, {3599, false}, {3600, true}};
    // Each step gets its own directory and cache, so a rewrite in one step cannot shift the
    // interval measured in the next.
    for (const auto& s : steps) {
        TempDir d;
        DnsCache c;
        c.Init(d.File("c.json"), 604800, 3600);
        int64_t now = kT0;
        c.SetClock([&now] { return now; });
        Learn(c, "fresh.example", {"10.8.0.1"});
        now = kT0 + s.after;
        Learn(c, "fresh.example", {"10.8.0.2"});
        bool has_new = ReadFile(d.File("c.json")).find("10.8.0.2") != std::string::npos;
        EXPECT_EQ(s.rewritten, has_new) << s.after;
    }
}

TEST_F(DnsCacheTest, FileLayoutIsExact)
{
    Learn(*cache_, "b.example", {"10.0.0.1", "2001:db8::1"});
    // The second record is both newer and earlier in the alphabet, and it is expected first in the
    // file. Each keeps the time at which it was learned.
    now_ = kT0 + 5;
    Learn(*cache_, "a.example", {"10.0.0.9"});
    const std::string expected =
        "{\n"
        "   \"cache\" : [\n"
        "      {\n"
        "         \"ips\" : [ \"10.0.0.9\" ],\n"
        "         \"name\" : \"a.example\",\n"
        "         \"timestamp\" : 1700000005\n"
        "      },\n"
        "      {\n"
        "         \"ips\" : [ \"10.0.0.1\", \"2001:db8::1\" ],\n"
        "         \"name\" : \"b.example\",\n"
        "         \"timestamp\" : 1700000000\n"
        "      }\n"
        "   ]\n"
        "}\n";
    EXPECT_EQ(expected, ReadFile(path_));
    struct stat st {};
    ASSERT_EQ(0, ::stat(path_.c_str(), &st));
    // The file may be read and written by its owner and nobody else. The mask removes the file
    // type bits that st_mode also carries.
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(DnsCacheTest, SymbolicLinkIsRefusedForReadAndWrite)
{
    const std::string target = dir_.File("elsewhere.json");
    const std::string content = "{\"cache\":[" + RecordJson("linked.example", {"10.10.0.1"}, kT0) + "]}";
    WriteFile(target, content);
    // The link sits at the cache's own path and its target holds a valid record, so the lookup
    // below would succeed if the link were followed.
    ASSERT_EQ(0, ::symlink(target.c_str(), path_.c_str()));
    std::vector<std::string> ips;
    EXPECT_EQ(EAI_AGAIN, Fallback(*cache_, "linked.example", AF_UNSPEC, &ips));
    // Learning a name would normally write the file; the target must stay the same byte for byte.
    Learn(*cache_, "other.example", {"10.10.0.2"});
    EXPECT_EQ(content, ReadFile(target));
    // The answer is still remembered in memory.
    EXPECT_EQ(0, Fallback(*cache_, "other.example", AF_UNSPEC, &ips));
}

TEST_F(DnsCacheTest, FileOfAnotherUserIsRefused)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
    const std::string content = "{\"cache\":[" + RecordJson("theirs.example", {"10.11.0.1"}, kT0) + "]}";
    WriteFile(path_, content);
    // The content is valid and root could read it, so the owner is the one reason left to refuse
    // it. The later Learn must not replace the file either.
    ASSERT_EQ(0, ::chown(path_.c_str(), 65534, 65534));
    std::vector<std::string> ips;
    EXPECT_EQ(EAI_AGAIN, Fallback(*cache_, "theirs.example", AF_UNSPEC, &ips));
    Learn(*cache_, "mine.example", {"10.11.0.2"});
    EXPECT_EQ(content, ReadFile(path_));
}

TEST_F(DnsCacheTest, EmptyPathIsRefusedAndKeepsTheSettings)
{
    // A refused Init must leave the cache on its earlier path and settings, not half changed or
    // switched off.
    EXPECT_FALSE(cache_->Init("", 1, 1));
    Learn(*cache_, "x.example", {"10.12.0.1"});  // still enabled: answers are remembered
    std::vector<std::string> ips;
    EXPECT_EQ(0, Fallback(*cache_, "x.example", AF_UNSPEC, &ips));
}

namespace {

// Holds the whole cache text as one string: Write replaces it and Read returns what the last Write
// left, or an empty text before the first.
class MemoryStorage : public IDnsCacheStorage {
public:
    std::string Read() override
    {
        ++reads;
        return text;
    }
    void Write(const std::string& t) override
    {
        ++writes;
        text = t;
    }
    std::string text;
    int reads = 0, writes = 0;
};

TEST_F(DnsCacheTest, StorageObjectCarriesTheTextAndNoneIsRefused)
{
    EXPECT_FALSE(cache_->InitWithStorage(nullptr, 10, 10));
    // The test keeps its own reference, so it can look at the text and later give the same object
    // to a second cache.
    auto storage = std::make_shared<MemoryStorage>();
    ASSERT_TRUE(cache_->InitWithStorage(storage, 604800, 3600));
    Learn(*cache_, "a.example", {"10.1.2.3"});
    EXPECT_GE(storage->writes, 1);
    EXPECT_NE(storage->text.find("\"a.example\""), std::string::npos);
    EXPECT_TRUE(ReadFile(path_).empty()) << "nothing written to the old file";
    // A fresh cache over the same storage answers from it.
    DnsCache second;
    // This cache has learned nothing itself, so its answer must come from the shared text.
    ASSERT_TRUE(second.InitWithStorage(storage, 604800, 3600));
    std::vector<std::string> ips;
    EXPECT_EQ(0, Fallback(second, "a.example", AF_INET, &ips));
    EXPECT_EQ(ips, std::vector<std::string>{"10.1.2.3"});
}

TEST_F(DnsCacheTest, HostEntryWithAGivenAnswerIsRecordedAndReturned)
{
    resolver_.Answer("b.example", {"10.9.8.7"});
    hostent* system = resolver_.GetHostByName("b.example");
    ASSERT_TRUE(system);
    EXPECT_EQ(cache_->gethostbyname_local("b.example", system), system);
    // With a null system entry the call answers from the record made by the line above, in an
    // entry the cache owns and takes back through freehost_local.
    hostent* cached = cache_->gethostbyname_local("b.example", nullptr);
    ASSERT_TRUE(cached);
    EXPECT_EQ(Texts(cached), std::vector<std::string>{"10.9.8.7"});
    cache_->freehost_local(cached);
    EXPECT_EQ(cache_->gethostbyname_local("unknown.example", nullptr), nullptr);
}

}  // namespace
