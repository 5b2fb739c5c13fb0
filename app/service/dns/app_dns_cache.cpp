/*
 * Keeps the DNS cache text in one private file: a failed read gives an empty text, a write
 * replaces the file with mode 0600, and Install hands this storage to the cache.
 */
#include "app/service/dns/app_dns_cache.h"

#include <memory>

#include "app/foundation/platform/defaults.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/platform/private_files.h"

std::string AppDnsCacheStorage::Path() { return Paths::Current()->Caches() + "/dnscache.json"; }

std::string AppDnsCacheStorage::Read()
{
    std::string text;
    if (!ReadPrivateFile(Path(), DnsCache::kMaxFileSize, &text)) return "";
    return text;
}

void AppDnsCacheStorage::Write(const std::string& text)
{
    // Without the folder the write is dropped silently.
    if (!Paths::EnsureFolder(Paths::Current()->Caches())) return;
    WriteFileAtomically(Path(), text, 0600);
}

bool AppDnsCacheStorage::Install()
{
    return dnscache_init_storage(std::make_shared<AppDnsCacheStorage>(), 604800, 3600);
}
