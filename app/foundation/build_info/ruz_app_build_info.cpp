/*
 * Builds the version and user agent texts from the shared package options, the localized strings
 * and the provider settings. The About label is made by cutting the configured version to fewer
 * parts and placing it in a localized format. The user agent keeps the full version, and its C
 * string form is held in a process-wide set guarded by its own mutex.
 */
#include "app/foundation/build_info/ruz_app_build_info.h"

#include <mutex>
#include <set>
#include <vector>

#include "app/foundation/build_info/ruz_package_option.h"
#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/provider_settings.h"

namespace {

// Keeps empty pieces, and gives at least one piece even for an empty text: "1..2" becomes "1", ""
// and "2".
std::vector<std::string> Split(const std::string& s, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t e = s.find(sep, start);
        parts.push_back(s.substr(start, e == std::string::npos ? std::string::npos : e - start));
        if (e == std::string::npos)
            return parts;
        start = e + 1;
    }
}

std::string Join(const std::vector<std::string>& parts, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n && i < parts.size(); ++i)
        out += (i ? "." : "") + parts[i];
    return out;
}

}  // namespace

// Scans the format once and appends the argument without rescanning it, so a percent sign inside
// the argument stays as it is. A percent sign that starts none of the known sequences is copied
// unchanged.
std::string FormatWithText(const std::string& format, const std::string& arg)
{
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == '@') {
                out += arg;
                ++i;
                continue;
            }
            if (format.compare(i, 4, "%1$@") == 0) {
                out += arg;
                i += 3;
                continue;
            }
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

bool RuzAppBuildInfo::isBeta() { return RuzPackageOption::sharedInstance().is_beta(); }

std::string RuzAppBuildInfo::configVersion() { return RuzPackageOption::sharedInstance().display_version(); }

std::string RuzAppBuildInfo::displayVersion()
{
    RuzPackageOption& option = RuzPackageOption::sharedInstance();
    std::string version = option.display_version();
    if (version.empty()) {
        RuzLogManager::Info("[RuzAppBuildInfo] L96 displayVersion：版本号为空，返回空字符串");
        return {};
    }
    std::vector<std::string> parts = Split(version, '.');
    bool beta = option.is_beta();
    std::string shown;
    if (beta)
        shown = parts.size() >= 4 ? Join(parts, 3) : version;
    else
        shown = parts.size() >= 3 ? Join(parts, 2) : version;
    std::string key = beta ? "ABOUT_RUZ_VIEW_CONTROLLER_VERSION_BETA" : "ABOUT_RUZ_VIEW_CONTROLLER_VERSION";
    return FormatWithText(Bundle::Current()->LocalizedString(key, ""), shown);
}

std::string RuzAppBuildInfo::userAgent()
{
    RuzPackageOption& option = RuzPackageOption::sharedInstance();
    std::string platform = ProviderSettings::Current()->UserAgentPlatform();
    return "ZudadizuDid/" + option.display_version() + " (" + platform + (option.is_beta() ? "/develop)" : ")");
}

const char* RuzAppBuildInfo::userAgentCString()
{
    // Each distinct text is kept once for the process; there are only ever a
    // few (the options are read once).
    static std::mutex mu;
    // The set is never deleted, so the pointers stay usable even during static destruction. Its
    // nodes do not move on insertion, which keeps earlier pointers valid as further texts are
    // added.
    static auto* texts = new std::set<std::string>();
    std::string ua = userAgent();
    std::lock_guard lock(mu);
    return texts->insert(std::move(ua)).first->c_str();
}
