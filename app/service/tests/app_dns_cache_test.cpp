// The application's DNS cache storage: the cache folder, mode 0600, whole
// texts through an atomic write, and a cache over it that answers a later run.
#include "app/service/dns/app_dns_cache.h"

#include <sys/stat.h>

#include "app/service/tests/service_test_env.h"
#include "netbase/resolve/fake_resolver.h"

namespace {

using namespace service_test;

class AppDnsCacheTest : public ServiceEnv {};

TEST_F(AppDnsCacheTest, TextLivesPrivatelyInTheCacheFolder)
{
    AppDnsCacheStorage storage;
    EXPECT_EQ(AppDnsCacheStorage::Path(), root.string() + "/cache/Razeduzo/dnscache.json");
    // Nothing has been written yet: a missing file reads as an empty text.
    EXPECT_EQ(storage.Read(), "");
    storage.Write("{\"cache\":[]}");
    EXPECT_EQ(storage.Read(), "{\"cache\":[]}");
    struct stat st {};
    ASSERT_EQ(::stat(AppDnsCacheStorage::Path().c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    DnsCache cache;
    ASSERT_TRUE(cache.InitWithStorage(std::make_shared<AppDnsCacheStorage>(), 604800, 3600));
    netbase::FakeResolver resolver;
    resolver.Answer("api.example", {"10.3.3.3"});
    addrinfo* res = nullptr;
    ASSERT_EQ(resolver.GetAddrInfo("api.example", nullptr, nullptr, &res), 0);
    // The last argument is the resolver's own result. With 0 the cache records the addresses,
    // which the storage shows below.
    EXPECT_EQ(cache.getaddrinfo_local("api.example", nullptr, nullptr, &res, 0), 0);
    // Each list goes back to its maker: this one to the fake resolver, the later cache's answer to
    // freeaddrinfo_local.
    resolver.FreeAddrInfo(res);
    EXPECT_NE(storage.Read().find("10.3.3.3"), std::string::npos);
    DnsCache later;
    ASSERT_TRUE(later.InitWithStorage(std::make_shared<AppDnsCacheStorage>(), 604800, 3600));
    res = nullptr;
    // A second cache over the same file is told that resolving failed and has no list to start
    // from, so its 0 and its addresses can only come from the stored text.
    ASSERT_EQ(later.getaddrinfo_local("api.example", nullptr, nullptr, &res, EAI_AGAIN), 0);
    ASSERT_TRUE(res);
    later.freeaddrinfo_local(res);
    // Checked again because the cache has since written the file itself; its write must keep the
    // mode.
    ASSERT_EQ(::stat(AppDnsCacheStorage::Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
