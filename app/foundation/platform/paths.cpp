/*
 * Works out the user's folders and creates the ones that must exist. XdgPaths reads the
 * environment once, at construction, home first since the other defaults build on it, so later
 * changes to the variables go unseen. The folder helpers look at the disk on each call, and
 * Temporary uses them to return a checked private folder or an empty string. Current and Install
 * share one slot whose default is an XdgPaths.
 */
#include "app/foundation/platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

EnvLookup ProcessEnvironment()
{
    return [](const char* name) -> const char* { return getenv(name); };
}

namespace {

SeamSlot<Paths>& Slot()
{
    static SeamSlot<Paths> slot([] { return std::make_shared<XdgPaths>(); });
    return slot;
}

bool IsAbsolute(const char* v) { return v && v[0] == '/'; }

std::string HomeFrom(const EnvLookup& env)
{
    // An unset or relative HOME falls through to the effective user's password database entry and
    // then to "/", so the result is absolute in each case.
    if (const char* h = env("HOME"); IsAbsolute(h))
        return h;
    // getpwuid_r stores the text behind pw_dir in this buffer, so it must live until the return
    // value has been copied.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* out = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && IsAbsolute(out->pw_dir))
        return out->pw_dir;
    return "/";
}

std::string XdgOr(const EnvLookup& env, const char* name, const std::string& fallback)
{
    const char* v = env(name);
    return IsAbsolute(v) ? std::string(v) : fallback;
}

// The line XDG_DOCUMENTS_DIR="$HOME/..." (or an absolute path) of
// user-dirs.dirs, as xdg-user-dirs writes it; anything else counts as unset.
std::string DocumentsFrom(const std::string& config, const std::string& home)
{
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line, found;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    // The last usable line wins; a later line that is skipped leaves an earlier find in place.
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0)
            continue;
        std::string v = line.substr(start + key.size());
        while (!v.empty() && (v.back() == '\r' || v.back() == ' ' || v.back() == '\t'))
            v.pop_back();
        if (v.size() < 2 || v.front() != '"' || v.back() != '"')
            continue;
        // With home /home/u, "$HOME/Docs/" becomes /home/u/Docs/ and then loses its last slash,
        // while "$HOMEX/Docs" fails the v[5] test and is dropped for not starting with a slash.
        v = v.substr(1, v.size() - 2);
        if (v.rfind("$HOME", 0) == 0 && (v.size() == 5 || v[5] == '/'))
            v = home + v.substr(5);
        else if (v.empty() || v[0] != '/')
            continue;
        while (v.size() > 1 && v.back() == '/')
            v.pop_back();
        if (v == home)  // xdg-user-dirs' way of saying "disabled"
            continue;
        found = v;
    }
    return found.empty() ? home + "/Documents" : found;
}

}  // namespace

std::shared_ptr<Paths> Paths::Current() { return Slot().Get(); }
std::shared_ptr<Paths> Paths::Install(std::shared_ptr<Paths> paths) { return Slot().Install(std::move(paths)); }

bool Paths::EnsureFolder(const std::string& path, std::string* error)
{
    if (path.empty() || path[0] != '/') {
        if (error)
            *error = "not an absolute path: " + path;
        return false;
    }
    size_t pos = 0;
    while (pos != std::string::npos) {
        // For /a//b the prefixes are /a, /a/ and /a//b; the one ending in a slash is skipped,
        // since /a was handled already.
        pos = path.find('/', pos + 1);
        std::string part = path.substr(0, pos);
        if (part.empty() || part.back() == '/')
            continue;
        struct stat st{};
        if (stat(part.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                if (error)
                    *error = part + ": " + strerror(ENOTDIR);
                return false;
            }
            continue;
        }
        // EEXIST means something appeared after the stat, perhaps made by another process; the
        // check after the loop still finds out whether the whole path is a folder.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            if (error)
                *error = part + ": " + strerror(errno);
            return false;
        }
    }
    struct stat st{};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (error)
            *error = path + ": " + strerror(ENOTDIR);
        return false;
    }
    return true;
}

bool Paths::EnsurePrivateFolder(const std::string& path, std::string* error)
{
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !EnsureFolder(path.substr(0, slash), error))
        return false;
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = path + ": " + strerror(errno);
        return false;
    }
    // lstat looks at a link itself, so a link to a folder fails S_ISDIR. This has to come before
    // the chmod, which would follow the link.
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        if (error)
            *error = path + ": not a folder of this user";
        return false;
    }
    // The mask takes in the setuid, setgid and sticky bits, so 02700 leads to the chmod just as
    // 0755 does.
    if ((st.st_mode & 07777) != 0700 && chmod(path.c_str(), 0700) != 0) {
        if (error)
            *error = path + ": " + strerror(errno);
        return false;
    }
    return true;
}

XdgPaths::XdgPaths(EnvLookup env)
{
    home_ = HomeFrom(env);
    config_ = XdgOr(env, "XDG_CONFIG_HOME", home_ + "/.config");
    state_ = XdgOr(env, "XDG_STATE_HOME", home_ + "/.local/state");
    cache_ = XdgOr(env, "XDG_CACHE_HOME", home_ + "/.cache");
    runtime_ = XdgOr(env, "XDG_RUNTIME_DIR", "");
    // config_ must be set by now, as user-dirs.dirs is read from it.
    documents_ = DocumentsFrom(config_, home_);
    data_ = XdgOr(env, "XDG_DATA_HOME", home_ + "/.local/share");
}

std::string XdgPaths::Temporary() const
{
    // A runtime folder that fails the check is not fatal: the cache is tried next.
    if (!runtime_.empty()) {
        std::string dir = runtime_ + "/Razeduzo";
        if (EnsurePrivateFolder(dir))
            return dir;
    }
    std::string dir = cache_ + "/Razeduzo/tmp";
    return EnsurePrivateFolder(dir) ? dir : std::string();
}

std::string FakePaths::Temporary() const
{
    std::string dir = root_ + "/runtime/Razeduzo";
    return EnsurePrivateFolder(dir) ? dir : std::string();
}
