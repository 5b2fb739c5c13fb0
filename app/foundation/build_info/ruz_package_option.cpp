/*
 * Parses the build options into a beta flag and a version text, and hands out one shared object
 * made from the bundle's file at first use. g_mu guards the making and resetting of the shared
 * pointer, while each object's mu_ guards its two fields. A missing or non-UTF-8 file leaves the
 * defaults: no beta and an empty version.
 */
#include "app/foundation/build_info/ruz_package_option.h"

#include <cstdio>
#include <vector>

#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/system_log.h"
#include "app/foundation/utils/utf8_text.h"

namespace {

std::mutex g_mu;
RuzPackageOption* g_shared = nullptr;
// Owns each shared object ever made. A reset only clears g_shared, so references handed out
// earlier still point to a living object.
std::vector<std::unique_ptr<RuzPackageOption>>& Keep()
{
    static auto* keep = new std::vector<std::unique_ptr<RuzPackageOption>>();
    return *keep;
}

// A carriage return is trimmed too: a file with CRLF line ends would else put
// "2.1.0\r" into the User-Agent header, which makes the header illegal.
std::string Trim(std::string_view s)
{
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r");
    return std::string(s.substr(b, e - b + 1));
}

}  // namespace

RuzPackageOption& RuzPackageOption::sharedInstance()
{
    std::lock_guard lock(g_mu);
    if (!g_shared) {
        Keep().push_back(std::make_unique<RuzPackageOption>(Bundle::Current()->ReadResource("config", "txt")));
        g_shared = Keep().back().get();
    }
    return *g_shared;
}

void RuzPackageOption::resetSharedForTesting()
{
    std::lock_guard lock(g_mu);
    g_shared = nullptr;
}

RuzPackageOption::RuzPackageOption(const std::optional<std::string>& bytes)
{
    if (!bytes) {
        printf("The file \"config.txt\" couldn't be opened because there is no such file.\n");
        return;
    }
    if (!IsValidUtf8(*bytes)) {
        WriteSystemLog("[RuzPackageOption] config.txt is not UTF-8 text; not a beta build, no version");
        return;
    }
    std::string_view text(*bytes);
    size_t start = 0;
    // The bound includes text.size() so that a last line without a newline ends the loop cleanly:
    // start then becomes size + 1. After a final newline, one empty line is seen and skipped.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? text.size() + 1 : end + 1;
        if (line.empty())
            continue;
        size_t eq = line.find('=');
        // A second equals sign drops the whole line, so "display_version=1=2" leaves the version
        // as it was.
        if (eq == std::string_view::npos || line.find('=', eq + 1) != std::string_view::npos)
            continue;  // exactly two pieces
        std::string key = Trim(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        if (key == "is_beta") {
            std::string lower = value;
            for (char& c : lower)
                c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            // "true" and "1" must match exactly, while "yes" counts in any case. A later is_beta
            // line replaces the result of an earlier one, and any other value sets the flag to
            // false.
            is_beta_ = value == "true" || value == "1" || lower == "yes";
        } else if (key == "display_version") {
            display_version_ = value;
        }
    }
}

bool RuzPackageOption::is_beta() const
{
    std::lock_guard lock(mu_);
    return is_beta_;
}

void RuzPackageOption::setIs_beta(bool beta)
{
    std::lock_guard lock(mu_);
    is_beta_ = beta;
}

std::string RuzPackageOption::display_version() const
{
    // Returning a copy made under the lock keeps the caller's text unaffected by a later
    // setDisplay_version.
    std::lock_guard lock(mu_);
    return display_version_;
}

void RuzPackageOption::setDisplay_version(std::string version)
{
    std::lock_guard lock(mu_);
    display_version_ = std::move(version);
}
