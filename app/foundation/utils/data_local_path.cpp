/*
 * Builds folder paths below the documents, temporary and caches roots of Paths::Current() and
 * creates the folders on request. Paths pass through made(), which looks at the disk, except in
 * deleteDirWithAccount(), which only builds text. The process-wide folders other than the web
 * package save folder also pass through remembered(), a map guarded by g_mu. The two folders below
 * plist take their base from plistDirectory(), so one request can enter remembered() twice.
 * Account folders bypass the map, and their names are checked before they become part of a path.
 */
#include "app/foundation/utils/data_local_path.h"

#include <sys/stat.h>

#include <functional>
#include <map>
#include <mutex>

#include "app/foundation/platform/paths.h"

namespace {

std::mutex g_mu;
std::map<std::string, std::string> g_remembered;  // by method

bool is_dir(const std::string& path)
{
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder at `path`, made when no folder is there (a file of that name
// does not count, and makes the creation fail).
std::optional<std::string> made(const std::string& path)
{
    if (path.empty()) return std::nullopt;
    if (is_dir(path) || Paths::EnsureFolder(path)) return path;
    return std::nullopt;
}

// A remembered folder: worked out and made on the first call, then given
// without looking at the disk; forgotten when it could not be made.
std::optional<std::string> remembered(const std::string& key, const std::function<std::optional<std::string>()>& make)
{
    {
        // The lock ends with this block, before make() runs: make() for "adInfo" and "customMenu"
        // calls plistDirectory(), which takes g_mu again, and std::mutex is not recursive. Two
        // threads may therefore both make the same folder; the later one stores its result over
        // the first.
        std::lock_guard<std::mutex> lock(g_mu);
        auto it = g_remembered.find(key);
        if (it != g_remembered.end()) return it->second;
    }
    auto path = make();
    std::lock_guard<std::mutex> lock(g_mu);
    if (path)
        g_remembered[key] = *path;
    else
        g_remembered.erase(key);
    return path;
}

bool plain_component(const std::string& name)
{
    // The explicit length 3 keeps the NUL in the set; built from the bare literal, the string
    // would end before it.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string documents() { return Paths::Current()->Documents(); }

std::optional<std::string> under(const std::optional<std::string>& base, const char* name)
{
    // A missing base is passed on, so "adInfo" fails, and is not remembered, when the plist folder
    // cannot be made.
    if (!base) return std::nullopt;
    return made(*base + "/" + name);
}

}  // namespace

std::optional<std::string> DataLocalPath::plistDirectory()
{
    return remembered("plist", [] { return made(documents() + "/plist"); });
}

std::optional<std::string> DataLocalPath::adInfoPlistDirectory()
{
    return remembered("adInfo", [] { return under(plistDirectory(), "adInfo"); });
}

std::optional<std::string> DataLocalPath::customMenusDirectory()
{
    return remembered("customMenu", [] { return under(plistDirectory(), "customMenu"); });
}

std::optional<std::string> DataLocalPath::remoteFileDownloadDirectory()
{
    return remembered("download", [] { return made(documents() + "/DownloadRemoteFiles"); });
}

std::optional<std::string> DataLocalPath::webLocalPackageZipDirectory()
{
    return remembered("zip", [] {
        std::string tmp = Paths::Current()->Temporary();
        // Without this test an empty temporary root would give "/WebPackageZip", a folder at the
        // top of the file system.
        return tmp.empty() ? std::nullopt : made(tmp + "/WebPackageZip");
    });
}

std::optional<std::string> DataLocalPath::remoteFileUploadTempDirectory()
{
    return remembered("upload", [] {
        std::string tmp = Paths::Current()->Temporary();
        return tmp.empty() ? std::nullopt : made(tmp + "/UploadRemoteFiles_temp");
    });
}

std::optional<std::string> DataLocalPath::webLocalPackageSaveDirectory()
{
    return made(Paths::Current()->Caches() + "/LocalWebPackage");
}

std::optional<std::string> DataLocalPath::dirWithAccount(const std::string& account, const std::string& category)
{
    // Account "u1" with "HostPlugin" gives <documents>/AccountInfo/u1/HostPlugin, while account
    // "a/b" gives none before the disk is touched.
    if (!plain_component(account) || !plain_component(category)) return std::nullopt;
    return made(documents() + "/AccountInfo/" + account + "/" + category);
}

std::optional<std::string> DataLocalPath::hostPluginPlistDirectoryWithAccount(const std::string& account)
{
    return dirWithAccount(account, "HostPlugin");
}

std::optional<std::string> DataLocalPath::customKeyboardCommandsDirectoryWithAccount(const std::string& account)
{
    return dirWithAccount(account, "CustomKeyboard");
}

std::optional<std::string> DataLocalPath::remoteDesktopScreenshotsDirWithAccount(const std::string& account)
{
    return dirWithAccount(account, "DesktopScreenshots");
}

std::optional<std::string> DataLocalPath::deleteDirWithAccount(const std::string& account)
{
    if (!plain_component(account)) return std::nullopt;
    // A path comes back even when no such folder exists, so a result does not prove that there is
    // one.
    return documents() + "/AccountInfo/" + account;
}

void DataLocalPath::forgetRemembered()
{
    std::lock_guard<std::mutex> lock(g_mu);
    g_remembered.clear();
}
