/*
 * Keeps named sets of JSON values in memory and mirrors their changes to disk through
 * WriteFileAtomically. Suite hands out one shared object per name from a table under g_suites_mu,
 * and the constructor loads its file. The typed getters copy a value out under mu_ and convert the
 * copy afterwards. Set and RemoveAll change values_ and write the whole object while still holding
 * mu_, so file and memory change in the same order. LoadLocked and WriteLocked expect mu_ to be
 * held already.
 */
#include "app/foundation/platform/defaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <sstream>

#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/platform/system_log.h"

namespace {

std::mutex g_suites_mu;
std::map<std::string, std::shared_ptr<Defaults>>& Suites()
{
    // Callers hold g_suites_mu. The map is allocated and never deleted, so it is still usable
    // while other statics are destroyed at exit.
    static auto* suites = new std::map<std::string, std::shared_ptr<Defaults>>();
    return *suites;
}

// On failure, missing tells an absent file (ENOENT), normal for a new suite, from one that is
// there but unreadable. O_NOFOLLOW makes a symbolic link at the last path component such a
// failure.
bool ReadWhole(const std::string& path, std::string& out, bool& missing)
{
    missing = false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        missing = errno == ENOENT;
        return false;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& bytes, unsigned mode, std::string* error)
{
    // Reads errno when called, so the cleanup paths below save it first: close and unlink may
    // overwrite it.
    auto fail = [&](const std::string& what) {
        if (error)
            *error = what + ": " + strerror(errno);
        return false;
    };
    size_t slash = path.find_last_of('/');
    // "/a" gives "/", "a" gives "." and "/x/y" gives "/x": the folder whose entry the rename
    // changes.
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    // Being in the target's own folder keeps the file on the same filesystem, which rename needs.
    // mkostemp replaces the X's in place, so later messages carry the real name.
    std::string tmpl = path + ".XXXXXX";
    int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return fail("create " + tmpl);
    if (fchmod(fd, mode) != 0) {
        int e = errno;
        close(fd);
        unlink(tmpl.c_str());
        errno = e;
        return fail("chmod " + tmpl);
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int e = errno;
            close(fd);
            unlink(tmpl.c_str());
            errno = e;
            return fail("write " + tmpl);
        }
        done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (fsync(fd) != 0 || close(fd) != 0) {
        int e = errno;
        unlink(tmpl.c_str());
        errno = e;
        return fail("sync " + tmpl);
    }
    if (rename(tmpl.c_str(), path.c_str()) != 0) {
        int e = errno;
        unlink(tmpl.c_str());
        errno = e;
        return fail("rename to " + path);
    }
    // Syncing the folder makes the rename itself durable. Its result is ignored because the new
    // file is already in place.
    int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

std::shared_ptr<Defaults> Defaults::Standard() { return Suite(""); }

std::shared_ptr<Defaults> Defaults::Suite(const std::string& name)
{
    std::string suite = name;
    // The empty name resolves to the bundle identifier, so Suite("") and Suite with that
    // identifier share one object.
    if (suite.empty()) {
        suite = Bundle::Current()->Identifier();
        if (suite.empty())
            suite = Bundle::kIdentifier;
    }
    std::lock_guard lock(g_suites_mu);
    auto& slot = Suites()[suite];
    if (!slot)
        slot = std::make_shared<Defaults>(suite, Paths::Current()->DefaultsFolder());
    return slot;
}

void Defaults::ForgetAllSuites()
{
    // Declared before the lock so that it is destroyed after the unlock: the old objects are
    // released outside g_suites_mu. Whoever still holds a shared_ptr keeps its object.
    std::map<std::string, std::shared_ptr<Defaults>> old;
    std::lock_guard lock(g_suites_mu);
    old.swap(Suites());
}

std::string Defaults::FileNameFor(const std::string& suite)
{
    std::string out;
    for (char c : suite) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_';
        out += ok ? c : '_';
    }
    // The underscore goes in front of a leading dot, which stays: "../x" becomes ".._x" and then
    // "_.._x.json". An empty name gives "_.json".
    if (out.empty() || out[0] == '.')
        out.insert(out.begin(), '_');
    return out + ".json";
}

Defaults::Defaults(std::string suite, std::string folder) : suite_(std::move(suite)), folder_(std::move(folder))
{
    std::lock_guard lock(mu_);
    LoadLocked();
}

std::string Defaults::FilePath() const { return folder_.empty() ? std::string() : folder_ + "/" + FileNameFor(suite_); }

void Defaults::LoadLocked()
{
    if (folder_.empty())
        return;
    std::string path = FilePath();
    std::string bytes;
    bool missing = false;
    if (!ReadWhole(path, bytes, missing)) {
        if (!missing)
            WriteSystemLog("[Defaults] cannot read " + path + ": " + strerror(errno) + "; suite " + suite_ +
                           " starts empty");
        return;
    }
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["stackLimit"] = 200;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errs;
    bool parsed = false;
    try {
        parsed = reader->parse(bytes.data(), bytes.data() + bytes.size(), &root, &errs);
    } catch (const std::exception&) {  // jsoncpp throws past its depth limit
    }
    // A valid document with another root, such as an array, also counts as damaged, since keys are
    // looked up on an object.
    if (parsed && root.isObject()) {
        values_ = std::move(root);
        return;
    }
    std::string bad = path + ".bad";
    bool kept = rename(path.c_str(), bad.c_str()) == 0;
    WriteSystemLog("[Defaults] damaged suite file " + path + (kept ? " kept as " + bad : " could not be moved aside") +
                   "; suite " + suite_ + " starts empty");
}

bool Defaults::WriteLocked()
{
    if (folder_.empty())
        return true;
    std::string error;
    if (!Paths::EnsureFolder(folder_, &error)) {
        WriteSystemLog("[Defaults] cannot write suite " + suite_ + ": " + error);
        return false;
    }
    Json::StreamWriterBuilder w;
    w["indentation"] = "  ";
    w["emitUTF8"] = true;
    if (!WriteFileAtomically(FilePath(), Json::writeString(w, values_) + "\n", 0600, &error)) {
        WriteSystemLog("[Defaults] cannot write suite " + suite_ + ": " + error);
        return false;
    }
    return true;
}

bool Defaults::Contains(const std::string& key) const
{
    std::lock_guard lock(mu_);
    return values_.isMember(key);
}

Json::Value Defaults::Object(const std::string& key) const
{
    std::lock_guard lock(mu_);
    // find does not add a missing key. The value is copied because the pointer must not be used
    // after the lock is released.
    const Json::Value* v = values_.find(key.data(), key.data() + key.size());
    return v ? *v : Json::Value();
}

std::string Defaults::String(const std::string& key, const std::string& fallback) const
{
    Json::Value v = Object(key);
    return v.isString() ? v.asString() : fallback;
}

bool Defaults::Bool(const std::string& key, bool fallback) const
{
    Json::Value v = Object(key);
    if (v.isBool())
        return v.asBool();
    if (v.isNumeric())
        return v.asDouble() != 0;
    // A string outside this list, such as "on", reads as false and not as the fallback.
    if (v.isString()) {
        std::string s = v.asString();
        for (char& c : s)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return s == "yes" || s == "true" || s == "1";
    }
    return fallback;
}

int64_t Defaults::Integer(const std::string& key, int64_t fallback) const
{
    Json::Value v = Object(key);
    if (v.isBool())
        return v.asBool() ? 1 : 0;
    if (v.isInt64())
        return v.asInt64();
    // Reached by fractions, cut toward zero (3.7 gives 3), and by numbers beyond int64. The bounds
    // lie inside the int64 range because casting a larger double is undefined; 2^63, about
    // 9.22e18, gives the fallback.
    if (v.isDouble() && v.asDouble() > -9.2e18 && v.asDouble() < 9.2e18)
        return static_cast<int64_t>(v.asDouble());
    if (v.isString()) {
        try {
            // stoll reads a leading number, so "12abc" gives 12; "abc" or an overflow throws and
            // ends in the fallback.
            return std::stoll(v.asString());
        } catch (...) {
        }
    }
    return fallback;
}

double Defaults::Double(const std::string& key, double fallback) const
{
    Json::Value v = Object(key);
    if (v.isNumeric() || v.isBool())
        return v.asDouble();
    return fallback;
}

Json::Value Defaults::Dictionary() const
{
    std::lock_guard lock(mu_);
    return values_;
}

bool Defaults::Set(const std::string& key, const Json::Value& value)
{
    std::lock_guard lock(mu_);
    if (value.isNull())
        values_.removeMember(key);
    else
        values_[key] = value;
    return WriteLocked();
}

bool Defaults::Remove(const std::string& key) { return Set(key, Json::Value()); }

bool Defaults::RemoveAll()
{
    std::lock_guard lock(mu_);
    // An object and not null: LoadLocked would take a file holding null as damaged.
    values_ = Json::Value(Json::objectValue);
    return WriteLocked();
}
