/*
 * Loads the provider settings as one JSON object and answers lookups in it. The default tries the
 * installed file first, then the bundle's copy, then an empty object, and logs each step down
 * except when the installed file is simply absent. Both sources go through FromJson, which returns
 * null on failure; the two loaders turn that null into their fallback, so their callers get an
 * object either way.
 */
#include "app/foundation/platform/provider_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/seam.h"
#include "app/foundation/platform/system_log.h"
#include "zv_install_paths.h"

namespace {
SeamSlot<ProviderSettings>& Slot()
{
    static SeamSlot<ProviderSettings> slot(
        [] { return ProviderSettings::FromInstalledOrBundle(ProviderSettings::InstalledPath()); });
    return slot;
}
}  // namespace

std::shared_ptr<ProviderSettings> ProviderSettings::Current() { return Slot().Get(); }
std::shared_ptr<ProviderSettings> ProviderSettings::Install(std::shared_ptr<ProviderSettings> s)
{
    return Slot().Install(std::move(s));
}

std::shared_ptr<ProviderSettings> ProviderSettings::FromJson(std::string_view text, std::string* error)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // A repeated key fails the parse instead of one value silently replacing the other.
    builder["rejectDupKeys"] = true;
    builder["stackLimit"] = 200;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errs;
    // Stays false when parse throws, so an exception and an ordinary parse error take the same
    // exit.
    bool parsed = false;
    try {
        parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errs);
    } catch (const std::exception& e) {  // jsoncpp throws past its depth limit
        errs = e.what();
    }
    if (!parsed) {
        if (error)
            *error = errs;
        return nullptr;
    }
    if (!root.isObject()) {
        if (error)
            *error = "the top level is no object";
        return nullptr;
    }
    return std::make_shared<ProviderSettings>(std::move(root));
}

std::shared_ptr<ProviderSettings> ProviderSettings::FromBundle()
{
    auto bytes = Bundle::Current()->ReadResource("provider", "json");
    if (!bytes) {
        WriteSystemLog("[ProviderSettings] provider.json is missing; provider settings are empty");
        return std::make_shared<ProviderSettings>();
    }
    std::string error;
    auto settings = FromJson(*bytes, &error);
    if (!settings) {
        WriteSystemLog("[ProviderSettings] provider.json is damaged (" + error + "); provider settings are empty");
        return std::make_shared<ProviderSettings>();
    }
    return settings;
}

const char* ProviderSettings::InstalledPath() { return ZV_INSTALLED_PROVIDER_SETTINGS; }

std::shared_ptr<ProviderSettings> ProviderSettings::FromInstalledOrBundle(const std::string& path)
{
    constexpr off_t kMaxBytes = 1024 * 1024;
    // O_NOFOLLOW refuses a link as the last path component, and O_NONBLOCK keeps a FIFO from
    // stalling the open before the type check.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT)
            WriteSystemLog("[ProviderSettings] " + path + " not read (" + std::strerror(errno) +
                           "); the bundle's provider settings are used");
        return FromBundle();
    }
    // An empty `why` means the file is still acceptable; the first reason found stops both the
    // reading and the parsing.
    std::string why, text;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        why = "not a regular file";
    else if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))
        why = "not root's alone to write";
    else if (st.st_size > kMaxBytes)
        why = "too large";
    char buf[8192];
    while (why.empty()) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            why = std::strerror(errno);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        // Counts the bytes really read, as the file may grow after fstat: 1048576 bytes pass,
        // 1048577 do not.
        if (text.size() > static_cast<size_t>(kMaxBytes))
            why = "too large";
    }
    ::close(fd);
    std::string error;
    std::shared_ptr<ProviderSettings> settings = why.empty() ? FromJson(text, &error) : nullptr;
    if (why.empty() && !settings)
        why = "damaged: " + error;
    if (!settings) {
        WriteSystemLog("[ProviderSettings] " + path + " not used (" + why + "); the bundle's provider settings are used");
        return FromBundle();
    }
    return settings;
}

ProviderSettings::ProviderSettings(Json::Value values) : values_(std::move(values))
{
    // Lookups by key need an object; jsoncpp rejects them on an array or a string.
    if (!values_.isObject())
        values_ = Json::Value(Json::objectValue);
}

std::string ProviderSettings::String(const std::string& key, const std::string& fallback) const
{
    // The const operator[] yields a null value for a missing key and adds nothing, so isString
    // covers a missing key and a wrong type alike.
    const Json::Value& v = values_[key];
    return v.isString() ? v.asString() : fallback;
}

const Json::Value& ProviderSettings::Value(const std::string& key) const
{
    // Static, so the reference returned for a missing key outlives the call. A reference to a
    // found value lasts only as long as this object.
    static const Json::Value null;
    const Json::Value* v = values_.find(key.data(), key.data() + key.size());
    return v ? *v : null;
}
