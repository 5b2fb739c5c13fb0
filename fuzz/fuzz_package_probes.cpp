// links: app_upgrade
// The first bytes of a downloaded file as the probes read them: an HTML or
// error page, a Debian package, UTF-8 or not.
#include <cstdint>
#include <string_view>

#include "app/shell/upgrade/package_probes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool html = RuzPackageProbes::bytesLookLikeHTML(bytes);
    const bool pkg = RuzPackageProbes::bytesLookLikePkg(bytes);
    const bool utf8 = RuzPackageProbes::validUtf8Prefix(bytes.substr(0, 1024));
    // A package starts with "!<arch>\n" and so is never taken for a page
    // unless its text says so; empty input is a page.
    if (size == 0 && !html) __builtin_trap();
    if (!utf8 && html && size > 0) __builtin_trap();
    (void)pkg;
    return 0;
}
